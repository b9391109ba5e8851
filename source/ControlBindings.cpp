/*
 * Ties a plugin parameter to a slider, combo box or button so that a change on either side reaches
 * the other. Parameter changes enter through parameterValueChanged(), which shows them at once on
 * the message thread and otherwise leaves them in a pair of atomics for showPending(). Control
 * changes enter through the listener callbacks and go to the host as gestures. The showing flag
 * breaks the loop between the two directions: while it is set, the controls' value callbacks send
 * nothing back.
 */
#include "ControlBindings.h"

ParameterBinding::ParameterBinding(juce::RangedAudioParameter& p, std::function<void(float)> s)
    : parameter(p), show(std::move(s))
{
    parameter.addListener(this);
}

ParameterBinding::~ParameterBinding()
{
    parameter.removeListener(this);
}

void ParameterBinding::sendInitialUpdate()
{
    // Cleared before the value is read: a change from another thread after this point sets the
    // flag again and is shown by the next showPending(), where clearing last could lose it.
    hasPending.store(false);
    showNow(parameter.getValue());
}

void ParameterBinding::showPending()
{
    // The flag is taken before the value, so a store landing in between is either read here or
    // shown on the next call. Several changes between two calls collapse into the latest.
    if (hasPending.exchange(false))
        showNow(pending.load());
}

void ParameterBinding::showNow(float normalised)
{
    const juce::ScopedValueSetter<bool> fromParameter(showing, true);
    show(parameter.convertFrom0to1(normalised));
}

void ParameterBinding::setValueAsCompleteGesture(float plain)
{
    const float normalised = parameter.convertTo0to1(plain);
    // Compared in normalised form, the form the parameter holds, so an unchanged value opens no
    // gesture at all.
    if (parameter.getValue() == normalised)
        return;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalised);
    parameter.endChangeGesture();
}

void ParameterBinding::beginGesture()
{
    parameter.beginChangeGesture();
}

void ParameterBinding::setValueAsPartOfGesture(float plain)
{
    const float normalised = parameter.convertTo0to1(plain);
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost(normalised);
}

void ParameterBinding::endGesture()
{
    parameter.endChangeGesture();
}

void ParameterBinding::parameterValueChanged(int, float normalised)
{
    // Checked without creating the message manager: nothing here may allocate.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Drops any older value still waiting, which the next showPending() would otherwise put
        // over this newer one.
        hasPending.store(false);
        showNow(normalised);
        return;
    }
    // Value first, flag second: a reader that sees the flag set finds this value or a later one.
    pending.store(normalised);
    hasPending.store(true);
}

SliderBinding::SliderBinding(juce::RangedAudioParameter& parameter, juce::Slider& s)
    : slider(s), binding(parameter, [this](float plain) { show(plain); })
{
    // These functions hold the parameter by reference and stay on the slider after the binding is
    // gone, so the parameter must outlive their use.
    slider.valueFromTextFunction = [&parameter](const juce::String& text)
    { return static_cast<double>(parameter.convertFrom0to1(parameter.getValueForText(text))); };
    slider.textFromValueFunction = [&parameter](double value)
    { return parameter.getText(parameter.convertTo0to1(static_cast<float>(value)), 0); };
    slider.setDoubleClickReturnValue(true, parameter.convertFrom0to1(parameter.getDefaultValue()));

    // The slider moves through the parameter's own mapping, its skew included; the framework
    // hands each function the slider's current ends.
    const auto range = parameter.getNormalisableRange();
    const auto within = [range](double start, double end)
    {
        auto r = range;
        r.start = static_cast<float>(start);
        r.end = static_cast<float>(end);
        return r;
    };
    juce::NormalisableRange<double> sliderRange{
        static_cast<double>(range.start), static_cast<double>(range.end),
        [within](double start, double end, double normalised) {
            return static_cast<double>(
                within(start, end).convertFrom0to1(static_cast<float>(normalised)));
        },
        [within](double start, double end, double plain) {
            return static_cast<double>(within(start, end).convertTo0to1(static_cast<float>(plain)));
        },
        [within](double start, double end, double plain) {
            return static_cast<double>(
                within(start, end).snapToLegalValue(static_cast<float>(plain)));
        }};
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange(sliderRange);

    // The listener is added last, so this setup does not come back as a user's change.
    binding.sendInitialUpdate();
    slider.valueChanged();
    slider.addListener(this);
}

SliderBinding::~SliderBinding()
{
    slider.removeListener(this);
}

void SliderBinding::show(float plain)
{
    // Synchronous, so that sliderValueChanged() runs while isShowing() is still true; a later
    // notification would pass for a user's move.
    slider.setValue(plain, juce::sendNotificationSync);
}

void SliderBinding::sliderValueChanged(juce::Slider*)
{
    if (!binding.isShowing())
        binding.setValueAsPartOfGesture(static_cast<float>(slider.getValue()));
}

ComboBoxBinding::ComboBoxBinding(juce::RangedAudioParameter& parameter, juce::ComboBox& b)
    : box(b), binding(parameter, [this](float plain) { show(plain); })
{
    binding.sendInitialUpdate();
    box.addListener(this);
}

ComboBoxBinding::~ComboBoxBinding()
{
    box.removeListener(this);
}

void ComboBoxBinding::show(float plain)
{
    // Items are spread evenly over 0 to 1: with four items, a normalised 2/3 times 3 selects index
    // 2.
    const int index = juce::roundToInt(binding.getParameter().convertTo0to1(plain) *
                                       static_cast<float>(box.getNumItems() - 1));
    if (index != box.getSelectedItemIndex())
        box.setSelectedItemIndex(index, juce::sendNotificationSync);
}

void ComboBoxBinding::comboBoxChanged(juce::ComboBox*)
{
    if (binding.isShowing())
        return;
    const int items = box.getNumItems();
    // The inverse of show(): index 2 of four items gives 2/3. A single item would divide by zero,
    // so it maps to 0.
    const float normalised =
        items > 1 ? static_cast<float>(box.getSelectedItemIndex()) / static_cast<float>(items - 1)
                  : 0.0f;
    binding.setValueAsCompleteGesture(binding.getParameter().convertFrom0to1(normalised));
}

ButtonBinding::ButtonBinding(juce::RangedAudioParameter& parameter, juce::Button& b)
    : button(b), binding(parameter, [this](float plain) { show(plain); })
{
    binding.sendInitialUpdate();
    button.addListener(this);
}

ButtonBinding::~ButtonBinding()
{
    button.removeListener(this);
}

void ButtonBinding::show(float plain)
{
    button.setToggleState(plain >= 0.5f, juce::sendNotificationSync);
}

void ButtonBinding::buttonClicked(juce::Button*)
{
    if (!binding.isShowing())
        binding.setValueAsCompleteGesture(button.getToggleState() ? 1.0f : 0.0f);
}

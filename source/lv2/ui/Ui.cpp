// The framework's X11 declarations, for its display connection in the error trap below.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "lv2/ui/Ui.h"

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace juce
{
// The framework's own loop step: one batch of timers, posted messages or X events.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Messages handled per idle call at most, so that a flood cannot hold the host's UI thread.
constexpr int maxMessagesPerIdle = 256;
// The host's window size is looked at every this many idle calls: a few times a second.
constexpr int idleCallsPerSizeCheck = 8;

// X errors on the framework's own display connection are the UI's to absorb: a host may destroy
// the parent window (and so ours) before it calls cleanup, and the framework then destroys and
// paints windows that are gone. Xlib's default handler would end the host's process. Errors of
// any other connection go to the handler that was installed before.
class XErrorTrap
{
public:
    XErrorTrap() : previous(XSetErrorHandler(handle))
    {
        // A trap inside a trap keeps the host's handler as the one to pass on to.
        if (previous != handle)
            passOn() = previous;
    }
    ~XErrorTrap() { XSetErrorHandler(previous); }

private:
    static XErrorHandler& passOn()
    {
        static XErrorHandler handler = nullptr;
        return handler;
    }

    static int handle(Display* display, XErrorEvent* event)
    {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        if (system != nullptr && display == system->getDisplay())
            return 0;
        return passOn() != nullptr ? passOn()(display, event) : 0;
    }

    const XErrorHandler previous;

    JUCE_DECLARE_NON_COPYABLE(XErrorTrap)
};

template <typename T> T featureData(const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if (std::strcmp((*f)->URI, uri) == 0)
                return static_cast<T>((*f)->data);
    return nullptr;
}

// The scale the host draws at, from its options (ui:scaleFactor, 2 on a doubled display, as
// Ardour's own scaling sets it); 0 when it gives none, or nothing a window could be drawn at.
float scaleOf(const LV2_Feature* const* features)
{
    const auto* options = featureData<const LV2_Options_Option*>(features, LV2_OPTIONS__options);
    auto* map = featureData<LV2_URID_Map*>(features, LV2_URID__map);
    if (options == nullptr || map == nullptr || map->map == nullptr)
        return 0.0f;
    const LV2_URID scaleKey = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    for (const auto* option = options; option->key != 0; ++option)
        if (option->key == scaleKey && option->type == floatType && option->size == sizeof(float) &&
            option->value != nullptr)
        {
            float scale;
            std::memcpy(&scale, option->value, sizeof scale);
            return scale >= 1.0f && scale <= QuarnUi::maxScale ? scale : 0.0f;
        }
    return 0.0f;
}

// The framework's message thread is the thread the host calls the UI from: LV2 hosts call a UI
// from one thread, yet not necessarily the one that opened the first UI.
void claimMessageThread()
{
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
        messages->setCurrentThreadAsMessageThread();
}

QuarnUi* self(LV2UI_Handle handle)
{
    claimMessageThread();
    return static_cast<QuarnUi*>(handle);
}
} // namespace

// Holds the editor on the desktop: as a child of the host's window, or as a window of its own
// that the user may close.
class QuarnUi::Frame : public juce::Component
{
public:
    // At the host's scale, drawn sharp: the framework leaves a plug-in's windows at one pixel a
    // point, and the host's window is sized from ours.
    Frame(juce::Component& contentToHold, float scale) : content(contentToHold)
    {
        setOpaque(true);
        addAndMakeVisible(content);
        setScale(scale);
        setName("Tessoly QUARN");
    }

    void setScale(float newScale)
    {
        scale = newScale;
        content.setTransform(juce::AffineTransform::scale(scale));
        setSize(juce::roundToInt(static_cast<float>(content.getWidth()) * scale),
                juce::roundToInt(static_cast<float>(content.getHeight()) * scale));
    }

    float getScale() const { return scale; }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    void userTriedToCloseWindow() override { closed = true; }

    bool closed = false;

private:
    juce::Component& content;
    float scale = 1.0f;
};

QuarnUi::QuarnUi(const Host& h) : host(h), view(static_cast<QuarnEditor*>(model.createEditor()))
{
    for (std::size_t i = 0; i < quarn::numParams; ++i)
        parameters[i] = model.parameters.getParameter(quarn::params[i].id);
    model.addListener(this);

    frame = std::make_unique<Frame>(*view, host.scale > 0.0f ? host.scale : 1.0f);
    if (host.parent != nullptr)
    {
        frame->addToDesktop(0, host.parent);
        frame->setVisible(true);
        if (host.resize != nullptr)
            host.resize->ui_resize(host.resize->handle, frame->getWidth(), frame->getHeight());
    }
}

QuarnUi::~QuarnUi()
{
    // A drag still held when the host closes the UI would otherwise leave its port touched.
    for (std::size_t i = 0; i < quarn::numParams; ++i)
        if (touched[i])
            touch(i, false);
    model.removeListener(this);
    frame = nullptr;
    view = nullptr;
}

void* QuarnUi::widget() const
{
    return frame->isOnDesktop() ? frame->getWindowHandle() : nullptr;
}

void QuarnUi::portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format,
                        const void* buffer)
{
    if (format != 0 || size != sizeof(float) || buffer == nullptr)
        return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    if (!std::isfinite(value))
        return;

    if (port < quarn::numParams)
    {
        auto* parameter = parameters[port];
        const float normalised = parameter->convertTo0to1(quarn::lv2::portValue(port, value));
        if (normalised == parameter->getValue())
            return;
        const juce::ScopedValueSetter<bool> fromHost(applyingHostValue, true);
        parameter->setValueNotifyingHost(normalised);
    }
    else if (port == quarn::lv2::phasePort)
        model.displayPhase.store(juce::jlimit(0.0f, 1.0f, value));
    else if (port == quarn::lv2::bpmPort)
        model.displayBpm.store(value);
    else if (port == quarn::lv2::lockedPort)
        model.hostLocked.store(value > 0.5f);
}

int QuarnUi::idle()
{
    for (int i = 0; i < maxMessagesPerIdle; ++i)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            break;
    if (host.parent != nullptr && host.scale == 0.0f && ++idleCalls % idleCallsPerSizeCheck == 0)
        followParentSize();
    return frame->closed ? 1 : 0;
}

// A GTK host on a doubled display (GDK_SCALE=2) that gives no scale of its own takes the size
// asked for in its own points and makes its window twice as large in pixels: the editor then
// grows to whole multiples of its size that the window holds, never asking again (the host
// would double that too).
void QuarnUi::followParentSize()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr)
        return;
    XWindowAttributes parent;
    if (XGetWindowAttributes(system->getDisplay(), reinterpret_cast<::Window>(host.parent),
                             &parent) == 0)
        return;
    const int multiple =
        std::min(parent.width / view->getWidth(), parent.height / view->getHeight());
    if (multiple >= 2 && static_cast<float>(multiple) > frame->getScale() &&
        static_cast<float>(multiple) <= maxScale)
        frame->setScale(static_cast<float>(multiple));
}

int QuarnUi::show()
{
    if (host.parent != nullptr)
        return 0;
    frame->closed = false;
    if (!frame->isOnDesktop())
    {
        frame->addToDesktop(juce::ComponentPeer::windowHasTitleBar |
                            juce::ComponentPeer::windowHasCloseButton |
                            juce::ComponentPeer::windowHasMinimiseButton |
                            juce::ComponentPeer::windowAppearsOnTaskbar);
        frame->centreWithSize(frame->getWidth(), frame->getHeight());
    }
    frame->setVisible(true);
    frame->toFront(true);
    return 0;
}

int QuarnUi::hide()
{
    if (host.parent != nullptr)
        return 0;
    frame->setVisible(false);
    frame->removeFromDesktop();
    return 0;
}

void QuarnUi::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value)
{
    const auto i = tableIndex(index);
    if (applyingHostValue || i == quarn::numParams)
        return;
    // The value the DSP will hold, so that what the host shows and stores is a legal value.
    const float plain = quarn::legalValue(quarn::params[i], parameters[i]->convertFrom0to1(value));
    host.write(host.controller, static_cast<std::uint32_t>(i), sizeof plain, 0, &plain);
}

void QuarnUi::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    touch(tableIndex(index), true);
}

void QuarnUi::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    touch(tableIndex(index), false);
}

std::size_t QuarnUi::tableIndex(int processorIndex) const
{
    for (std::size_t i = 0; i < quarn::numParams; ++i)
        if (parameters[i]->getParameterIndex() == processorIndex)
            return i;
    return quarn::numParams;
}

void QuarnUi::touch(std::size_t port, bool grabbed)
{
    if (port >= quarn::numParams || touched[port] == grabbed)
        return;
    touched[port] = grabbed;
    if (host.touch != nullptr)
        host.touch->touch(host.touch->handle, static_cast<std::uint32_t>(port), grabbed);
}

const LV2UI_Descriptor& QuarnUi::descriptor()
{
    static const LV2UI_Descriptor d{
        quarn::lv2::uiUri,
        [](const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
           LV2UI_Controller controller, LV2UI_Widget* widget,
           const LV2_Feature* const* features) -> LV2UI_Handle
        {
            if (write == nullptr || widget == nullptr)
                return nullptr;
            Host host;
            host.write = write;
            host.controller = controller;
            host.parent = featureData<void*>(features, LV2_UI__parent);
            host.resize = featureData<const LV2UI_Resize*>(features, LV2_UI__resize);
            host.touch = featureData<const LV2UI_Touch*>(features, LV2_UI__touch);
            host.scale = scaleOf(features);
            const XErrorTrap trap;
            claimMessageThread();
            auto* ui = new QuarnUi(host);
            *widget = ui->widget();
            return ui;
        },
        [](LV2UI_Handle handle)
        {
            const XErrorTrap trap;
            delete self(handle);
        },
        [](LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
           const void* buffer)
        {
            const XErrorTrap trap;
            self(handle)->portEvent(port, size, format, buffer);
        },
        [](const char* uri) -> const void*
        {
            static const LV2UI_Idle_Interface idle{[](LV2UI_Handle handle)
                                                   {
                                                       const XErrorTrap trap;
                                                       return self(handle)->idle();
                                                   }};
            static const LV2UI_Show_Interface show{[](LV2UI_Handle handle)
                                                   {
                                                       const XErrorTrap trap;
                                                       return self(handle)->show();
                                                   },
                                                   [](LV2UI_Handle handle)
                                                   {
                                                       const XErrorTrap trap;
                                                       return self(handle)->hide();
                                                   }};
            if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
                return &idle;
            if (std::strcmp(uri, LV2_UI__showInterface) == 0)
                return &show;
            return nullptr;
        }};
    return d;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(std::uint32_t index)
{
    return index == 0 ? &QuarnUi::descriptor() : nullptr;
}

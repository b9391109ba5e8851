/*
 * Drives a QuarnEditor and its QuarnProcessor from test code and checks layout, texts, value
 * entry, gestures, painted pixels, the cached picture and teardown. Tests that use the fixture's
 * open() get an editor whose timer is stopped. They change a parameter or a control, call
 * timerCallback() where a tick is needed, then read the result through EditorAccess, the raw
 * parameter value or a rendered image. Phase, tempo and lock state are stored straight into the
 * processor's display fields, so no audio has to run. Curve, marker and status text come from
 * static functions and are checked without an editor.
 */
#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "support/EditorAccess.h"
#include "support/GlobalLocale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
using A = EditorAccess;

// Index of the BPM slider, the only linear one of the six; indices 0 to 4 are the rotary knobs.
constexpr int tempoColumn = 5;

// Takes the value in the parameter's own unit and normalises it, since the host call expects 0 to
// 1: shape 4 on the range 0 to 5 is sent as 0.8. It opens no gesture, so a GestureLog sees a lone
// value event, as with host automation.
void setParam(QuarnProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Reads the value in the parameter's own unit from the processor's side, so a check does not
// depend on what a control displays.
float rawValue(QuarnProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue(id)->load();
}

// Paints at scale 1, so pixel (x, y) of the image is point (x, y) of the editor and the tests can
// use layout coordinates directly.
juce::Image render(QuarnEditor& editor)
{
    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
}

// Builds an event at the centre of the component with no modifier keys. Press position and current
// position are the same and the drag flag is false, so it reads as a click and not a drag. Pass 2
// as the click count for a double click.
juce::MouseEvent mouseEvent(juce::Component& c, int clicks = 1)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), centre, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(),
                            clicks, false);
}

// A press and release inside the button, through the button's own mouse handling.
void click(juce::Button& b)
{
    const auto e = mouseEvent(b);
    // Button declares its mouse handlers protected while Component has them public, so the calls
    // go through the base class and still reach the button's overrides.
    juce::Component& c = b;
    c.mouseDown(e);
    // The release triggers the click within this call, so its effects can be checked as soon as
    // click() returns.
    c.mouseUp(e);
}

// Records what reaches a parameter's host side, in order.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // Listens for exactly as long as the log exists. The parameter must outlive the log, because
    // the destructor unregisters from it.
    explicit GestureLog(juce::AudioProcessorParameter& p) : param(p) { param.addListener(this); }
    ~GestureLog() override { param.removeListener(this); }

    // The parameter index is ignored because a log watches a single parameter. Three decimals give
    // stable text to compare: 4 of 5 shapes is logged as "value 0.800".
    void parameterValueChanged(int, float v) override
    {
        events.push_back("value " + juce::String(v, 3));
    }
    // Begin and end share the list with the values, so a test can check that a value falls inside
    // its gesture.
    void parameterGestureChanged(int, bool starting) override
    {
        events.push_back(starting ? "begin" : "end");
    }

    juce::AudioProcessorParameter& param;
    // Filled on whichever thread changes the parameter and not locked. A test that writes from
    // another thread has to join it before reading.
    std::vector<juce::String> events;
};

struct EditorTest : ::testing::Test
{
    // Declared before the editor, so it is destroyed after it; the editor is built on this
    // processor.
    QuarnProcessor processor;
    std::unique_ptr<QuarnEditor> editor;

    // Builds the editor on the processor's present state. A test of what shows at opening must
    // therefore set its parameters before calling this.
    QuarnEditor& open()
    {
        editor = std::make_unique<QuarnEditor>(processor);
        editor->stopTimer(); // ticks are driven by hand
        return *editor;
    }
};
} // namespace

// Checks position and stacking together: the rows are listed in the expected child order, so the
// row number is also the child index.
TEST_F(EditorTest, childrenSitAtTheLayoutTableInTheirStackingOrder)
{
    auto& e = open();
    struct Row
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    std::vector<Row> rows;
    // Shape buttons repeat every 112 pixels and are 104 wide, leaving gaps of 8. Button 3 starts
    // at 28 + 336 = 364.
    for (int i = 0; i < 6; ++i)
        rows.push_back({&A::shapeButton(e, i), {28 + 112 * i, 283, 104, 34}});
    rows.push_back({&A::rateBox(e), {552, 106, 138, 32}});
    rows.push_back({&A::hostButton(e), {28, 482, 122, 26}});
    // Each knob is followed directly by its caption, and the pairs repeat every 137 pixels, so
    // knob 4 starts at 25 + 548 = 573.
    for (int i = 0; i < 5; ++i)
    {
        rows.push_back({&A::slider(e, i), {25 + 137 * i, 365, 122, 112}});
        rows.push_back({&A::label(e, i), {25 + 137 * i, 344, 122, 22}});
    }
    rows.push_back({&A::slider(e, 5), {475, 477, 215, 37}});
    rows.push_back({&A::label(e, 5), {430, 485, 45, 20}});

    EXPECT_EQ(e.getWidth(), 720);
    EXPECT_EQ(e.getHeight(), 590);
    // Six shape buttons, the rate box, the host button and six pairs of slider and label make 20
    // children. This has to hold before the loop may index children by row.
    ASSERT_EQ(e.getNumChildComponents(), static_cast<int>(rows.size()));
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        EXPECT_EQ(e.getChildComponent(static_cast<int>(k)), rows[k].component)
            << "stacking position " << k;
        EXPECT_EQ(rows[k].component->getBounds(), rows[k].bounds) << "row " << k;
        EXPECT_TRUE(rows[k].component->isVisible()) << "row " << k;
        // Compares addresses: each control must resolve to the editor's own look object, not to
        // another one with equal colours.
        EXPECT_EQ(&rows[k].component->getLookAndFeel(), &A::look(e)) << "row " << k;
    }

    // The places are constants, whatever size the editor is given.
    e.setBounds(0, 0, 1000, 300);
    // The new size has already triggered a layout; calling it once more shows that repeated
    // layouts do not shift anything.
    e.resized();
    for (std::size_t k = 0; k < rows.size(); ++k)
        EXPECT_EQ(rows[k].component->getBounds(), rows[k].bounds) << "row " << k << " resized";
}

TEST_F(EditorTest, processorOpensThisEditor)
{
    EXPECT_TRUE(processor.hasEditor());
    // createEditor() hands ownership to the caller, so the pointer is wrapped at once and the
    // editor is deleted before the fixture's processor.
    std::unique_ptr<juce::AudioProcessorEditor> created(processor.createEditor());
    auto* quarnEditor = dynamic_cast<QuarnEditor*>(created.get());
    ASSERT_NE(quarnEditor, nullptr);
    // This editor does not come from open(), so its timer is still as the constructor left it:
    // running.
    EXPECT_TRUE(quarnEditor->isTimerRunning());
    EXPECT_FALSE(created->isResizable());
}

TEST_F(EditorTest, controlsCarryTheirTextsAndTooltips)
{
    // Set before opening so that the rate box has something other than the default 2 to show.
    // Index 6 is "1/8 D".
    setParam(processor, ParamIds::rate, 6.0f);
    auto& e = open();

    const char* captions[] = {"VOLUME", "PAN", "FILTER", "CUTOFF", "MIX", "BPM"};
    const char* tooltips[] = {"Pump depth. Zero keeps the original volume.",
                              "Stereo balance motion. Mono input remains mono.",
                              "Sweep the low-pass down by up to seven octaves.",
                              "Low-pass ceiling. 20 kHz with Filter at zero is transparent.",
                              "",
                              ""};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(A::shapeButton(e, i).getButtonText(), shapes[i]);
        EXPECT_EQ(A::shapeButton(e, i).getTooltip(), "");
        // A click must not flip a shape button by itself. Its light follows the parameter, or two
        // buttons could be lit at once.
        EXPECT_FALSE(A::shapeButton(e, i).getClickingTogglesState());
        EXPECT_EQ(A::label(e, i).getText(), captions[i]);
        EXPECT_EQ(A::label(e, i).getJustificationType(), juce::Justification::centred);
        EXPECT_EQ(A::label(e, i).getFont(), juce::Font(11.0f, juce::Font::bold));
        EXPECT_FALSE(A::label(e, i).isEditable());
        EXPECT_EQ(A::slider(e, i).getTooltip(), tooltips[i]) << "slider " << i;
        EXPECT_EQ(A::slider(e, i).getSliderStyle(),
                  i == tempoColumn ? juce::Slider::LinearHorizontal
                                   : juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ(A::slider(e, i).getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ(A::slider(e, i).getTextBoxWidth(), 100);
        EXPECT_EQ(A::slider(e, i).getTextBoxHeight(), 22);
        EXPECT_TRUE(A::slider(e, i).isTextBoxEditable());
    }
    EXPECT_EQ(A::hostButton(e).getButtonText(), "HOST SYNC");
    // Unlike the shape buttons, this one is an on/off switch and flips itself on a click.
    EXPECT_TRUE(A::hostButton(e).getClickingTogglesState());
    EXPECT_EQ(A::hostButton(e).getTooltip(), "");
    EXPECT_EQ(A::rateBox(e).getTooltip(), "Shared cycle length; D = dotted, T = triplet.");

    auto& box = A::rateBox(e);
    ASSERT_EQ(box.getNumItems(), 8);
    for (int i = 0; i < 8; ++i)
    {
        // Item ids are the rate index plus one, because a ComboBox uses id 0 for "nothing
        // selected". Rate 6 is therefore id 7.
        EXPECT_EQ(box.getItemId(i), i + 1);
        EXPECT_EQ(box.getItemText(i), rates[i]);
    }
    EXPECT_EQ(box.getSelectedId(), 7) << "the rate current at opening";
    EXPECT_EQ(box.getText(), "1/8 D");
}

TEST_F(EditorTest, valueBoxesUseTheLookColours)
{
    auto& e = open();
    for (int i = 0; i < 6; ++i)
    {
        // The box is the label a Slider creates inside itself. It takes its text and outline
        // colours from the slider's colour ids, so this checks that the look's values got through
        // to it.
        auto* box = A::valueBox(A::slider(e, i));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->findColour(juce::Label::textColourId).getARGB(), 0xffedf5eeu);
        // Only alpha is compared, since a fully transparent outline does not show whatever its
        // other channels hold.
        EXPECT_EQ(box->findColour(juce::Label::outlineColourId).getAlpha(), 0);
        EXPECT_EQ(&A::slider(e, i).getLookAndFeel(), &A::look(e)) << "inherited, not own";
    }
}

// Percent columns show the 0 to 1 value times 100, cutoff shows whole hertz with a unit, and BPM
// shows a bare whole number.
TEST_F(EditorTest, valueTextsFollowTheParameters)
{
    struct Case
    {
        int column;
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0, ParamIds::volume, 0.85f, "85%"},         {0, ParamIds::volume, 0.07f, "7%"},
        {0, ParamIds::volume, 0.0f, "0%"},           {1, ParamIds::pan, 0.33f, "33%"},
        {2, ParamIds::filter, 1.0f, "100%"},         {4, ParamIds::mix, 1.0f, "100%"},
        {3, ParamIds::cutoff, 20000.0f, "20000 Hz"}, {3, ParamIds::cutoff, 40.0f, "40 Hz"},
        {3, ParamIds::cutoff, 2020.0f, "2020 Hz"},   {5, ParamIds::tempo, 120.0f, "120"},
        {5, ParamIds::tempo, 119.5f, "120"}, // ties round to even
        {5, ParamIds::tempo, 118.5f, "118"},         {5, ParamIds::tempo, 30.0f, "30"},
    };
    auto& e = open();
    for (const auto& c : cases)
    {
        // Written on the test's own thread, the change reaches the slider and its box before this
        // returns, so no tick is needed.
        setParam(processor, c.id, c.value);
        auto* box = A::valueBox(A::slider(e, c.column));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getText(), c.text) << c.id << " at " << c.value;
    }
}

TEST_F(EditorTest, typedTextSetsTheParameter)
{
    struct Case
    {
        int column;
        const char* id;
        const char* typed;
        float expected;
    };
    // Percent columns divide what is typed by 100 before the range applies: "33.3" becomes 0.333
    // and snaps to 0.33, "150" becomes 1.5 and is held at 1, and "-20" is held at 0. Cutoff and
    // BPM take the number in their own unit, so "10" is held at 40 Hz and "500" at 300 BPM.
    const Case cases[] = {
        {4, ParamIds::mix, "50", 0.5f},
        {4, ParamIds::mix, "25%", 0.25f},
        {4, ParamIds::mix, "150", 1.0f},   // clamped to the range
        {1, ParamIds::pan, "33.3", 0.33f}, // snapped to the 0.01 step
        {0, ParamIds::volume, "7%", 0.07f},
        {2, ParamIds::filter, "-20", 0.0f},
        {3, ParamIds::cutoff, "1000", 1000.0f},
        {3, ParamIds::cutoff, "10", 40.0f},
        // The range reads "40 Hz to 20 kHz": typed in kilohertz, a cutoff once went to 40 Hz.
        {3, ParamIds::cutoff, "5 kHz", 5000.0f},
        {3, ParamIds::cutoff, "2.5k", 2500.0f},
        {3, ParamIds::cutoff, "20 kHz", 20000.0f},
        {3, ParamIds::cutoff, "800 Hz", 800.0f},
        {5, ParamIds::tempo, "99.5", 99.5f},
        {5, ParamIds::tempo, "500", 300.0f},
        // A decimal comma, as many people type it: "2,5 kHz" once went to 40 Hz.
        {3, ParamIds::cutoff, "2,5 kHz", 2500.0f},
        {5, ParamIds::tempo, "99,5", 99.5f},
        {1, ParamIds::pan, "33,3%", 0.33f},
    };
    auto& e = open();
    for (const auto& c : cases)
    {
        auto* box = A::valueBox(A::slider(e, c.column));
        ASSERT_NE(box, nullptr);
        // The synchronous notification runs the slider's handling of the text before setText
        // returns, as if the user had confirmed the entry.
        box->setText(c.typed, juce::sendNotificationSync);
        EXPECT_NEAR(rawValue(processor, c.id), c.expected, 1e-5f)
            << "typed " << c.typed << " into " << c.id;
    }
}

// A box cleared, or a word typed into it, once set MIX to 0 % (the dry signal) and BPM to 30.
TEST_F(EditorTest, typedTextWithoutANumberKeepsTheValue)
{
    struct Case
    {
        int column;
        const char* id;
        float value;
    };
    const Case cases[] = {
        {0, ParamIds::volume, 0.4f},   {1, ParamIds::pan, 0.3f}, {2, ParamIds::filter, 0.6f},
        {3, ParamIds::cutoff, 900.0f}, {4, ParamIds::mix, 0.7f}, {5, ParamIds::tempo, 96.0f},
    };
    auto& e = open();
    for (const auto& c : cases)
        for (const char* typed : {"", "  ", "abc", "%", "kHz", "-"})
        {
            // Restored before each text, so that one entry which changes the value cannot spoil
            // the checks of the next.
            setParam(processor, c.id, c.value);
            auto* box = A::valueBox(A::slider(e, c.column));
            ASSERT_NE(box, nullptr);
            // Taken after the value is set and before typing; it is the text the box has to return
            // to.
            const auto shown = box->getText();
            box->setText(typed, juce::sendNotificationSync);
            EXPECT_NEAR(rawValue(processor, c.id), c.value, 1e-4f)
                << "typed \"" << typed << "\" into " << c.id;
            // The value staying put is not enough: the box must also drop the typed text, or it
            // would show something the parameter does not hold.
            EXPECT_EQ(box->getText(), shown) << "typed \"" << typed << "\" into " << c.id;
        }
}

TEST_F(EditorTest, doubleClickReturnsEachSliderToItsDefault)
{
    struct Case
    {
        const char* id;
        float moved;
        float initial;
    };
    // Listed in slider order, because the loop uses the same index for the case and the slider.
    const Case cases[] = {
        {ParamIds::volume, 0.2f, 0.85f}, {ParamIds::pan, 0.7f, 0.0f},
        {ParamIds::filter, 0.5f, 0.0f},  {ParamIds::cutoff, 900.0f, 20000.0f},
        {ParamIds::mix, 0.3f, 1.0f},     {ParamIds::tempo, 90.0f, 120.0f},
    };
    auto& e = open();
    for (int i = 0; i < 6; ++i)
    {
        const auto& c = cases[i];
        setParam(processor, c.id, c.moved);
        // Makes sure the slider really left its default; otherwise the check after the double
        // click would pass without proving anything.
        ASSERT_NEAR(rawValue(processor, c.id), c.moved, 1e-4f);
        auto& slider = A::slider(e, i);
        slider.mouseDoubleClick(mouseEvent(slider, 2));
        EXPECT_NEAR(rawValue(processor, c.id), c.initial, 1e-4f) << c.id;
    }
}

TEST_F(EditorTest, onlyTheCurrentShapeIsLitAtOpening)
{
    setParam(processor, ParamIds::shape, 2.0f);
    auto& e = open();
    // No tick has been run, so the right button must already be lit by the constructor.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(A::shapeButton(e, i).getToggleState(), i == 2) << "button " << i;
}

TEST_F(EditorTest, shapeClickWritesOneGestureAndLightsAtTheNextTick)
{
    auto& e = open();
    auto& shape = *processor.parameters.getParameter(ParamIds::shape);
    // Attached after opening, so the log holds only what the click and the ticks send.
    GestureLog log(shape);

    click(A::shapeButton(e, 4));
    // Shape 4 on the range 0 to 5 normalises to 0.8. The value must lie between begin and end for
    // a host to record the click as one edit.
    EXPECT_EQ(log.events, (std::vector<juce::String>{"begin", "value 0.800", "end"}));
    EXPECT_EQ(rawValue(processor, ParamIds::shape), 4.0f);
    EXPECT_TRUE(A::shapeButton(e, 0).getToggleState()) << "nothing lights before the tick";
    EXPECT_FALSE(A::shapeButton(e, 4).getToggleState());

    e.timerCallback();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(A::shapeButton(e, i).getToggleState(), i == 4) << "button " << i;

    // The lit button sends its value again, in a gesture of its own; the tick sends nothing.
    log.events.clear();
    // Clears nothing and skips nothing: even when the value does not change, begin, value and end
    // are expected again.
    click(A::shapeButton(e, 4));
    e.timerCallback();
    EXPECT_EQ(log.events, (std::vector<juce::String>{"begin", "value 0.800", "end"}));
}

TEST_F(EditorTest, hostAutomationMovesTheButtonsWithoutWritingBack)
{
    auto& e = open();
    auto& shape = *processor.parameters.getParameter(ParamIds::shape);
    GestureLog log(shape);

    setParam(processor, ParamIds::shape, 5.0f);
    e.timerCallback();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(A::shapeButton(e, i).getToggleState(), i == 5) << "button " << i;
    // Shape 5 is the top of the range, hence 1.000. A tick that lit the button by clicking it
    // would add more events here and overwrite the host's automation.
    EXPECT_EQ(log.events, (std::vector<juce::String>{"value 1.000"})) << "only the host's write";

    EXPECT_TRUE(A::hostButton(e).getToggleState());
    // The host button follows its parameter at once when the write comes from this thread; the
    // shape buttons above needed the tick.
    setParam(processor, ParamIds::host, 0.0f);
    EXPECT_FALSE(A::hostButton(e).getToggleState());
    setParam(processor, ParamIds::host, 1.0f);
    EXPECT_TRUE(A::hostButton(e).getToggleState());
}

// A host's automation arrives on its audio thread, where the controls are only told of it: they
// show it at the editor's next tick, on the message thread, and write nothing back.
TEST_F(EditorTest, automationFromTheAudioThreadShowsAtTheNextTick)
{
    auto& e = open();
    GestureLog log(*processor.parameters.getParameter(ParamIds::volume));
    // Covers the three kinds of control fed by a parameter: a slider, a toggle button and a combo
    // box.
    std::thread audio(
        [this]
        {
            setParam(processor, ParamIds::volume, 0.25f);
            setParam(processor, ParamIds::host, 0.0f);
            setParam(processor, ParamIds::rate, 5.0f);
        });
    // Joining first means the parameter writes and the log entries are complete and visible to
    // this thread before they are read.
    audio.join();
    EXPECT_FLOAT_EQ(static_cast<float>(A::slider(e, 0).getValue()), 0.85f) << "before the tick";
    EXPECT_TRUE(A::hostButton(e).getToggleState()) << "before the tick";

    // Stands in for the timer. This one call has to bring the slider, the button and the box up to
    // date.
    e.timerCallback();
    EXPECT_FLOAT_EQ(static_cast<float>(A::slider(e, 0).getValue()), 0.25f);
    EXPECT_FALSE(A::hostButton(e).getToggleState());
    EXPECT_EQ(A::rateBox(e).getSelectedItemIndex(), 5);
    EXPECT_EQ(log.events, (std::vector<juce::String>{"value 0.250"})) << "only the host's write";
}

TEST_F(EditorTest, hostButtonAndRateBoxWriteTheirParameters)
{
    auto& e = open();
    click(A::hostButton(e));
    // The fixture's host parameter starts at 1, so the first click switches it off and the second
    // switches it on again.
    EXPECT_FALSE(A::hostButton(e).getToggleState());
    EXPECT_EQ(rawValue(processor, ParamIds::host), 0.0f);
    click(A::hostButton(e));
    EXPECT_EQ(rawValue(processor, ParamIds::host), 1.0f);

    // Id 5 is item index 4, so the parameter receives 4, the "1/16" rate.
    A::rateBox(e).setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(rawValue(processor, ParamIds::rate), 4.0f);
}

namespace
{
// Flattens a path to its points and reports through closed whether it contained a close element.
// Only the first coordinate pair of an element is read, so it suits paths made of straight lines.
// A second sub-path is recorded as a failure, because its points would otherwise run on from the
// first unnoticed.
std::vector<juce::Point<float>> pointsOf(const juce::Path& path, bool& closed)
{
    std::vector<juce::Point<float>> points;
    closed = false;
    // The iterator holds no element until next() has been called, so that call serves as the loop
    // condition.
    for (juce::Path::Iterator it(path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
        {
            EXPECT_TRUE(points.empty()) << "one sub-path only";
        }
        if (it.elementType == juce::Path::Iterator::closePath)
            closed = true;
        else
            points.push_back({it.x1, it.y1});
    }
    return points;
}

// A run of columns at one height: the curve's flat stretches, and single points.
struct Run
{
    int shape;
    int fromX;
    // Inclusive: a run from 40 to 40 is a single column.
    int toX;
    float y;
    // Zero where the height must be exact, which is the case for runs at the very top or bottom
    // apart from the sine's peak.
    float tolerance;
};

// Heights are in pixels and grow downwards: 164 is the top of the curve and 251 the bottom.
// Columns 40 to 678 span one cycle in 638 steps, and column 678 has the height of column 40 again.
// A quarter of the cycle is 159.5 steps, so GATE is high up to column 199 and low from 200. Half
// is 319 steps, so SQUARE is already low at column 359.
const Run runs[] = {
    {0, 40, 40, 251.0f, 0.0f},     {0, 677, 677, 164.08f, 0.01f}, {0, 678, 678, 251.0f, 0.0f},
    {1, 40, 40, 251.0f, 0.0f},     {1, 359, 359, 164.0f, 1e-4f},  {1, 678, 678, 251.0f, 0.0f},
    {2, 40, 358, 164.0f, 0.0f},    {2, 359, 677, 251.0f, 0.0f},   {2, 678, 678, 164.0f, 0.0f},
    {3, 40, 199, 164.0f, 0.0f},    {3, 200, 677, 251.0f, 0.0f},   {3, 678, 678, 164.0f, 0.0f},
    {4, 40, 199, 164.0f, 0.0f},    {4, 200, 358, 251.0f, 0.0f},   {4, 359, 438, 164.0f, 0.0f},
    {4, 439, 598, 251.0f, 0.0f},   {4, 599, 678, 164.0f, 0.0f},   {5, 40, 119, 214.67f, 0.01f},
    {5, 120, 199, 175.78f, 0.01f}, {5, 200, 279, 234.83f, 0.01f}, {5, 280, 358, 250.35f, 0.01f},
    {5, 359, 438, 210.75f, 0.01f}, {5, 439, 518, 235.18f, 0.01f}, {5, 519, 598, 182.09f, 0.01f},
    {5, 599, 677, 248.63f, 0.01f}, {5, 678, 678, 214.67f, 0.01f},
};
} // namespace

TEST(EditorCurve, eachShapeIsOneOpenRunOf639PointsAtItsHeights)
{
    for (int shape = 0; shape < 6; ++shape)
    {
        // Starts as true so that the check below fails unless pointsOf really sets it.
        bool closed = true;
        const auto points = pointsOf(QuarnEditor::curvePath(shape), closed);
        ASSERT_EQ(points.size(), 639u) << "shape " << shape;
        EXPECT_FALSE(closed);
        for (std::size_t j = 0; j < points.size(); ++j)
        {
            // One point per pixel column with no gaps, which is what allows a height to be looked
            // up by x - 40 further down.
            ASSERT_EQ(points[j].x, 40.0f + static_cast<float>(j));
            ASSERT_GE(points[j].y, 164.0f);
            ASSERT_LE(points[j].y, 251.0f);
        }
        // The flat shapes have every column covered by runs. PUMP and SINE are pinned at three
        // columns each, and the next test checks how they move in between.
        for (const auto& r : runs)
        {
            if (r.shape != shape)
                continue;
            for (int x = r.fromX; x <= r.toX; ++x)
                ASSERT_NEAR(points[static_cast<std::size_t>(x - 40)].y, r.y, r.tolerance)
                    << shapes[shape] << " at x " << x;
        }
    }
}

TEST(EditorCurve, sineHasNoStepAndPumpRisesWithoutFalling)
{
    bool closed = false;
    const auto sine = pointsOf(QuarnEditor::curvePath(1), closed);
    // A sine going from 251 to 164 and back over 638 columns moves at most about 0.43 pixels per
    // column, so a jump of a whole pixel means a break in the curve.
    for (std::size_t j = 1; j < sine.size(); ++j)
        ASSERT_LT(std::abs(sine[j].y - sine[j - 1].y), 1.0f) << "sine step at x " << sine[j].x;

    const auto pump = pointsOf(QuarnEditor::curvePath(0), closed);
    // Rising means y getting smaller. The last point is left out because there the pump has
    // dropped back to 251 for the next cycle.
    for (std::size_t j = 1; j + 1 < pump.size(); ++j)
        ASSERT_LE(pump[j].y, pump[j - 1].y) << "pump falls at x " << pump[j].x;
}

TEST(EditorCurve, anyIndexPastTheLastShapeDrawsSampleAndHold)
{
    bool closed = false;
    // Seven is two past the last shape, index 5. The whole list of points is compared, so the
    // shapes must agree in each column.
    EXPECT_EQ(pointsOf(QuarnEditor::curvePath(7), closed),
              pointsOf(QuarnEditor::curvePath(5), closed));
}

// The cases fit 40 plus the whole part of phase times 638. Half a cycle gives 40 + 319 = 359, and
// a phase of exactly 1 lands on 678, the last column of the curve.
TEST(EditorMarker, columnFollowsThePhase)
{
    struct Case
    {
        float phase;
        int x;
    };
    const Case cases[] = {
        {0.0f, 40},
        {0.5f, 359},                           // on the middle grid line
        {0.25f, 199},                          // 159.5 truncated
        {std::nextafter(1.0f, 0.0f), 677},     // largest float below 1
        {static_cast<float>(0.99999999), 678}, // rounded up to 1 by narrowing
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuarnEditor::markerX(c.phase), c.x) << "phase " << c.phase;
}

TEST(EditorStatus, textShowsSyncStateAndTempo)
{
    struct Case
    {
        bool locked;
        float bpm;
        const char* text;
    };
    // Tempo has one decimal and is rounded, not cut: 99.96 shows as 100.0.
    const Case cases[] = {
        {false, 120.0f, "FREE RUN  /  120.0 BPM"},   {true, 128.0f, "HOST LOCKED  /  128.0 BPM"},
        {true, 400.0f, "HOST LOCKED  /  400.0 BPM"}, // unclamped
        {false, 99.96f, "FREE RUN  /  100.0 BPM"},   {false, 30.0f, "FREE RUN  /  30.0 BPM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuarnEditor::statusText(c.locked, c.bpm), c.text);
    // A host may have set its process's locale to one with a decimal comma.
    const GlobalLocale host(',', '.');
    // The point must stay a point even though the global locale now writes decimals with a comma.
    EXPECT_EQ(QuarnEditor::statusText(false, 120.0f), "FREE RUN  /  120.0 BPM");
}

namespace
{
// A patch of text drawn as the editor's painting draws it, on the plain background.
juce::Image textPatch(const juce::String& text, juce::Rectangle<int> box, juce::Colour colour,
                      const juce::Font& font)
{
    // As large as the editor, so the text lies at the same coordinates in both pictures and can be
    // compared in place.
    juce::Image image(juce::Image::ARGB, 720, 590, true);
    juce::Graphics g(image);
    // Filled before the text is drawn, so the soft edges of the letters blend with the same
    // background as in the editor.
    g.fillAll(juce::Colour(0xff111b1e));
    g.setColour(colour);
    g.setFont(font);
    g.drawText(text, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
               juce::Justification::left, true);
    return image;
}

// Exact comparison, limited to the given area so that a text patch can be held against a full
// picture of the editor. Right and bottom are exclusive, as in juce::Rectangle.
bool samePixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Compares red, green and blue one by one and ignores alpha. With tolerance 24, a channel of 0x34
// (52) matches anything from 28 to 76.
bool near(juce::Colour a, juce::uint32 argb, int tolerance)
{
    const juce::Colour b(argb);
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

struct PixelCase
{
    int x;
    int y;
    juce::uint32 argb;
    const char* what;
};
} // namespace

TEST_F(EditorTest, paintsThePaletteCurveAndMarkerAtTheirPixels)
{
    setParam(processor, ParamIds::shape, 2.0f); // SQUARE: flat at y 164, then at y 251
    // Half a cycle puts the marker at x 359, where the middle grid line and SQUARE's step also
    // are. One column then shows which of the three is painted last.
    processor.displayPhase.store(0.5f);
    auto& e = open();
    e.timerCallback();
    const auto image = render(e);

    // The points lie inside flat areas or on whole-pixel lines, where no edge smoothing mixes
    // colours, so exact values can be expected. Several come in pairs just on and just off an
    // edge, such as y 530 and 529 for the footer rule.
    const PixelCase cases[] = {
        {5, 5, 0xff111b1e, "background, top left"},
        {705, 300, 0xff111b1e, "background right of the buttons"},
        {360, 140, 0xff111b1e, "background between tagline and display"},
        {60, 200, 0xff1d2b2c, "display panel"},
        {30, 205, 0xff1d2b2c, "display panel, left edge"},
        {110, 200, 0xff334440, "grid line 1"},
        {607, 230, 0xff334440, "grid line 7"},
        {110, 157, 0xff1d2b2c, "grid ends below y 158"},
        {100, 164, 0xffb4f76c, "curve high run"},
        {500, 251, 0xffb4f76c, "curve low run"},
        {677, 200, 0xffb4f76c, "curve step back to the start"},
        {359, 200, 0xffedf5ee, "marker on top of the middle grid line"},
        {359, 251, 0xffedf5ee, "marker on top of the curve"},
        {300, 530, 0xff334440, "footer rule"},
        {300, 529, 0xff111b1e, "above the footer rule"},
        {700, 530, 0xff111b1e, "footer rule ends at x 690"},
        {550, 50, 0xffe6eddf, "logo panel margin"},
        {688, 80, 0xffe6eddf, "logo panel right of the logo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image.getPixelAt(c.x, c.y).getARGB(), c.argb)
            << c.what << " at " << c.x << ", " << c.y;
}

TEST_F(EditorTest, paintsTheMarkerAtTheSnapshotPhase)
{
    auto& e = open();
    for (const float phase : {0.0f, 0.25f, 0.999f})
    {
        // Only the stored phase changes and no tick is run, so painting itself has to pick up the
        // new value.
        processor.displayPhase.store(phase);
        const auto image = render(e);
        // Uses the editor's own function for the place, whose results are pinned by the
        // EditorMarker test. Phase 0.999 gives 40 + 637 = 677.
        const int x = QuarnEditor::markerX(phase);
        EXPECT_EQ(image.getPixelAt(x, 230).getARGB(), 0xffedf5eeu) << "phase " << phase;
        EXPECT_NE(image.getPixelAt(x + 3, 230).getARGB(), 0xffedf5eeu) << "one column wide";
    }
}

TEST_F(EditorTest, paintsTheStatusLineFromTheSnapshot)
{
    // The status line's rectangle. The patch must be drawn with the same box, colour and font,
    // since the comparison allows no difference.
    const juce::Rectangle<int> box{165, 482, 255, 26};
    const juce::Colour muted{0xff8da39a};
    const juce::Font font{11.0f, juce::Font::plain};
    auto& e = open();

    // Nothing has been processed yet, so this is the text made from the processor's initial
    // display values.
    auto before = render(e);
    EXPECT_TRUE(samePixels(before, textPatch("FREE RUN  /  120.0 BPM", box, muted, font), box))
        << "before any audio";

    processor.hostLocked.store(true);
    processor.displayBpm.store(128.0f);
    auto locked = render(e);
    EXPECT_TRUE(samePixels(locked, textPatch("HOST LOCKED  /  128.0 BPM", box, muted, font), box));
    // Proves that the comparison can tell the two texts apart within this box.
    EXPECT_FALSE(samePixels(locked, before, box));
}

TEST_F(EditorTest, paintsTheHeaderTextsAndTheLogo)
{
    auto& e = open();
    const auto image = render(e);
    const juce::Rectangle<int> title{25, 40, 300, 55};
    EXPECT_TRUE(samePixels(
        image,
        textPatch("QUARN", title, juce::Colour(0xffedf5ee), juce::Font(42.0f, juce::Font::bold)),
        title));
    const juce::Rectangle<int> footer{28, 544, 430, 24};
    EXPECT_TRUE(
        samePixels(image,
                   textPatch("QUARN 0.1.0  /  MODULATION AUDIO FX", footer,
                             juce::Colour(0xff8da39a), juce::Font(11.0f, juce::Font::plain)),
                   footer));

    // The dark artwork fills the 56 pixel high box and is centred in its 125 pixel width.
    int dark = 0, top = 590, bottom = 0, left = 720, right = 0;
    // Scans an area somewhat larger than the logo and keeps the extremes of the dark pixels. The
    // limits start at the opposite ends of the picture, so the first hit replaces all four.
    for (int y = 20; y < 83; ++y)
        for (int x = 552; x < 686; ++x)
            if (near(image.getPixelAt(x, y), 0xff1d1d1b, 60))
            {
                ++dark;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // Guards the limits below: a few stray dark pixels could produce the right edges without there
    // being a logo.
    EXPECT_GT(dark, 1000);
    // Rows 23 to 78 inclusive are the 56 pixels of the box's height.
    EXPECT_EQ(top, 23);
    EXPECT_EQ(bottom, 78);
    // 123 columns from x 557; the outermost may hold only faint edge pixels.
    EXPECT_NEAR(left, 557, 1);
    EXPECT_NEAR(right, 679, 1);
}

TEST_F(EditorTest, logoThatDoesNotDecodeLeavesThePlainBackground)
{
    // Bytes no image format claims. (A PNG corrupted past its signature crashes the
    // framework's decoder in this version, so it cannot stand in here.)
    static const char broken[] = "no picture in here";
    // Uses the constructor that takes the logo's bytes. The size includes the terminating zero,
    // which changes nothing for data that is no image anyway.
    QuarnEditor e(processor, broken, sizeof(broken));
    e.stopTimer();
    EXPECT_FALSE(A::logo(e).isValid());
    const auto image = render(e);
    // The area takes in the light panel's margin as well, so a logo that cannot be read must also
    // leave its panel unpainted.
    for (int y = 16; y < 86; ++y)
        for (int x = 546; x < 691; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getARGB(), 0xff111b1eu) << x << ", " << y;
}

TEST_F(EditorTest, shapeButtonsShowTheirStateInTheLookColours)
{
    // GATE is used because it is not the default shape; a look that always lit the first button
    // would fail.
    setParam(processor, ParamIds::shape, 3.0f);
    auto& e = open();
    const auto image = render(e);
    // The framework shades the body a little; the text sits in the middle.
    for (int i = 0; i < 6; ++i)
    {
        // Six pixels in from the button's left edge and seven below its top, which keeps the
        // sample clear of the centred text. For button 3 that is x 370.
        const auto body = image.getPixelAt(28 + 112 * i + 6, 290);
        EXPECT_TRUE(near(body, i == 3 ? 0xffb4f76c : 0xff253432, 24))
            << "button " << i << " body " << body.toDisplayString(true);
    }
    bool darkText = false;
    // Walks the middle row of button 3, which spans 364 to 467. One close match is enough, since
    // thin letters leave few pixels in the full text colour.
    for (int x = 364; x < 468; ++x)
        darkText = darkText || near(image.getPixelAt(x, 300), 0xff10201a, 12);
    EXPECT_TRUE(darkText) << "lit button text in textOnAccent";
}

TEST_F(EditorTest, aShapeChangeRedrawsTheCurveAtTheNextPaint)
{
    setParam(processor, ParamIds::shape, 2.0f);
    auto& e = open();
    // Column 250 tells the two shapes apart: SQUARE is high until 358, GATE only until 199.
    EXPECT_EQ(render(e).getPixelAt(250, 164).getARGB(), 0xffb4f76cu) << "SQUARE still high";
    setParam(processor, ParamIds::shape, 3.0f);
    // No tick ran between the two pictures, so painting has to notice the new shape itself. A
    // curve kept from the first picture would still show the accent colour here.
    EXPECT_EQ(render(e).getPixelAt(250, 164).getARGB(), 0xff1d2b2cu) << "GATE already low";
}

namespace
{
// Where two pictures first differ, or empty when they are the same.
juce::String firstDifference(const juce::Image& a, const juce::Image& b)
{
    // Checked first because the loops take their limits from the first picture only.
    if (a.getBounds() != b.getBounds())
        return "sizes differ";
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return juce::String(x) + ", " + juce::String(y) + ": " +
                       a.getPixelAt(x, y).toDisplayString(true) + " against " +
                       b.getPixelAt(x, y).toDisplayString(true);
    return {};
}

// The ways a window gets the editor's picture.
struct PaintWay
{
    const char* name;
    // Used only when the editor is painted directly; the way through a window always paints at
    // scale 1.
    float scale;
    bool insideWindow; // a child below a title bar, painted through its parent
};

juce::Image paintThrough(const PaintWay& way, QuarnEditor& e, juce::Component& window)
{
    if (!way.insideWindow)
        return e.createComponentSnapshot(e.getLocalBounds(), true, way.scale);
    // As an X11 window paints a tick's repaint of the editor: into an image with an alpha
    // channel that covers the repainted area only, from the window down.
    juce::Image image(juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g(image);
    // Shifts the drawing by the editor's position in its window, so the editor's top left corner
    // lands on pixel (0, 0). With the editor at (0, 27), the title bar strip falls outside the
    // image.
    g.setOrigin(-e.getPosition());
    window.paintEntireComponent(g, true);
    return image;
}
} // namespace

// The cached picture must be the picture painted afresh: at every display scale, for every
// shape, and after every kind of change the window sees.
TEST(EditorCache, pictureEqualsAFreshPaintThroughEveryChange)
{
    const PaintWay ways[] = {
        {"snapshot at scale 1", 1.0f, false},
        {"snapshot at scale 2", 2.0f, false},
        {"scale 1.5, painted directly", 1.5f, false},
        {"inside a window", 1.0f, true},
    };
    for (const auto& way : ways)
    {
        // A new processor and editor for each way of painting, so each starts with nothing cached
        // from the one before.
        QuarnProcessor processor;
        QuarnEditor e(processor);
        e.stopTimer();
        juce::Component window;
        // The editor's 590 pixels of height plus 27 for the title bar strip above it.
        window.setSize(720, 617);
        window.addAndMakeVisible(e);
        e.setTopLeftPosition(0, 27);

        juce::MemoryBlock savedWithGate;
        setParam(processor, ParamIds::shape, 3.0f);
        // Saved while GATE is set. The shape is then put back to 0, so that restoring this state
        // later is a real change of shape.
        processor.getStateInformation(savedWithGate);
        setParam(processor, ParamIds::shape, 0.0f);

        struct Step
        {
            juce::String what;
            std::function<void()> change;
        };
        // The first step changes nothing; it compares the very first picture, painted before any
        // cached one exists.
        std::vector<Step> steps{{"at opening", [] {}}};
        for (int shape = 1; shape < 6; ++shape)
            steps.push_back({juce::String("automated to ") + shapes[shape], [&, shape]
                             {
                                 // The lambda runs long after the loop has ended, which is why
                                 // shape is captured by value and the rest by reference.
                                 setParam(processor, ParamIds::shape, static_cast<float>(shape));
                                 e.timerCallback();
                             }});
        // The steps build on each other and their order matters: typing must be opened before it
        // is ended, and the rate box is redrawn at the place the step before moved it to.
        const std::vector<Step> more{
            {"SINE clicked",
             [&]
             {
                 click(A::shapeButton(e, 1));
                 e.timerCallback();
             }},
            {"state restored",
             [&]
             {
                 processor.setStateInformation(savedWithGate.getData(),
                                               static_cast<int>(savedWithGate.getSize()));
                 e.timerCallback();
             }},
            {"knobs and BPM moved",
             [&]
             {
                 // These changes come without a tick. The sliders have to mark themselves for
                 // redrawing, and the cache must notice.
                 setParam(processor, ParamIds::volume, 0.3f);
                 setParam(processor, ParamIds::cutoff, 900.0f);
                 setParam(processor, ParamIds::tempo, 87.0f);
             }},
            {"host sync off, rate changed",
             [&]
             {
                 setParam(processor, ParamIds::host, 0.0f);
                 setParam(processor, ParamIds::rate, 2.0f);
             }},
            {"snapshot moved",
             [&]
             {
                 // Nothing here asks for a repaint. Marker and status line must follow the stored
                 // values even when the rest of the picture is reused.
                 processor.displayPhase.store(0.61f);
                 processor.displayBpm.store(133.3f);
                 processor.hostLocked.store(true);
             }},
            {"button under the mouse",
             [&] { A::shapeButton(e, 4).setState(juce::Button::buttonOver); }},
            {"value box being typed in", [&] { A::valueBox(A::slider(e, 4))->showEditor(); }},
            {"typing done", [&] { A::valueBox(A::slider(e, 4))->hideEditor(true); }},
            {"control hidden", [&] { A::hostButton(e).setVisible(false); }},
            {"control shown again", [&] { A::hostButton(e).setVisible(true); }},
            {"control moved", [&] { A::rateBox(e).setTopLeftPosition(540, 100); }},
            {"that control redrawn among plain fills",
             [&] { setParam(processor, ParamIds::rate, 5.0f); }},
            {"control moved onto the status line",
             [&] { A::hostButton(e).setTopLeftPosition(100, 490); }},
            {"that control lit", [&] { A::hostButton(e).setState(juce::Button::buttonOver); }},
            {"look changed",
             [&]
             {
                 // Setting a colour on a look only stores it, so the components have to be told by
                 // the call that follows. The new colour stays for the rest of the run, which is
                 // why this step comes last.
                 A::look(e).setColour(juce::TextButton::buttonColourId, juce::Colours::darkred);
                 e.sendLookAndFeelChange();
             }},
        };
        steps.insert(steps.end(), more.begin(), more.end());

        for (const auto& step : steps)
        {
            step.change();
            // Painted before the uncached picture, so the cache has to catch up with the change by
            // itself and gets no help from a full repaint.
            const auto cached = paintThrough(way, e, window);
            A::setCaching(e, false);
            const auto fresh = paintThrough(way, e, window);
            A::setCaching(e, true);
            // Stops at the first mismatch, since later steps start from the state this one left.
            // The message gives the first differing pixel and both colours.
            ASSERT_EQ(firstDifference(cached, fresh), "") << way.name << ", " << step.what;
        }
    }
}

namespace
{
// Counts what the framework draws of each control.
struct CountingLook : QuarnLook
{
    void drawRotarySlider(juce::Graphics& g, int x, int y, int w, int h, float pos, float start,
                          float end, juce::Slider& s) override
    {
        // A control not yet in the map starts from 0. The call is then passed on, so the picture
        // is the one the plain look paints.
        ++draws[&s];
        QuarnLook::drawRotarySlider(g, x, y, w, h, pos, start, end, s);
    }

    void drawButtonBackground(juce::Graphics& g, juce::Button& b, const juce::Colour& c, bool over,
                              bool down) override
    {
        ++draws[&b];
        QuarnLook::drawButtonBackground(g, b, c, over, down);
    }

    // Keyed by address, so a count belongs to one particular control. Reading with [] also adds an
    // entry of 0, so the map has to be cleared before it is checked for being empty.
    std::map<juce::Component*, int> draws;
};
} // namespace

TEST_F(EditorTest, controlsThatDidNotChangeAreNotDrawnAgain)
{
    // Declared before the editor so that it outlives it; the editor only refers to its look.
    CountingLook counting;
    QuarnEditor e(processor);
    e.stopTimer();
    e.setLookAndFeel(&counting);
    render(e);
    EXPECT_EQ(counting.draws[&A::slider(e, 0)], 1) << "drawn once to fill the cache";

    counting.draws.clear();
    // Moves the marker, so the two pictures below are not simply repeats of the first one, yet no
    // control has changed.
    processor.displayPhase.store(0.8f);
    e.timerCallback();
    render(e);
    render(e);
    EXPECT_TRUE(counting.draws.empty()) << "idle ticks draw no control";

    setParam(processor, ParamIds::volume, 0.2f);
    render(e);
    // Comparing the whole map checks both that the moved knob was drawn exactly once and that no
    // other slider or button was drawn.
    EXPECT_EQ(counting.draws, (std::map<juce::Component*, int>{{&A::slider(e, 0), 1}}));

    counting.draws.clear();
    setParam(processor, ParamIds::shape, 4.0f);
    e.timerCallback();
    render(e);
    // The shape was 0 at opening, so button 0 goes dark and button 4 lights up; the other four
    // must come from the cache.
    EXPECT_EQ(counting.draws, (std::map<juce::Component*, int>{{&A::shapeButton(e, 0), 1},
                                                               {&A::shapeButton(e, 4), 1}}))
        << "a new shape draws the two buttons that changed";
    e.setLookAndFeel(nullptr);
}

namespace
{
// A child the test owns: notes what the editor looked like when its look was taken away.
struct TeardownProbe : juce::Component
{
    void lookAndFeelChanged() override
    {
        // The editor is reached through the parent because the probe is added as its child. While
        // an object is being destroyed, this cast succeeds only as long as QuarnEditor's own
        // destructor is still at work. A notification sent later, from a base class, would not be
        // counted.
        auto* editor = dynamic_cast<QuarnEditor*>(getParentComponent());
        if (editor == nullptr)
            return;
        ++calls;
        timerWasRunning = editor->isTimerRunning();
        childrenAlive = editor->getNumChildComponents();
        // By now the lookup must no longer end at the editor's look, which is about to be
        // destroyed with the editor.
        stillQuarnLook = dynamic_cast<QuarnLook*>(&getLookAndFeel()) != nullptr;
    }

    int calls = 0;
    // The initial values are the failing ones, so a notification that never comes cannot pass for
    // a good result.
    bool timerWasRunning = true;
    int childrenAlive = 0;
    bool stillQuarnLook = true;
};
} // namespace

TEST(EditorTeardown, closesCleanlyWhileAnotherThreadAutomates)
{
    QuarnProcessor processor;
    std::atomic<bool> running{true};
    // Writes random values to the parameters as fast as it can while editors open and close. The
    // seed is fixed, but how the two threads interleave differs from run to run.
    std::thread automation(
        [&]
        {
            std::mt19937 rng(7);
            std::uniform_real_distribution<float> dist(0.0f, 1.0f);
            auto& params = processor.getParameters();
            while (running.load())
                for (auto* p : params)
                    p->setValueNotifyingHost(dist(rng));
        });

    for (int round = 0; round < 40; ++round)
    {
        // Lives outside the inner block, so it outlasts the editor and its notes can be read after
        // the editor is gone.
        TeardownProbe probe;
        {
            QuarnEditor editor(processor); // its timer runs, as in a window
            editor.addChildComponent(probe);
            editor.timerCallback();
            // Five of the 40 rounds also paint, so the editor is torn down both with and without a
            // picture having been made.
            if (round % 8 == 0)
                render(editor);
        }
        ASSERT_EQ(probe.calls, 1) << "round " << round;
        EXPECT_FALSE(probe.timerWasRunning) << "timer stopped before the look went";
        // The 20 controls plus the probe itself.
        EXPECT_EQ(probe.childrenAlive, 21) << "every control still alive when the look went";
        EXPECT_FALSE(probe.stillQuarnLook);
    }
    // The flag must be cleared before the join, or the thread would loop forever and the join
    // would never return.
    running.store(false);
    automation.join();
}

// A small LV2 host of our own, in the UI's process: it hands the UI an X11 parent window, sends
// port values as a host does, presses the pointer through the X server and records what the UI
// writes back. Runs on an X display of its own (private-display.sh), which no other window
// covers.
#include "lv2/ui/Ui.h"
#include "support/EditorAccess.h"
#include "support/UridMap.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// After the test framework: Xlib's macros break its headers.
#include "support/XDisplay.h"
#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using A = EditorAccess;

constexpr std::uint32_t floatFormat = 0;

// What the UI asked of the host, in order.
struct Call
{
    enum Kind
    {
        write,
        grab,
        release
    } kind;
    std::uint32_t port;
    float value = 0.0f;

    bool operator==(const Call& o) const
    {
        return kind == o.kind && port == o.port && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const Call& c)
{
    static const char* names[] = {"write", "grab", "release"};
    return os << names[c.kind] << "(" << c.port << (c.kind == Call::write ? ", " : "")
              << (c.kind == Call::write ? std::to_string(c.value) : "") << ")";
}

int countEntries(const char* folder)
{
    int n = 0;
    if (auto* dir = opendir(folder))
    {
        while (readdir(dir) != nullptr)
            ++n;
        closedir(dir);
    }
    return n;
}

// Open files and threads: what a UI that fails to let go of its display, timers or sockets
// leaves behind.
struct Footprint
{
    int files = countEntries("/proc/self/fd");
    int threads = countEntries("/proc/self/task");
    bool operator==(const Footprint& o) const { return files == o.files && threads == o.threads; }
};

std::ostream& operator<<(std::ostream& os, const Footprint& f)
{
    return os << f.files << " files, " << f.threads << " threads";
}

// The host's side of one UI: its window, its features and the calls it received.
struct Host
{
    // Parents are placed by the test; where they overlap, the last one opened is on top.
    explicit Host(Display* d, bool offerTouch = true, int y = 0, bool embeds = true) : display(d)
    {
        if (embeds)
        {
            parent =
                XCreateSimpleWindow(display, DefaultRootWindow(display), 0, y, 720, 590, 0, 0, 0);
            XMapWindow(display, parent);
            XSync(display, False);
            parentFeature.data = reinterpret_cast<void*>(parent);
            features.push_back(&parentFeature);
        }
        features.push_back(&resizeFeature);
        if (offerTouch)
            features.push_back(&touchFeature);
        features.push_back(nullptr);
    }

    ~Host()
    {
        if (parent != 0)
            XDestroyWindow(display, parent);
        XSync(display, False);
    }

    static void writeFunction(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size,
                              std::uint32_t format, const void* buffer)
    {
        auto* host = static_cast<Host*>(controller);
        EXPECT_EQ(size, sizeof(float));
        EXPECT_EQ(format, floatFormat);
        host->calls.push_back({Call::write, port, *static_cast<const float*>(buffer)});
    }

    Display* display;
    Window parent = 0;
    std::vector<Call> calls;
    std::vector<std::pair<int, int>> sizes;

    // Offers the scale the host draws at among its options, as a value of the given type, with
    // the URI map the option's names need.
    void offerScale(float value, const char* type = LV2_ATOM__Float)
    {
        scale = value;
        options[0] = {LV2_OPTIONS_INSTANCE, 0,     urids.map(LV2_UI__scaleFactor), sizeof scale,
                      urids.map(type),      &scale};
        features.insert(features.end() - 1, {&mapFeature, &optionsFeature});
    }

    // The parent follows the size asked for, as a host's window does, in pixels of its own: a GTK
    // host on a doubled display makes its window twice the size asked for.
    float pixelsPerPoint = 1.0f;
    LV2UI_Resize resize{
        this, [](LV2UI_Feature_Handle h, int width, int height)
        {
            auto* host = static_cast<Host*>(h);
            host->sizes.emplace_back(width, height);
            if (host->parent != 0)
                XResizeWindow(
                    host->display, host->parent,
                    static_cast<unsigned>(static_cast<float>(width) * host->pixelsPerPoint),
                    static_cast<unsigned>(static_cast<float>(height) * host->pixelsPerPoint));
            return 0;
        }};
    LV2UI_Touch touch{
        this, [](LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
            static_cast<Host*>(h)->calls.push_back({grabbed ? Call::grab : Call::release, port});
        }};
    LV2_Feature parentFeature{LV2_UI__parent, nullptr};
    LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    LV2_Feature touchFeature{LV2_UI__touch, &touch};
    UridMap urids;
    float scale = 1.0f;
    LV2_Options_Option options[2] = {}; // the zeros of the last end the list
    LV2_Feature mapFeature{LV2_URID__map, &urids.mapFeature};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    std::vector<const LV2_Feature*> features;
};

// One UI opened through a descriptor, as a host holds it.
struct OpenUi
{
    OpenUi(const LV2UI_Descriptor& d, Host& h) : descriptor(d), host(h)
    {
        auto* idleInterface =
            static_cast<const LV2UI_Idle_Interface*>(d.extension_data(LV2_UI__idleInterface));
        EXPECT_NE(idleInterface, nullptr);
        idleFunction = idleInterface->idle;
        handle = d.instantiate(&d, quarn::lv2::stereoUri, "", Host::writeFunction, &host, &widget,
                               host.features.data());
    }

    ~OpenUi() { close(); }

    void close()
    {
        if (handle != nullptr)
            descriptor.cleanup(handle);
        handle = nullptr;
    }

    void send(std::uint32_t port, float value)
    {
        descriptor.port_event(handle, port, sizeof value, floatFormat, &value);
    }

    // Calls idle as a host's UI timer would, at about 60 Hz.
    void idle(int milliseconds = 100)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do
        {
            ASSERT_EQ(idleFunction(handle), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        } while (std::chrono::steady_clock::now() < end);
    }

    // Idles until a condition holds, or gives up after a few seconds.
    bool idleUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            idle(16);
        }
        return true;
    }

    QuarnUi& ui() { return *static_cast<QuarnUi*>(handle); }
    float parameter(std::size_t i)
    {
        auto* p = ui().processor().parameters.getParameter(quarn::params[i].id);
        return p->convertFrom0to1(p->getValue());
    }

    const LV2UI_Descriptor& descriptor;
    Host& host;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    int (*idleFunction)(LV2UI_Handle) = nullptr;
};

struct UiHost : ::testing::Test
{
    void SetUp() override
    {
        display = quarn::test::openDisplayPatiently();
        ASSERT_NE(display, nullptr) << "no X display";
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
        // What a desktop's window manager has registered long before a plug-in opens; the
        // framework looks these up only if they exist.
        XInternAtom(display, "WM_PROTOCOLS", False);
        XInternAtom(display, "WM_DELETE_WINDOW", False);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // The pointer, through the X server, in screen pixels: parents sit at the screen's origin.
    void pointerTo(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }
    void press(bool down)
    {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
    }
    void clickAt(OpenUi& ui, int x, int y)
    {
        pointerTo(x, y);
        ui.idle(50);
        press(true);
        ui.idle(50);
        press(false);
        ui.idle(100);
    }

    static juce::Point<int> centreOf(juce::Component& c) { return c.getScreenBounds().getCentre(); }

    Display* display = nullptr;
    const LV2UI_Descriptor& descriptor = *lv2ui_descriptor(0);
};

TEST_F(UiHost, describesOneUiAndItsInterfaces)
{
    EXPECT_STREQ(descriptor.URI, quarn::lv2::uiUri);
    EXPECT_EQ(lv2ui_descriptor(1), nullptr);
    EXPECT_NE(descriptor.extension_data(LV2_UI__idleInterface), nullptr);
    EXPECT_NE(descriptor.extension_data(LV2_UI__showInterface), nullptr);
    EXPECT_EQ(descriptor.extension_data("http://example.org/none"), nullptr);
}

TEST_F(UiHost, embedsTheEditorInTheParentWindowAtItsFixedSize)
{
    Host host(display);
    OpenUi ui(descriptor, host);
    ASSERT_NE(ui.handle, nullptr);
    ui.idle();

    const auto window = reinterpret_cast<Window>(ui.widget);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, window, &root, &parent, &children, &count));
    XFree(children);
    EXPECT_EQ(parent, host.parent);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.width, 720);
    EXPECT_EQ(attributes.height, 590);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(host.sizes, (std::vector<std::pair<int, int>>{{720, 590}}));
    EXPECT_TRUE(host.calls.empty());
}

// A host that draws at a scale of its own (a doubled display, Ardour's scaling) gets the editor
// drawn at it, its window asked for at that size, and clicks landing on what is drawn; a scale
// that is none, or given as another type, leaves it at one pixel a point.
TEST_F(UiHost, drawsAtTheScaleTheHostOffers)
{
    struct Case
    {
        float scale;
        const char* type;
        int width, height;
    };
    const Case cases[] = {
        {2.0f, LV2_ATOM__Float, 1440, 1180},
        {1.5f, LV2_ATOM__Float, 1080, 885},
        {2.0f, LV2_ATOM__Int, 720, 590},
        {0.5f, LV2_ATOM__Float, 720, 590},
        {std::numeric_limits<float>::quiet_NaN(), LV2_ATOM__Float, 720, 590},
        {100.0f, LV2_ATOM__Float, 720, 590},
    };
    for (const auto& c : cases)
    {
        Host host(display);
        host.offerScale(c.scale, c.type);
        OpenUi ui(descriptor, host);
        ASSERT_NE(ui.handle, nullptr);
        ui.idle();
        XWindowAttributes attributes;
        ASSERT_TRUE(
            XGetWindowAttributes(display, reinterpret_cast<Window>(ui.widget), &attributes));
        EXPECT_EQ(attributes.width, c.width) << c.scale << " " << c.type;
        EXPECT_EQ(attributes.height, c.height) << c.scale << " " << c.type;
        EXPECT_EQ(host.sizes, (std::vector<std::pair<int, int>>{{c.width, c.height}}))
            << c.scale << " " << c.type;
    }

    Host host(display);
    host.offerScale(2.0f);
    OpenUi ui(descriptor, host);
    ui.idle();
    auto& editor = ui.ui().editor();
    const auto trance = centreOf(A::shapeButton(editor, 4));
    EXPECT_GT(trance.y, 590); // only reachable where the editor is drawn at twice the size
    clickAt(ui, trance.x, trance.y);
    EXPECT_TRUE(A::shapeButton(editor, 4).getToggleState());
    EXPECT_FALSE(host.calls.empty());
}

// A GTK host on a doubled display that names no scale makes its window twice the size asked
// for: the editor fills it, drawn at twice its size, without asking again (the host would double
// that too). A window less than twice as large leaves the editor as it is, and so does any
// window of a host that gave its scale.
TEST_F(UiHost, growsToWholeMultiplesOfAHostWindowThatScaledItsSize)
{
    struct Case
    {
        float pixelsPerPoint, scaleGiven;
        int width, height;
    };
    for (const auto& c : {Case{2.0f, 0.0f, 1440, 1180}, Case{3.0f, 0.0f, 2160, 1770},
                          Case{1.5f, 0.0f, 720, 590}, Case{2.0f, 1.0f, 720, 590}})
    {
        Host host(display);
        host.pixelsPerPoint = c.pixelsPerPoint;
        if (c.scaleGiven > 0.0f)
            host.offerScale(c.scaleGiven);
        OpenUi ui(descriptor, host);
        ASSERT_NE(ui.handle, nullptr);
        XWindowAttributes attributes{};
        const auto window = reinterpret_cast<Window>(ui.widget);
        ui.idleUntil(
            [&]
            {
                XGetWindowAttributes(display, window, &attributes);
                return attributes.width == c.width;
            });
        ui.idle(500); // several looks at the host's window
        XGetWindowAttributes(display, window, &attributes);
        EXPECT_EQ(attributes.width, c.width) << c.pixelsPerPoint;
        EXPECT_EQ(attributes.height, c.height) << c.pixelsPerPoint;
        EXPECT_EQ(host.sizes, (std::vector<std::pair<int, int>>{{720, 590}})) << c.pixelsPerPoint;
        if (c.pixelsPerPoint == 2.0f)
        {
            auto& editor = ui.ui().editor();
            const auto trance = centreOf(A::shapeButton(editor, 4));
            clickAt(ui, trance.x, trance.y);
            EXPECT_TRUE(A::shapeButton(editor, 4).getToggleState());
        }
    }
}

TEST_F(UiHost, portValuesMoveTheParametersAndControlsWithoutBeingSentBack)
{
    Host host(display);
    OpenUi ui(descriptor, host);
    // Port, value sent, value the parameter must hold: legal values, and what a host may send
    // that is not one.
    struct Case
    {
        std::uint32_t port;
        float sent;
        float held;
    };
    const Case cases[] = {
        {quarn::shapeParam, 3.0f, 3.0f},    {quarn::rateParam, 6.0f, 6.0f},
        {quarn::volumeParam, 0.25f, 0.25f}, {quarn::panParam, 0.5f, 0.5f},
        {quarn::filterParam, 0.75f, 0.75f}, {quarn::cutoffParam, 1000.0f, 1000.0f},
        {quarn::mixParam, 0.4f, 0.4f},      {quarn::hostParam, 0.0f, 0.0f},
        {quarn::tempoParam, 95.5f, 95.5f},
    };
    for (const auto& c : cases)
        ui.send(c.port, c.sent);
    auto& editor = ui.ui().editor();
    // The shape buttons light at the editor's next timer tick.
    EXPECT_TRUE(ui.idleUntil([&] { return A::shapeButton(editor, 3).getToggleState(); }));

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ui.parameter(c.port), c.held) << quarn::params[c.port].id;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(A::shapeButton(editor, i).getToggleState(), i == 3) << "shape button " << i;
    EXPECT_EQ(A::rateBox(editor).getSelectedItemIndex(), 6);
    EXPECT_FALSE(A::hostButton(editor).getToggleState());
    const float sliderValues[] = {0.25f, 0.5f, 0.75f, 1000.0f, 0.4f, 95.5f};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(A::slider(editor, i).getValue(), sliderValues[i], 1e-3) << "slider " << i;

    EXPECT_TRUE(host.calls.empty()) << "host values were sent back, first " << host.calls[0];
}

TEST_F(UiHost, portValuesThatAreNotLegalAreSnappedOrIgnored)
{
    Host host(display);
    OpenUi ui(descriptor, host);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        std::uint32_t port;
        float sent;
        float held;
    };
    const Case cases[] = {
        {"a choice between two indices takes the nearest", quarn::shapeParam, 2.6f, 3.0f},
        {"a choice beyond its last index takes the last", quarn::rateParam, 40.0f, 7.0f},
        {"a value off the step snaps", quarn::volumeParam, 0.333f, 0.33f},
        {"a value below the range takes the minimum", quarn::cutoffParam, 1.0f, 40.0f},
        {"a value above the range takes the maximum", quarn::tempoParam, 1000.0f, 300.0f},
        {"a toggle is on above zero", quarn::hostParam, 0.3f, 1.0f},
        {"not a number is ignored", quarn::mixParam, nan, 1.0f},
        {"infinity is ignored", quarn::panParam, inf, 0.0f},
    };
    for (const auto& c : cases)
        ui.send(c.port, c.sent);

    // Not a float or not ours: ignored.
    const double wide = 0.5;
    descriptor.port_event(ui.handle, quarn::filterParam, sizeof wide, floatFormat, &wide);
    const float value = 0.5f;
    descriptor.port_event(ui.handle, quarn::filterParam, sizeof value, 7, &value);
    descriptor.port_event(ui.handle, quarn::filterParam, sizeof value, floatFormat, nullptr);
    ui.send(quarn::lv2::controlPort, 1.0f);
    ui.send(99, 1.0f);
    ui.idle();

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ui.parameter(c.port), c.held) << c.what;
    EXPECT_FLOAT_EQ(ui.parameter(quarn::filterParam), 0.0f);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(UiHost, displayPortsReachTheSnapshotTheEditorPaints)
{
    Host host(display);
    OpenUi ui(descriptor, host);
    auto& processor = ui.ui().processor();
    struct Case
    {
        const char* what;
        float phase, bpm, locked;
        float shownPhase, shownBpm;
        bool shownLocked;
    };
    const Case cases[] = {
        {"values as sent", 0.25f, 97.5f, 1.0f, 0.25f, 97.5f, true},
        {"unlocked", 0.75f, 120.0f, 0.0f, 0.75f, 120.0f, false},
        {"a phase outside 0..1 is held inside", 1.5f, 140.0f, 0.0f, 1.0f, 140.0f, false},
        {"a negative phase is held inside", -0.5f, 140.0f, 1.0f, 0.0f, 140.0f, true},
    };
    for (const auto& c : cases)
    {
        ui.send(quarn::lv2::phasePort, c.phase);
        ui.send(quarn::lv2::bpmPort, c.bpm);
        ui.send(quarn::lv2::lockedPort, c.locked);
        EXPECT_FLOAT_EQ(processor.displayPhase.load(), c.shownPhase) << c.what;
        EXPECT_FLOAT_EQ(processor.displayBpm.load(), c.shownBpm) << c.what;
        EXPECT_EQ(processor.hostLocked.load(), c.shownLocked) << c.what;
    }
    ui.idle();
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(UiHost, clicksReachTheHostAsWritesInsideTouchGestures)
{
    Host host(display);
    OpenUi ui(descriptor, host);
    ui.idle();
    auto& editor = ui.ui().editor();

    const auto gate = centreOf(A::shapeButton(editor, 3));
    clickAt(ui, gate.x, gate.y);
    const auto hostSync = centreOf(A::hostButton(editor));
    clickAt(ui, hostSync.x, hostSync.y);

    const std::vector<Call> expected{
        {Call::grab, quarn::shapeParam},       {Call::write, quarn::shapeParam, 3.0f},
        {Call::release, quarn::shapeParam},    {Call::grab, quarn::hostParam},
        {Call::write, quarn::hostParam, 0.0f}, {Call::release, quarn::hostParam},
    };
    EXPECT_EQ(host.calls, expected);
    EXPECT_TRUE(A::shapeButton(editor, 3).getToggleState());
}

TEST_F(UiHost, aDragIsOneGestureOfLegalValuesEndingAtTheParametersValue)
{
    Host host(display);
    OpenUi ui(descriptor, host);
    ui.idle();
    auto& editor = ui.ui().editor();

    // The VOLUME knob, dragged upwards from its default of 0.85 towards 1.
    const auto knob = centreOf(A::slider(editor, 0));
    pointerTo(knob.x, knob.y);
    ui.idle(50);
    press(true);
    ui.idle(50);
    for (int dy = 4; dy <= 40; dy += 4)
    {
        pointerTo(knob.x, knob.y - dy);
        ui.idle(20);
    }
    press(false);
    ui.idle();

    ASSERT_GE(host.calls.size(), 3u);
    EXPECT_EQ(host.calls.front(), (Call{Call::grab, quarn::volumeParam}));
    EXPECT_EQ(host.calls.back(), (Call{Call::release, quarn::volumeParam}));
    float last = 0.85f;
    for (std::size_t i = 1; i + 1 < host.calls.size(); ++i)
    {
        const auto& c = host.calls[i];
        ASSERT_EQ(c.kind, Call::write) << c;
        ASSERT_EQ(c.port, quarn::volumeParam) << c;
        EXPECT_EQ(c.value, quarn::legalValue(quarn::params[quarn::volumeParam], c.value)) << c;
        EXPECT_GT(c.value, last) << c;
        last = c.value;
    }
    EXPECT_FLOAT_EQ(last, ui.parameter(quarn::volumeParam));
}

TEST_F(UiHost, writesWithoutTouchWhenTheHostOffersNone)
{
    Host host(display, false);
    OpenUi ui(descriptor, host);
    ui.idle();
    const auto sine = centreOf(A::shapeButton(ui.ui().editor(), 1));
    clickAt(ui, sine.x, sine.y);
    EXPECT_EQ(host.calls, (std::vector<Call>{{Call::write, quarn::shapeParam, 1.0f}}));
}

TEST_F(UiHost, closingDuringADragReleasesTheTouchedPort)
{
    Host host(display);
    {
        OpenUi ui(descriptor, host);
        ui.idle();
        const auto knob = centreOf(A::slider(ui.ui().editor(), 2));
        pointerTo(knob.x, knob.y);
        ui.idle(50);
        press(true);
        ui.idle(50);
        pointerTo(knob.x, knob.y - 20);
        ui.idle(50);
    }
    press(false);
    ASSERT_GE(host.calls.size(), 2u);
    EXPECT_EQ(host.calls.front(), (Call{Call::grab, quarn::filterParam}));
    EXPECT_EQ(host.calls.back(), (Call{Call::release, quarn::filterParam}));
}

TEST_F(UiHost, survivesTheHostDestroyingTheParentBeforeCleanup)
{
    // Xlib's default error handler ends the process on the errors this provokes.
    Host host(display);
    OpenUi ui(descriptor, host);
    ui.idle();
    XDestroyWindow(display, host.parent);
    XSync(display, False);
    host.parent = 0;
    ui.send(quarn::shapeParam, 4.0f);
    ui.idle();
    ui.close();
    SUCCEED();
}

TEST_F(UiHost, followsAHostThatCallsItFromAnotherThreadThanTheOneThatOpenedIt)
{
    Host host(display);
    OpenUi ui(descriptor, host);
    ui.idle();
    std::thread other(
        [&]
        {
            // The controls follow at once, as they do on the framework's message thread.
            ui.send(quarn::rateParam, 5.0f);
            EXPECT_EQ(A::rateBox(ui.ui().editor()).getSelectedItemIndex(), 5);
            ui.idle();
            ui.close();
        });
    other.join();
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(UiHost, showsAWindowOfItsOwnWithoutAParentAndReportsItsClosing)
{
    Host host(display, true, 0, false);
    OpenUi ui(descriptor, host);
    ASSERT_NE(ui.handle, nullptr);
    EXPECT_EQ(ui.widget, nullptr);
    EXPECT_TRUE(host.sizes.empty());
    const auto* show =
        static_cast<const LV2UI_Show_Interface*>(descriptor.extension_data(LV2_UI__showInterface));
    const auto isViewable = [&]
    {
        const auto window = reinterpret_cast<Window>(ui.ui().widget());
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes(display, window, &attributes) &&
               attributes.map_state == IsViewable && attributes.width == 720 &&
               attributes.height == 590;
    };

    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(show->show(ui.handle), 0);
        EXPECT_TRUE(ui.idleUntil(isViewable)) << "round " << round;

        // The window manager's close button, as it asks.
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = reinterpret_cast<Window>(ui.ui().widget());
        close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, close.xclient.window, False, NoEventMask, &close);
        XSync(display, False);
        int closed = 0;
        for (int i = 0; i < 100 && closed == 0; ++i)
        {
            closed = ui.idleFunction(ui.handle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(closed, 1) << "round " << round;

        ASSERT_EQ(show->hide(ui.handle), 0);
        EXPECT_EQ(ui.ui().widget(), nullptr);
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(UiHost, opensAndClosesRepeatedlyAndSeveralAtOnceLeavingNothingBehind)
{
    Footprint baseline;
    for (int round = 0; round < 4; ++round)
    {
        std::vector<std::unique_ptr<Host>> hosts;
        std::vector<std::unique_ptr<OpenUi>> uis;
        for (int i = 0; i < 3; ++i)
        {
            hosts.push_back(std::make_unique<Host>(display));
            uis.push_back(std::make_unique<OpenUi>(descriptor, *hosts.back()));
            uis.back()->send(quarn::shapeParam, static_cast<float>(i + 1));
        }
        // One UI's idle drives them all; each follows its own ports.
        const auto lit = [&](std::size_t ui, int shape)
        { return A::shapeButton(uis[ui]->ui().editor(), shape).getToggleState(); };
        EXPECT_TRUE(uis[0]->idleUntil([&] { return lit(0, 1) && lit(1, 2) && lit(2, 3); }));

        // The middle one goes first; the others live on.
        uis[1]->close();
        uis[2]->send(quarn::shapeParam, 5.0f);
        EXPECT_TRUE(uis[2]->idleUntil([&] { return lit(2, 5); }));
        EXPECT_TRUE(lit(0, 1));
        EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
        uis.clear();

        EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr)
            << "the framework outlived the last UI";
        hosts.clear();
        // The first round loads what stays loaded for the process (fonts, libraries).
        if (round == 0)
            baseline = Footprint();
        else
            EXPECT_EQ(Footprint(), baseline) << "round " << round;
    }
}

TEST_F(UiHost, theBuiltBinaryOpensAndClosesAcrossLoadsAndUnloads)
{
    Footprint baseline;
    for (int round = 0; round < 3; ++round)
    {
        void* library = dlopen(QUARN_UI_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        using Entry = const LV2UI_Descriptor* (*)(std::uint32_t);
        auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry(0), nullptr);
        {
            Host first(display), second(display, true, 600);
            OpenUi a(*entry(0), first), b(*entry(0), second);
            ASSERT_NE(a.handle, nullptr);
            ASSERT_NE(b.handle, nullptr);
            a.idle();
            // The binary's own editor answers a click over the X server: TRANCE, by the editor's
            // layout.
            clickAt(a, 28 + 112 * 4 + 52, 283 + 17);
            EXPECT_EQ(first.calls, (std::vector<Call>{{Call::grab, quarn::shapeParam},
                                                      {Call::write, quarn::shapeParam, 4.0f},
                                                      {Call::release, quarn::shapeParam}}));
            EXPECT_TRUE(second.calls.empty());
        }
        ASSERT_EQ(dlclose(library), 0);
        if (round == 0)
            baseline = Footprint();
        else
            EXPECT_EQ(Footprint(), baseline) << "round " << round;
    }
}
} // namespace

/*
 * Checks which colours QuarnLook answers for widget colour ids, in two halves that complement each
 * other. Nine ids are compared with ARGB literals, and twelve more are compared with a plain
 * juce::LookAndFeel_V4. An id recoloured by accident therefore fails the second test, and a
 * recolouring that gets lost fails the first.
 */
#include "Look.h"

#include <gtest/gtest.h>

namespace
{
struct ColourCase
{
    int id;
    juce::uint32 argb;
    // Printed when the comparison fails, because the id alone says little.
    const char* what;
};

// Values written out, not taken from the palette constants, so a wrong constant shows here.
const ColourCase recoloured[] = {
    {juce::Slider::rotarySliderFillColourId, 0xffb4f76c, "knob value arc: accent"},
    {juce::Slider::rotarySliderOutlineColourId, 0xff303d3e, "knob track: knobTrack"},
    {juce::Slider::textBoxOutlineColourId, 0x00000000, "value box outline: invisible"},
    {juce::Slider::textBoxTextColourId, 0xffedf5ee, "value text: textBright"},
    {juce::Slider::thumbColourId, 0xffb4f76c, "thumbs: accent"},
    {juce::ComboBox::backgroundColourId, 0xff202d2c, "rate list body: comboFill"},
    {juce::TextButton::buttonColourId, 0xff253432, "button off: buttonFill"},
    {juce::TextButton::buttonOnColourId, 0xffb4f76c, "button on: accent"},
    {juce::TextButton::textColourOnId, 0xff10201a, "text on a lit button: textOnAccent"},
};
} // namespace

TEST(Look, setsTheNineWidgetColours)
{
    QuarnLook look;
    for (const auto& c : recoloured)
        EXPECT_EQ(look.findColour(c.id).getARGB(), c.argb) << c.what;
}

TEST(Look, leavesEveryOtherColourToTheDarkScheme)
{
    QuarnLook look;
    // Built with no arguments, the framework's look uses its dark scheme, which makes it the
    // reference here.
    juce::LookAndFeel_V4 dark;
    const int untouched[] = {
        juce::TextButton::textColourOffId,
        juce::ComboBox::textColourId,
        juce::ComboBox::outlineColourId,
        juce::ComboBox::arrowColourId,
        juce::Label::textColourId,
        juce::Slider::textBoxBackgroundColourId,
        juce::Slider::textBoxHighlightColourId,
        juce::Slider::trackColourId,
        juce::Slider::backgroundColourId,
        juce::PopupMenu::backgroundColourId,
        juce::TooltipWindow::backgroundColourId,
        juce::ResizableWindow::backgroundColourId,
    };
    // Both looks are asked at run time, so no scheme colour is written down here. The id is
    // printed in hexadecimal, the form in which the framework's headers define it.
    for (const int id : untouched)
        EXPECT_EQ(look.findColour(id), dark.findColour(id))
            << "colour id 0x" << juce::String::toHexString(id);
}

/*
 * Fills the look's colour table once, at construction; widgets under this look read it unless they
 * set their own colours.
 */
#include "Look.h"

QuarnLook::QuarnLook()
{
    setColour(juce::Slider::rotarySliderFillColourId, Palette::accent);
    setColour(juce::Slider::rotarySliderOutlineColourId, Palette::knobTrack);
    // A slider's value box copies this and the text colour when built, so boxes built earlier need
    // rebuilding.
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxTextColourId, Palette::textBright);
    setColour(juce::Slider::thumbColourId, Palette::accent);
    setColour(juce::ComboBox::backgroundColourId, Palette::comboFill);
    setColour(juce::TextButton::buttonColourId, Palette::buttonFill);
    setColour(juce::TextButton::buttonOnColourId, Palette::accent);
    // Dark, because a lit button is filled with the bright accent.
    setColour(juce::TextButton::textColourOnId, Palette::textOnAccent);
}

QuarnLook::~QuarnLook() = default;

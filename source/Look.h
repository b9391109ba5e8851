#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's eleven colours, shared by the look and the editor's own painting.
namespace Palette
{
inline const juce::Colour background{0xff111b1e};
inline const juce::Colour displayPanel{0xff1d2b2c};
inline const juce::Colour gridLine{0xff334440};
inline const juce::Colour accent{0xffb4f76c};
inline const juce::Colour textBright{0xffedf5ee};
inline const juce::Colour textMuted{0xff8da39a};
inline const juce::Colour logoPanel{0xffe6eddf};
inline const juce::Colour knobTrack{0xff303d3e};
inline const juce::Colour comboFill{0xff202d2c};
inline const juce::Colour buttonFill{0xff253432};
inline const juce::Colour textOnAccent{0xff10201a};
} // namespace Palette

// The framework's dark widgets, recoloured: colours only, no drawing of its own.
class QuarnLook : public juce::LookAndFeel_V4
{
public:
    QuarnLook();
    ~QuarnLook() override;
};

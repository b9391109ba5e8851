#pragma once

#include "PluginEditor.h"

// Test-only view of the editor's controls.
struct EditorAccess
{
    static QuarnLook& look(QuarnEditor& e) { return e.look; }
    static const juce::Image& logo(QuarnEditor& e) { return e.logo; }
    static juce::TextButton& shapeButton(QuarnEditor& e, int i)
    {
        return e.shapeButtons[static_cast<std::size_t>(i)];
    }
    static juce::TextButton& hostButton(QuarnEditor& e) { return e.hostButton; }
    static juce::ComboBox& rateBox(QuarnEditor& e) { return e.rateBox; }
    static juce::Slider& slider(QuarnEditor& e, int i)
    {
        return e.sliders[static_cast<std::size_t>(i)];
    }
    static juce::Label& label(QuarnEditor& e, int i)
    {
        return e.labels[static_cast<std::size_t>(i)];
    }

    // Off: every paint draws everything afresh, the yardstick for the cached picture.
    static void setCaching(QuarnEditor& e, bool on) { e.caching = on; }

    // The label a slider shows its value in, and takes typed text from.
    static juce::Label* valueBox(juce::Slider& s)
    {
        for (auto* child : s.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                return label;
        return nullptr;
    }
};

#pragma once

#include "core/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// The renderer's parameter values and the saved state they came from, read and written exactly
// as the plug-in reads and saves them, so that a state moves between the two unchanged.
namespace RenderState
{
// The parameter values to render with, and the state they started from, if any (saved again
// with its extra content, as the plug-in would).
struct Setup
{
    quarn::ParamValues values = quarn::defaultValues();
    std::unique_ptr<juce::XmlElement> loadedState;
};

// Loads a saved state through the plug-in's own reader. False, with setup untouched, for a
// block the plug-in ignores.
bool load(Setup& setup, const void* data, std::size_t sizeInBytes);

// Sets a parameter as a host would through its normalised value, which snaps it to its step.
void setValue(Setup& setup, std::size_t index, float plain);

// The state the plug-in would save holding these values: what --save-state writes.
juce::MemoryBlock save(const Setup& setup);
} // namespace RenderState

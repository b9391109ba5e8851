#pragma once

#include <juce_core/juce_core.h>

#include <charconv>

// The framework's text of a number, juce::String (value, decimals, scientific), as it reads in
// the classic locale. The framework's own follows the process's global C++ locale, which a host
// may set to the user's (glibmm 2.68, under gtkmm 4, does as it starts): "20,000" or "20.000"
// for 20000, which read back as 20, and "0,5" in a saved state, which reads as nothing.
inline juce::String numberText(double value, int decimals, bool scientific = false)
{
    // Like a stream's default, no decimals asks for six significant digits.
    static constexpr int defaultDigits = 6;
    char text[400]; // the longest double in fixed notation, and more
    const auto written = decimals > 0 ? std::to_chars(text, text + sizeof text, value,
                                                      scientific ? std::chars_format::scientific
                                                                 : std::chars_format::fixed,
                                                      decimals)
                                      : std::to_chars(text, text + sizeof text, value,
                                                      std::chars_format::general, defaultDigits);
    if (written.ec != std::errc{})
        return juce::String(value, decimals, scientific);
    return juce::String(text, static_cast<std::size_t>(written.ptr - text));
}

// Writes the factory presets as state files, in the very form the plug-in saves, for the app's
// "Load a saved state..." and quarn-render's --state. The package installs them.

#include "State.h"
#include "core/Presets.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const juce::String arg = argc > 1 ? juce::String::fromUTF8(argv[1]) : juce::String();
    if (argc != 2 || arg == "--help" || arg == "-h")
    {
        std::printf("usage: make-presets DIRECTORY\n"
                    "Writes each factory preset into DIRECTORY as NAME.state, NAME being its slug "
                    "(default.state, ...).\n");
        return argc == 2 ? 0 : 2;
    }

    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
    if (!dir.isDirectory())
    {
        std::fprintf(stderr, "make-presets: no such directory: %s\n",
                     dir.getFullPathName().toRawUTF8());
        return 1;
    }
    for (const auto& preset : quarn::presets)
    {
        // Each value as the plug-in holds and saves it, on its parameter's step: a preset loaded
        // and saved again is then the same file.
        quarn::ParamValues values{};
        for (std::size_t i = 0; i < quarn::numParams; ++i)
            values[i] = quarn::legalValue(quarn::params[i], preset.values[i]);
        const auto state = QuarnState::encode(*QuarnState::stateTree(values));
        const auto target = dir.getChildFile(juce::String(preset.slug) + ".state");
        if (!QuarnState::writeFile(target, state))
        {
            std::fprintf(stderr, "make-presets: cannot write %s\n",
                         target.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}

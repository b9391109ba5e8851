// Writes a picture of the editor for a few shapes, as a window would show it.

#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <iostream>
#include <memory>

#include "../PngFile.h"

namespace
{
struct Shot
{
    const char* file;
    // Goes to the shape parameter as its plain value, so it must be a legal index into the
    // plug-in's shapes.
    int shape;
    float phase; // where the marker stands in the picture
    // Matched against the entries of rates by text, so the spelling must be exact: indexOf gives
    // -1 for a string it does not find.
    const char* rate;
};

const Shot shots[] = {
    {"editor-pump.png", 0, 0.3f, "1/4"},
    {"editor-sine.png", 1, 0.5f, "1/8"},
    {"editor-trance.png", 4, 0.7f, "1/16"},
    {"editor-sh.png", 5, 0.2f, "1/8 D"},
};

// Takes the value in the parameter's own units. JUCE's notifying setter wants the normalised 0 to
// 1 form, hence the conversion.
void setParam(QuarnProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}
} // namespace

int main(int argc, char** argv)
{
    const juce::String arg = argc > 1 ? juce::String(argv[1]) : juce::String();
    if (argc != 2 || arg == "--help" || arg == "-h")
    {
        std::cout << "usage: editor-shots DIRECTORY\n"
                     "Writes editor-pump.png, editor-sine.png, editor-trance.png and "
                     "editor-sh.png of the editor into DIRECTORY.\n";
        // Asking for help is a success (0); a wrong number of arguments is a usage error (2).
        return argc == 2 ? 0 : 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
    if (!dir.isDirectory())
    {
        std::cerr << "editor-shots: no such directory: " << dir.getFullPathName() << "\n";
        return 1;
    }

    for (const auto& shot : shots)
    {
        // A new processor for each picture, so that no setting carries over from the previous one.
        QuarnProcessor processor;
        setParam(processor, ParamIds::shape, static_cast<float>(shot.shape));
        setParam(processor, ParamIds::rate, static_cast<float>(rates.indexOf(shot.rate)));
        setParam(processor, ParamIds::filter, 0.4f);
        setParam(processor, ParamIds::pan, 0.6f);
        processor.displayPhase.store(shot.phase);

        auto editor = std::make_unique<QuarnEditor>(processor);
        // No message loop runs in this tool, so the editor's timer would not fire by itself; one
        // call by hand stands in for a tick before the snapshot.
        editor->timerCallback();
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        // The editor refers to the processor and must go first; the image keeps its own pixels.
        editor.reset();

        const auto target = dir.getChildFile(shot.file);
        if (!writePng(image, target))
        {
            std::cerr << "editor-shots: cannot write " << target.getFullPathName() << "\n";
            return 1;
        }
        std::cout << target.getFullPathName() << "\n";
    }
    return 0;
}

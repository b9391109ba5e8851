#pragma once

#include <juce_graphics/juce_graphics.h>

// Writes an image as PNG beside the target first, so a failed run never leaves half a file.
inline bool writePng(const juce::Image& image, const juce::File& target)
{
    const juce::File temp = target.getSiblingFile(target.getFileName() + ".part");
    temp.deleteFile();
    {
        juce::FileOutputStream out(temp);
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out))
        {
            out.flush();
            temp.deleteFile();
            return false;
        }
    }
    return temp.moveFileTo(target);
}

#include "RenderState.h"

#include "State.h"

namespace
{
// The tree as the plug-in keeps and saves it: its state tree has no place for text between
// elements, and holds a "base64:" attribute as the bytes it encodes, written back in the
// framework's own encoding ("2.AAAA" is saved as "2.AAA").
void asStateTree(juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName(i);
        juce::MemoryBlock bytes;
        if (name.startsWith("base64:") && bytes.fromBase64Encoding(element.getAttributeValue(i)))
            element.setAttribute(name, bytes.toBase64Encoding());
    }
    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->isTextElement())
            element.removeChildElement(child, true);
        else
            asStateTree(*child);
        child = next;
    }
}
} // namespace

bool RenderState::load(Setup& setup, const void* data, std::size_t sizeInBytes)
{
    auto accepted = QuarnState::read(data, sizeInBytes);
    if (!accepted)
        return false;
    for (std::size_t i = 0; i < quarn::numParams; ++i)
        setup.values[i] =
            quarn::legalValue(quarn::params[i], static_cast<float>(accepted->values[i]));
    asStateTree(*accepted->xml);
    setup.loadedState = std::move(accepted->xml);
    return true;
}

void RenderState::setValue(Setup& setup, std::size_t index, float plain)
{
    setup.values[index] = quarn::legalValue(quarn::params[index], plain);
}

juce::MemoryBlock RenderState::save(const Setup& setup)
{
    auto tree = setup.loadedState != nullptr
                    ? std::make_unique<juce::XmlElement>(*setup.loadedState)
                    : QuarnState::stateTree(setup.values);
    QuarnState::setValues(*tree, setup.values);
    return QuarnState::encode(*tree);
}

#include "PluginEditorState/PluginEditorState.h"

namespace
{
int sizeFrom (const juce::ValueTree& tree, const juce::Identifier& name, int current)
{
    const auto stored = tree.getProperty (name);

    if (! (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isString() || stored.isBool()))
        return current;

    // Compared as a double first: a crafted huge number must not overflow an int.
    const auto value = (double) stored;

    if (! (value >= 1.0))
        return current;

    return value >= PluginEditorState::maximumEditorSize ? PluginEditorState::maximumEditorSize : (int) value;
}
} // namespace

void PluginEditorState::saveToTree (juce::ValueTree& tree, juce::ValueTree::Listener* excludedListener) const
{
    tree.setPropertyExcludingListener (excludedListener, "editorWidth", editorWidth, nullptr);
    tree.setPropertyExcludingListener (excludedListener, "editorHeight", editorHeight, nullptr);
}

void PluginEditorState::loadFromTree (const juce::ValueTree& tree)
{
    editorWidth = sizeFrom (tree, "editorWidth", editorWidth);
    editorHeight = sizeFrom (tree, "editorHeight", editorHeight);
}

void PluginEditorState::rememberEditorSize (const juce::Component& editor)
{
    auto* peer = editor.getPeer();

    if (peer == nullptr || peer->isFullScreen())
        return;

    editorWidth = editor.getWidth();
    editorHeight = editor.getHeight();
}

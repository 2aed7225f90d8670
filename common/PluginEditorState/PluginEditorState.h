#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The editor size a processor remembers while editors come and go; it travels
// in the saved state as "editorWidth" and "editorHeight".
//
// Threads: message thread (editor and state save/restore).
class PluginEditorState
{
public:
    static constexpr int defaultEditorWidth = 1024;
    static constexpr int defaultEditorHeight = 576;

    // A size read from a saved state above this is taken as this.
    static constexpr int maximumEditorSize = 16384;

    int editorWidth = defaultEditorWidth;   // pixels
    int editorHeight = defaultEditorHeight; // pixels

    // Sets the two properties without undo, not telling excludedListener.
    void saveToTree (juce::ValueTree& tree, juce::ValueTree::Listener* excludedListener) const;

    // Reads the two properties; a missing, zero or negative value keeps the
    // current size (a saved state is outside input).
    void loadFromTree (const juce::ValueTree& tree);

    // Copies the editor's size, unless it has no window or is full-screen
    // (a full-screen size is not the size the user chose).
    void rememberEditorSize (const juce::Component& editor);
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in draws all text with its four embedded faces, never with system
// fonts: a regular UI face, a heading face, an icon face (pictograms in the
// private use area) and a display face for window titles.
//
// The builders create a new typeface from the embedded bytes on every call;
// painting code takes its fonts from the look-and-feel manager's caches
// instead, except on the OpenGL render thread (createRenderThreadHeadingFont).
// A face whose resource is missing falls back to JUCE's default font at the
// same point height, so text is still drawn.

// The UI face at point height h - 2.
juce::Font createUiFont (float height);

// The heading face at point height h - 2.
juce::Font createHeadingFont (float height);

// The heading face at point height h - 2 for the text the OpenGL render thread draws and measures.
// JUCE loads a typeface's glyphs on first use, without a lock, into one glyph table and through one
// FreeType glyph slot, so a typeface that two threads draw with at once is corrupted: the render
// thread never draws with a font of the look-and-feel manager's caches, which the message thread
// draws with. This face is built once per process, on the first call, which comes from the message
// thread (where every other face is made and freed, FreeType's face list being unguarded too), and
// kept until the process ends, so that no release of a copy, the glyph caches' included, frees it on
// another thread. JUCE draws every OpenGL context of a process on one render thread, so only that
// thread draws with it; later calls from any thread return resized copies.
juce::Font createRenderThreadHeadingFont (float height);

// The icon face at point height h + 2.
juce::Font createSymbolicFont (float height);

// The display face at point height h; the face is built once per process
// (thread-safe) and every call returns a resized copy.
juce::Font getDisplayFont (float height);

// "<next>" and the other icon tags to a string holding the tag's single code
// point in the icon face. Anything that is not exactly a listed tag (letter
// case and surrounding spaces count) comes back unchanged.
juce::String iconTagToGlyph (const juce::String& tag);

// Every icon tag iconTagToGlyph knows, sorted.
juce::StringArray getIconTags();

// Widths for sizing controls while building the GUI: the text laid out as one
// line in createUiFont (13) (or createSymbolicFont (13) for a button whose
// "symbolic" property is true, in the symbolic-aware variant), the width of all
// glyphs including whitespace rounded up, plus the control's margin.
int measureButtonTextWidth (const juce::Button& button);         // + 36
int measureLabelTextWidth (const juce::Label& label);            // + 10
int measureComboBoxTextWidth (const juce::ComboBox& comboBox);   // + 30; selected text, else the nothing-selected text
int measureSymbolicButtonTextWidth (const juce::Button& button); // + 24

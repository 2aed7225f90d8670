#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginLookAndFeelManager;

// The plug-in's look-and-feel. The manager owns one per theme-colour slot
// (0 source, 1 normal, 2 target, 3 output); all four derive the same palette
// from the manager's effective colours, except slotColour (and focusColour in
// dark themes), which is the colour of their own slot.
//
// Threads: message thread only (GUI building and component painting).
class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The colours every drawing routine reads. The colours are also numbered
    // c0 (slotColour) to c14 (headerTextColour) in declaration order.
    struct Palette
    {
        bool isLight = false;              // brightness of backgroundColour >= 0.5
        juce::Colour slotColour;           // c0  effective colour of this slot
        juce::Colour accentColour;         // c1  effective source colour
        juce::Colour backgroundColour;     // c2  window and panel background
        juce::Colour textColour;           // c3  text, glyphs, arrows, carets
        juce::Colour raisedColour;         // c4  raised surfaces, dark menu background
        juce::Colour headerColour;         // c5  table header background
        juce::Colour fillColour;           // c6  widget fill
        juce::Colour trackColour;          // c7  progress bar background
        juce::Colour buttonOnColour;       // c8  text button when on
        juce::Colour outlineColour;        // c9  combo box and slider text box outline
        juce::Colour dividerColour;        // c10 list box and table header outline
        juce::Colour selectionColour;      // c11 table header highlight
        juce::Colour tooltipOutlineColour; // c12 tooltip and alert window outline
        juce::Colour focusColour;          // c13 focus and active state
        juce::Colour headerTextColour;     // c14 table header text

        static constexpr int colourCount = 15;

        // Colour number n (c0 .. c14); any other number gives transparent black.
        juce::Colour get (int number) const noexcept;
    };

    // Only the manager creates look-and-feels; it derives the colour scheme
    // right after construction.
    PluginLookAndFeel (PluginLookAndFeelManager& manager, int slot);
    ~PluginLookAndFeel() override = default;

    PluginLookAndFeelManager& getManager() const noexcept { return manager; }
    int getSlot() const noexcept { return slot; }
    const Palette& getPalette() const noexcept { return palette; }

    // Re-derives the palette, the juce colour scheme and the juce colour ids
    // from the manager's effective colours, then increments changeCounter.
    void updateColourScheme();

    // The manager's effective and base colour of this slot (0, 2, 3; any
    // other slot reads the normal colour).
    juce::Colour getSlotColour() const;
    juce::Colour getBaseSlotColour() const;

    // Raised by every derivation; components remember it as
    // "lookAndFeelChangeCounter" so that restyling notices a theme change.
    int changeCounter = 0;

private:
    PluginLookAndFeelManager& manager;
    const int slot;
    Palette palette;

    JUCE_DECLARE_NON_COPYABLE (PluginLookAndFeel)
};

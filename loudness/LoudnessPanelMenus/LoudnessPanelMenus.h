#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Loudness;
class PluginLookAndFeelManager;

// The popup menus of the tab pages' settings buttons and of a right click on
// the visualisation: visualiser, FFT, contour and snapshot menus. Each menu is
// built afresh when it opens, so its ticks show the parameters as they are at
// that moment; every item carries its own action, which changes the engine's
// parameters directly (the store compares, so choosing the current value
// changes nothing).
//
// The menus live on the page that opens them; the engine outlives every page.
//
// Threads: message thread only.
class LoudnessPanelMenus
{
public:
    // 13 entries: five choice submenus (the three panel layouts, raster type and
    // orientation), seven toggles and "Reset spectrum peak" (enabled only while
    // the spectrum peak is shown). "Show spectrum peak" also resets the peaks,
    // whichever way it goes. resetSpectrumPeaks may be empty.
    static juce::PopupMenu createVisualizerMenu (Loudness& engine, std::function<void()> resetSpectrumPeaks);
    // "FFT window type" and "FFT window size".
    static juce::PopupMenu createFFTMenu (Loudness& engine);
    // "Ballistics type".
    static juce::PopupMenu createContourMenu (Loudness& engine);
    // "Snapshot: Source", "Snapshot: Target", "Snapshot: Output": save or clear,
    // fill, show (each the negation of the value read when the menu was built),
    // two copies, import and export.
    static juce::PopupMenu createSnapshotsMenu (Loudness& engine);

    // Against the target's screen bounds with the nearest component-manager
    // ancestor of its parent (else the parent, else the page) as the menu's
    // parent; without a target at the mouse position with the page as parent.
    static juce::PopupMenu::Options getPopupMenuOptions (juce::Component& page, juce::Component* target);
    // Shows the menu asynchronously in the look of colour slot 1; the items'
    // own actions do the work.
    static void showPopupMenu (juce::PopupMenu menu, PluginLookAndFeelManager* lookAndFeelManager, juce::Component& page,
                               juce::Component* target);

    // Whether a press opens the visualiser menu: the right button, on the
    // visualisation component or its render component, inside the
    // visualisation area (edges rounded half to even; the right and bottom
    // edges are outside).
    static bool isVisualizerMenuPress (const juce::MouseEvent& e, const juce::Component* visualization,
                                       const juce::Component* renderComponent, juce::Rectangle<float> area);
    static bool isInsideVisualizationArea (juce::Rectangle<float> area, juce::Point<float> position);

    // The spectrum-peak reset: every held spectrum peak of every row and
    // channel to negative infinity, under the engine's history mutex.
    static void resetSpectrumPeaks (Loudness& engine);
};

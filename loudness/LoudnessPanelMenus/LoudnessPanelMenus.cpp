/*
 * Builds the popup menus, places and shows them, and decides whether a mouse press on the
 * visualisation asks for one. Ticks and enabled states are read from the engine while a menu is
 * being built, whereas changes happen later, in the item actions, after the builder has returned.
 * The actions hold the engine by reference, so it must outlive an open menu; everything else they
 * need is captured by value.
 */
#include "LoudnessPanelMenus/LoudnessPanelMenus.h"

#include "GuiComponentManager/GuiComponentManager.h"
#include "Loudness/Loudness.h"

#include <cmath>

namespace
{
using Label = const char* (*) (int) noexcept;

juce::PopupMenu::Item actionItem (const juce::String& text, bool enabled, bool ticked, std::function<void()> action)
{
    juce::PopupMenu::Item item (text);
    item.setEnabled (enabled);
    item.setTicked (ticked);
    item.setAction (std::move (action));
    return item;
}

// One item per listed value: its label, ticked when it is the current value.
void addChoiceSubMenu (juce::PopupMenu& menu, Loudness& engine, const juce::String& heading, PluginParamInt parameter,
                       int count, Label label)
{
    juce::PopupMenu sub;
    // Read once for the whole submenu, so at most one item is ticked; a value outside 0 .. count -
    // 1 ticks none.
    const int current = engine.getInt (parameter);

    // The item's position is the value that gets stored, so count and the label function must
    // cover the same values, from 0 upwards without gaps.
    for (int value = 0; value < count; ++value)
        sub.addItem (actionItem (juce::String::fromUTF8 (label (value)), true, value == current,
                                 [&engine, parameter, value] { engine.setInt (parameter, value, false, nullptr); }));

    menu.addSubMenu (heading, sub, true);
}

// Flips the switch as it is when chosen, not as it was when the menu opened.
void addToggle (juce::PopupMenu& menu, Loudness& engine, const juce::String& text, PluginParamBool parameter,
                std::function<void()> after = {})
{
    menu.addItem (actionItem (text, true, engine.getBool (parameter), [&engine, parameter, after] {
        // The switch is set before the follow-up runs, so the follow-up already sees the new
        // value.
        engine.setBool (parameter, ! engine.getBool (parameter), false, nullptr);

        // Toggles without a follow-up pass an empty function, and calling one would throw.
        if (after != nullptr)
            after();
    }));
}

int roundHalfToEven (float value)
{
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    return (int) std::nearbyint (value);
}
} // namespace

juce::PopupMenu LoudnessPanelMenus::createVisualizerMenu (Loudness& engine, std::function<void()> resetSpectrumPeaks)
{
    juce::PopupMenu menu;
    addChoiceSubMenu (menu, engine, "Source panel", PluginParamInt::layoutSourceMode, 5, &LoudnessParams::getLayoutSourceModeStr);
    addChoiceSubMenu (menu, engine, "Target panel", PluginParamInt::layoutTargetMode, 5, &LoudnessParams::getLayoutTargetModeStr);
    addChoiceSubMenu (menu, engine, "Output panel", PluginParamInt::layoutOutputMode, 5, &LoudnessParams::getLayoutOutputModeStr);
    addChoiceSubMenu (menu, engine, "Raster type", PluginParamInt::rasterType, 2, &LoudnessParams::getRasterTypeStr);
    addChoiceSubMenu (menu, engine, "Raster orientation", PluginParamInt::rasterOrientation, 2,
                      &LoudnessParams::getRasterOrientationStr);

    addToggle (menu, engine, "Show contour", PluginParamBool::showContour);
    addToggle (menu, engine, "Show peak meter", PluginParamBool::showPeakMeter);
    addToggle (menu, engine, "Show axis labels", PluginParamBool::showAxis);
    addToggle (menu, engine, "Show axis lines", PluginParamBool::showAxisLines);
    addToggle (menu, engine, "Show alt axis labels", PluginParamBool::showAltAxis);
    addToggle (menu, engine, "Show alt axis lines", PluginParamBool::showAltAxisLines);

    // Wraps the caller's function so that an empty one does nothing when called. The wrapper
    // itself is never empty, so it can serve both as the toggle's follow-up and as the action of
    // the reset item.
    const auto reset = [resetSpectrumPeaks] {
        if (resetSpectrumPeaks != nullptr)
            resetSpectrumPeaks();
    };

    addToggle (menu, engine, "Show spectrum peak", PluginParamBool::showSpectrumPeak, reset);
    menu.addItem (actionItem ("Reset spectrum peak", engine.getBool (PluginParamBool::showSpectrumPeak), false, reset));
    return menu;
}

juce::PopupMenu LoudnessPanelMenus::createFFTMenu (Loudness& engine)
{
    juce::PopupMenu menu;
    addChoiceSubMenu (menu, engine, "FFT window type", PluginParamInt::fftWindowType, 5, &LoudnessParams::getFftWindowTypeStr);
    addChoiceSubMenu (menu, engine, "FFT window size", PluginParamInt::fftWindowSize, 10, &LoudnessParams::getFftWindowSizeStr);
    return menu;
}

juce::PopupMenu LoudnessPanelMenus::createContourMenu (Loudness& engine)
{
    juce::PopupMenu menu;
    addChoiceSubMenu (menu, engine, "Ballistics type", PluginParamInt::ballisticsType, 4, &LoudnessParams::getBallisticsTypeStr);
    return menu;
}

juce::PopupMenu LoudnessPanelMenus::createSnapshotsMenu (Loudness& engine)
{
    // One row per snapshot submenu. copyTo and copyText are paired by index, so an entry moved in
    // one has to move in the other, or an item would copy to a different panel than its text says.
    struct Panel
    {
        MeasurementType type;
        const char* heading;
        MeasurementType copyTo[2];
        const char* copyText[2];
    };

    static const Panel panels[] {
        { measurementSource, "Snapshot: Source", { measurementTarget, measurementOutput }, { "Copy snapshot to target", "Copy snapshot to output" } },
        { measurementTarget, "Snapshot: Target", { measurementSource, measurementOutput }, { "Copy snapshot to source", "Copy snapshot to output" } },
        { measurementOutput, "Snapshot: Output", { measurementSource, measurementTarget }, { "Copy snapshot to source", "Copy snapshot to target" } },
    };

    juce::PopupMenu menu;

    for (const auto& panel : panels)
    {
        // A copy for the actions to capture, so that they don't depend on the loop's reference.
        const auto type = panel.type;
        // Read once: the items set the negation of what the menu shows, even when the switch
        // changed elsewhere while the menu was open.
        const bool enabled = engine.getSnapshotEnabled (type);
        const bool fill = engine.getSnapshotFill (type);
        const bool show = engine.getSnapshotShow (type);

        juce::PopupMenu sub;
        // Text and action come from the same reading: with enabled true the item says "Clear
        // snapshot" and stores false, even if the snapshot was cleared elsewhere in the meantime.
        sub.addItem (actionItem (enabled ? "Clear snapshot" : "Save snapshot", true, false,
                                 [&engine, type, enabled] { engine.setSnapshotEnabled (type, ! enabled); }));
        sub.addItem (actionItem ("Fill snapshot", true, fill, [&engine, type, fill] { engine.setSnapshotFill (type, ! fill); }));
        sub.addItem (actionItem ("Show snapshot", true, show, [&engine, type, show] { engine.setSnapshotShow (type, ! show); }));

        for (int k = 0; k < 2; ++k)
        {
            const auto to = panel.copyTo[k];
            sub.addItem (actionItem (panel.copyText[k], true, false, [&engine, type, to] {
                // The mutex is handed over along with the snapshots and is not locked here. The
                // copy happens when the item is chosen, so it takes the snapshot as it is then,
                // not as it was when the menu opened.
                LoudnessSnapshots::copySnapshotTo (engine, engine.snapshotMutex, engine.getSnapshots(), type, to);
            }));
        }

        sub.addSeparator();
        sub.addItem (actionItem ("Import snapshot ...", true, false, [&engine, type] { engine.importSnapshot (type); }));
        sub.addItem (actionItem ("Export snapshot ...", true, false, [&engine, type] { engine.exportSnapshot (type); }));
        menu.addSubMenu (panel.heading, sub, true);
    }

    return menu;
}

juce::PopupMenu::Options LoudnessPanelMenus::getPopupMenuOptions (juce::Component& page, juce::Component* target)
{
    if (target == nullptr)
        return juce::PopupMenu::Options().withMousePosition().withParentComponent (&page);

    juce::Component* parent = target->getParentComponent();

    if (parent != nullptr)
    {
        // The direct parent is tested first because findParentComponentOfClass starts one level
        // above the component it is called on and would miss a parent that is itself the manager.
        if (auto* manager = dynamic_cast<GuiComponentManager*> (parent))
            parent = manager;
        else if (auto* ancestor = parent->findParentComponentOfClass<GuiComponentManager>())
            parent = ancestor;
    }
    else
    {
        // A target that has no parent yet still needs a component to hold the menu.
        parent = &page;
    }

    return juce::PopupMenu::Options().withTargetComponent (target).withParentComponent (parent);
}

void LoudnessPanelMenus::showPopupMenu (juce::PopupMenu menu, PluginLookAndFeelManager* lookAndFeelManager,
                                        juce::Component& page, juce::Component* target)
{
    // The look has to be set before the menu is shown. Without a manager the menu keeps the look
    // it already has.
    if (lookAndFeelManager != nullptr)
        PluginLookAndFeelManager::setPopupMenuLookAndFeel (&menu, lookAndFeelManager->getLookAndFeel (ThemeSlot::normal));

    // Returns at once, before anything is chosen. The callback ignores the result.
    menu.showMenuAsync (getPopupMenuOptions (page, target), [] (int) {});
}

bool LoudnessPanelMenus::isInsideVisualizationArea (juce::Rectangle<float> area, juce::Point<float> position)
{
    const int x = roundHalfToEven (position.x), y = roundHalfToEven (position.y);
    const int left = roundHalfToEven (area.getX()), top = roundHalfToEven (area.getY());

    // The far edges are rounded from the sum, not built from a rounded width, so areas that touch
    // share the same rounded edge and no pixel belongs to both. An area at x 10.5 with width 100
    // covers 10 .. 109: its edges round to 10 and 110, and 110 itself is outside.
    return x >= left && x < roundHalfToEven (area.getX() + area.getWidth()) && y >= top
           && y < roundHalfToEven (area.getY() + area.getHeight());
}

bool LoudnessPanelMenus::isVisualizerMenuPress (const juce::MouseEvent& e, const juce::Component* visualization,
                                                const juce::Component* renderComponent, juce::Rectangle<float> area)
{
    if (visualization == nullptr)
        return false;

    // A press may be reported by either component. The null test keeps an absent render component
    // from matching an event that has no component.
    const bool onVisualization = e.eventComponent == visualization
                                 || (renderComponent != nullptr && e.eventComponent == renderComponent);

    if (! onVisualization)
        return false;

    // Tests the point where the button went down, so dragging afterwards doesn't change the
    // answer. JUCE gives that point relative to the component that received the event, so area
    // must be in the same coordinates.
    return e.mods.isRightButtonDown() && isInsideVisualizationArea (area, e.mouseDownPosition);
}

void LoudnessPanelMenus::resetSpectrumPeaks (Loudness& engine)
{
    // Held until the reset is complete. The mutex is not recursive, so a caller must not already
    // hold it.
    const std::lock_guard<std::mutex> lock (engine.historyMutex);
    engine.getHistory().spectrumStore.resetPeaks();
}

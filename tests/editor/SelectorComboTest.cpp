// The range, SPL and preset selectors: entries picked in a box reach the parameters, the box shows
// the entry that matches the parameters, and the preset button steps through the presets with
// wrap-around.

#include "EditorFixture.h"

#include "Loudness/Loudness.h"
#include "PluginCatalogBrowser/PluginCatalogBrowser.h"

namespace
{
using Standard = LoudnessGuiStandard;
using F = PluginParamFloat;
using B = PluginParamBool;

class Selectors : public EditorFixture
{
protected:
    juce::ComboBox& box (int kind) { return *standard().getSettingsComboBox (kind); }

    juce::String shown (int kind)
    {
        auto& b = box (kind);
        return b.getSelectedId() == 0 ? juce::String() : b.getItemText (b.indexOfItemId (b.getSelectedId()));
    }

    // Picks the entry of that name as a user does; false when the box has none.
    bool pick (int kind, const juce::String& name)
    {
        auto& b = box (kind);
        for (int i = 0; i < b.getNumItems(); ++i)
            if (b.getItemText (i) == name)
            {
                b.setSelectedItemIndex (i, juce::sendNotificationSync);
                settle();
                return true;
            }
        return false;
    }

    void setVisualRange (float low, float high)
    {
        engine().setFloat (F::loudnessMin, false, nullptr, low);
        engine().setFloat (F::loudnessMax, false, nullptr, high);
        settle();
    }
};
} // namespace

TEST_F (Selectors, VisualEntriesSetTheModeAndTheRangeAndAreShownWhileTheyHold)
{
    settle();
    ASSERT_TRUE (pick (Standard::rangeVisual, "Auto Range (Per Panel)"));
    EXPECT_TRUE (engine().getBool (B::rangeAuto));
    EXPECT_TRUE (engine().getBool (B::rangePerPanel));
    EXPECT_EQ (shown (Standard::rangeVisual), "Auto Range (Per Panel)");

    ASSERT_TRUE (pick (Standard::rangeVisual, "Standard Reference (>= -90)"));
    EXPECT_FALSE (engine().getBool (B::rangeAuto));
    EXPECT_FALSE (engine().getBool (B::rangePerPanel));
    EXPECT_FLOAT_EQ (engine().getFloat (F::loudnessMin), -90.0f);
    EXPECT_FLOAT_EQ (engine().getFloat (F::loudnessMax), 20.0f);
    EXPECT_EQ (shown (Standard::rangeVisual), "Standard Reference (>= -90)");

    // Any other range is a custom one: the box says so and keeps saying so, even back at a range
    // an entry has, until an entry is applied again.
    setVisualRange (-70.0f, -10.0f);
    EXPECT_EQ (shown (Standard::rangeVisual), "Custom Range ...");
    setVisualRange (-90.0f, 20.0f);
    EXPECT_EQ (shown (Standard::rangeVisual), "Custom Range ...");

    ASSERT_TRUE (pick (Standard::rangeVisual, "Full Range (>= -160)"));
    EXPECT_FLOAT_EQ (engine().getFloat (F::loudnessMin), -160.0f);
    EXPECT_FLOAT_EQ (engine().getFloat (F::loudnessMax), 40.0f);
    EXPECT_EQ (shown (Standard::rangeVisual), "Full Range (>= -160)");

    // A range of -90 to 20 reached by automation, with no custom range in force, is the entry's.
    setVisualRange (-90.0f, 20.0f);
    EXPECT_EQ (shown (Standard::rangeVisual), "Standard Reference (>= -90)");

    // "Custom Range ..." leaves the range as it was.
    ASSERT_TRUE (pick (Standard::rangeVisual, "Custom Range ..."));
    EXPECT_FALSE (engine().getBool (B::rangeAuto));
    EXPECT_FLOAT_EQ (engine().getFloat (F::loudnessMin), -90.0f);
    EXPECT_EQ (shown (Standard::rangeVisual), "Custom Range ...");
}

TEST_F (Selectors, SplBoxesMatchWithinAHundredth)
{
    struct Case
    {
        F parameter;
        int kind;
        float value;
        const char* expected;
    };
    const Case cases[] = {
        { F::referenceSPL, Standard::rangeReferenceSpl, 85.004f, "Cinematic (85 dB SPL)" },
        { F::referenceSPL, Standard::rangeReferenceSpl, 84.996f, "Cinematic (85 dB SPL)" },
        { F::referenceSPL, Standard::rangeReferenceSpl, 85.5f, "" },
        { F::targetSPL, Standard::rangeTargetSpl, 68.0f, "Quiet (68 dB SPL)" },
        { F::targetSPL, Standard::rangeTargetSpl, 70.0f, "" },
    };
    for (const auto& c : cases)
    {
        engine().setFloat (c.parameter, false, nullptr, c.value);
        settle();
        EXPECT_EQ (shown (c.kind), c.expected) << c.value;
    }

    ASSERT_TRUE (pick (Standard::rangeReferenceSpl, "Broadcast (79 dB SPL)"));
    EXPECT_FLOAT_EQ (engine().getFloat (F::referenceSPL), 79.0f);
}

TEST_F (Selectors, TheEmbeddedSourceAndTargetListsAreEmpty)
{
    for (const int kind : { (int) Standard::rangeSource, (int) Standard::rangeTarget })
    {
        EXPECT_EQ (box (kind).getNumItems(), 0);
        EXPECT_EQ (box (kind).getTextWhenNoChoicesAvailable(), "(no choices)");
    }
}

TEST (PresetStepping, WrapsAroundInBothDirections)
{
    struct Case
    {
        int step, position, count, expected;
    };
    const Case steps[] = {
        { 1, 0, 5, 0 },  // nothing selected: down gives the first
        { -1, 0, 5, 4 }, // and up the last
        { 1, 5, 5, 0 },  // from the last to the first
        { -1, 1, 5, 4 }, // and back
        { 1, 2, 5, 2 },
        { -1, 3, 5, 1 },
        { 1, 0, 0, -1 }, // no items
    };
    for (const auto& c : steps)
        EXPECT_EQ (Standard::steppedPresetIndex (c.step, c.position, c.count), c.expected)
            << c.step << " " << c.position << " " << c.count;

    struct WheelCase
    {
        float delta;
        int position, count, expected;
    };
    const WheelCase wheels[] = {
        { 0.5f, 0, 5, 4 },   // up from nothing: the last
        { -0.5f, 0, 5, 0 },  // down from nothing: the first
        { 0.5f, 1, 5, 4 },   // up from the first wraps to the last
        { -0.5f, 5, 5, 0 },  // down from the last wraps to the first
        { 0.5f, 3, 5, 1 },   // up: the previous
        { -0.5f, 3, 5, 3 },  // down: the next
        { 0.0f, 3, 5, -1 },  // no motion
        { -0.5f, 0, 0, -1 }, // no items
    };
    for (const auto& c : wheels)
        EXPECT_EQ (Standard::wheelPresetIndex (c.delta, c.position, c.count), c.expected)
            << c.delta << " " << c.position << " " << c.count;
}

TEST_F (Selectors, ArrowKeysAndTheWheelOnThePresetButtonLoadTheNeighbouringPreset)
{
    settle();
    auto& presets = *standard().getPresetComboBox();
    auto* button = standard().getPresetButton();
    ASSERT_NE (button, nullptr);
    ASSERT_GT (presets.getNumItems(), 4);

    // Two neighbouring presets the parameters tell apart from every other (a preset that equals
    // another in every parameter shows as the first of them).
    int k = 1;
    for (; k + 1 < presets.getNumItems(); ++k)
    {
        presets.setSelectedItemIndex (k + 1, juce::sendNotificationSync);
        settle();
        const bool upperSticks = presets.getSelectedItemIndex() == k + 1;
        presets.setSelectedItemIndex (k, juce::sendNotificationSync);
        settle();
        if (upperSticks && presets.getSelectedItemIndex() == k)
            break;
    }
    ASSERT_LT (k + 1, presets.getNumItems());

    EXPECT_TRUE (standard().keyPressed (juce::KeyPress (juce::KeyPress::downKey), button));
    settle();
    EXPECT_EQ (presets.getSelectedItemIndex(), k + 1);
    EXPECT_EQ (button->getButtonText(), presets.getItemText (k + 1));

    // Wheel up: the previous preset again.
    const juce::MouseWheelDetails up { 0.0f, 0.5f, false, false, false };
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, button, button, now, {}, now, 0, false);
    standard().mouseWheelMove (event, up);
    settle();
    EXPECT_EQ (presets.getSelectedItemIndex(), k);
    EXPECT_EQ (button->getButtonText(), presets.getItemText (k));

    // Keys on any other component are not the preset button's.
    EXPECT_FALSE (standard().keyPressed (juce::KeyPress (juce::KeyPress::downKey), standard().getApplyButton()));
}

TEST (PresetBrowserPlacement, BelowTheButtonWhenItFitsElseAboveAndInsideTheGui)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> button, expected;
    };
    const Case cases[] = {
        { 1024, 576, { 10, 40, 300, 22 }, { 10, 66, 620, 390 } },   // below, at the button's left
        { 1024, 576, { 600, 40, 300, 22 }, { 396, 66, 620, 390 } }, // too far right: against the right edge
        { 1024, 576, { 10, 500, 300, 22 }, { 10, 106, 620, 390 } }, // no room below: above
        { 400, 300, { 10, 40, 300, 22 }, { 8, 8, 384, 284 } },      // a small GUI: the panel shrinks
    };
    for (const auto& c : cases)
        EXPECT_EQ (Standard::presetBrowserArea (c.w, c.h, c.button), c.expected) << c.button.toString();
}

TEST_F (Selectors, TheTopBarOpensTheBrowserAndTheManagerThroughTheirHooks)
{
    settle();
    int browserOpens = 0, managerOpens = 0;
    standard().onOpenPresetBrowser = [&] { ++browserOpens; };
    standard().onOpenPresetManager = [&] { ++managerOpens; };

    // Without a browser the preset button opens nothing (the GUI makes the product's browser when
    // it is attached: take it away first).
    standard().setPresetBrowser (nullptr);
    standard().getPresetButton()->triggerClick();
    settle();
    EXPECT_EQ (browserOpens, 0);

    auto browser = std::make_unique<PluginCatalogBrowser>();
    auto* raw = browser.get();
    standard().setPresetBrowser (std::move (browser));
    EXPECT_FALSE (raw->isVisible());
    EXPECT_EQ (raw->getParentComponent(), &standard());

    standard().getPresetButton()->triggerClick();
    standard().getPresetManagerButton()->triggerClick();
    settle();
    EXPECT_EQ (browserOpens, 1);
    EXPECT_EQ (managerOpens, 1);
    EXPECT_EQ (raw->getBounds(), standard().getLocalBounds());

    // A page switch moves every other child out of view; the browser keeps the GUI's area.
    standard().getMainTabs()->setCurrentTabIndex (1);
    settle();
    EXPECT_EQ (raw->getBounds(), standard().getLocalBounds());
}

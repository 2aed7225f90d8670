#include "PluginCapturePanZoom/PluginCapturePanZoom.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
const juce::Point<float> origin {};
const juce::Point<float> editorSize { 1200.0f, 800.0f };
constexpr float wide = 16.0f / 9.0f;

void expectRect (juce::Rectangle<float> r, float cx, float cy, float w, float h, float tolerance = 0.05f)
{
    EXPECT_NEAR (r.getCentreX(), cx, tolerance);
    EXPECT_NEAR (r.getCentreY(), cy, tolerance);
    EXPECT_NEAR (r.getWidth(), w, tolerance);
    EXPECT_NEAR (r.getHeight(), h, tolerance);
}

// Runs the view for a number of 60 Hz frames.
juce::Rectangle<float> run (PluginCapturePanZoom& panZoom, int frames)
{
    juce::Rectangle<float> view;
    for (int i = 0; i < frames; ++i)
        view = panZoom.update (1.0 / 60.0, origin, editorSize, wide);
    return view;
}
} // namespace

TEST (CapturePanZoom, TargetsOfTheWholeEditorAndOfAFocus)
{
    PluginCapturePanZoom panZoom;
    panZoom.enabled = true;

    // No focus: the whole editor, widened to 16:9 about its centre.
    expectRect (PluginCapturePanZoom::fitAspect (panZoom.targetRect (origin, editorSize), wide), 600.0f, 400.0f, 1422.2f, 800.0f);

    // A 100 x 40 focus grows by 20 to 140 x 80; the zoom limit (editor / 2) makes it 600 x 400.
    panZoom.addFocus ("gain", { 500.0f, 300.0f }, { 100.0f, 40.0f });
    expectRect (panZoom.targetRect (origin, editorSize), 550.0f, 320.0f, 600.0f, 400.0f);

    // Two foci: their union plus the margin, when larger than the limit.
    panZoom.addFocus ("mix", { 100.0f, 100.0f }, { 900.0f, 500.0f });
    expectRect (panZoom.targetRect (origin, editorSize), 550.0f, 350.0f, 940.0f, 540.0f);

    // A narrow editor keeps the minimum width of 256.
    PluginCapturePanZoom narrow;
    narrow.enabled = true;
    narrow.addFocus ("x", { 10.0f, 10.0f }, { 10.0f, 10.0f });
    EXPECT_FLOAT_EQ (narrow.targetRect (origin, { 300.0f, 300.0f }).getWidth(), 256.0f);
}

TEST (CapturePanZoom, FociAreCheckedRefreshedAndExpire)
{
    PluginCapturePanZoom panZoom;
    panZoom.addFocus ("off", { 1.0f, 1.0f }, { 5.0f, 5.0f }); // disabled: ignored
    panZoom.enabled = true;
    panZoom.addFocus ("a", { -1.0f, 0.0f }, { 5.0f, 5.0f });
    panZoom.addFocus ("b", { 0.0f, 0.0f }, { 0.0f, 5.0f });
    panZoom.addFocus ("c", { 0.0f, 0.0f }, { 5.0f, std::numeric_limits<float>::quiet_NaN() });
    EXPECT_TRUE (panZoom.getFoci().empty());

    panZoom.addFocus ("a", { 10.0f, 10.0f }, { 5.0f, 5.0f });
    panZoom.addFocus ("a", { 20.0f, 20.0f }, { 6.0f, 6.0f });
    ASSERT_EQ (panZoom.getFoci().size(), 1u);
    EXPECT_EQ (panZoom.getFoci()[0].area, juce::Rectangle<float> (20.0f, 20.0f, 6.0f, 6.0f));

    // "b" is refreshed every second and stays; "a" was added once and goes after 2 s.
    panZoom.addFocus ("b", { 100.0f, 100.0f }, { 5.0f, 5.0f });
    for (int second = 1; second <= 4; ++second)
    {
        run (panZoom, 60);
        panZoom.addFocus ("b", { 100.0f, 100.0f }, { 5.0f, 5.0f });
        if (second != 2) // exactly at 2 s is a matter of rounding
            EXPECT_EQ (panZoom.getFoci().size(), second < 2 ? 2u : 1u) << "after " << second << " s";
    }

    // Switched off: no new foci, the held ones still expire and the view returns to the editor.
    panZoom.enabled = false;
    panZoom.addFocus ("c", { 10.0f, 10.0f }, { 5.0f, 5.0f });
    const auto view = run (panZoom, 60 * 12);
    EXPECT_TRUE (panZoom.getFoci().empty());
    expectRect (view, 600.0f, 400.0f, 1422.2f, 800.0f, 1.0f);
}

TEST (CapturePanZoom, TheSpringSettlesOnTheTargetAndRejectsBadSteps)
{
    PluginCapturePanZoom panZoom;
    panZoom.enabled = true;

    // The first update starts at the whole editor.
    const auto first = panZoom.update (1.0 / 60.0, origin, editorSize, wide);
    EXPECT_NEAR (first.getWidth(), 1200.0f, 20.0f);

    panZoom.addFocus ("gain", { 500.0f, 300.0f }, { 100.0f, 40.0f });
    // Within the 2 s hold the view moves towards the 16:9 fit of 600 x 400 about (550, 320).
    const auto held = run (panZoom, 110);
    expectRect (held, 550.0f, 320.0f, 711.1f, 400.0f, 15.0f);

    // A step that is not finite leaves the view as it was; sizes never fall below 1.
    EXPECT_EQ (panZoom.update (std::numeric_limits<double>::infinity(), origin, editorSize, wide), held);
    EXPECT_EQ (panZoom.update (std::numeric_limits<double>::quiet_NaN(), origin, editorSize, wide), held);
    PluginCapturePanZoom tiny;
    const auto small = tiny.update (1.0, origin, { 0.5f, 0.5f }, 1.0f);
    EXPECT_GE (small.getWidth(), 1.0f);
    EXPECT_GE (small.getHeight(), 1.0f);

    panZoom.reset ({ 1.0f, 2.0f, 3.0f, 4.0f });
    EXPECT_TRUE (panZoom.getFoci().empty());
    EXPECT_EQ (panZoom.getView(), juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f));
}

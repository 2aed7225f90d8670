// The plug-in's editor as a host opens it, drawing through its OpenGL frame.

#include "GlHarness.h"
#include "ScreenGrab.h"

#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessGui/LoudnessGui.h"
#include "LoudnessGuiStandard/LoudnessGuiStandard.h"
#include "LoudnessLabelBox/LoudnessLabelBox.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginUiScale/PluginUiScale.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>

using namespace gl_test;

namespace
{
struct OpenEditor
{
    OpenEditor()
    {
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    ~OpenEditor() { editor.reset(); }

    juce::Image nextFrameImage()
    {
        juce::Image image;
        std::atomic<bool> delivered { false };
        editor->getFrame().requestFrameImage ([&] (const juce::Image& composed) {
            image = composed;
            delivered = true;
        });
        pumpUntil ([&] {
            editor->getOpenGLContext().triggerRepaint();
            return delivered.load();
        });
        return image;
    }

    LoudnessAudioProcessor processor { PluginAudioProcessor::defaultProductId };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
};
} // namespace

TEST (EditorFrame, ThirtyFramesShowTheTexturedPanelAndNoBlack)
{
    OpenEditor open;
    auto& editor = *open.editor;
    ASSERT_TRUE (pumpUntil ([&] { return editor.getFrameCount() >= 30; }));
    EXPECT_TRUE (editor.isOpenGLSupported());
    EXPECT_GE (editor.getOpenGLVersion(), 32);

    const auto image = open.nextFrameImage();
    ASSERT_EQ (image.getWidth(), editor.getWidth());
    ASSERT_EQ (image.getHeight(), editor.getHeight());

    // The panel texture shows as brightness variation; nothing is left black.
    int black = 0, distinct = 0;
    juce::Colour previous;
    for (int y = 0; y < image.getHeight(); y += 12)
        for (int x = 0; x < image.getWidth(); x += 12)
        {
            const auto c = image.getPixelAt (x, y);
            black += channelDistance (c, juce::Colours::black) < 6 ? 1 : 0;
            distinct += c != previous ? 1 : 0;
            previous = c;
        }
    EXPECT_EQ (black, 0);
    EXPECT_GT (distinct, 100) << "a textured picture, not one flat colour";

    const auto* visualisation = editor.getMainGui()->getStandard().getVisualization();
    ASSERT_NE (visualisation, nullptr);
    EXPECT_GT (visualisation->getFrameRequestCount(), 0) << "the visualisation's timer drives the frames";
}

TEST (EditorFrame, AContextForcedTo20StillOpensAndSaysWhyTheVisualisationIsOff)
{
    PluginOpenGLSupport::setVersionOverride ("2.0");
    OpenEditor open;
    auto& editor = *open.editor;
    const bool checked = pumpUntil ([&] { return editor.getFrame().hasCheckedSupport() && editor.getFrameCount() >= 5; });
    PluginOpenGLSupport::setVersionOverride ({});
    ASSERT_TRUE (checked);

    EXPECT_FALSE (editor.isOpenGLSupported());
    EXPECT_EQ (editor.getOpenGLVersion(), 20);
    EXPECT_TRUE (editor.getFrame().getSupportProblem().contains ("2.0")) << editor.getFrame().getSupportProblem();

    // The component tree still draws, and the visualisation shows the reason in red.
    auto* visualisation = editor.getMainGui()->getStandard().getVisualization();
    ASSERT_NE (visualisation, nullptr);
    EXPECT_TRUE (showsRedTextSoon (*visualisation));
}

namespace
{
// The share of the pixels in area (every fourth in each direction) that two pictures agree on.
double matchingShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    int same = 0, all = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 4)
        for (int x = area.getX(); x < area.getRight(); x += 4, ++all)
            same += channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) <= 8 ? 1 : 0;
    return all > 0 ? (double) same / all : 0.0;
}

int pixelsDifferingFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour reference, int distance = 40)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += channelDistance (image.getPixelAt (x, y), reference) > distance ? 1 : 0;
    return count;
}
} // namespace

// JUCE loads a typeface's glyphs on first use, without a lock, into one glyph table and through one
// FreeType glyph slot, and the look-and-feel manager's font caches are plain maps of the message
// thread. The editor's frames hold no lock of the message thread, so its render thread draws its
// axes and labels in a heading face of its own, never in one of the manager's. Here the message
// thread draws characters it has not drawn before in the manager's heading font at the label size,
// and adds a size to the manager's heading cache, while the frames draw their texts (a sanitized
// build reports any sharing as a race); then the font the frames drew in is not the manager's, yet
// the same face at the same height, so that the axes measure alike on both threads.
TEST (EditorFrame, TheRenderThreadDrawsItsTextsInAHeadingFaceOfItsOwn)
{
    OpenEditor open;
    auto& editor = *open.editor;
    ASSERT_TRUE (pumpUntil ([&] { return editor.getFrameCount() >= 5; }));
    if (! editor.isOpenGLSupported())
        GTEST_SKIP() << editor.getFrame().getSupportProblem();
    auto* visualisation = editor.getMainGui()->getStandard().getVisualization();
    ASSERT_NE (visualisation, nullptr);

    auto& manager = *open.processor.getLoudness().getLookAndFeelManager();
    const float size = LoudnessLabelBox::getLabelFontSize (PluginUiScale::getScale());
    const auto messageFont = manager.getHeadingFont (size);

    juce::Image image (juce::Image::ARGB, 800, 40, true, juce::SoftwareImageType());
    const auto target = editor.getFrameCount() + 40;
    int rounds = 0;
    EXPECT_TRUE (pumpUntil ([&] {
        // Beyond U+00FF mostly characters the face lacks, which FreeType looks up on every use.
        juce::String characters;
        for (int i = 0; i < 64; ++i)
            characters += juce::String::charToString ((juce::juce_wchar) (0x21 + (64 * rounds + i) % 0x2fd0));
        {
            juce::Graphics g (image);
            g.setFont (messageFont);
            g.drawText (characters, image.getBounds(), juce::Justification::centredLeft, false);
        }
        manager.getHeadingFont (size + 0.01f * (float) (1 + rounds % 100));
        ++rounds;
        editor.getOpenGLContext().triggerRepaint();
        return editor.getFrameCount() >= target;
    }));

    juce::Font drawn;
    std::atomic<bool> read { false };
    editor.getFrame().requestFrameImage ([&] (const juce::Image&) {
        drawn = visualisation->labelFont;
        read = true;
    });
    ASSERT_TRUE (pumpUntil ([&] {
        editor.getOpenGLContext().triggerRepaint();
        return read.load();
    }));
    EXPECT_NE (drawn.getTypefacePtr().get(), messageFont.getTypefacePtr().get());
    EXPECT_EQ (drawn.getTypefaceName(), messageFont.getTypefaceName());
    EXPECT_EQ (drawn.getTypefaceStyle(), messageFont.getTypefaceStyle());
    EXPECT_FLOAT_EQ (drawn.getHeight(), messageFont.getHeight());
    std::cout << "message-thread text rounds while 40 frames drew: " << rounds << "\n";
}

TEST (EditorFrame, DefaultSizeWithALiveSignalShowsAxesLabelsSpectrumAndTheMeter)
{
    constexpr int block = 480;
    OpenEditor open;
    auto& processor = open.processor;
    auto& editor = *open.editor;
    processor.prepareToPlay (48000.0, block);

    // A live signal: a 1 kHz sine at -6 dBFS, a block per turn of the message loop while the
    // editor draws, as a host's audio keeps coming.
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    double phase = 0.0;
    const auto feed = [&] {
        buffer.clear();
        for (int i = 0; i < block; ++i)
        {
            const float v = 0.5f * (float) std::sin (phase);
            phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
            for (int c = 0; c < std::min (channels, 2); ++c)
                buffer.setSample (c, i, v);
        }
        processor.processBlock (buffer, midi);
    };
    for (int i = 0; i < 200; ++i)
        feed();

    const auto start = editor.getFrameCount();
    ASSERT_TRUE (pumpUntil ([&] {
        feed();
        return editor.getFrameCount() >= start + 60;
    }));
    if (! editor.isOpenGLSupported())
        GTEST_SKIP() << editor.getFrame().getSupportProblem();

    auto* visualisation = editor.getMainGui()->getStandard().getVisualization();
    ASSERT_NE (visualisation, nullptr);
    ASSERT_TRUE (visualisation->isShowing()) << "the default page shows the visualisation";
    for (const bool dark : { true, false })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        if (! dark)
        {
            processor.getLoudness().setPreferDark (false);
            const auto shown = editor.getFrameCount();
            ASSERT_TRUE (pumpUntil ([&] {
                feed();
                return editor.getFrameCount() >= shown + 20;
            }));
        }

        const auto& pass = visualisation->getRasterPass();
        const auto inEditor = [&] (juce::Rectangle<float> r) { return editor.getLocalArea (visualisation, r.toNearestInt()); };
        // By default the target and the output panel show; the output panel carries the sine. The
        // render thread lays the panels out anew in every frame, without the message thread: a read
        // that meets a frame half laid out is taken again.
        juce::Rectangle<int> panel;
        ASSERT_TRUE (pumpUntil ([&] {
            feed();
            panel = inEditor (pass.panelRects[3]);
            return ! panel.isEmpty();
        })) << "the output panel is not laid out";

        // The frame's own picture (the OpenGL layers alone), then the screen: the same picture with
        // the component tree over it. The test runs on a display of its own; the grab is still
        // taken again until the output panel on screen is the frame's (no control covers it), as
        // the X server may show the previous frame for a moment.
        juce::Image frameOnly, image;
        bool matched = false;
        for (int attempt = 0; attempt < 50 && ! matched; ++attempt)
        {
            const auto shown = editor.getFrameCount();
            ASSERT_TRUE (pumpUntil ([&] {
                feed();
                return editor.getFrameCount() >= shown + 3;
            }));
            frameOnly = open.nextFrameImage();
            image = grabScreen (editor.getScreenBounds());
            matched = image.isValid() && matchingShare (image, frameOnly, panel) > 0.9;
        }
        ASSERT_TRUE (matched) << "the screen never showed the frame's picture in the output panel";
        ASSERT_EQ (image.getWidth(), editor.getWidth());
        ASSERT_EQ (image.getHeight(), editor.getHeight());
        EXPECT_TRUE (qel_test::saveScreenshot (image, juce::String ("editor-live-signal-") + (dark ? "dark" : "light") + ".png"));

        // Axes: a level strip with its labels at the right of the panel, a frequency strip with its
        // labels below; each text row draws text that stands out of the strip.
        int levelStrips = 0, frequencyStrips = 0;
        for (const auto& record : pass.axisRecords)
        {
            const auto ticks = inEditor (record.ticks);
            const auto strip = image.getPixelAt (ticks.getRight() - 1, ticks.getBottom() - 1);
            EXPECT_GT (pixelsDifferingFrom (image, ticks, strip, 60), 50) << (record.level ? "level" : "frequency") << " labels";
            (record.level ? levelStrips : frequencyStrips) += 1;
        }
        EXPECT_GE (levelStrips, 1);
        EXPECT_GE (frequencyStrips, 1);

        // Spectrum: in the upper half of the panel the sine's bar stands just above 1 kHz, and
        // nothing at 245 Hz or 4.5 kHz. Each column is compared row by row with the column at
        // 1.5 kHz (empty up there), so the horizontal grid lines cancel; no probed column lies on
        // a vertical grid line (they sit at 1, 2, ... 9 times a power of ten).
        const auto range = getSpectrumFrequencyRange (48000.0f);
        const auto columnOf = [&] (float hz) {
            const float fraction = std::log (hz / range.low) / std::log (range.high / range.low);
            return panel.getX() + (int) (fraction * (float) panel.getWidth());
        };
        const auto rowsDrawnAt = [&] (int x) {
            const int reference = columnOf (1500.0f);
            int rows = 0;
            for (int y = panel.getY() + 2; y < panel.getCentreY(); ++y)
                rows += channelDistance (image.getPixelAt (x, y), image.getPixelAt (reference, y)) > 40 ? 1 : 0;
            return rows;
        };
        EXPECT_GT (rowsDrawnAt (columnOf (1000.0f) + 3), 10) << "the sine's bar";
        EXPECT_EQ (rowsDrawnAt (columnOf (245.0f)), 0);
        EXPECT_EQ (rowsDrawnAt (columnOf (4500.0f)), 0);

        // The peak meter's strip at the right of the area: drawn over the frame (the frame's own
        // picture there is something else) and lit by the sine.
        const auto* meter = visualisation->getPeakMeter();
        ASSERT_NE (meter, nullptr);
        ASSERT_TRUE (meter->isVisible());
        const auto strip = editor.getLocalArea (visualisation, meter->getBounds());
        EXPECT_EQ (strip.getWidth(), LoudnessVisualizationComponent::peakMeterWidth);
        EXPECT_GE (strip.getX(), panel.getRight());
        // LEDs: saturated and bright pixels, which the frame's own picture has none of there.
        const auto litIn = [&] (const juce::Image& picture) {
            int lit = 0;
            for (int y = strip.getY(); y < strip.getBottom(); ++y)
                for (int x = strip.getX(); x < strip.getRight(); ++x)
                {
                    const auto c = picture.getPixelAt (x, y);
                    lit += c.getSaturation() > 0.4f && c.getBrightness() > 0.4f ? 1 : 0;
                }
            return lit;
        };
        const int area = strip.getWidth() * strip.getHeight();
        EXPECT_GT (litIn (image), area / 10) << "LEDs lit by a -6 dBFS sine";
        EXPECT_LT (litIn (frameOnly), area / 100) << "the meter comes from the component tree, over the frame";

        // The controls outside the visualisation: on screen exactly as the tree paints them in
        // software over the frame's picture, in this theme (no plate left from the other theme,
        // nothing mirrored or shifted).
        juce::Image expected = frameOnly.createCopy();
        {
            juce::Graphics g (expected);
            editor.getContent()->paintEntireComponent (g, false);
        }
        // The visualisation spans the editor; what it draws in software differs from its frame
        // only inside its panels, with their axes.
        juce::Rectangle<int> visualisationArea;
        for (const auto& rect : pass.panelRects)
            if (! rect.isEmpty())
                visualisationArea = visualisationArea.getUnion (inEditor (rect).expanded (0, 40).withRight (strip.getRight()));
        int compared = 0;
        std::function<void (juce::Component&)> compareControls = [&] (juce::Component& parent) {
            for (auto* child : parent.getChildren())
            {
                if (! child->isShowing())
                    continue;
                const auto area = editor.getLocalArea (child, child->getLocalBounds());
                if ((dynamic_cast<juce::ToggleButton*> (child) != nullptr || dynamic_cast<juce::Slider*> (child) != nullptr)
                    && ! area.intersects (visualisationArea) && area.getWidth() > 8 && area.getHeight() > 8)
                {
                    ++compared;
                    EXPECT_GT (matchingShare (image, expected, area), 0.9)
                        << child->getName() << " " << child->getTitle() << " at " << area.toString();
                }
                compareControls (*child);
            }
        };
        compareControls (*editor.getContent());
        EXPECT_GE (compared, 6) << "the default page's toggles and sliders";
    }
}

// The visualisation as the plug-in shows it: the processor fed in host-size blocks, its engine's
// spectra drawn by the OpenGL frame and read back from the window.

#include "GlHarness.h"

#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 480; // a host's 10 ms block, not a power of two

// A processor prepared at 48 kHz, showing the source spectrum alone (the input as it arrives:
// the output panel would show the contour filter's reshaping), fed a mono signal on every
// channel, then a window drawing its visualisation.
struct ProcessorRig
{
    explicit ProcessorRig (const std::function<float()>& signal, double seconds, bool bypassed = false,
                           bool defaultLayout = false)
    {
        auto& engine = processor.getLoudness();
        if (! defaultLayout)
        {
            engine.setInt (PluginParamInt::layoutSourceMode, 2, false, nullptr);
            engine.setInt (PluginParamInt::layoutTargetMode, 0, false, nullptr);
            engine.setInt (PluginParamInt::layoutOutputMode, 0, false, nullptr);
        }
        engine.setBool (PluginParamBool::showPeakMeter, true, false, nullptr);
        processor.prepareToPlay (sampleRate, hostBlock);
        if (bypassed)
            processor.getBypassParameter()->setValueNotifyingHost (1.0f);

        feed (signal, seconds);
        harness = std::make_unique<gl_test::FrameHarness> (engine, 900, 500, true, true, &processor);
    }

    void feed (const std::function<float()>& signal, double seconds)
    {
        const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, hostBlock);
        juce::MidiBuffer midi;
        for (int block = 0; block < (int) (seconds * sampleRate / hostBlock); ++block)
        {
            buffer.clear();
            for (int i = 0; i < hostBlock; ++i)
            {
                const float v = signal();
                for (int c = 0; c < std::min (channels, 2); ++c)
                    buffer.setSample (c, i, v);
            }
            processor.processBlock (buffer, midi);
        }
    }

    ~ProcessorRig() { harness.reset(); }

    /** 60 frames drawn, and then every queued spectrum job run (they fall due as the clock
        reaches them), so the drawn average covers the same hops on every run. */
    bool settle()
    {
        auto& history = processor.getLoudness().getHistory();
        return harness->waitForFrames (60) && gl_test::pumpUntil ([&] {
                   const std::lock_guard<std::mutex> lock (processor.getLoudness().historyMutex);
                   return history.getQueue (0)->isEmpty();
               })
               && harness->waitForFrames (harness->frame.getFrameCount() + 2);
    }

    LoudnessAudioProcessor processor { PluginAudioProcessor::defaultProductId };
    std::unique_ptr<gl_test::FrameHarness> harness;
};

std::function<float()> sine (double frequency, float amplitude)
{
    return [frequency, amplitude, phase = 0.0]() mutable {
        const auto v = amplitude * (float) std::sin (phase);
        phase += 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
        return v;
    };
}

// Voss-McCartney pink noise: 16 white rows, row k renewed every 2^k samples, plus one row renewed
// every sample; -3 dB per octave from a few Hz up to a fraction of the rate. Seeded: the same
// samples on every run.
std::function<float()> pinkNoise (juce::int64 seed)
{
    struct State
    {
        juce::Random random;
        std::array<float, 16> rows {};
        float sum = 0.0f;
        juce::uint32 counter = 0;
    };
    auto state = std::make_shared<State>();
    state->random.setSeed (seed);
    for (auto& row : state->rows)
    {
        row = state->random.nextFloat() * 2.0f - 1.0f;
        state->sum += row;
    }

    return [state] {
        auto& s = *state;
        ++s.counter;
        // The row whose turn it is: the lowest set bit of the counter.
        const int k = juce::jmin (15, juce::findHighestSetBit (s.counter & (~s.counter + 1)));
        s.sum -= s.rows[(size_t) k];
        s.rows[(size_t) k] = s.random.nextFloat() * 2.0f - 1.0f;
        s.sum += s.rows[(size_t) k];
        const float white = s.random.nextFloat() * 2.0f - 1.0f;
        return 0.05f * (s.sum + white);
    };
}

// The window and the pass's results of one and the same frame (both read on the render thread).
struct DrawnFrame
{
    gl_test::Pixels pixels;
    juce::Rectangle<int> panel;
    std::vector<float> levels;
    LoudnessHistogramView::LevelScale scale;
};

DrawnFrame readFrame (gl_test::FrameHarness& harness)
{
    DrawnFrame drawn;
    harness.afterNextFrame ([&] {
        const auto renderScale = harness.context.getRenderingScale();
        juce::gl::glBindFramebuffer (juce::gl::GL_READ_FRAMEBUFFER, harness.context.getFrameBufferID());
        drawn.pixels = gl_test::Pixels::read ((int) (harness.getWidth() * renderScale),
                                              (int) (harness.getHeight() * renderScale));
        const auto& pass = harness.visualisation->getRasterPass();
        drawn.panel = pass.panelRects[0].toNearestInt();
        drawn.levels = pass.getLevels (0);
        const auto& range = pass.ranges.displayRanges[1];
        drawn.scale = LoudnessHistogramView::getLevelScale (range.min, range.max, (float) drawn.panel.getHeight());
    });
    return drawn;
}

// Per bucket, the top of what is drawn in its middle column (the spectrum's outline), as pixel
// rows from the top of the window; -1 where the column shows only the panel's background.
std::vector<int> drawnTops (const DrawnFrame& drawn)
{
    const auto& panel = drawn.panel;
    const auto background = drawn.pixels.at (panel.getX() + 2, panel.getY() + 2);
    const int n = (int) drawn.levels.size();
    const float pitch = (float) panel.getWidth() / (float) n;
    std::vector<int> tops ((size_t) n, -1);
    for (int i = 0; i < n; ++i)
    {
        const int x = panel.getX() + (int) ((float) i * pitch + pitch / 2);
        for (int y = panel.getY() + 4; y < panel.getBottom(); ++y)
            if (gl_test::channelDistance (drawn.pixels.at (x, y), background) > 40)
            {
                tops[(size_t) i] = y;
                break;
            }
    }
    return tops;
}

void writeScreenshot (const gl_test::Pixels& pixels, const juce::String& name)
{
    if (juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {}).isEmpty())
        return;

    juce::Image image (juce::Image::ARGB, pixels.width, pixels.height, false);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            image.setPixelAt (x, y, pixels.at (x, y).withAlpha ((juce::uint8) 255));
    EXPECT_TRUE (qel_test::saveScreenshot (image, name));
}
} // namespace

TEST (VisualisationFrame, SineDrawsItsStrongestBarInTheOneKilohertzBucket)
{
    ProcessorRig rig (sine (1000.0, 0.5f), 2.0);
    auto& harness = *rig.harness;
    ASSERT_TRUE (rig.settle());
    if (! harness.frame.isOpenGLSupported())
        GTEST_SKIP() << harness.frame.getSupportProblem();

    const auto drawn = readFrame (harness);
    ASSERT_FALSE (drawn.levels.empty());
    ASSERT_FALSE (drawn.panel.isEmpty());

    // The level the pass computed peaks in the bucket that holds 1 kHz...
    const auto& levels = drawn.levels;
    const int strongest = (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
    const auto range = getSpectrumFrequencyRange ((float) sampleRate);
    const int n = (int) levels.size();
    EXPECT_LE (mapFrequencyRange (range, 1, (float) strongest / (float) n), 1024.0f);
    EXPECT_GE (mapFrequencyRange (range, 1, (float) (strongest + 1) / (float) n), 976.0f);

    // ...and the drawn bars agree: the bar that reaches highest in the panel is that bucket's.
    const auto tops = drawnTops (drawn);
    int best = -1, bestTop = drawn.panel.getBottom();
    for (int i = 0; i < n; ++i)
        if (tops[(size_t) i] >= 0 && tops[(size_t) i] < bestTop)
            best = i, bestTop = tops[(size_t) i];
    EXPECT_NEAR (best, strongest, 1);

    // The axes: the level strip at the right carries labels.
    EXPECT_FALSE (harness.visualisation->getRasterPass().axisRecords.empty());

    // The meter takes its strip at the right of the area, beside the panels.
    const auto* meter = harness.visualisation->getPeakMeter();
    ASSERT_NE (meter, nullptr);
    EXPECT_TRUE (meter->isVisible());
    EXPECT_EQ (meter->getWidth(), LoudnessVisualizationComponent::peakMeterWidth);
    EXPECT_GE (meter->getX(), drawn.panel.getRight());

    writeScreenshot (drawn.pixels, "gl-visualisation-sine.png");
}

TEST (VisualisationFrame, PinkNoiseIsDrawnFallingThreeDecibelsPerOctave)
{
    // The histogram shows per bucket the strongest bin's average magnitude, so noise with equal
    // power per octave falls by 3 dB per octave as drawn, whatever the bucket widths.
    ProcessorRig rig (pinkNoise (20261214), 6.0);
    auto& harness = *rig.harness;
    ASSERT_TRUE (rig.settle());
    if (! harness.frame.isOpenGLSupported())
        GTEST_SKIP() << harness.frame.getSupportProblem();

    const auto drawn = readFrame (harness);
    ASSERT_FALSE (drawn.levels.empty());
    ASSERT_GT (drawn.scale.pixelsPerDb, 0.0f);
    writeScreenshot (drawn.pixels, "gl-visualisation-pink.png");

    // Least-squares slope over 100 Hz .. 10 kHz of the drawn tops, turned into dB with the pixels
    // per dB of the panel's level scale.
    const auto tops = drawnTops (drawn);
    const auto range = getSpectrumFrequencyRange ((float) sampleRate);
    const int n = (int) tops.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        const double centre = mapFrequencyRange (range, 1, ((float) i + 0.5f) / (float) n);
        if (centre < 100.0 || centre > 10000.0)
            continue;
        ASSERT_GE (tops[(size_t) i], 0) << "no bar drawn at " << centre << " Hz";
        const double x = std::log2 (centre);
        const double level = (double) (drawn.panel.getBottom() - tops[(size_t) i]) / drawn.scale.pixelsPerDb;
        sx += x;
        sy += level;
        sxx += x * x;
        sxy += x * level;
        ++count;
    }
    ASSERT_GT (count, 20);
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    EXPECT_NEAR (slope, -3.0, 1.0);
}

namespace
{
// The target panel of one frame: the picture, the panel, the pass's levels of the target row and,
// computed here from the keys the engine published, the level each bucket must show.
struct TargetFrame
{
    DrawnFrame drawn;
    std::vector<float> expected;
};

TargetFrame readTargetFrame (gl_test::FrameHarness& harness, Loudness& engine)
{
    TargetFrame t;
    auto& d = t.drawn;
    int bins = 0;
    harness.afterNextFrame ([&] {
        const auto renderScale = harness.context.getRenderingScale();
        juce::gl::glBindFramebuffer (juce::gl::GL_READ_FRAMEBUFFER, harness.context.getFrameBufferID());
        d.pixels = gl_test::Pixels::read ((int) (harness.getWidth() * renderScale), (int) (harness.getHeight() * renderScale));
        const auto& pass = harness.visualisation->getRasterPass();
        d.panel = pass.panelRects[2].toNearestInt();
        d.levels = pass.getLevels (2);
        const auto& range = pass.ranges.displayRanges[engine.getBool (PluginParamBool::rangePerPanel) ? 2 : 1];
        d.scale = LoudnessHistogramView::getLevelScale (range.min, range.max, (float) d.panel.getHeight());
        bins = (int) harness.visualisation->getContourResponse().getResponse (0).size();
    });

    // The contour the engine applies, from its published keys, on the analyser's bins; per bucket
    // the strongest bin it covers, in dB.
    LoudnessContourResponse own;
    if (bins < 2 || ! own.update (engine.contourPublished, 2 * (bins - 1)))
        return t;
    const auto& gains = own.getResponse (0);
    const int n = (int) d.levels.size();
    const int fftSize = 2 * (bins - 1);
    const auto range = getSpectrumFrequencyRange ((float) sampleRate);
    float low = range.low;
    for (int i = 0; i < n; ++i)
    {
        const float high = mapFrequencyRange (range, 1, (float) (i + 1) / (float) n);
        float best = -std::numeric_limits<float>::infinity();
        for (int b = 0; b < bins; ++b)
        {
            const float f0 = (float) b * (float) sampleRate / (float) fftSize, f1 = (float) (b + 1) * (float) sampleRate / (float) fftSize;
            if (std::min (f1, high) - std::max (f0, low) > 0.0f)
                best = std::max (best, 20.0f * std::log10 (gains[(size_t) b]));
        }
        t.expected.push_back (best);
        low = high;
    }
    return t;
}

int bucketAt (const TargetFrame& t, float hz)
{
    const auto range = getSpectrumFrequencyRange ((float) sampleRate);
    return (int) (scaleFrequencyRange (range, 1, hz) * (float) t.expected.size());
}

// Per bucket, the row (from the top of the window) of the outline the frame draws along the bars'
// tops: in the bucket's middle column, the pixel that stands out most from the panel's background
// (the outline does, in both themes, more than the translucent fill or a grid line).
std::vector<int> outlineRows (const DrawnFrame& drawn)
{
    const auto& panel = drawn.panel;
    const auto background = drawn.pixels.at (panel.getX() + 2, panel.getY() + 2);
    const int n = (int) drawn.levels.size();
    const float pitch = (float) panel.getWidth() / (float) n;
    std::vector<int> rows ((size_t) n, -1);
    for (int i = 0; i < n; ++i)
    {
        const int x = panel.getX() + (int) (((float) i + 0.5f) * pitch);
        int best = 0;
        for (int y = panel.getY() + 1; y < panel.getBottom() - 1; ++y)
            if (const int d = gl_test::channelDistance (drawn.pixels.at (x, y), background); d > best)
                best = d, rows[(size_t) i] = y;
        if (best < 60)
            rows[(size_t) i] = -1;
    }
    return rows;
}

// Checks that the frame draws the expected contour: every bucket from 30 Hz to 15 kHz has a bar
// whose top stands where its level puts it. Returns per bucket the drawn level against 1 kHz, in
// dB (NaN outside the checked range).
std::vector<double> checkDrawnContour (const TargetFrame& t)
{
    std::vector<double> relative (t.expected.size(), std::numeric_limits<double>::quiet_NaN());
    const auto& d = t.drawn;
    EXPECT_FALSE (d.panel.isEmpty());
    EXPECT_EQ (t.expected.size(), d.levels.size());
    EXPECT_GT (d.scale.pixelsPerDb, 0.0f);
    if (d.panel.isEmpty() || t.expected.size() != d.levels.size() || ! (d.scale.pixelsPerDb > 0.0f))
        return relative;

    const auto tops = outlineRows (d);
    const auto range = getSpectrumFrequencyRange ((float) sampleRate);
    const int n = (int) tops.size();
    const int reference = bucketAt (t, 1000.0f);
    int checked = 0;
    for (int i = 0; i < n; ++i)
    {
        const float centre = mapFrequencyRange (range, 1, ((float) i + 0.5f) / (float) n);
        if (centre < 30.0f || centre > 15000.0f)
            continue;
        EXPECT_NEAR (d.levels[(size_t) i], t.expected[(size_t) i], 0.05f) << centre << " Hz";
        if (tops[(size_t) i] < 0 || tops[(size_t) reference] < 0)
        {
            ADD_FAILURE() << "no contour drawn at " << centre << " Hz";
            return relative;
        }
        // Relative to the 1 kHz bar, so the bars' common base does not matter. The outline runs
        // smoothly through the buckets: where the contour is steep, half a bucket's change is allowed.
        const double drawn = (double) (tops[(size_t) reference] - tops[(size_t) i]) / d.scale.pixelsPerDb;
        const double slope = std::max (std::abs (t.expected[(size_t) i] - t.expected[(size_t) std::max (i - 1, 0)]),
                                       std::abs (t.expected[(size_t) std::min (i + 1, n - 1)] - t.expected[(size_t) i]));
        EXPECT_NEAR (drawn, t.expected[(size_t) i] - t.expected[(size_t) reference], 0.25 + 0.5 * slope + 3.0 / d.scale.pixelsPerDb)
            << centre << " Hz";
        relative[(size_t) i] = drawn;
        ++checked;
    }
    EXPECT_GT (checked, 40);
    return relative;
}
} // namespace

TEST (VisualisationFrame, PinkNoiseShowsTheAppliedContourInTheTargetPanelFollowingTheLevel)
{
    // The default layout: the target panel at the left shows the contour the engine applies.
    float gain = 0.125f;
    auto noise = pinkNoise (1234);
    const auto signal = [&] { return gain * noise(); };
    ProcessorRig rig (signal, 4.0, false, true);
    auto& harness = *rig.harness;
    auto& engine = rig.processor.getLoudness();
    ASSERT_TRUE (rig.settle());
    if (! harness.frame.isOpenGLSupported())
        GTEST_SKIP() << harness.frame.getSupportProblem();

    const auto quiet = readTargetFrame (harness, engine);
    ASSERT_FALSE (quiet.expected.empty()) << "no contour response reached the display";
    const auto quietDrawn = checkDrawnContour (quiet);
    writeScreenshot (quiet.drawn.pixels, "gl-visualisation-pink-contour-dark.png");

    // 18 dB louder: the adaptive listening level rises 18 phon and the contour changes with it;
    // the light theme shows it.
    gain = 1.0f;
    rig.feed (signal, 4.0);
    engine.setPreferDark (false);
    ASSERT_TRUE (rig.settle());
    const auto loud = readTargetFrame (harness, engine);
    ASSERT_FALSE (loud.expected.empty());
    const auto loudDrawn = checkDrawnContour (loud);
    writeScreenshot (loud.drawn.pixels, "gl-visualisation-pink-contour-light.png");

    // The drawn curve moved where the contour did.
    double moved = 0.0, drawnMoved = 0.0;
    for (size_t i = 0; i < quietDrawn.size() && i < loudDrawn.size() && i < loud.expected.size(); ++i)
        if (std::isfinite (quietDrawn[i]) && std::isfinite (loudDrawn[i]))
        {
            const auto ref = (size_t) bucketAt (quiet, 1000.0f);
            moved = std::max (moved, (double) std::abs ((loud.expected[i] - loud.expected[ref]) - (quiet.expected[i] - quiet.expected[ref])));
            drawnMoved = std::max (drawnMoved, std::abs (loudDrawn[i] - quietDrawn[i]));
        }
    EXPECT_GT (moved, 0.5) << "the contour follows the adaptive level";
    EXPECT_GT (drawnMoved, 0.5) << "and so does the drawn curve";
}

namespace
{
bool publishedInList (const LoudnessVisualizationComponent& visualisation, size_t list, const juce::String& line)
{
    const auto lists = visualisation.getPublishedLabels().lists;
    const auto& lines = lists[list];
    return std::find (lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

TEST (VisualisationFrame, TheStatusLinesSayBypassedOnlyWhileTheHostBypasses)
{
    for (const bool bypassed : { true, false })
    {
        ProcessorRig rig (sine (1000.0, 0.5f), 0.5, bypassed);
        auto& harness = *rig.harness;
        ASSERT_TRUE (harness.waitForFrames (10));
        if (! harness.frame.isOpenGLSupported())
            GTEST_SKIP() << harness.frame.getSupportProblem();

        EXPECT_EQ (publishedInList (*harness.visualisation, 1, "bypassed"), bypassed) << "bypassed: " << bypassed;
        EXPECT_FALSE (publishedInList (*harness.visualisation, 1, "delta"));
    }
}

#include "ResamplingPositionableAudioSource/ResamplingPositionableAudioSource.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// An inner source over a buffer: silence outside it, positions in its own samples.
struct BufferSource : juce::PositionableAudioSource
{
    explicit BufferSource (juce::AudioBuffer<float> b) : buffer (std::move (b)) {}
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            for (int i = 0; i < info.numSamples; ++i)
            {
                const auto index = position + i;
                const float value = c < buffer.getNumChannels() && index >= 0 && index < buffer.getNumSamples()
                                        ? buffer.getSample (c, (int) index)
                                        : 0.0f;
                info.buffer->setSample (c, info.startSample + i, value);
            }
        position += info.numSamples;
    }
    void setNextReadPosition (juce::int64 p) override { position = p; }
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override { return buffer.getNumSamples(); }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    juce::AudioBuffer<float> buffer;
    juce::int64 position = 0;
};

juce::AudioBuffer<float> render (juce::PositionableAudioSource& source, int total, int block)
{
    juce::AudioBuffer<float> out (2, total);
    juce::AudioBuffer<float> chunk (2, block);
    for (int done = 0; done < total; done += block)
    {
        const int n = std::min (block, total - done);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&chunk, 0, n));
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, done, chunk, c, 0, n);
    }
    return out;
}
} // namespace

TEST (ResamplingSource, AnImpulseKeepsItsTimeAcrossTheRateChange)
{
    // An impulse 0.1 s into a 48 kHz source, played at 44.1 kHz, peaks at output sample 4410.
    juce::AudioBuffer<float> impulse (2, 48000);
    impulse.clear();
    impulse.setSample (0, 4800, 1.0f);
    impulse.setSample (1, 4800, 1.0f);
    BufferSource inner (impulse);
    ResamplingPositionableAudioSource source (inner, 2, 48000.0);
    source.prepareToPlay (512, 44100.0);
    ASSERT_TRUE (source.hasResamplers());

    const auto out = render (source, 8820, 512);
    for (int c = 0; c < 2; ++c)
    {
        int peak = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (c, i)) > std::abs (out.getSample (c, peak)))
                peak = i;
        EXPECT_EQ (peak, 4410) << "channel " << c;
        // A band-limited impulse of a 48 -> 44.1 kHz conversion keeps about 44.1/48 of its height.
        EXPECT_NEAR (out.getSample (c, peak), 44100.0 / 48000.0, 0.05);
    }
    EXPECT_EQ (source.getNextReadPosition(), 8820);
}

TEST (ResamplingSource, ASineArrivesInPhaseAtTheNewRateAfterAJump)
{
    // 1 kHz at 48 kHz resampled to 44.1 kHz is the same 1 kHz sine on the 44.1 kHz grid.
    const double f = 1000.0;
    juce::AudioBuffer<float> sine (2, 96000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (c, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * f * i / 48000.0)));
    BufferSource inner (sine);
    ResamplingPositionableAudioSource source (inner, 2, 48000.0);
    source.prepareToPlay (480, 44100.0);

    // Start 0.5 s in, from a source position: output sample k is time 0.5 s + k / 44100. A jump
    // starts the filters afresh, so they see silence before it: the first samples ring (playback
    // fades in over such a start); from then on the sine is exact.
    source.setSourcePosition (24000);
    EXPECT_EQ (source.getNextReadPosition(), 22050);
    const auto out = render (source, 4410, 480);
    double worst = 0.0;
    for (int i = 32; i < 4410; ++i)
    {
        const double expected = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * f * (0.5 + i / 44100.0));
        worst = std::max (worst, std::abs (out.getSample (1, i) - expected));
    }
    EXPECT_LT (worst, 1.0e-4);
}

TEST (ResamplingSource, PositionsLengthsAndTheEndOfTheSource)
{
    juce::AudioBuffer<float> ones (2, 96000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, 96000);
    BufferSource inner (ones);
    ResamplingPositionableAudioSource source (inner, 2, 48000.0);
    source.prepareToPlay (512, 44100.0);

    EXPECT_EQ (source.getTotalLength(), 88200);
    source.setNextReadPosition (44100);
    EXPECT_EQ (inner.getNextReadPosition(), 48000);
    source.setNextReadPosition (-5);
    EXPECT_EQ (source.getNextReadPosition(), 0);

    // 100 samples before the end a request of 512 gives at most 100 samples; the rest is silence
    // and the position still moves by the whole request.
    source.setNextReadPosition (88100);
    juce::AudioBuffer<float> block (2, 512);
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
    EXPECT_EQ (source.getNextReadPosition(), 88612);
    EXPECT_GT (std::abs (block.getSample (0, 50)), 0.5f);
    EXPECT_EQ (block.getMagnitude (0, 100, 412), 0.0f);
}

TEST (ResamplingSource, EqualRatesPassStraightThrough)
{
    juce::AudioBuffer<float> ramp (2, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            ramp.setSample (c, i, (float) i / 1000.0f);
    BufferSource inner (ramp);
    ResamplingPositionableAudioSource source (inner, 2, 48000.0);
    source.prepareToPlay (256, 48000.0);
    EXPECT_FALSE (source.hasResamplers());
    EXPECT_EQ (source.getTotalLength(), 1000);

    source.setNextReadPosition (100);
    juce::AudioBuffer<float> block (3, 256);
    block.clear();
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (block.getSample (1, i), (float) (100 + i) / 1000.0f);
    EXPECT_EQ (source.getNextReadPosition(), 356);
}

TEST (ResamplingSource, AnUnpreparedSourceGivesSilenceAndAdvances)
{
    juce::AudioBuffer<float> ones (1, 100);
    for (int i = 0; i < 100; ++i)
        ones.setSample (0, i, 1.0f);
    BufferSource inner (ones);
    ResamplingPositionableAudioSource source (inner, 1, 48000.0);
    juce::AudioBuffer<float> block (1, 64);
    block.setSample (0, 0, 1.0f);
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (source.getNextReadPosition(), 64);
    source.prepareToPlay (64, 44100.0);
    source.releaseResources();
    EXPECT_FALSE (source.isPrepared());
    EXPECT_EQ (source.getMaximumInputBlock(), 0);
}

// A float parameter whose range changes while the instance runs (the look-ahead times end at the
// look-ahead budget): hosts read through its range on their own threads (a value's text, a text's
// value, the normalised value) while the thread that loads a state or prepares the processor
// changes it. The rule: every read sees one whole range, the one published last or an earlier one,
// and a range a reader took stays readable for as long as the parameter lives.

#include "PluginFloatParameter/PluginFloatParameter.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Two ranges that differ in every part, functions included: a read that mixed them shows.
juce::NormalisableRange<float> narrow() { return { 0.0f, 100.0f, 0.5f }; }

juce::NormalisableRange<float> wide()
{
    // Linear over 0..250 with a step of 1, through functions of its own.
    return { 0.0f, 250.0f, [] (float start, float end, float normalised) { return start + (end - start) * normalised; },
             [] (float start, float end, float value) { return (value - start) / (end - start); },
             [] (float, float, float value) { return std::round (value); } };
}

bool isNarrow (float end, float interval) { return end == 100.0f && interval == 0.5f; }
bool isWide (float end, float interval) { return end == 250.0f && interval == 0.0f; }

PluginFloatParameter makeParameter() { return { juce::ParameterID { "lookahead", 1 }, "Look-ahead", narrow(), 10.0f }; }
} // namespace

// One hand-off at a time: a reader that took the range before a new one is published keeps reading
// the old one whole; a read after it sees the new one, through every way a host reads.
TEST (PublishedParameterRange, AReaderKeepsTheRangeItTookAndTheNextReadSeesTheNewOne)
{
    auto parameter = makeParameter();
    juce::AudioProcessorParameter& hosted = parameter;
    const auto& taken = parameter.getNormalisableRange();
    EXPECT_EQ (hosted.getText (1.0f, 0), "100.0");

    parameter.publishRange (wide());
    EXPECT_TRUE (isNarrow (taken.end, taken.interval)) << "the range a reader held changed under it";
    EXPECT_EQ (taken.convertFrom0to1 (1.0f), 100.0f);

    const auto& now = parameter.getNormalisableRange();
    EXPECT_TRUE (isWide (now.end, now.interval));
    EXPECT_EQ (hosted.getText (1.0f, 0), "250.0");
    EXPECT_FLOAT_EQ (hosted.getValueForText ("50"), 0.2f);
    EXPECT_EQ (parameter.convertFrom0to1 (0.5f), 125.0f);

    // Every range published stays until the parameter goes.
    for (int i = 0; i < 10; ++i)
        parameter.publishRange (i % 2 == 0 ? narrow() : wide());
    EXPECT_EQ (parameter.rangesKept(), 12u);
    EXPECT_TRUE (isNarrow (taken.end, taken.interval));
    EXPECT_TRUE (isWide (now.end, now.interval));
}

// Readers on several threads (a host's GUI threads, the audio thread setting values) while another
// thread publishes the two ranges in turn: every read sees one whole range. Under ThreadSanitizer a
// range rewritten in place is a reported race; without it, a torn read fails the checks.
TEST (PublishedParameterRange, ReadersOnSeveralThreadsSeeWholeRangesWhileAnotherThreadPublishes)
{
    constexpr int readers = 4, publishes = 4000;
    auto parameter = makeParameter();
    std::atomic<int> readersStarted { 0 }, torn { 0 };
    std::atomic<long> reads { 0 };
    std::atomic<bool> published { false };

    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
        threads.emplace_back ([&, r] {
            juce::AudioProcessorParameter& hosted = parameter;
            ++readersStarted;
            // At least one round after the last publish, so each reader meets the end too.
            for (bool last = false; ! last;)
            {
                last = published.load();
                const auto& range = parameter.getNormalisableRange();
                const float end = range.end, interval = range.interval;
                if (! (isNarrow (end, interval) || isWide (end, interval)) || range.convertFrom0to1 (1.0f) != end)
                    ++torn;

                const float top = hosted.getText (1.0f, 0).getFloatValue();
                const float half = hosted.getValueForText ("50");
                if ((top != 100.0f && top != 250.0f) || (half != 0.5f && half != 0.2f))
                    ++torn;

                if (r == 0)
                    hosted.setValue (0.25f); // the audio thread's write goes through the range too
                else if (const float value = hosted.getValue(); ! (value >= 0.0f && value <= 1.0f))
                    ++torn;
                ++reads;
            }
        });

    ASSERT_TRUE (qel_test::waitUntil ([&] { return readersStarted.load() == readers; }));
    for (int i = 0; i < publishes; ++i)
        parameter.publishRange (i % 2 == 0 ? wide() : narrow());
    published = true;
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (torn.load(), 0) << "reads that met no whole range, in " << reads.load();
    EXPECT_EQ (parameter.rangesKept(), (size_t) publishes + 1);
    const auto& last = parameter.getNormalisableRange();
    EXPECT_TRUE (isNarrow (last.end, last.interval));
}

#include "PluginCaptureParameters/PluginCaptureParameters.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace
{
using Range = PluginCaptureAutomation::Range;

// A parameter store of three kinds, as the capture's live get and set see it.
struct FakeParameters
{
    std::map<std::pair<int, int>, float> values;
    std::vector<std::tuple<int, int, float>> sets;

    PluginCaptureParameters::Getter getter()
    {
        return [this] (int kind, int index) { return values[{ kind, index }]; };
    }
    PluginCaptureParameters::Setter setter()
    {
        return [this] (int kind, int index, float value) {
            values[{ kind, index }] = value;
            sets.emplace_back (kind, index, value);
        };
    }
};

// Automation of float parameters 0 ("gain") and 1 ("mix") and int parameter 0 ("mode").
PluginCaptureParameters makeStore (const juce::StringArray& arguments, juce::StringArray* unmatched = nullptr)
{
    PluginCaptureParameters store;
    store.addParameters ([] (int kind, int index) { return kind <= 1 && index <= 1 - kind; },
                         [] (int kind, int index) {
                             return kind == 0 ? juce::String (index == 0 ? "gain" : "mix") : juce::String ("mode");
                         },
                         [] (int kind) { return kind <= 2 ? 2 : 0; },
                         [unmatched] (const juce::String& argument) {
                             if (unmatched != nullptr)
                                 unmatched->add (argument);
                             return true;
                         },
                         arguments);
    return store;
}
} // namespace

TEST (CaptureParameters, ArgumentsBecomeRanges)
{
    struct Case
    {
        const char* argument;
        int kind;
        int index;
        float target;
        const char* text;
        float start;
        float end;
    };
    const Case cases[] = {
        { "--zoom=1,5", 3, 1, 1.0f, "", 5.0f, 5.0f },
        { "--zoom=1", 3, 1, 1.0f, "", 0.0f, 0.0f },
        { "--textBubble='Hello, world',2,4", 3, 7, 0.0f, "Hello, world", 2.0f, 4.0f },
        { "--captureView='a=b',0:01:00,1:00:00.5", 3, 11, 0.0f, "a=b", 60.0f, 3600.5f },
        { "--special:11=loudness,1", 3, 11, 0.0f, "loudness", 1.0f, 1.0f },
        { "--terminate=0,10", 3, 6, 0.0f, "", 10.0f, 10.0f },
        { "--gain=10,0:00:02,0:00:04", 0, 0, 10.0f, "", 2.0f, 4.0f },
        { "--mode=3,1:30", 1, 0, 3.0f, "", 1.0f, 1.0f }, // two fields read as the leading number
        { "--mix=abc,x", 0, 1, 0.0f, "", 0.0f, 0.0f },   // no number reads as 0
        { "--loop=,,", 3, 0, 0.0f, "", 0.0f, 0.0f },     // empty pieces count
    };

    for (const auto& c : cases)
    {
        const auto store = makeStore ({ c.argument });
        ASSERT_EQ (store.getRanges().size(), 1u) << c.argument;
        const auto& r = store.getRanges().front();
        EXPECT_EQ (r.kind, c.kind) << c.argument;
        EXPECT_EQ (r.index, c.index) << c.argument;
        EXPECT_FLOAT_EQ (r.target, c.target) << c.argument;
        EXPECT_EQ (r.text, juce::String (c.text)) << c.argument;
        EXPECT_FLOAT_EQ (r.start, c.start) << c.argument;
        EXPECT_FLOAT_EQ (r.end, c.end) << c.argument;
        EXPECT_TRUE (std::isinf (r.from) && r.from < 0) << c.argument;
    }

    // Not ranges: no value, an unknown option, a parameter that is not automatable, a prefix.
    juce::StringArray unmatched;
    const auto none = makeStore ({ "--zoom", "--inputPath=x.wav", "--other=1", "--gainx=1", "--special:12=1" }, &unmatched);
    EXPECT_TRUE (none.getRanges().empty());
    EXPECT_EQ (unmatched.size(), 5);
    EXPECT_EQ (PluginCaptureParameters::getCommandName (11), "captureView");
    EXPECT_EQ (PluginCaptureParameters::getCommandName (12), "");
}

TEST (CaptureParameters, ParametersFollowASmoothstepBetweenStartAndEnd)
{
    auto store = makeStore ({ "--gain=10,0:00:02,0:00:04" });
    FakeParameters params;
    params.values[{ 0, 0 }] = 2.0f;

    // Before the start nothing happens; at the start the value is taken as the range's origin.
    ASSERT_TRUE (store.processAutomation (1.0f, true, params.getter(), params.setter(), {}));
    EXPECT_TRUE (params.sets.empty());

    const std::pair<float, float> expected[] = {
        { 2.0f, 2.0f },
        { 2.5f, 2.0f + 8.0f * 0.15625f }, // p = 0.25: s = 0.0625 * 2.5
        { 3.0f, 6.0f },                   // halfway in time and in value
        { 3.5f, 2.0f + 8.0f * 0.84375f },
        { 4.0f, 10.0f },
        { 4.5f, 10.0f }, // the first pass after the end sets the target once more, then drops the range
    };
    for (const auto& [time, value] : expected)
    {
        ASSERT_TRUE (store.processAutomation (time, true, params.getter(), params.setter(), {}));
        EXPECT_FLOAT_EQ (params.values[(std::pair { 0, 0 })], value) << "at " << time;
    }
    EXPECT_TRUE (store.getRanges().empty());

    const auto sets = params.sets.size();
    store.processAutomation (5.0f, true, params.getter(), params.setter(), {});
    EXPECT_EQ (params.sets.size(), sets);
}

TEST (CaptureParameters, RangesStartingInOnePassTakeTheValueFromBeforeIt)
{
    auto store = makeStore ({ "--gain=4,0,2", "--gain=8,0,2", "--mode=2.5" });
    FakeParameters params;
    params.values[{ 0, 0 }] = 1.0f;

    store.processAutomation (0.0f, true, params.getter(), params.setter(), {});
    // Both ranges start from 1 (their p = 0); the later one in command-line order is applied last.
    ASSERT_EQ (store.getRanges().size(), 3u);
    EXPECT_FLOAT_EQ (store.getRanges()[0].from, 1.0f);
    EXPECT_FLOAT_EQ (store.getRanges()[1].from, 1.0f);
    EXPECT_FLOAT_EQ (params.values[(std::pair { 1, 0 })], 2.5f); // the setter gets the value; the store rounds ints
    store.processAutomation (1.0f, true, params.getter(), params.setter(), {});
    EXPECT_FLOAT_EQ (params.values[(std::pair { 0, 0 })], 1.0f + 7.0f * 0.5f);
}

TEST (CaptureParameters, CommandsRunOnceAndAFalseResultStopsThePass)
{
    auto store = makeStore ({ "--zoom=1,5", "--terminate=0,10", "--textBubble=Hi,2", "--gain=3,0,20" });
    Range infinite;
    infinite.kind = PluginCaptureAutomation::command;
    infinite.index = PluginCaptureParameters::loop;
    infinite.target = std::numeric_limits<float>::infinity();
    infinite.end = 1.0f;
    store.getRanges().push_back (infinite);
    FakeParameters params;
    std::vector<std::pair<int, float>> runs;
    const PluginCaptureParameters::Handler handler = [&runs] (Range& range, float time) {
        runs.emplace_back (range.index, time);
        if (range.index != PluginCaptureParameters::textBubble)
            range.kind = PluginCaptureAutomation::commandDone;
        return range.index != PluginCaptureParameters::terminate;
    };

    // Without commands (the capture's first pass, before the editor exists) only parameters move.
    store.processAutomation (0.0f, false, params.getter(), params.setter(), handler);
    EXPECT_TRUE (runs.empty());
    EXPECT_FALSE (params.sets.empty());

    for (float t = 0.0f; t < 9.99f; t += 0.5f)
        ASSERT_TRUE (store.processAutomation (t, true, params.getter(), params.setter(), handler)) << t;
    // zoom once at 5 s; the text bubble keeps its kind and runs until the pass after its end
    // (where it clears its caption), then goes; the infinite loop command never ran.
    const std::vector<std::pair<int, float>> expected { { 7, 2.0f }, { 7, 2.5f }, { 1, 5.0f } };
    EXPECT_EQ (runs, expected);

    // Terminate at the first pass at or after 10 s; nothing is erased in that pass.
    const auto before = store.getRanges().size();
    EXPECT_FALSE (store.processAutomation (10.0f, true, params.getter(), params.setter(), handler));
    EXPECT_EQ (store.getRanges().size(), before);
}

/*
 * Exercises the parameter store: values, ranges, latency flags, sample rate and tempo, the block
 * size worked out from them, and the listener contract, followed by the static helpers for
 * loudness and contour types. The tests rely on the order of steps in a set: the value is clamped
 * to the range, compared with the stored value or with that of a previous set, stored, and then
 * reported to the listeners in registration order. The fixture attaches a RecordingListener from
 * the start, and its list shows what was reported.
 */
#include "ParamsTestHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace
{
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// registration must stay the last member: it refers to the two before it and has to be destroyed
// first.
struct StoreTest : ::testing::Test
{
    LoudnessParams store;
    RecordingListener listener;
    ScopedListener registration { store, listener };
};
} // namespace

// A new store holds zeros, not the defaults, which come only with a reset. Minus infinity stands
// for an unknown tempo.
TEST_F (StoreTest, ConstructionStartsEmptyWithUnknownTempo)
{
    EXPECT_EQ (store.getFloat (PluginParamFloat::blockSize), 0.0f);
    EXPECT_EQ (store.getInt (PluginParamInt::loudnessTypeV2), 0);
    EXPECT_FALSE (store.getBool (PluginParamBool::delayCompensation));
    EXPECT_EQ (store.getSampleRate(), 1.0f);
    EXPECT_EQ (store.getCurrentBpm(), -inf);
    EXPECT_EQ (store.getAppliedBpm(), -inf);
    EXPECT_EQ (store.processedSamples.load(), 0);

    float a, b, c;
    // With no range set the call returns false, and the three outputs must not be read, as nothing
    // here gives them a value.
    EXPECT_FALSE (store.getFloatRange (paramIndex (PluginParamFloat::attackMs), a, b, c));
}

// The getters and setters of each kind are tried at -1 and at the count, the first index past the
// end: 207, 74 and 87. Reads answer 0 or false, sets are ignored without a notification, and the
// range and flag queries return false.
TEST_F (StoreTest, OutOfRangeIndicesReadZeroAndSetNothing)
{
    EXPECT_EQ (store.getFloat (207), 0.0f);
    EXPECT_EQ (store.getFloat (-1), 0.0f);
    EXPECT_EQ (store.getInt (-1), 0);
    EXPECT_EQ (store.getInt (74), 0);
    EXPECT_FALSE (store.getBool (87));
    EXPECT_FALSE (store.getBool (-1));

    store.setFloat (207, false, nullptr, 1.0f);
    store.setFloat (-1, false, nullptr, 1.0f);
    store.setInt (74, 1, false, nullptr);
    store.setInt (-1, 1, false, nullptr);
    store.setBool (87, true, false, nullptr);
    store.setBool (-1, true, false, nullptr);
    store.setFloatRange (207, 0, 1, 0);
    store.setIntRange (74, 0, 1);
    store.setBoolRange (87, true, true);

    EXPECT_TRUE (listener.changes.empty());
    EXPECT_EQ (store.getFloat (207), 0.0f);

    float a, b, c;
    int ia, ib;
    bool ba, bb;
    EXPECT_FALSE (store.getFloatRange (207, a, b, c));
    EXPECT_FALSE (store.getIntRange (-1, ia, ib));
    EXPECT_FALSE (store.getBoolRange (87, ba, bb));
    EXPECT_FALSE (store.isLatencyParamFloat (207));
    EXPECT_FALSE (store.isLatencyDeferredParamInt (-1));
}

// The change source is passed on to the listener but plays no part in deciding whether a value
// changed: the second attackMs and the second bypass differ from the first only in it and go
// unreported. Five sets thus give three notifications.
TEST_F (StoreTest, SetNotifiesOnlyRealChangesWithOldAndNew)
{
    store.setFloat (PluginParamFloat::attackMs, true, nullptr, 5.0f);
    store.setFloat (PluginParamFloat::attackMs, false, nullptr, 5.0f); // same value: nobody told
    store.setInt (PluginParamInt::loudnessTypeV2, 3, false, nullptr);
    store.setBool (PluginParamBool::bypass, true, true, nullptr);
    store.setBool (PluginParamBool::bypass, true, false, nullptr);

    ASSERT_EQ (listener.changes.size(), 3u);
    EXPECT_EQ (listener.changes[0].kind, 1);
    EXPECT_EQ (listener.changes[0].index, paramIndex (PluginParamFloat::attackMs));
    EXPECT_EQ (listener.changes[0].oldValue, 0.0f);
    EXPECT_EQ (listener.changes[0].newValue, 5.0f);
    EXPECT_TRUE (listener.changes[0].changeSource);
    EXPECT_EQ (listener.changes[1].kind, 0);
    EXPECT_EQ (listener.changes[1].newValue, 3.0f);
    EXPECT_FALSE (listener.changes[1].changeSource);
    EXPECT_EQ (listener.changes[2].kind, 2);
    EXPECT_TRUE (listener.changes[2].changeSource);
}

// The short setters read the same for every kind and make an ordinary edit: clamped or forced by the
// range, told to the listeners with change source 0, and compared with the stored value.
TEST_F (StoreTest, ShortSettersMakeOrdinaryEditsOfEveryKind)
{
    store.setFloatRange (paramIndex (PluginParamFloat::attackMs), 0.0f, 3000.0f, 0.01f);
    store.setIntRange (paramIndex (PluginParamInt::phaseMode), 0, 1);
    store.setBoolRange (paramIndex (PluginParamBool::breath), true, true);

    store.set (PluginParamFloat::attackMs, 5000.0f);
    store.set (PluginParamInt::phaseMode, 7);
    store.set (PluginParamBool::breath, false);
    store.set (PluginParamBool::bypass, true);
    // Equal to what is stored after clamping: nobody is told.
    store.set (PluginParamFloat::attackMs, 3000.0f);
    store.set (PluginParamInt::phaseMode, 1);
    store.set (PluginParamBool::bypass, true);

    EXPECT_EQ (store.getFloat (PluginParamFloat::attackMs), 3000.0f);
    EXPECT_EQ (store.getInt (PluginParamInt::phaseMode), 1);
    EXPECT_TRUE (store.getBool (PluginParamBool::breath));
    EXPECT_TRUE (store.getBool (PluginParamBool::bypass));

    // Seven sets give four notifications. 5000 arrives as 3000 and 7 as 1, and setting breath to
    // false stores the forced true, a change from the initial false. The last three sets equal
    // what is stored.
    const RecordingListener::Change expected[] {
        { 1, paramIndex (PluginParamFloat::attackMs), 0.0f, 3000.0f, false },
        { 0, paramIndex (PluginParamInt::phaseMode), 0.0f, 1.0f, false },
        { 2, paramIndex (PluginParamBool::breath), 0.0f, 1.0f, false },
        { 2, paramIndex (PluginParamBool::bypass), 0.0f, 1.0f, false },
    };
    ASSERT_EQ (listener.changes.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (listener.changes[i].kind, expected[i].kind) << i;
        EXPECT_EQ (listener.changes[i].index, expected[i].index) << i;
        EXPECT_EQ (listener.changes[i].oldValue, expected[i].oldValue) << i;
        EXPECT_EQ (listener.changes[i].newValue, expected[i].newValue) << i;
        EXPECT_EQ (listener.changes[i].changeSource, expected[i].changeSource) << i;
    }
}

// NaN compares unequal to itself, so the second set counts as a change. For the same reason the
// checks use std::isnan, as EXPECT_EQ would fail on two NaNs.
TEST_F (StoreTest, NaNNotifiesOnEverySet)
{
    store.setFloat (PluginParamFloat::attack, false, nullptr, qnan);
    store.setFloat (PluginParamFloat::attack, false, nullptr, qnan);

    ASSERT_EQ (listener.changes.size(), 2u);
    EXPECT_EQ (listener.changes[0].oldValue, 0.0f);
    EXPECT_TRUE (std::isnan (listener.changes[1].oldValue));
    EXPECT_TRUE (std::isnan (listener.changes[1].newValue));
    EXPECT_TRUE (std::isnan (store.getFloat (PluginParamFloat::attack)));
}

TEST_F (StoreTest, FloatRangeIsSortedAndClampsFiniteValuesOnly)
{
    // The bounds 10 and 2 are swapped into 2 and 10, and the negative interval becomes 0.
    store.setFloatRange (paramIndex (PluginParamFloat::attack), 10.0f, 2.0f, -1.0f);

    float mn, mx, step;
    ASSERT_TRUE (store.getFloatRange (paramIndex (PluginParamFloat::attack), mn, mx, step));
    EXPECT_EQ (mn, 2.0f);
    EXPECT_EQ (mx, 10.0f);
    EXPECT_EQ (step, 0.0f);

    store.setFloat (PluginParamFloat::attack, false, nullptr, 20.0f);
    ASSERT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (listener.changes[0].oldValue, 0.0f);
    EXPECT_EQ (listener.changes[0].newValue, 10.0f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::attack), 10.0f);

    struct Case
    {
        float in;
        float expected;
    };
    // In the range 2 to 10, 1 is raised to 2 and 5.5 stays. Both infinities pass through, as does
    // NaN below, so a caller cannot count on a result inside the range.
    for (auto c : { Case { 1.0f, 2.0f }, Case { 5.5f, 5.5f }, Case { -inf, -inf }, Case { inf, inf } })
        EXPECT_EQ (store.clampFloat (paramIndex (PluginParamFloat::attack), c.in), c.expected) << c.in;

    EXPECT_TRUE (std::isnan (store.clampFloat (paramIndex (PluginParamFloat::attack), qnan)));

    // A NaN interval becomes 0.
    store.setFloatRange (paramIndex (PluginParamFloat::historyLengthBeatsDen), 0.0f, 1.0f, qnan);
    ASSERT_TRUE (store.getFloatRange (paramIndex (PluginParamFloat::historyLengthBeatsDen), mn, mx, step));
    EXPECT_EQ (step, 0.0f);
}

TEST_F (StoreTest, IntAndBoolRangesForceOrLeaveValues)
{
    // Equal bounds pin an int: whatever goes in comes out as 5.
    store.setIntRange (paramIndex (PluginParamInt::releaseUnits), 5, 5);
    for (int v : { -3, 0, 5, 99 })
        EXPECT_EQ (store.clampInt (paramIndex (PluginParamInt::releaseUnits), v), 5);

    store.setInt (PluginParamInt::releaseUnits, 42, false, nullptr);
    EXPECT_EQ (store.getInt (PluginParamInt::releaseUnits), 5);

    store.setIntRange (paramIndex (PluginParamInt::rateMode), 7, 2); // sorted
    int mn, mx;
    ASSERT_TRUE (store.getIntRange (paramIndex (PluginParamInt::rateMode), mn, mx));
    EXPECT_EQ (mn, 2);
    EXPECT_EQ (mx, 7);
    EXPECT_EQ (store.clampInt (paramIndex (PluginParamInt::rateMode), 1), 2);
    EXPECT_EQ (store.clampInt (paramIndex (PluginParamInt::rateMode), 9), 7);
    EXPECT_EQ (store.clampInt (paramIndex (PluginParamInt::rateMode), 4), 4);

    // A bool range is a pair of allowed values. (true, true) forces true, so setting false stores
    // true.
    store.setBoolRange (paramIndex (PluginParamBool::breath), true, true);
    store.setBool (PluginParamBool::breath, false, false, nullptr);
    EXPECT_TRUE (store.getBool (PluginParamBool::breath));

    store.setBoolRange (paramIndex (PluginParamBool::showThresholds), true, false); // (1, 0) is the free range
    bool bmin, bmax;
    ASSERT_TRUE (store.getBoolRange (paramIndex (PluginParamBool::showThresholds), bmin, bmax));
    EXPECT_FALSE (bmin);
    EXPECT_TRUE (bmax);
    EXPECT_FALSE (store.clampBool (paramIndex (PluginParamBool::showThresholds), false));
    EXPECT_TRUE (store.clampBool (paramIndex (PluginParamBool::showThresholds), true));
}

// A previous set replaces the stored value as the base of the comparison. The store holds 0 and
// the previous set 4: setting 4 is no change and leaves the 0 in place, while setting 6 is
// reported as 4 to 6, not 0 to 6.
TEST_F (StoreTest, PreviousSetIsTheComparisonBase)
{
    LoudnessParams previous;
    previous.setFloat (PluginParamFloat::attackBeatsDen, false, nullptr, 4.0f);

    // Equal to the previous set's value: nothing stored, nobody told.
    store.setFloat (PluginParamFloat::attackBeatsDen, false, &previous, 4.0f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::attackBeatsDen), 0.0f);
    EXPECT_TRUE (listener.changes.empty());

    store.setFloat (PluginParamFloat::attackBeatsDen, false, &previous, 6.0f);
    ASSERT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (listener.changes[0].oldValue, 4.0f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::attackBeatsDen), 6.0f);
}

// There are two flags per parameter. They agree for floats 0 to 7, ints 0 and 1 and bool 2, but
// int 41, phaseMode, has the latency flag without the deferred one. clearLatencyFlags removes
// both.
TEST_F (StoreTest, LatencyFlagsMarkBlockStructureParameters)
{
    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        EXPECT_EQ (store.isLatencyParamFloat (i), i <= 7) << i;
        EXPECT_EQ (store.isLatencyDeferredParamFloat (i), i <= 7) << i;
    }

    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        EXPECT_EQ (store.isLatencyParamInt (i), i == 0 || i == 1 || i == 41) << i;
        EXPECT_EQ (store.isLatencyDeferredParamInt (i), i == 0 || i == 1) << i;
    }

    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        EXPECT_EQ (store.isLatencyParamBool (i), i == 2) << i;
        EXPECT_EQ (store.isLatencyDeferredParamBool (i), i == 2) << i;
    }

    store.clearLatencyFlags();
    EXPECT_FALSE (store.isLatencyParamFloat (paramIndex (PluginParamFloat::blockSize)));
    EXPECT_FALSE (store.isLatencyDeferredParamBool (paramIndex (PluginParamBool::delayCompensation)));
}

TEST_F (StoreTest, ContextValues)
{
    struct Case
    {
        float in;
        float stored;
    };
    // The stored rate has a floor of 1, and 0.5, -48000 and NaN all end up there. NaN needs care
    // in such a check, as a plain "less than 1" is false for it.
    for (auto c : { Case { 0.5f, 1.0f }, Case { qnan, 1.0f }, Case { -48000.0f, 1.0f }, Case { 44100.0f, 44100.0f } })
    {
        store.setSampleRate (c.in);
        EXPECT_EQ (store.getSampleRate(), c.stored) << c.in;
    }

    // setCurrentBpm leaves the applied tempo alone, while applyBpm sets both.
    store.setCurrentBpm (90.0f);
    EXPECT_EQ (store.getCurrentBpm(), 90.0f);
    EXPECT_EQ (store.getAppliedBpm(), -inf);
    store.applyBpm (120.0f);
    EXPECT_EQ (store.getCurrentBpm(), 120.0f);
    EXPECT_EQ (store.getAppliedBpm(), 120.0f);

    store.setFloat (PluginParamFloat::lookaheadMsV2, false, nullptr, 12.5f);
    EXPECT_EQ (store.getLookaheadMs(), 12.5f);

    listener.changes.clear();
    store.setPreferDark (true);
    EXPECT_TRUE (store.getPreferDark());
    ASSERT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (listener.changes[0].index, paramIndex (PluginParamBool::preferDark));
    EXPECT_FALSE (listener.changes[0].changeSource);
}

// The units value picks the inputs: 0 samples, 1 milliseconds, 2 a fraction of a beat, 3 a
// percentage of the look-ahead time. The result is rounded up to whole samples and is at least 32;
// a size that is NaN, infinite or too big for an int also gives 32, not some upper limit.
TEST_F (StoreTest, BlockSizeInSamples)
{
    struct Case
    {
        const char* what;
        int units;
        float samples, ms, beatsNum, beatsDen, lookaheadMs;
        float rate, appliedBpm;
        int expected;
    };

    // With an unknown tempo a beat lasts 468.75 ms, that is 128 BPM, so a quarter is 117.1875 ms
    // or 5625 samples at 48 kHz. At 120 BPM it is 125 ms or 6000 samples. 25 % of 20 ms is 5 ms or
    // 240 samples, and the sign of the look-ahead is ignored. 0.2 ms is only 9.6 samples and is
    // raised to 32.
    const Case cases[] = {
        { "quarter beat, unknown tempo", 2, 0, 0, 1, 4, 0, 48000, -inf, 5625 }, // 468.75 / 4 ms
        { "quarter beat at 120 BPM", 2, 0, 0, 1, 4, 0, 48000, 120, 6000 },      // 125 ms
        { "NaN tempo counts as unknown", 2, 0, 0, 1, 4, 0, 48000, qnan, 5625 },
        { "zero denominator", 2, 0, 0, 1, 0, 0, 48000, 120, 32 },
        { "10 samples", 0, 10, 0, 0, 0, 0, 48000, -inf, 32 },
        { "2048 samples", 0, 2048, 0, 0, 0, 0, 48000, -inf, 2048 },
        { "fraction rounds up", 0, 100.2f, 0, 0, 0, 0, 48000, -inf, 101 },
        { "30 ms at 44.1 kHz", 1, 0, 30, 0, 0, 0, 44100, -inf, 1323 },
        { "0.2 ms", 1, 0, 0.2f, 0, 0, 0, 48000, -inf, 32 },
        { "NaN size", 0, qnan, 0, 0, 0, 0, 48000, -inf, 32 },
        { "infinite size", 0, inf, 0, 0, 0, 0, 48000, -inf, 32 },
        { "beyond int", 0, 3.0e10f, 0, 0, 0, 0, 48000, -inf, 32 },
        { "25 % of 20 ms look-ahead", 3, 25, 0, 0, 0, 20, 48000, -inf, 240 },
        { "25 % of -20 ms look-ahead", 3, 25, 0, 0, 0, -20, 48000, -inf, 240 },
    };

    for (const auto& c : cases)
    {
        // The cases share one store, so each writes all the inputs, even those its unit ignores;
        // otherwise a value from the case before would carry over. Applying -inf makes the tempo
        // unknown again.
        store.setInt (PluginParamInt::blockSizeUnits, c.units, false, nullptr);
        store.setFloat (PluginParamFloat::blockSize, false, nullptr, c.samples);
        store.setFloat (PluginParamFloat::blockSizeMs, false, nullptr, c.ms);
        store.setFloat (PluginParamFloat::blockSizeBeatsNum, false, nullptr, c.beatsNum);
        store.setFloat (PluginParamFloat::blockSizeBeatsDen, false, nullptr, c.beatsDen);
        store.setFloat (PluginParamFloat::lookaheadMsV2, false, nullptr, c.lookaheadMs);
        store.setSampleRate (c.rate);
        store.applyBpm (c.appliedBpm);

        EXPECT_EQ (store.getBlocksize(), c.expected) << c.what;
    }
}

TEST_F (StoreTest, ApplyRangesNotifiesOutOfRangeValuesLatencyFirst)
{
    // Nothing out of range: nobody is told.
    store.applyRangesAndNotify (nullptr, true);
    EXPECT_TRUE (listener.changes.empty());

    // The values go in before the ranges exist. In the other order each set would be clamped at
    // once and nothing would be left out of range.
    store.setFloat (PluginParamFloat::attackMs, false, nullptr, 5000.0f);
    store.setFloat (PluginParamFloat::lookaheadBudget, false, nullptr, 70000.0f);
    store.setInt (PluginParamInt::loudnessTypeV2, 20, false, nullptr);
    store.setBool (PluginParamBool::snapshotShowOut, true, false, nullptr);
    listener.changes.clear();

    // Setting a range does not touch the stored value: attackMs is still 5000 when the ranges are
    // applied, as the old value below shows.
    store.setFloatRange (paramIndex (PluginParamFloat::attackMs), 0.0f, 3000.0f, 0.01f);
    store.setFloatRange (paramIndex (PluginParamFloat::lookaheadBudget), 0.0f, 65536.0f, 1.0f);
    store.setIntRange (paramIndex (PluginParamInt::loudnessTypeV2), 0, 11);
    store.setBoolRange (paramIndex (PluginParamBool::snapshotShowOut), false, false);

    store.applyRangesAndNotify (nullptr, true);

    ASSERT_EQ (listener.changes.size(), 4u);
    // The latency-flagged look-ahead budget comes first, then floats, ints, bools.
    EXPECT_EQ (listener.changes[0].index, paramIndex (PluginParamFloat::lookaheadBudget));
    EXPECT_EQ (listener.changes[0].newValue, 65536.0f);
    EXPECT_EQ (listener.changes[1].index, paramIndex (PluginParamFloat::attackMs));
    EXPECT_EQ (listener.changes[1].oldValue, 5000.0f);
    EXPECT_EQ (listener.changes[1].newValue, 3000.0f);
    EXPECT_EQ (listener.changes[2].kind, 0);
    EXPECT_EQ (listener.changes[2].newValue, 11.0f);
    EXPECT_EQ (listener.changes[3].kind, 2);
    EXPECT_EQ (listener.changes[3].newValue, 0.0f);
    for (const auto& c : listener.changes)
        EXPECT_TRUE (c.changeSource);

    EXPECT_EQ (store.getFloat (PluginParamFloat::attackMs), 3000.0f);
}

// With a previous set, a notification is due wherever the two stores differ, even with no range
// involved. The previous one holds only zeros, so just the two parameters set here are reported.
TEST_F (StoreTest, ApplyRangesAgainstAPreviousSetNotifiesDifferences)
{
    LoudnessParams previous;
    store.setFloat (PluginParamFloat::bucketSize, false, nullptr, 2.0f);
    store.setInt (PluginParamInt::blockSizeUnits, 1, false, nullptr);
    listener.changes.clear();

    store.applyRangesAndNotify (&previous, false);

    // Ints with the latency flag come in the first pass, before any plain float.
    ASSERT_EQ (listener.changes.size(), 2u);
    EXPECT_EQ (listener.changes[0].kind, 0);
    EXPECT_EQ (listener.changes[0].index, paramIndex (PluginParamInt::blockSizeUnits));
    EXPECT_EQ (listener.changes[1].kind, 1);
    EXPECT_EQ (listener.changes[1].index, paramIndex (PluginParamFloat::bucketSize));
    EXPECT_EQ (listener.changes[1].oldValue, 0.0f);
    EXPECT_EQ (listener.changes[1].newValue, 2.0f);
}

// Registration does not filter duplicates, yet one removeListener takes out all entries of a
// listener. Of the three sets, the fixture's listener hears each once, while second gets two calls
// from the first and none after its removal.
TEST_F (StoreTest, ListenersInRegistrationOrderAddedTwiceToldTwice)
{
    RecordingListener second;
    store.addListener (&second);
    store.addListener (&second);

    store.setInt (PluginParamInt::historyLengthUnitsV2, 2, false, nullptr);
    EXPECT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (second.changes.size(), 2u);

    store.notifyParamsReloaded();
    EXPECT_EQ (listener.reloads, 1);
    EXPECT_EQ (second.reloads, 2);

    store.removeListener (&second); // every occurrence
    store.setInt (PluginParamInt::historyLengthUnitsV2, 3, false, nullptr);
    EXPECT_EQ (second.changes.size(), 2u);

    store.removeListener (&second); // not registered: nothing happens
    store.setInt (PluginParamInt::historyLengthUnitsV2, 4, false, nullptr);
    EXPECT_EQ (listener.changes.size(), 3u);
}

// Listeners are called while the store holds the read side of its lock, and registering needs the
// write side. Trying that from inside a callback on the same thread ends in a std::system_error
// with EDEADLK, not in a hang.
TEST_F (StoreTest, ListenerAddingAListenerDuringNotificationGetsSystemError)
{
    struct Registrar : PluginParamsListener
    {
        PluginParams* store = nullptr;
        RecordingListener extra;
        int code = 0;

        void paramFloatChanged (int, bool, float, float) override
        {
            try
            {
                store->addListener (&extra);
            }
            catch (const std::system_error& e)
            {
                // The code is kept because EXPECT_THROW checks only the type. Rethrowing lets the
                // error travel through the notification to the caller of setFloat.
                code = e.code().value();
                throw;
            }
        }
    } registrar;

    registrar.store = &store;
    store.addListener (&registrar);

    EXPECT_THROW (store.setFloat (PluginParamFloat::ditherStrength, false, nullptr, 0.5f), std::system_error);
    EXPECT_EQ (registrar.code, EDEADLK);
    EXPECT_EQ (store.getFloat (PluginParamFloat::ditherStrength), 0.5f); // the value stays stored

    // The lock is free again: removing works and later sets notify normally.
    store.removeListener (&registrar);
    store.setFloat (PluginParamFloat::ditherStrength, false, nullptr, 0.25f);
    EXPECT_EQ (listener.changes.back().newValue, 0.25f);
}

// The calling order is the fixture's listener, thrower, later. The exception leaves through setInt
// after the value is stored, so the first has heard of the change, later has not, and the store
// keeps 2.
TEST_F (StoreTest, ThrowingListenerLeavesLockFreeAndValueStored)
{
    struct Thrower : PluginParamsListener
    {
        void paramIntChanged (int, int, int, bool) override { throw std::runtime_error ("listener failed"); }
    } thrower;

    RecordingListener later;
    store.addListener (&thrower);
    store.addListener (&later);

    EXPECT_THROW (store.setInt (PluginParamInt::outputType, 2, false, nullptr), std::runtime_error);
    EXPECT_EQ (store.getInt (PluginParamInt::outputType), 2);
    EXPECT_TRUE (later.changes.empty()); // later listeners are not told

    // Write side is available: a hang or an error here would mean the read side leaked.
    store.removeListener (&thrower);
    store.removeListener (&later);
    store.setInt (PluginParamInt::outputType, 1, false, nullptr);
    EXPECT_EQ (listener.changes.back().newValue, 1.0f);
}

// Types 0 to 4 are per channel and 5 to 9 are the same windows channel-linked, so unlinking
// subtracts 5: type 8 is a linked peak type with window 3 and unlinks to 3. Integrated breaks the
// pattern, with 10 unlinked and 11 linked, both with window 5.
TEST (LoudnessTypes, HelpersFollowTheSharedNumbering)
{
    // type: lufs, integrated, peak, linked, perChannel, window, unlinked
    struct Row
    {
        int type;
        bool lufs, integrated, peak, linked, perChannel;
        int window, unlinked;
    };
    // The rows -1, 12 and 13 lie outside the numbering and give window 0 and type 0. As 13 still
    // counts as per channel and 12 does not, isPerChannelType cannot be replaced by the negation
    // of isChannelLinked.
    const Row rows[] = {
        { -1, false, false, false, false, false, 0, 0 },
        { 0, true, false, false, false, true, 0, 0 },
        { 1, true, false, false, false, true, 1, 1 },
        { 2, false, false, false, false, true, 2, 2 },
        { 3, false, false, true, false, true, 3, 3 },
        { 4, false, false, true, false, true, 4, 4 },
        { 5, true, false, false, true, false, 0, 0 },
        { 6, true, false, false, true, false, 1, 1 },
        { 7, false, false, false, true, false, 2, 2 },
        { 8, false, false, true, true, false, 3, 3 },
        { 9, false, false, true, true, false, 4, 4 },
        { 10, true, true, false, false, true, 5, 10 },
        { 11, true, true, false, true, false, 5, 10 },
        { 12, false, false, false, false, false, 0, 0 },
        { 13, false, false, false, false, true, 0, 0 },
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (PluginParams::isLufsType (r.type), r.lufs) << r.type;
        EXPECT_EQ (PluginParams::isIntegratedType (r.type), r.integrated) << r.type;
        EXPECT_EQ (PluginParams::isPeakType (r.type), r.peak) << r.type;
        EXPECT_EQ (PluginParams::isChannelLinked (r.type), r.linked) << r.type;
        EXPECT_EQ (PluginParams::isPerChannelType (r.type), r.perChannel) << r.type;
        EXPECT_EQ (PluginParams::getWindowType (r.type), r.window) << r.type;
        EXPECT_EQ (PluginParams::toUnlinkedType (r.type), r.unlinked) << r.type;
    }

    struct Window
    {
        int window;
        int unlinked;
        int linked;
    };
    // Going back from window to type, linking adds 5 for windows 0 to 4, while window 5 gives 10
    // or 11. Numbers outside 0 to 5, such as 6 and -2, are treated as window 0.
    for (auto w : { Window { 0, 0, 5 }, Window { 1, 1, 6 }, Window { 4, 4, 9 }, Window { 5, 10, 11 }, Window { 6, 0, 5 }, Window { -2, 0, 5 } })
    {
        EXPECT_EQ (PluginParams::toLoudnessType (w.window, false), w.unlinked) << w.window;
        EXPECT_EQ (PluginParams::toLoudnessType (w.window, true), w.linked) << w.window;
    }
}

TEST (LoudnessTypes, ContourTypeMappings)
{
    // Each pair is an input and its expected result. The results skip 3 to 5, which the SPL
    // mapping below uses, and the unknown inputs 5 and -1 get the same result as 0.
    const int iir[][2] = { { 0, 1 }, { 1, 2 }, { 2, 6 }, { 3, 7 }, { 4, 8 }, { 5, 1 }, { -1, 1 } };
    for (auto& m : iir)
        EXPECT_EQ (PluginParams::iirContourToContourType (m[0]), m[1]) << m[0];

    // Inputs 0 to 2 become 3 to 5; 3 is unknown and gets the result of 0.
    const int spl[][2] = { { 0, 3 }, { 1, 4 }, { 2, 5 }, { 3, 3 } };
    for (auto& m : spl)
        EXPECT_EQ (PluginParams::splContourToContourType (m[0]), m[1]) << m[0];

    // Inputs 1 to 3 move up by one, so no row yields 1; the unknown inputs 4 and -1 fall back to
    // 0.
    const int upgrade[][2] = { { 0, 0 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 0 }, { -1, 0 } };
    for (auto& m : upgrade)
        EXPECT_EQ (PluginParams::upgradeIIRContourType (m[0]), m[1]) << m[0];
}

/*
 * Checks resetting a parameter store to its defaults: which set calls run, in what order, with
 * which change source, and what they leave behind. The expected order is compact text that expand
 * turns into (kind, index) steps, and stepsOf brings the recorded notifications into the same form
 * for comparison. As the store reports a set only when the value changes, tests that look at the
 * steps first move the values off their defaults with perturbAll and then clear the recorder.
 */
#include "ParamsTestHelpers.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>

namespace
{
// The full reset order, written out as kind letter and index or range;
// T is the timing group (floats 0 to 3, then int 0).
const char* const fullResetOrder =
    "f17-22 f42-45 i4 f23-28 f46-49 i5 f139-142 i29 i30 f148-150 f197-200 f151-154 f191-195 "
    "i47-49 i64-68 i70 i71 i31 i32 i69 i33 i37 i41-46 b31 b32 b86 f29 f30 f33 f34 f40 f41 "
    "i6 i21-23 i25 i24 f97 i12 f4-7 i1 i28 i16 i50-53 i17 i27 i18-20 "
    "f85 f86 f102 f103 f82 f83 f87 f88 f135-138 f37-39 i7 i8 i26 f9-11 f8 f98-100 i11 "
    "b1 b9 b10 b12 b82 b19 b83-85 b13 b39 b11 b14 b15 b17 b16 b18 b20 b21 b68-70 b22-30 b35 b36 "
    "b42-53 b40 b41 b54-59 b63 f31 f32 f35 f36 i9 i10 i38-40 T f12-16 i34 i35 i2 i3 i13 i36 i72 i73 "
    "f50-61 f77-79 f74 f75 f72 f73 f76 f101 f196 f84 f155-161 f104 f143 f144 f147 f145 f146 f105 f106 "
    "f62-68 f90 f89 f69-71 f91-96 f205 f206 b0 b2-6 b33 b7 b8 b34 b67 b37 b38 b60-62 b65 b66 b64";

using Step = std::pair<int, int>; // kind (0 int, 1 float, 2 bool), index

// Keeps the order of the text. A token is a kind letter plus an index or an inclusive range:
// "f17-22" gives six float steps, (1, 17) to (1, 22), and "i4" gives (0, 4).
std::vector<Step> expand (const std::string& order)
{
    std::vector<Step> steps;
    std::istringstream in (order);
    std::string token;

    while (in >> token)
    {
        // T must be caught before the letter test below, which would take it for a bool and then
        // find no number to read.
        if (token == "T")
        {
            for (int i = 0; i <= 3; ++i)
                steps.emplace_back (1, i);
            steps.emplace_back (0, 0);
            continue;
        }

        const int kind = token[0] == 'i' ? 0 : token[0] == 'f' ? 1
                                                               : 2;
        const auto dash = token.find ('-');
        // Without a dash, dash is npos and the count is cut to the rest of the token, so "i70"
        // yields 70. In "f139-142" the dash is at 4 and the count 3 picks out 139.
        const int first = std::stoi (token.substr (1, dash - 1));
        const int last = dash == std::string::npos ? first : std::stoi (token.substr (dash + 1));

        for (int i = first; i <= last; ++i)
            steps.emplace_back (kind, i);
    }

    return steps;
}

std::vector<Step> stepsOf (const RecordingListener& l)
{
    std::vector<Step> steps;
    for (const auto& c : l.changes)
        steps.emplace_back (c.kind, c.index);
    return steps;
}

// Moves every value away from its default so that each set step notifies.
void perturbAll (PluginParams& store)
{
    // The added half and one arrive unchanged because this store has no ranges; a range could
    // clamp a value back onto its default, and that step would then go unrecorded. Parameters
    // outside the reset are moved too, so a stray set on one of them would show.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        store.setFloat (i, false, nullptr, store.getDefinitions().floats[(size_t) i].defaultValue + 0.5f);
    for (int i = 0; i < PluginParams::numInts; ++i)
        store.setInt (i, store.getDefinitions().ints[(size_t) i].defaultValue + 1, false, nullptr);
    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        // A bool definition holds a rule, not a value. The result is true for on, true for
        // onOutsideStandalone unless JUCE reports a standalone application, and otherwise false;
        // the opposite is then stored.
        const auto rule = store.getDefinitions().bools[(size_t) i].defaultValue;
        const bool resetValue = rule == PluginBoolDefault::on
                                || (rule == PluginBoolDefault::onOutsideStandalone && ! juce::JUCEApplicationBase::isStandaloneApp());
        store.setBool (i, ! resetValue, false, nullptr);
    }
}

// Makes JUCE's standalone-application test answer true for the scope.
struct ScopedStandalone
{
    static juce::JUCEApplicationBase* noApplication() { return nullptr; }

    ScopedStandalone() : saved (juce::JUCEApplicationBase::createInstance)
    {
        // JUCE's test only asks whether this pointer is set, so a function that creates nothing is
        // enough.
        juce::JUCEApplicationBase::createInstance = &noApplication;
    }

    // The pointer is global to the process; left in place, it would change the reset value of
    // hostBPM in later tests.
    ~ScopedStandalone() { juce::JUCEApplicationBase::createInstance = saved; }

    juce::JUCEApplicationBase::CreateInstanceFunction saved;
};

// Gives each test a fresh store with a recorder attached. The member order matters: registration
// is built last and destroyed first, so the recorder is detached while it and the store still
// exist.
struct DefaultsTest : ::testing::Test
{
    LoudnessParams store;
    RecordingListener listener;
    ScopedListener registration { store, listener };
};
} // namespace

// Since perturbAll makes each reset step a real change, the recording shows the whole sequence,
// and an extra, missing or misplaced call fails the comparison.
TEST_F (DefaultsTest, FullResetMakesTheFixedSequenceOfSetCalls)
{
    perturbAll (store);
    listener.changes.clear();

    store.setDefaults (true, true, true, nullptr);

    const auto expected = expand (fullResetOrder);
    ASSERT_EQ (expected.size(), 282u);
    EXPECT_EQ (stepsOf (listener), expected);

    int floats = 0, ints = 0, bools = 0;
    for (const auto& [kind, index] : expected)
        (kind == 0 ? ints : kind == 1 ? floats
                                      : bools)++;
    EXPECT_EQ (floats, 144);
    EXPECT_EQ (ints, 62);
    EXPECT_EQ (bools, 76);
}

// The reset is given true as its change source and hands it on for all steps but bools 22 to 30,
// which are reported with false.
TEST_F (DefaultsTest, SnapshotSwitchesAreResetAsUserEdits)
{
    perturbAll (store);
    listener.changes.clear();

    store.setDefaults (true, true, true, nullptr);

    for (const auto& c : listener.changes)
    {
        const bool snapshot = c.kind == 2 && c.index >= 22 && c.index <= 30;
        EXPECT_EQ (c.changeSource, ! snapshot) << c.kind << "/" << c.index;
    }
}

// Floats are compared exactly, without tolerance. Bools have no loop over the definitions, which
// hold rules rather than values for them, so a sample is checked at the end.
TEST_F (DefaultsTest, FullResetYieldsTheDefaultValues)
{
    store.resetToDefaults (true, true, false);

    const auto& d = store.getDefinitions();
    for (int i = 0; i < PluginParams::numFloats; ++i)
        EXPECT_EQ (store.getFloat (i), d.floats[(size_t) i].defaultValue) << d.floats[(size_t) i].id;
    for (int i = 0; i < PluginParams::numInts; ++i)
        EXPECT_EQ (store.getInt (i), d.ints[(size_t) i].defaultValue) << d.ints[(size_t) i].id;

    // Values as a user of the plug-in sees them after a reset.
    struct F
    {
        PluginParamFloat p;
        float v;
    };
    for (auto f : { F { PluginParamFloat::blockSize, 2048 }, F { PluginParamFloat::blockSizeMs, 30 }, F { PluginParamFloat::blockSizeBeatsDen, 64 },
                    F { PluginParamFloat::lookaheadBudget, 256 }, F { PluginParamFloat::attackMs, 30 }, F { PluginParamFloat::releaseMs, 120 },
                    F { PluginParamFloat::sourceR, 61 }, F { PluginParamFloat::sourceG, 104 }, F { PluginParamFloat::sourceB, 130 },
                    F { PluginParamFloat::normalR, 241 }, F { PluginParamFloat::normalG, 241 }, F { PluginParamFloat::normalB, 241 },
                    F { PluginParamFloat::targetR, 114 }, F { PluginParamFloat::targetG, 137 }, F { PluginParamFloat::targetB, 151 },
                    F { PluginParamFloat::outputR, 74 }, F { PluginParamFloat::outputG, 79 }, F { PluginParamFloat::outputB, 84 },
                    F { PluginParamFloat::bucketCount, -1 }, F { PluginParamFloat::referenceOffsetMin, -48 }, F { PluginParamFloat::dryWet, 100 },
                    F { PluginParamFloat::bpm, 128 }, F { PluginParamFloat::referenceSPL, 83 }, F { PluginParamFloat::targetSPL, 83 },
                    F { PluginParamFloat::contourWeight, 30 }, F { PluginParamFloat::calibrationOffset, -18 },
                    F { PluginParamFloat::detectorEQMidBandQ, 0.707f }, F { PluginParamFloat::compensationTargetLoudness, -14 },
                    F { PluginParamFloat::shortTermWindowMs, 3000 }, F { PluginParamFloat::ditherStrength, 0.04f } })
        EXPECT_EQ (store.getFloat (f.p), f.v) << static_cast<int> (f.p);

    struct I
    {
        PluginParamInt p;
        int v;
    };
    for (auto i : { I { PluginParamInt::blockSizeUnits, 1 }, I { PluginParamInt::loudnessTypeV2, 5 }, I { PluginParamInt::fftWindowSize, 6 },
                    I { PluginParamInt::loudnessContourType, 3 }, I { PluginParamInt::SPLContourType, 1 }, I { PluginParamInt::timingModeV3, 2 },
                    I { PluginParamInt::syncThresholdMode, 3 }, I { PluginParamInt::phaseMode, 0 } })
        EXPECT_EQ (store.getInt (i.p), i.v) << static_cast<int> (i.p);

    struct B
    {
        PluginParamBool p;
        bool v;
    };
    for (auto b : { B { PluginParamBool::delayCompensation, true }, B { PluginParamBool::bypass, false }, B { PluginParamBool::preferDark, true },
                    B { PluginParamBool::snapshotShowOut, true }, B { PluginParamBool::snapshotEnableSrc, false },
                    B { PluginParamBool::channelLinkTruePeak, false }, B { PluginParamBool::channelLinkIntegrated, true },
                    B { PluginParamBool::adaptiveSPL, true }, B { PluginParamBool::showCompanion, true }, B { PluginParamBool::hostBPM, true } })
        EXPECT_EQ (store.getBool (b.p), b.v) << static_cast<int> (b.p);
}

// No token of fullResetOrder covers, for instance, float 120 (limiterAttackTruePeak), int 57
// (eqBand2Type) or bool 75 (eqBand2Enabled). The values set here differ from the zeros of a fresh
// store, so being cleared would show as well.
TEST_F (DefaultsTest, ResetLeavesParametersOfAbsentFeaturesAlone)
{
    store.setFloat (PluginParamFloat::limiterAttackTruePeak, false, nullptr, 7.5f);
    store.setFloat (PluginParamFloat::programChangeChannel, false, nullptr, 3.0f);
    store.setInt (PluginParamInt::eqBand2Type, 3, false, nullptr);
    store.setInt (PluginParamInt::meterTypeV2, 4, false, nullptr);
    store.setBool (PluginParamBool::eqBand2Enabled, true, false, nullptr);

    store.setDefaults (true, true, false, nullptr);

    EXPECT_EQ (store.getFloat (PluginParamFloat::limiterAttackTruePeak), 7.5f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::programChangeChannel), 3.0f);
    EXPECT_EQ (store.getInt (PluginParamInt::eqBand2Type), 3);
    EXPECT_EQ (store.getInt (PluginParamInt::meterTypeV2), 4);
    EXPECT_TRUE (store.getBool (PluginParamBool::eqBand2Enabled));
}

// The second reset finds the values already in place, so no set is a real change. A NaN default in
// the sequence would fail here, because NaN never equals itself and is reported on each set.
TEST_F (DefaultsTest, SecondFullResetNotifiesNobody)
{
    store.setDefaults (true, true, true, nullptr);
    listener.changes.clear();

    store.setDefaults (true, true, true, nullptr);
    EXPECT_TRUE (listener.changes.empty());
}

// The first argument selects the general group, the second the timing group. With both false
// nothing is set; with one of them only that group's steps run, 5 for timing and 282 - 5 = 277 for
// the rest.
TEST_F (DefaultsTest, GroupsSelectWhatIsReset)
{
    perturbAll (store);
    listener.changes.clear();

    store.setDefaults (false, false, true, nullptr);
    EXPECT_TRUE (listener.changes.empty());

    store.setDefaults (false, true, true, nullptr);
    EXPECT_EQ (stepsOf (listener), (std::vector<Step> { { 1, 0 }, { 1, 1 }, { 1, 2 }, { 1, 3 }, { 0, 0 } }));

    // A full reset without timing leaves the timing group where it is.
    perturbAll (store);
    listener.changes.clear();
    store.setDefaults (true, false, true, nullptr);
    EXPECT_EQ (listener.changes.size(), 282u - 5u);
    for (const auto& c : listener.changes)
        EXPECT_FALSE ((c.kind == 1 && c.index <= 3) || (c.kind == 0 && c.index == 0));
}

// The filter gets the kind and index of a step, and returning true keeps the stored value. Kind 1,
// index 50 is sourceR, so it stays at 1 while sourceG goes to its default 104.
TEST_F (DefaultsTest, FilterKeepsWhatItNames)
{
    store.setFloat (PluginParamFloat::sourceR, false, nullptr, 1.0f);
    store.setFloat (PluginParamFloat::sourceG, false, nullptr, 1.0f);

    store.setDefaults (true, true, false, [] (int kind, int index) { return kind == 1 && index == 50; });

    EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), 1.0f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::sourceG), 104.0f);
}

// One store is reset in both modes, which shows that the rule is evaluated at each reset and not
// once at construction.
TEST_F (DefaultsTest, HostBpmFollowsTheRunMode)
{
    store.setDefaults (true, true, true, nullptr);
    EXPECT_TRUE (store.getBool (PluginParamBool::hostBPM));

    {
        ScopedStandalone standalone;
        ASSERT_TRUE (juce::JUCEApplicationBase::isStandaloneApp());
        store.setDefaults (true, true, true, nullptr);
        EXPECT_FALSE (store.getBool (PluginParamBool::hostBPM));
    }

    EXPECT_FALSE (juce::JUCEApplicationBase::isStandaloneApp());
}

// Each step stores its value before listeners are told, and a throw rolls nothing back. attackMs
// is the second step and keeps its 30; attackUnits goes from 0 to 1 and triggers the throw;
// releaseMs would come later and stays at the 0 of a fresh store.
TEST_F (DefaultsTest, ResetStopsAtAThrowingListener)
{
    struct Thrower : PluginParamsListener
    {
        void paramIntChanged (int index, int, int, bool) override
        {
            if (index == 4) // attackUnits, the eleventh step
                throw std::runtime_error ("stop");
        }
    } thrower;

    store.addListener (&thrower);
    EXPECT_THROW (store.setDefaults (true, true, false, nullptr), std::runtime_error);
    store.removeListener (&thrower);

    EXPECT_EQ (store.getFloat (PluginParamFloat::attackMs), 30.0f); // before the failing step
    EXPECT_EQ (store.getInt (PluginParamInt::attackUnits), 1);      // the failing step's value stays stored
    EXPECT_EQ (store.getFloat (PluginParamFloat::releaseMs), 0.0f); // later steps never ran
}

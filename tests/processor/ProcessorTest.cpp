#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <random>

QEL_DEFINE_ALLOCATION_COUNTER()

namespace
{
class Processor : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

juce::MemoryBlock binaryOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Every host parameter moved away from its current value, as a user would.
void moveEveryParameter (juce::AudioProcessor& p, bool up)
{
    for (auto* parameter : p.getParameters())
    {
        const float value = parameter->getValue();
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        parameter->setValueNotifyingHost (up || isSwitch ? (value < 0.5f ? 1.0f : 0.0f) : (value < 0.5f ? 0.7f : 0.2f));
    }
}

std::vector<float> valuesOf (juce::AudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

constexpr int gainChangeWrite = static_cast<int> (PluginParamFloat::gainChangeWrite);
constexpr int gainReduction = static_cast<int> (PluginParamFloat::gainReduction);
constexpr int attackMs = static_cast<int> (PluginParamFloat::attackMs);
} // namespace

TEST_F (Processor, ConstructionEmbedsTheEngineAndFillsTheSlotsWithTheDefaults)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    EXPECT_EQ (&p.getParams(), static_cast<PluginParams*> (&p.getLoudness()));
    EXPECT_EQ (p.getParameters().size(), 117);
    EXPECT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getActiveState(), 0);
    for (int n = 0; n < LoudnessAudioProcessor::numSlots; ++n)
    {
        EXPECT_TRUE (p.getABSlot (n).hasState) << n;
        EXPECT_FLOAT_EQ (p.getABSlot (n).floats[(size_t) attackMs], p.getLoudness().getFloat (attackMs));
    }
    EXPECT_FALSE (p.getLoudness().editorOpen.load());
    EXPECT_TRUE (p.getGainChangeWriter().isTimerRunning());

    // A store change reaches the host parameter.
    p.getLoudness().setFloat (attackMs, false, nullptr, 120.0f);
    EXPECT_FLOAT_EQ (p.getHostFloatParameter (attackMs)->get(), 120.0f);
    // A host change reaches the engine's store.
    *p.getHostFloatParameter (attackMs) = 250.0f;
    EXPECT_FLOAT_EQ (p.getLoudness().getFloat (attackMs), 250.0f);
}

TEST_F (Processor, StateRoundTripIntoAFreshProcessor)
{
    LoudnessAudioProcessor source (PluginAudioProcessor::defaultProductId);
    // The latency parameters take effect too, as after the editor applies them, so that every
    // value (and every range that follows the look-ahead budget) is in effect when it is saved.
    source.allowLatencyChanges = true;
    moveEveryParameter (source, true);
    source.editorWidth = 1300;
    source.editorHeight = 700;
    source.switchToSlot (2); // slot 2 becomes active with the moved values
    moveEveryParameter (source, false);
    const auto saved = stateOf (source);
    const auto savedValues = valuesOf (source);

    auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QELTonlane");
    EXPECT_FALSE (xml->hasAttribute ("gainChangeWrite"));
    EXPECT_FALSE (xml->hasAttribute ("gainReduction"));
    EXPECT_TRUE (xml->hasAttribute ("presetMatchHint"));
    EXPECT_TRUE (xml->hasAttribute ("loadedPresetForcesLoadPresetRanges"));
    ASSERT_NE (xml->getChildByName ("ABSlotsStringIDs"), nullptr);
    EXPECT_EQ (xml->getChildByName ("ABSlotsStringIDs")->getIntAttribute ("activeSlot"), 2);

    LoudnessAudioProcessor target (PluginAudioProcessor::defaultProductId);
    ASSERT_TRUE (target.loadStateInformation (saved.getData(), (int) saved.getSize()));
    const auto restored = valuesOf (target);
    const auto& parameters = target.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        if (withId->paramID == "gainChangeWrite" || withId->paramID == "gainReduction")
            continue;
        EXPECT_NEAR (restored[(size_t) i], savedValues[(size_t) i], 1.0e-6f) << withId->paramID;
    }
    EXPECT_EQ (target.editorWidth, 1300);
    EXPECT_EQ (target.editorHeight, 700);
    EXPECT_EQ (target.getActiveState(), LoudnessAudioProcessor::SLOT_C);
    EXPECT_FLOAT_EQ (target.getLoudness().getFloat (gainChangeWrite), 0.0f);
    EXPECT_FALSE (target.getUndoManager().canUndo());
    EXPECT_EQ (stateOf (target), stateOf (source));
}

TEST_F (Processor, BlobsThatAreNotAStateOfThisProductChangeNothing)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    *p.getHostFloatParameter (attackMs) = 700.0f;
    p.editorWidth = 1111;
    const auto before = stateOf (p);

    LoudnessAudioProcessor other ("QELKrelvo");
    *other.getHostFloatParameter (attackMs) = 5.0f;
    const auto foreign = stateOf (other);
    EXPECT_EQ (xmlOf (foreign)->getTagName(), "QELKrelvo");

    juce::MemoryBlock magicOnly ("VC2!\xff\xff\xff\x7f", 8);
    juce::MemoryBlock lying ("VC2!\xff\xff\xff\x7f<QELTonlane attackMs=\"5\"/>", 34);
    const juce::MemoryBlock truncated (before.getData(), before.getSize() / 2);

    for (const auto& blob : { juce::MemoryBlock(), juce::MemoryBlock (8, true), magicOnly, lying, truncated, foreign })
    {
        EXPECT_FALSE (p.loadStateInformation (blob.getData(), (int) blob.getSize())) << blob.getSize();
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (p), before) << "blob of " << blob.getSize() << " bytes";
    }
    EXPECT_FALSE (p.loadStateInformation (nullptr, 100));
    EXPECT_FALSE (p.loadStateInformation (before.getData(), -5));
    EXPECT_FLOAT_EQ (p.getLoudness().getFloat (attackMs), 700.0f);
}

namespace
{
// The normal test run fuzzes 1,500 blobs from one seed; the sanitized run raises the count and
// spreads it over processes with their own seeds (QEL_STATE_FUZZ_BLOBS, QEL_STATE_FUZZ_SEED).
long fuzzSetting (const char* name, long fallback)
{
    if (const char* text = std::getenv (name))
    {
        const long value = std::strtol (text, nullptr, 10);
        if (value > 0 && value <= 10'000'000)
            return value;
    }
    return fallback;
}

// A state of this product is a JUCE binary XML container (magic number, text length, text) whose
// length matches the bytes that are there, whose XML the nesting guard lets through and whose root
// element is the product's. Anything else must be refused.
bool isAStateOfThisProduct (const juce::MemoryBlock& blob)
{
    if (blob.getSize() <= 8)
        return false;
    const auto declaredLength = juce::ByteOrder::littleEndianInt (blob.begin() + 4);
    if (declaredLength == 0 || (std::int64_t) declaredLength > (std::int64_t) blob.getSize() - 8)
        return false;
    // Checked first: JUCE's reader would not survive what the guard refuses.
    if (PluginNestingLimit::scanStateBlob (blob.getData(), (int) blob.getSize()).refused())
        return false;
    const auto xml = xmlOf (blob);
    return xml != nullptr && xml->hasTagName (PluginAudioProcessor::defaultProductId);
}
} // namespace

TEST_F (Processor, FuzzedBlobsNeverCrashAndInvalidOnesChangeNothing)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 256);
    auto current = stateOf (p);
    const auto valid = current;
    LoudnessAudioProcessor other ("QELKrelvo");
    *other.getHostFloatParameter (attackMs) = 5.0f;
    const auto foreign = stateOf (other);
    const auto seed = static_cast<std::mt19937::result_type> (fuzzSetting ("QEL_STATE_FUZZ_SEED", 2024));
    std::mt19937 random (seed);

    enum Kind
    {
        randomBytes,
        bitFlips,
        truncated,
        xmlCharacters,
        foreignState,
        empty,
        eightBytes,
        nested,
        numKinds
    };
    // Elements nested inside the root element, up to four times the limit: balanced ones of a depth
    // within the limit make a state that restores, deeper ones or unclosed ones are refused. (Most
    // are refused: a restore costs far more than a refusal.)
    int nestedAccepted = 0, nestedRefused = 0;
    auto nestedBlob = [&] {
        const auto depth = 1 + (int) (random() % (4 * PluginNestingLimit::maximumDepth));
        const bool closed = random() % 4 != 0;
        const auto inner = juce::String::repeatedString ("<n>", depth) + (closed ? juce::String::repeatedString ("</n>", depth) : juce::String());
        // The root element is the first level.
        (closed && depth < PluginNestingLimit::maximumDepth ? nestedAccepted : nestedRefused) += 1;
        return stateContainerOf (withInsideRoot (stateTextOf (valid), inner));
    };
    auto mutated = [&] (int kind) {
        juce::MemoryBlock blob (kind == foreignState ? foreign : valid);
        auto* bytes = static_cast<std::uint8_t*> (blob.getData());
        switch (kind)
        {
            case randomBytes:
            {
                juce::MemoryBlock noise ((size_t) (random() % 4096));
                for (size_t i = 0; i < noise.getSize(); ++i)
                    noise[i] = (char) random();
                return noise;
            }
            case bitFlips: // anywhere, the length field included
                for (int flip = 0; flip < 1 + (int) (random() % 8); ++flip)
                    bytes[random() % blob.getSize()] ^= (std::uint8_t) (1u << (random() % 8));
                return blob;
            case truncated: // cut into the text (dropping only the final zero byte leaves it whole)
                blob.setSize (random() % (blob.getSize() - 1));
                return blob;
            case xmlCharacters:
            {
                static const char chars[] = "<>\"=/ &;#x0123456789.-eE";
                for (int n = 0; n < 1 + (int) (random() % 6); ++n)
                    bytes[8 + random() % (blob.getSize() - 8)] = (std::uint8_t) chars[random() % (sizeof (chars) - 1)];
                return blob;
            }
            case foreignState: // another product's state, whole or bit-flipped
                if (random() % 2 == 0)
                    bytes[random() % blob.getSize()] ^= (std::uint8_t) (1u << (random() % 8));
                return blob;
            case empty:
                return juce::MemoryBlock();
            case nested:
                return nestedBlob();
            default: // eight bytes: the header of a state with no text, or random ones
            {
                juce::MemoryBlock header (valid.getData(), 8);
                if (random() % 2 == 0)
                    for (size_t i = 0; i < header.getSize(); ++i)
                        header[i] = (char) random();
                return header;
            }
        }
    };

    const int count = static_cast<int> (fuzzSetting ("QEL_STATE_FUZZ_BLOBS", 1500));
    int accepted = 0, refused = 0;
    for (int i = 0; i < count; ++i)
    {
        const int kind = i % numKinds;
        const int nestedAcceptedBefore = nestedAccepted;
        const auto blob = mutated (kind);
        // The host's entry point; it reports nothing, so the blob's form tells what must happen.
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto now = stateOf (p);
        if (kind == nested)
            ASSERT_EQ (nestedAccepted > nestedAcceptedBefore, isAStateOfThisProduct (blob)) << "blob " << i;
        if (isAStateOfThisProduct (blob))
        {
            accepted += now != current ? 1 : 0;
            current = now;
        }
        else
        {
            ++refused;
            ASSERT_EQ (now, current) << "blob " << i << " of kind " << kind << ", " << blob.getSize() << " bytes";
        }
        for (auto* parameter : p.getParameters())
        {
            const float value = parameter->getValue();
            ASSERT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << "blob " << i;
        }
    }
    std::cout << "state fuzz: " << count << " blobs from seed " << seed << ", " << refused << " not a state of this product, "
              << accepted << " accepted with a change\n";
    EXPECT_GT (refused, count / 2);
    EXPECT_GT (accepted, 0);
    EXPECT_GT (nestedAccepted, 0);
    EXPECT_GT (nestedRefused, 0);
    EXPECT_LE (p.getLoudness().getSnapshots().getChannelCount(), 2);

    // The processor still processes.
    juce::AudioBuffer<float> block (4, 256);
    juce::MidiBuffer midi;
    block.clear();
    p.processBlock (block, midi);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (block.getSample (channel, i)));
}

TEST_F (Processor, ASnapshotChannelCountInTheStateNeverResizesTheEngine)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 256);
    const int channels = p.getLoudness().getSnapshots().getChannelCount();
    ASSERT_EQ (channels, 2);

    auto xml = xmlOf (stateOf (p));
    const float spectrum[4] { 1.0f, 2.0f, 3.0f, 4.0f };
    for (const int claimed : { 64, 1000000, -3 })
    {
        SCOPED_TRACE (claimed);
        auto* snapshots = new juce::XmlElement ("Snapshots");
        snapshots->setAttribute ("channelCount", claimed);
        auto* source = snapshots->createNewChildElement (LoudnessParams::getMeasurementTypeStr (0));
        source->setAttribute ("binCount", 4);
        const auto data = juce::MemoryBlock (spectrum, sizeof (spectrum)).toBase64Encoding();
        source->setAttribute (LoudnessSnapshots::getSpectrumPropertyName (0), data);
        source->setAttribute (LoudnessSnapshots::getSpectrumPropertyName (40), data);
        auto copy = std::make_unique<juce::XmlElement> (*xml);
        copy->addChildElement (snapshots);
        const auto blob = binaryOf (*copy);

        EXPECT_TRUE (p.loadStateInformation (blob.getData(), (int) blob.getSize()));
        EXPECT_EQ (p.getLoudness().getSnapshots().getChannelCount(), channels);
        const auto& stored = p.getLoudness().getSnapshots().getData (0).stored;
        EXPECT_LE (stored.spectra.size(), (size_t) channels);
    }
}

TEST_F (Processor, ABSlotsSwitchStoreAndTravelInTheState)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const float defaultAttack = p.getLoudness().getFloat (attackMs);

    // Slot A keeps the defaults; slot B gets an edit.
    p.switchToSlot (1);
    EXPECT_EQ (p.getActiveState(), 1);
    *p.getHostFloatParameter (attackMs) = 400.0f;
    p.switchToSlot (0);
    EXPECT_FLOAT_EQ (p.getLoudness().getFloat (attackMs), defaultAttack);
    EXPECT_FLOAT_EQ (p.getHostFloatParameter (attackMs)->get(), defaultAttack);
    p.switchToSlot (1);
    EXPECT_FLOAT_EQ (p.getLoudness().getFloat (attackMs), 400.0f);

    // The active slot and the stored slots survive a save and restore, also through the file format.
    p.switchToSlot (LoudnessAudioProcessor::SLOT_C);
    *p.getHostFloatParameter (attackMs) = 900.0f;
    const auto saved = stateOf (p);
    const auto savedXml = xmlOf (saved);
    const auto* slots = savedXml->getChildByName ("ABSlotsStringIDs");
    ASSERT_NE (slots, nullptr);
    EXPECT_EQ (slots->getIntAttribute ("activeSlot"), 2);
    EXPECT_EQ (slots->getNumChildElements(), 3);
    EXPECT_DOUBLE_EQ (slots->getChildElement (1)->getDoubleAttribute ("f_attackMs"), 400.0);
    EXPECT_DOUBLE_EQ (slots->getChildElement (2)->getDoubleAttribute ("f_attackMs"), 900.0);
    EXPECT_FALSE (slots->getChildElement (0)->hasAttribute ("f_gainChangeWrite"));

    LoudnessAudioProcessor q (PluginAudioProcessor::defaultProductId);
    ASSERT_TRUE (q.loadStateInformation (saved.getData(), (int) saved.getSize()));
    EXPECT_EQ (q.getActiveState(), LoudnessAudioProcessor::SLOT_C);
    EXPECT_FLOAT_EQ (q.getLoudness().getFloat (attackMs), 900.0f);
    q.switchToSlot (1);
    EXPECT_FLOAT_EQ (q.getLoudness().getFloat (attackMs), 400.0f);
    q.switchToSlot (0);
    EXPECT_FLOAT_EQ (q.getLoudness().getFloat (attackMs), defaultAttack);
}

TEST_F (Processor, ABSlotChildrenOutOfRangeOrMissingAreHandled)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    auto xml = xmlOf (stateOf (p));
    auto* slots = xml->getChildByName ("ABSlotsStringIDs");
    ASSERT_NE (slots, nullptr);
    slots->setAttribute ("activeSlot", 7);
    slots->getChildElement (1)->setAttribute ("hasState", false);
    slots->getChildElement (2)->setAttribute ("slot", 9);
    const auto blob = binaryOf (*xml);
    ASSERT_TRUE (p.loadStateInformation (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (p.getActiveState(), 0);
    EXPECT_TRUE (p.getABSlot (0).hasState);
    EXPECT_FALSE (p.getABSlot (1).hasState);
    EXPECT_FALSE (p.getABSlot (2).hasState);

    // Recalling an empty slot changes nothing.
    *p.getHostFloatParameter (attackMs) = 333.0f;
    EXPECT_FALSE (p.recallABSlot (1));
    EXPECT_FLOAT_EQ (p.getLoudness().getFloat (attackMs), 333.0f);

    // A state without the slots child leaves the slots as they were.
    xml->removeChildElement (xml->getChildByName ("ABSlotsStringIDs"), true);
    const auto withoutSlots = binaryOf (*xml);
    ASSERT_TRUE (p.loadStateInformation (withoutSlots.getData(), (int) withoutSlots.getSize()));
    EXPECT_FALSE (p.getABSlot (1).hasState);
    EXPECT_TRUE (p.getABSlot (0).hasState);
}

TEST_F (Processor, StateKeysAndLegacyProperties)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    auto xml = xmlOf (stateOf (p));
    xml->setAttribute ("presetMatchHint", "My Preset");
    xml->setAttribute ("loadedPresetForcesLoadPresetRanges", true);
    xml->removeAttribute ("enableGainCorrection");
    xml->setAttribute ("gainCorrection", true);
    const auto blob = binaryOf (*xml);
    ASSERT_TRUE (p.loadStateInformation (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (p.getLoudness().LoudnessPresets<PresetType::presets>::matchHint, "My Preset");
    EXPECT_TRUE (p.getLoudness().LoudnessPresets<PresetType::presets>::forcesPresetRanges);
    EXPECT_TRUE (p.getLoudness().getBool (static_cast<int> (PluginParamBool::enableGainCorrection)));

    const auto again = xmlOf (stateOf (p));
    EXPECT_EQ (again->getStringAttribute ("presetMatchHint"), "My Preset");
    EXPECT_TRUE (again->getBoolAttribute ("loadedPresetForcesLoadPresetRanges"));
    EXPECT_FALSE (again->hasAttribute ("channelArrangementOverride"));
}

// A restore that changes no setting the running configuration is built from keeps it: the meter goes
// on measuring and the contour on filtering, as when the same values are set one by one. One that
// changes such a setting (also through the old "gainCorrection" key) builds a new configuration, as a
// forced prepare does, and the restored settings are those a fresh processor restores. The theme
// colours reach the look-and-feel in both cases.
TEST_F (Processor, ARestoreRebuildsOnlyWhenItChangesHowTheEngineIsBuilt)
{
    using Change = std::function<void (Loudness&)>;
    struct Case
    {
        const char* name;
        Change change;
        bool legacyGainCorrection;
        bool rebuilds;
    };
    const Case cases[] = {
        { "nothing", [] (Loudness&) {}, false, false },
        { "listening level", [] (Loudness& e) { e.setFloat (PluginParamFloat::referenceSPL, false, nullptr, 70.0f); }, false, false },
        { "contour weight", [] (Loudness& e) { e.setFloat (PluginParamFloat::contourWeight, false, nullptr, 40.0f); }, false, false },
        { "phase mode", [] (Loudness& e) { e.setInt (PluginParamInt::phaseMode, 1 - e.getInt (PluginParamInt::phaseMode), false, nullptr); },
          false, true },
        { "theme colours", [] (Loudness& e) { e.setThemeColours ({ 0xff102030u, 0xff405060u, 0xff708090u, 0xffa0b0c0u }, false); }, false,
          false },
        { "old gain correction key", [] (Loudness&) {}, true, true },
        { "momentary window", [] (Loudness& e) { e.setFloat (PluginParamFloat::momentaryWindowMs, false, nullptr, 1000.0f); }, false, true },
        { "delay compensation",
          [] (Loudness& e) { e.setBool (PluginParamBool::delayCompensation, ! e.getBool (PluginParamBool::delayCompensation), false, nullptr); },
          false, true },
    };
    const auto stateOfCase = [] (const Case& c) {
        LoudnessAudioProcessor other (PluginAudioProcessor::defaultProductId);
        c.change (other.getLoudness());
        auto xml = xmlOf (stateOf (other));
        if (c.legacyGainCorrection)
            xml->setAttribute ("gainCorrection", true);
        return binaryOf (*xml);
    };
    const auto defaults = stateOfCase (cases[0]);

    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    auto& engine = p.getLoudness();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (p.loadStateInformation (defaults.getData(), (int) defaults.getSize()));
        const auto* meter = engine.getBus().meter.get();
        const auto* contour = engine.getBus().contour.get();
        ASSERT_NE (meter, nullptr);

        const auto blob = stateOfCase (c);
        ASSERT_TRUE (p.loadStateInformation (blob.getData(), (int) blob.getSize()));
        // A new configuration is built while the old one still runs, so its objects live elsewhere.
        EXPECT_EQ (engine.getBus().meter.get() != meter, c.rebuilds);
        EXPECT_EQ (engine.getBus().contour.get() != contour, c.rebuilds);
        // The look-and-feel follows the restored colours either way.
        const auto colours = engine.getThemeColours();
        for (int role = 0; role < 4; ++role)
            EXPECT_EQ (engine.getLookAndFeelManager()->getBaseColour (role).getARGB(), colours[(std::size_t) role]) << role;

        LoudnessAudioProcessor fresh (PluginAudioProcessor::defaultProductId);
        fresh.setRateAndBufferSizeDetails (48000.0, 512);
        fresh.prepareToPlay (48000.0, 512);
        ASSERT_TRUE (fresh.loadStateInformation (blob.getData(), (int) blob.getSize()));
        EXPECT_TRUE (engine.getStructuralSettings() == fresh.getLoudness().getStructuralSettings());
    }
}

// A restore that changes only the contour type builds nothing new, but loads that type at once, as the
// type's own reaction would: the next block, offline too, plays the restored type.
TEST_F (Processor, ARestoreThatChangesOnlyTheContourTypeLoadsThatType)
{
    constexpr int restoredType = 7; // A-weighting; the default is ISO 226:2003
    LoudnessAudioProcessor other (PluginAudioProcessor::defaultProductId);
    other.getLoudness().setInt (PluginParamInt::loudnessContourType, restoredType, false, nullptr);
    const auto blob = stateOf (other);

    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    prepareAsHost (p, 48000.0, 512);
    // A restored state of this product, as the one to come but for the type.
    LoudnessAudioProcessor same (PluginAudioProcessor::defaultProductId);
    const auto sameBlob = stateOf (same);
    ASSERT_TRUE (p.loadStateInformation (sameBlob.getData(), (int) sameBlob.getSize()));
    auto* fir = dynamic_cast<LoudnessContourFIR*> (p.getLoudness().getBus().contour.get());
    ASSERT_NE (fir, nullptr);
    const auto bank = fir->getBank();
    ASSERT_NE (bank, nullptr);
    ASSERT_FALSE (bank->isLoaded (restoredType));

    ASSERT_TRUE (p.loadStateInformation (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (p.getLoudness().getBus().contour.get(), fir) << "nothing the engine is built from changed";
    EXPECT_TRUE (bank->isLoaded (restoredType));
}

// A state saved while a calibration signal plays, restored into a fresh processor, plays that signal
// as the saved one did, whether the host restores it before or after its prepare. The level is read
// from silence in: the signal replaces the output.
TEST_F (Processor, ARestoredCalibrationSignalPlaysAsTheSavedOneDid)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512, blocks = 180;
    const auto outputLevelDb = [] (LoudnessAudioProcessor& p) {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double sum = 0.0;
        long counted = 0;
        for (int n = 0; n < blocks; ++n)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            // The last half: past the latency and the crossfade into the signal.
            if (n >= blocks / 2)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i, ++counted)
                        sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
        }
        return 10.0 * std::log10 (std::max (sum / (double) counted, 1.0e-30));
    };

    for (const int type : { 0, 1, 2, 3, 4 })
    {
        LoudnessAudioProcessor saved (PluginAudioProcessor::defaultProductId);
        prepareAsHost (saved, rate, block);
        saved.getLoudness().setInt (PluginParamInt::calibrationSignalTypeV2, type, false, nullptr);
        saved.getLoudness().setBool (PluginParamBool::playCalibrationSignal, true, false, nullptr);
        const double savedLevel = outputLevelDb (saved);
        const auto blob = stateOf (saved);
        ASSERT_GT (savedLevel, -60.0) << "type " << type << " plays nothing where it was turned on";

        for (const bool restoreFirst : { true, false })
        {
            SCOPED_TRACE ("type " + std::to_string (type) + (restoreFirst ? ", restored before the prepare" : ", restored after the prepare"));
            LoudnessAudioProcessor restored (PluginAudioProcessor::defaultProductId);
            if (! restoreFirst)
                prepareAsHost (restored, rate, block);
            ASSERT_TRUE (restored.loadStateInformation (blob.getData(), (int) blob.getSize()));
            if (restoreFirst)
                prepareAsHost (restored, rate, block);
            ASSERT_TRUE (restored.getLoudness().getBool (PluginParamBool::playCalibrationSignal));
            ASSERT_EQ (restored.getLoudness().getInt (PluginParamInt::calibrationSignalTypeV2), type);

            const double level = outputLevelDb (restored);
            std::cout << "calibration signal " << type << (restoreFirst ? " (restored, then prepared)" : " (prepared, then restored)")
                      << ": saved instance " << savedLevel << " dBFS, restored instance " << level << " dBFS\n";
            EXPECT_NEAR (level, savedLevel, 0.5);
        }
    }
}

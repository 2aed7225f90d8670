/*
 * Checks how a processor saves its state to a binary block wrapping one XML element, and what it
 * accepts back. stateOf takes a snapshot, xmlOf decodes it, a test edits the attributes, binaryOf
 * encodes them again and loadStateInformation receives the result. Byte-equal snapshots before and
 * after a load show that a refused block changed nothing. Accepted values are looked up in the
 * host parameters, in the store behind getParams() or in a second save. The last tests cover the
 * product processor's bypass parameter and the product id passed to a factory.
 */
#include "BridgeTestHelpers.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <random>
#include <set>

namespace
{
using ProcessorBase = MessageThreadTest;

// Takes the JUCE base class, so it serves both the framework and the product processor. The
// returned blocks compare by size and content, which lets a test check a whole state with one
// EXPECT_EQ.
juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The inverse of xmlOf: a test decodes a real state, changes a few attributes and encodes it here,
// so the header stays valid and only the edit is under test.
juce::MemoryBlock binaryOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// The ID sits on a JUCE subclass, hence the cast. A parameter without one yields an empty string,
// and several of those would collapse into one entry of a set of ids.
juce::String idOf (juce::AudioProcessorParameter* p)
{
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
    return withId != nullptr ? withId->paramID : juce::String();
}

// Moves every host parameter to a value other than its default, as a user would.
void moveEveryParameter (juce::AudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        // Values here are normalised to 0..1. A switch has only the two ends, so it flips. Others
        // jump to the far side of the middle, which keeps rounding from landing on the default
        // again: phaseMode has items 0..1 and default 0, so it gets 0.83 and rounds to item 1.
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        const bool low = parameter->getDefaultValue() < 0.5f;
        parameter->setValueNotifyingHost (isSwitch ? (low ? 1.0f : 0.0f) : (low ? 0.83f : 0.21f));
    }
}
} // namespace

TEST_F (ProcessorBase, FreshStateNamesEveryExposedParameterAndTheEditorSize)
{
    ClockedProcessor p;
    ASSERT_EQ (p.getParameters().size(), 117);

    const auto xml = xmlOf (stateOf (p));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QELTonlane");
    EXPECT_EQ (xml->getIntAttribute ("editorWidth"), 1024);
    EXPECT_EQ (xml->getIntAttribute ("editorHeight"), 576);

    // The set drops duplicates, so a size of 117 below also proves that no two parameters share an
    // ID.
    std::set<juce::String> ids;
    for (auto* parameter : p.getParameters())
    {
        const auto id = idOf (parameter);
        ids.insert (id);
        EXPECT_TRUE (xml->hasAttribute (id)) << id;
    }
    EXPECT_EQ (ids.size(), 117u);
    // One attribute for each parameter plus the two editor sizes, so nothing else is saved. This
    // holds for the framework processor; the product processor leaves gainChangeWrite and
    // gainReduction out of its state.
    EXPECT_EQ (xml->getNumAttributes(), 117 + 2);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("attackMs"), 30.0);
    // The fallback of -1 makes a missing attribute fail, since the expected value 0 is also what a
    // plain read of a missing attribute returns.
    EXPECT_EQ (xml->getIntAttribute ("phaseMode", -1), 0);
}

TEST_F (ProcessorBase, RoundTripRestoresEveryExposedParameterAndTheEditorSize)
{
    ClockedProcessor source;
    moveEveryParameter (source);
    source.editorWidth = 1300;
    source.editorHeight = 700;
    const auto saved = stateOf (source);

    ClockedProcessor target;
    ASSERT_TRUE (target.loadStateInformation (saved.getData(), (int) saved.getSize()));

    const auto& from = source.getParameters();
    const auto& to = target.getParameters();
    ASSERT_EQ (from.size(), to.size());
    for (int i = 0; i < from.size(); ++i)
    {
        // Without this check, a parameter that moveEveryParameter failed to move would pass the
        // comparison below, as both processors start from the same defaults.
        EXPECT_NE (to[i]->getValue(), to[i]->getDefaultValue()) << idOf (to[i]);
        EXPECT_FLOAT_EQ (to[i]->getValue(), from[i]->getValue()) << idOf (to[i]);
    }

    // The store follows the host parameters.
    for (int f = 0; f < PluginParams::numFloats; ++f)
    {
        // The store has more entries than the host sees. Those without a host parameter, such as
        // PluginParamFloat::attack, give null here and are skipped.
        if (auto* host = target.getHostFloatParameter (f))
        {
            EXPECT_FLOAT_EQ (target.getParams().getFloat (f), host->get()) << f;
        }
    }
    for (int b = 0; b < PluginParams::numBools; ++b)
    {
        if (auto* host = target.getHostBoolParameter (b))
        {
            EXPECT_EQ (target.getParams().getBool (b), host->get()) << b;
        }
    }

    EXPECT_EQ (target.editorWidth, 1300);
    EXPECT_EQ (target.editorHeight, 700);

    // A restored state is a fresh start for undo.
    EXPECT_FALSE (target.getUndoManager().canUndo());

    // Saving again gives the same state.
    EXPECT_EQ (stateOf (target), saved);
}

TEST_F (ProcessorBase, BlobsThatAreNotAStateOfThisProductChangeNothing)
{
    ClockedProcessor p;
    *p.getHostFloatParameter (static_cast<int> (PluginParamFloat::attackMs)) = 700.0f;
    p.editorWidth = 1111;
    // Taken after attackMs and the width have left their defaults, so a load that resets the
    // processor before it refuses the block would show up as a difference.
    const auto before = stateOf (p);

    // Apart from the tag name this is a well-formed state with different values. If the tag were
    // not checked, attackMs would become 5 and the width 800.
    auto foreign = xmlOf (before);
    foreign->setTagName ("OtherProduct");
    foreign->setAttribute ("attackMs", 5.0);
    foreign->setAttribute ("editorWidth", 800);

    juce::MemoryBlock shortLength (before);
    static_cast<std::uint8_t*> (shortLength.getData())[4] = 40; // the length field cuts the XML text short
    static_cast<std::uint8_t*> (shortLength.getData())[5] = 0;

    juce::MemoryBlock garbage (4096);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::minstd_rand random (7);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = static_cast<char> (random());

    const juce::String notXml ("VC2!\x10\0\0\0not an xml text!", 24);

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    // The binary form starts with eight bytes, a four-byte mark and the text length. Two of the
    // cases strip exactly these bytes or keep nothing else, and the truncated one keeps a length
    // that promises more text than follows.
    const Case cases[] = {
        { "foreign product", binaryOf (*foreign) },
        { "truncated", juce::MemoryBlock (before.getData(), before.getSize() / 2) },
        { "length field shorter than the text", shortLength },
        { "random bytes", garbage },
        { "header without XML", juce::MemoryBlock (notXml.toRawUTF8(), 24) },
        { "plain XML without header", juce::MemoryBlock (before.begin() + 8, before.getSize() - 8) },
        { "header only", juce::MemoryBlock (before.getData(), 8) },
    };

    for (const auto& c : cases)
    {
        EXPECT_FALSE (p.loadStateInformation (c.blob.getData(), (int) c.blob.getSize())) << c.what;
        // The host's entry point returns nothing, so only the unchanged snapshot can show that it
        // refused the block too.
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (stateOf (p), before) << c.what;
    }

    // Sizes no state can have are refused before anything is read.
    EXPECT_FALSE (p.loadStateInformation (before.getData(), -1));
    EXPECT_FALSE (p.loadStateInformation (before.getData(), 0));
    // The size is plausible here, so the null pointer itself has to be the reason for refusing.
    EXPECT_FALSE (p.loadStateInformation (nullptr, 100));
    // The claimed size is larger than the block really is, so the size has to be refused before
    // the data is touched.
    EXPECT_FALSE (p.loadStateInformation (before.getData(), PluginAudioProcessor::maximumStateBytes + 1));
    EXPECT_EQ (stateOf (p), before);
}

TEST_F (ProcessorBase, SavedEditorSizesOutsideReasonKeepTheCurrentSize)
{
    ClockedProcessor p;
    p.editorWidth = 900;
    p.editorHeight = 600;
    auto xml = xmlOf (stateOf (p));

    struct Case
    {
        const char* width;
        int expected;
    };
    // Zero, negative and non-numeric widths keep the current 900, while a huge one is limited to
    // 16384 instead. Reading "1e30" as an integer would stop at the "e" and give 1, so the
    // expected 16384 also shows that the exponent is honoured.
    for (auto c : { Case { "0", 900 }, Case { "-40", 900 }, Case { "abc", 900 }, Case { "1e30", 16384 }, Case { "1280", 1280 } })
    {
        // Each case needs the known starting width again, because an accepted one replaces it:
        // after "1e30" it stands at 16384.
        p.editorWidth = 900;
        xml->setAttribute ("editorWidth", c.width);
        const auto blob = binaryOf (*xml);
        ASSERT_TRUE (p.loadStateInformation (blob.getData(), (int) blob.getSize())) << c.width;
        EXPECT_EQ (p.editorWidth, c.expected) << c.width;
        EXPECT_EQ (p.editorHeight, 600) << c.width;
    }
}

TEST_F (ProcessorBase, SavedValuesAreSnappedAndClampedAndUnknownKeysIgnored)
{
    ClockedProcessor p;
    auto xml = xmlOf (stateOf (p));
    xml->setAttribute ("attackMs", 5000.0); // range 0..3000
    xml->setAttribute ("phaseMode", 7);     // items 0..1
    xml->setAttribute ("bypass", 1);
    xml->setAttribute ("noSuchParameter", 3);
    xml->removeAttribute ("releaseMs"); // a missing value keeps the current one
    // Read before the load, because the block no longer carries releaseMs and the value in effect
    // now is the one that must survive.
    const auto releaseBefore = p.getParams().getFloat (static_cast<int> (PluginParamFloat::releaseMs));
    const auto blob = binaryOf (*xml);

    ASSERT_TRUE (p.loadStateInformation (blob.getData(), (int) blob.getSize()));
    EXPECT_FLOAT_EQ (p.getParams().getFloat (static_cast<int> (PluginParamFloat::attackMs)), 3000.0f);
    EXPECT_EQ (p.getParams().getInt (static_cast<int> (PluginParamInt::phaseMode)), 1);
    EXPECT_TRUE (p.getParams().getBool (static_cast<int> (PluginParamBool::bypass)));
    EXPECT_FLOAT_EQ (p.getParams().getFloat (static_cast<int> (PluginParamFloat::releaseMs)), releaseBefore);

    // The next save shows what is in effect.
    const auto again = xmlOf (stateOf (p));
    // The save holds the limited values, 3000 for the 5000 that was loaded and 1 for the 7, so
    // loading it again changes nothing further.
    EXPECT_DOUBLE_EQ (again->getDoubleAttribute ("attackMs"), 3000.0);
    EXPECT_EQ (again->getIntAttribute ("phaseMode"), 1);
}

TEST_F (ProcessorBase, ProductProcessorReportsTheStoreBypassToTheHost)
{
    LoudnessAudioProcessor product (PluginAudioProcessor::defaultProductId);
    EXPECT_EQ (product.getParameters().size(), 117);
    auto* bypass = product.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (idOf (bypass), "bypass");

    // Moves the parameter the way a host does. The change has to arrive in the store and in the
    // next saved state, which shows that the object handed to the host is the real bypass
    // parameter and not a separate copy.
    bypass->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (product.getParams().getBool (static_cast<int> (PluginParamBool::bypass)));
    EXPECT_TRUE (xmlOf (stateOf (product))->getBoolAttribute ("bypass"));
    EXPECT_EQ (product.getStateTree().getType().toString(), "QELTonlane");
}

TEST (ProcessorFactory, ProductIdReachesTheFactory)
{
    // Static because the lambda below captures nothing and can still reach it. A static outlives
    // the test body, so it is cleared first in case the test runs more than once in a process.
    static juce::String received;
    received.clear();
    EXPECT_EQ (createPluginWithProductId (nullptr), nullptr);
    // The factory notes the id and returns null, so the test needs no processor, and the null
    // result must come back unchanged.
    EXPECT_EQ (createPluginWithProductId ([] (const juce::String& id) -> juce::AudioProcessor* { received = id; return nullptr; }), nullptr);
    EXPECT_EQ (received, "QELTonlane");
}

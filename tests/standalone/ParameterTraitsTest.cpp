// The parameter-traits file of the product's processor: layout, key sets per kind, non-finite
// values, the file's form and where it goes.

#include "PluginParameterTraits/PluginParameterTraits.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Returns the property names in the order the object holds them. JUCE keeps properties in
// insertion order and compares string arrays element by element, so a test that uses this checks
// the order of the keys as well as their presence.
juce::StringArray keysOf (const juce::var& object)
{
    // Stays empty when the value is no object, so a missing entry shows up as a failed comparison
    // and not as a crash.
    juce::StringArray keys;

    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());

    return keys;
}

// Breaks the text at each single space. The long lists below are adjacent literals joined into
// one, so a piece that is continued must end in a space or two keys would run together.
juce::StringArray split (const char* keys)
{
    return juce::StringArray::fromTokens (keys, " ", {});
}

class ParameterTraits : public ::testing::Test
{
protected:
    // Runs after all members are initialised, so JUCE is already started when the processor is
    // built.
    ParameterTraits() { processor.reset (new LoudnessAudioProcessor ("QELTonlane")); }
    ~ParameterTraits() override
    {
        // The processor goes first, before its scratch folder is removed from disk. The JUCE
        // initialiser is a member and outlives this body, so the processor is still torn down with
        // JUCE running.
        processor = nullptr;
        folder.deleteRecursively();
    }

    // Builds the tree in memory without touching a file. The time is taken anew on each call,
    // which is why the tests check that generatedAtUtc is present but not its value.
    juce::var traits() { return PluginParameterTraits::createTraits (*processor, processor->getParams(), juce::Time::getCurrentTime()); }

    // Declared ahead of the processor so that it is constructed before it and destroyed after it.
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<LoudnessAudioProcessor> processor;
    juce::File folder = qel_test::makeScratchFolder ("traits");
};

// An entry without a host parameter has exactly these five keys. The three lists below start with
// the same five.
const auto leading = split ("index supported latency latencyDeferred cachedValue");
const auto floatKeys = split ("index supported latency latencyDeferred cachedValue id name label description defaultValue "
                              "currentValue parameterMin parameterMax parameterInterval parameterSkew parameterSymmetricSkew "
                              "parameterAutomatable parameterMeta parameterCategory parameterCategoryName parameterMeterCategory");
// Unlike floats, int entries have no label, and they stop at minimum and maximum: no interval,
// skew or category.
const auto intKeys = split ("index supported latency latencyDeferred cachedValue id name description defaultValue currentValue "
                            "parameterMin parameterMax parameterAutomatable parameterMeta");
// Bool entries do have a label but no range at all.
const auto boolKeys = split ("index supported latency latencyDeferred cachedValue id name label description defaultValue "
                             "currentValue parameterAutomatable parameterMeta");
} // namespace

// Checks the top-level keys, then runs one set of checks over the three kinds. Which entries
// should be supported is not written down here: it is asked of the processor index by index, so
// adding a host parameter needs no change to this test.
TEST_F (ParameterTraits, EveryParameterIsListedWithTheKeysOfItsKind)
{
    const auto t = traits();

    EXPECT_EQ (keysOf (t), split ("version pluginName pluginShortName generatedAtUtc floatEnumCount floatSupportedCount floatParams "
                                  "intEnumCount intSupportedCount intParams boolEnumCount boolSupportedCount boolParams"));
    EXPECT_EQ ((int) t["version"], 1);
    EXPECT_EQ (t["pluginName"].toString(), "QEL Tonlane");
    EXPECT_EQ (t["pluginShortName"].toString(), "QELTonlane");

    struct Kind
    {
        const char* name;
        // Counts all entries of the kind, supported or not.
        int count;
        juce::StringArray supportedKeys;
        // Tells whether the processor has a host parameter at this index, the independent source
        // for the entry's supported flag.
        std::function<bool (int)> hasHostParameter;
    };

    const Kind kinds[] = {
        { "float", 207, floatKeys, [this] (int i) { return processor->getHostFloatParameter (i) != nullptr; } },
        { "int", 74, intKeys, [this] (int i) { return processor->getHostIntParameter (i) != nullptr; } },
        { "bool", 87, boolKeys, [this] (int i) { return processor->getHostBoolParameter (i) != nullptr; } },
    };

    for (const auto& kind : kinds)
    {
        // The kind's name is also the start of its keys: "int" leads to intParams, intEnumCount
        // and intSupportedCount.
        const juce::String prefix (kind.name);
        const auto* entries = t[juce::Identifier (prefix + "Params")].getArray();
        // These two are assertions because the loop below dereferences the pointer and reads
        // entries up to the expected count without further checks.
        ASSERT_NE (entries, nullptr);
        ASSERT_EQ (entries->size(), kind.count);
        EXPECT_EQ ((int) t[juce::Identifier (prefix + "EnumCount")], kind.count);

        int supported = 0;

        for (int i = 0; i < kind.count; ++i)
        {
            const auto& entry = entries->getReference (i);
            // The stored index must equal the position in the array, so a reader may use either to
            // find a parameter.
            EXPECT_EQ ((int) entry["index"], i);
            const bool isSupported = entry["supported"];
            EXPECT_EQ (isSupported, kind.hasHostParameter (i)) << prefix << " " << i;
            EXPECT_EQ (keysOf (entry), isSupported ? kind.supportedKeys : leading) << prefix << " " << i;
            supported += isSupported ? 1 : 0;
        }

        EXPECT_EQ ((int) t[juce::Identifier (prefix + "SupportedCount")], supported) << prefix;
        // With no supported entry the loop would have compared nothing but the short key list and
        // still passed.
        EXPECT_GT (supported, 0) << prefix;
    }
}

// Compares one float entry with fixed numbers and the int and bool entries with the live host
// parameters.
TEST_F (ParameterTraits, EntriesCarryTheDefinitionsAndTheHostRanges)
{
    const auto t = traits();
    const auto& definitions = processor->getParams().getDefinitions();

    // Float 0, "blockSize": 32 .. 2048 samples in steps of 1, default 2048.
    const auto blockSize = t["floatParams"][0];
    EXPECT_EQ (blockSize["id"].toString(), "blockSize");
    EXPECT_EQ (blockSize["name"].toString(), definitions.getFloatName (0));
    EXPECT_EQ (blockSize["label"].toString(), definitions.getFloatLabel (0));
    // Exact comparison is fine here, since 2048, 32 and 1 have no rounding error in float or
    // double.
    EXPECT_EQ ((double) blockSize["defaultValue"], 2048.0);
    EXPECT_EQ ((double) blockSize["parameterMin"], 32.0);
    EXPECT_EQ ((double) blockSize["parameterMax"], 2048.0);
    EXPECT_EQ ((double) blockSize["parameterInterval"], 1.0);
    EXPECT_EQ ((int) blockSize["parameterCategory"], 0);
    EXPECT_EQ (blockSize["parameterCategoryName"].toString(), "genericParameter");
    EXPECT_FALSE ((bool) blockSize["parameterMeterCategory"]);

    // Every supported entry's values agree with its host parameter.
    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        // Indices without a host parameter are skipped, as their entries lack the keys read below.
        if (auto* p = processor->getHostIntParameter (i))
        {
            const auto entry = t["intParams"][i];
            EXPECT_EQ ((int) entry["currentValue"], p->get()) << i;
            EXPECT_EQ ((int) entry["parameterMin"], p->getRange().getStart()) << i;
            EXPECT_EQ ((int) entry["parameterMax"], p->getRange().getEnd()) << i;
            EXPECT_EQ (entry["id"].toString(), definitions.getIntId (i)) << i;
        }
    }

    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        if (auto* p = processor->getHostBoolParameter (i))
        {
            const auto entry = t["boolParams"][i];
            EXPECT_EQ ((bool) entry["currentValue"], p->get()) << i;
            // The base class gives the default as a normalised float, so 0.5 is the border between
            // off and on.
            EXPECT_EQ ((bool) entry["defaultValue"], static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue() > 0.5f) << i;
            // The cached value comes from the parameter store, while currentValue above is held
            // against the host parameter.
            EXPECT_EQ ((bool) entry["cachedValue"], processor->getParams().getBool (i)) << i;
        }
    }
}

TEST_F (ParameterTraits, NonFiniteStoredValuesAreWrittenAsText)
{
    auto& store = processor->getParams();
    // Written past the setters, which would clamp: the dump reports whatever the store holds.
    store.floats[1].store (-std::numeric_limits<float>::infinity());
    store.floats[2].store (std::numeric_limits<float>::infinity());
    store.floats[3].store (std::numeric_limits<float>::quiet_NaN());

    const auto t = traits();
    // Checked apart from the text, because toString would also turn a number into a string and
    // hide the difference.
    EXPECT_TRUE (t["floatParams"][1]["cachedValue"].isString());
    EXPECT_EQ (t["floatParams"][1]["cachedValue"].toString(), "-inf");
    EXPECT_EQ (t["floatParams"][2]["cachedValue"].toString(), "inf");
    EXPECT_EQ (t["floatParams"][3]["cachedValue"].toString(), "nan");

    const auto text = PluginParameterTraits::toText (t);
    EXPECT_TRUE (text.contains ("\"cachedValue\": \"-inf\""));
    // JSON has no notation for infinity or NaN, and JUCE's writer puts null in their place. A null
    // in the text would therefore mean that a stored value was lost.
    EXPECT_FALSE (text.contains ("null"));
}

TEST_F (ParameterTraits, TheFileIsOneJsonLineEndingInCrLfAndMissingFoldersAreCreated)
{
    // Neither "a" nor "a/b" exists yet, so the write has to create two levels.
    const auto target = folder.getChildFile ("a/b/traits.json");
    ASSERT_TRUE (writeParameterTraits (*processor, processor->getParams(), target.getFullPathName()));

    // Read as raw bytes, since loading the file as a string would drop a byte-order mark before it
    // could be noticed.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    const juce::String text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    ASSERT_GT (bytes.getSize(), 2u);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[0], '{'); // no byte-order mark
    EXPECT_TRUE (text.endsWith ("}\r\n"));
    // These look for the first line feed and the first carriage return. For a text of n characters
    // they must be at n-1 and n-2, so there can be no earlier line break.
    EXPECT_EQ (text.indexOfChar ('\n'), text.length() - 1);
    EXPECT_EQ (text.indexOfChar ('\r'), text.length() - 2);

    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ (parsed["floatParams"].size(), 207);

    // A second write replaces the file.
    ASSERT_TRUE (writeParameterTraits (*processor, processor->getParams(), target.getFullPathName()));
    EXPECT_EQ (juce::JSON::parse (target.loadFileAsString())["intParams"].size(), 74);
}

TEST_F (ParameterTraits, AFileThatCannotBeWrittenIsAFailure)
{
    // An ordinary file takes the name that the target path needs for its folder, so that folder
    // cannot be created.
    const auto blocker = folder.getChildFile ("a");
    ASSERT_TRUE (blocker.replaceWithText ("a file where a folder should be"));

    EXPECT_FALSE (writeParameterTraits (*processor, processor->getParams(), blocker.getChildFile ("b.json").getFullPathName()));
    // The failed write must leave the file in the way as it was, not delete it to make room.
    EXPECT_TRUE (blocker.existsAsFile());

    // A folder of that name is not replaced by the file.
    const auto existingFolder = folder.getChildFile ("folder.json");
    ASSERT_TRUE (existingFolder.createDirectory());
    EXPECT_FALSE (writeParameterTraits (*processor, processor->getParams(), existingFolder.getFullPathName()));
    EXPECT_TRUE (existingFolder.isDirectory());
}

// Needs no fixture, as resolving a path involves no processor. With no path given, the file name
// is built from the short plugin name: "QELTonlane" becomes "QELTonlane-param-traits.json".
TEST (ParameterTraitsPath, RelativeAndEmptyPathsAreTakenUnderTheWorkingDirectory)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    EXPECT_EQ (PluginParameterTraits::resolveOutputFile ({}, "QELTonlane"), cwd.getChildFile ("QELTonlane-param-traits.json"));
    EXPECT_EQ (PluginParameterTraits::resolveOutputFile ("x/y.json", "QELTonlane"), cwd.getChildFile ("x/y.json"));
    EXPECT_EQ (PluginParameterTraits::resolveOutputFile ("/tmp/z.json", "QELTonlane"), juce::File ("/tmp/z.json"));
    EXPECT_EQ (PluginParameterTraits::resolveOutputFile ("~/z.json", "QELTonlane"),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("z.json"));
}

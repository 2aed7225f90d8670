#include "PluginParameterTraits/PluginParameterTraits.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"

#include "PluginAudioProcessor/PluginAudioProcessor.h"
#include "PluginOutputFile/PluginOutputFile.h"

#include <cmath>

namespace
{
juce::var floatValue (float value)
{
    if (std::isnan (value))
        return "nan";

    if (std::isinf (value))
        return value > 0.0f ? "inf" : "-inf";

    return static_cast<double> (value);
}

// The five keys every entry begins with; latencyIndex counts floats, then ints, then bools.
juce::DynamicObject::Ptr beginEntry (const PluginParams& store, int index, int latencyIndex, bool supported,
                                     juce::var cachedValue)
{
    juce::DynamicObject::Ptr entry (new juce::DynamicObject());
    entry->setProperty ("index", index);
    entry->setProperty ("supported", supported);
    entry->setProperty ("latency", store.latency[(size_t) latencyIndex]);
    entry->setProperty ("latencyDeferred", store.latencyDeferred[(size_t) latencyIndex]);
    entry->setProperty ("cachedValue", std::move (cachedValue));
    return entry;
}

// JUCE's typed parameters hide the normalised accessors; the base class offers them.
float normalisedDefault (const juce::AudioProcessorParameter& parameter)
{
    return parameter.getDefaultValue();
}

float normalisedValue (const juce::AudioProcessorParameter& parameter)
{
    return parameter.getValue();
}

void addFlags (juce::DynamicObject& entry, const juce::AudioProcessorParameter& parameter)
{
    entry.setProperty ("parameterAutomatable", parameter.isAutomatable());
    entry.setProperty ("parameterMeta", parameter.isMetaParameter());
}

struct Group
{
    juce::Array<juce::var> entries;
    int supported = 0;

    void add (juce::DynamicObject::Ptr entry, bool isSupported)
    {
        entries.add (juce::var (entry.get()));
        supported += isSupported ? 1 : 0;
    }
};

// Every entry of one kind, by index; describe adds the keys of a host-visible parameter.
template <typename HostParameter, typename StoredValue, typename Describe>
Group collect (const PluginParams& store, int count, int latencyOffset, HostParameter hostParameter,
               StoredValue storedValue, Describe describe)
{
    Group group;

    for (int i = 0; i < count; ++i)
    {
        auto* parameter = hostParameter (i);
        auto entry = beginEntry (store, i, latencyOffset + i, parameter != nullptr, storedValue (i));

        if (parameter != nullptr)
            describe (*entry, *parameter, i);

        group.add (entry, parameter != nullptr);
    }

    return group;
}

Group floatEntries (PluginAudioProcessor& processor, const PluginParams& store)
{
    const auto& definitions = store.getDefinitions();

    return collect (
        store, PluginParams::numFloats, 0, [&] (int i) { return processor.getHostFloatParameter (i); },
        [&] (int i) { return floatValue (store.getFloat (i)); },
        [&] (juce::DynamicObject& entry, juce::AudioParameterFloat& parameter, int i) {
            const auto& range = parameter.getNormalisableRange();
            const auto category = static_cast<int> (parameter.getCategory());
            entry.setProperty ("id", definitions.getFloatId (i));
            entry.setProperty ("name", definitions.getFloatName (i));
            entry.setProperty ("label", definitions.getFloatLabel (i));
            entry.setProperty ("description", definitions.getFloatDescription (i));
            entry.setProperty ("defaultValue", floatValue (parameter.convertFrom0to1 (normalisedDefault (parameter))));
            entry.setProperty ("currentValue", floatValue (parameter.get()));
            entry.setProperty ("parameterMin", floatValue (range.start));
            entry.setProperty ("parameterMax", floatValue (range.end));
            entry.setProperty ("parameterInterval", floatValue (range.interval));
            entry.setProperty ("parameterSkew", floatValue (range.skew));
            entry.setProperty ("parameterSymmetricSkew", range.symmetricSkew);
            addFlags (entry, parameter);
            entry.setProperty ("parameterCategory", category);
            entry.setProperty ("parameterCategoryName", PluginAudioParameterState::getCategoryName (category));
            entry.setProperty ("parameterMeterCategory", PluginAudioParameterState::isMeterCategory (category));
        });
}

Group intEntries (PluginAudioProcessor& processor, const PluginParams& store)
{
    const auto& definitions = store.getDefinitions();

    return collect (
        store, PluginParams::numInts, PluginParams::numFloats, [&] (int i) { return processor.getHostIntParameter (i); },
        [&] (int i) { return juce::var (store.getInt (i)); },
        [&] (juce::DynamicObject& entry, juce::AudioParameterInt& parameter, int i) {
            const auto range = parameter.getRange();
            const auto defaultValue = parameter.convertFrom0to1 (normalisedDefault (parameter));
            entry.setProperty ("id", definitions.getIntId (i));
            entry.setProperty ("name", definitions.getIntName (i));
            entry.setProperty ("description", definitions.getIntDescription (i));
            entry.setProperty ("defaultValue", static_cast<int> (std::lround (defaultValue)));
            entry.setProperty ("currentValue", juce::roundToInt (parameter.convertFrom0to1 (normalisedValue (parameter))));
            entry.setProperty ("parameterMin", range.getStart());
            entry.setProperty ("parameterMax", juce::jmax (range.getStart(), range.getEnd()));
            addFlags (entry, parameter);
        });
}

Group boolEntries (PluginAudioProcessor& processor, const PluginParams& store)
{
    const auto& definitions = store.getDefinitions();

    return collect (
        store, PluginParams::numBools, PluginParams::numFloats + PluginParams::numInts,
        [&] (int i) { return processor.getHostBoolParameter (i); }, [&] (int i) { return juce::var (store.getBool (i)); },
        [&] (juce::DynamicObject& entry, juce::AudioParameterBool& parameter, int i) {
            entry.setProperty ("id", definitions.getBoolId (i));
            entry.setProperty ("name", definitions.getBoolName (i));
            entry.setProperty ("label", definitions.getBoolLabel (i));
            entry.setProperty ("description", definitions.getBoolDescription (i));
            entry.setProperty ("defaultValue", normalisedDefault (parameter) > 0.5f);
            entry.setProperty ("currentValue", normalisedValue (parameter) >= 0.5f);
            addFlags (entry, parameter);
        });
}

void addGroup (juce::DynamicObject& traits, const char* kind, int count, Group group)
{
    const juce::String prefix (kind);
    traits.setProperty (prefix + "EnumCount", count);
    traits.setProperty (prefix + "SupportedCount", group.supported);
    traits.setProperty (prefix + "Params", std::move (group.entries));
}
} // namespace

namespace PluginParameterTraits
{
juce::var createTraits (PluginAudioProcessor& processor, const PluginParams& store, juce::Time generatedAt)
{
    // All three groups are built before any is added, as the counts precede each array.
    auto floats = floatEntries (processor, store);
    auto ints = intEntries (processor, store);
    auto bools = boolEntries (processor, store);

    juce::DynamicObject::Ptr traits (new juce::DynamicObject());
    traits->setProperty ("version", 1);
    traits->setProperty ("pluginName", processor.getName());
    traits->setProperty ("pluginShortName", processor.getStateTree().getType().toString());
    traits->setProperty ("generatedAtUtc", generatedAt.toISO8601 (true));
    addGroup (*traits, "float", PluginParams::numFloats, std::move (floats));
    addGroup (*traits, "int", PluginParams::numInts, std::move (ints));
    addGroup (*traits, "bool", PluginParams::numBools, std::move (bools));
    return juce::var (traits.get());
}

juce::String toText (const juce::var& traits)
{
    return juce::JSON::toString (traits, true, 15) + "\n";
}

juce::File resolveOutputFile (const juce::String& path, const juce::String& productId)
{
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();

    if (path.isEmpty())
        return workingDirectory.getChildFile (productId + "-param-traits.json");

    return PluginCommandLineFiles::resolvePath (path);
}
} // namespace PluginParameterTraits

bool writeParameterTraits (PluginAudioProcessor& processor, const PluginParams& store, const juce::String& path)
{
    const auto file = PluginParameterTraits::resolveOutputFile (path, processor.getStateTree().getType().toString());
    const auto text = PluginParameterTraits::toText (PluginParameterTraits::createTraits (processor, store, juce::Time::getCurrentTime()));

    // Missing folders are made on the way, after the links on it were checked, and go again when
    // the file is not written.
    const auto written = PluginOutputFile::writeText (file, text.replace ("\r\n", "\n").replace ("\n", "\r\n"),
                                                      PluginOutputFile::MissingFolders::create);

    const auto option = path.isEmpty() ? juce::String ("--dump-param-traits") : juce::String ("--dump-param-traits-path");
    juce::Logger::writeToLog (written.wasOk() ? "Wrote parameter traits to file: " + file.getFullPathName()
                                              : PluginCommandLineFiles::oneLine (option + ": " + file.getFullPathName() + ": " + written.getErrorMessage()));
    return written.wasOk();
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The vocabulary in which a product describes its parameters to the framework:
// texts, defaults, the reset order and the host exposure. The product owns the
// tables (compiled-in constants that live for the whole program) and passes
// them to its PluginParams store; the framework only reads them.

// Kind codes wherever a parameter kind is passed as a number (reset filters,
// the host bridge).
enum class PluginParamKind : int
{
    intParam = 0,
    floatParam = 1,
    boolParam = 2
};

// Which reset group sets a parameter's default.
enum class PluginParamReset : std::uint8_t
{
    all,    // every full reset
    timing, // only resets that include the timing group
    never   // belongs to a feature this product does not build: kept across resets
};

enum class PluginBoolDefault : std::uint8_t
{
    off,
    on,
    onOutsideStandalone // true in a plug-in host, false in the standalone application
};

// Host parameter categories, numerically equal to juce::AudioProcessorParameter::Category.
namespace PluginParamCategory
{
constexpr int generic = 0;
constexpr int inputGain = 0x10000;
constexpr int outputGain = 0x10001;
constexpr int compressorLimiterGainReductionMeter = 0x20002;
} // namespace PluginParamCategory

struct PluginFloatParamDefinition
{
    const char* id;
    const char* name;
    const char* label;
    const char* description;
    float defaultValue;
    PluginParamReset reset;

    // Host exposure; the range fields matter only when exposed.
    bool exposed;
    bool automatable;
    bool pluginHostOnly; // not created inside the standalone application
    bool meta;
    bool symmetricSkew;
    int category;
    float hostMin;
    float hostMax;
    float hostStep;
    float skewCentre; // +infinity: none
};

struct PluginIntParamDefinition
{
    const char* id;
    const char* name;
    const char* description;
    int defaultValue;
    PluginParamReset reset;

    bool exposed;
    bool automatable;
    bool pluginHostOnly;
    bool meta;
    int hostMin; // item range
    int hostMax;
};

struct PluginBoolParamDefinition
{
    const char* id;
    const char* name;
    const char* label;
    const char* description;
    PluginBoolDefault defaultValue;
    PluginParamReset reset;
    bool resetAsUserEdit; // the reset sets it with change source false, whatever the caller passes

    bool exposed;
    bool automatable;
    bool pluginHostOnly;
    bool meta;
};

// One run of the reset sequence: indices first..last (inclusive) of one kind,
// in ascending order. A run of kind resetTimingGroup stands for the whole
// timing group at that point, set only when the reset includes timing.
struct PluginParamResetRun
{
    static constexpr int resetTimingGroup = -1;

    int kind; // a PluginParamKind code, or resetTimingGroup
    int first;
    int last;
};

// One host parameter, in host index order.
struct PluginHostParamRef
{
    PluginParamKind kind;
    int index;
};

struct PluginParamDefinitions
{
    std::span<const PluginFloatParamDefinition> floats;
    std::span<const PluginIntParamDefinition> ints;
    std::span<const PluginBoolParamDefinition> bools;

    std::span<const PluginParamResetRun> resetOrder;  // the full reset, in order
    std::span<const PluginParamResetRun> timingGroup; // the timing group, in order
    std::span<const PluginHostParamRef> hostOrder;    // every host parameter, in host order

    // Text lookups. An unknown float index gives the id and name of index 0 and
    // empty label and description; an unknown int or bool index gives every
    // text of index 0.
    const char* getFloatId (int index) const noexcept { return floatOrFirst (index).id; }
    const char* getFloatName (int index) const noexcept { return floatOrFirst (index).name; }
    const char* getFloatLabel (int index) const noexcept { return isFloat (index) ? floats[(size_t) index].label : ""; }
    const char* getFloatDescription (int index) const noexcept { return isFloat (index) ? floats[(size_t) index].description : ""; }

    const char* getIntId (int index) const noexcept { return ints[isInt (index) ? (size_t) index : 0].id; }
    const char* getIntName (int index) const noexcept { return ints[isInt (index) ? (size_t) index : 0].name; }
    const char* getIntDescription (int index) const noexcept { return ints[isInt (index) ? (size_t) index : 0].description; }

    const char* getBoolId (int index) const noexcept { return bools[isBool (index) ? (size_t) index : 0].id; }
    const char* getBoolName (int index) const noexcept { return bools[isBool (index) ? (size_t) index : 0].name; }
    const char* getBoolLabel (int index) const noexcept { return bools[isBool (index) ? (size_t) index : 0].label; }
    const char* getBoolDescription (int index) const noexcept { return bools[isBool (index) ? (size_t) index : 0].description; }

    bool isFloat (int index) const noexcept { return index >= 0 && (size_t) index < floats.size(); }
    bool isInt (int index) const noexcept { return index >= 0 && (size_t) index < ints.size(); }
    bool isBool (int index) const noexcept { return index >= 0 && (size_t) index < bools.size(); }

private:
    const PluginFloatParamDefinition& floatOrFirst (int index) const noexcept
    {
        return floats[isFloat (index) ? (size_t) index : 0];
    }
};

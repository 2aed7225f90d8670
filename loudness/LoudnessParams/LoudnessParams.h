#pragma once

#include "PluginParams/PluginParams.h"

// The product's parameter store: the framework store built with the product's
// parameter definitions, plus lookups of their texts.
//
// Texts are UTF-8 (the label of kaiserBeta holds a Greek letter); build
// juce::Strings from them with juce::String::fromUTF8.
class LoudnessParams : public PluginParams
{
public:
    LoudnessParams() : PluginParams (getDefinitions()) {}

    // The compiled-in tables; they live as long as the program.
    static const PluginParamDefinitions& getDefinitions() noexcept;

    // Out-of-range float indices: the id and name of index 0, an empty label
    // and description.
    static const char* getFloatParamId (int index) noexcept;
    static const char* getFloatParamName (int index) noexcept;
    static const char* getFloatParamLabel (int index) noexcept;
    static const char* getFloatParamDescription (int index) noexcept;

    // Out-of-range int and bool indices fall back to the texts of index 0.
    static const char* getIntParamId (int index) noexcept;
    static const char* getIntParamName (int index) noexcept;
    static const char* getIntParamDescription (int index) noexcept;

    static const char* getBoolParamId (int index) noexcept;
    static const char* getBoolParamName (int index) noexcept;
    static const char* getBoolParamLabel (int index) noexcept;
    static const char* getBoolParamDescription (int index) noexcept;
};

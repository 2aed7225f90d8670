// The built-in shader data set and its reset.

#include "LoudnessGlobals/LoudnessGlobals.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace
{
// Parses the embedded resource afresh on each call. A missing resource gives a void var, which has
// no "shaders" object, so the first test stops at its isObject check.
juce::var embeddedShaders()
{
    int size = 0;
    const char* data = BinaryData::getNamedResource ("shaders_json", size);
    return data != nullptr ? juce::JSON::parse (juce::String::fromUTF8 (data, size)) : juce::var();
}
} // namespace

TEST (ShaderDataSet, EveryKeyTheFrameLoadsHoldsGlsl10StyleText)
{
    const auto set = embeddedShaders()["shaders"];
    ASSERT_TRUE (set.isObject());

    // These must hold before the texts are fetched by index below.
    ASSERT_TRUE (set["deltaShaders"].isArray());
    ASSERT_TRUE (set["rasterShaders"].isArray());
    EXPECT_EQ (set["deltaShaders"].size(), 6);
    EXPECT_EQ (set["rasterShaders"].size(), 4);

    // The order matters: delta shaders take indices 0 to 5, raster shaders 6 to 9 and the single
    // ones 10 to 14. The last loop of this test tells the raster shaders by these indices.
    juce::StringArray fragments;
    for (int i = 0; i < 6; ++i)
        fragments.add (set["deltaShaders"][i].toString());
    for (int i = 0; i < 4; ++i)
        fragments.add (set["rasterShaders"][i].toString());
    // A key missing from the set turns into an empty string, which then fails the search for "void
    // main()".
    for (const char* key : { "nodeltaShader", "nullShader", "thresholdShader", "overlayShader", "panelShader" })
        fragments.add (set[key].toString());

    // Kept out of the list, since a vertex shader writes gl_Position and not gl_FragColor.
    const auto vertex = set["vertexShader"].toString();
    EXPECT_TRUE (vertex.contains ("attribute vec2 position;"));
    EXPECT_TRUE (vertex.contains ("gl_Position"));

    for (const auto& text : fragments)
    {
        // Written for the run-time conversion: no version line, old-style output and inputs.
        EXPECT_TRUE (text.contains ("void main()"));
        EXPECT_TRUE (text.contains ("gl_FragColor"));
        EXPECT_FALSE (text.contains ("#version"));
        EXPECT_FALSE (text.contains ("#include")) << "includes are resolved at build time";
    }

    // Only the raster shaders read the sample buffer.
    for (int i = 0; i < fragments.size(); ++i)
        EXPECT_EQ (fragments[i].contains ("samplerBuffer"), i >= 6 && i < 10) << i;
}

TEST (ShaderDataSet, ResetPutsTheBuiltInTextsBackIntoTheDataSet)
{
    LoudnessGlobals globals;
    auto& data = globals.getData();

    data.shaders = juce::var(); // not an object yet
    globals.resetShaderDataSet();
    // Compared as JSON text, which covers the whole tree; the two sides are separately parsed
    // objects.
    EXPECT_EQ (juce::JSON::toString (data.shaders["shaders"]), juce::JSON::toString (embeddedShaders()["shaders"]));

    // An edited text next to an unrelated property: the reset has to replace the first and keep
    // the second.
    data.shaders = juce::JSON::parse (R"({"shaders": {"vertexShader": "mine"}, "other": 1})");
    globals.resetShaderDataSet();
    EXPECT_EQ (data.shaders["shaders"]["vertexShader"].toString(), embeddedShaders()["shaders"]["vertexShader"].toString());
    EXPECT_EQ ((int) data.shaders["other"], 1) << "only the shaders property is replaced";

    // A built-in text that does not parse changes nothing.
    data.shadersText = "{ not json";
    data.shaders = juce::JSON::parse (R"({"shaders": {"vertexShader": "mine"}})");
    globals.resetShaderDataSet();
    // The edited text survives only if the old set is kept until the new one has parsed.
    EXPECT_EQ (data.shaders["shaders"]["vertexShader"].toString(), "mine");
}

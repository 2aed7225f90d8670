// The common uniform values, from their inputs.

#include "LoudnessOpenGLFrame/LoudnessOpenGLFrame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Inputs = LoudnessOpenGLFrame::UniformInputs;

Inputs themed()
{
    Inputs in;
    in.width = 1024;
    in.height = 576;
    in.canvasWidth = 1024;
    in.canvasHeight = 576;
    in.editorWidth = 1024;
    in.editorHeight = 576;
    in.background = juce::Colour (0xff202020);
    in.source = juce::Colour (0xffff0000);
    in.normal = juce::Colour (0xff00ff00);
    in.target = juce::Colour (0xff0000ff);
    in.output = juce::Colour (0xff000000);
    return in;
}
} // namespace

TEST (ShaderUniforms, TheForegroundMovesFromTheOutputColourTowardsThePartnerByPanelParam3)
{
    // panelParam2 picks the partner by quarters; panelParam3 the amount (its complement unless dark).
    const struct
    {
        float partner;
        float amount;
        bool dark;
        std::array<float, 3> rgb;
    } cases[] = {
        { 0.10f, 0.3f, false, { 0.0f, 0.7f, 0.0f } }, // 70 % towards normal
        { 0.30f, 0.3f, false, { 0.7f, 0.0f, 0.0f } }, // source
        { 0.60f, 0.3f, true, { 0.0f, 0.0f, 0.3f } },  // target, 30 % in dark mode
        { 0.90f, 0.5f, false, { 0.0f, 0.0f, 0.0f } }, // output itself
    };

    for (const auto& c : cases)
    {
        auto in = themed();
        in.panelParam2 = c.partner;
        in.panelParam3 = c.amount;
        in.preferDark = c.dark;
        const auto v = LoudnessOpenGLFrame::computeUniforms (in);
        SCOPED_TRACE (c.partner);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR (v.foreground[i], c.rgb[i], 1.5 / 255.0);
        EXPECT_EQ (v.foreground[3], 1.0f);
        EXPECT_FLOAT_EQ (v.panelParam[2], c.dark ? c.amount : 1.0f - c.amount);
    }
}

TEST (ShaderUniforms, HudMouseAndDeltaValuesFollowTheDrawSize)
{
    auto in = themed();
    in.width = 2048; // a pass at twice the canvas size
    in.height = 1152;
    in.hud = { 100.0f, 50.0f, 400.0f, 300.0f };
    in.mouseX = 256.0f; // editor logical pixels, top-left origin
    in.mouseY = 144.0f;
    in.editorWidth = 512;
    in.editorHeight = 288;
    in.elapsedMs = 0.0;
    in.deltaX = 4.0f;
    in.deltaY = 2.0f;
    in.deltaT = 3.0f;
    in.shaderParam1 = 0.3f;
    in.shaderParam2 = 0.75f;
    in.shaderParam3 = 0.2f;
    in.c = 2.0f;
    in.fade = 0.5f;

    auto v = LoudnessOpenGLFrame::computeUniforms (in);
    EXPECT_EQ (v.resolution[0], 2048.0f);
    EXPECT_EQ (v.resolution[1], 1152.0f);
    EXPECT_FLOAT_EQ (v.resolution[3], 0.5f); // 0.5 + 0.5 sin 0
    EXPECT_EQ (v.hud, (std::array<float, 4> { 200.0f, 100.0f, 800.0f, 600.0f }));
    EXPECT_EQ (v.themeParam, (std::array<float, 4> { 1024.0f, 576.0f, 0.0f, 0.0f }));
    // Canvas pixels, bottom-left origin: (256 / 512) x 1024 and 576 - (144 / 288) x 576.
    EXPECT_FLOAT_EQ (v.mousePos[0], 512.0f);
    EXPECT_FLOAT_EQ (v.mousePos[1], 288.0f);
    // At t = 0: x and t unchanged, y x 1.25, the time scale x canvas / draw width.
    EXPECT_FLOAT_EQ (v.deltaFieldParam[0], 4.0f);
    EXPECT_FLOAT_EQ (v.deltaFieldParam[1], 2.5f);
    EXPECT_FLOAT_EQ (v.deltaFieldParam[2], 1.5f);
    EXPECT_FLOAT_EQ (v.deltaFieldParam[3], 1.0f) << "breath off: weight 1";
    EXPECT_EQ (v.deltaFieldWeight, 0.0f) << "delta field off";
    EXPECT_FLOAT_EQ (v.shaderParam[0], 0.15f);
    EXPECT_FLOAT_EQ (v.shaderParam[1], 0.75f);
    EXPECT_FLOAT_EQ (v.shaderParam[2], 0.4f);

    in.noFill = true;
    in.deltaField = true;
    in.breath = true;
    in.breathLevel = 0.02f;
    v = LoudnessOpenGLFrame::computeUniforms (in);
    EXPECT_EQ (v.shaderParam[1], 0.0f);
    EXPECT_EQ (v.deltaFieldWeight, 0.5f);
    EXPECT_FLOAT_EQ (v.deltaFieldParam[3], 0.2f);

    in.vibeCheck = true; // the vibe check breathes with the gain change
    in.gainReduction = -6.0f;
    v = LoudnessOpenGLFrame::computeUniforms (in);
    EXPECT_FLOAT_EQ (v.deltaFieldParam[3], -1.5f);

    // A mouse outside the editor stays far away, not at infinity.
    in.mouseX = in.mouseY = std::numeric_limits<float>::infinity();
    v = LoudnessOpenGLFrame::computeUniforms (in);
    EXPECT_TRUE (std::isfinite (v.mousePos[0]) && std::isfinite (v.mousePos[1]));
    EXPECT_LT (v.mousePos[0], -1000.0f);
}

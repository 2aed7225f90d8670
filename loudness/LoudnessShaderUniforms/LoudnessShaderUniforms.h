#pragma once

#include <array>
#include <memory>

#include <juce_opengl/juce_opengl.h>

/**
    The uniform handles of one linked shader program. A name the program does
    not keep active has no handle; setting its value does nothing.

    Threads: made and used on the OpenGL render thread with the program's context current.
*/
class LoudnessShaderUniforms
{
public:
    enum Slot
    {
        resolution = 0,
        hud,
        center,
        rectOverscan,
        rectInner,
        rectOuter,
        background,
        foreground,
        sourceTexture,
        panelTexture,
        meterTexture,
        themeParam,
        mousePos,
        bandBounds,
        bandColor,
        traceParam,
        deltaFieldWeight,
        deltaFieldParam,
        shaderParam,
        panelParam,
        slotCount
    };

    static constexpr std::array<const char*, slotCount> names {
        "resolution", "hud", "center", "rectOverscan", "rectInner", "rectOuter", "background",
        "foreground", "sourceTexture", "panelTexture", "meterTexture", "themeParam", "mousePos", "bandBounds",
        "bandColor", "traceParam", "deltaFieldWeight", "deltaFieldParam", "shaderParam", "panelParam"
    };

    /** Looks every name up in the program (which must be linked). */
    explicit LoudnessShaderUniforms (const juce::OpenGLShaderProgram& program);

    bool has (Slot slot) const noexcept { return handles[(size_t) slot] != nullptr; }

    void set (Slot slot, float x) const noexcept;
    void set (Slot slot, float x, float y) const noexcept;
    void set (Slot slot, float x, float y, float z, float w) const noexcept;
    void set (Slot slot, juce::Colour colour) const noexcept; // red, green, blue, alpha in 0..1
    void setInt (Slot slot, int value) const noexcept;

private:
    std::array<std::unique_ptr<juce::OpenGLShaderProgram::Uniform>, slotCount> handles;
};

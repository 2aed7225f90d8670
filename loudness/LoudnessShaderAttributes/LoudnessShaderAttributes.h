#pragma once

#include "PluginQuadBatch/PluginQuadBatch.h"

#include <array>
#include <memory>

#include <juce_opengl/juce_opengl.h>

/**
    The vertex-attribute handles of one linked shader program, in the order of
    the quad batch's vertex fields. A name the program does not keep active has
    no handle, and draws skip it.

    Threads: made and used on the OpenGL render thread with the program's context current.
*/
class LoudnessShaderAttributes
{
public:
    static constexpr std::array<const char*, PluginQuadBatch::attributeCount> names {
        "position", "colorAttr", "texcoord", "rect", "textureRow", "bucketCount", "bucketOffset"
    };

    /** Looks every name up in the program (which must be linked). */
    explicit LoudnessShaderAttributes (const juce::OpenGLShaderProgram& program);

    bool has (int index) const noexcept { return handles[(size_t) index] != nullptr; }

    /** The locations for the quad batch's draw; -1 for a name without a handle. */
    PluginQuadBatch::AttributeLocations getLocations() const noexcept;

private:
    std::array<std::unique_ptr<juce::OpenGLShaderProgram::Attribute>, PluginQuadBatch::attributeCount> handles;
};

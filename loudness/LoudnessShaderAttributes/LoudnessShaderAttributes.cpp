#include "LoudnessShaderAttributes/LoudnessShaderAttributes.h"

LoudnessShaderAttributes::LoudnessShaderAttributes (const juce::OpenGLShaderProgram& program)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (juce::gl::glGetAttribLocation (program.getProgramID(), names[i]) >= 0)
            handles[i] = std::make_unique<juce::OpenGLShaderProgram::Attribute> (program, names[i]);
}

PluginQuadBatch::AttributeLocations LoudnessShaderAttributes::getLocations() const noexcept
{
    PluginQuadBatch::AttributeLocations locations;

    for (size_t i = 0; i < handles.size(); ++i)
        locations[i] = handles[i] != nullptr ? (int) handles[i]->attributeID : -1;

    return locations;
}

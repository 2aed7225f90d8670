#include "LoudnessShaderUniforms/LoudnessShaderUniforms.h"

LoudnessShaderUniforms::LoudnessShaderUniforms (const juce::OpenGLShaderProgram& program)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (juce::gl::glGetUniformLocation (program.getProgramID(), names[i]) >= 0)
            handles[i] = std::make_unique<juce::OpenGLShaderProgram::Uniform> (program, names[i]);
}

void LoudnessShaderUniforms::set (Slot slot, float x) const noexcept
{
    if (const auto& handle = handles[(size_t) slot])
        handle->set (x);
}

void LoudnessShaderUniforms::set (Slot slot, float x, float y) const noexcept
{
    if (const auto& handle = handles[(size_t) slot])
        handle->set (x, y);
}

void LoudnessShaderUniforms::set (Slot slot, float x, float y, float z, float w) const noexcept
{
    if (const auto& handle = handles[(size_t) slot])
        handle->set (x, y, z, w);
}

void LoudnessShaderUniforms::set (Slot slot, juce::Colour colour) const noexcept
{
    set (slot, colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha());
}

void LoudnessShaderUniforms::setInt (Slot slot, int value) const noexcept
{
    if (const auto& handle = handles[(size_t) slot])
        handle->set ((GLint) value);
}

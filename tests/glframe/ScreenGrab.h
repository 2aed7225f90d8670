#pragma once

// What the display shows in a rectangle of the screen, read from the X server: the OpenGL
// picture with the component tree JUCE composes over it, as a window on the screen shows it.

#include <juce_graphics/juce_graphics.h>

namespace gl_test
{
/** The screen's pixels in area (screen coordinates, physical pixels); an empty image when the
    display or libX11 cannot be opened. */
juce::Image grabScreen (juce::Rectangle<int> area);
} // namespace gl_test

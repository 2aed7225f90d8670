#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

// Axis-aligned rectangles in pixels, collected as vertices in normalised device
// coordinates and triangle indices for one indexed draw call. The renderer
// sets the target size, empties the vectors, adds its rectangles and draws.
//
// Threads: one thread at a time (the one that fills and draws the batch).
class PluginQuadBatch
{
public:
    // 15 floats, as the visualisation's shaders read them.
    struct Vertex
    {
        std::array<float, 2> position;  // x / width x 2 - 1, y / height x 2 - 1 (y not flipped)
        std::array<float, 4> colour;    // red, green, blue, alpha, 0..1
        std::array<float, 2> corner;    // u, v: 0 or 1
        std::array<float, 4> rectangle; // left, top, right, bottom in pixels; 1, 1, 1, 1 when none
        float kind;                     // the caller's selector
        std::array<float, 2> values;    // two caller values, passed through
    };

    static_assert (sizeof (Vertex) == 15 * sizeof (float), "the shaders read 15 tightly packed floats");

    // Appends one vertex; rectangle may be null.
    void addVertex (juce::Colour colour, const std::array<float, 4>* rectangle, int kind, float x, float y, float u,
                    float v, float value1, float value2);

    // Appends the rectangle (x, y, w, h) as four vertices, (x, y + h), (x + w, y + h),
    // (x + w, y), (x, y) with corners (1, 1), (0, 1), (0, 0), (1, 0), and two triangles.
    void addRectangle (juce::Rectangle<float> r, juce::Colour colour, int kind, float value1, float value2);

    int width = 1; // target size in pixels
    int height = 1;
    std::vector<Vertex> vertices;
    std::vector<std::int32_t> indices; // three per triangle
};

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Axis-aligned rectangles in pixels, collected as vertices in normalised device
// coordinates and triangle indices for one indexed draw call. The renderer
// sets the target size, empties the vectors, adds its rectangles and draws.
//
// The OpenGL buffers belong to the caller, who passes them to draw() with
// their byte capacities: the buffers only grow, and a draw that fits uploads
// into the existing storage.
//
// Threads: one thread at a time (the one that fills and draws the batch);
// draw() on the thread whose OpenGL context is current.
class PluginQuadBatch
{
public:
    // 15 floats, as the visualisation's shaders read them.
    struct Vertex
    {
        std::array<float, 2> position;  // x / width x 2 - 1, y / height x 2 - 1 (y not flipped)
        std::array<float, 4> colour;    // red, green, blue, alpha, 0..1
        std::array<float, 2> corner;    // u, v: 0 or 1
        std::array<float, 4> rectangle; // left, bottom, right, top in pixels; 1, 1, 1, 1 when none
        float kind;                     // the caller's selector
        std::array<float, 2> values;    // two caller values, passed through
    };

    static_assert (sizeof (Vertex) == 15 * sizeof (float), "the shaders read 15 tightly packed floats");

    // The seven vertex attributes (position, colour, texture coordinate,
    // rectangle, row, bucket count, bucket offset): their components, byte
    // offsets within a vertex, and the program's locations (-1: not used).
    static constexpr int attributeCount = 7;
    static constexpr std::array<int, attributeCount> attributeComponents { 2, 4, 2, 4, 1, 1, 1 };
    static constexpr std::array<int, attributeCount> attributeOffsets { 0, 8, 24, 32, 48, 52, 56 };
    using AttributeLocations = std::array<int, attributeCount>;

    // false: no vertices and no indices. true: exactly the quad that covers the
    // viewport, corners (-1, 1), (1, 1), (1, -1), (-1, -1), opaque white,
    // every other field 0, indices 0, 1, 2, 0, 2, 3.
    void reset (bool fullViewport);

    // Appends one vertex; rectangle may be null.
    void addVertex (juce::Colour colour, const std::array<float, 4>* rectangle, int kind, float x, float y, float u,
                    float v, float value1, float value2);

    // Appends the rectangle (x, y, w, h) as four vertices, (x, y + h), (x + w, y + h),
    // (x + w, y), (x, y) with corners (1, 1), (0, 1), (0, 0), (1, 0), and two triangles.
    void addRectangle (juce::Rectangle<float> r, juce::Colour colour, int kind, float value1, float value2);

    // Uploads and draws the batch as indexed triangles with the given vertex and
    // index buffers (names of the current context) and the attributes present.
    // Nothing at all happens without vertices. A capacity (bytes) that holds
    // the data gets a sub-range upload; otherwise the buffer is reallocated
    // (stream draw) and the capacity becomes the data's size. The buffers stay
    // bound afterwards; the attribute arrays enabled here are disabled again.
    void draw (unsigned int vertexBuffer, unsigned int indexBuffer, std::size_t& vertexCapacity,
               std::size_t& indexCapacity, const AttributeLocations& attributes) const;

    int width = 1; // target size in pixels
    int height = 1;
    std::vector<Vertex> vertices;
    std::vector<std::int32_t> indices; // three per triangle; never negative, drawn as GL_UNSIGNED_INT
};

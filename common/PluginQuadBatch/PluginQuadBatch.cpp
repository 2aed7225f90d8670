/*
 * Turns pixel rectangles into vertices and triangle indices in memory, then sends both to OpenGL
 * in one indexed draw. Positions are converted as each vertex is added, so width and height must
 * be set before filling; changing them later leaves stored vertices as they are. Drawing does not
 * empty the vectors, so a new set of rectangles starts with a reset.
 */
#include "PluginQuadBatch/PluginQuadBatch.h"

#include <juce_opengl/juce_opengl.h>

void PluginQuadBatch::addVertex (juce::Colour colour, const std::array<float, 4>* rectangle, int kind, float x, float y,
                                 float u, float v, float value1, float value2)
{
    Vertex vertex;
    // Maps 0..width to -1..1: with width 200, x = 50 gives 50 / 200 * 2 - 1 = -0.5.
    vertex.position = { x / (float) width * 2.0f - 1.0f, y / (float) height * 2.0f - 1.0f };
    vertex.colour = { colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha() };
    vertex.corner = { u, v };
    vertex.rectangle = rectangle != nullptr ? *rectangle : std::array<float, 4> { 1.0f, 1.0f, 1.0f, 1.0f };
    vertex.kind = (float) kind;
    vertex.values = { value1, value2 };
    vertices.push_back (vertex);
}

void PluginQuadBatch::addRectangle (juce::Rectangle<float> r, juce::Colour colour, int kind, float value1, float value2)
{
    // Taken before the four vertices are appended, so the indices point at this rectangle's own
    // corners: the second rectangle after an empty reset has base 4 and gets 4, 5, 6, 4, 6, 7.
    const auto base = (std::int32_t) vertices.size();
    const std::array<float, 4> bounds { r.getX(), r.getY(), r.getRight(), r.getBottom() };

    addVertex (colour, &bounds, kind, r.getX(), r.getBottom(), 1.0f, 1.0f, value1, value2);
    addVertex (colour, &bounds, kind, r.getRight(), r.getBottom(), 0.0f, 1.0f, value1, value2);
    addVertex (colour, &bounds, kind, r.getRight(), r.getY(), 0.0f, 0.0f, value1, value2);
    addVertex (colour, &bounds, kind, r.getX(), r.getY(), 1.0f, 0.0f, value1, value2);

    indices.insert (indices.end(), { base, base + 1, base + 2, base, base + 2, base + 3 });
}

void PluginQuadBatch::reset (bool fullViewport)
{
    vertices.clear();
    indices.clear();

    if (! fullViewport)
        return;

    const std::array<std::array<float, 2>, 4> corners { { { -1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, -1.0f }, { -1.0f, -1.0f } } };

    for (const auto& corner : corners)
    {
        // Value initialisation zeroes the rectangle field, unlike addVertex, which writes ones
        // when it gets none.
        Vertex vertex {};
        vertex.position = corner;
        vertex.colour = { 1.0f, 1.0f, 1.0f, 1.0f };
        vertices.push_back (vertex);
    }

    indices.insert (indices.end(), { 0, 1, 2, 0, 2, 3 });
}

void PluginQuadBatch::draw (unsigned int vertexBuffer, unsigned int indexBuffer, std::size_t& vertexCapacity,
                            std::size_t& indexCapacity, const AttributeLocations& attributes) const
{
    using namespace juce::gl;

    if (vertices.empty())
        return;

    glBindBuffer (GL_ARRAY_BUFFER, vertexBuffer);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, indexBuffer);

    // The capacity must belong to the buffer bound to target. From 0, one rectangle allocates 4 *
    // 60 = 240 vertex bytes; two need 480 and reallocate; one again reuses the 480.
    const auto upload = [] (GLenum target, const void* data, std::size_t bytes, std::size_t& capacity) {
        if (capacity >= bytes)
        {
            glBufferSubData (target, 0, (GLsizeiptr) bytes, data);
        }
        else
        {
            glBufferData (target, (GLsizeiptr) bytes, data, GL_STREAM_DRAW);
            capacity = bytes;
        }
    };

    upload (GL_ARRAY_BUFFER, vertices.data(), vertices.size() * sizeof (Vertex), vertexCapacity);
    upload (GL_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * sizeof (std::int32_t), indexCapacity);

    for (int i = 0; i < attributeCount; ++i)
    {
        // A negative location would turn into a huge index once cast to GLuint.
        if (attributes[(size_t) i] < 0)
            continue;

        const auto location = (GLuint) attributes[(size_t) i];
        // The last argument is a byte offset into the bound vertex buffer, which is why binding
        // comes first.
        glVertexAttribPointer (location, attributeComponents[(size_t) i], GL_FLOAT, GL_FALSE, (GLsizei) sizeof (Vertex),
                               reinterpret_cast<const void*> ((std::uintptr_t) attributeOffsets[(size_t) i]));
        glEnableVertexAttribArray (location);
    }

    glDrawElements (GL_TRIANGLES, (GLsizei) indices.size(), GL_UNSIGNED_INT, nullptr);

    for (int i = 0; i < attributeCount; ++i)
        if (attributes[(size_t) i] >= 0)
            glDisableVertexAttribArray ((GLuint) attributes[(size_t) i]);
}

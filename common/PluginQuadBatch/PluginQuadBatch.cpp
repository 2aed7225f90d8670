#include "PluginQuadBatch/PluginQuadBatch.h"

void PluginQuadBatch::addVertex (juce::Colour colour, const std::array<float, 4>* rectangle, int kind, float x, float y,
                                 float u, float v, float value1, float value2)
{
    Vertex vertex;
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
    const auto base = (std::int32_t) vertices.size();
    const std::array<float, 4> bounds { r.getX(), r.getY(), r.getRight(), r.getBottom() };

    addVertex (colour, &bounds, kind, r.getX(), r.getBottom(), 1.0f, 1.0f, value1, value2);
    addVertex (colour, &bounds, kind, r.getRight(), r.getBottom(), 0.0f, 1.0f, value1, value2);
    addVertex (colour, &bounds, kind, r.getRight(), r.getY(), 0.0f, 0.0f, value1, value2);
    addVertex (colour, &bounds, kind, r.getX(), r.getY(), 1.0f, 0.0f, value1, value2);

    indices.insert (indices.end(), { base, base + 1, base + 2, base, base + 2, base + 3 });
}

// The shader programs in a 3.2 core context, and the quad batch drawn into a framebuffer.

#include "GlHarness.h"

#include "LoudnessShaderAttributes/LoudnessShaderAttributes.h"
#include "LoudnessShaderUniforms/LoudnessShaderUniforms.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

using namespace gl_test;
using namespace juce::gl;

namespace
{
// Indexed by program slot, so the order has to follow the frame's slot numbering. The text only
// labels the printed list and the failure messages.
const char* const programNames[LoudnessOpenGLFrame::programSlotCount] = {
    "delta None",
    "delta Swirl",
    "delta Pull",
    "delta Spiral",
    "delta Wave",
    "delta Polar",
    "nodelta",
    "null",
    "threshold",
    "overlay",
    "panel",
    "raster plain",
    "raster rotated",
    "raster flipped",
    "raster rotated and flipped",
};

// Looks up the embedded JSON resource and takes the vertex shader's source out of its "shaders"
// object, so the test below compiles the text the program ships with, not a copy.
juce::String vertexShaderText()
{
    int size = 0;
    const char* data = BinaryData::getNamedResource ("shaders_json", size);
    return juce::JSON::parse (juce::String::fromUTF8 (data, size))["shaders"]["vertexShader"].toString();
}
} // namespace

TEST (Programs, EveryProgramLinksInA32CoreContext)
{
    Loudness engine;
    FrameHarness harness (engine, 320, 200, false);
    // The frame gets its context on the render thread, so its programs can only be asked for once
    // frames have been drawn.
    ASSERT_TRUE (harness.waitForFrames (2));

    EXPECT_TRUE (harness.frame.isOpenGLSupported());
    // Major version times ten plus minor: 3.2 reads as 32.
    EXPECT_GE (harness.frame.getOpenGLVersion(), 32.0f);

    for (int slot = 0; slot < LoudnessOpenGLFrame::programSlotCount; ++slot)
    {
        const bool linked = harness.frame.hasProgram (slot);
        std::printf ("program %2d %-28s %s\n", slot, programNames[slot], linked ? "linked" : "EMPTY");
        // A failed expectation doesn't end the loop, so one run lists every slot that is empty.
        EXPECT_TRUE (linked) << programNames[slot];
    }
}

TEST (Programs, AQuadBatchDrawnIntoAFramebufferReadsBackItsColour)
{
    GlProbe probe;
    // Filled on the render thread and checked after run() has returned.
    juce::Colour inside, outside, edge;
    std::size_t capacities[3][2] {};
    std::array<int, 7> locations {};

    ASSERT_TRUE (probe.run ([&] {
        // The product's vertex shader with a fragment shader that shows the vertex colour.
        juce::OpenGLShaderProgram program (probe.context);
        // A failed ASSERT in here leaves only the lambda. run() still reports the job as done, and
        // the checks at the end then see the initial values.
        ASSERT_TRUE (program.addVertexShader (juce::OpenGLHelpers::translateVertexShaderToV3 (vertexShaderText())));
        ASSERT_TRUE (program.addFragmentShader (juce::OpenGLHelpers::translateFragmentShaderToV3 (
            "varying vec4 fragColorVar;\nvoid main() { gl_FragColor = fragColorVar; }\n")));
        ASSERT_TRUE (program.link()) << program.getLastError();
        LoudnessShaderAttributes attributes (program);
        locations = attributes.getLocations();

        juce::OpenGLFrameBuffer target;
        ASSERT_TRUE (target.initialise (probe.context, 64, 64));
        target.makeCurrentRenderingTarget();
        glViewport (0, 0, 64, 64);
        glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
        glClear (GL_COLOR_BUFFER_BIT);

        // A core profile context has no default vertex array, so one must be bound before
        // attributes and the index buffer can be set up.
        GLuint vertexArray = 0, buffers[2] {};
        glGenVertexArrays (1, &vertexArray);
        glBindVertexArray (vertexArray);
        glGenBuffers (2, buffers);
        // Sizes in bytes of the storage behind the two buffers. draw() updates them, so the same
        // pair goes into each call.
        std::size_t vertexCapacity = 0, indexCapacity = 0;

        program.use();
        PluginQuadBatch batch;
        // The same size as the viewport, so one batch unit covers one pixel.
        batch.width = 64;
        batch.height = 64;
        batch.addRectangle ({ 8.0f, 8.0f, 16.0f, 16.0f }, juce::Colour (0xff20c040), 0, 0.0f, 0.0f);
        batch.draw (buffers[0], buffers[1], vertexCapacity, indexCapacity, attributes.getLocations());
        capacities[0][0] = vertexCapacity;
        capacities[0][1] = indexCapacity;

        // Two rectangles grow the buffers; one again fits the storage it has.
        batch.addRectangle ({ 40.0f, 40.0f, 4.0f, 4.0f }, juce::Colour (0xff20c040), 0, 0.0f, 0.0f);
        // Without a reset the batch still holds the first rectangle, so this draws two: 8 vertices
        // and 12 indices.
        batch.draw (buffers[0], buffers[1], vertexCapacity, indexCapacity, attributes.getLocations());
        capacities[1][0] = vertexCapacity;
        capacities[1][1] = indexCapacity;
        batch.reset (false);
        batch.addRectangle ({ 8.0f, 8.0f, 16.0f, 16.0f }, juce::Colour (0xff20c040), 0, 0.0f, 0.0f);
        batch.draw (buffers[0], buffers[1], vertexCapacity, indexCapacity, attributes.getLocations());
        capacities[2][0] = vertexCapacity;
        capacities[2][1] = indexCapacity;

        // Has to come before the target is released, because the read takes whichever framebuffer
        // is bound.
        const auto pixels = Pixels::read (64, 64);
        inside = pixels.at (15, 63 - 15); // (15, 15) from the bottom
        outside = pixels.at (30, 63 - 30);
        // The rectangle starts at 8 and is 16 wide, so its last column is 23.
        edge = pixels.at (24, 63 - 15); // the rectangle ends before x = 24

        target.releaseAsRenderingTarget();
        glBindVertexArray (0);
        glDeleteBuffers (2, buffers);
        glDeleteVertexArrays (1, &vertexArray);
    }));

    EXPECT_LE (channelDistance (inside, juce::Colour (0xff20c040)), 1) << inside.toDisplayString (true);
    EXPECT_EQ (channelDistance (outside, juce::Colours::black), 0) << outside.toDisplayString (true);
    EXPECT_EQ (channelDistance (edge, juce::Colours::black), 0) << edge.toDisplayString (true);

    // One rectangle is 4 vertices of 60 bytes (240) and 6 indices of 4 bytes (24).
    EXPECT_EQ (capacities[0][0], 4u * 60u);
    EXPECT_EQ (capacities[0][1], 6u * 4u);
    EXPECT_EQ (capacities[1][0], 8u * 60u);
    EXPECT_EQ (capacities[1][1], 12u * 4u);
    EXPECT_EQ (capacities[2][0], 8u * 60u) << "a batch that fits keeps the buffer";
    // OpenGL reports -1 for an attribute that isn't active in the linked program.
    EXPECT_GE (locations[0], 0) << "position";
    EXPECT_GE (locations[1], 0) << "colour";
}

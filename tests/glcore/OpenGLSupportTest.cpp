// The support test's decision and the raster-row accounting, without a context.

#include "LoudnessOpenGLFrame/LoudnessOpenGLFrame.h"
#include "PluginOpenGLSupport/PluginOpenGLSupport.h"
#include "PluginQuadBatch/PluginQuadBatch.h"

#include <gtest/gtest.h>

namespace
{
// Counts the calls of fakeMaxTextureSize, so that a test can tell whether the texture size was
// asked for at all. It sits at namespace scope because a plain function has no captures to hold it
// in.
int maxTextureReads = 0;

// Takes the place of the real size query. A fixed, non-zero answer lets the tests tell a size that
// was read from the 0 of a refused context.
int fakeMaxTextureSize()
{
    ++maxTextureReads;
    return 16384;
}
} // namespace

TEST (OpenGLSupport, VersionIsTheLeadingNumberTimesTenRounded)
{
    // Reading stops where the number ends, so "4.6.0" counts as 4.6 and gives 46, and "1.05" gives
    // 10.5 and then 11. Text that does not begin with a number gives 0, as null does.
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        { "4.6.0 NVIDIA 535.54", 46 },
        { "4.5 (Core Profile) Mesa 22.3.6", 45 },
        { "3.0", 30 },
        { "2.1 Mesa 7.0", 21 },
        { "2.0", 20 },
        { "3.10", 31 },  // a decimal number, not major.minor
        { "  3.3", 33 }, // leading blanks are skipped
        { "1.05", 11 },  // rounded to the nearest whole number
        { "OpenGL ES 3.2", 0 },
        { "", 0 },
        { ".", 0 },
        { nullptr, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginOpenGLSupport::parseVersion (c.text), c.expected) << (c.text != nullptr ? c.text : "null");
}

TEST (OpenGLSupport, ContextsBelow21OrWithoutEntryPointsAreRefusedWithAReason)
{
    // The rows pin each condition on its own: 2.1 is the lowest version that passes, 2.0 fails by
    // its version alone and 4.5 by its entry points alone. The version is reported for refused
    // contexts too.
    const struct
    {
        const char* text;
        bool entryPoints;
        bool supported;
        float version;
    } cases[] = {
        { "4.6.0", true, true, 46.0f },
        { "2.1", true, true, 21.0f },
        { "2.0", true, false, 20.0f },
        { "4.5", false, false, 45.0f },
        { nullptr, true, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text != nullptr ? c.text : "null");
        // Without this the counts would add up over the rows, and the second supported row would
        // see 2 instead of 1.
        maxTextureReads = 0;
        const auto result = PluginOpenGLSupport::evaluate (c.text, c.entryPoints, &fakeMaxTextureSize);
        EXPECT_EQ (result.supported, c.supported);
        EXPECT_EQ (result.version, c.version);
        EXPECT_EQ (result.problem.isEmpty(), c.supported);
        // The maximum texture size is read only for a context that passes.
        EXPECT_EQ (maxTextureReads, c.supported ? 1 : 0);
        EXPECT_EQ (result.maxTextureSize, c.supported ? 16384 : 0);
    }

    // A null query is enough here, as a refused context never has its size read. The reason has to
    // name the version that was found.
    EXPECT_TRUE (PluginOpenGLSupport::evaluate ("2.0", true, nullptr).problem.contains ("2.0"));
}

TEST (OpenGLSupport, WithoutAContextNoEntryPointIsThereAndAnEmptyQuadBatchCallsNothing)
{
    EXPECT_FALSE (PluginOpenGLSupport::hasRequiredEntryPoints());

    // No OpenGL function is loaded in this process: a single GL call would crash.
    PluginQuadBatch batch;
    // Distinct non-zero values, so that a write by draw would show.
    std::size_t vertexCapacity = 7, indexCapacity = 9;
    batch.draw (1, 2, vertexCapacity, indexCapacity, { 0, 1, 2, 3, 4, 5, 6 });
    EXPECT_EQ (vertexCapacity, 7u);
    EXPECT_EQ (indexCapacity, 9u);
}

TEST (OpenGLSupport, AFrameHasAtMost64RasterRowsAndAnUploadWithoutTexelsTakesNone)
{
    const float texels[4] {};
    LoudnessOpenGLFrame::RasterBatch withTexels;
    withTexels.texels = texels;
    // Upload stays at its default here, so the missing texels are what gets the batch refused.
    LoudnessOpenGLFrame::RasterBatch uploadWithoutTexels;
    uploadWithoutTexels.texels = nullptr;
    LoudnessOpenGLFrame::RasterBatch reuseRow;
    reuseRow.upload = false;

    // The caller keeps the count for the frame; a granted row is the count before the call, so
    // rows run from 0 to 63.
    int rowsUsed = 0;
    EXPECT_EQ (LoudnessOpenGLFrame::takeSampleRow (uploadWithoutTexels, rowsUsed), -1);
    EXPECT_EQ (rowsUsed, 0);

    // A batch that draws what its row last held still takes a row.
    EXPECT_EQ (LoudnessOpenGLFrame::takeSampleRow (reuseRow, rowsUsed), 0);

    // reuseRow already holds row 0, so these 63 calls fill rows 1 to 63.
    for (int expected = 1; expected < 64; ++expected)
        EXPECT_EQ (LoudnessOpenGLFrame::takeSampleRow (withTexels, rowsUsed), expected);

    EXPECT_EQ (LoudnessOpenGLFrame::takeSampleRow (withTexels, rowsUsed), -1) << "the 65th batch";
    EXPECT_EQ (LoudnessOpenGLFrame::takeSampleRow (withTexels, rowsUsed), -1);

    rowsUsed = 0; // the raster pass of the next frame
    EXPECT_EQ (LoudnessOpenGLFrame::takeSampleRow (withTexels, rowsUsed), 0);
}

TEST (QuadBatch, TheFullViewportQuadCoversNormalisedDeviceSpaceInOpaqueWhite)
{
    PluginQuadBatch batch;
    batch.width = 300;
    batch.height = 200;
    // Something left over from before: finding exactly four vertices below shows that reset
    // dropped it.
    batch.addRectangle ({ 1.0f, 2.0f, 3.0f, 4.0f }, juce::Colours::red, 3, 1.0f, 2.0f);

    batch.reset (true);
    ASSERT_EQ (batch.vertices.size(), 4u);
    // Clockwise from the top left, with y pointing up. The 300 x 200 size plays no part in these
    // coordinates.
    const std::array<std::array<float, 2>, 4> corners { { { -1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, -1.0f }, { -1.0f, -1.0f } } };

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (batch.vertices[i].position, corners[i]);
        EXPECT_EQ (batch.vertices[i].colour, (std::array<float, 4> { 1.0f, 1.0f, 1.0f, 1.0f }));
        EXPECT_EQ (batch.vertices[i].corner, (std::array<float, 2> {}));
        EXPECT_EQ (batch.vertices[i].rectangle, (std::array<float, 4> {}));
        EXPECT_EQ (batch.vertices[i].kind, 0.0f);
    }

    // Two triangles that share the diagonal from the top left (0) to the bottom right (2).
    EXPECT_EQ (batch.indices, (std::vector<std::int32_t> { 0, 1, 2, 0, 2, 3 }));

    batch.reset (false);
    EXPECT_TRUE (batch.vertices.empty());
    EXPECT_TRUE (batch.indices.empty());
}

// The plain text editor, the quad batch, editor resizing and JSON numbers.

#include "GuiFixture.h"

#include "PluginEditorResizing/PluginEditorResizing.h"
#include "PluginEditorState/PluginEditorState.h"
#include "PluginJson/PluginJson.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginPlainTextEditor/PluginPlainTextEditor.h"
#include "PluginQuadBatch/PluginQuadBatch.h"
#include "support/BareProcessor.h"
#include "support/LookAndFeelThemes.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
using DrawingSupport = GuiFixture;

// How close the editor's text comes to a colour: the smallest channel
// distance over its pixels.
int closestTo (juce::Component& c, juce::Colour colour)
{
    // The image has the component's size and starts out transparent, so what the component leaves
    // unpainted can be told from what it draws.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    {
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
    }

    // Larger than any channel distance, which is at most 255. It is also the result when no pixel
    // is opaque enough to be compared.
    int best = 1000;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);

            // Skips pixels that are mostly transparent, as their colour says little about the
            // text.
            if (p.getAlpha() < 200)
                continue;

            // A pixel is as far off as its worst channel. Against (255, 40, 40), a pixel of (250,
            // 45, 60) differs by 5, 5 and 20 and so counts as 20.
            best = std::min (best, std::max ({ std::abs (p.getRed() - colour.getRed()), std::abs (p.getGreen() - colour.getGreen()),
                                               std::abs (p.getBlue() - colour.getBlue()) }));
        }

    return best;
}
} // namespace

TEST_F (DrawingSupport, PlainTextEditorRecoloursItsTextWithTheTheme)
{
    PluginLookAndFeelManager manager;
    qel_test::applyTheme (manager, qel_test::Theme::dark);

    const juce::Colour typed (255, 40, 40);

    // Runs the same steps on the plain editor and on JUCE's own, so the second pass shows the
    // behaviour that the first one differs from.
    for (const bool plain : { true, false })
    {
        std::unique_ptr<juce::TextEditor> editor;

        if (plain)
            editor = std::make_unique<PluginPlainTextEditor>();
        else
            editor = std::make_unique<juce::TextEditor>();

        editor->setSize (200, 30);
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
        // Has to come before setText: JUCE's editor stores the colour with the text as it is
        // inserted. The black background is 255 away from the typed red, so a small distance can
        // come from the text alone.
        editor->setColour (juce::TextEditor::textColourId, typed);
        editor->setText ("Typed in red");
        ASSERT_LT (closestTo (*editor, typed), 20);

        // A theme change: the look-and-feel's text colour takes over.
        editor->removeColour (juce::TextEditor::textColourId);
        // The editor's own text colour had to go first, since a colour set on a component wins
        // over its look-and-feel. findColour then yields the theme's colour.
        editor->setLookAndFeel (manager.getLookAndFeel (ThemeSlot::normal));
        const auto themeText = editor->findColour (juce::TextEditor::textColourId);

        if (plain)
        {
            EXPECT_GT (closestTo (*editor, typed), 60) << "no red text left";
            EXPECT_LT (closestTo (*editor, themeText), 20);
        }
        else
        {
            EXPECT_LT (closestTo (*editor, typed), 20) << "JUCE's editor keeps the old colour: what the plain editor mends";
        }

        // The editor does not own the look-and-feel, so it lets go of it before the next pass.
        editor->setLookAndFeel (nullptr);
    }
}

TEST_F (DrawingSupport, QuadBatchWritesNormalisedVerticesAndTwoTrianglesPerRectangle)
{
    PluginQuadBatch batch;
    // The size must be set before anything is added, because positions are normalised on the way
    // in: x / 200 * 2 - 1 and y / 100 * 2 - 1.
    batch.width = 200;
    batch.height = 100;
    batch.addRectangle ({ 0.0f, 0.0f, 100.0f, 50.0f }, juce::Colour (255, 0, 51), 7, 0.25f, -3.0f);

    ASSERT_EQ (batch.vertices.size(), 4u);
    // Each row holds position x and y, then corner x and y. The order is bottom left, bottom
    // right, top right, top left; the bottom edge at y = 50 maps to 0 and the top edge at y = 0 to
    // -1. The corner values are 1 at the left and at the bottom, and 0 on the opposite edges.
    const std::array<std::array<float, 4>, 4> expected { { { -1.0f, 0.0f, 1.0f, 1.0f },
                                                           { 0.0f, 0.0f, 0.0f, 1.0f },
                                                           { 0.0f, -1.0f, 0.0f, 0.0f },
                                                           { -1.0f, -1.0f, 1.0f, 0.0f } } };

    for (size_t i = 0; i < 4; ++i)
    {
        const auto& v = batch.vertices[i];
        EXPECT_FLOAT_EQ (v.position[0], expected[i][0]) << i;
        EXPECT_FLOAT_EQ (v.position[1], expected[i][1]) << i;
        EXPECT_FLOAT_EQ (v.corner[0], expected[i][2]) << i;
        EXPECT_FLOAT_EQ (v.corner[1], expected[i][3]) << i;
        EXPECT_EQ (v.rectangle, (std::array<float, 4> { 0.0f, 0.0f, 100.0f, 50.0f }));
        EXPECT_FLOAT_EQ (v.colour[0], 1.0f);
        // Colour channels are scaled to the range 0 to 1: 51 / 255 = 0.2.
        EXPECT_FLOAT_EQ (v.colour[2], 0.2f);
        EXPECT_FLOAT_EQ (v.colour[3], 1.0f);
        EXPECT_FLOAT_EQ (v.kind, 7.0f);
        EXPECT_FLOAT_EQ (v.values[0], 0.25f);
        EXPECT_FLOAT_EQ (v.values[1], -3.0f);
    }

    // Both triangles share the diagonal from vertex 0 to vertex 2, so four vertices are enough for
    // six indices.
    EXPECT_EQ (batch.indices, (std::vector<std::int32_t> { 0, 1, 2, 0, 2, 3 }));

    // A second rectangle numbers its vertices on from the first.
    batch.addRectangle ({ 150.0f, 75.0f, 50.0f, 25.0f }, juce::Colours::white, 0, 0.0f, 0.0f);
    // Skips the six indices of the first rectangle. The new ones are offset by the four vertices
    // already in the batch.
    EXPECT_EQ (std::vector<std::int32_t> (batch.indices.begin() + 6, batch.indices.end()),
               (std::vector<std::int32_t> { 4, 5, 6, 4, 6, 7 }));
    EXPECT_FLOAT_EQ (batch.vertices[5].position[0], 1.0f) << "the right edge";
    EXPECT_FLOAT_EQ (batch.vertices[5].position[1], 1.0f) << "the bottom edge: y is not flipped";

    // A vertex without a rectangle carries 1, 1, 1, 1.
    batch.addVertex (juce::Colours::black, nullptr, 1, 50.0f, 25.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (batch.vertices.back().rectangle, (std::array<float, 4> { 1.0f, 1.0f, 1.0f, 1.0f }));
    // 50 / 200 * 2 - 1 and 25 / 100 * 2 - 1 both give -0.5.
    EXPECT_FLOAT_EQ (batch.vertices.back().position[0], -0.5f);
    EXPECT_FLOAT_EQ (batch.vertices.back().position[1], -0.5f);
}

TEST_F (DrawingSupport, JsonNumbersSpellOutWhatJsonCannotHold)
{
    EXPECT_EQ (jsonNumber (std::numeric_limits<double>::quiet_NaN()), juce::var ("nan"));
    EXPECT_EQ (jsonNumber (std::numeric_limits<double>::infinity()), juce::var ("inf"));
    EXPECT_EQ (jsonNumber (-std::numeric_limits<double>::infinity()), juce::var ("-inf"));
    // Doubling the largest double overflows to infinity, so it is spelled out like any other
    // infinity.
    EXPECT_EQ (jsonNumber (DBL_MAX * 2.0), juce::var ("inf"));

    for (const double finite : { DBL_MAX, -DBL_MAX, 0.0, -23.0, 1.0e-300 })
    {
        const auto v = jsonNumber (finite);
        // Finite values stay doubles, even whole ones such as 0.0 and -23.0, and are compared
        // exactly.
        EXPECT_TRUE (v.isDouble()) << finite;
        EXPECT_EQ ((double) v, finite);
    }

    // Written as JSON, the document stays valid and reads back.
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("peak", jsonNumber (-std::numeric_limits<double>::infinity()));
    object->setProperty ("loudness", jsonNumber (-23.5));
    // The var shares the reference-counted object. After parsing, the infinity is still the string
    // "-inf", and -23.5 can be compared exactly because binary floating point holds it without
    // rounding.
    const auto text = juce::JSON::toString (juce::var (object.get()));
    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ (parsed["peak"], juce::var ("-inf"));
    EXPECT_EQ ((double) parsed["loudness"], -23.5);
}

TEST_F (DrawingSupport, EditorsResizeFreelyAboveTheirMinimum)
{
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : AudioProcessorEditor (p) {}
        void paint (juce::Graphics&) override {}
    };

    // Declared before the editor, which refers to its processor until it is destroyed.
    qel_test::BareProcessor processor;
    Editor editor (processor);
    editor.setSize (1024, 576);
    makeEditorResizable (editor, 600, 400);

    EXPECT_TRUE (editor.isResizable());
    EXPECT_NE (editor.resizableCorner, nullptr) << "inside a plug-in host the editor draws its corner resizer";
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 600);
    EXPECT_EQ (constrainer->getMinimumHeight(), 400);
    EXPECT_EQ (constrainer->getMaximumWidth(), std::numeric_limits<int>::max());
    EXPECT_EQ (constrainer->getMaximumHeight(), std::numeric_limits<int>::max());
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 0.0) << "any proportions";

    const auto resize = [&] (int w, int h) {
        // The flags say which edges are being dragged: not top or left, but bottom and right, as
        // with the corner resizer. The request passes through the constrainer, so limits apply
        // before the bounds are set.
        constrainer->setBoundsForComponent (&editor, { 0, 0, w, h }, false, false, true, true);
        // Packs both sides into one int for a single comparison: 600 by 400 becomes 60000400. This
        // needs heights below 100000 and widths small enough for the product to fit; 5000 by 3000
        // gives 500003000.
        return editor.getBounds().getWidth() * 100000 + editor.getBounds().getHeight();
    };

    EXPECT_EQ (resize (100, 100), 600 * 100000 + 400) << "not below the minimum";
    EXPECT_EQ (resize (5000, 3000), 5000 * 100000 + 3000) << "no maximum";
    // One pixel above the minimum height is kept as it is, without rounding or a change of width.
    EXPECT_EQ (resize (1000, 401), 1000 * 100000 + 401);

    // A stored size comes back; one below the minimum is raised to it.
    PluginEditorState state;
    juce::ValueTree tree ("QELTonlane");
    tree.setProperty ("editorWidth", 900, nullptr);
    tree.setProperty ("editorHeight", 500, nullptr);
    state.loadFromTree (tree);
    // 900 by 500 lies above the minimum and is kept. The 320 by 200 loaded next is too small on
    // both sides and comes out as 600 by 400.
    EXPECT_EQ (resize (state.editorWidth, state.editorHeight), 900 * 100000 + 500);
    tree.setProperty ("editorWidth", 320, nullptr);
    tree.setProperty ("editorHeight", 200, nullptr);
    state.loadFromTree (tree);
    EXPECT_EQ (resize (state.editorWidth, state.editorHeight), 600 * 100000 + 400);
}

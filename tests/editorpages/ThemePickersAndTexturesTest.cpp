// The Theme page's colour pickers (what a change writes, the dark-mode question, a GUI that goes
// while a picker is open) and its texture rows (sources, formats, loading).

#include "PagesFixture.h"

#include "support/ScratchFolder.h"

#include "LoudnessEditorTextures/LoudnessEditorTextures.h"
#include "LoudnessGuiColourPickers/LoudnessGuiColourPickers.h"
#include "PluginViewSettings/PluginViewSettings.h"

using namespace pages_test;

namespace
{
// These tests act on real pickers, pages and settings, then judge the result by reading state
// back. The picker tests take a Snapshot of the engine's parameters around an action and compare
// the two through differences, so a stray write shows up as clearly as a missing one. The texture
// tests choose a file on the page, read what PluginViewSettings now holds and hand that to
// LoudnessEditorTextures, which fills the manager's slots. Those settings are reached through
// static calls and not through a Pages object, so the fixture resets the texture sources after
// each test.
class ThemeRows : public ::testing::Test
{
protected:
    // As a fixture member this outlives the locals of the test body, so JUCE's message manager
    // exists before the first component is built and until the last one is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;

    // Runs even when a failed ASSERT has left the test body early, so a source chosen by one test
    // cannot carry over into the next.
    void TearDown() override
    {
        for (int slot = 0; slot < LoudnessEditorTextures::count; ++slot)
            PluginViewSettings::update ([slot] (PluginViewSettings::Values& v) { LoudnessEditorTextures::setSource (v, slot, {}); });
    }
};

// Holds copies taken at construction, so later writes to the engine leave a snapshot as it was.
struct Snapshot
{
    explicit Snapshot (const PluginParams& params)
    {
        for (int i = 0; i < PluginParams::numFloats; ++i)
            floats[(size_t) i] = params.getFloat (i);

        for (int i = 0; i < PluginParams::numInts; ++i)
            ints[(size_t) i] = params.getInt (i);

        for (int i = 0; i < PluginParams::numBools; ++i)
            bools[(size_t) i] = params.getBool (i);
    }

    std::array<float, PluginParams::numFloats> floats {};
    std::array<int, PluginParams::numInts> ints {};
    std::array<bool, PluginParams::numBools> bools {};
};

// The indices at which two snapshots differ, as "f56" etc.
juce::StringArray differences (const Snapshot& a, const Snapshot& b)
{
    // The order is fixed, floats before ints before bools and each by rising index, so a test can
    // compare the whole list at once.
    juce::StringArray out;

    // NaN is unequal to itself, so without the isnan pair a parameter holding NaN in both
    // snapshots would count as changed. NaN on one side only is still reported.
    for (size_t i = 0; i < a.floats.size(); ++i)
        if (a.floats[i] != b.floats[i] && ! (std::isnan (a.floats[i]) && std::isnan (b.floats[i])))
            out.add ("f" + juce::String ((int) i));

    for (size_t i = 0; i < a.ints.size(); ++i)
        if (a.ints[i] != b.ints[i])
            out.add ("i" + juce::String ((int) i));

    for (size_t i = 0; i < a.bools.size(); ++i)
        if (a.bools[i] != b.bools[i])
            out.add ("b" + juce::String ((int) i));

    return out;
}

// The checks are EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failed write the test is marked as failed, but the path is still returned.
juce::File writeImage (const juce::File& folder, const juce::String& name, juce::ImageFileFormat& format)
{
    juce::Image image (juce::Image::RGB, 64, 48, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    const auto file = folder.getChildFile (name);
    // JUCE opens an existing file at its end, so the name must be new in the folder. The stream is
    // flushed when it goes out of scope at the return, so the caller gets a complete file.
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk());
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return file;
}
} // namespace

TEST_F (ThemeRows, AColourChangeWritesOnlyThatColoursParameters)
{
    Pages p;
    auto& engine = p.engine();
    LoudnessGuiColourPickers pickers;
    pickers.setTargets (&engine, &p.lookAndFeels());

    juce::ColourSelector target;
    target.setName ("target");
    // No notification is sent, because the callback is called by hand below. The write then falls
    // exactly between the two snapshots.
    target.setCurrentColour (juce::Colour (12, 200, 99), juce::dontSendNotification);

    const Snapshot before (engine);
    pickers.changeListenerCallback (&target);
    const Snapshot after (engine);

    // The first parameter for "target" is 50 + 3 * 2 = 56, and red, green and blue follow one
    // another. They are stored on the 0 to 255 scale, not as fractions.
    EXPECT_EQ (differences (before, after), juce::StringArray ({ "f56", "f57", "f58" }));
    EXPECT_EQ (after.floats[56], 12.0f);
    EXPECT_EQ (after.floats[57], 200.0f);
    EXPECT_EQ (after.floats[58], 99.0f);

    // Other selector names and other broadcasters write nothing.
    juce::ColourSelector unknown;
    unknown.setName ("accent");
    pickers.changeListenerCallback (&unknown);
    juce::ChangeBroadcaster other;
    pickers.changeListenerCallback (&other);
    // Compared with after, not before, so the valid write above does not count.
    EXPECT_TRUE (differences (after, Snapshot (engine)).isEmpty());

    const char* names[] = { "source", "normal", "target", "output" };

    for (int slot = 0; slot < 4; ++slot)
    {
        // EXPECT_STREQ compares the characters, where EXPECT_EQ on two C strings would compare
        // their addresses.
        EXPECT_STREQ (LoudnessGuiColourPickers::getSelectorName (slot), names[slot]);
        // The slots start at 50, 53, 56 and 59, so the groups of three do not overlap.
        EXPECT_EQ (LoudnessGuiColourPickers::getFirstColourParameter (names[slot]), 50 + 3 * slot);
    }
}

TEST_F (ThemeRows, DarkModeQuestionKeepsWhatTheUserSees)
{
    Pages p;
    auto& engine = p.engine();
    auto& manager = p.lookAndFeels();
    engine.setPreferDark (true);
    // Loaded after the flag is set, so the manager takes its colours from an engine already in
    // dark mode.
    manager.loadColoursFromParameters (engine);
    juce::TextButton button;
    button.setBounds (10, 10, 24, 22);

    LoudnessGuiColourPickers pickers;
    pickers.setTargets (&engine, &manager);
    // Each answer below is a comma expression that counts the question and then returns the
    // button: 0 for Cancel, 1 for Ok.
    int asked = 0;

    // Cancel: dark mode and every colour stay, no picker opens.
    pickers.askToLeaveDarkMode = [&asked] (int) { return ++asked, 0; };
    const Snapshot before (engine);
    EXPECT_EQ (pickers.showColourPicker (button, 1, "normal"), nullptr);
    EXPECT_EQ (asked, 1);
    EXPECT_TRUE (differences (before, Snapshot (engine)).isEmpty());
    EXPECT_EQ (pickers.getNumOpenPickers(), 0);

    // Ok: the displayed colours become the theme, dark mode goes off, the picker shows the committed colour.
    const auto displayed = manager.getColour (ThemeSlot::normal);
    // The displayed colour has to be read before this answer is used, because afterwards the
    // displayed and the base colour are equal and could not show which of them was kept.
    pickers.askToLeaveDarkMode = [&asked] (int) { return ++asked, 1; };
    auto* selector = pickers.showColourPicker (button, 1, "normal");
    ASSERT_NE (selector, nullptr);
    EXPECT_FALSE (engine.getPreferDark());
    EXPECT_EQ (manager.getColour (ThemeSlot::normal), displayed);
    EXPECT_EQ (manager.getBaseColour (ThemeSlot::normal), displayed);
    EXPECT_EQ (selector->getCurrentColour(), displayed);
    EXPECT_EQ (selector->getName(), "normal");
    EXPECT_EQ (selector->getWidth(), 300);
    EXPECT_EQ (pickers.getNumOpenPickers(), 1);

    // Without dark mode nothing is asked.
    EXPECT_NE (pickers.showColourPicker (button, 2, "target"), nullptr);
    // Still 2: one question was cancelled, one accepted, and the third call asked none.
    EXPECT_EQ (asked, 2);
}

TEST_F (ThemeRows, APickerLeftOpenNeverReachesAGuiThatWent)
{
    Pages p;
    auto& engine = p.engine();
    juce::TextButton button;
    button.setBounds (10, 10, 24, 22);
    // Becomes null when the selector is deleted, so it can be held beyond the life of the pickers
    // and show whether the box has gone.
    juce::Component::SafePointer<juce::ColourSelector> selector;

    {
        LoudnessGuiColourPickers pickers;
        pickers.setTargets (&engine, &p.lookAndFeels());
        pickers.askToLeaveDarkMode = [] (int) { return 1; }; // never a modal loop in a test
        selector = pickers.showColourPicker (button, 3, "output");
        ASSERT_NE (selector.getComponent(), nullptr);

        // While the GUI lives, a change is written.
        selector->setCurrentColour (juce::Colour (1, 2, 3), juce::sendNotification);
        // The selector delivers its change through the message loop, so the parameter is not yet
        // written when setCurrentColour returns.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (engine.getFloat (PluginParamFloat::outputB), 3.0f);
    }

    // The pickers are gone; a change still pending or made later reaches nothing, and the box closes.
    const Snapshot before (engine);

    // The box may already be gone or may still be waiting for its dismissal to be handled, and
    // both are accepted here.
    if (selector != nullptr)
        selector->setCurrentColour (juce::Colour (200, 100, 50), juce::sendNotification);

    // Gives a pending change and the dismissal time to arrive. Without it the parameter check
    // would pass merely because nothing had been delivered yet.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (differences (before, Snapshot (engine)).isEmpty());
    EXPECT_EQ (selector.getComponent(), nullptr) << "the call-out box was dismissed";
}

TEST_F (ThemeRows, TextureRowsShowTheChosenFileAndOfferOnlyDecodableFormats)
{
    const auto folder = qel_test::makeScratchFolder ("editorpages");
    // A scope guard: unique_ptr skips its deleter for null, hence the dummy non-null value, which
    // the deleter ignores. It is declared before Pages, so the folder is deleted after the GUI has
    // gone, also when an ASSERT ends the test early.
    const std::unique_ptr<void, std::function<void (void*)>> cleanup ((void*) 1, [folder] (void*) { folder.deleteRecursively(); });
    juce::PNGImageFormat png;
    const auto image = writeImage (folder, "brushed.png", png);

    Pages p;
    p.gui.showTab (3);
    // These keys belong to controls that showTab has built. The empty text passed here does not
    // replace theirs, as the "Browse ..." check below shows.
    auto& browse = p.gui.addButton ("browsePanelFilename", "");
    auto& close = p.gui.addButton ("closePanelTexture", "");
    auto& name = p.gui.addLabel ("panelTexture", "");

    for (const char* key : { "browsePanelFilename", "browseMeterFilename", "browseSliderFilename", "browseBackgroundFilename" })
    {
        auto& b = p.gui.addButton (key, "");
        EXPECT_TRUE (isPlaced (b, p.gui)) << key;
        EXPECT_EQ (b.getButtonText(), "Browse ...");
    }

    EXPECT_TRUE (name.getText().isEmpty());
    EXPECT_FALSE (isPlaced (close, p.gui));

    // A chosen panel image: its name without folders and "Close".
    p.gui.chooseImageFile = [image] { return image; };
    // The count only has to grow, so the test does not depend on how many layout passes one choice
    // takes.
    const int layouts = p.gui.pageLayouts;
    browse.onClick();
    EXPECT_GT (p.gui.pageLayouts, layouts);
    EXPECT_EQ (name.getText(), "brushed.png");
    EXPECT_TRUE (isPlaced (close, p.gui));
    EXPECT_FALSE (isPlaced (browse, p.gui));
    EXPECT_EQ (close.getButtonText(), "Close");

    // This is a copy and keeps the chosen file after Close, which is why the later checks call
    // read again.
    const auto settings = PluginViewSettings::read();
    EXPECT_TRUE (settings.panelExternal);
    EXPECT_EQ (settings.panelFilename, image.getFullPathName());

    // The panel slot is made from the file at 1024 x 576.
    auto& manager = p.lookAndFeels();
    EXPECT_TRUE (LoudnessEditorTextures::requestTextures (manager, settings));
    const auto panel = manager.getCachedTexture (1, false);
    ASSERT_TRUE (panel.isValid());
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 1024, 576));
    // The source is 64 x 48 plain orange, so the centre pixel shows that the file was scaled into
    // the slot.
    EXPECT_EQ (panel.getPixelAt (512, 288).getRed(), juce::Colours::orange.getRed());

    // Close: back to the embedded image.
    close.onClick();
    EXPECT_TRUE (name.getText().isEmpty());
    EXPECT_TRUE (isPlaced (browse, p.gui));
    EXPECT_FALSE (PluginViewSettings::read().panelExternal);
    EXPECT_TRUE (PluginViewSettings::read().panelFilename.isEmpty());

    // A format JUCE cannot decode, or a cancelled chooser, changes nothing.
    const auto bitmap = folder.getChildFile ("old.bmp");
    // The file really exists, so its refusal cannot come from a missing file.
    ASSERT_TRUE (bitmap.replaceWithText ("BM"));

    for (const auto& chosen : { bitmap, juce::File() })
    {
        p.gui.chooseImageFile = [chosen] { return chosen; };
        p.gui.addButton ("browseMeterFilename", "").onClick();
        EXPECT_FALSE (PluginViewSettings::read().meterExternal) << chosen.getFullPathName();
    }

    EXPECT_FALSE (juce::String (LoudnessEditorTextures::imageFilePatterns).contains ("bmp"));

    // None of these files was written, so the answer rests on the name alone, and "b.JPG" shows
    // that case does not matter.
    for (const char* file : { "a.png", "b.JPG", "c.jpeg", "d.gif" })
        EXPECT_TRUE (LoudnessEditorTextures::isDecodableImageFile (folder.getChildFile (file))) << file;
}

TEST_F (ThemeRows, TexturesLoadOnlyWithAnOpenGLContext)
{
    Pages p;
    auto& manager = p.lookAndFeels();
    const auto settings = PluginViewSettings::read();

    // Without a current context nothing loads and no slot is touched.
    EXPECT_FALSE (LoudnessEditorTextures::loadTextures (manager, settings));

    // Checked before requestTextures below, which fills these same slots.
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_FALSE (manager.getCachedTexture (slot, false).isValid()) << slot;

    // The embedded images at their sizes, in slot order.
    EXPECT_TRUE (LoudnessEditorTextures::requestTextures (manager, settings));
    EXPECT_FALSE (LoudnessEditorTextures::requestTextures (manager, settings)) << "unchanged sources reload nothing";

    for (int slot = 0; slot < 4; ++slot)
    {
        const auto& texture = LoudnessEditorTextures::getTexture (slot);
        // The table's position and its slot field must agree, or the size check below would
        // compare one image with another's entry.
        EXPECT_EQ (texture.slot, slot);
        EXPECT_EQ (manager.getCachedTexture (slot, false).getBounds(), juce::Rectangle<int> (0, 0, texture.width, texture.height));
    }
}

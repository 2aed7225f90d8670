#include "LookAndFeelFixture.h"

#include "BinaryData.h"

#include <atomic>
#include <limits>
#include <thread>

using LookAndFeelTextures = LookAndFeelFixture;
using LookAndFeelStyling = LookAndFeelFixture;

namespace
{
// A small PNG in memory, one colour all over.
juce::MemoryBlock makePng (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST_F (LookAndFeelTextures, SoftwareSlotsLoadOncePerKey)
{
    PluginLookAndFeelManager manager;
    const auto png = makePng (4, 2, juce::Colours::red);

    EXPECT_FALSE (manager.getCachedTexture (PluginLookAndFeelManager::panelTexture, false).isValid()) << "slots start empty";
    EXPECT_FALSE (manager.hasTexturesForCurrentContext()) << "no OpenGL context here";

    ASSERT_TRUE (manager.getTextureImage (PluginLookAndFeelManager::panelTexture, {}, 16, 8, png.getData(), (int) png.getSize()));
    const auto image = manager.getCachedTexture (PluginLookAndFeelManager::panelTexture, false);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getFormat(), juce::Image::RGB);
    EXPECT_EQ (image.getWidth(), 16);
    EXPECT_EQ (image.getHeight(), 8);
    // The embedded image is drawn unscaled at the top left.
    EXPECT_EQ (image.getPixelAt (3, 1), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (4, 1), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (3, 2), juce::Colours::black);
    EXPECT_FALSE (manager.getCachedTexture (PluginLookAndFeelManager::panelTexture, true).isValid()) << "no context, no OpenGL image";

    EXPECT_FALSE (manager.getTextureImage (PluginLookAndFeelManager::panelTexture, {}, 16, 8, png.getData(), (int) png.getSize())) << "same key: nothing made";

    // A user file is stretched over the whole slot.
    const juce::TemporaryFile file (".png");
    ASSERT_TRUE (file.getFile().replaceWithData (png.getData(), png.getSize()));
    EXPECT_TRUE (manager.getTextureImage (PluginLookAndFeelManager::panelTexture, file.getFile().getFullPathName(), 16, 8, png.getData(), (int) png.getSize()));
    const auto stretched = manager.getCachedTexture (PluginLookAndFeelManager::panelTexture, false);
    EXPECT_EQ (stretched.getPixelAt (8, 4), juce::Colours::red);
    EXPECT_GE (stretched.getPixelAt (15, 7).getRed(), 250) << "reaches the far corner";
    EXPECT_TRUE (image.isValid()) << "an image handed out earlier stays intact";
    EXPECT_EQ (image.getPixelAt (15, 7), juce::Colours::black);

    // A file that does not load shows the embedded image, and is not retried.
    const juce::String missing = file.getFile().getSiblingFile ("qel-missing-texture.png").getFullPathName();
    EXPECT_TRUE (manager.getTextureImage (PluginLookAndFeelManager::panelTexture, missing, 16, 8, png.getData(), (int) png.getSize()));
    EXPECT_EQ (manager.getCachedTexture (PluginLookAndFeelManager::panelTexture, false).getPixelAt (15, 7), juce::Colours::black);
    EXPECT_FALSE (manager.getTextureImage (PluginLookAndFeelManager::panelTexture, missing, 16, 8, png.getData(), (int) png.getSize()));

    // Invalidation without a context forces every slot to reload.
    manager.invalidateTextures();
    EXPECT_TRUE (manager.getTextureImage (PluginLookAndFeelManager::panelTexture, missing, 16, 8, png.getData(), (int) png.getSize()));

    EXPECT_FALSE (manager.getTextureImage (4, {}, 16, 8, png.getData(), (int) png.getSize()));
    EXPECT_FALSE (manager.getCachedTexture (-1, false).isValid());
}

TEST_F (LookAndFeelTextures, TheEmbeddedDefaultTexturesLoad)
{
    PluginLookAndFeelManager manager;
    const std::pair<const char*, std::pair<int, int>> defaults[] = {
        { "background_jpg", { 1024, 1024 } },
        { "panel_jpg", { 1024, 576 } },
        { "meter_jpg", { 1024, 1024 } },
        { "slider_jpg", { 1024, 1024 } },
    };

    for (int slot = 0; slot < 4; ++slot)
    {
        const auto& [name, size] = defaults[slot];
        int bytes = 0;
        const char* data = BinaryData::getNamedResource (name, bytes);
        ASSERT_NE (data, nullptr) << name;
        EXPECT_TRUE (manager.getTextureImage (slot, {}, size.first, size.second, data, bytes)) << name;

        const auto image = manager.getCachedTexture (slot, false);
        ASSERT_TRUE (image.isValid()) << name;
        EXPECT_EQ (image.getWidth(), size.first);
        EXPECT_EQ (image.getHeight(), size.second);
    }
}

// The render thread reloads and invalidates slots while painting threads take
// copies: every copy is either absent or a whole image of one load.
TEST_F (LookAndFeelTextures, SlotsAreSharedSafelyBetweenThreads)
{
    PluginLookAndFeelManager manager;
    const auto red = makePng (32, 32, juce::Colours::red);
    const auto blue = makePng (32, 32, juce::Colours::blue);
    std::atomic<bool> stop { false };
    std::atomic<int> loads { 0 };
    std::atomic<bool> checking { false };

    std::thread renderer ([&] {
        // The loads must overlap the reads: on a busy machine the thread could otherwise finish
        // before the reader has looked once.
        while (! checking.load())
            std::this_thread::yield();
        for (int i = 0; i < 400; ++i)
        {
            const auto& png = (i % 2 == 0) ? red : blue;
            manager.getTextureImage (i % 4, juce::String (i % 2), 32, 32, png.getData(), (int) png.getSize());
            if (i % 50 == 0)
                manager.invalidateTextures();
            ++loads;
        }
        stop = true;
    });

    int checked = 0;
    bool consistent = true;

    const auto checkSlots = [&] {
        for (int slot = 0; slot < 4; ++slot)
        {
            const auto image = manager.getCachedTexture (slot, false);

            if (! image.isValid())
                continue;

            const auto corner = image.getPixelAt (0, 0);
            consistent &= image.getWidth() == 32 && image.getHeight() == 32
                          && (corner == juce::Colours::red || corner == juce::Colours::blue)
                          && image.getPixelAt (31, 31) == corner;
            ++checked;
        }
    };

    checking = true;
    while (! stop.load())
        checkSlots();

    renderer.join();
    checkSlots(); // the last loads left every slot filled
    EXPECT_TRUE (consistent);
    EXPECT_GT (checked, 0);
    EXPECT_EQ (loads.load(), 400);
}

TEST_F (LookAndFeelStyling, RestylingNotifiesOnlyWhenTheThemeChanged)
{
    struct CountingComponent : juce::Component
    {
        void lookAndFeelChanged() override { ++changes; }
        int changes = 0;
    };

    PluginLookAndFeelManager manager;
    manager.setBaseColours (juce::Colour (61, 104, 130), juce::Colour (32, 32, 32), juce::Colour (114, 137, 151),
                            juce::Colour (220, 220, 220), false);
    CountingComponent component;
    auto* laf = manager.getLookAndFeel (ThemeSlot::target);

    manager.applyLookAndFeel (&component, laf, ThemeSlot::target, laf->changeCounter);
    EXPECT_EQ (&component.getLookAndFeel(), laf);
    EXPECT_EQ (PluginLookAndFeelManager::getLookAndFeelKey (&component, 1), 2);
    const int afterFirst = component.changes;

    manager.applyLookAndFeel (&component, laf, ThemeSlot::target, laf->changeCounter);
    EXPECT_EQ (component.changes, afterFirst) << "same theme: nothing happens";

    manager.setBaseColours (juce::Colour (61, 104, 130), juce::Colour (40, 40, 40), juce::Colour (114, 137, 151),
                            juce::Colour (220, 220, 220), false);
    manager.applyLookAndFeel (&component, laf, ThemeSlot::target, laf->changeCounter);
    EXPECT_EQ (component.changes, afterFirst + 1);
    EXPECT_EQ ((int) component.getProperties()["lookAndFeelChangeCounter"], laf->changeCounter);

    manager.applyLookAndFeel (nullptr, laf, ThemeSlot::target, 0);

    juce::Component plain;
    EXPECT_EQ (PluginLookAndFeelManager::getLookAndFeelKey (&plain, 1), 1);
    manager.applyStoredLookAndFeel (&plain);
    EXPECT_EQ (&plain.getLookAndFeel(), manager.getLookAndFeel (ThemeSlot::normal));
    EXPECT_EQ ((int) plain.getProperties()["lookAndFeelKey"], 1);

    component.setLookAndFeel (nullptr);
    plain.setLookAndFeel (nullptr);
}

// A "lookAndFeelKey" read back from a component is outside input to the
// manager: a slot outside 0..3 means the normal slot, never an index.
TEST_F (LookAndFeelStyling, StoredKeysOutsideTheSlotsMeanTheNormalSlot)
{
    PluginLookAndFeelManager manager;

    for (const int key : { 4, -1, 1000, std::numeric_limits<int>::min() })
    {
        juce::Component component;
        component.getProperties().set ("lookAndFeelKey", key);
        manager.applyStoredLookAndFeel (&component);
        EXPECT_EQ (&component.getLookAndFeel(), manager.getLookAndFeel (ThemeSlot::normal)) << key;
        EXPECT_EQ ((int) component.getProperties()["lookAndFeelKey"], 1) << key;
        component.setLookAndFeel (nullptr);
    }

    juce::Component target;
    target.getProperties().set ("lookAndFeelKey", 2);
    manager.applyStoredLookAndFeel (&target);
    EXPECT_EQ (&target.getLookAndFeel(), manager.getLookAndFeel (ThemeSlot::target));
    target.setLookAndFeel (nullptr);
}

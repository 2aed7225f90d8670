#pragma once

#include "PluginLookAndFeel/PluginLookAndFeel.h"
#include "PluginThemeColours/PluginThemeColours.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

class PluginParams;

namespace juce
{
class OpenGLContext;
}

// Owns everything that gives the plug-in its look: the four theme colours and
// their effective form under the dark-mode preference, the four
// look-and-feels (one per colour slot), the font caches and the four texture
// slots shared with the OpenGL renderer.
//
// Colour roles and look-and-feel slots are numbered as ThemeSlot: source (the
// accent), normal (the base surface), target, output.
//
// Threads: colours, look-and-feels, styling, alert windows and fonts belong to
// the message thread and take no lock. The parameter entry points
// (loadColoursFromParameters, floatParameterChanged, boolParameterChanged) may
// be called from any thread, the audio thread included: off the message thread
// they only record the change in atomics (no lock, no allocation) and a timer
// applies it on the message thread. Without any message manager in the process
// there is no GUI to race with and they apply at once. The texture slots are
// shared with the OpenGL render thread under textureMutex.
class PluginLookAndFeelManager : private juce::Timer
{
public:
    static constexpr int slotCount = 4;

    // An image per OpenGL context, stamped with the slot generation it was made for.
    struct ContextImage
    {
        juce::Image image;
        std::int64_t generation = 0;
    };

    struct TextureSlot
    {
        juce::Image softwareImage; // may be null
        std::map<const juce::OpenGLContext*, ContextImage> contextImages;
        juce::String sourceKey { "<force>" }; // file path, or empty for the embedded image
        std::int64_t generation = 0;          // raised on every reload or invalidation
    };

    PluginLookAndFeelManager();
    ~PluginLookAndFeelManager() override;

    PluginLookAndFeelManager (const PluginLookAndFeelManager&) = delete;
    PluginLookAndFeelManager& operator= (const PluginLookAndFeelManager&) = delete;

    //==============================================================================
    // Colours (message thread).

    // Effective colour of role 0, 2 or 3; any other role reads the normal colour.
    juce::Colour getColour (int role) const noexcept;
    juce::Colour getBaseColour (int role) const noexcept;

    // The theme background: the effective normal colour, brightened by 1.0
    // when its brightness is 0.5 or more. Equals every palette's backgroundColour.
    juce::Colour getHighlightColour() const noexcept;

    // Effective colours from the base colours: copies, unless dark mode is
    // preferred and the base normal colour is light (HSL lightness >= 0.5);
    // then fixed dark shades in the hue of the base source colour. Every
    // existing look-and-feel re-derives its colour scheme.
    void updateColours (bool preferDark);
    void setBaseColours (juce::Colour source, juce::Colour normal, juce::Colour target, juce::Colour output,
                         bool preferDark);

    // Base colours from the twelve colour components of the store (opaque);
    // preferDark from the store's "preferDark" unless given. Any thread.
    void loadColoursFromParameters (const PluginParams& params);
    void loadColoursFromParameters (const PluginParams& params, bool preferDark);

    // Parameter-listener forwarding. Any thread. Float indices 50..61 (the
    // colour components) reload the colours; bool index 7 ("preferDark")
    // re-derives them; everything else is ignored.
    void floatParameterChanged (const PluginParams& params, int index);
    void boolParameterChanged (int index, bool value);

    // Makes the effective colours the base colours and writes them into the
    // colour parameters (as a user edit: change source false). Message thread.
    void commitColours (PluginParams& params);

    // Applies a colour change recorded off the message thread and returns
    // whether there was one; on any other thread it does nothing. The
    // manager's timer calls it.
    bool applyPendingColourChanges();

    //==============================================================================
    // Look-and-feels and styling (message thread).

    // The slot's look-and-feel, created on first request. A slot outside 0..3
    // reads slot 1, as the colour roles do.
    PluginLookAndFeel* getLookAndFeel (int slot);
    void refreshLookAndFeel (int slot);

    // Styles one component and remembers slot and counter in its properties
    // "lookAndFeelKey" and "lookAndFeelChangeCounter"; restyling with the same
    // look-and-feel only notifies the component when the counter changed.
    void applyLookAndFeel (juce::Component* component, juce::LookAndFeel* lookAndFeel, int slot, int changeCounter);
    // Styles a component with the slot in its own "lookAndFeelKey" (default 1;
    // a key outside 0..3 also means 1).
    void applyStoredLookAndFeel (juce::Component* component);

    static int getLookAndFeelKey (const juce::Component* component, int defaultSlot);
    // Every text editor in the tree takes its current text colour for all the
    // text it already holds.
    static void recolourTextEditors (juce::Component* component);
    static void setPopupMenuLookAndFeel (juce::PopupMenu* menu, juce::LookAndFeel* lookAndFeel);

    //==============================================================================
    // Themed alert windows (message thread). With two button texts the first
    // button returns 1 (Return) and the second 0 (Escape); with one text the
    // single button returns 0 for both keys.
    std::unique_ptr<juce::AlertWindow> createAlertWindow (int slot, juce::MessageBoxIconType iconType,
                                                          const juce::String& title, const juce::String& message,
                                                          const juce::String& firstButton, const juce::String& secondButton,
                                                          juce::Component* associatedComponent);
    void showMessageBox (int slot, juce::MessageBoxIconType iconType, const juce::String& title,
                         const juce::String& message, const juce::String& buttonText,
                         juce::Component* associatedComponent);
    void showMessageBoxAsync (int slot, juce::MessageBoxIconType iconType, const juce::String& title,
                              const juce::String& message, const juce::String& buttonText,
                              juce::Component* associatedComponent);
    bool showOkCancelBox (int slot, juce::MessageBoxIconType iconType, const juce::String& title,
                          const juce::String& message, const juce::String& firstButton,
                          const juce::String& secondButton, juce::Component* associatedComponent);

    //==============================================================================
    // Texture slots: 0 background, 1 panel, 2 meter, 3 slider. Any thread; each
    // call holds textureMutex. Images handed out are copies that share pixel
    // data, so they stay valid while the slot is reloaded.

    // True only when an OpenGL context is current and every slot holds an
    // image for it of the slot's current generation.
    bool hasTexturesForCurrentContext();
    // forOpenGL false: the software image (may be null). True: the image of the
    // current context when it is of the current generation, else null.
    juce::Image getCachedTexture (int slot, bool forOpenGL);
    // With a current context: forgets that context's images. Without one:
    // forces every slot to reload and makes all context images stale.
    void invalidateTextures();
    // Loads a slot from the image file at sourceKey (stretched to width x
    // height) or, when the key is empty or the file does not load, from the
    // embedded image data (drawn unscaled at the top left). The software
    // image (RGB) is remade when the key changed or it is missing; with a
    // current OpenGL context its image (ARGB) is remade when stale. Returns
    // whether any image was made.
    bool getTextureImage (int slot, const juce::String& sourceKey, int width, int height,
                          const void* embeddedData, int embeddedSize);

    // The shapes fillWithTexture fills.
    enum TextureShape
    {
        textureRectangle = 0,
        textureRoundedRectangle = 1, // corner radius 5
        textureEllipse = 2
    };

    // The four texture slots, by what they texture.
    enum TextureSlotIndex
    {
        backgroundTexture = 0,
        panelTexture = 1,
        meterTexture = 2,
        sliderTexture = 3
    };

    // Overlays a texture slot on the area r at the given opacity (the
    // context's image when an OpenGL context is current and has one, else the
    // software image). cover scales the image to cover r, centred; without it
    // the image is drawn unscaled from r's top left. turned rotates it by half
    // a turn. Draws nothing without an image or in a light theme (textures
    // belong to dark themes only). Takes the texture mutex only to copy the
    // image; the graphics state is left as it was.
    void fillWithTexture (juce::Graphics& g, juce::Rectangle<float> r, bool turned, int slot, int shape,
                          float opacity, bool cover);

    // A section's background: the theme background, a soft accent wash over
    // the top (at most 66 px), a thin accent line under the wash and an accent
    // bar down the left edge.
    void drawSectionBackground (juce::Graphics& g, juce::Rectangle<int> r);

    //==============================================================================
    // Fonts (message thread): cached per face by (int) (height * 100); the
    // first height that produced a key builds its font. Nothing is evicted.
    juce::Font getFont (float height);
    juce::Font getHeadingFont (float height);
    juce::Font getSymbolicFont (float height);

private:
    using FontCache = std::map<int, std::unique_ptr<juce::Font>>;

    void timerCallback() override;
    void startPendingTimer();
    void recordColours (const PluginParams& params, bool preferDark);
    void applyColoursFromParameters (const PluginParams& params, bool preferDark);
    static bool canApplyOnThisThread();
    static juce::Font cachedFont (FontCache& cache, float height, juce::Font (*build) (float));
    static const juce::OpenGLContext* currentContext();

    std::array<juce::Colour, slotCount> effectiveColours {};                // message thread
    std::array<juce::Colour, slotCount> baseColours {};                     // message thread
    std::array<std::unique_ptr<PluginLookAndFeel>, slotCount> lookAndFeels; // message thread

    std::mutex textureMutex;
    std::array<TextureSlot, slotCount> textureSlots; // guarded by textureMutex

    FontCache headingFonts;  // message thread
    FontCache uiFonts;       // message thread
    FontCache symbolicFonts; // message thread

    // A colour change seen off the message thread, waiting for the timer.
    // Written without lock by any thread; flags are published last (release).
    static constexpr int pendingBaseColours = 1;
    static constexpr int pendingPreferDark = 2;
    std::array<std::atomic<std::uint32_t>, slotCount> pendingColours {};
    std::atomic<bool> pendingDark { false };
    std::atomic<int> pendingFlags { 0 };
};

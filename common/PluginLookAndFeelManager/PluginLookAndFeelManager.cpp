/*
 * Holds four base theme colours and derives from them the effective colours that the
 * look-and-feels, textures and section backgrounds draw with. A colour change on the message
 * thread runs through setBaseColours or updateColours and then refreshes the look-and-feels built
 * so far. On another thread it is parked in atomics, and applyPendingColourChanges, called by the
 * timer and ahead of newer changes, brings it in later. Textures follow a separate path under a
 * mutex: getTextureImage fills a slot, a generation number tells which per-context copies are
 * stale, and fillWithTexture draws what is cached. Look-and-feels and fonts are built on first
 * request and then kept.
 */
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include "PluginFonts/PluginFonts.h"
#include "PluginParams/PluginParams.h"
#include "PluginThemeColours/PluginThemeColours.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>

namespace
{
// The colour components are read as firstColourParameter + i, so their parameter ids must stay
// consecutive and in the order PluginThemeColours::fromComponents expects.
constexpr int firstColourParameter = static_cast<int> (PluginParamFloat::sourceR);
constexpr int lastColourParameter = static_cast<int> (PluginParamFloat::outputB);
constexpr int preferDarkParameter = static_cast<int> (PluginParamBool::preferDark);

// Off-message-thread changes are picked up this often on the message thread.
constexpr int pendingPollMs = 40;

// The fixed dark shades (HSL saturation, lightness) that replace a light
// theme when dark mode is preferred, per role.
constexpr float darkSaturation[] = { 0.6872037649f, 0.0174827594f, 0.2129032314f, 0.1081081107f };
// Both tables are indexed like baseColours: source, normal, target, output. The normal surface,
// index 1, therefore gets saturation of about 0.017 and lightness 0.105, a near-black grey.
constexpr float darkLightness[] = { 0.54f, 0.105f, 0.64f, 0.68f };

// Largest of R, G, B over 255.
float brightnessOf (juce::Colour c) noexcept
{
    // Alpha plays no part. RGB (51, 102, 204) gives 204 / 255 = 0.8.
    return (float) std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) / 255.0f;
}

int roleIndex (int role) noexcept
{
    return (role == ThemeSlot::source || role == ThemeSlot::target || role == ThemeSlot::output) ? role : ThemeSlot::normal;
}

int slotIndex (int slot) noexcept
{
    return (slot >= 0 && slot < PluginLookAndFeelManager::slotCount) ? slot : ThemeSlot::normal;
}

// Texture calls reject a bad slot with this test, whereas slotIndex redirects it to the normal
// slot.
bool isValidSlot (int slot) noexcept
{
    return slot >= 0 && slot < PluginLookAndFeelManager::slotCount;
}

// Draws the user's image file stretched over the whole target, or else the
// embedded image unscaled at the top left.
void drawTextureInto (juce::Image& target, const juce::String& key, const void* data, int size)
{
    juce::Graphics g (target);

    // juce::File expects an absolute path, so an empty or relative key goes straight to the
    // embedded image.
    if (key.isNotEmpty() && juce::File::isAbsolutePath (key))
    {
        const auto loaded = juce::ImageFileFormat::loadFrom (juce::File (key));

        if (loaded.isValid())
        {
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (loaded, target.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
            // Returning here keeps the embedded image from being drawn over the file's picture. A
            // file that fails to load falls through to it instead.
            return;
        }
    }

    // With neither a loadable file nor usable data, the target keeps the content it came with.
    if (data != nullptr && size > 0)
    {
        const auto embedded = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));

        if (embedded.isValid())
            g.drawImageAt (embedded, 0, 0);
    }
}
} // namespace

PluginLookAndFeelManager::PluginLookAndFeelManager()
{
    startPendingTimer();
}

PluginLookAndFeelManager::~PluginLookAndFeelManager()
{
    // The timer stops first so that no callback can reach the look-and-feels while they are being
    // destroyed.
    stopTimer();

    // JUCE expects a look-and-feel to be out of use as the default before it is deleted, so the
    // default is cleared ahead of the resets below.
    for (auto& laf : lookAndFeels)
        if (laf != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == laf.get())
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    for (auto& laf : lookAndFeels)
        laf.reset();
}

//==============================================================================
juce::Colour PluginLookAndFeelManager::getColour (int role) const noexcept
{
    return effectiveColours[(size_t) roleIndex (role)];
}

juce::Colour PluginLookAndFeelManager::getBaseColour (int role) const noexcept
{
    return baseColours[(size_t) roleIndex (role)];
}

juce::Colour PluginLookAndFeelManager::getHighlightColour() const noexcept
{
    const auto normal = effectiveColours[ThemeSlot::normal];
    // brighter (1.0f) halves each channel's distance to 255, so a channel of 200 becomes 227.
    // fillWithTexture uses the same 0.5 brightness limit to tell dark from light.
    return brightnessOf (normal) < 0.5f ? normal : normal.brighter (1.0f);
}

void PluginLookAndFeelManager::updateColours (bool preferDark)
{
    // The test reads the base colour, not the effective one, so repeated calls give the same
    // result and turning the preference off brings the base colours back. HSL lightness is the
    // mean of the largest and smallest channel, unlike brightnessOf: RGB (180, 20, 20) has
    // lightness 0.39 and counts as dark here, but brightness 0.71.
    if (! preferDark || baseColours[ThemeSlot::normal].getLightness() < 0.5f)
    {
        effectiveColours = baseColours;
    }
    else
    {
        const auto hue = baseColours[ThemeSlot::source].getHue();

        // Only the hue comes from the theme, and it is the source colour's hue for all four roles.
        // Each role keeps its own base alpha.
        for (size_t k = 0; k < (size_t) slotCount; ++k)
            effectiveColours[k] = juce::Colour::fromHSL (hue, darkSaturation[k], darkLightness[k],
                                                         baseColours[k].getFloatAlpha());
    }

    // Slots still empty are skipped: getLookAndFeel derives the scheme when it builds one.
    for (auto& laf : lookAndFeels)
        if (laf != nullptr)
            laf->updateColourScheme();
}

void PluginLookAndFeelManager::setBaseColours (juce::Colour source, juce::Colour normal, juce::Colour target,
                                               juce::Colour output, bool preferDark)
{
    // The array order must match the ThemeSlot numbering, since the getters index it by role.
    baseColours = { source, normal, target, output };
    updateColours (preferDark);
}

void PluginLookAndFeelManager::loadColoursFromParameters (const PluginParams& params)
{
    loadColoursFromParameters (params, params.getBool (preferDarkParameter));
}

void PluginLookAndFeelManager::loadColoursFromParameters (const PluginParams& params, bool preferDark)
{
    // The colours and look-and-feels have no lock, so another thread may only leave a record for
    // the timer.
    if (! canApplyOnThisThread())
    {
        recordColours (params, preferDark);
        return;
    }

    // An older change recorded by another thread must not land after this one.
    applyPendingColourChanges();
    applyColoursFromParameters (params, preferDark);
}

void PluginLookAndFeelManager::floatParameterChanged (const PluginParams& params, int index)
{
    if (index < firstColourParameter || index > lastColourParameter)
        return;

    // One changed component reloads all four colours, because fromComponents takes the full set.
    loadColoursFromParameters (params, params.getBool (preferDarkParameter));
}

void PluginLookAndFeelManager::boolParameterChanged (int index, bool value)
{
    if (index != preferDarkParameter)
        return;

    if (! canApplyOnThisThread())
    {
        pendingDark.store (value, std::memory_order_relaxed);
        // Only the preference flag is raised, so the stored base colours are kept. fetch_or leaves
        // a base-colour flag that is still waiting in place.
        pendingFlags.fetch_or (pendingPreferDark, std::memory_order_release);
        return;
    }

    // The older recorded change goes in first, with its own preference. The update below then
    // overrides that preference with the new value.
    applyPendingColourChanges();
    updateColours (value);
}

void PluginLookAndFeelManager::commitColours (PluginParams& params)
{
    // A change left waiting would otherwise be applied at a later tick and replace the colours
    // committed here.
    applyPendingColourChanges();

    // After dark shades are committed, the base normal colour is itself dark, so updateColours
    // copies the base colours whatever the preference. The effective colours do not change here,
    // which is why the look-and-feels are refreshed directly.
    baseColours = effectiveColours;

    for (auto& laf : lookAndFeels)
        if (laf != nullptr)
            laf->updateColourScheme();

    std::array<std::uint32_t, slotCount> argb {};

    for (size_t k = 0; k < argb.size(); ++k)
        argb[k] = effectiveColours[k].getARGB();

    params.setThemeColours (argb, false);
}

bool PluginLookAndFeelManager::applyPendingColourChanges()
{
    if (! canApplyOnThisThread())
        return false;

    // Reading and clearing in one step means a change recorded after this point raises its flag
    // again and is taken next time. The acquire pairs with the release in the recording methods,
    // making the values stored before the flag visible here.
    const int flags = pendingFlags.exchange (0, std::memory_order_acquire);

    if (flags == 0)
        return false;

    const bool dark = pendingDark.load (std::memory_order_relaxed);

    // recordColours raises both flags (1 | 2 = 3) and leads to the full reload.
    // boolParameterChanged alone raises 2 and only re-derives from the present base colours.
    if ((flags & pendingBaseColours) != 0)
        setBaseColours (juce::Colour (pendingColours[0].load (std::memory_order_relaxed)),
                        juce::Colour (pendingColours[1].load (std::memory_order_relaxed)),
                        juce::Colour (pendingColours[2].load (std::memory_order_relaxed)),
                        juce::Colour (pendingColours[3].load (std::memory_order_relaxed)),
                        dark);
    else
        updateColours (dark);

    return true;
}

// The parameters are read now, on the calling thread, so the timer later applies this snapshot and
// not the values current at its tick. There is no queue: a second change before the tick
// overwrites the first.
void PluginLookAndFeelManager::recordColours (const PluginParams& params, bool preferDark)
{
    PluginThemeColours::Components components {};

    for (int i = 0; i < PluginThemeColours::componentCount; ++i)
        components[(size_t) i] = params.getFloat (firstColourParameter + i);

    const auto colours = PluginThemeColours::fromComponents (components);

    for (size_t k = 0; k < colours.size(); ++k)
        pendingColours[k].store (colours[k].getARGB(), std::memory_order_relaxed);

    pendingDark.store (preferDark, std::memory_order_relaxed);
    // The flags must come after the colour and preference stores, because the reader trusts those
    // values once it sees a flag.
    pendingFlags.fetch_or (pendingBaseColours | pendingPreferDark, std::memory_order_release);
}

void PluginLookAndFeelManager::applyColoursFromParameters (const PluginParams& params, bool preferDark)
{
    PluginThemeColours::Components components {};

    for (int i = 0; i < PluginThemeColours::componentCount; ++i)
        components[(size_t) i] = params.getFloat (firstColourParameter + i);

    const auto colours = PluginThemeColours::fromComponents (components);
    setBaseColours (colours[0], colours[1], colours[2], colours[3], preferDark);
}

bool PluginLookAndFeelManager::canApplyOnThisThread()
{
    // getInstance() would create a message manager and make the calling thread the message thread,
    // so this only looks for an existing one.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

void PluginLookAndFeelManager::startPendingTimer()
{
    // Repeated calls are harmless: a running timer is left alone, and without a message manager
    // nothing is started.
    if (! isTimerRunning() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (pendingPollMs);
}

void PluginLookAndFeelManager::timerCallback()
{
    applyPendingColourChanges();
}

//==============================================================================
PluginLookAndFeel* PluginLookAndFeelManager::getLookAndFeel (int slot)
{
    slot = slotIndex (slot);
    auto& held = lookAndFeels[(size_t) slot];

    if (held == nullptr)
    {
        // The scheme is derived before the object is stored, so callers receive it already
        // coloured. The manager keeps ownership, and the pointer stays the same until the manager
        // is destroyed.
        auto laf = std::make_unique<PluginLookAndFeel> (*this, slot);
        laf->updateColourScheme();
        held = std::move (laf);
    }

    // A manager built before the message manager gets its timer here.
    startPendingTimer();
    return held.get();
}

void PluginLookAndFeelManager::refreshLookAndFeel (int slot)
{
    // A slot not requested before is created by this call.
    getLookAndFeel (slot)->updateColourScheme();
}

void PluginLookAndFeelManager::applyLookAndFeel (juce::Component* component, juce::LookAndFeel* lookAndFeel,
                                                 int slot, int changeCounter)
{
    if (component == nullptr)
        return;

    auto& properties = component->getProperties();

    // getLookAndFeel also finds one inherited from a parent. A child of a styled parent can thus
    // take this branch, which sets neither its own look-and-feel nor its key. A null lookAndFeel
    // never matches and goes to the else branch, returning the component to the inherited one.
    if (&component->getLookAndFeel() == lookAndFeel)
    {
        // A component without the property counts as 0, so it is not notified when changeCounter
        // is 0 too.
        const int stored = properties.getWithDefault ("lookAndFeelChangeCounter", 0);

        if (stored != changeCounter)
        {
            properties.set ("lookAndFeelChangeCounter", changeCounter);
            // This notifies the one component only, while sendLookAndFeelChange, used in
            // applyStoredLookAndFeel, also reaches its children.
            component->lookAndFeelChanged();
        }
    }
    else
    {
        // setLookAndFeel notifies the component at once, so the properties are written first for
        // its callback to see the new values.
        properties.set ("lookAndFeelKey", slot);
        properties.set ("lookAndFeelChangeCounter", changeCounter);
        component->setLookAndFeel (lookAndFeel);
    }

    // Text already in an editor keeps the colour it was entered with. This runs after styling so
    // that findColour returns the new theme's colour.
    if (dynamic_cast<juce::AlertWindow*> (component) != nullptr)
        recolourTextEditors (component);
}

void PluginLookAndFeelManager::applyStoredLookAndFeel (juce::Component* component)
{
    if (component == nullptr)
        return;

    // A missing key or one such as 7 becomes the normal slot, and the corrected number is written
    // back to the component.
    const int slot = slotIndex (getLookAndFeelKey (component, ThemeSlot::normal));
    auto* laf = getLookAndFeel (slot);
    auto& properties = component->getProperties();
    properties.set ("lookAndFeelKey", slot);
    properties.set ("lookAndFeelChangeCounter", laf->changeCounter);

    // Unlike applyLookAndFeel, this notifies without comparing counters, so each call refreshes
    // the component.
    if (&component->getLookAndFeel() == laf)
        component->sendLookAndFeelChange();
    else
        component->setLookAndFeel (laf);

    if (dynamic_cast<juce::AlertWindow*> (component) != nullptr)
        recolourTextEditors (component);
}

int PluginLookAndFeelManager::getLookAndFeelKey (const juce::Component* component, int defaultSlot)
{
    if (component == nullptr)
        return defaultSlot;

    const auto* value = component->getProperties().getVarPointer ("lookAndFeelKey");
    return value != nullptr ? static_cast<int> (*value) : defaultSlot;
}

void PluginLookAndFeelManager::recolourTextEditors (juce::Component* component)
{
    if (component == nullptr)
        return;

    // The false leaves the editor's colour for newly typed text alone; only the existing text is
    // recoloured.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (component))
        editor->applyColourToAllText (editor->findColour (juce::TextEditor::textColourId), false);

    for (auto* child : component->getChildren())
        recolourTextEditors (child);
}

void PluginLookAndFeelManager::setPopupMenuLookAndFeel (juce::PopupMenu* menu, juce::LookAndFeel* lookAndFeel)
{
    if (menu != nullptr)
        menu->setLookAndFeel (lookAndFeel);
}

//==============================================================================
std::unique_ptr<juce::AlertWindow> PluginLookAndFeelManager::createAlertWindow (
    int slot, juce::MessageBoxIconType iconType, const juce::String& title, const juce::String& message,
    const juce::String& firstButton, const juce::String& secondButton, juce::Component* associatedComponent)
{
    auto window = std::make_unique<juce::AlertWindow> (title, message, iconType, associatedComponent);

    // A theme recorded by another thread (a host that built the processor off the message thread)
    // is taken now rather than at the manager's next timer tick.
    applyPendingColourChanges();

    // Before any theme has reached the manager, every colour of its look-and-feels is transparent:
    // the opaque alert window would show black with invisible text and buttons. Such an alert
    // keeps JUCE's own look, which is always legible.
    auto* laf = getLookAndFeel (slot);
    if (laf != nullptr && laf->findColour (juce::AlertWindow::backgroundColourId).isOpaque())
        applyLookAndFeel (window.get(), laf, slotIndex (slot), laf->changeCounter);

    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);

    // showOkCancelBox relies on these return values: it reports true for any result other than 0,
    // so the first button confirms and the second cancels.
    if (secondButton.isNotEmpty())
    {
        window->addButton (firstButton, 1, returnKey);
        window->addButton (secondButton, 0, escapeKey);
    }
    else
    {
        window->addButton (firstButton, 0, escapeKey, returnKey);
    }

    return window;
}

void PluginLookAndFeelManager::showMessageBox (int slot, juce::MessageBoxIconType iconType, const juce::String& title,
                                               const juce::String& message, const juce::String& buttonText,
                                               juce::Component* associatedComponent)
{
#if JUCE_MODAL_LOOPS_PERMITTED
    auto window = createAlertWindow (slot, iconType, title, message, buttonText, {}, associatedComponent);
    // Blocks until the window is dismissed; the window is then destroyed with its unique_ptr.
    window->runModalLoop();
#else
    // Without modal loops the call returns at once, while the box is still open.
    showMessageBoxAsync (slot, iconType, title, message, buttonText, associatedComponent);
#endif
}

void PluginLookAndFeelManager::showMessageBoxAsync (int slot, juce::MessageBoxIconType iconType,
                                                    const juce::String& title, const juce::String& message,
                                                    const juce::String& buttonText, juce::Component* associatedComponent)
{
    auto window = createAlertWindow (slot, iconType, title, message, buttonText, {}, associatedComponent);
    // Ownership passes to JUCE: the last argument has the window deleted when it is dismissed, so
    // it must not be touched after this. No callback is given, so the result is dropped.
    window.release()->enterModalState (true, nullptr, true);
}

bool PluginLookAndFeelManager::showOkCancelBox (int slot, juce::MessageBoxIconType iconType, const juce::String& title,
                                                const juce::String& message, const juce::String& firstButton,
                                                const juce::String& secondButton, juce::Component* associatedComponent)
{
#if JUCE_MODAL_LOOPS_PERMITTED
    auto window = createAlertWindow (slot, iconType, title, message, firstButton, secondButton, associatedComponent);
    return window->runModalLoop() != 0;
#else
    // Without modal loops nothing can wait for the answer: treat it as cancelled.
    juce::ignoreUnused (slot, iconType, title, message, firstButton, secondButton, associatedComponent);
    return false;
#endif
}

//==============================================================================
const juce::OpenGLContext* PluginLookAndFeelManager::currentContext()
{
    // The current context belongs to the calling thread, so the same call gives null on a thread
    // where no context is active.
    return juce::OpenGLContext::getCurrentContext();
}

bool PluginLookAndFeelManager::hasTexturesForCurrentContext()
{
    const auto* context = currentContext();

    if (context == nullptr)
        return false;

    const std::lock_guard<std::mutex> lock (textureMutex);

    for (const auto& slot : textureSlots)
    {
        const auto found = slot.contextImages.find (context);

        if (found == slot.contextImages.end() || ! found->second.image.isValid()
            || found->second.generation != slot.generation)
            return false;
    }

    return true;
}

juce::Image PluginLookAndFeelManager::getCachedTexture (int slot, bool forOpenGL)
{
    if (! isValidSlot (slot))
        return {};

    const auto* context = forOpenGL ? currentContext() : nullptr;
    const std::lock_guard<std::mutex> lock (textureMutex);
    const auto& texture = textureSlots[(size_t) slot];

    // No generation check applies here: after invalidateTextures the old software image is still
    // returned until getTextureImage reloads the slot.
    if (! forOpenGL)
        return texture.softwareImage;

    if (context == nullptr)
        return {};

    const auto found = texture.contextImages.find (context);

    if (found == texture.contextImages.end() || found->second.generation != texture.generation)
        return {};

    return found->second.image;
}

void PluginLookAndFeelManager::invalidateTextures()
{
    const auto* context = currentContext();
    const std::lock_guard<std::mutex> lock (textureMutex);

    for (auto& slot : textureSlots)
    {
        if (context != nullptr)
        {
            // Only this context's entry goes. The software image, the key and other contexts'
            // images stay, so the next getTextureImage call in this context rebuilds just its own
            // image.
            slot.contextImages.erase (context);
        }
        else
        {
            // The placeholder differs from any path or empty key, so the next load remakes the
            // software image. For a slot at generation 3, this raises it to 4 and the reload to 5,
            // so a context image stamped 3 is refused now and remade later.
            slot.sourceKey = "<force>";
            ++slot.generation;
        }
    }
}

bool PluginLookAndFeelManager::getTextureImage (int slot, const juce::String& sourceKey, int width, int height,
                                                const void* embeddedData, int embeddedSize)
{
    if (! isValidSlot (slot) || width <= 0 || height <= 0)
        return false;

    const auto* context = currentContext();
    // The lock is held while files are loaded and drawn, so other texture calls wait for that
    // long.
    const std::lock_guard<std::mutex> lock (textureMutex);
    auto& texture = textureSlots[(size_t) slot];
    bool changed = false;

    // A new width, height or embedded image does not cause a reload by itself; only the key or a
    // missing image does.
    if (sourceKey != texture.sourceKey || ! texture.softwareImage.isValid())
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        drawTextureInto (image, sourceKey, embeddedData, embeddedSize);
        // A new image replaces the old one instead of being drawn over it, so copies handed out
        // earlier keep their pixels. It is valid, though black, even if nothing could be loaded,
        // so the same key is not tried again on each call.
        texture.softwareImage = image;
        texture.sourceKey = sourceKey;
        ++texture.generation;
        changed = true;
    }

    if (context != nullptr)
    {
        // The lookup adds an empty entry for a new context; its invalid image makes the test below
        // build one.
        auto& entry = texture.contextImages[context];

        if (! entry.image.isValid() || entry.generation != texture.generation)
        {
            // An OpenGL image needs its context to be current while it is created and drawn, which
            // the context check above ensures.
            entry.image = juce::Image (juce::Image::ARGB, width, height, true, juce::OpenGLImageType());
            drawTextureInto (entry.image, sourceKey, embeddedData, embeddedSize);
            entry.generation = texture.generation;
            changed = true;
        }
    }

    return changed;
}

void PluginLookAndFeelManager::fillWithTexture (juce::Graphics& g, juce::Rectangle<float> r, bool turned, int slot,
                                                int shape, float opacity, bool cover)
{
    const bool forOpenGL = currentContext() != nullptr;
    auto image = getCachedTexture (slot, forOpenGL);

    // A missing or stale context image falls back to the software image, so the texture can still
    // be drawn.
    if (! image.isValid() && forOpenGL)
        image = getCachedTexture (slot, false);

    if (! image.isValid() || brightnessOf (effectiveColours[ThemeSlot::normal]) >= 0.5f || r.isEmpty())
        return;

    const auto iw = (float) image.getWidth();
    const auto ih = (float) image.getHeight();
    juce::AffineTransform transform;

    if (cover)
    {
        // The larger ratio leaves no gap and the excess is cut off evenly. A 200 x 100 image over
        // a 300 x 300 area gets s = max (1.5, 3) = 3, is drawn 600 x 300 and starts 150 to the
        // left of the area.
        const float s = std::max (r.getWidth() / iw, r.getHeight() / ih);
        const float x = (r.getWidth() - iw * s) * 0.5f + r.getX();
        const float y = (r.getHeight() - ih * s) * 0.5f + r.getY();

        // Mirroring both axes about the image centre is a half turn that keeps the image on its
        // own rectangle, so it must come before the scaling and shifting below.
        if (turned)
            transform = juce::AffineTransform::scale (-1.0f, -1.0f, iw * 0.5f, ih * 0.5f);

        transform = transform.scaled (s).translated (x, y);
    }
    else
    {
        if (turned)
            transform = juce::AffineTransform::rotation (juce::MathConstants<float>::pi, iw * 0.5f, ih * 0.5f);

        transform = transform.translated (r.getX(), r.getY());
    }

    const juce::Graphics::ScopedSaveState state (g);
    // JUCE image fills repeat, so without cover an area larger than the image is tiled.
    g.setFillType (juce::FillType (image, transform));
    // Must follow setFillType, which replaces the whole fill including its opacity.
    g.setOpacity (opacity);

    if (shape == textureRectangle)
        g.fillRect (r);
    else if (shape == textureEllipse)
        g.fillEllipse (r);
    else
        g.fillRoundedRectangle (r, 5.0f);
}

void PluginLookAndFeelManager::drawSectionBackground (juce::Graphics& g, juce::Rectangle<int> r)
{
    const auto accent = getColour (ThemeSlot::source);
    const auto x = (float) r.getX(), y = (float) r.getY();
    const auto w = (float) r.getWidth(), h = (float) r.getHeight();

    // The accent layers that follow are translucent and blend with this fill, so it has to be
    // drawn first.
    g.setColour (getHighlightColour());
    g.fillRect (r);

    // A section 40 high gets a band of 40, with its line at y + 39, on the last row.
    const float band = std::min (h, 66.0f);
    g.setGradientFill (juce::ColourGradient::vertical (accent.withAlpha (0.085f), y, accent.withAlpha (0.012f), y + band));
    g.fillRect (juce::Rectangle<float> (x, y, w, band));

    g.setColour (accent.withAlpha (0.22f));
    // Starts 3 px in, to the right of the accent bar. The max avoids a negative width when the
    // section is narrower than that bar.
    g.fillRect (juce::Rectangle<float> (x + 3.0f, y + band - 1.0f, std::max (0.0f, w - 3.0f), 1.0f));

    g.setColour (accent.withAlpha (0.72f));
    g.fillRect (juce::Rectangle<float> (x, y, std::min (3.0f, w), h));
}

//==============================================================================
juce::Font PluginLookAndFeelManager::cachedFont (FontCache& cache, float height, juce::Font (*build) (float))
{
    // The cast truncates: 14.5 and 14.507 both give key 1450 and share the font built for
    // whichever came first. A new key starts as a null entry, filled below.
    auto& entry = cache[static_cast<int> (height * 100.0f)];

    if (entry == nullptr)
        entry = std::make_unique<juce::Font> (build (height));

    // Returned by value, so a caller can alter its font without changing the cached one.
    return *entry;
}

juce::Font PluginLookAndFeelManager::getFont (float height)
{
    // Each face has its own cache, because the key holds only the height and equal heights would
    // otherwise collide.
    return cachedFont (uiFonts, height, &createUiFont);
}

juce::Font PluginLookAndFeelManager::getHeadingFont (float height)
{
    return cachedFont (headingFonts, height, &createHeadingFont);
}

juce::Font PluginLookAndFeelManager::getSymbolicFont (float height)
{
    return cachedFont (symbolicFonts, height, &createSymbolicFont);
}

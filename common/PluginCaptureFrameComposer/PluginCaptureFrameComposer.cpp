/*
 * Composes captured frames of an editor and its window: one full-size picture, and fixed-size
 * layouts that show that picture over a background. renderFrame() drives it: it calls setUp() when
 * the size or scale changed, advances the pan and zoom, paints the window frame, lets the caller's
 * function draw the content, then draws each selected layout. The image at index 0 is the source
 * for the others, so it has to be complete before they are drawn. The images and backgrounds
 * persist between frames, and getCaptureImage() hands out the results.
 */
#include "PluginCaptureFrameComposer/PluginCaptureFrameComposer.h"

#include "BinaryData.h"

#include <cmath>

namespace
{
juce::DocumentWindow* findWindow (juce::Component& editor)
{
    return editor.findParentComponentOfClass<juce::DocumentWindow>();
}

// An editor outside a document window gets a zero border, so size and offset sums need no separate
// case for it.
juce::BorderSize<int> getBorder (juce::DocumentWindow* window)
{
    return window != nullptr ? window->getContentComponentBorder() : juce::BorderSize<int>();
}

juce::Image loadImage (const juce::File& file)
{
    return file.existsAsFile() ? juce::ImageFileFormat::loadFrom (file) : juce::Image();
}

// Clamps first, so inputs outside 0 to 1 give exactly 0 or 1; the curve is flat at both ends. For
// example, 0.25 gives 0.0625 * 2.5 = 0.156.
float smoothstep (float x) noexcept
{
    x = juce::jlimit (0.0f, 1.0f, x);
    return x * x * (3.0f - 2.0f * x);
}
} // namespace

juce::Point<int> PluginCaptureFrameComposer::getLayoutSize (int layout) noexcept
{
    switch (layout)
    {
        case 1: return { 1280, 720 };
        case 2: return { 1920, 1080 };
        case 3: return { 1080, 1080 };
        case 4: return { 1080, 1920 };
        // Layout 0 lands here as well: it has no fixed size, and setUp() takes its size from
        // getFullSize().
        default: return {};
    }
}

// The fraction of the picture's height at which the centre of the view is placed; below 0.5 it
// sits above the middle.
float PluginCaptureFrameComposer::getVerticalAnchor (int layout) noexcept
{
    switch (layout)
    {
        case 2: return 0.48f;
        case 3: return 0.46f;
        case 4: return 0.40f;
        default: return 0.5f;
    }
}

// Without a background sequence the picture is opaque throughout. With one, it is hidden for 180
// frames, fades in over 60, and fades out again so that the last 60 frames show the background
// alone. With 600 frames: 0 at frame 179, 0.5 at 210, 1 from 240 to 480, 0.5 at 510 and 0 from
// 540.
float PluginCaptureFrameComposer::getOpacity (std::uint32_t frameIndex, int frameCount, int backgroundFrameCount) noexcept
{
    if (backgroundFrameCount <= 0)
        return 1.0f;

    const float t = static_cast<float> (frameIndex);
    const float n = static_cast<float> (frameCount);
    if (t < 180.0f)
        return 0.0f;
    if (t < 240.0f)
        return smoothstep ((t - 180.0f) / 60.0f);
    if (t >= n - 120.0f)
        return t < n - 60.0f ? 1.0f - smoothstep ((t - (n - 120.0f)) / 60.0f) : 0.0f;
    return 1.0f;
}

juce::String PluginCaptureFrameComposer::getBackgroundFrameName (std::uint32_t frameIndex, int backgroundFrameCount)
{
    if (backgroundFrameCount <= 0)
        return {};
    // File numbers start at 1 and the sequence repeats: with 250 background frames, index 0 and
    // index 250 both give 000001.png.
    const auto number = frameIndex % static_cast<std::uint32_t> (backgroundFrameCount) + 1;
    return juce::String (number).paddedLeft ('0', 6) + ".png";
}

// Converts a view in editor coordinates to pixels of the full picture, which includes the window
// border. With a border of 4 left and 30 top, scale 2 and a view at (100, 50), the result starts
// at (208, 160).
juce::Rectangle<float> PluginCaptureFrameComposer::getImageView (juce::Rectangle<float> view, juce::BorderSize<int> border,
                                                                 float scale, juce::Point<int> imageSize)
{
    // Written as negated comparisons so that a NaN size is caught too. The whole picture is then
    // used, which keeps a zero or NaN size out of the divisions in getLayoutTransform().
    if (! (view.getWidth() * scale >= 1.0f) || ! (view.getHeight() * scale >= 1.0f))
        return { 0.0f, 0.0f, static_cast<float> (imageSize.x), static_cast<float> (imageSize.y) };

    return { (static_cast<float> (border.getLeft()) + view.getX()) * scale, (static_cast<float> (border.getTop()) + view.getY()) * scale,
             view.getWidth() * scale, view.getHeight() * scale };
}

// Maps picture pixels to layout pixels so that the view fits a box of the picture's unscaled size,
// centred in the layout. For layout 1, a 1600 x 1200 picture at scale 2 has an 800 x 600 box at
// (240, 60). A view of the whole picture gives z = 0.5 and a shift of (240, 60); a centred view of
// 800 x 600 gives z = 1 and a shift of (-160, -240).
juce::AffineTransform PluginCaptureFrameComposer::getLayoutTransform (int layout, juce::Point<int> imageSize, float scale,
                                                                      juce::Rectangle<float> view)
{
    const auto size = getLayoutSize (layout);
    const int lw = static_cast<int> (static_cast<float> (imageSize.x) / scale);
    const int lh = static_cast<int> (static_cast<float> (imageSize.y) / scale);
    const int ox = (size.x - lw) / 2;
    const int oy = (size.y - lh) / 2;

    // The smaller ratio keeps the whole view inside the box when their proportions differ.
    const float z = std::min (static_cast<float> (lw) / view.getWidth(), static_cast<float> (lh) / view.getHeight());
    const float tx = static_cast<float> (lw) * 0.5f + static_cast<float> (ox) - view.getCentreX() * z;
    const float ty = static_cast<float> (lh) * getVerticalAnchor (layout) + static_cast<float> (oy) - view.getCentreY() * z;
    return juce::AffineTransform::scale (z).translated (tx, ty);
}

// Border and content are scaled and truncated separately, so the sum can be a pixel less than
// scaling the total: at 1.5, a width of 333 and borders of 5 give 499 + 7 = 506, not 507.
juce::Point<int> PluginCaptureFrameComposer::getFullSize (juce::Component& editor, float scale)
{
    const auto border = getBorder (findWindow (editor));
    const int w = static_cast<int> (static_cast<float> (editor.getWidth()) * scale);
    const int h = static_cast<int> (static_cast<float> (editor.getHeight()) * scale);
    return { static_cast<int> (static_cast<float> (border.getLeftAndRight()) * scale) + w,
             static_cast<int> (static_cast<float> (border.getTopAndBottom()) * scale) + h };
}

// Copies a block of tightly packed 4-byte pixels into the image with its top left at origin. Parts
// that fall outside the image are skipped, so origin may be negative.
void PluginCaptureFrameComposer::copyReadBack (juce::Image& image, juce::Point<int> origin, const std::uint8_t* bgra, int width,
                                               int height)
{
    if (! image.isValid() || bgra == nullptr || width <= 0 || height <= 0)
        return;

    // Opened for reading as well as writing because pixels outside the copied block must keep what
    // was already painted there.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    for (int j = 0; j < height; ++j)
    {
        const int y = origin.y + j;
        if (y < 0 || y >= image.getHeight())
            continue;
        // The source rows run bottom to top: with a height of 3, the top row of the image comes
        // from source row 2.
        const auto* row = bgra + static_cast<std::size_t> (height - 1 - j) * static_cast<std::size_t> (width) * 4;
        for (int i = 0; i < width; ++i)
        {
            const int x = origin.x + i;
            if (x < 0 || x >= image.getWidth())
                continue;
            const auto* p = row + static_cast<std::size_t> (i) * 4;
            // The bytes are in blue, green, red order; the source's alpha is dropped and every
            // copied pixel becomes opaque.
            pixels.setPixelColour (x, y, juce::Colour (p[2], p[1], p[0], static_cast<std::uint8_t> (255)));
        }
    }
}

// Image 0 is made by every setUp(), so its absence means none has run yet.
bool PluginCaptureFrameComposer::needsSetUp (juce::Component& editor, float scale) const
{
    return ! images[0].isValid() || scale != setUpScale || getFullSize (editor, scale) != setUpSize;
}

void PluginCaptureFrameComposer::setUp (juce::Component& editor, const PluginCaptureRecorder& recorder, float scale)
{
    setUpScale = scale;
    setUpSize = getFullSize (editor, scale);
    // The base background is recreated below, so a sequence frame drawn into the old one no longer
    // counts.
    hasBackgroundFrame = false;

    baseBackground = juce::Image (juce::Image::ARGB, baseBackgroundSize, baseBackgroundSize, true);
    if (const auto picture = loadImage (juce::File::getCurrentWorkingDirectory().getChildFile ("images/capture-background.png"));
        picture.isValid())
    {
        juce::Graphics g (baseBackground);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Stretched to the square whatever the picture's proportions; if the file cannot be loaded
        // the square stays transparent.
        g.drawImage (picture, baseBackground.getBounds().toFloat());
    }

    for (int layout = 1; layout < numLayouts; ++layout)
    {
        if (! recorder.layouts[(size_t) layout])
            continue;
        const auto size = getLayoutSize (layout);
        layoutBackgrounds[(size_t) layout] = juce::Image (juce::Image::ARGB, size.x, size.y, true);
        juce::Graphics g (layoutBackgrounds[(size_t) layout]);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Fills the layout and crops the overflow: for 1920 x 1080 the square is scaled to 1920 x
        // 1920 and loses 420 rows at the top and at the bottom.
        g.drawImage (baseBackground, layoutBackgrounds[(size_t) layout].getBounds().toFloat(), juce::RectanglePlacement::fillDestination);
    }

    for (int layout = 0; layout < numLayouts; ++layout)
    {
        // Layout 0 gets its image even when it is not selected, because the other layouts are
        // drawn from it.
        if (layout != 0 && ! recorder.layouts[(size_t) layout])
            continue;
        const auto size = layout == 0 ? setUpSize : getLayoutSize (layout);
        // At least one pixel each way, so that an empty editor still gives a valid image and
        // renderFrame() can divide by its height.
        images[(size_t) layout] = juce::Image (juce::Image::ARGB, std::max (size.x, 1), std::max (size.y, 1), true);
    }
}

void PluginCaptureFrameComposer::paintWindowFrame (juce::DocumentWindow* window, float scale)
{
    auto& image = images[0];
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.addTransform (juce::AffineTransform::scale (scale));
    if (window == nullptr)
        return;

    // The window's own paint (background and title), then the children in the title bar (its
    // buttons and the border frame); the content is the rendered frame.
    // Each paint gets its own state: the window's leaves its title-bar clip and origin behind, and
    // a child fills whatever clip it is given, so it is clipped to its own bounds.
    g.saveState();
    window->paint (g);
    g.restoreState();
    const int top = window->getContentComponentBorder().getTop();
    for (auto* child : window->getChildren())
    {
        // Children that start at or below the title bar's height are left out: with a top border
        // of 30, a button at y = 4 is painted and the content at y = 30 is not.
        if (child->getY() >= top || ! child->isVisible())
            continue;
        g.saveState();
        // The clip is given in window coordinates, so it has to be set before the origin moves to
        // the child.
        g.reduceClipRegion (child->getBounds());
        g.setOrigin (child->getPosition());
        child->paintEntireComponent (g, false);
        g.restoreState();
    }
}

// Draws the current sequence frame into the shared base background. Needs setUp() to have run,
// since that creates the image.
void PluginCaptureFrameComposer::loadBackgroundFrame (const PluginCaptureRecorder& recorder)
{
    const auto file = juce::File::getCurrentWorkingDirectory()
                          .getChildFile (recorder.backgroundDir)
                          .getChildFile (getBackgroundFrameName (recorder.frameIndex, recorder.backgroundFrameCount));

    juce::Graphics g (baseBackground);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (const auto frame = loadImage (file); frame.isValid())
    {
        g.drawImage (frame, baseBackground.getBounds().toFloat());
    }
    else
    {
        // The fallback texture is decoded once and kept for later frames. It is drawn at its own
        // size from the top left, so whatever it does not cover keeps its earlier pixels.
        if (! panelTexture.isValid())
        {
            int size = 0;
            if (const char* data = BinaryData::getNamedResource ("panel_jpg", size); data != nullptr && size > 0)
                panelTexture = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        }
        if (panelTexture.isValid())
            g.drawImageAt (panelTexture, 0, 0);
    }
    // Set even when the fallback was used, so that renderFrame() draws from the base background
    // rather than the still copies.
    hasBackgroundFrame = true;
}

// Returns false, leaving images and pan and zoom untouched, when neither video nor a screenshot is
// wanted.
bool PluginCaptureFrameComposer::renderFrame (juce::Component& editor, const PluginCaptureRecorder& recorder, float scale,
                                              juce::Colour highlight, const ContentFunction& drawContent)
{
    if (! recorder.videoWrite && ! recorder.screenshotPending)
        return false;
    if (needsSetUp (editor, scale))
        setUp (editor, recorder, scale);

    auto* window = findWindow (editor);
    const auto border = getBorder (window);
    const juce::Point<int> imageSize { images[0].getWidth(), images[0].getHeight() };
    const float aspect = static_cast<float> (imageSize.x) / static_cast<float> (imageSize.y);

    // Advances by one video frame's duration rather than by elapsed real time, so the motion does
    // not depend on how long rendering takes.
    for (int layout = 0; layout < numLayouts; ++layout)
        if (recorder.layouts[(size_t) layout])
            panZooms[(size_t) layout].update (1.0 / PluginCaptureRecorder::framesPerSecond, {},
                                              { static_cast<float> (editor.getWidth()), static_cast<float> (editor.getHeight()) },
                                              aspect);

    paintWindowFrame (window, scale);
    // The content's origin is the scaled border, truncated to whole pixels: a border of 5 left and
    // 31 top at scale 1.5 gives (7, 46).
    if (drawContent)
        drawContent (images[0], { static_cast<int> (static_cast<float> (border.getLeft()) * scale),
                                  static_cast<int> (static_cast<float> (border.getTop()) * scale) });

    if (recorder.backgroundFrameCount > 0)
        loadBackgroundFrame (recorder);

    const float opacity = getOpacity (recorder.frameIndex, recorder.frameCount, recorder.backgroundFrameCount);

    for (int layout = 1; layout < numLayouts; ++layout)
    {
        auto& target = images[(size_t) layout];
        if (! recorder.layouts[(size_t) layout] || ! target.isValid())
            continue;

        // The view only sets zoom and position; the whole picture is drawn below, so areas around
        // the view show wherever the layout has room.
        const auto view = getImageView (panZooms[(size_t) layout].getView(), border, scale, imageSize);
        const auto transform = getLayoutTransform (layout, imageSize, scale, view);
        const auto frameArea = target.getBounds().toFloat();

        juce::Graphics g (target);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setColour (highlight);
        // Repaints the whole layout, which still holds the previous frame; the highlight colour
        // remains visible where the background is transparent.
        g.fillAll();

        // The layout's own background is a still copy made at set-up; a playing background
        // sequence is drawn from the current frame instead, or it would never be seen.
        const auto& background = hasBackgroundFrame || ! layoutBackgrounds[(size_t) layout].isValid()
                                     ? baseBackground
                                     : layoutBackgrounds[(size_t) layout];
        g.drawImage (background, frameArea, juce::RectanglePlacement::fillDestination);

        if (opacity > 0.0f)
        {
            // The shadow fades with the picture, otherwise it would stand alone on the background
            // during the fades.
            const juce::DropShadow faded { shadow.colour.withMultipliedAlpha (opacity), shadow.radius, shadow.offset };
            faded.drawForRectangle (g, juce::Rectangle<int> (0, 0, imageSize.x, imageSize.y).toFloat().transformedBy (transform).getSmallestIntegerContainer());
            g.setOpacity (opacity);
            g.drawImageTransformed (images[0], transform);
        }
    }
    return true;
}

// Returns null for an index out of range or a layout that has no image. The composer keeps
// ownership, and later renderFrame() calls draw into the same image.
const juce::Image* PluginCaptureFrameComposer::getCaptureImage (int layout) const noexcept
{
    if (layout < 0 || layout >= numLayouts || ! images[(size_t) layout].isValid())
        return nullptr;
    return &images[(size_t) layout];
}

// Reaches only the layouts selected at the time of the call; the others keep their setting.
void PluginCaptureFrameComposer::setAutoPanZoom (const PluginCaptureRecorder& recorder, bool on)
{
    for (int layout = 0; layout < numLayouts; ++layout)
        if (recorder.layouts[(size_t) layout])
            panZooms[(size_t) layout].enabled = on;
}

// Each selected layout receives the focus separately, since each runs its own pan and zoom.
void PluginCaptureFrameComposer::addFocus (const PluginCaptureRecorder& recorder, const juce::String& name, juce::Point<float> position,
                                           juce::Point<float> size)
{
    for (int layout = 0; layout < numLayouts; ++layout)
        if (recorder.layouts[(size_t) layout])
            panZooms[(size_t) layout].addFocus (name, position, size);
}

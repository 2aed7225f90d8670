#include "PluginComponentLayer/PluginComponentLayer.h"

#include <cstring>

using namespace juce::gl;

namespace
{
// Beyond this many separate rectangles one upload of their bounds is cheaper than many small ones.
constexpr int maximumSeparateUploads = 16;

void copyRectangle (const juce::Image& from, juce::Rectangle<int> area, juce::Image& to, juce::Point<int> at)
{
    const juce::Image::BitmapData source (from, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    const juce::Image::BitmapData destination (to, at.x, at.y, area.getWidth(), area.getHeight(),
                                               juce::Image::BitmapData::writeOnly);
    const auto rowBytes = (size_t) area.getWidth() * (size_t) source.pixelStride;

    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (destination.getLinePointer (y), source.getLinePointer (y), rowBytes);
}
} // namespace

PluginComponentLayer::PluginComponentLayer (juce::Component& ownerToUse, std::function<void()> onPaintedToUse)
    : owner (ownerToUse), onPainted (std::move (onPaintedToUse))
{
}

PluginComponentLayer::~PluginComponentLayer()
{
    cancelPendingUpdate();
}

//==============================================================================
void PluginComponentLayer::paint (juce::Graphics& g)
{
    owner.paintEntireComponent (g, false);
}

bool PluginComponentLayer::invalidateAll()
{
    invalid.clear();
    invalid.add (owner.getLocalBounds());
    triggerAsyncUpdate();
    // Painted here, so nothing above the owner needs to repaint.
    return false;
}

bool PluginComponentLayer::invalidate (const juce::Rectangle<int>& area)
{
    invalid.add (area.getIntersection (owner.getLocalBounds()));
    triggerAsyncUpdate();
    return false;
}

void PluginComponentLayer::releaseResources()
{
    painted = {};
    invalid.clear();
    invalid.add (owner.getLocalBounds());
}

void PluginComponentLayer::handleAsyncUpdate()
{
    paintInvalidArea();
}

double PluginComponentLayer::physicalScale() const
{
    // As the OpenGL context sizes its window: the scale of the display the view is on.
    if (auto* top = owner.getTopLevelComponent(); top != nullptr && top->isOnDesktop())
        if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (top->getScreenBounds()))
            return display->scale > 0.0 ? display->scale : 1.0;

    return 1.0;
}

void PluginComponentLayer::paintInvalidArea()
{
    const auto bounds = owner.getLocalBounds();

    if (bounds.isEmpty())
    {
        invalid.clear();
        return;
    }

    const double scale = physicalScale();
    const int width = juce::roundToInt (bounds.getWidth() * scale);
    const int height = juce::roundToInt (bounds.getHeight() * scale);

    if (! painted.isValid() || painted.getWidth() != width || painted.getHeight() != height || scale != paintedScale)
    {
        painted = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        paintedScale = scale;
        invalid.clear();
        invalid.add (bounds);
    }

    // What paints from here on may invalidate again; that goes to the next update.
    auto region = invalid;
    invalid.clear();
    region.clipTo (bounds);

    if (region.isEmpty())
        return;

    juce::RectangleList<int> pixels;
    for (const auto& r : region)
        pixels.add ((r.toDouble() * scale).getSmallestIntegerContainer().getIntersection (painted.getBounds()));
    pixels.consolidate();

    for (const auto& r : pixels)
        painted.clear (r);

    {
        juce::Graphics g (painted);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        g.reduceClipRegion (region);
        owner.paintEntireComponent (g, false);
    }

    ++paintCount;

    // A new size is handed over whole; the copy is made before the lock is taken.
    // Only this thread replaces `shared`, so its size read here still holds below.
    bool sameSize = false;
    {
        const std::lock_guard<std::mutex> lock (handOffMutex);
        sameSize = shared.isValid() && shared.getBounds() == painted.getBounds();
    }
    juce::Image whole;
    if (! sameSize)
        whole = painted.createCopy();

    {
        const std::lock_guard<std::mutex> lock (handOffMutex);

        if (whole.isValid())
        {
            std::swap (shared, whole);
            pendingUpload.clear();
            pendingUpload.add (shared.getBounds());
        }
        else
        {
            for (const auto& r : pixels)
                copyRectangle (painted, r, shared, r.getPosition());
            pendingUpload.add (pixels);
        }
    }

    // The previous image, when the size changed, goes here: outside the lock.
    whole = {};

    if (onPainted != nullptr)
        onPainted();
}

//==============================================================================
void PluginComponentLayer::drawOver (int width, int height)
{
    auto* context = juce::OpenGLContext::getCurrentContext();

    if (context == nullptr || width < 1 || height < 1)
        return;

    juce::Rectangle<int> size;
    {
        const std::lock_guard<std::mutex> lock (handOffMutex);
        if (shared.isValid())
            size = shared.getBounds();
    }

    if (size.isEmpty())
        return;

    // A new size gets a new texture, filled whole.
    const bool whole = texture == 0 || textureBounds != size;

    juce::RectangleList<int> rectangles;
    juce::Rectangle<int> stagedArea;
    {
        const std::lock_guard<std::mutex> lock (handOffMutex);

        if (shared.getBounds() != size)
            return; // resized again meanwhile: the next frame takes the new size whole

        rectangles = whole ? juce::RectangleList<int> (size) : pendingUpload;
        pendingUpload.clear();

        if (rectangles.getNumRectangles() > maximumSeparateUploads)
            rectangles = juce::RectangleList<int> (rectangles.getBounds());

        stagedArea = rectangles.getBounds();

        if (! stagedArea.isEmpty())
        {
            if (! staging.isValid() || staging.getWidth() < stagedArea.getWidth() || staging.getHeight() < stagedArea.getHeight())
                staging = juce::Image (juce::Image::ARGB, stagedArea.getWidth(), stagedArea.getHeight(), false,
                                       juce::SoftwareImageType());

            for (const auto& r : rectangles)
                copyRectangle (shared, r, staging, r.getPosition() - stagedArea.getPosition());
        }
    }

    if (whole)
    {
        if (texture == 0)
            glGenTextures (1, &texture);

        glBindTexture (GL_TEXTURE_2D, texture);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA, size.getWidth(), size.getHeight(), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        textureBounds = size;
    }
    else
    {
        glBindTexture (GL_TEXTURE_2D, texture);
    }

    // Rows go up top row first, so texture row 0 is the tree's top row. The pixels replace what the
    // texture held (premultiplied ARGB, B G R A in memory on this platform).
    if (! rectangles.isEmpty())
    {
        const juce::Image::BitmapData rows (staging, juce::Image::BitmapData::readOnly);
        glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei (GL_UNPACK_ROW_LENGTH, rows.lineStride / rows.pixelStride);

        for (const auto& r : rectangles)
        {
            const auto at = r.getPosition() - stagedArea.getPosition();
            glTexSubImage2D (GL_TEXTURE_2D, 0, r.getX(), r.getY(), r.getWidth(), r.getHeight(), GL_BGRA, GL_UNSIGNED_BYTE,
                             rows.getPixelPointer (at.x, at.y));
        }

        glPixelStorei (GL_UNPACK_ROW_LENGTH, 0);
    }

    // JUCE's texture copy needs a vertex array in a core context.
    if (vertexArray == 0 && glGenVertexArrays != nullptr)
        glGenVertexArrays (1, &vertexArray);

    if (vertexArray != 0)
        glBindVertexArray (vertexArray);

    glViewport (0, 0, width, height);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, texture);
    context->copyTexture (size, size, size.getWidth(), size.getHeight(), true);
    glBindTexture (GL_TEXTURE_2D, 0);

    if (vertexArray != 0)
        glBindVertexArray (0);
}

void PluginComponentLayer::releaseOpenGLResources()
{
    if (texture != 0)
        glDeleteTextures (1, &texture);

    texture = 0;
    textureBounds = {};

    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);

    vertexArray = 0;
}

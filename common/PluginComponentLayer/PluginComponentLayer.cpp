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
    bool whole = false;
    if (! uploaded.isValid() || uploaded.getBounds() != size)
    {
        uploaded = juce::Image (juce::Image::ARGB, size.getWidth(), size.getHeight(), true, juce::OpenGLImageType());
        whole = true;
    }

    juce::RectangleList<int> rectangles;
    juce::Rectangle<int> stagedArea;
    {
        const std::lock_guard<std::mutex> lock (handOffMutex);

        if (shared.getBounds() == size)
        {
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
        else
        {
            // Resized again meanwhile: the next frame takes the new size whole.
            whole = false;
        }
    }

    // JUCE's texture copies, the uploads' and the draw's, need a vertex array in a core context.
    if (vertexArray == 0 && glGenVertexArrays != nullptr)
        glGenVertexArrays (1, &vertexArray);

    if (vertexArray != 0)
        glBindVertexArray (vertexArray);

    // Each rectangle goes up as JUCE writes into its OpenGL images: through its own texture copy,
    // which stores the rows bottom up (the way OpenGL reads them) and places a written area of the
    // image mirrored top to bottom (only a whole-height area lands where it was asked for). So each
    // rectangle is written at its mirrored position, and the texture is drawn flipped back.
    const int imageHeight = uploaded.getHeight();
    for (const auto& r : rectangles)
        copyRectangle (staging, r.translated (-stagedArea.getX(), -stagedArea.getY()), uploaded,
                       { r.getX(), imageHeight - r.getBottom() });

    auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (uploaded);

    if (frameBuffer != nullptr)
    {
        glViewport (0, 0, width, height);
        glActiveTexture (GL_TEXTURE0);
        glBindTexture (GL_TEXTURE_2D, frameBuffer->getTextureID());
        const juce::Rectangle<int> area (frameBuffer->getWidth(), frameBuffer->getHeight());
        context->copyTexture (area, area, area.getWidth(), area.getHeight(), true);
        glBindTexture (GL_TEXTURE_2D, 0);
    }

    if (vertexArray != 0)
        glBindVertexArray (0);
}

void PluginComponentLayer::releaseOpenGLResources()
{
    uploaded = {};

    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);

    vertexArray = 0;
}

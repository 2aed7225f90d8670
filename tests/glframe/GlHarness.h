#pragma once

// Windows with an OpenGL context for the GL tests: GlProbe runs test code on
// its render thread; FrameHarness stands where the editor will stand, with an
// engine, an interface manager, the OpenGL frame as the context's renderer
// and, optionally, the visualisation laid out inside it.

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessOpenGLFrame/LoudnessOpenGLFrame.h"
#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"
#include "support/WaitLimit.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace gl_test
{
using qel_test::pumpUntil;

/** RGBA bytes read back from the bound read framebuffer, rows from the bottom. */
struct Pixels
{
    int width = 0, height = 0;
    std::vector<juce::uint8> rgba;

    static Pixels read (int width, int height)
    {
        Pixels p;
        p.width = width;
        p.height = height;
        p.rgba.resize ((size_t) width * (size_t) height * 4);
        juce::gl::glPixelStorei (juce::gl::GL_PACK_ALIGNMENT, 1);
        juce::gl::glReadPixels (0, 0, width, height, juce::gl::GL_RGBA, juce::gl::GL_UNSIGNED_BYTE, p.rgba.data());
        return p;
    }

    /** The pixel at x and y counted from the top, as the window shows it. */
    juce::Colour at (int x, int yFromTop) const
    {
        const auto* px = &rgba[((size_t) (height - 1 - yFromTop) * (size_t) width + (size_t) x) * 4];
        return juce::Colour (px[0], px[1], px[2], px[3]);
    }
};

// Whether the component comes to show red text (an error reason).
inline bool showsRedTextSoon (juce::Component& component)
{
    return pumpUntil (
        [&] {
            const auto snapshot = component.createComponentSnapshot (component.getLocalBounds());
            for (int y = 0; y < snapshot.getHeight(); y += 2)
                for (int x = 0; x < snapshot.getWidth(); x += 2)
                    if (const auto c = snapshot.getPixelAt (x, y); c.getRed() > c.getGreen() + 80 && c.getRed() > c.getBlue() + 80)
                        return true;
            return false;
        });
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

class GlProbe : public juce::Component,
                private juce::OpenGLRenderer
{
public:
    explicit GlProbe (int width = 64, int height = 64)
    {
        setSize (width, height);
        context.setRenderer (this);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        context.setContinuousRepainting (false);
        context.setComponentPaintingEnabled (false);
        addToDesktop (0);
        setVisible (true);
        context.attachTo (*this);
    }

    ~GlProbe() override { context.detach(); }

    /** Runs fn on the render thread with the context current and returns once it ran. */
    bool run (std::function<void()> fn)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            job = std::move (fn);
            done = false;
        }

        return pumpUntil ([this] {
            context.triggerRepaint();
            return done.load();
        });
    }

    juce::OpenGLContext context;

private:
    void newOpenGLContextCreated() override {}
    void openGLContextClosing() override {}

    void renderOpenGL() override
    {
        std::function<void()> current;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            current = std::move (job);
            job = nullptr;
        }

        if (current != nullptr)
        {
            current();
            done = true;
        }
    }

    std::mutex mutex;
    std::function<void()> job;
    std::atomic<bool> done { false };
};

inline LoudnessInterfaceLinks linksFor (Loudness& engine, LoudnessAudioProcessor* processor = nullptr)
{
    LoudnessInterfaceLinks links;
    links.engine = &engine;
    links.lookAndFeelManager = engine.getLookAndFeelManager();
    links.processor = processor;
    return links;
}

/** A renderer that draws raster batches: one bar over the whole canvas, or one
    narrow bar per batch side by side; and counts its calls. */
class BarRenderer : public LoudnessFrameRenderer
{
public:
    explicit BarRenderer (LoudnessOpenGLFrame& frameToUse, int batchCount = 1) : frame (frameToUse), batches (batchCount)
    {
        frame.addRenderer (this);
    }

    ~BarRenderer() override { frame.removeRenderer (this); }

    static constexpr int columnWidth = 10;
    static constexpr int bucketCount = 8;

    void drawRasterFX (int, int) override
    {
        ++rasterCalls;
        const auto canvas = frame.getCanvasSize();
        frame.setHud (0.0f, 0.0f, (float) canvas.x, (float) canvas.y); // nothing framed off

        texels.assign (bucketCount * 4, 0.0f);
        for (int i = 0; i < bucketCount; ++i)
        {
            texels[(size_t) i * 4 + 1] = 0.9f;  // upper
            texels[(size_t) i * 4 + 2] = -1.0f; // lower: beyond the bottom edge
            texels[(size_t) i * 4 + 3] = 1.0f;
        }

        for (int b = 0; b < batches; ++b)
        {
            LoudnessOpenGLFrame::RasterBatch batch;
            const juce::Rectangle<float> area = batches == 1 ? juce::Rectangle<float> (0.0f, 0.0f, (float) canvas.x, (float) canvas.y)
                                                             : juce::Rectangle<float> ((float) (b * columnWidth), 0.0f, (float) columnWidth, (float) canvas.y);
            batch.overscan = batch.inner = area;
            batch.colour = 0xffff2020;
            batch.bucketCount = (float) bucketCount;
            batch.texels = texels.data();
            frame.drawRasterBatch (batch);
        }

        rowsUsedAfterPass = frame.getSampleRowsUsed();
    }

    void prepareFrame() override { ++prepareCalls; }
    void drawOverlay() override {}
    void paintOverlay (juce::Graphics&) override { ++overlayCalls; }
    void setCaption (const std::string&) override {}

    std::atomic<int> rasterCalls { 0 }, prepareCalls { 0 }, overlayCalls { 0 }, rowsUsedAfterPass { 0 };

private:
    LoudnessOpenGLFrame& frame;
    int batches;
    std::vector<float> texels;
};

class FrameHarness : public juce::Component,
                     public LoudnessInterfaceManager,
                     private juce::OpenGLRenderer
{
public:
    static constexpr int inset = 40; // the visualisation's distance from the window edge

    /** Without attachContext no render thread runs: the renderer hooks can be called directly. */
    FrameHarness (Loudness& engineToUse, int width, int height, bool withVisualisation, bool attachContext = true,
                  LoudnessAudioProcessor* processor = nullptr)
        : LoudnessInterfaceManager (linksFor (engineToUse, processor)),
          frame ({ *this, context, *this, renderMutex, [this] (bool) { ++refreshRequests; }, {} })
    {
        if (withVisualisation)
        {
            visualisation = std::make_unique<LoudnessVisualizationComponent> (frame, *this);
            addAndMakeVisible (*visualisation);
        }

        setSize (width, height);
        context.setRenderer (this);
        context.setComponentPaintingEnabled (true);
        context.setContinuousRepainting (false);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        if (! attachContext)
            return;

        addToDesktop (0);
        setVisible (true);
        context.attachTo (*this);
    }

    ~FrameHarness() override
    {
        context.detach();
        visualisation.reset();
    }

    void resized() override
    {
        if (visualisation != nullptr)
        {
            // As the editor's page does: the component covers the page, the drawing area sits inside.
            visualisation->setBounds (getLocalBounds());
            visualisation->setVizRect (getLocalBounds().reduced (inset).toFloat());
        }
    }

    /** Waits for the frame count to reach n (driving repaints when nothing else does). */
    bool waitForFrames (std::int64_t n)
    {
        return pumpUntil ([this, n] {
            if (visualisation == nullptr)
                context.triggerRepaint();
            return frame.getFrameCount() >= n;
        });
    }

    /** Runs fn on the render thread right after the next frame. */
    bool afterNextFrame (std::function<void()> fn)
    {
        {
            const std::lock_guard<std::mutex> lock (hookMutex);
            hook = std::move (fn);
            hookDone = false;
        }

        return pumpUntil ([this] {
            context.triggerRepaint();
            return hookDone.load();
        });
    }

    /** The window as the frame left it (before JUCE draws the component tree). */
    Pixels readWindow()
    {
        Pixels pixels;
        afterNextFrame ([&] {
            const auto scale = context.getRenderingScale();
            juce::gl::glBindFramebuffer (juce::gl::GL_READ_FRAMEBUFFER, context.getFrameBufferID());
            pixels = Pixels::read ((int) (getWidth() * scale), (int) (getHeight() * scale));
        });
        return pixels;
    }

    std::mutex renderMutex;
    juce::OpenGLContext context;
    LoudnessOpenGLFrame frame;
    std::unique_ptr<LoudnessVisualizationComponent> visualisation;
    std::atomic<int> refreshRequests { 0 };
    std::atomic<double> lastFrameMs { 0.0 }, totalFrameMs { 0.0 };

private:
    void newOpenGLContextCreated() override { frame.newOpenGLContextCreated(); }
    void openGLContextClosing() override { frame.openGLContextClosing(); }

    void renderOpenGL() override
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        frame.renderOpenGL();
        juce::gl::glFinish();
        lastFrameMs = juce::Time::getMillisecondCounterHiRes() - start;
        totalFrameMs = totalFrameMs + lastFrameMs.load();

        std::function<void()> current;
        {
            const std::lock_guard<std::mutex> lock (hookMutex);
            current = std::move (hook);
            hook = nullptr;
        }

        if (current != nullptr)
        {
            current();
            hookDone = true;
        }
    }

    std::mutex hookMutex;
    std::function<void()> hook;
    std::atomic<bool> hookDone { false };
};
} // namespace gl_test

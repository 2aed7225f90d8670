#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
class OpenGLContext;
}

// Whether the current OpenGL context can run the visualisation: its version
// (GL_VERSION's leading number x 10, so "4.6.0 ..." is 46) must be 2.1 or
// later and the buffer, vertex-array and framebuffer entry points must exist.
// Programs that need more (texture buffers, GLSL 1.50) fail to build on their
// own and leave their slots empty; this test only decides whether the frame
// runs at all.
//
// Threads: checkOpenGLSupport runs on the render thread with the context
// current. The version override is for tests and may be set from any thread
// before a context is created.
struct PluginOpenGLSupport
{
    static constexpr int minimumVersion = 21;

    bool supported = false;
    float version = 0.0f;   // x 10; 0 when GL_VERSION is null or has no leading number
    int maxTextureSize = 0; // GL_MAX_TEXTURE_SIZE; read only when the version passes
    juce::String problem;   // why the visualisation is off, for the user; empty when supported

    // 10 x the leading decimal number of a GL_VERSION text, rounded to the
    // nearest whole number; 0 for null or a text that starts with no number.
    static int parseVersion (const char* versionText) noexcept;

    // The decision from its inputs: the version text, whether every required
    // entry point is present, and a reader of GL_MAX_TEXTURE_SIZE (called only
    // when the rest passes).
    static PluginOpenGLSupport evaluate (const char* versionText, bool entryPointsPresent, int (*readMaxTextureSize)());

    // The 17 entry points the frame calls without checking them one by one.
    static bool hasRequiredEntryPoints() noexcept;

    // The context's own test, honouring the override.
    static PluginOpenGLSupport checkCurrentContext();

    // Tests: a GL_VERSION text used instead of the context's. Empty: none.
    static void setVersionOverride (const juce::String& versionText);
    static juce::String getVersionOverride();
};

// The frame's support test: version and maximum texture size out, true when
// the visualisation can run. The context argument is not used: the test reads
// the context that is current on the calling thread.
bool checkOpenGLSupport (juce::OpenGLContext* context, float& version, int& maxTextureSize);

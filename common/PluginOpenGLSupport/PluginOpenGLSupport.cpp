/*
 * Decides whether the OpenGL context current on the calling thread can run the visualisation. The
 * version text comes from the test override if one is set, otherwise from the driver, and passes
 * through the parser into a decision function that takes all its inputs as arguments, so it can
 * run without a context. Checks go from version to entry points to texture size, and the first
 * failure ends them with a message. Only the override is shared state, and a mutex guards it.
 */
#include "PluginOpenGLSupport/PluginOpenGLSupport.h"

#include <juce_opengl/juce_opengl.h>

#include <cmath>
#include <mutex>

namespace
{
std::mutex overrideMutex;
juce::String versionOverride; // guarded by overrideMutex

int readMaxTextureSizeFromContext()
{
    // Starts at 0 because a failing glGetIntegerv leaves its output untouched.
    GLint size = 0;
    juce::gl::glGetIntegerv (juce::gl::GL_MAX_TEXTURE_SIZE, &size);
    return (int) size;
}
} // namespace

int PluginOpenGLSupport::parseVersion (const char* versionText) noexcept
{
    if (versionText == nullptr)
        return 0;

    const char* p = versionText;

    while (*p == ' ' || *p == '\t')
        ++p;

    // Parsed by hand: strtod would follow the process's locale decimal separator.
    double value = 0.0;
    bool anyDigit = false;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        value = value * 10.0 + (*p - '0');
        anyDigit = true;
    }

    // Only the first dot counts: "4.6.0 Vendor" gives 4, then 0.6, and stops at the second dot,
    // for a result of 46.
    if (*p == '.')
    {
        double scale = 0.1;

        for (++p; *p >= '0' && *p <= '9'; ++p, scale *= 0.1)
        {
            value += (*p - '0') * scale;
            anyDigit = true;
        }
    }

    // A lone "." has no digit and gives 0. The upper limit keeps the scaled result well within
    // int.
    if (! anyDigit || value > 1.0e6)
        return 0;

    // Rounded, not truncated, since binary fractions are inexact and a product just under 21 would
    // become 20.
    return (int) std::lround (value * 10.0);
}

PluginOpenGLSupport PluginOpenGLSupport::evaluate (const char* versionText, bool entryPointsPresent,
                                                   int (*readMaxTextureSize)())
{
    PluginOpenGLSupport result;

    // Handled before parsing, which would turn null into 0 and report it as too old.
    if (versionText == nullptr)
    {
        result.problem = "The OpenGL driver reports no version.";
        return result;
    }

    const int version = parseVersion (versionText);
    result.version = (float) version;

    // Text without a leading number parses to 0 and is refused here too.
    if (version < minimumVersion)
    {
        result.problem = "OpenGL " + juce::String (versionText).upToFirstOccurrenceOf (" ", false, false)
                         + " is too old: the visualisation needs OpenGL 2.1 or later.";
        return result;
    }

    if (! entryPointsPresent)
    {
        result.problem = "The OpenGL driver lacks buffer, vertex-array or framebuffer objects.";
        return result;
    }

    result.maxTextureSize = readMaxTextureSize != nullptr ? readMaxTextureSize() : 0;
    result.supported = true;
    return result;
}

bool PluginOpenGLSupport::hasRequiredEntryPoints() noexcept
{
    using namespace juce::gl;
    // These names are function pointers that JUCE loads at run time; the casts let their different
    // types share one array.
    const void* const entryPoints[] = {
        (const void*) glBindBuffer,
        (const void*) glUseProgram,
        (const void*) glActiveTexture,
        (const void*) glBindFramebuffer,
        (const void*) glGenFramebuffers,
        (const void*) glFramebufferTexture2D,
        (const void*) glDeleteFramebuffers,
        (const void*) glDeleteBuffers,
        (const void*) glVertexAttribPointer,
        (const void*) glDisableVertexAttribArray,
        (const void*) glBufferData,
        (const void*) glBufferSubData,
        (const void*) glEnableVertexAttribArray,
        (const void*) glGenBuffers,
        (const void*) glGenVertexArrays,
        (const void*) glBindVertexArray,
        (const void*) glDeleteVertexArrays,
    };

    for (const void* entryPoint : entryPoints)
        if (entryPoint == nullptr)
            return false;

    return true;
}

PluginOpenGLSupport PluginOpenGLSupport::checkCurrentContext()
{
    // This local copy must outlive evaluate, because versionText may point into its characters.
    const auto forced = getVersionOverride();
    const char* versionText = forced.isNotEmpty() ? forced.toRawUTF8()
                                                  : (const char*) juce::gl::glGetString (juce::gl::GL_VERSION);
    return evaluate (versionText, hasRequiredEntryPoints(), &readMaxTextureSizeFromContext);
}

void PluginOpenGLSupport::setVersionOverride (const juce::String& versionText)
{
    const std::lock_guard<std::mutex> lock (overrideMutex);
    versionOverride = versionText;
}

juce::String PluginOpenGLSupport::getVersionOverride()
{
    const std::lock_guard<std::mutex> lock (overrideMutex);
    return versionOverride;
}

bool checkOpenGLSupport (juce::OpenGLContext* context, float& version, int& maxTextureSize)
{
    (void) context;
    const auto support = PluginOpenGLSupport::checkCurrentContext();
    // Both outputs are written even on refusal, when maxTextureSize is 0; the problem text is not
    // passed on.
    version = support.version;
    maxTextureSize = support.maxTextureSize;
    return support.supported;
}

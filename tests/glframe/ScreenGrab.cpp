// Kept apart from the tests: Xlib's macros (None, Bool, KeyPress, ...) clash with JUCE's names.
// libX11 is loaded at run time, as JUCE itself loads it, so the tests link nothing more.

#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

// Copies a rectangle of the X root window into a JUCE image, pixel by pixel. The four Xlib
// functions are looked up by name and used only if all were found. DefaultRootWindow and
// XDestroyImage are macros working through the display and image structures, so they need no
// lookup. XGetImage requires the rectangle to lie within the root window.
juce::Image gl_test::grabScreen (juce::Rectangle<int> area)
{
    void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return {};

    const auto openDisplay = reinterpret_cast<Display* (*) (const char*)> (dlsym (library, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<int (*) (Display*)> (dlsym (library, "XCloseDisplay"));
    const auto getImage = reinterpret_cast<XImage* (*) (Display*, Drawable, int, int, unsigned int, unsigned int,
                                                        unsigned long, int)> (dlsym (library, "XGetImage"));
    const auto sync = reinterpret_cast<int (*) (Display*, Bool)> (dlsym (library, "XSync"));
    juce::Image image;

    if (openDisplay != nullptr && closeDisplay != nullptr && getImage != nullptr && sync != nullptr)
        if (auto* display = openDisplay (nullptr))
        {
            sync (display, False);
            if (auto* grabbed = getImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                          (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes,
                                          ZPixmap))
            {
                // Other pixel sizes leave the image empty, since the loop below steps four bytes
                // per pixel.
                if (grabbed->bits_per_pixel == 32)
                {
                    image = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
                    for (int y = 0; y < area.getHeight(); ++y)
                        for (int x = 0; x < area.getWidth(); ++x)
                        {
                            // Rows are bytes_per_line apart, which may include padding: with 1600
                            // bytes per line, x = 3, y = 2 is at 2 * 1600 + 12 = 3212.
                            const auto pixel = *reinterpret_cast<const juce::uint32*> (
                                grabbed->data + (size_t) y * (size_t) grabbed->bytes_per_line + (size_t) x * 4);
                            // 0x00336699 gives red 0x33, green 0x66, blue 0x99; the colour is
                            // opaque.
                            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel));
                        }
                }
                XDestroyImage (grabbed);
            }
            closeDisplay (display);
        }

    // Comes last: the image's destroy function and closeDisplay are code inside this library.
    dlclose (library);
    return image;
}

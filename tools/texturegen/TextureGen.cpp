// Draws the product's images: logos (PNG with alpha), neutral images for the
// audio-driver and plug-in format logo slots, and the dark textures that the visualisation lays
// under its panels (JPEG). Every pixel comes from fixed formulas and a seeded
// generator, and the encoders run with fixed settings, so the files are the
// same on every build.
//
// Usage: qel_texturegen <output folder>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "../generatorcommon/GeneratorMath.h"

namespace
{
struct Image
{
    Image (int w, int h, int c) : width (w), height (h), channels (c), pixels ((std::size_t) w * (std::size_t) h * (std::size_t) c, 0) {}

    std::uint8_t* at (int x, int y) { return pixels.data() + ((std::size_t) y * (std::size_t) width + (std::size_t) x) * (std::size_t) channels; }

    int width, height, channels;
    std::vector<std::uint8_t> pixels;
};

struct Colour
{
    float r, g, b;
};

using generatormath::Random;

std::uint8_t toByte (float v) { return (std::uint8_t) std::lround (std::clamp (v, 0.0f, 255.0f)); }

float smooth (float t) { return t * t * (3.0f - 2.0f * t); }

// A lattice of random values, interpolated smoothly; tiles seamlessly.
class ValueNoise
{
public:
    ValueNoise (int cellsX, int cellsY, std::uint64_t seed) : nx (cellsX), ny (cellsY), values ((std::size_t) cellsX * (std::size_t) cellsY)
    {
        Random random (seed);
        for (auto& v : values)
            v = random.uniformFloat();
    }

    // u, v in 0..1
    float sample (float u, float v) const
    {
        const float x = u * (float) nx, y = v * (float) ny;
        const int x0 = (int) std::floor (x), y0 = (int) std::floor (y);
        const float fx = smooth (x - (float) x0), fy = smooth (y - (float) y0);
        auto value = [this] (int i, int j) { return values[(std::size_t) (((j % ny) + ny) % ny) * (std::size_t) nx + (std::size_t) (((i % nx) + nx) % nx)]; };
        const float top = value (x0, y0) + (value (x0 + 1, y0) - value (x0, y0)) * fx;
        const float bottom = value (x0, y0 + 1) + (value (x0 + 1, y0 + 1) - value (x0, y0 + 1)) * fx;
        return top + (bottom - top) * fy;
    }

private:
    int nx, ny;
    std::vector<float> values;
};

float fractal (const std::vector<ValueNoise>& octaves, float u, float v)
{
    float sum = 0.0f, weight = 1.0f, total = 0.0f;

    for (const auto& octave : octaves)
    {
        sum += octave.sample (u, v) * weight;
        total += weight;
        weight *= 0.5f;
    }

    return sum / total;
}

std::vector<ValueNoise> makeOctaves (int baseX, int baseY, int count, std::uint64_t seed)
{
    std::vector<ValueNoise> octaves;
    for (int i = 0; i < count; ++i)
        octaves.emplace_back (baseX << i, baseY << i, seed + (std::uint64_t) i * 7919u);
    return octaves;
}

bool savePng (const std::string& path, Image& image)
{
    FILE* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
        return false;

    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;

    if (png == nullptr || info == nullptr || setjmp (png_jmpbuf (png)))
    {
        png_destroy_write_struct (&png, &info);
        std::fclose (file);
        return false;
    }

    png_init_io (png, file);
    png_set_compression_level (png, 9);
    png_set_IHDR (png, info, (png_uint_32) image.width, (png_uint_32) image.height, 8,
                  image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                  PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (png, info);

    for (int y = 0; y < image.height; ++y)
        png_write_row (png, image.at (0, y));

    png_write_end (png, nullptr);
    png_destroy_write_struct (&png, &info);
    return std::fclose (file) == 0;
}

bool saveJpeg (const std::string& path, Image& image, int quality)
{
    FILE* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
        return false;

    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error (&error);
    jpeg_create_compress (&cinfo);
    jpeg_stdio_dest (&cinfo, file);
    cinfo.image_width = (JDIMENSION) image.width;
    cinfo.image_height = (JDIMENSION) image.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults (&cinfo);
    jpeg_set_quality (&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress (&cinfo, TRUE);

    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row = image.at (0, (int) cinfo.next_scanline);
        jpeg_write_scanlines (&cinfo, &row, 1);
    }

    jpeg_finish_compress (&cinfo);
    jpeg_destroy_compress (&cinfo);
    return std::fclose (file) == 0;
}

// ---------------------------------------------------------------------------
// Textures: dark, low-contrast surfaces; drawn only under dark themes.

// Every pixel takes the colour that shade gives at its position (u, v in 0..1) plus one grain value,
// uniform within +-grainAmount / 2, for all three channels.
template <typename Shade>
Image drawTexture (int width, int height, std::uint64_t grainSeed, float grainAmount, Shade shade)
{
    Image image (width, height, 3);
    Random grain (grainSeed);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float u = (float) x / (float) width, v = (float) y / (float) height;
            const Colour c = shade (u, v);
            const float g = (grain.uniformFloat() - 0.5f) * grainAmount;
            auto* p = image.at (x, y);
            p[0] = toByte (c.r + g);
            p[1] = toByte (c.g + g);
            p[2] = toByte (c.b + g);
        }

    return image;
}

Image makeBackground()
{
    const auto octaves = makeOctaves (8, 8, 6, 11);
    return drawTexture (1024, 1024, 12, 6.0f, [&] (float u, float v) {
        const float n = fractal (octaves, u, v);
        return Colour { 20.0f + 26.0f * n, 12.0f + 18.0f * n, 28.0f + 30.0f * n };
    });
}

// Brushed metal: long streaks along one axis.
Image makeBrushed (int width, int height, bool horizontal, Colour base, Colour span, std::uint64_t seed)
{
    const auto streaks = horizontal ? makeOctaves (2, 256, 3, seed) : makeOctaves (256, 2, 3, seed);
    const auto cloud = makeOctaves (4, 4, 4, seed + 100);
    return drawTexture (width, height, seed + 200, 5.0f, [&] (float u, float v) {
        const float t = 0.65f * fractal (streaks, u, v) + 0.35f * fractal (cloud, u, v);
        return Colour { base.r + span.r * t, base.g + span.g * t, base.b + span.b * t };
    });
}

// A soft vertical gradient with fine noise, for meter backgrounds.
Image makeMeter()
{
    const auto octaves = makeOctaves (16, 16, 5, 31);
    return drawTexture (1024, 1024, 32, 4.0f, [&] (float u, float v) {
        const float n = fractal (octaves, u, v);
        const float shade = 0.6f + 0.4f * std::sin (3.14159265f * v);
        return Colour { (14.0f + 22.0f * n) * shade, (10.0f + 16.0f * n) * shade, (24.0f + 30.0f * n) * shade };
    });
}

// ---------------------------------------------------------------------------
// Logos: three level-dependent contour curves in a rounded square.

float roundedBoxDistance (float x, float y, float half, float radius)
{
    const float qx = std::fabs (x) - (half - radius), qy = std::fabs (y) - (half - radius);
    const float ox = std::max (qx, 0.0f), oy = std::max (qy, 0.0f);
    return std::sqrt (ox * ox + oy * oy) + std::min (std::max (qx, qy), 0.0f) - radius;
}

// An equal-loudness-like curve over 0..1 (a log frequency axis): high at the
// low end, a dip in the presence region, rising again at the top. Flatter for
// louder levels (level 0 quiet .. 1 loud).
float contour (float t, float level)
{
    const float bass = (1.0f - level * 0.6f) * std::exp (-5.0f * t);
    const float dip = 0.18f * std::exp (-std::pow ((t - 0.78f) / 0.08f, 2.0f));
    const float top = 0.35f * std::pow (std::max (t - 0.85f, 0.0f) / 0.15f, 2.0f);
    return 0.1f + 0.55f * bass - dip + top;
}

void blend (std::uint8_t* p, Colour c, float coverage)
{
    const float a = (float) p[3] / 255.0f;
    const float outA = coverage + a * (1.0f - coverage);

    if (outA <= 0.0f)
        return;

    auto mix = [&] (float src, std::uint8_t dst) { return (src * coverage + (float) dst * a * (1.0f - coverage)) / outA; };
    p[0] = toByte (mix (c.r, p[0]));
    p[1] = toByte (mix (c.g, p[1]));
    p[2] = toByte (mix (c.b, p[2]));
    p[3] = toByte (outA * 255.0f);
}

Image makeLogo (int size, bool border)
{
    Image image (size, size, 4);
    const float s = (float) size;
    const float half = s * 0.46f, radius = s * 0.12f;
    const Colour fill { 28, 14, 34 }, ring { 154, 190, 255 };
    const Colour curves[] { { 66, 157, 226 }, { 154, 190, 255 }, { 206, 234, 255 } };
    const float stroke = std::max (1.0f, s * 0.022f);

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const float px = (float) x + 0.5f - s * 0.5f, py = (float) y + 0.5f - s * 0.5f;
            const float d = roundedBoxDistance (px, py, half, radius);
            auto* p = image.at (x, y);
            blend (p, fill, std::clamp (0.5f - d, 0.0f, 1.0f));

            if (border)
                blend (p, ring, std::clamp (stroke * 0.5f - std::fabs (d + stroke), 0.0f, 1.0f) * std::clamp (0.5f - d, 0.0f, 1.0f));

            // Curves over the inner area, distance measured across the curve's slope.
            const float inner = half * 0.72f;
            const float t = (px + inner) / (2.0f * inner);

            if (t < 0.0f || t > 1.0f)
                continue;

            for (int i = 0; i < 3; ++i)
            {
                const float level = (float) i / 2.0f;
                const float dt = 1.0e-3f;
                const float yCurve = inner - 2.0f * inner * (contour (t, level) + 0.12f * (float) i);
                const float slope = -2.0f * inner * (contour (t + dt, level) - contour (t - dt, level)) / (2.0f * dt) / (2.0f * inner);
                const float distance = std::fabs (py - yCurve) / std::sqrt (1.0f + slope * slope);
                const float coverage = std::clamp (stroke * 0.5f - distance + 0.5f, 0.0f, 1.0f);
                blend (p, curves[i], coverage);
            }
        }

    return image;
}

// The signed distance of (x, y) to a rounded box centred at the origin with
// half extents hx, hy and corner radius r.
float roundedBox (float x, float y, float hx, float hy, float r)
{
    const float qx = std::fabs (x) - hx + r, qy = std::fabs (y) - hy + r;
    return std::sqrt (std::max (qx, 0.0f) * std::max (qx, 0.0f) + std::max (qy, 0.0f) * std::max (qy, 0.0f))
           + std::min (std::max (qx, qy), 0.0f) - r;
}

// A plain glyph on grey: the slots that show outside parties' compatibility
// marks (an audio driver's, a plug-in format's) are filled with neutral images
// of the project's own. glyph gives the glyph's coverage at a point relative to
// the image centre.
template <typename Glyph>
Image makeNeutralSlot (Glyph glyphCoverage)
{
    Image image (256, 128, 4);
    const Colour panel { 92, 82, 111 }, glyph { 206, 235, 255 };

    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            const float px = (float) x + 0.5f - 128.0f, py = (float) y + 0.5f - 64.0f;
            auto* p = image.at (x, y);
            blend (p, panel, std::clamp (0.5f - roundedBox (px, py, 128.0f, 64.0f, 16.0f), 0.0f, 1.0f));
            blend (p, glyph, glyphCoverage (px, py));
        }

    return image;
}

// A speaker: a ring around a dot.
Image makeDriverSlot()
{
    return makeNeutralSlot ([] (float px, float py) {
        const float r = std::sqrt (px * px + py * py);
        const float cone = std::clamp (4.0f - std::fabs (r - 34.0f), 0.0f, 1.0f);
        const float dust = std::clamp (10.5f - r, 0.0f, 1.0f);
        return std::max (cone, dust);
    });
}

// A plug: a rounded body with two prongs.
Image makeFormatSlot()
{
    return makeNeutralSlot ([] (float px, float py) {
        const float body = roundedBox (px, py - 10.0f, 26.0f, 20.0f, 8.0f);
        const float prongs = std::min (roundedBox (px - 12.0f, py + 24.0f, 4.0f, 14.0f, 2.0f),
                                       roundedBox (px + 12.0f, py + 24.0f, 4.0f, 14.0f, 2.0f));
        const float cable = roundedBox (px, py - 38.0f, 5.0f, 10.0f, 2.0f);
        return std::clamp (0.5f - std::min ({ body, prongs, cable }), 0.0f, 1.0f);
    });
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: qel_texturegen <output folder>\n";
        return 2;
    }

    const std::string folder = std::string (argv[1]) + "/";
    bool ok = true;

    auto logo1024 = makeLogo (1024, false);
    auto logo512 = makeLogo (512, true);
    auto logo256 = makeLogo (256, true);
    auto logo48 = makeLogo (48, true);
    auto driver = makeDriverSlot();
    auto format = makeFormatSlot();
    ok = savePng (folder + "qel-1024x1024-no-border.png", logo1024) && ok;
    ok = savePng (folder + "qel-512x512.png", logo512) && ok;
    ok = savePng (folder + "qel-256x256.png", logo256) && ok;
    ok = savePng (folder + "qel-48x48.png", logo48) && ok;
    ok = savePng (folder + "driver-logo.png", driver) && ok;
    ok = savePng (folder + "plugin-format-logo.png", format) && ok;

    auto background = makeBackground();
    auto panel = makeBrushed (1024, 576, true, { 22, 14, 30 }, { 26, 20, 32 }, 21);
    auto meter = makeMeter();
    auto slider = makeBrushed (1024, 1024, false, { 26, 18, 34 }, { 30, 24, 38 }, 41);
    ok = saveJpeg (folder + "background.jpg", background, 90) && ok;
    ok = saveJpeg (folder + "panel.jpg", panel, 90) && ok;
    ok = saveJpeg (folder + "meter.jpg", meter, 90) && ok;
    ok = saveJpeg (folder + "slider.jpg", slider, 90) && ok;

    if (! ok)
    {
        std::cerr << "qel_texturegen: cannot write images into " << folder << "\n";
        return 1;
    }

    return 0;
}

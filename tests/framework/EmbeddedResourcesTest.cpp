/*
 * Checks the data compiled into BinaryData against a hand-written table and against facts known
 * about its contents. The tests share no changing state and can run in any order; what they have
 * in common is the table of expected names and three helpers that look a resource up by name and
 * turn its bytes into text, parsed JSON or an image. The first tests pin the table and the lookup
 * itself, including names that find nothing. The later ones decode fonts, images, JSON and FLAC
 * audio and compare sizes, counts and chosen values. A change to an embedded file therefore
 * usually needs a matching change to the numbers here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include "BinaryData.h"

namespace
{
// One row of the table below. Row i must describe entry i of BinaryData's own lists, so adding,
// removing or moving a resource needs the same edit at the same place here.
struct ExpectedResource
{
    const char* name;
    const char* fileName;
};

// The resource set in table order, with the source file name of each.
const ExpectedResource expectedResources[] {
    { "driverlogo_png", "driver-logo.png" },
    { "qel1024x1024noborder_png", "qel-1024x1024-no-border.png" },
    { "qel256x256_png", "qel-256x256.png" },
    { "qel512x512_png", "qel-512x512.png" },
    { "meter_jpg", "meter.jpg" },
    { "panel_jpg", "panel.jpg" },
    { "presets_json", "presets.json" },
    { "themes_json", "themes.json" },
    { "qel_ttf", "qel.ttf" },
    { "qelfancy_ttf", "qel-fancy.ttf" },
    { "qelsymbolic_ttf", "qel-symbolic.ttf" },
    { "paramsMigration_json", "paramsMigration.json" },
    { "sourceRanges_json", "sourceRanges.json" },
    { "targetRanges_json", "targetRanges.json" },
    { "visualRanges_json", "visualRanges.json" },
    { "shaders_json", "shaders.json" },
    { "background_jpg", "background.jpg" },
    { "slider_jpg", "slider.jpg" },
    { "splValues_json", "splValues.json" },
    { "pink_noise_cal_flac", "pink_noise_cal.flac" },
    { "pink_noise_cal_band_limited_flac", "pink_noise_cal_band_limited.flac" },
    { "sine_1khz_cal_flac", "sine_1khz_cal.flac" },
    { "calibration_json", "calibration.json" },
    { "headphones_calibration_male_header_fixed_optimized_flac", "headphones_calibration_male_header_fixed_optimized.flac" },
    { "headphones_calibration_female_header_fixed_optimized_flac", "headphones_calibration_female_header_fixed_optimized.flac" },
    { "channelArrangementPresets_json", "channelArrangementPresets.json" },
    { "channelArrangementDefaults_json", "channelArrangementDefaults.json" },
    { "qel48x48_png", "qel-48x48.png" },
    { "qeldisplay_ttf", "qel-display.ttf" },
    { "pluginformatlogo_png", "plugin-format-logo.png" },
};

// The size is passed on because it counts bytes, not characters. An unknown name gives an empty
// string, so a caller's text comparison fails instead of reading through a null pointer.
juce::String resourceText (const char* name)
{
    int size = -1;
    const char* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

// A parse error is reported with EXPECT, since gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one. The test goes on with whatever was parsed, so
// callers check for arrays and sizes before they index.
juce::var resourceJson (const char* name)
{
    juce::var parsed;
    const auto result = juce::JSON::parse (resourceText (name), parsed);
    EXPECT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();
    return parsed;
}

// An unknown name and bytes that no image format can decode both give a null image, so a caller
// tests isValid() before using the size or the pixels.
juce::Image resourceImage (const char* name)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}
} // namespace

TEST (EmbeddedResources, TableHoldsEveryNameAndFileNameInOrder)
{
    // Fatal, because the loop runs to BinaryData's count but indexes the expected table: with one
    // resource more than the table has rows it would read past the end.
    ASSERT_EQ (BinaryData::namedResourceListSize, (int) std::size (expectedResources));

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (expectedResources[i].name);
        EXPECT_STREQ (BinaryData::namedResourceList[i], expectedResources[i].name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], expectedResources[i].fileName);
        // The two checks before this read the lists by position; this one goes through the lookup
        // by name, which must lead to the same file name.
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (expectedResources[i].name), expectedResources[i].fileName);
    }

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("qel256x256_png"), "qel-256x256.png");
    // A name without its type suffix is no match: the lookup does not accept a prefix.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("qel256x256"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (""), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST (EmbeddedResources, EveryResourceResolvesWithData)
{
    for (const auto& expected : expectedResources)
    {
        SCOPED_TRACE (expected.name);
        // Starts at -1 so that a lookup which left the size untouched would fail the check for
        // more than zero.
        int size = -1;
        const char* data = BinaryData::getNamedResource (expected.name, size);

        // Fatal, because the signature checks below read from this pointer.
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);

        const juce::String fileName (expected.fileName);

        if (fileName.endsWith (".flac"))
        {
            // A native FLAC stream opens with these four bytes. PNG and JPEG files get no such
            // check in this loop; ImagesDecodeAtTheirSizes decodes them.
            EXPECT_EQ (std::memcmp (data, "fLaC", 4), 0);
        }
        else if (fileName.endsWith (".json"))
        {
            // The parsed value is dropped on purpose: the helper itself reports a text that does
            // not parse.
            resourceJson (expected.name);
        }
        else if (fileName.endsWith (".ttf"))
        {
            // memcmp with a length is needed because the signature holds zero bytes; a string
            // comparison would stop at the first one.
            EXPECT_EQ (std::memcmp (data, "\x00\x01\x00\x00", 4), 0); // TrueType outlines
        }
    }
}

TEST (EmbeddedResources, EmptyUnknownAndNullNamesGiveNothing)
{
    // Besides the empty and the unknown name, these are a real name in the wrong case and a source
    // file name with its dot, where the lookup name has an underscore.
    for (const char* name : { "", "unknown_resource", "qel_TTF", "presets.json" })
    {
        SCOPED_TRACE (name);
        // A value the lookup would not produce by itself, so the check for 0 proves that a failed
        // lookup writes the size and does not merely leave it alone.
        int size = 1234;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    int size = 1234;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

// Since the lookup does not compare the names themselves, two resources with one hash could not be
// told apart. The loop therefore proves the hashes of the present names distinct; a new resource
// whose name collides fails here and needs another name.
TEST (EmbeddedResources, LookupComparesTheNameHashOnly)
{
    std::set<std::int32_t> hashes;

    for (const auto& expected : expectedResources)
    {
        // Unsigned, because the multiplication is meant to wrap at 32 bits and overflow of a
        // signed integer is undefined.
        std::uint32_t hash = 0;
        for (const char* c = expected.name; *c != 0; ++c)
            hash = 31u * hash + (std::uint32_t) (std::int32_t) (signed char) *c;
        // insert() gives false in second when the value is already in the set, which here means
        // that an earlier name had the same hash.
        EXPECT_TRUE (hashes.insert ((std::int32_t) hash).second) << expected.name << " shares its hash";
    }

    // "rF" and "qe" hash alike (114*31+70 == 113*31+101), so this finds qel_ttf.
    int sizeOfName = 0, sizeOfTwin = 0;
    const char* byName = BinaryData::getNamedResource ("qel_ttf", sizeOfName);
    // Both two-letter starts hash to 3604, and the remaining "l_ttf" is the same in both names, so
    // the running hash stays equal to the end.
    const char* byTwin = BinaryData::getNamedResource ("rFl_ttf", sizeOfTwin);
    EXPECT_EQ (byName, byTwin);
    EXPECT_EQ (sizeOfName, sizeOfTwin);
}

TEST (EmbeddedResources, FontsAreTheUiFaceTwiceTheIconFaceAndTheDisplayFace)
{
    // The byte comparison that follows uses one length for both arrays, which needs the two sizes
    // to be equal.
    EXPECT_EQ (BinaryData::qel_ttfSize, BinaryData::qelfancy_ttfSize);
    EXPECT_EQ (std::memcmp (BinaryData::qel_ttf, BinaryData::qelfancy_ttf, (size_t) BinaryData::qel_ttfSize), 0);

    auto uiFace = juce::Typeface::createSystemTypefaceFor (BinaryData::qel_ttf, (size_t) BinaryData::qel_ttfSize);
    auto iconFace = juce::Typeface::createSystemTypefaceFor (BinaryData::qelsymbolic_ttf, (size_t) BinaryData::qelsymbolic_ttfSize);
    auto displayFace = juce::Typeface::createSystemTypefaceFor (BinaryData::qeldisplay_ttf, (size_t) BinaryData::qeldisplay_ttfSize);
    // These are fatal because a typeface that could not be made from the bytes is null, and
    // iconFace is dereferenced below.
    ASSERT_NE (uiFace, nullptr);
    ASSERT_NE (iconFace, nullptr);
    ASSERT_NE (displayFace, nullptr);

    // The icon face draws icons at private code points (U+E5D2 "menu", U+E8B8 "settings").
    for (const juce::juce_wchar icon : { (juce::juce_wchar) 0xe5d2, (juce::juce_wchar) 0xe8b8 })
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        iconFace->getGlyphPositions (juce::String::charToString (icon), glyphs, offsets);
        // One character must give exactly one glyph, and the check must come before glyphs[0] is
        // read. The offsets are filled by the same call but not used.
        ASSERT_EQ (glyphs.size(), 1);
        juce::Path outline;
        iconFace->getOutlineForGlyph (glyphs[0], outline);
        // std::hex prints the code point of a failing icon in the form the comment above uses,
        // e5d2 rather than 58834.
        EXPECT_FALSE (outline.isEmpty()) << std::hex << (int) icon;
    }
}

TEST (EmbeddedResources, ImagesDecodeAtTheirSizes)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
    };
    // The panel is the one image here that is not square: 1024 x 576 is 16:9.
    const Case cases[] {
        { "qel1024x1024noborder_png", 1024, 1024 },
        { "qel512x512_png", 512, 512 },
        { "qel256x256_png", 256, 256 },
        { "qel48x48_png", 48, 48 },
        { "background_jpg", 1024, 1024 },
        { "panel_jpg", 1024, 576 },
        { "meter_jpg", 1024, 1024 },
        { "slider_jpg", 1024, 1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = resourceImage (c.name);
        // Stops at an image that did not decode; its width and height would only add misleading
        // failures.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }

    const auto logo = resourceImage ("qel256x256_png");
    // The alpha channel is checked first because an image without one reads as opaque at each
    // pixel, which would explain a failure of the corner check.
    EXPECT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);      // transparent corner
    EXPECT_EQ (logo.getPixelAt (128, 20).getAlpha(), 255); // opaque body
    // For these two logos only decoding is checked, so their dimensions can change without an edit
    // here.
    EXPECT_TRUE (resourceImage ("driverlogo_png").isValid());
    EXPECT_TRUE (resourceImage ("pluginformatlogo_png").isValid());
}

TEST (EmbeddedResources, JsonTextsUseCrLfAndFourSpaceIndent)
{
    for (const auto& expected : expectedResources)
    {
        if (! juce::String (expected.fileName).endsWith (".json"))
            continue;

        SCOPED_TRACE (expected.name);
        const auto text = resourceText (expected.name);
        EXPECT_TRUE (text.startsWith ("{\r\n    \""));
        // With the CR LF pairs removed, a line feed that remains had no carriage return before it:
        // "a\r\nb\nc" becomes "ab\nc" and fails.
        EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
        EXPECT_FALSE (text.containsChar ('\t'));
    }

    // The empty data sets have exactly these texts.
    EXPECT_EQ (resourceText ("sourceRanges_json"), "{\r\n    \"source\": []\r\n}");
    // The target ranges carry an empty range list and the File Check's reference profiles.
    const auto targetRanges = resourceJson ("targetRanges_json");
    // The type is checked before the size because size() is 0 for a value that is not an array, so
    // a missing "target" key would pass as an empty list.
    ASSERT_TRUE (targetRanges["target"].isArray());
    EXPECT_EQ (targetRanges["target"].size(), 0);
    ASSERT_TRUE (targetRanges["fileCheck"].isArray());
    EXPECT_EQ (targetRanges["fileCheck"].size(), 2);
    EXPECT_EQ (resourceText ("channelArrangementPresets_json"), "{\r\n    \"channelArrangementPresets\": []\r\n}");
    EXPECT_EQ (resourceText ("channelArrangementDefaults_json"),
               "{\r\n    \"channelArrangementDefaults\": {\r\n        \"counts\": []\r\n    }\r\n}");
}

TEST (EmbeddedResources, FactoryPresetsAndThemes)
{
    // auto makes a copy here, which matters: indexing returns a reference into the temporary root
    // object. The copy shares the reference-counted array and keeps it alive for the references
    // taken below.
    const auto presets = resourceJson ("presets_json")["presets"];
    ASSERT_TRUE (presets.isArray());
    // Fatal, because the test goes on to index presets by position up to 17. Position is part of
    // what is checked: inserting a preset shifts the ones after it.
    ASSERT_EQ (presets.size(), 18);
    // This key would stand beside "presets" at the root, so the root object is asked, not the
    // array.
    EXPECT_FALSE (resourceJson ("presets_json").hasProperty ("factoryDefaultPreset"));

    const auto& fullReset = presets[0];
    EXPECT_EQ (fullReset["name"].toString(), "Full Reset");
    EXPECT_EQ (fullReset["category"].toString(), "Utility");
    EXPECT_EQ ((int) fullReset["categoryOrder"], 0);
    // getDynamicObject() gives null for a value that is not an object, so a preset must carry
    // these keys as empty objects even when it sets nothing.
    EXPECT_EQ (fullReset["parametersInt"].getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (fullReset["parametersBool"].getDynamicObject()->getProperties().size(), 0);
    EXPECT_FALSE (fullReset.hasProperty ("themeNameHint"));

    const auto& modern = presets[1];
    EXPECT_EQ (modern["name"].toString(), "Contemporary Presence (Modern)");
    EXPECT_EQ ((int) modern["parametersInt"]["loudnessContourType"], 3);
    EXPECT_DOUBLE_EQ ((double) modern["parametersFloat"]["contourWeight"], 30.0);
    EXPECT_DOUBLE_EQ ((double) modern["parametersFloat"]["referenceSPL"], 83.0);
    EXPECT_TRUE ((bool) modern["parametersBool"]["enableMakeupGain"]);
    // The hint is a theme's name, and the first theme checked below has exactly this name;
    // renaming that theme means changing both.
    EXPECT_EQ (modern["themeNameHint"].toString(), "QEL Default");
    EXPECT_EQ ((int) modern["options"]["version"], 2);
    EXPECT_EQ (modern["tags"][1].toString(), "Modern");

    const auto& flat = presets[9];
    EXPECT_EQ (flat["name"].toString(), "Spectral Histogram (Flat)");
    EXPECT_EQ ((int) flat["parametersInt"]["loudnessContourType"], 0);
    EXPECT_EQ (flat["parametersFloat"].getDynamicObject()->getProperties().size(), 0);

    const auto& last = presets[17];
    EXPECT_EQ (last["name"].toString(), "Creative Scoop EQ (Broadcast)");
    EXPECT_EQ ((int) last["parametersInt"]["loudnessContourType"], 6);
    EXPECT_DOUBLE_EQ ((double) last["parametersFloat"]["contourWeight"], -30.0);
    // Unlike the preset at index 1, this one gives no reference level: a preset may leave out a
    // float parameter.
    EXPECT_FALSE (last["parametersFloat"].hasProperty ("referenceSPL"));

    const auto themes = resourceJson ("themes_json")["themes"];
    ASSERT_TRUE (themes.isArray());
    ASSERT_EQ (themes.size(), 25);
    EXPECT_EQ (themes[0]["name"].toString(), "QEL Default");
    EXPECT_EQ ((int) themes[0]["parametersFloat"]["sourceR"], 61);
    EXPECT_EQ ((int) themes[0]["parametersFloat"]["outputB"], 84);
    EXPECT_EQ (themes[24]["name"].toString(), "QEL Crimson");
    EXPECT_EQ ((int) themes[24]["parametersFloat"]["targetB"], 123);
    EXPECT_EQ ((int) themes[9]["parametersFloat"]["targetB"], 115); // "QEL Green" is not symmetric

    // The number of colour values is the same for each theme, so one with a component missing or
    // added is reported by its index.
    for (int i = 0; i < themes.size(); ++i)
        EXPECT_EQ (themes[i]["parametersFloat"].getDynamicObject()->getProperties().size(), 12) << i;
}

TEST (EmbeddedResources, MigrationRangesSplAndCalibrationData)
{
    const auto migration = resourceJson ("paramsMigration_json")["paramsMigration"];
    // The three counts are fatal because they guard the positions read below, which reach the last
    // entry of each list: 24 would be the last of 25, and 102 and 35 are the last of 103 and 36.
    ASSERT_EQ (migration["parametersInt"].size(), 25);
    ASSERT_EQ (migration["parametersFloat"].size(), 103);
    ASSERT_EQ (migration["parametersBool"].size(), 36);
    EXPECT_EQ (migration["parametersInt"][2].toString(), "PLUGIN_PARAM_INT_RESERVED_01");
    EXPECT_EQ (migration["parametersInt"][8].toString(), "loudnessType");
    EXPECT_EQ (migration["parametersFloat"][38].toString(), "sourceR");
    EXPECT_EQ (migration["parametersFloat"][86].toString(), "limiterLookaheadMomentary");
    // The same name as at 86 is expected here. Dropping the repeat would shift each later entry by
    // one, so position, not name, tells the two apart.
    EXPECT_EQ (migration["parametersFloat"][91].toString(), "limiterLookaheadMomentary");
    EXPECT_EQ (migration["parametersFloat"][102].toString(), "momentaryWindowMs");
    EXPECT_EQ (migration["parametersBool"][6].toString(), "loadPresetVisuals");
    EXPECT_EQ (migration["parametersBool"][35].toString(), "showParamContext");

    const auto visual = resourceJson ("visualRanges_json")["visual"];
    ASSERT_EQ (visual.size(), 6);
    EXPECT_TRUE ((bool) visual[0]["autoGlobal"]);
    EXPECT_TRUE ((bool) visual[1]["autoPerPanel"]);
    EXPECT_DOUBLE_EQ ((double) visual[2]["targetLUFS"], -35.0);
    EXPECT_DOUBLE_EQ ((double) visual[3]["rangeLUFS"], 70.0);
    EXPECT_EQ (visual[4]["name"].toString(), "Full Range (>= -160)");
    EXPECT_TRUE ((bool) visual[5]["manual"]);

    const auto spl = resourceJson ("splValues_json")["spl"];
    ASSERT_EQ (spl.size(), 6);
    const double levels[] { 68, 73, 79, 83, 85, 92 };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_DOUBLE_EQ ((double) spl[i]["spl"], levels[i]);
        // The cast to int keeps decimals out of the text: 83 must appear in the name as "83 dB
        // SPL".
        EXPECT_TRUE (spl[i]["name"].toString().contains (juce::String ((int) levels[i]) + " dB SPL"));
        EXPECT_TRUE (spl[i]["description"].toString().isNotEmpty());
    }

    const auto calibration = resourceJson ("calibration_json")["calibration"];
    // The calibration data is keyed by source file name, with the dot, and not by the lookup name
    // used for the embedded resource.
    const char* files[] { "pink_noise_cal_band_limited.flac", "sine_1khz_cal.flac", "pink_noise_cal.flac",
                          "headphones_calibration_male_header_fixed_optimized.flac",
                          "headphones_calibration_female_header_fixed_optimized.flac" };
    for (const char* file : files)
    {
        SCOPED_TRACE (file);
        const auto entry = calibration[file];
        ASSERT_TRUE (entry.isObject());
        // Three measurements by five weightings make 15 values per file, and the three levels
        // below bring it to 18. isDouble() also rejects a whole number written without a decimal
        // point, which the parser stores as an integer.
        for (const char* measurement : { "INTEGRATED", "MOMENTARY", "SHORT_TERM" })
            for (const char* weighting : { "A_WEIGHTING", "C_WEIGHTING", "ECMA_418", "ITU_468", "K_WEIGHTING" })
                EXPECT_TRUE (entry[measurement][weighting].isDouble()) << measurement << " " << weighting;
        for (const char* level : { "PEAK", "RMS", "TRUE_PEAK" })
            EXPECT_TRUE (entry[level].isDouble()) << level;
    }

    // A 1 kHz sine with a -20 dBFS peak has an RMS of -23.01 dBFS.
    EXPECT_DOUBLE_EQ ((double) calibration["sine_1khz_cal.flac"]["PEAK"], -20.0);
    // A sine's RMS is its peak divided by the square root of 2, and 10 * log10 (2) is 3.0103 dB,
    // giving -23.0103. The tolerance of 0.005 lets the file hold a value rounded to two decimals.
    EXPECT_NEAR ((double) calibration["sine_1khz_cal.flac"]["RMS"], -20.0 - 10.0 * std::log10 (2.0), 0.005);

    const auto defaults = resourceJson ("channelArrangementDefaults_json")["channelArrangementDefaults"];
    EXPECT_TRUE (defaults["counts"].isArray());
    EXPECT_EQ (defaults["counts"].size(), 0);
}

TEST (EmbeddedResources, CalibrationSignalsDecodeAtTheirRatesAndLengths)
{
    struct Case
    {
        const char* name;
        double rate;
        juce::int64 length;
        float peakDb;
        float rmsDb;
        // Applies to the peak only; the RMS has a fixed, tighter limit in the loop.
        float tolerance;
    };
    // Length divided by rate gives the duration: 480000 / 96000 is 5 s, 253440 / 24000 is 10.56 s
    // and 231936 / 24000 is 9.664 s.
    const Case cases[] {
        { "pink_noise_cal_band_limited_flac", 96000.0, 480000, -9.71f, -23.01f, 0.5f },
        { "sine_1khz_cal_flac", 96000.0, 480000, -20.0f, -23.01f, 0.02f },
        { "pink_noise_cal_flac", 96000.0, 480000, -9.5f, -23.01f, 0.5f },
        { "headphones_calibration_male_header_fixed_optimized_flac", 24000.0, 253440, -1.0f, -21.6f, 1.5f },
        { "headphones_calibration_female_header_fixed_optimized_flac", 24000.0, 231936, -5.62f, -22.03f, 3.0f },
    };

    juce::FlacAudioFormat flac;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int size = 0;
        const char* data = BinaryData::getNamedResource (c.name, size);
        ASSERT_NE (data, nullptr);

        // The reader takes ownership of the stream, and the final true has the stream deleted if
        // no reader can be made. The false tells the stream not to copy the bytes, which is fine
        // because the embedded data outlives the reader.
        std::unique_ptr<juce::AudioFormatReader> reader (
            flac.createReaderFor (new juce::MemoryInputStream (data, (size_t) size, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->bitsPerSample, 16u);
        EXPECT_EQ (reader->lengthInSamples, c.length);

        juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
        // Reads the whole file from sample 0 into a one-channel buffer, so only the left channel
        // is asked for.
        ASSERT_TRUE (reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false));
        // The magnitude is the largest absolute sample, so a gain of 0.1 gives -20 dB. The floor
        // of -200 keeps silence a finite number that the comparison can report.
        const float peakDb = juce::Decibels::gainToDecibels (buffer.getMagnitude (0, 0, buffer.getNumSamples()), -200.0f);
        const float rmsDb = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, buffer.getNumSamples()), -200.0f);
        // The RMS is what the signals are levelled to; peaks of noise and speech follow from it.
        EXPECT_NEAR (rmsDb, c.rmsDb, 0.02f);
        EXPECT_NEAR (peakDb, c.peakDb, c.tolerance);
    }
}

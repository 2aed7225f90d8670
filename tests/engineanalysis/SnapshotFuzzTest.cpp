#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessSnapshots/LoudnessSnapshots.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginParams/PluginParamsListener.h"

#include <gtest/gtest.h>

#include "support/ScratchFolder.h"

#include <cstdlib>
#include <iostream>
#include <random>

// Mutated snapshot files through the import the snapshot menu runs: nothing may crash, and a file
// that is refused leaves the panel exactly as it was, its switch included. The count and seed come
// from QEL_SNAPSHOT_FUZZ_FILES and QEL_SNAPSHOT_FUZZ_SEED (the sanitized run uses 1,000 files).

namespace
{
long fuzzSetting (const char* name, long fallback)
{
    if (const char* text = std::getenv (name))
    {
        const long value = std::strtol (text, nullptr, 10);
        if (value > 0 && value <= 10'000'000)
            return value;
    }
    return fallback;
}

// The engine's reaction to the snapshot switches: setCapture under the snapshot mutex.
struct Reaction : PluginParamsListener
{
    LoudnessSnapshots& snapshots;
    std::mutex& mutex;

    Reaction (LoudnessSnapshots& s, std::mutex& m) : snapshots (s), mutex (m) {}

    void paramBoolChanged (int index, bool, bool newValue, bool) override
    {
        if (const auto type = LoudnessSnapshots::getSnapshotTypeOfBoolParam (index))
        {
            const std::lock_guard<std::mutex> lock (mutex);
            snapshots.setCapture (*type, newValue);
        }
    }
};

std::vector<std::vector<float>> storedSpectra (const LoudnessSnapshots& s, int type)
{
    std::vector<std::vector<float>> spectra;
    const auto& stored = s.getData (type).stored;
    for (const float* p : stored.spectra)
        spectra.push_back (p == nullptr ? std::vector<float> {} : std::vector<float> (p, p + stored.binCount));
    return spectra;
}
} // namespace

TEST (Snapshots, FuzzedFilesNeverCrashAndRefusedOnesChangeNothing)
{
    const auto folder = qel_test::makeScratchFolder ("qel-snapshot-fuzz");
    const auto file = folder.getChildFile ("fuzzed.xml");

    LoudnessSnapshots source;
    source.setChannelCount (2);
    const std::vector<float> a { 1.0f, 2.0f, 3.0f, 4.0f }, b { 0.5f, 0.25f, 0.125f, 8.0f };
    source.store (3, 0, 4, a.data(), true, 3.0f);
    source.store (3, 1, 4, b.data(), true, 5.0f);
    ASSERT_EQ (source.writeSnapshotFile (3, file), "");
    const auto valid = file.loadFileAsString().toStdString();

    const auto seed = static_cast<std::mt19937::result_type> (fuzzSetting ("QEL_SNAPSHOT_FUZZ_SEED", 4711));
    const int count = static_cast<int> (fuzzSetting ("QEL_SNAPSHOT_FUZZ_FILES", 200));
    std::mt19937 random (seed);

    const auto mutate = [&] (int kind) {
        std::string text = valid;
        switch (kind)
        {
            case 0: // bit flips anywhere
                for (int n = 0; n < 1 + (int) (random() % 8); ++n)
                    text[random() % text.size()] ^= (char) (1u << (random() % 8));
                break;
            case 1: // cut short
                text.resize (random() % text.size());
                break;
            case 2: // characters that change the XML's structure or numbers
            {
                static const char chars[] = "<>\"'=/ &;#x0123456789.-+eE\n";
                for (int n = 0; n < 1 + (int) (random() % 6); ++n)
                    text[random() % text.size()] = chars[random() % (sizeof (chars) - 1)];
                break;
            }
            case 3: // a number replaced by an extreme one
            {
                static const char* const numbers[] { "-1", "0", "2147483648", "99999999", "1e38", "nan", "-0", "3.5", "" };
                const auto quote = text.find ('"', random() % text.size());
                const auto end = quote == std::string::npos ? std::string::npos : text.find ('"', quote + 1);
                if (end != std::string::npos)
                    text.replace (quote + 1, end - quote - 1, numbers[random() % 9]);
                break;
            }
            case 4: // random bytes
            {
                text.assign (random() % 2048, ' ');
                for (auto& c : text)
                    c = (char) random();
                break;
            }
            case 5: // elements nested inside the root element, up to twice the deepest the import reads
            {
                const auto depth = 1 + random() % (2 * PluginNestingLimit::maximumDepth);
                std::string inner;
                for (size_t n = 0; n < depth; ++n)
                    inner += "<n>";
                if (random() % 4 != 0)
                    for (size_t n = 0; n < depth; ++n)
                        inner += "</n>";
                const auto rootEnd = text.find ('>', text.find ("<Snapshots")) + 1;
                text.insert (rootEnd, inner);
                break;
            }
            default: // a block of the text repeated
            {
                const auto at = random() % text.size();
                const auto length = random() % (text.size() - at);
                text.insert (at, text.substr (at, length));
                break;
            }
        }
        return text;
    };

    int accepted = 0, refused = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto text = mutate (i % 7);
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

        LoudnessParams params;
        std::mutex mutex;
        LoudnessSnapshots target;
        target.setChannelCount (2);
        target.store (2, 0, 4, b.data(), true, 1.0f);
        Reaction reaction (target, mutex);
        params.addListener (&reaction);
        const bool wasOn = (i % 2) == 0;
        params.setSnapshotEnabled (measurementTarget, wasOn);
        const auto before = storedSpectra (target, 2);

        const auto error = LoudnessSnapshots::importSnapshot (params, mutex, target, 2, file);

        if (error.isEmpty())
        {
            ++accepted;
            EXPECT_TRUE (params.getSnapshotEnabled (measurementTarget));
        }
        else
        {
            ++refused;
            EXPECT_EQ (params.getSnapshotEnabled (measurementTarget), wasOn) << i << ": " << error;
            EXPECT_EQ (storedSpectra (target, 2), before) << i << ": " << error;
        }

        params.removeListener (&reaction);
    }

    folder.deleteRecursively();
    EXPECT_GT (refused, 0);
    std::cout << "snapshot fuzz: " << count << " files from seed " << seed << ", " << accepted << " accepted, "
              << refused << " refused" << std::endl;
}

/*
 * Funnels every stored spectrum through store(), whether it comes from a live update with a
 * pending request, from another panel or from a tree. Trees and files take a longer path:
 * parseSnapshotFile turns text into a tree, stageState and readChild check it and collect
 * PendingChannel entries, and only then does readState hand those to store(). writeState is the
 * way back, sharing property and type names with the reader. Switches recorded without the mutex
 * wait as bits in the recorded array until takeRecordedCaptures turns them into setCapture calls.
 * The static functions at the end combine these steps with the parameter switch and the locking.
 */
#include "LoudnessSnapshots/LoudnessSnapshots.h"

#include "LoudnessParams/LoudnessParams.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginOutputFile/PluginOutputFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// These names are the format that writeState writes and stageState and readChild look up. Changing
// one makes trees and files written earlier unreadable or silently incomplete.
const juce::Identifier snapshotsId ("Snapshots");
const juce::Identifier channelCountId ("channelCount");
const juce::Identifier binCountId ("binCount");
const juce::Identifier measurementTypeId ("measurementType");

// A file holding the largest legal snapshot of one type is about 23 MB of base-64 text.
constexpr juce::int64 maxSnapshotFileBytes = 64 * 1024 * 1024;

bool isValidType (int type) noexcept
{
    return type >= 0 && type < LoudnessSnapshots::measurementTypeCount;
}

// Values come from a binary state blob (numbers) or from XML attributes (texts): a text must be
// a whole number in decimal and nothing else.
bool readInt (const juce::var& v, int& out)
{
    // The var is widened to 64 bits before the range test, so a number beyond int is refused
    // instead of wrapping.
    if (v.isInt() || v.isInt64() || v.isBool())
    {
        const auto x = (juce::int64) v;
        if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
            return false;
        out = (int) x;
        return true;
    }

    if (v.isDouble())
    {
        const double d = (double) v;
        // A double must be a whole number within int range: 3.0 becomes 3, while 3.5, NaN and 3e9
        // are refused. The test comes before the cast because converting an out-of-range double to
        // int is undefined.
        if (! std::isfinite (d) || d != std::floor (d) || std::abs (d) > 2147483647.0)
            return false;
        out = (int) d;
        return true;
    }

    if (! v.isString())
        return false;

    const auto text = v.toString().trim();
    // strtol leaves end on the terminator of an empty text, so without this test a blank attribute
    // would pass as 0.
    if (text.isEmpty())
        return false;
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    // strtol reports overflow through errno but never resets it, so an earlier error would
    // otherwise refuse a good number. Where long has 64 bits, a value such as 3000000000 converts
    // without an error, and the comparison with the int limits refuses it instead.
    errno = 0;
    const long x = std::strtol (utf8.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || x < std::numeric_limits<int>::min()
        || x > std::numeric_limits<int>::max())
        return false;
    out = (int) x;
    return true;
}

// Accepts the same kinds of var as readInt, but keeps fractions and exponents.
bool readFloat (const juce::var& v, float& out)
{
    double d = 0.0;

    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        d = (double) v;
    else if (v.isString())
    {
        const auto utf8 = v.toString().trim().toStdString();
        if (utf8.empty())
            return false;
        char* end = nullptr;
        d = std::strtod (utf8.c_str(), &end);
        // The whole text must be consumed: "1.5" passes, "1.5x" stops at the x and is refused.
        if (end == nullptr || *end != '\0')
            return false;
    }
    else
        return false;

    // Also catches the texts "nan" and "inf", which strtod accepts, and the infinity it returns on
    // overflow. A finite double beyond float range, such as 1e300, must be stopped before the
    // narrowing cast.
    if (! std::isfinite (d) || std::abs (d) > (double) std::numeric_limits<float>::max())
        return false;
    out = (float) d;
    return true;
}

// The text doubles as the name of a type's child in the tree and so as its XML element name.
// stageState finds children by it when restoring all types.
juce::String typeName (int type)
{
    return LoudnessParams::getMeasurementTypeStr (type);
}
} // namespace

const std::array<LoudnessSnapshots::CopyAction, 6>& LoudnessSnapshots::getCopyActions() noexcept
{
    static const std::array<CopyAction, 6> actions { { { 3, 0 }, { 3, 2 }, { 2, 0 }, { 2, 3 }, { 0, 2 }, { 0, 3 } } };
    return actions;
}

juce::String LoudnessSnapshots::getSpectrumPropertyName (int channel)
{
    return "channel_" + juce::String (channel) + "_spectrum";
}

juce::String LoudnessSnapshots::getAccumPropertyName (int channel)
{
    return "channel_" + juce::String (channel) + "_accum";
}

const LoudnessSnapshots::MeasurementData& LoudnessSnapshots::getData (int type) const noexcept
{
    // An out-of-range type is clamped instead of refused, because a reference has to be returned:
    // -1 gives the data of type 0, and 7 gives that of type 3.
    return data[(std::size_t) juce::jlimit (0, measurementTypeCount - 1, type)];
}

bool LoudnessSnapshots::isCaptureRequested (int type, int channel) const noexcept
{
    if (! isValidType (type) || channel < 0 || channel >= getChannelCount())
        return false;
    return data[(std::size_t) type].captureRequested[(std::size_t) channel];
}

void LoudnessSnapshots::store (int type, int channel, int binCount, const float* spectrum, bool copy, float count)
{
    if (! isValidType (type) || channel < 0 || channel >= getChannelCount() || spectrum == nullptr || binCount < 0)
        return;

    auto& d = data[(std::size_t) type];
    const auto c = (std::size_t) channel;

    // A live update only records the caller's pointer, so that memory must stay valid for as long
    // as the live view is read. It goes on to the owned copy below only when a capture is pending.
    // A copy skips this block and leaves the live view alone.
    if (! copy)
    {
        d.live.spectra[c] = spectrum;
        d.live.counts[c] = count;
        d.live.binCount = binCount;

        if (! d.captureRequested[c])
            return;
    }

    auto& buffer = d.buffers[c];
    // The source may be this very buffer (a copy from a panel's own stored spectrum).
    if (spectrum != buffer.data())
        buffer.assign (spectrum, spectrum + binCount);
    else
        buffer.resize ((std::size_t) binCount);

    // The pointer is taken again after every copy, because assign may have moved the buffer to new
    // memory.
    d.stored.spectra[c] = buffer.data();
    d.stored.counts[c] = count;
    d.stored.binCount = binCount;
    d.captureRequested[c] = false;
}

void LoudnessSnapshots::copyStored (int from, int to)
{
    if (from == to || ! isValidType (from) || ! isValidType (to))
        return;

    // The reference into the source type stays unchanged during the loop, since from and to differ
    // and store() writes only to the target type. Channels without a spectrum are skipped, so the
    // target keeps its own spectrum and request there.
    const auto& source = data[(std::size_t) from].stored;
    for (int i = 0; i < getChannelCount(); ++i)
        if (const float* spectrum = source.spectra[(std::size_t) i])
            store (to, i, source.binCount, spectrum, true, source.counts[(std::size_t) i]);
}

void LoudnessSnapshots::setChannelCount (int n)
{
    n = juce::jlimit (0, maxChannelCount, n);
    const auto size = (std::size_t) n;

    for (auto& d : data)
    {
        // All types are resized together, because getChannelCount reads the length from the first
        // type alone and the bounds checks rely on it for the others.
        d.captureRequested.resize (size, false);

        // Kept channels keep their buffers: their stored pointers stay valid and still describe
        // the floats they point at.
        d.buffers.resize (size);

        // The pointer lists shrink along with the buffers, so no stored pointer outlives the
        // floats of a removed channel. When the list of buffers grows, its vectors are moved, and
        // a moved vector hands over its heap memory, which leaves the addresses of kept channels
        // as they were.
        d.live.spectra.resize (size, nullptr);
        d.live.counts.resize (size, 0.0f);
        d.stored.spectra.resize (size, nullptr);
        d.stored.counts.resize (size, 0.0f);
    }
}

void LoudnessSnapshots::setCapture (int type, bool on)
{
    if (! isValidType (type))
        return;

    auto& d = data[(std::size_t) type];

    // Switching on leaves the stored spectra in place: each stays until the next live update of
    // its channel replaces it. Switching off drops them at once, pointers included, so that none
    // is left on an emptied buffer.
    if (! on)
    {
        std::fill (d.stored.spectra.begin(), d.stored.spectra.end(), nullptr);
        std::fill (d.stored.counts.begin(), d.stored.counts.end(), 0.0f);
        d.stored.binCount = 0;
        for (auto& b : d.buffers)
            b.clear();
    }

    // Off therefore also cancels captures that were requested but not yet served.
    std::fill (d.captureRequested.begin(), d.captureRequested.end(), on);
}

void LoudnessSnapshots::recordCapture (int type, bool on) noexcept
{
    if (! isValidType (type))
        return;

    auto& slot = recorded[(std::size_t) type];
    // A plain starting guess: when another thread changes the slot first, the exchange fails and
    // loads the new value into current, and the loop computes next again from that.
    int current = slot.load (std::memory_order_relaxed);
    // Recorded and clear bits accumulate, while the on bit follows the latest call. From 0, on
    // gives 5 and a following off gives 3; off gives 3 and a following on gives 7.
    int next = 0;
    do
        next = (current | recordedBit | (on ? 0 : clearBit)) & ~onBit | (on ? onBit : 0);
    while (! slot.compare_exchange_weak (current, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

void LoudnessSnapshots::takeRecordedCaptures()
{
    for (int type = 0; type < measurementTypeCount; ++type)
    {
        // Reading and resetting is one atomic step, so a switch recorded meanwhile is either part
        // of these bits or stays for the next take.
        const int bits = recorded[(std::size_t) type].exchange (0, std::memory_order_acq_rel);
        if ((bits & recordedBit) == 0)
            continue;
        // The clear must come before the on. With 7 (off, then on) the stored snapshot is dropped
        // and the requests end up on; the other order would leave them off. With 5 (on only) the
        // stored spectra survive.
        if ((bits & clearBit) != 0)
            setCapture (type, false);
        if ((bits & onBit) != 0)
            setCapture (type, true);
    }
}

bool LoudnessSnapshots::hasRecordedCaptures() const noexcept
{
    // Only a momentary answer, as another thread may record a switch right after a slot was read.
    for (const auto& slot : recorded)
        if (slot.load (std::memory_order_acquire) != 0)
            return true;
    return false;
}

juce::ValueTree LoudnessSnapshots::writeState (int channelCount, std::optional<int> type) const
{
    juce::ValueTree root (snapshotsId);
    // This is the caller's count, written as given, even when the store has fewer channels; the
    // loop below is limited to the channels that exist.
    root.setProperty (channelCountId, channelCount, nullptr);

    for (int t = 0; t < measurementTypeCount; ++t)
    {
        if (type.has_value() && *type != t)
            continue;

        const auto& stored = data[(std::size_t) t].stored;
        juce::ValueTree child (typeName (t));
        // Written before the channels, so that the property count tested below is exactly 1 when
        // no channel had a spectrum. Such a child is left out of the tree.
        child.setProperty (binCountId, stored.binCount, nullptr);

        const int channels = juce::jmin (channelCount, (int) stored.spectra.size());
        for (int i = 0; i < channels; ++i)
        {
            const float* spectrum = stored.spectra[(std::size_t) i];
            if (spectrum == nullptr)
                continue;

            // The floats in machine byte order: little-endian on every platform this builds for.
            child.setProperty (getSpectrumPropertyName (i),
                               juce::var (juce::MemoryBlock (spectrum, (size_t) stored.binCount * sizeof (float))),
                               nullptr);
            // A var holds no float, and widening to double loses nothing.
            child.setProperty (getAccumPropertyName (i), (double) stored.counts[(std::size_t) i], nullptr);
        }

        if (child.getNumProperties() > 1)
            root.appendChild (child, nullptr);
    }

    // A type out of range matched no pass of the loop, so its root has neither children nor this
    // property.
    if (type.has_value() && isValidType (*type))
        root.setProperty (measurementTypeId, typeName (*type), nullptr);

    return root;
}

// Appends one entry per usable channel to pending and returns an error text, empty on success. On
// an error, pending may already hold earlier channels of the child, so callers must discard it.
juce::String LoudnessSnapshots::readChild (const juce::ValueTree& child, int targetType, int channels,
                                           std::vector<PendingChannel>& pending)
{
    const juce::String where = "Snapshot \"" + child.getType().toString() + "\": ";

    int binCount = 0;
    // A missing property yields a void var, which readInt refuses. The upper bound is tested
    // before binCount sizes any allocation.
    if (! readInt (child.getProperty (binCountId), binCount) || binCount <= 0 || binCount > maxBinCount)
        return where + "\"binCount\" is missing or not a number of bins between 1 and " + juce::String (maxBinCount) + ".";

    for (int i = 0; i < channels; ++i)
    {
        const auto name = getSpectrumPropertyName (i);

        // A base-64 text that does not decode stays behind under its prefixed name.
        if (child.hasProperty ("base64:" + name))
            return where + "the spectrum of channel " + juce::String (i) + " is not valid base-64 data.";

        if (! child.hasProperty (name))
            continue;

        // Null for a var of any other kind, such as a plain text under the unprefixed name.
        const auto* block = child.getProperty (name).getBinaryData();
        if (block == nullptr)
            return where + "the spectrum of channel " + juce::String (i) + " is not binary data.";

        // A spectrum of another length belongs to another analysis size: the channel keeps
        // what it had.
        if (block->getSize() != (size_t) binCount * sizeof (float))
            continue;

        // The size test above makes this copy exact: 1025 bins need a block of 4100 bytes, which
        // fills the 1025 floats.
        PendingChannel p;
        p.type = targetType;
        p.channel = i;
        p.spectrum.resize ((std::size_t) binCount);
        std::memcpy (p.spectrum.data(), block->getData(), block->getSize());

        for (float x : p.spectrum)
            if (! std::isfinite (x))
                return where + "the spectrum of channel " + juce::String (i) + " holds a value that is not a finite number.";

        const auto accumName = getAccumPropertyName (i);
        if (child.hasProperty (accumName))
        {
            // An absent count is no error and leaves the default of 0.
            if (! readFloat (child.getProperty (accumName), p.count) || p.count < 0.0f)
                return where + "\"" + accumName + "\" is not a non-negative number.";
        }

        pending.push_back (std::move (p));
    }

    return {};
}

juce::String LoudnessSnapshots::stageState (const juce::ValueTree& tree, std::optional<int> type,
                                            std::vector<PendingChannel>& pending, int& channelCount) const
{
    if (! tree.isValid() || ! tree.hasType (snapshotsId))
        return "Not a snapshot: the root element must be \"Snapshots\".";

    if (type.has_value() && ! isValidType (*type))
        return "Unknown measurement type " + juce::String (*type) + ".";

    // A tree without "channelCount" counts as having 0 channels, so no spectrum is loaded from it.
    // Without a type, readState then also sets the store to 0 channels.
    int n = 0;
    if (tree.hasProperty (channelCountId) && ! readInt (tree.getProperty (channelCountId), n))
        return "\"channelCount\" is not a whole number.";
    if (n < 0 || n > maxChannelCount)
        return "\"channelCount\" must lie between 0 and " + juce::String (maxChannelCount) + ", not " + juce::String (n) + ".";

    channelCount = n;

    // With a type, the first child is used whatever its name, which lets a file exported from one
    // panel go into another. The store's channel count is kept, so a tree with 6 channels read
    // into a store with 2 loads channels 0 and 1.
    if (type.has_value())
    {
        if (tree.getNumChildren() == 0)
            return "The snapshot holds no spectrum.";

        return readChild (tree.getChild (0), *type, juce::jmin (n, getChannelCount()), pending);
    }

    // A full restore reads all n channels of the tree regardless of the current count, since
    // readState resizes the store to n before storing. Types without a child are skipped.
    for (int t = 0; t < measurementTypeCount; ++t)
    {
        const auto child = tree.getChildWithName (typeName (t));
        if (! child.isValid())
            continue;

        const auto error = readChild (child, t, n, pending);
        if (error.isNotEmpty())
            return error;
    }

    return {};
}

juce::String LoudnessSnapshots::readState (const juce::ValueTree& tree, std::optional<int> type)
{
    // Everything is checked and staged first, so a refused tree changes nothing.
    std::vector<PendingChannel> pending;
    int n = 0;

    if (const auto error = stageState (tree, type, pending, n); error.isNotEmpty())
        return error;

    // Must precede the loop, because store() ignores channels beyond the current count.
    if (! type.has_value())
        setChannelCount (n);

    // Stored as copies, as the staged spectra are destroyed when this function returns.
    for (const auto& p : pending)
        store (p.type, p.channel, (int) p.spectrum.size(), p.spectrum.data(), true, p.count);

    return {};
}

// Runs the same staging as readState and throws the result away, so both agree as long as the
// store's channel count does not change between the two calls.
juce::String LoudnessSnapshots::checkSnapshot (const juce::ValueTree& tree, int type, int& loadableChannels) const
{
    std::vector<PendingChannel> pending;
    int n = 0;
    const auto error = stageState (tree, type, pending, n);
    loadableChannels = error.isEmpty() ? (int) pending.size() : 0;
    return error;
}

juce::String LoudnessSnapshots::writeSnapshotFile (int type, const juce::File& file) const
{
    if (! isValidType (type))
        return "Unknown measurement type " + juce::String (type) + ".";

    const auto tree = writeState (getChannelCount(), type);
    if (tree.getNumChildren() == 0)
        return "The " + typeName (type) + " snapshot holds no spectrum to export.";

    // ValueTree writes each binary property as base-64 text under a name prefixed with "base64:",
    // and fromXml decodes it again. readChild looks for that prefix to detect damaged text.
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return "The snapshot could not be converted to XML.";

    if (! file.getParentDirectory().isDirectory())
        return "Folder does not exist: " + file.getParentDirectory().getFullPathName();

    // A failed write never leaves a truncated file or destroys the one that was there.
    PluginOutputFile output (file);
    auto written = output.open();
    // The stream is touched only after a successful open. The result of commit then replaces that
    // of open, so the test below reports a failure of either.
    if (written.wasOk())
    {
        xml->writeTo (output.getStream());
        written = output.commit();
    }
    if (written.failed())
        return "Could not write snapshot file: " + file.getFullPathName() + ": " + written.getErrorMessage();

    return {};
}

juce::String LoudnessSnapshots::parseSnapshotFile (const juce::File& file, juce::ValueTree& tree)
{
    // Reset first, so that the caller never keeps an old tree after an error.
    tree = {};

    if (! file.existsAsFile())
        return "Snapshot file does not exist: " + file.getFullPathName();
    // Reading a FIFO or a device would wait for data that may never come.
    if (const auto kind = PluginInputFile::examine (file); kind != PluginInputFile::Kind::regularFile)
        return "Snapshot file cannot be read: " + file.getFullPathName() + ": " + PluginInputFile::describe (kind);
    // Tested before the whole text is loaded into memory.
    if (file.getSize() > maxSnapshotFileBytes)
        return "Snapshot file is too large: " + file.getFullPathName();

    // The text is checked before the XML reader sees it: nesting deeper than any snapshot file
    // would overrun the reader's stack.
    const auto text = file.loadFileAsString();
    if (const auto scan = PluginNestingLimit::scanXml (text); scan.refused())
        return "Snapshot file cannot be read: " + file.getFullPathName() + ": " + scan.refusal;
    juce::XmlDocument document (text);
    const auto xml = document.getDocumentElement();
    if (xml == nullptr)
    {
        const auto reason = document.getLastParseError();
        return "Snapshot file is not valid XML: " + file.getFullPathName()
               + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String());
    }

    // Numbers arrive here as attribute texts, which is why readInt and readFloat also parse
    // strings.
    tree = juce::ValueTree::fromXml (*xml);
    return {};
}

juce::String LoudnessSnapshots::readSnapshotFile (int type, const juce::File& file)
{
    juce::ValueTree tree;

    if (const auto error = parseSnapshotFile (file, tree); error.isNotEmpty())
        return error;

    const auto error = readState (tree, type);
    // The path is added only here, because the errors of parseSnapshotFile already name the file.
    return error.isEmpty() ? error : error + " (" + file.getFullPathName() + ")";
}

std::optional<int> LoudnessSnapshots::getSnapshotTypeOfBoolParam (int boolIndex) noexcept
{
    // Type 1 has no switch of its own, so no index maps to it.
    switch (boolIndex)
    {
        case (int) PluginParamBool::snapshotEnableSrc: return 0;
        case (int) PluginParamBool::snapshotEnableTrg: return 2;
        case (int) PluginParamBool::snapshotEnableOut: return 3;
        default: return std::nullopt;
    }
}

void LoudnessSnapshots::copySnapshotTo (LoudnessParams& params, std::mutex& snapshotMutex, LoudnessSnapshots& snapshots,
                                        int from, int to)
{
    // The order matters: switching on requests a capture on every channel, and the copy then
    // clears the request of each channel it fills. Done the other way round, the next live update
    // would overwrite the copied spectra.
    params.setSnapshotEnabled ((MeasurementType) to, true);

    const ScopedAccess access (snapshotMutex, snapshots);
    snapshots.copyStored (from, to);
}

juce::String LoudnessSnapshots::importSnapshot (LoudnessParams& params, std::mutex& snapshotMutex,
                                                LoudnessSnapshots& snapshots, int type, const juce::File& file)
{
    // The file is read and checked before the panel changes: a file that cannot be used leaves the
    // panel as it was (switching it on would make it capture the live signal instead).
    juce::ValueTree tree;

    if (const auto error = parseSnapshotFile (file, tree); error.isNotEmpty())
        return error;

    // The mutex is held for the check but released before the switch is set, since the reaction to
    // the switch takes the same non-recursive mutex.
    int loadable = 0;
    {
        const ScopedAccess access (snapshotMutex, snapshots);
        if (const auto error = snapshots.checkSnapshot (tree, type, loadable); error.isNotEmpty())
            return error + " (" + file.getFullPathName() + ")";
    }

    // Needs its own test, because a tree whose channels are all missing or of another size is not
    // an error to readState.
    if (loadable == 0)
        return "The snapshot file holds no spectrum for the channels of this panel: " + file.getFullPathName();

    // Switched on first: the switch's reaction requests a capture on every channel, and the
    // channels read from the file then drop their request.
    const bool wasOn = params.getSnapshotEnabled ((MeasurementType) type);
    params.setSnapshotEnabled ((MeasurementType) type, true);

    juce::String error;
    {
        // readState checks the tree again, as the channel count may have changed while the mutex
        // was free.
        const ScopedAccess access (snapshotMutex, snapshots);
        error = snapshots.readState (tree, type);
    }

    // Takes the switch back only if this call turned it on; a panel that was already on stays on.
    if (error.isNotEmpty() && ! wasOn)
        params.setSnapshotEnabled ((MeasurementType) type, false);

    return error.isEmpty() ? error : error + " (" + file.getFullPathName() + ")";
}

juce::String LoudnessSnapshots::exportSnapshot (std::mutex& snapshotMutex, LoudnessSnapshots& snapshots, int type,
                                                const juce::File& file)
{
    // The mutex stays held while the file is written, so the spectra cannot change halfway, and
    // other holders wait that long. A recorded off is applied first, so a snapshot just switched
    // off is no longer exported.
    const ScopedAccess access (snapshotMutex, snapshots);
    return snapshots.writeSnapshotFile (type, file);
}

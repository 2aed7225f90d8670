/*
 * Loads an audio file into memory, has the engine analyse it, plays it through the host's
 * callbacks and renders it back to WAV, singly or as a batch. loadFiles() runs runLoadJob() as a
 * task that checks, reads and analyses the file; exportTo() likewise runs renderToFile(), which
 * pulls blocks through the same renderPlayback() as live playback. Controls and rendering meet in
 * the playback state: a seek only stores a pending position, which the next rendered block takes
 * up. Work that changes the samples or the set-up holds a ScopedRenderBlock meanwhile. Failures
 * are left as text in lastError.
 */
#include "LoudnessAudioFile/LoudnessAudioFile.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioFileExportDialog/LoudnessAudioFileExportDialog.h"
#include "LoudnessAudioFileHost/LoudnessAudioFileHost.h"
#include "LoudnessAudioFilePlaybackState/LoudnessAudioFilePlaybackState.h"
#include "PluginAudioFileReader/PluginAudioFileReader.h"
#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginMp3AudioFormat/PluginMp3AudioFormat.h"
#include "PluginOpusAudioFormat/PluginOpusAudioFormat.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginProgressWindow/PluginProgressWindow.h"
#include "PluginRunMode/PluginRunMode.h"
#include "PluginVorbisAudioFormat/PluginVorbisAudioFormat.h"
#include "PluginWavOutput/PluginWavOutput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace
{
// Begins with "Error:", which runLoadJob() looks for so that the window's text does not get the
// word twice.
constexpr const char* noReaderText = "Error: Failed to read file (unsupported file type?)";
// Samples an export hands the engine at once.
constexpr int exportBlock = 4096;

/** Capture, test and self-test runs, and programs without a message loop: nobody is there to
    answer. */
bool isScriptedRun()
{
    return PluginRunMode::isScriptedRun() || juce::MessageManager::getInstanceWithoutCreating() == nullptr;
}

juce::File resolvePath (const juce::String& path)
{
    return PluginCommandLineFiles::resolvePath (path);
}

/** The path with every symbolic link and "." or ".." resolved; for a file that does not exist yet,
    its folder resolved and its name appended. */
juce::String canonicalPath (const juce::File& file)
{
    const auto resolve = [] (const juce::File& f) -> juce::String {
        // realpath() gives null for a path that does not exist; otherwise it hands over memory
        // from malloc, which has to go back through free().
        if (char* real = ::realpath (f.getFullPathName().toRawUTF8(), nullptr))
        {
            juce::String result = juce::String::fromUTF8 (real);
            std::free (real);
            return result;
        }
        return {};
    };
    if (auto real = resolve (file); real.isNotEmpty())
        return real;
    // For an export that is yet to be written: if /tmp/link points to /data, /tmp/link/out.wav
    // becomes /data/out.wav. Without this step two spellings of one new file would look like two
    // files.
    if (auto folder = resolve (file.getParentDirectory()); folder.isNotEmpty())
        return folder + "/" + file.getFileName();
    // Not even the folder exists, so the path is compared as it was given.
    return file.getFullPathName();
}
} // namespace

LoudnessAudioFile::LoudnessAudioFile() = default;

LoudnessAudioFile::~LoudnessAudioFile()
{
    // No playback state is at hand here, so no render block is taken: rendering has to have ended
    // before this object goes.
    if (! isFileClosed())
        closeFile (nullptr, true);
}

bool LoudnessAudioFile::isPlaying (const LoudnessAudioFilePlaybackState& playbackState) const
{
    const auto* processor = playbackState.getProcessor();
    // A fade still running counts as playing, although the processor's flag may already be off.
    return (processor != nullptr && processor->isPlaybackRunning()) || playbackState.getFadeState() != AudioFadeState::none;
}

int LoudnessAudioFile::getPlaybackPosition (const LoudnessAudioFilePlaybackState& playbackState) const
{
    // -1 means that no jump is waiting. A waiting jump is reported at once, so a display shows the
    // target before a block has been rendered there.
    const int pending = playbackState.pendingPosition.load();
    return pending != -1 ? pending : playbackState.position.load();
}

std::optional<juce::AudioChannelSet> LoudnessAudioFile::getPlaybackChannelSet (const LoudnessAudioFilePlaybackState& playbackState) const
{
    return playbackState.getPlaybackChannelSet();
}

void LoudnessAudioFile::stopPlayback (LoudnessAudioFilePlaybackState& playbackState, bool immediate)
{
    auto* processor = playbackState.getProcessor();
    const bool running = processor != nullptr && processor->isPlaybackRunning();
    // Nothing runs and nothing fades, so the engine is not notified and the caller does not wait.
    if (! running && playbackState.getFadeState() == AudioFadeState::none)
        return;

    if (fadesEnabled.load() && ! immediate)
    {
        // The fade starts before the flag drops, so isPlaying() stays true in between and the
        // rendering goes on to play it. The wait below blocks the calling thread for 150 ms, which
        // is why renderPlayback() asks for an immediate stop.
        playbackState.startFadeOut (playbackState.getSampleRate());
        if (processor != nullptr)
            processor->setPlaybackRunning (false);
        // Lets the rendering thread play the fade-out before the caller goes on.
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
    }
    else if (processor != nullptr)
    {
        processor->setPlaybackRunning (false);
    }

    if (engine != nullptr)
        engine->notifyAudioSourceChanged();
}

void LoudnessAudioFile::releasePlayback (LoudnessAudioFilePlaybackState& playbackState)
{
    // analyze() can get here from a load task, and window titles may be changed only on the
    // message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateWindowTitle (playbackState.getProcessor(), std::nullopt);

    // The fade-out plays before the gate closes.
    stopPlayback (playbackState, false);

    // Held to the end of the function, so no block is rendered while the source and the file
    // pointer are taken away.
    const LoudnessAudioFilePlaybackState::ScopedRenderBlock renderBlock (playbackState);
    // The next file then starts at its beginning and not where this one was left.
    playbackState.pendingPosition.store (0);
    playbackState.reset();

    playbackState.resamplingSource.reset();
    playbackState.audioFile = nullptr;
    playbackState.endPosition = 0;
}

void LoudnessAudioFile::closeFile (LoudnessAudioFilePlaybackState* playbackState, bool restore)
{
    if (playbackState != nullptr)
        releasePlayback (*playbackState);

    // No render may read the samples while they go.
    std::optional<LoudnessAudioFilePlaybackState::ScopedRenderBlock> renderBlock;
    // Taken again because the block in releasePlayback() ended with that function, while the
    // samples are freed only at the end of this one.
    if (playbackState != nullptr)
        renderBlock.emplace (*playbackState);

    fileState.reset();

    // Callers that pass false leave the saved values in place for a later close.
    if (restore && savedViewParameters.has_value() && engine != nullptr)
    {
        // Copied and cleared before the engine is told, so a listener that closes the file again
        // finds nothing left to restore.
        const auto saved = *savedViewParameters;
        savedViewParameters.reset();
        engine->setBool (PluginParamBool::showStats, saved.showStats, false, nullptr);
        engine->setBool (PluginParamBool::liveMonitoring, saved.liveMonitoring, false, nullptr);
        engine->setBool (PluginParamBool::histogramHold, saved.histogramHold, false, nullptr);
        engine->setInt (PluginParamInt::rasterType, saved.rasterType, false, nullptr);
    }

    // Comes last, under the render block, so that no rendering reads freed samples.
    samples.setSize (0, 0);
}

// Keeps the view settings that analyze() overrides, for closeFile() to put back. It has to run
// before the analysis, or the overridden values would be saved as the user's own.
void LoudnessAudioFile::saveViewParameters()
{
    if (engine == nullptr)
        return;
    ViewParameters saved;
    saved.histogramHold = engine->getBool (static_cast<int> (PluginParamBool::histogramHold));
    saved.showStats = engine->getBool (static_cast<int> (PluginParamBool::showStats));
    saved.liveMonitoring = engine->getBool (static_cast<int> (PluginParamBool::liveMonitoring));
    saved.rasterType = engine->getInt (static_cast<int> (PluginParamInt::rasterType));
    savedViewParameters = saved;
}

juce::String LoudnessAudioFile::makeWindowTitle (const std::optional<juce::String>& name)
{
    if (! name.has_value())
        return "QEL Tonlane";
    // Names of up to 75 characters are shown whole; a longer one is cut to 72 plus three dots,
    // which again makes 75.
    if (name->length() < 76)
        return *name;
    return name->substring (0, 72) + "...";
}

void LoudnessAudioFile::updateWindowTitle (LoudnessAudioFileHost* processor, const std::optional<juce::String>& name)
{
    if (processor == nullptr)
        return;
    if (auto* editor = processor->getActiveEditorComponent())
        if (auto* window = editor->findParentComponentOfClass<juce::DocumentWindow>())
            window->setName (makeWindowTitle (name));
}

//==============================================================================
// Playback control.

int LoudnessAudioFile::getEngineBlock() const
{
    // Never below 32, with or without an engine, so setPlaybackPosition() can divide by it.
    return engine != nullptr ? std::max (engine->getBlocksize(), 32) : 32;
}

int LoudnessAudioFile::getMaximumEngineBlock (const LoudnessAudioFilePlaybackState& playbackState) const
{
    // The resampling source asks for at least 2048 samples per feed, scaled by the rate ratio; an
    // export hands the engine its own blocks. Sized for all of them, the engine's buffers never
    // grow while playback runs.
    const auto* processor = playbackState.getProcessor();
    const int hostBlock = processor != nullptr ? std::max (processor->getHostBlockSize(), 0) : 0;
    const double hostRate = processor != nullptr ? processor->getHostSampleRate() : 0.0;
    int feed = 2048;
    // The larger of the host block and 2048 is scaled from host rate to file rate: a 96 kHz file
    // on a 48 kHz host with blocks of 512 needs 2048 * 96000 / 48000 = 4096 samples. Without valid
    // rates 2048 stands.
    if (hostRate > 0.0 && sampleRate > 0.0)
        feed = std::max (2048, static_cast<int> (std::ceil (std::max (hostBlock, 2048) * sampleRate / hostRate)));
    return std::max ({ getEngineBlock(), hostBlock, feed, exportBlock });
}

void LoudnessAudioFile::setPlaybackPosition (LoudnessAudioFilePlaybackState& playbackState, int position, bool snap)
{
    // Started before the position is stored, because renderPlayback() holds a jump back only while
    // a fade-out runs.
    if (fadesEnabled.load() && isPlaying (playbackState))
        playbackState.startFadeOut (playbackState.getSampleRate());

    position = std::max (position, 0);
    if (snap)
    {
        const int block = getEngineBlock();
        // Integer division rounds down to a block start: with blocks of 512, position 1000 becomes
        // 512.
        position = position / block * block;
    }
    // Only noted here; the rendering thread makes the jump, so the source is not moved in the
    // middle of a block. A second seek before that replaces the first.
    playbackState.pendingPosition.store (position);
}

void LoudnessAudioFile::startPlayback (LoudnessAudioFilePlaybackState& playbackState, int position, bool snap)
{
    // -1 goes on from where the playback stands.
    if (position != -1)
        setPlaybackPosition (playbackState, position, snap);

    if (engine != nullptr)
    {
        // A new run starts its analysis rings afresh; the lock order puts statistics before history.
        const std::lock_guard<std::mutex> lock (engine->statisticsMutex);
        engine->updateHistorySizes (true, false);
    }

    // Brings the source in line with the stored position; a jump still pending is applied later by
    // renderPlayback().
    if (auto* source = playbackState.getResamplingSource())
        source->setSourcePosition (playbackState.position.load());

    // Has to come before the running flag is set, since isPlaying() would then be true and the
    // fade-in would be left out.
    if (fadesEnabled.load() && ! isPlaying (playbackState))
        playbackState.startFadeIn (playbackState.getSampleRate());

    if (auto* processor = playbackState.getProcessor())
        processor->setPlaybackRunning (true);

    if (engine != nullptr)
        engine->notifyAudioSourceChanged();
}

// Fills one block: takes up a pending jump, prepares again if the host's rate or the engine's
// channels changed, pulls the samples, handles the end of the file, fades, and spreads the
// channels over the outputs. The order matters: the fade is applied to the pulled channels before
// they are mapped, so all outputs share it.
void LoudnessAudioFile::renderPlayback (LoudnessAudioFilePlaybackState& playbackState, juce::AudioBuffer<float>& buffer, bool active)
{
    // While inactive the positions stay as they are and a pending jump keeps waiting.
    if (! active)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    // A jump waits while a fade-out runs, so it is heard as fade-out, jump, fade-in.
    if (! playbackState.isFadeOut())
    {
        // Reads and clears in one step, so a jump that another thread stores meanwhile is kept for
        // the next block instead of being lost.
        const int pending = playbackState.pendingPosition.exchange (-1);
        if (pending != -1)
        {
            // A jump (a seek, a rewind, a loop, the start after a load) is a new run: the engine
            // drops what it holds of the previous one, so the rows after the jump line up with the
            // file's hops whatever block size the host uses.
            if (engine != nullptr)
                engine->restartWithNextBlock();
            if (auto* source = playbackState.getResamplingSource())
                source->setSourcePosition (pending);
            else
                playbackState.position.store (std::max (0, pending));
        }
    }

    auto* processor = playbackState.getProcessor();
    const double processorRate = processor != nullptr ? processor->getHostSampleRate() : 0.0;
    const auto engineSet = engine != nullptr ? engine->getChannelSet() : std::nullopt;
    // The rate and the channel set can change between blocks without a call to this object, so
    // they are compared each time. Preparing only on a difference keeps this work out of ordinary
    // blocks.
    if (processorRate != playbackState.getSampleRate() || engineSet != playbackState.getPlaybackChannelSet())
        playbackState.prepare (this, engineSet, channelLayout, channelCount, length, processorRate, sampleRate, buffer.getNumSamples());

    // The block carries its file position to the engine, which starts its analysis windows afresh
    // when positions jump.

    const bool useResampler = ! exporting.load();
    juce::AudioBuffer<float>* pulled = &buffer;
    if (playbackState.isIdentityMap())
    {
        // The file's channels already fit the outputs, so they are pulled straight into the host's
        // buffer without a copy.
        playbackState.pullBlock (juce::AudioSourceChannelInfo (buffer), useResampler);
    }
    else if (playbackState.getChannelMap().empty())
    {
        // No output has a source: the block is silent and nothing is pulled from the file.
        if (! buffer.hasBeenCleared())
            buffer.clear();
        playbackState.lastPosition = playbackState.position.load();
        return;
    }
    else
    {
        auto& mapping = playbackState.mappingBuffer;
        // The last argument keeps the memory already held when it is large enough, so blocks of
        // the same or a smaller size do not allocate here.
        mapping.setSize (std::max (channelCount, 1), buffer.getNumSamples(), false, false, true);
        playbackState.pullBlock (juce::AudioSourceChannelInfo (mapping), useResampler);
        pulled = &mapping;
    }

    auto* source = playbackState.getResamplingSource();
    // With the resampler in use its own read position decides; in an export the plain position is
    // compared with the end.
    const bool atEnd = (! exporting.load() && source != nullptr) ? source->getNextReadPosition() >= source->getTotalLength()
                                                                 : playbackState.position.load() >= playbackState.getEndPosition();
    if (atEnd && isPlaying (playbackState))
    {
        if (engine != nullptr && engine->getBool (PluginParamBool::playbackLoop))
        {
            // Goes through the ordinary jump, so with fades on the loop is heard as a fade-out,
            // the start of the file and a fade-in.
            setPlaybackPosition (playbackState, 0, true);
        }
        else
        {
            // Has to be immediate: the other kind of stop would sleep for 150 ms on the rendering
            // thread.
            stopPlayback (playbackState, true);
            // The next start then plays from the beginning instead of stopping at the end again.
            playbackState.pendingPosition.store (0);
        }
    }

    // An export gets no fades, so the written samples are not shaped at their start or end.
    if (engine == nullptr || ! engine->exporting.load())
        playbackState.applyFade (*pulled, PluginAudioFileFilterState::getFadeLength (playbackState.getSampleRate()),
                                 processor != nullptr && processor->isPlaybackRunning());

    if (pulled != &buffer)
    {
        const auto& map = playbackState.getChannelMap();
        // The map can be longer or shorter than the host's buffer; outputs beyond it are cleared
        // further down.
        const int outputs = std::min (static_cast<int> (map.size()), buffer.getNumChannels());
        const int samples = buffer.getNumSamples();
        const int sources = pulled->getNumChannels();
        for (int i = 0; i < outputs; ++i)
        {
            const int from = map[(size_t) i];
            // This value marks a mix instead of a channel number: samples of 0.8 and 0.4 give 0.6.
            // It needs two source channels.
            if (from == PluginAudioFilePlaybackState::meanOfFirstTwo && sources >= 2)
            {
                buffer.copyFrom (i, 0, pulled->getReadPointer (0), samples, 0.5f);
                buffer.addFrom (i, 0, pulled->getReadPointer (1), samples, 0.5f);
            }
            else if (from >= 0 && from < sources)
            {
                buffer.copyFrom (i, 0, *pulled, from, 0, samples);
            }
            else
            {
                // An entry without a matching source channel is silenced, or the output would keep
                // what the host's buffer held before.
                buffer.clear (i, 0, samples);
            }
        }
        for (int i = outputs; i < buffer.getNumChannels(); ++i)
            buffer.clear (i, 0, samples);
    }

    // Taken after the pull and after any stop, so it tells where this block left the file.
    playbackState.lastPosition = playbackState.position.load();
}

//==============================================================================
// Loading and analysis.

void LoudnessAudioFile::themeWindow (PluginProgressWindow& window)
{
    auto* alert = window.getAlertWindow();
    // Without a window there is no alert to theme, as in a run without a display.
    if (alert == nullptr || lookAndFeelManager == nullptr)
        return;
    auto* laf = lookAndFeelManager->getLookAndFeel (ThemeSlot::normal);
    lookAndFeelManager->applyLookAndFeel (alert, laf, ThemeSlot::normal, laf != nullptr ? laf->changeCounter : 0);
}

bool LoudnessAudioFile::loadFiles (LoudnessAudioFilePlaybackState& playbackState, const juce::StringArray& files, bool useList)
{
    lastError.clear();
    // Closing with restore puts the user's view settings back before saveViewParameters() reads
    // them below. Otherwise the hold and raster values forced by the previous analysis would be
    // saved as the user's own.
    if (! isFileClosed())
        closeFile (&playbackState, true);

    // The samples, the playback's set-up and the engine all change while the file loads.
    const LoudnessAudioFilePlaybackState::ScopedRenderBlock renderBlock (playbackState);
    // Remembered because prepareForFile() switches the engine to the file's channels for the
    // analysis.
    const auto channelSet = engine != nullptr ? engine->getChannelSet() : std::nullopt;
    PluginProgressWindow window ("loading audio source ...");
    saveViewParameters();

    // The formats are registered on the first load only and kept for the later ones.
    if (formatManager.getNumKnownFormats() == 0)
    {
        // The formats the reader rule reads (PluginCheckedAudioReader), Ogg through the readers that
        // report what their decoders report.
        formatManager.clearFormats();
        formatManager.registerFormat (new juce::WavAudioFormat(), true);
        formatManager.registerFormat (new juce::AiffAudioFormat(), false);
        formatManager.registerFormat (new juce::FlacAudioFormat(), false);
        formatManager.registerFormat (new PluginVorbisAudioFormat(), false);
        formatManager.registerFormat (new PluginOpusAudioFormat(), false);
        formatManager.registerFormat (new PluginMp3AudioFormat(), false);
    }

    juce::File path;
    // With useList the given files replace the batch list and the first one is loaded. Without it
    // a single file is loaded and the list is left alone, which runBatchExport() needs while it
    // walks through that list.
    if (useList && ! files.isEmpty())
    {
        filePaths.clear();
        for (const auto& file : files)
            filePaths.push_back (resolvePath (file));
        path = filePaths.front();
    }
    else if (useList)
    {
        // A scripted run has nobody to choose a file.
        if (! window.hasWindow())
        {
            lastError = "No audio file was given.";
            return false;
        }
        juce::FileChooser chooser ("Select an audio file", {}, formatManager.getWildcardForAllFormats(), true);
        if (! chooser.browseForFileToOpen())
        {
            if (! isFileClosed())
                closeFile (&playbackState, true);
            // Choosing no file is not an error, so lastError stays empty.
            return false;
        }
        filePaths.clear();
        for (const auto& chosen : chooser.getResults())
            filePaths.push_back (chosen);
        path = filePaths.front();
    }
    else
    {
        if (files.isEmpty())
        {
            lastError = "No audio file was given.";
            return false;
        }
        path = resolvePath (files[0]);
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
        updateWindowTitle (playbackState.getProcessor(), path.getFileName());
    themeWindow (window);

    const bool loaded = window.runTask ([&] { return runLoadJob (playbackState, path, window); });
    // A reason set by the job goes first. Failing that, text from the window means that the task
    // failed, and no text at all means that it was cancelled.
    if (! loaded && lastError.isEmpty())
        lastError = window.getErrorText().isNotEmpty() ? "Could not load " + path.getFullPathName() + ": " + window.getErrorText()
                                                       : "Loading " + path.getFullPathName() + " was cancelled.";

    auto* processor = playbackState.getProcessor();
    // Done after success and failure alike: the playback is set up for the host's channels and
    // rate again, with the file's layout as its source.
    playbackState.prepare (this, channelSet, channelLayout, channelCount, length, processor != nullptr ? processor->getHostSampleRate() : 0.0,
                           sampleRate, processor != nullptr ? processor->getHostBlockSize() : 0);
    if (engine != nullptr)
        engine->setChannelSet (channelSet);

    if (! loaded)
    {
        // The title was set to the file's name before the load, so a failed load takes it back.
        if (juce::MessageManager::existsAndIsCurrentThread())
            updateWindowTitle (processor, std::nullopt);
        juce::Logger::writeToLog ("Audio file: " + lastError);
    }
    return loaded;
}

// The task of loadFiles(). It returns false on failure and on cancelling, and loadFiles() tells
// the two apart by whether lastError was filled in.
bool LoudnessAudioFile::runLoadJob (LoudnessAudioFilePlaybackState& playbackState, const juce::File& path, PluginProgressWindow& window)
{
    stopPlayback (playbackState, false);
    playbackState.pendingPosition.store (0);
    fileState.setState (AudioFileState::loading);
    engine->notifyAudioSourceChanged();

    // Only a regular file is opened: reading a FIFO or a device would wait for data that may never come.
    const auto kind = PluginInputFile::examine (path);
    // For anything but a regular file an empty result stands in, so the path is not opened at all.
    auto opened = kind == PluginInputFile::Kind::regularFile ? PluginAudioFileReader::open (formatManager, path) : PluginAudioFileReader::Opened {};
    auto& reader = opened.reader;
    // Picks the most telling text: a reader's own fault first, then a path that is no regular
    // file, then why the formats refused it. A missing file skips the second case and gets one of
    // the later texts.
    juce::String problem = reader != nullptr ? PluginAudioFileData::checkReader (*reader, getEngineBlock())
                           : kind != PluginInputFile::Kind::regularFile && kind != PluginInputFile::Kind::missing
                               ? "Cannot read the file: " + PluginInputFile::describe (kind)
                           // Data of a format that is read, refused by it, is damaged: the reason says how.
                           : opened.refusal == PluginAudioFileReader::Refusal::noReader && opened.damage.has_value()
                               ? "Error: Failed to read file: " + opened.reason()
                           : opened.refusal == PluginAudioFileReader::Refusal::noReader || opened.refusal == PluginAudioFileReader::Refusal::none
                               ? juce::String (noReaderText)
                               : "Error: Failed to read file: " + opened.refusalText() + ".";

    // The samples are read by the rule the File Check and the capture read by: a file damaged or
    // cut short, with a non-finite or overloud sample, is refused, never loaded with its damage as
    // silence.
    PluginCheckedAudioReader checked;
    // Opened a second time by the strict reader, which also supplies the samples. The first reader
    // serves only for the checks above and is let go before the samples are read.
    if (problem.isEmpty())
        if (const auto reason = checked.open (path, PluginCheckedAudioReader::Formats::all); reason.isNotEmpty())
            problem = "Error: Failed to read file: " + reason;

    // A WAV or FLAC whose header gives no length is read to the end of the file, as the File Check
    // reads it; the log says so, as the File Check's note does.
    if (const auto note = checked.getReadingNote(); problem.isEmpty() && note.isNotEmpty())
        juce::Logger::writeToLog ("Audio file: " + path.getFullPathName() + ": " + note + ".");

    if (problem.isNotEmpty())
    {
        reader.reset();
        // Clears the description of the file, so the prepare that follows in loadFiles() does not
        // work with the figures of a refused one.
        channelCount = 0;
        length = 0;
        sampleRate = 0.0;
        lastError = problem + " (" + path.getFullPathName() + ")";
        window.setStatusMessage (problem.startsWith ("Error:") ? problem : "Error: " + problem);

        // The text stays up until the user cancels. Without a window nobody can: the load ends at once.
        while (window.hasWindow() && ! window.threadShouldExit())
            juce::Thread::sleep (10);

        engine->setOptimizationState (LoudnessOptimizationState::stateNone);
        if (! isFileClosed())
            closeFile (&playbackState, true);
        engine->notifyAudioSourceChanged();
        engine->setHighlight (0, -1);
        return false;
    }

    // Shared by the reading and the analysis: returning false asks the running step to stop.
    const auto progress = [&window] (double fraction) {
        if (window.threadShouldExit())
            return false;
        window.setProgress (fraction);
        return true;
    };

    reader.reset();
    PluginCheckedAudioReader::SequentialReader samplesReader (checked);
    // Comes before the reading because it sets the channel layout, count, length and rate for the
    // new file and sizes the engine for them.
    prepareForFile (playbackState, samplesReader, checked.getOpened().speakers.layout);
    window.setStatusMessage ("reading audio samples ...");
    bool ok = readSamples (playbackState, samplesReader, progress);
    if (ok)
    {
        checked.close(); // before the file is looked at again
        // Asked after the last sample was read, so a file rewritten during the load is refused
        // instead of being kept as a mix of old and new.
        if (! checked.isUnchanged())
        {
            ok = false;
            lastError = "Could not read the audio samples of " + path.getFullPathName() + ": the file changed while it was read.";
        }
    }
    else if (! window.threadShouldExit())
    {
        lastError = "Could not read the audio samples of " + path.getFullPathName()
                    + (samplesReader.failure().isNotEmpty() ? ": " + samplesReader.failure() : juce::String ("."));
    }
    if (ok)
    {
        window.setStatusMessage ("analyzing spectrum ...");
        ok = analyze (playbackState, progress, true);
    }

    // Reached after success, failure and cancelling alike, so listeners hear about each outcome.
    engine->notifyAudioSourceChanged();
    engine->setHighlight (0, -1);
    return ok;
}

void LoudnessAudioFile::prepareForFile (LoudnessAudioFilePlaybackState& playbackState, juce::AudioFormatReader& reader,
                                        const juce::AudioChannelSet& speakers)
{
    // The file's speakers, also where the file names none, so that the engine weights every channel
    // as the File Check does.
    setReader (reader, -1, speakers);

    auto* processor = playbackState.getProcessor();
    // The file's layout is given for both sides, so during the analysis the channels are not
    // mapped to the host's layout.
    playbackState.prepare (this, channelLayout, channelLayout, channelCount, length, processor != nullptr ? processor->getHostSampleRate() : 0.0,
                           sampleRate, processor != nullptr ? processor->getHostBlockSize() : 0);

    engine->setChannelSet (channelLayout);
    // The largest block that playback or an export may ask for is reserved now, while allocating
    // does no harm.
    engine->prepareToPlay (getMaximumEngineBlock (playbackState), channelCount, channelCount, sampleRate);
    engine->prepareProcessing (channelCount, channelCount, true, sampleRate);
}

bool LoudnessAudioFile::readSamples (LoudnessAudioFilePlaybackState&, juce::AudioFormatReader& reader, const Progress& progress)
{
    // Success says nothing to the engine yet, because analyze() follows and does that; only a
    // failure resets the state here.
    if (readAll (reader, getEngineBlock(), 0, progress))
        return true;

    engine->setOptimizationState (LoudnessOptimizationState::stateNone);
    engine->notifyAudioSourceChanged();
    return false;
}

bool LoudnessAudioFile::analyze (LoudnessAudioFilePlaybackState& playbackState, const Progress& progress, bool)
{
    engine->updateHistorySizes (true, true);
    // This and the raster type override the user's view; closeFile() brings back what
    // saveViewParameters() kept.
    engine->setBool (PluginParamBool::histogramHold, true, false, nullptr);
    engine->setInt (PluginParamInt::rasterType, 1, false, nullptr);
    engine->setOptimizationState (LoudnessOptimizationState::stateAnalyzing);
    engine->notifyAudioSourceChanged();

    // Without a progress function the analysis simply runs through; with one, false cancels it.
    const auto result = engine->fastAnalyze (samples, [&progress] (float fraction) { return progress == nullptr || progress (fraction); });

    if (result.completed)
    {
        engine->setOptimizationState (LoudnessOptimizationState::stateAnalyzed);
        engine->setInt (PluginParamInt::rasterType, 1, false, nullptr);
        fileState.setState (AudioFileState::loaded);
        return true;
    }

    // A cancelled analysis carries no error text, so lastError stays empty and loadFiles() reports
    // a cancel.
    if (result.error.isNotEmpty())
        lastError = "The analysis failed: " + result.error;
    if (! isFileClosed())
        releasePlayback (playbackState);
    engine->setOptimizationState (LoudnessOptimizationState::stateAnalyzed);
    return false;
}

//==============================================================================
// Optimisation.

bool LoudnessAudioFile::optimize (LoudnessAudioFilePlaybackState&)
{
    if (! isFileLoaded())
        return false;

    PluginProgressWindow window ("optimizing audio file ...");
    themeWindow (window);
    window.setStatusMessage ("optimizing loudness ...");

    // This product has no offline optimiser: the task reports that nothing was optimised.
    return window.runTask ([] { return false; });
}

//==============================================================================
// Export.

bool LoudnessAudioFile::exportFile (LoudnessAudioFilePlaybackState& playbackState, const char* path, bool batch)
{
    lastError.clear();
    exportFailure.clear();
    juce::File target;

    // Without a path a batch call asks the user: one file gets a save dialog, other list sizes go
    // to the batch dialog. A call that is not a batch must bring its own path.
    if (path == nullptr)
    {
        if (! batch)
        {
            lastError = "No export path was given.";
            return false;
        }
        if (filePaths.size() != 1)
            return runBatchExportFromDialog (playbackState);

        // A scripted run would wait for an answer that never comes, so it fails with a reason
        // instead.
        if (isScriptedRun())
        {
            lastError = "No export path was given.";
            return false;
        }
        juce::FileChooser chooser ("Select an audio file", juce::File(), "*.wav", true);
        if (! chooser.browseForFileToSave (true))
            return false;
        target = chooser.getResult();
        exportedFiles.clear();
    }
    else
    {
        target = resolvePath (juce::String::fromUTF8 (path));
        // A batch begins a new list of results. A single export drops only its own earlier entry,
        // compared with case, so a failure does not leave the file listed as exported and the
        // earlier files of a batch stay listed.
        if (batch)
            exportedFiles.clear();
        else
            exportedFiles.removeString (target.getFullPathName(), false);
    }

    return exportTo (playbackState, target);
}

bool LoudnessAudioFile::exportTo (LoudnessAudioFilePlaybackState& playbackState, const juce::File& target)
{
    // The negated comparison also refuses a rate that is NaN.
    if (! isFileLoaded() || engine == nullptr || channelCount < 1 || ! (sampleRate > 0.0))
    {
        lastError = "No audio file is loaded to export.";
        return false;
    }

    // The export renders the playback itself; the host's blocks stay out of it until all is put back.
    const LoudnessAudioFilePlaybackState::ScopedRenderBlock renderBlock (playbackState);
    PluginProgressWindow window ("saving audio file ...");
    themeWindow (window);
    window.setStatusMessage ("saving audio file ...");

    auto* processor = playbackState.getProcessor();
    // Remembered instead of assumed: a host that was suspended before the export stays suspended
    // after it.
    const bool wasSuspended = processor != nullptr && processor->isHostProcessingSuspended();
    if (processor != nullptr)
        processor->suspendHostProcessing (true);
    // renderToFile() switches the engine to the file's layout; this is what it goes back to.
    const auto channelSet = engine->getChannelSet();

    const bool written = window.runTask ([&] { return runExportTask (playbackState, target, window); });

    // Put back what the export changed, also after a task that threw.
    playbackState.prepare (this, channelSet, channelLayout, channelCount, length, processor != nullptr ? processor->getHostSampleRate() : 0.0,
                           sampleRate, processor != nullptr ? processor->getHostBlockSize() : 0);
    // The engine and the playback are both back in the host's layout before the host's processing
    // is let in again.
    engine->setChannelSet (channelSet);
    if (processor != nullptr)
        processor->suspendHostProcessing (wasSuspended);

    if (written)
    {
        exportedFiles.addIfNotAlreadyThere (target.getFullPathName());
        lastError.clear();
    }
    else
    {
        // renderToFile() normally gives the exact reason; this general text covers a task that
        // ended without one.
        if (lastError.isEmpty())
            lastError = window.getErrorText().isNotEmpty() ? "Could not export " + target.getFullPathName() + ": " + window.getErrorText()
                                                           : "The export of " + target.getFullPathName() + " was cancelled.";
        // A scripted run says it once, as the failure of its export command.
        if (! isScriptedRun())
            juce::Logger::writeToLog ("Audio file: " + lastError);
    }

    // Comes last, so that an exception from the task reaches the caller only after everything is
    // put back and logged.
    window.rethrowTaskException();
    return written;
}

bool LoudnessAudioFile::runExportTask (LoudnessAudioFilePlaybackState& playbackState, const juce::File& target, PluginProgressWindow& window)
{
    // The earlier value is kept and put back by finish(). While the flag is set, renderPlayback()
    // goes round the resampler.
    const bool wasExporting = exporting.exchange (true);
    const int playbackStateBefore = engine->getPlaybackState();

    // Stops without a fade and rewinds, so the first exported block begins at sample 0 wherever
    // the playback stood.
    stopPlayback (playbackState, true);
    playbackState.pendingPosition.store (0);
    playbackState.reset();

    // Every flag and state goes back before anybody is told: a listener may throw, and an export
    // must never leave the file saving or the engine exporting. A listener's exception is logged
    // and does not stop the others from being told.
    const auto finish = [&] {
        engine->exporting.store (false);
        exporting.store (wasExporting);
        // Wraps each notification on its own, so an exception from one listener cannot keep the
        // following steps from running.
        const auto told = [] (const std::function<void()>& notify) {
            try
            {
                notify();
            }
            catch (const std::exception& e)
            {
                juce::Logger::writeToLog ("Audio file: a listener failed after an export: " + juce::String (e.what()));
            }
            catch (...)
            {
                juce::Logger::writeToLog ("Audio file: a listener failed after an export.");
            }
        };
        told ([this] { fileState.setState (AudioFileState::loaded); });
        told ([&] { engine->setPlaybackState (playbackStateBefore); });
        told ([&] { stopPlayback (playbackState, false); });
        playbackState.pendingPosition.store (0);
        told ([this] { engine->notifyAudioSourceChanged(); });
        engine->setHighlight (0, -1);
    };

    bool written = false;
    try
    {
        written = renderToFile (playbackState, target, window);
    }
    catch (...)
    {
        // finish() runs on both ways out; the exception then travels on, and exportTo() raises it
        // again after its own clean-up.
        finish();
        throw;
    }
    finish();
    return written;
}

// Writes the loaded file through the engine into target. Returning false or throwing before the
// commit leaves the target as it was where a file is written beside it. The caller restores the
// engine and the flags, so the early returns here need no clean-up of their own.
bool LoudnessAudioFile::renderToFile (LoudnessAudioFilePlaybackState& playbackState, const juce::File& target, PluginProgressWindow& window)
{
    fileState.setState (AudioFileState::saving);

    // The export owns the engine while the host's callbacks are suspended. The engine's own block
    // locks are taken per block, so none of them may be held around the rendering.
    const auto layout = channelLayout.value_or (juce::AudioChannelSet::canonicalChannelSet (channelCount));
    // Also read by renderPlayback(), which then leaves out the fades.
    engine->exporting.store (true);
    engine->setChannelSet (layout);
    auto* processor = playbackState.getProcessor();
    // The same layout on both sides keeps the host's channel choice out of the export: the written
    // file has the channels of the loaded one.
    playbackState.prepare (this, layout, layout, channelCount, length, processor != nullptr ? processor->getHostSampleRate() : 0.0,
                           sampleRate, exportBlock);
    engine->prepareToPlay (getMaximumEngineBlock (playbackState), channelCount, channelCount, sampleRate);
    engine->prepareProcessing (channelCount, channelCount, true, sampleRate);
    engine->rebuildAnalysisState();
    // The same clean audio path a bounce starts from, so that the same file and settings always
    // export the same samples: nothing of earlier playback, no listening level measured before.
    engine->resetProcessing();
    engine->setPlaybackState (PluginPlaybackState::statePlaying);

    // A file is written beside the target and moved over it only when complete, so a failed export
    // leaves an existing file as it was; a device, FIFO or descriptor gets a streamed WAV as the
    // audio is rendered.
    // The writer names what stands in the way (a folder that does not exist, a file or a link loop
    // on the path) and why a write failed.
    PluginOutputFile output (target);
    // Returns false so that callers can return it directly. exportFailure gets the bare reason,
    // lastError the whole sentence with the path.
    const auto failWith = [&] (const juce::String& reason) {
        exportFailure = reason;
        lastError = "Cannot write " + target.getFullPathName() + ": " + reason + ".";
        return false;
    };
    const auto writeFailure = [&] {
        return failWith (output.getWriteError().isNotEmpty() ? "writing failed: " + output.getWriteError() : juce::String ("writing the audio failed"));
    };
    if (const auto opened = output.open(); opened.failed())
        return failWith (opened.getErrorMessage());
    auto writer = PluginWavOutput::createWriter (output, sampleRate, channelCount, layout);
    if (writer == nullptr)
        return failWith ("no WAV writer for " + juce::String (channelCount) + " channels at " + juce::String (sampleRate) + " Hz");

    // The engine's output lags its input by its processing delay: the first delay samples are
    // dropped and as many are rendered past the end, so the export lines up with the file.
    const std::int64_t delay = std::max (0, engine->getProcessingLatency());
    // With 10000 samples and a delay of 480, 10480 are rendered in blocks of 4096, 4096 and 2288.
    // The first one loses 480, so 3616 + 4096 + 2288 = 10000 are written.
    const std::int64_t total = static_cast<std::int64_t> (length) + delay;
    juce::AudioBuffer<float> block (channelCount, exportBlock);
    for (std::int64_t rendered = 0; rendered < total;)
    {
        // Asked once per block, so a cancel takes effect within 4096 samples and before anything
        // is committed.
        if (window.threadShouldExit())
        {
            lastError = "The export of " + target.getFullPathName() + " was cancelled.";
            return false;
        }
        window.setProgress (static_cast<double> (rendered) / static_cast<double> (total));

        const int n = static_cast<int> (std::min<std::int64_t> (exportBlock, total - rendered));
        // The last block is usually shorter; the memory of the full block is kept and reused.
        block.setSize (channelCount, n, false, false, true);
        renderPlayback (playbackState, block, true);

        // A delay longer than one block is dropped over several: for 5000, the first block skips
        // all 4096 and the second 904. A block skipped whole is not written.
        const int skip = static_cast<int> (std::clamp<std::int64_t> (delay - rendered, 0, n));
        if (skip < n && ! writer->writeFromAudioSampleBuffer (block, skip, n - skip))
            return writeFailure();
        rendered += n;
    }

    // Asked before the commit, so that an error held back in buffered data still counts as a
    // failed export.
    if (! writer->flush())
        return writeFailure();
    // The writer goes before the commit, so it cannot write to the output once that has been moved
    // into place.
    writer.reset();
    if (const auto committed = output.commit(); committed.failed())
        return failWith (committed.getErrorMessage());
    return true;
}

//==============================================================================
// Batch export.

LoudnessAudioFile::BatchPlan LoudnessAudioFile::planBatchExport (const std::vector<juce::File>& inputs, const juce::File& directory,
                                                                 const juce::String& pattern)
{
    // Works out every name and finds every conflict before a single file is written. On success
    // outputs[i] belongs to inputs[i], which runBatchExport() relies on; on an error the lists
    // come back empty and only the text is set.
    BatchPlan plan;
    const juce::String token ("%filename%");

    // The checks form one chain, so the first fault found is the one reported.
    if (pattern.trim().isEmpty())
        plan.error = "The file name pattern is empty. Enter a pattern with %filename%, for example \"%filename%-optimized\".";
    else if (! pattern.contains (token))
        plan.error = "The file name pattern must contain %filename%: without it every file of the batch would be written to the "
                     "same name.";
    else if (pattern.containsChar ('/') || pattern.contains (".."))
        plan.error = "The file name pattern must not contain \"/\" or \"..\": exports stay in the export folder.";
    else if (directory.getFullPathName().isEmpty() || ! directory.isDirectory())
        plan.error = "The export folder does not exist: " + directory.getFullPathName();
    if (plan.error.isNotEmpty())
        return plan;

    // Compared by canonical path, so that a link or a ".." in one of the spellings does not hide
    // that two paths mean the same file.
    std::map<juce::String, juce::String> inputPaths; // canonical path -> input as given
    for (const auto& input : inputs)
        inputPaths.emplace (canonicalPath (input), input.getFullPathName());

    std::map<juce::String, juce::String> outputOf; // canonical output -> the input it comes from
    for (const auto& input : inputs)
    {
        // Pattern "%filename%-new" turns song.flac into song-new.wav in the export folder. The
        // input's extension is dropped.
        const auto output = directory.getChildFile (pattern.replace (token, input.getFileNameWithoutExtension()) + ".wav");
        const auto canonical = canonicalPath (output);

        // Looked up among all inputs, not just the file's own: a later input would otherwise be
        // overwritten before its turn to be loaded.
        if (const auto clash = inputPaths.find (canonical); clash != inputPaths.end())
        {
            plan.error = "The export of " + input.getFullPathName() + " would overwrite the input file " + clash->second
                         + ". Choose another folder or pattern.";
            break;
        }
        // Happens when names differ only in folder or extension: a.wav and a.flac would both
        // become a.wav, and the second export would replace the first.
        if (const auto twin = outputOf.find (canonical); twin != outputOf.end())
        {
            plan.error = "Two files of the batch would be exported to one name, " + output.getFullPathName() + ": " + twin->second
                         + " and " + input.getFullPathName() + ".";
            break;
        }
        outputOf.emplace (canonical, input.getFullPathName());
        plan.outputs.push_back (output);
        if (output.exists())
            plan.existing.add (output.getFullPathName());
    }

    if (plan.error.isNotEmpty())
    {
        // An error found halfway leaves no partial plan behind.
        plan.outputs.clear();
        plan.existing.clear();
    }
    return plan;
}

bool LoudnessAudioFile::runBatchExport (LoudnessAudioFilePlaybackState& playbackState, const juce::File& directory,
                                        const juce::String& pattern, bool overwrite)
{
    lastError.clear();
    // Planned afresh, not handed over by the dialog, so files that appeared since the question was
    // asked are seen here.
    const auto plan = planBatchExport (filePaths, directory, pattern);
    if (plan.error.isNotEmpty())
    {
        lastError = plan.error;
        return false;
    }
    // Decided for the whole batch before the first export: one existing file stops all of them
    // unless overwriting was allowed.
    if (! plan.existing.isEmpty() && ! overwrite)
    {
        lastError = "Nothing was exported: " + juce::String (plan.existing.size()) + " file(s) already exist ("
                    + plan.existing.joinIntoString (", ") + ").";
        return false;
    }

    // Closing runs code that may change lastError, so the reason for the failure is set aside and
    // put back afterwards.
    const auto closeAfterFailure = [&] {
        const auto error = lastError;
        if (auto* processor = playbackState.getProcessor())
            processor->closeAudioFile();
        else if (! isFileClosed())
            closeFile (&playbackState, true);
        lastError = error;
    };

    exportedFiles.clear();
    // A copy, so the loop does not depend on the member list while files are loaded and exported.
    const auto paths = filePaths;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // The first file of the list is the one already loaded, so loading starts with the second.
        if (i > 0)
        {
            if (! loadFiles (playbackState, juce::StringArray (paths[i].getFullPathName()), false))
            {
                closeAfterFailure();
                return false;
            }
            // This product has no optimiser: a file that was not optimised is exported as loaded.
            optimize (playbackState);
        }

        const auto output = plan.outputs[i].getFullPathName();
        // Passed as a single export with a path, which opens no dialog and keeps the results of
        // the earlier files. The named string keeps the characters alive during the call.
        if (! exportFile (playbackState, output.toRawUTF8(), false))
        {
            closeAfterFailure();
            return false;
        }
    }

    // The last file is the one now loaded, so it moves to the front: a, b, c becomes c, a, b. This
    // keeps the rule that the first entry is the loaded file, on which the next batch depends.
    if (filePaths.size() > 1)
        std::rotate (filePaths.begin(), filePaths.end() - 1, filePaths.end());
    return true;
}

bool LoudnessAudioFile::runBatchExportFromDialog (LoudnessAudioFilePlaybackState& playbackState)
{
    auto* processor = playbackState.getProcessor();
    const bool scripted = isScriptedRun();

    if (! scripted && engine != nullptr)
    {
        auto dialog = std::make_unique<LoudnessAudioFileExportDialog> (engine);
        if (lookAndFeelManager != nullptr)
        {
            auto* laf = lookAndFeelManager->getLookAndFeel (ThemeSlot::normal);
            lookAndFeelManager->applyLookAndFeel (dialog.get(), laf, ThemeSlot::normal, laf != nullptr ? laf->changeCounter : 0);
        }
        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = "Batch Export";
        // The launch options take over the dialog, so the unique_ptr has to let go of it to avoid
        // a second delete.
        options.content.setOwned (dialog.release());
        options.dialogBackgroundColour = lookAndFeelManager != nullptr ? lookAndFeelManager->getColour (ThemeSlot::normal) : juce::Colours::darkgrey;
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = false;
        options.resizable = false;
        if (processor != nullptr)
            if (auto* editor = processor->getActiveEditorComponent())
                options.componentToCentreAround = editor->findParentComponentOfClass<juce::DocumentWindow>();
        // 0 means that the dialog was closed without going ahead. lastError stays empty, so no
        // message follows.
        if (options.runModal() == 0)
            return false;
    }

    // Scripted runs use the stored folder and pattern and never replace existing files.
    const juce::File directory (engine != nullptr ? engine->getExportDirectory() : juce::String());
    // Read after the dialog has closed, so choices it stores in the engine are taken into account.
    const auto pattern = engine != nullptr ? engine->getExportPattern() : juce::String();
    // This plan serves only to put the question; runBatchExport() makes its own and reports the
    // errors.
    const auto plan = planBatchExport (filePaths, directory, pattern);

    bool overwrite = false;
    // Asked once for the whole batch. In a scripted run overwrite stays false, and existing files
    // then end the batch with an error.
    if (plan.error.isEmpty() && ! plan.existing.isEmpty() && ! scripted && lookAndFeelManager != nullptr)
        overwrite = lookAndFeelManager->showOkCancelBox (ThemeSlot::normal, juce::MessageBoxIconType::WarningIcon, "Batch Export",
                                                         juce::String (plan.existing.size()) + " file(s) already exist:\n"
                                                             + plan.existing.joinIntoString ("\n") + "\n\nReplace them?",
                                                         "Replace", "Cancel", nullptr);

    const bool done = runBatchExport (playbackState, directory, pattern, overwrite);
    // Says nothing when the user has just declined to replace files: that is the case with
    // existing files and overwrite still false.
    if (! done && ! scripted && lookAndFeelManager != nullptr && lastError.isNotEmpty() && (plan.existing.isEmpty() || overwrite))
        lookAndFeelManager->showMessageBox (ThemeSlot::normal, juce::MessageBoxIconType::WarningIcon, "Batch Export", lastError, "OK", nullptr);
    return done;
}

//==============================================================================
// Questions from a task.

bool LoudnessAudioFile::answerWarning (int button, const std::function<bool()>& onAccept)
{
    // 0 is the cancel button, and also the value left when the dialog ends without a choice.
    if (button == 0)
        return false;
    // Accepting with nothing to do is still a yes.
    return onAccept == nullptr || onAccept();
}

bool LoudnessAudioFile::showWarningDialog (PluginProgressWindow* progressWindow, const char* status, const char* title,
                                           const char* message, const char* acceptText, const char* cancelText,
                                           const std::function<bool()>& onAccept)
{
    if (progressWindow != nullptr && status != nullptr)
        progressWindow->setStatusMessage (juce::String::fromUTF8 (status));

    // Counts as a refusal, so a task that asks in a scripted run does not go on to the accepted
    // action. The status text is set before this and is seen either way.
    if (isScriptedRun())
        return false;

    // Stays a refusal if the question is never put.
    int button = 0;
    // Tasks ask from their own thread, but a dialog has to run on the message thread. The lambda
    // uses this function's locals by reference, so the call has to wait for it to finish.
    const bool asked = runOnMessageThread ([&] {
        juce::AlertWindow alert (juce::String::fromUTF8 (title != nullptr ? title : ""), juce::String::fromUTF8 (message != nullptr ? message : ""),
                                 juce::MessageBoxIconType::QuestionIcon, nullptr);
        if (acceptText != nullptr)
            alert.addButton (juce::String::fromUTF8 (acceptText), 1);
        if (cancelText != nullptr)
            alert.addButton (juce::String::fromUTF8 (cancelText), 0);
        if (lookAndFeelManager != nullptr)
        {
            auto* laf = lookAndFeelManager->getLookAndFeel (ThemeSlot::normal);
            lookAndFeelManager->applyLookAndFeel (&alert, laf, ThemeSlot::normal, laf != nullptr ? laf->changeCounter : 0);
        }
        button = alert.runModalLoop();
    });
    // onAccept runs on the calling thread after the dialog is gone, so long work in it does not
    // hold up the message thread when a task asked.
    return asked && answerWarning (button, onAccept);
}

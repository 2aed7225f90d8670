// The "Optimization" suite: export suspension, the playback loop and the optimisation grid; and the
// optimisation stress suite. Each case drives a "QELTest" processor of its own as the tooling
// does: files open, optimise, close and export on the message thread, while the case's thread
// plays the host's audio thread.

#include "LoudnessTest/LoudnessTest.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginTests/PluginTests.h"

#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace
{
// Queues jobs that each take a complete audio processor through opening, playing, exporting and
// closing files, and check the levels its engine recorded on the way. Small helpers lock the
// engine's statistics or processing mutex around each access to its caches, timeline or meter and
// hand back plain values. Files are opened and closed through the message thread, while blocks are
// processed on the job's own thread. The grid combines files, distribution types and steps;
// runOptimizationTest builds an OptimizationRun for one combination, brings it to the settings its
// step starts from, runs that step and closes the file. Parameter changes have to settle before
// the engine is prepared or a file is rendered.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

juce::File resolve (const char* path)
{
    // Relative paths are taken from the working directory of the process, so the tests find their
    // audio files only when started from the right folder.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path));
}

/** A file the case writes, removed when the case leaves its scope, whichever way it leaves. */
struct RemovedOnExit
{
    juce::File file;
    // Deleting a file that was not written is harmless, so a case may leave before it has produced
    // anything.
    ~RemovedOnExit() { file.deleteFile(); }
};

/** Runs fn on the message thread and waits; a message thread that cannot run it fails the case. */
void onMessageThread (const std::function<void()>& fn)
{
    // Because the call waits for fn to finish, callers may capture their locals by reference. The
    // exception keeps a case from going on as if the work had been done.
    if (! runOnMessageThread (fn))
        throw std::runtime_error ("The message thread did not run the case's work (it is shutting down or blocked)");
}

/** Sets every loudness type of every channel of the cache to (minimum, maximum). */
void fillRanges (Loudness& engine, LoudnessRangeCache& cache, float minimum, float maximum)
{
    // One lock covers both writes, so a reader that takes the same mutex cannot see the new
    // minimum together with the old maximum.
    const std::lock_guard<std::mutex> lock (engine.statisticsMutex);
    cache.setMin (LOUDNESS_TYPE_AUTO, minimum);
    cache.setMax (LOUDNESS_TYPE_AUTO, maximum);
}

LoudnessTimeline timelineOf (Loudness& engine)
{
    // The result is built before the lock is released. The caller owns a snapshot that later
    // processing does not change, which is what lets the cases compare timelines of different
    // passes.
    const std::lock_guard<std::mutex> lock (engine.statisticsMutex);
    return engine.getStatisticsTimeline();
}

float maxPeakOf (Loudness& engine)
{
    // Only one number is needed here, so it is read from the live timeline under the lock instead
    // of copying the whole timeline first.
    const std::lock_guard<std::mutex> lock (engine.statisticsMutex);
    return engine.getStatisticsTimeline().getMaximum (4, measurementSource);
}

bool isChannelActive (Loudness& engine, int channel)
{
    // The meter is reached through the bus, which is guarded by the processing mutex and not by
    // the statistics mutex. Without a meter no channel counts as active, and the checks then
    // expect silence.
    const std::lock_guard<std::mutex> lock (engine.processingMutex);
    const auto& meter = engine.getBus().meter;
    return meter != nullptr && meter->channelIsUsed (channel);
}

std::int64_t roundUp (std::int64_t value, std::int64_t multiple)
{
    // Integer division cuts off the remainder, so adding multiple - 1 first rounds up: 1500 to a
    // multiple of 1024 is 2523 / 1024 = 2, which gives 2048, while 2048 stays 2048. A multiple of
    // zero or less returns the value unchanged and avoids a division by zero.
    return multiple > 0 ? (value + multiple - 1) / multiple * multiple : value;
}

/** One grid case: the whole table and the row this case runs, copied into the job. */
struct OptimizationCase
{
    // files, windowTypes, channelSets and skipFlags run in parallel, one entry per row, and index
    // picks the row. The file entries are pointers and not copies of the text, so the strings must
    // outlive the queued job.
    std::vector<const char*> files;
    std::int64_t index = 0;
    std::vector<std::vector<LoudnessWindowType>> windowTypes;
    std::vector<juce::AudioChannelSet> channelSets;
    // A true entry leaves out the checks of the output level against the distribution target for
    // that row; source and target levels are still checked.
    std::vector<bool> skipFlags;
    LoudnessDistributionType distributionType = uniformDistribution;
};

/** L R C LFE Ls Rs Lss Rss, the 7.1 set of the grid (not JUCE's 7.1, whose last pair is the rear
    one). */
juce::AudioChannelSet gridSevenOne()
{
    using CT = juce::AudioChannelSet::ChannelType;
    // JUCE orders the channels of a set by their type value, so the order of the calls below does
    // not decide the channel indexes.
    juce::AudioChannelSet set;
    for (const auto type : { CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurround, CT::rightSurround,
                             CT::leftSurroundSide, CT::rightSurroundSide })
        set.addChannel (type);
    return set;
}

/** Counts the engine's channel-set and playback-state notices of an export. */
class ExportObserver : public LoudnessListener
{
public:
    // Both functions must be set before the observer is registered, because the overrides call
    // them without a test and an empty std::function throws.
    std::function<void()> onChannelSetChanged;
    std::function<void()> onPlaybackStateChanged;

    void channelSetChanged (const std::optional<juce::AudioChannelSet>&) override { onChannelSetChanged(); }
    void playbackStateChanged (int, int) override { onPlaybackStateChanged(); }
};

/** Registers the observer with the engine for its lifetime. */
struct ObserverRegistration
{
    // Only references are kept, so the engine and the listener must outlive this object. Declaring
    // it after both ensures that, since locals are destroyed in reverse order.
    ObserverRegistration (Loudness& e, LoudnessListener& l) : engine (e), listener (l) { engine.addLoudnessListener (&listener); }
    ~ObserverRegistration() { engine.removeLoudnessListener (&listener); }
    Loudness& engine;
    LoudnessListener& listener;
};
} // namespace

//==============================================================================
void LoudnessTest::startOptimizationTests (PluginTests* tests)
{
    const std::string suite = getTestTypeName (optimizationTestType);

    for (const bool resample : { false, true })
    {
        const std::string name = resample ? "Customer crash export suspension (resampled stereo, compensation)"
                                          : "Customer crash export suspension (native mono)";
        // The job runs after this loop has moved on, so resample is captured by value.
        tests->queueTest (
            suite, name,
            [resample] {
                LoudnessTest fixture (optimizationTestType);
                fixture.runExportSuspensionTest (resample);
            },
            true);
    }

    startTableAccessibilityTeardownTests (tests);

    tests->queueTest (
        suite, "Optimization playback loop",
        [] {
            LoudnessTest fixture (optimizationTestType);
            fixture.runOptimizationPlaybackLoopTest();
        },
        true);

    // Each job gets a copy of this table with its own row index and distribution type. Adding a
    // row means extending all the lists here, the labels and the row count of the loop.
    OptimizationCase table;
    table.files = { drumLoopMono, whiteNoiseWithGainRamp, atmos71 };
    table.windowTypes = { { windowMomentary, windowRms }, { windowMomentary, windowRms }, { windowMomentary, windowRms } };
    table.channelSets = { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), gridSevenOne() };
    table.skipFlags = { true, false, true };
    const char* labels[] { "drum_loop_wav", "white_noise_with_gain_ramp", "atmos71" };

    for (std::int64_t row = 0; row < 3; ++row)
    {
        for (const auto type : { uniformDistribution, normalDistribution, referenceDistribution, sourceDistribution })
        {
            // The reference distribution is listed but left out, so each row runs with three
            // distribution types.
            if (type == referenceDistribution)
                continue;
            for (const auto step : optimizationSteps)
            {
                std::ostringstream name;
                name << "Optimization (" << labels[row] << ", distributionType: " << LoudnessParams::getDistributionTypeStr (type)
                     << "): " << getOptimizationStepName (step);
                // The copy belongs to the lambda and lives as long as the job. That matters
                // because OptimizationRun keeps a reference to the row's window types instead of
                // copying them.
                auto record = table;
                record.index = row;
                record.distributionType = type;
                tests->queueTest (
                    suite, name.str(),
                    [record, step] {
                        LoudnessTest fixture (optimizationTestType);
                        const auto i = (std::size_t) record.index;
                        fixture.runOptimizationTest (record.files[i], record.windowTypes[i], record.channelSets[i],
                                                     record.skipFlags[i], record.distributionType, step);
                    },
                    true);
            }
        }
    }
}

const char* LoudnessTest::getOptimizationStepName (OptimizationStep step)
{
    switch (step)
    {
        case OptimizationStep::open: return "open with the case's channel set";
        case OptimizationStep::limiter: return "limiter";
        case OptimizationStep::playbackSetups: return "playback channel sets, sample rates and block sizes";
        case OptimizationStep::reopen: return "reopen with the case's channel set";
        case OptimizationStep::rangesWithoutProcessing: return "distribution ranges without processing";
        case OptimizationStep::rangesWithProcessing: return "distribution ranges with processing";
        case OptimizationStep::outputGainExport: return "output gain and export";
        case OptimizationStep::targetsExportSeek: return "distribution ranges per type, exported file against playback, seeking";
    }
    // Reached only for a value that none of the cases name. A new step without a case here would
    // get an empty name in the queue.
    return "";
}

void LoudnessTest::startOptimizationStressTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (optimizationStressTestType), "OptimizationStress",
        [] {
            LoudnessTest fixture (optimizationStressTestType);
            fixture.runOptimizationStressTest();
        },
        true);
}

//==============================================================================
// The expressions keep the form the failure texts quote.
// clang-format off
void LoudnessTest::runOptimizationStressTest()
{
    const auto processor = std::make_unique<LoudnessAudioProcessor> ("QELTest");
    auto* loudness = &processor->getLoudness();
    auto* audioFile = &processor->getAudioFile();

    const int blockSize = loudness->getBlocksize();
    // The engine and the processor are prepared for 44100 Hz stereo before the first file is
    // opened and are not prepared again, whatever file follows.
    loudness->prepareToPlay (blockSize, 2, 2, 44100.0);
    loudness->prepareProcessing (2, 2, true, 44100.0);
    processor->setRateAndBufferSizeDetails (44100.0, blockSize);
    LOUDNESS_EXPECT (audioFile->isFileClosed());

    // 20 rounds over 4 files make 80 opens with no close in between, so each open after the first
    // has to replace a file that is still loaded, and its optimisation with it.
    for (int round = 0; round < 20; ++round)
    {
        for (const auto* path : { pinkNoise5s, atmos71, drumLoopMono, drumLoopStereo })
        {
            const auto file = resolve (path);
            onMessageThread ([&processor, &file] { processor->openAndOptimizeAudioFile (file.getFullPathName().toRawUTF8()); });
            LOUDNESS_EXPECT (audioFile->isFileLoaded());
        }
    }
}

// Plays a few blocks, seeks to shortly before the end with looping on, and watches the read
// position. A wrap shows as a position below the seek target after the target has been reached.
// The blocks from then on must contain sound, so a loop that jumps back but plays silence fails.
void LoudnessTest::runOptimizationPlaybackLoopTest()
{
    const auto processor = std::make_unique<LoudnessAudioProcessor> ("QELTest");
    auto* loudness = &processor->getLoudness();
    auto* audioFile = &processor->getAudioFile();
    auto& playbackState = processor->getPlaybackState();
    const auto channelSet = juce::AudioChannelSet::mono();
    const auto file = resolve (drumLoopMono);
    const std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));
    LOUDNESS_EXPECT (reader != nullptr);

    loudness->setFloat (PluginParamFloat::blockSize, false, nullptr, 1024.0f);
    loudness->setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    // Used twice: with the file's own rate before it is opened and with 96000 Hz before it is
    // played, so playback runs at a rate chosen independently of the one used for opening.
    const auto prepare = [&] (double rate) {
        loudness->setChannelSet (channelSet);
        loudness->prepareToPlay (1024, 1, 1, rate);
        loudness->prepareProcessing (1, 1, true, rate);
        processor->setRateAndBufferSizeDetails (rate, 1024);
    };
    prepare (reader->sampleRate);

    onMessageThread ([&processor, &file] { processor->openAndOptimizeAudioFile (file.getFullPathName().toRawUTF8()); });
    LOUDNESS_EXPECT (audioFile->isFileLoaded());

    // A source range of 40 to 40 lies above the levels of the material. Together with low-level
    // type 2, which passes what lies below the range, the levels are left as they are.
    fillRanges (*loudness, loudness->sourceRangeCache, 40.0f, 40.0f);
    loudness->setInt (PluginParamInt::lowLevelTypeV3, 2, false, nullptr);
    audioFile->fadesEnabled = true;
    // The changes above must have settled before the engine is prepared again for the playback
    // rate.
    settleParameterChanges (*loudness);
    prepare (96000.0);

    juce::AudioBuffer<float> block (1, 1024);
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    // The block is cleared each time because it is also the input: without that, the output of the
    // last step would be fed back into the next one.
    const auto step = [&] {
        block.clear();
        processor->processBlockImpl<float> (block, midi, position, false, true);
        position += block.getNumSamples();
    };

    audioFile->rewind (playbackState);
    for (int i = 0; i < 20; ++i)
        step();

    // Rounds the length down to whole blocks of 1024 and goes two blocks further back: a length of
    // 10000 gives 9216 - 2048 = 7168. The tail left to play is then 2048 to 3071 samples. A file
    // too short for this is played from 0.
    const int seekTarget = juce::jmax (0, audioFile->length / 1024 * 1024 - 2048);
    audioFile->setPlaybackPosition (playbackState, seekTarget, true);
    loudness->setPlaybackLoop (true);
    settleParameterChanges (*loudness);

    bool reachedSeek = false, wrapped = false;
    float postLoopMagnitude = 0.0f;
    for (int i = 0; i < 128; ++i)
    {
        step();
        const int readPosition = playbackState.position.load();
        if (readPosition >= seekTarget)
            reachedSeek = true;
        // The position alone is not enough, because it can still lie below the target until the
        // seek has taken effect; reachedSeek rules that out. Once set, wrapped stays set, so later
        // blocks count even after the position passes the target again.
        if ((readPosition < seekTarget && reachedSeek) || wrapped)
        {
            wrapped = true;
            // The maximum over all blocks since the wrap, so a quiet or faded first block does not
            // fail the case as long as sound follows.
            postLoopMagnitude = juce::jmax (postLoopMagnitude, block.getMagnitude (0, 0, block.getNumSamples()));
        }
    }
    LOUDNESS_EXPECT (reachedSeek);
    LOUDNESS_EXPECT (wrapped);
    LOUDNESS_EXPECT (postLoopMagnitude > 0.0f);

    // Looping is switched off before the file is closed, so the close does not meet a playback
    // that is about to jump back.
    loudness->setPlaybackLoop (false);
    onMessageThread ([&processor] { processor->closeAudioFile(); });
}

// Exports while playback is set up in one of two ways: mono at the file's own rate, or stereo at
// 96000 Hz with compensation. In the second the engine has to change to the file's format for the
// export and back afterwards. The phases build on each other: the samples and the export list of
// the first are compared with later ones, and callbacksSuspended gathers the notices of all of
// them.
void LoudnessTest::runExportSuspensionTest (bool resample)
{
    // Declared first and so destroyed last: the registration, the observer and the closing guard
    // below all use the processor in their destructors or callbacks.
    const auto processorOwner = std::make_unique<LoudnessAudioProcessor> ("QELTest");
    auto& processor = *processorOwner;
    auto* loudness = &processor.getLoudness();
    auto* audioFile = &processor.getAudioFile();
    auto& playbackState = processor.getPlaybackState();
    const auto channelSet = resample ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    const auto inputFile = resolve (drumLoopMono);
    const juce::TemporaryFile exportFile (".wav"), referenceFile (".wav");
    const std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (inputFile));
    LOUDNESS_EXPECT (reader != nullptr);
    const double playbackSampleRate = resample ? 96000.0 : reader->sampleRate;

    loudness->setFloat (PluginParamFloat::blockSize, false, nullptr, 1024.0f);
    loudness->setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    loudness->setChannelSet (channelSet);
    loudness->prepareToPlay (1024, channelSet.size(), channelSet.size(), playbackSampleRate);
    loudness->prepareProcessing (channelSet.size(), channelSet.size(), true, playbackSampleRate);
    processor.setRateAndBufferSizeDetails (playbackSampleRate, 1024);

    // The file closes on every way out, while the processor still exists.
    struct ClosedOnExit
    {
        LoudnessAudioProcessor& processor;
        // This calls runOnMessageThread directly and ignores its result. The throwing wrapper must
        // not be used here, since an exception that leaves a destructor ends the program.
        ~ClosedOnExit() { runOnMessageThread ([this] { processor.closeAudioFile(); }); }
    } closedOnExit { processor };

    onMessageThread ([&processor, &inputFile] { processor.openAndOptimizeAudioFile (inputFile.getFullPathName().toRawUTF8()); });
    LOUDNESS_EXPECT (audioFile->isFileLoaded());

    fillRanges (*loudness, loudness->sourceRangeCache, 40.0f, 40.0f);
    loudness->setInt (PluginParamInt::lowLevelTypeV3, 2, false, nullptr);
    loudness->setInt (PluginParamInt::optimizerCompensationMode, resample ? 1 : 0, false, nullptr);
    // The limiter and the dither are off, so two exports of the same file can be compared sample
    // by sample later on. Dither noise could differ from one export to the next.
    loudness->setInt (PluginParamInt::limiterMode, 0, false, nullptr);
    loudness->setFloat (PluginParamFloat::ditherStrength, false, nullptr, 0.0f);
    audioFile->fadesEnabled = true;
    settleParameterChanges (*loudness);

    juce::AudioBuffer<float> block (channelSet.size(), 1024);
    juce::MidiBuffer midi;
    const auto processingStep = [&] { processor.processBlockImpl<float> (block, midi, -1, false, false); };

    audioFile->rewind (playbackState);
    for (int i = 0; i < 32; ++i)
        processingStep();
    // With fades enabled, seeking during playback starts a fade-out. The export below therefore
    // begins while a fade is pending, and it has to cope with that state.
    audioFile->setPlaybackPosition (playbackState, 0, true);
    LOUDNESS_EXPECT (playbackState.getFadeState() == AudioFadeState::fadingOut);
    loudness->setPlaybackState (PluginPlaybackState::stateStopped);

    // What the engine tells its listeners during and after each export, and whether the
    // processor's callbacks were suspended at every notice (read on another thread, under the
    // lock that suspending takes).
    bool callbacksSuspended = true, interruptExport = false;
    int exportChannelChanges = 0, restoredChannelChanges = 0, renderCallbacks = 0;
    const auto checkSuspended = [&callbacksSuspended, &processor] {
        auto suspended = std::async ([&processor] {
            const juce::ScopedLock lock (processor.getCallbackLock());
            return processor.isSuspended();
        });
        // The result is combined with the earlier ones, so a single notice outside a suspension
        // leaves the flag false for the rest of the case.
        callbacksSuspended = callbacksSuspended && suspended.get();
    };
    ExportObserver observer;
    observer.onChannelSetChanged = [&] {
        checkSuspended();
        // The engine changes its channel set twice around an export. While the file is being saved
        // the change is the one to the export format; after that it is the one that brings back
        // the playback format.
        if (audioFile->isFileSaving())
            ++exportChannelChanges;
        else
            ++restoredChannelChanges;
    };
    observer.onPlaybackStateChanged = [&] {
        // Notices outside an export come from ordinary playback, where callbacks are not
        // suspended, so they must neither be checked nor counted.
        if (! audioFile->isFileSaving())
            return;
        checkSuspended();
        ++renderCallbacks;
        // Thrown from inside the engine's notification, so it travels through the running export
        // to the caller. Phase 4 switches this on.
        if (interruptExport)
            throw std::runtime_error ("Interrupted test export");
    };
    // Registered only now, when both callbacks are set, so the channel set and state changes of
    // the preparation above are not counted.
    const ObserverRegistration registration (*loudness, observer);

    // Phase 1: a normal export.
    const bool exported = audioFile->exportFile (playbackState, exportFile.getFile().getFullPathName().toRawUTF8(), false);
    LOUDNESS_EXPECT (exported);
    LOUDNESS_EXPECT (audioFile->getExportedFiles().contains(exportFile.getFile().getFullPathName()));
    // The written file is measured on its own, apart from the engine that produced it, and the
    // scan must reach its end.
    const auto verifiedExport = LoudnessFileCheck::measure (exportFile.getFile());
    LOUDNESS_EXPECT (verifiedExport.state == LoudnessFileCheck::ScanState::Complete);
    LOUDNESS_EXPECT (verifiedExport.file == exportFile.getFile());
    LOUDNESS_EXPECT (callbacksSuspended);
    // callbacksSuspended starts as true and would pass if no notice arrived at all. These counters
    // show that the export did announce its channel sets and its rendering.
    LOUDNESS_EXPECT (exportChannelChanges > 0);
    LOUDNESS_EXPECT (restoredChannelChanges > 0);
    LOUDNESS_EXPECT (renderCallbacks > 0);
    LOUDNESS_EXPECT (!processor.isSuspended());
    LOUDNESS_EXPECT (audioFile->isFileLoaded());
    LOUDNESS_EXPECT (audioFile->getPlaybackChannelSet(playbackState) == channelSet);
    LOUDNESS_EXPECT (playbackState.getSampleRate() == playbackSampleRate);
    LOUDNESS_EXPECT (!audioFile->isPlaying(playbackState));

    const std::unique_ptr<juce::AudioFormatReader> exportedReader (formatManager.createReaderFor (exportFile.getFile()));
    LOUDNESS_EXPECT (exportedReader != nullptr);
    // The export takes its rate and channel count from the source file. In the resampled variant
    // playback runs in stereo at 96000 Hz, and none of that may show in the written file.
    LOUDNESS_EXPECT (exportedReader->sampleRate == reader->sampleRate);
    LOUDNESS_EXPECT (exportedReader->numChannels == reader->numChannels);
    LOUDNESS_EXPECT (exportedReader->lengthInSamples >= reader->lengthInSamples);
    juce::AudioBuffer<float> exportedBuffer ((int) exportedReader->numChannels, (int) exportedReader->lengthInSamples);
    LOUDNESS_EXPECT (exportedReader->read(&exportedBuffer, 0, exportedBuffer.getNumSamples(), 0, true, true));
    LOUDNESS_EXPECT (exportedBuffer.getMagnitude(0, exportedBuffer.getNumSamples()) > 0.0f);

    // Phase 2: an export while the processor is already suspended keeps it so, and writes the same.
    processor.suspendProcessing (true);
    LOUDNESS_EXPECT (audioFile->exportFile(playbackState, referenceFile.getFile().getFullPathName().toRawUTF8(), false));
    // The export has to put back the suspension it found. If it simply resumed processing at its
    // end, a host that had suspended the processor would get callbacks too early.
    LOUDNESS_EXPECT (processor.isSuspended());
    processor.suspendProcessing (false);
    const std::unique_ptr<juce::AudioFormatReader> referenceReader (formatManager.createReaderFor (referenceFile.getFile()));
    LOUDNESS_EXPECT (referenceReader != nullptr);
    LOUDNESS_EXPECT (referenceReader->lengthInSamples == exportedReader->lengthInSamples);
    LOUDNESS_EXPECT (referenceReader->numChannels == exportedReader->numChannels);
    juce::AudioBuffer<float> referenceSamples ((int) referenceReader->numChannels, (int) referenceReader->lengthInSamples);
    LOUDNESS_EXPECT (referenceReader->read(&referenceSamples, 0, referenceSamples.getNumSamples(), 0, true, true));
    float maxSampleDifference = 0.0f;
    // The loops take their bounds from the first export. The equal lengths and channel counts
    // checked above make the same indexes valid in the second.
    for (int c = 0; c < exportedBuffer.getNumChannels(); ++c)
    {
        for (int i = 0; i < exportedBuffer.getNumSamples(); ++i)
        {
            // A NaN would slip through a plain maximum. It is turned into infinity instead, which
            // no later difference can lower, so the check after the loop fails.
            const float difference = std::abs (exportedBuffer.getSample (c, i) - referenceSamples.getSample (c, i));
            // Not a number on either side is as different as samples can be.
            maxSampleDifference = std::isnan (difference) ? std::numeric_limits<float>::infinity() : juce::jmax (maxSampleDifference, difference);
        }
    }
    LOUDNESS_EXPECT (maxSampleDifference <= 1.0e-6f);

    // Phase 3: an export to a path below a regular file fails and changes nothing.
    const auto invalidOutput = referenceFile.getFile().getChildFile ("output.wav");
    // One variant fails the export while processing is suspended and the other while it is
    // running. The state has to be the same afterwards in both.
    processor.suspendProcessing (resample);
    LOUDNESS_EXPECT (!audioFile->exportFile(playbackState, invalidOutput.getFullPathName().toRawUTF8(), false));
    LOUDNESS_EXPECT (!audioFile->getExportedFiles().contains(invalidOutput.getFullPathName()));
    LOUDNESS_EXPECT (processor.isSuspended() == resample);
    processor.suspendProcessing (false);
    LOUDNESS_EXPECT (!audioFile->isFileSaving());
    LOUDNESS_EXPECT (audioFile->getPlaybackChannelSet(playbackState) == channelSet);

    // Phase 4: a listener's exception leaves the export, which still puts everything back.
    processingStep();
    // Set only now, so that the exports of the earlier phases run to their end.
    interruptExport = true;
    bool threw = false;
    try
    {
        audioFile->exportFile (playbackState, exportFile.getFile().getFullPathName().toRawUTF8(), false);
    }
    catch (...)
    {
        threw = true;
    }
    LOUDNESS_EXPECT_TEXT (threw, threw ? "throw success" : "throw failure");
    // The path entered the list in phase 1. An interrupted export to the same path has to take it
    // out again, because the file no longer holds a finished export.
    LOUDNESS_EXPECT (!audioFile->getExportedFiles().contains(exportFile.getFile().getFullPathName()));
    interruptExport = false;
    LOUDNESS_EXPECT (!processor.isSuspended());
    LOUDNESS_EXPECT (!audioFile->isFileSaving());
    LOUDNESS_EXPECT (audioFile->getPlaybackChannelSet(playbackState) == channelSet);
    LOUDNESS_EXPECT (playbackState.getSampleRate() == playbackSampleRate);
    // Covers the notices of all phases so far, including those sent while the interrupted export
    // was putting the playback format back.
    LOUDNESS_EXPECT (callbacksSuspended);

    // Phase 5: playback works after all of it.
    audioFile->rewind (playbackState);
    float playbackMagnitude = 0.0f;
    for (int i = 0; i < 32; ++i)
    {
        processingStep();
        // Taken over 32 blocks, so silence at the start does not matter. What fails is a playback
        // that stays silent, for example because it is still stopped or suspended.
        playbackMagnitude = juce::jmax (playbackMagnitude, block.getMagnitude (0, 1024));
    }
    LOUDNESS_EXPECT (playbackMagnitude > 0.0f);
}

//==============================================================================
/** One run of a case of the optimisation grid: a "QELTest" processor of its own, the settings the
    grid starts from, and the steps the cases are made of. Each step builds on the ones declared
    before it. */
class LoudnessTest::OptimizationRun
{
public:
    // Members are initialised in the order of their declaration and not of this list: the
    // processor first, then the input file, then the export file whose name is built from it, then
    // its path. The body sets the parameters explicitly, so a case does not depend on the defaults
    // of the processor.
    OptimizationRun (LoudnessTest& owner, const char* file, const std::vector<LoudnessWindowType>& types,
                     juce::AudioChannelSet set, bool skipTargetChecks, LoudnessDistributionType distribution)
        : fixture (owner),
          windowTypes (types),
          channelSet (set),
          skipOutputTargetChecks (skipTargetChecks),
          distributionType (distribution),
          inputFile (resolve (file)),
          // Written to the temporary folder (never beside the asset) and removed on every way out.
          exported { juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile (inputFile.getFileName() + "." + exportDigit (distribution) + ".export", ".wav", false) },
          exportPath (exported.file.getFullPathName().toStdString())
    {
        // Nearly all checks of the grid read the recorded timeline, so recording must be on before
        // the first file is opened.
        loudness->setStatisticsRecording (true);
        loudness->setFloat (F::blockSize, false, nullptr, 1024.0f);
        loudness->setInt (I::blockSizeUnits, 0, false, nullptr);
        LOUDNESS_EXPECT (audioFile->isFileClosed());

        loudness->setInt (I::distributionRangeType, 0, false, nullptr);
        loudness->setInt (I::rateMode, 0, false, nullptr);
        loudness->setInt (I::attackUnits, 0, false, nullptr);
        loudness->setFloat (F::attack, false, nullptr, 0.0f);
        loudness->setInt (I::releaseUnits, 0, false, nullptr);
        loudness->setFloat (F::release, false, nullptr, 0.0f);
        // The source range has separate parameters for peak types in dBFS and the others in LUFS.
        // The pair is chosen by the loudness type that is set at this moment.
        const bool peakType = PluginParams::isPeakType (loudness->getInt (I::loudnessTypeV2));
        loudness->setFloat (peakType ? F::sourceMinDBFS : F::sourceMinLUFS, false, nullptr, -160.0f);
        loudness->setFloat (peakType ? F::sourceMaxDBFS : F::sourceMaxLUFS, false, nullptr, 40.0f);
        loudness->setFloat (F::sourceMinPercentile, false, nullptr, 0.0f);
        loudness->setFloat (F::sourceMaxPercentile, false, nullptr, 100.0f);
        loudness->setFloat (F::knee, false, nullptr, 0.0f);
        loudness->setInt (I::lowLevelTypeV3, 0, false, nullptr);
        loudness->setInt (I::distributionType, distributionType, false, nullptr);
        loudness->setFloat (F::lookaheadMsV2, false, nullptr, 0.0f);
        loudness->setInt (I::lookaheadBudgetUnits, 0, false, nullptr);
        loudness->setFloat (F::lookaheadBudget, false, nullptr, 0.0f);
        loudness->setInt (I::limiterMode, 0, false, nullptr);
        // The window lengths are copied from the fixture to the processor's engine. Both later
        // measure the same audio, the engine during playback and the fixture from the exported
        // file, and different windows would give different readings.
        for (const auto window : { F::rmsWindowMs, F::momentaryWindowMs, F::shortTermWindowMs })
            loudness->setFloat (window, false, nullptr, fixture.getFloat (window));

        // The reader belongs to the fixture and stays open until finish releases it. Here it
        // supplies the rate and channel count that the later steps prepare and render with.
        fixture.reader.reset (fixture.formatManager.createReaderFor (inputFile));
        LOUDNESS_EXPECT_TEXT (fixture.reader != nullptr, "reader != nullptr");
        fileSampleRate = (float) fixture.reader->sampleRate;
        fileChannels = (int) fixture.reader->numChannels;
    }

    /** Phase 1: open with the case's channel set. */
    void openWithCaseChannelSet() { openWithChannelSet (channelSet); }

    /** Prepares the engine for `set` at the file's rate and opens the file: the engine, the file and
        its playback all take that channel set. */
    void openWithChannelSet (const juce::AudioChannelSet& set)
    {
        prepareEngine (set, fileSampleRate);
        LOUDNESS_EXPECT (loudness->getChannelSet() == set);
        open (inputFile);
        // Taken after the open, since the length is that of the file now loaded. render uses it to
        // decide how many blocks to process, so it must be refreshed after each change of file.
        fileLength = audioFile->length;
        LOUDNESS_EXPECT (audioFile->isFileLoaded());
        LOUDNESS_EXPECT (loudness->getChannelSet() == set);
        LOUDNESS_EXPECT (audioFile->getPlaybackChannelSet(playbackState) == set);
    }

    /** Phase 2: the limiter holds its ceiling, and leaves the output alone when it is off. */
    void limiter()
    {
        // The processing is bypassed by the raised source range, so a difference between two
        // output peaks can come only from the limiter settings changed below.
        fillRanges (*loudness, loudness->sourceRangeCache, 40.0f, 40.0f);
        loudness->setInt (I::lowLevelTypeV3, 2, false, nullptr);
        loudness->setFloat (F::attack, false, nullptr, 1024.0f);
        loudness->setFloat (F::release, false, nullptr, 1024.0f);
        loudness->setFloat (F::ditherStrength, false, nullptr, 1.0f);
        loudness->setThresholdLink (false);
        for (const int type : { 0, 5 })
        {
            loudness->setInt (I::loudnessTypeV2, type, false, nullptr);
            loudness->setInt (I::limiterMode, 0, false, nullptr);
            loudness->setInt (I::ballisticsType, 3, false, nullptr);
            // The reference is measured anew for each loudness type, with the limiter off. The
            // ceilings below are derived from it, and the passes with the limiter off must return
            // to it.
            const float peakUnlimited = measureOutputPeak();
            for (const float lookahead : { 0.0f, 100.0f })
            {
                loudness->setFloat (F::limiterLookaheadMs, false, nullptr, lookahead);
                for (const float headroom : { 3.0f, 12.0f })
                {
                    // The ceiling lies below the measured peak, so the limiter has to act: with a
                    // peak of -1 dB, headrooms of 3 and 12 give ceilings of -4 and -13.
                    const float ceilingLoudness = peakUnlimited - headroom;
                    loudness->setFloat (F::limiterCeiling, false, nullptr, ceilingLoudness);
                    for (const int ballistics : { 3, 2 })
                    {
                        loudness->setInt (I::ballisticsType, ballistics, false, nullptr);
                        // The limited pass comes first and the one without limiter right after it,
                        // with the same ceiling and lookahead still set. The second shows that
                        // these settings have no effect once the limiter is off.
                        for (const int mode : { 2, 0 })
                        {
                            loudness->setInt (I::limiterMode, mode, false, nullptr);
                            // With the limiter on, the peak may not pass the ceiling, without
                            // tolerance. With it off, the peak must equal the reference exactly,
                            // for both ballistics types.
                            const float peakLimited = measureOutputPeak();
                            if (mode == 2)
                                LOUDNESS_EXPECT (peakLimited <= ceilingLoudness);
                            else
                                LOUDNESS_EXPECT (peakLimited == peakUnlimited);
                        }
                    }
                }
            }
        }
    }

    /** The settings the steps after the limiter start from. */
    void endLimiter()
    {
        // These are fixed values and not a restore of earlier ones, because the steps after the
        // limiter step call this without having run limiter.
        loudness->setFloat (F::ditherStrength, false, nullptr, 0.1f);
        loudness->setInt (I::limiterMode, 0, false, nullptr);
        loudness->setFloat (F::attack, false, nullptr, 0.0f);
        loudness->setFloat (F::release, false, nullptr, 0.0f);
    }

    /** Phase 3: playback channel sets, sample rates and host block sizes. */
    void playbackSetups()
    {
        for (const auto& playbackChannelSet : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        {
            for (const double playbackSampleRate : { 22050.0, 96000.0 })
            {
                // The file is opened at its own rate in each round, as the last round may have
                // left the exported file closed. The playback rate of the inner loop comes into
                // use only further down, for the file written from the baseline.
                openWithChannelSet (playbackChannelSet);
                fillRanges (*loudness, loudness->sourceRangeCache, 40.0f, 40.0f);
                loudness->setInt (I::lowLevelTypeV3, 2, false, nullptr);

                // Rendered in blocks of 1024, the engine's own block size, as the reference for
                // the host block sizes below.
                const auto baselineBuffer = renderFile (playbackChannelSet.size());
                const auto measurementsBaseline = timelineOf (*loudness);
                measurementMaps();
                // The comparisons below must compare measured rows, not silence or an empty timeline.
                LOUDNESS_EXPECT_TEXT (std::isfinite (measurementsBaseline.getMaximum (0, measurementSource)),
                                      "the baseline render holds measured rows (" + std::to_string (measurementsBaseline.getBlockCount())
                                          + " rows, peak " + std::to_string (baselineBuffer.getMagnitude (0, baselineBuffer.getNumSamples()))
                                          + " of the rendered file)");
                // The engine measures in blocks of its own length, so the size of the host's
                // blocks may not change any row. Sizes that divide 1024 and one that does not,
                // 480, are tried.
                for (const int blockSize : { 16, 64, 480, 1024 })
                {
                    rewind();
                    render (playbackChannelSet.size(), blockSize, false);
                    auto measurementsBlocksize = timelineOf (*loudness);
                    measurementMaps();
                    LOUDNESS_EXPECT (measurementsBlocksize.getBlockCount() >= measurementsBaseline.getBlockCount());
                    // render rounds its length up to whole host blocks, so a pass can process more
                    // samples than the baseline and record extra rows. A file of 3000 samples
                    // takes 3072 in blocks of 1024 but 3360 in blocks of 480. The surplus is cut
                    // off before comparing.
                    measurementsBlocksize.removeBlocks (measurementsBaseline.getBlockCount(),
                                                        measurementsBlocksize.getBlockCount() - measurementsBaseline.getBlockCount());
                    if (! (measurementsBlocksize == measurementsBaseline))
                    {
                        // Runs only after a mismatch, to name the first value that differs. The
                        // stream doubles as the flag: once something has been written, its
                        // position is no longer 0 and the loops add nothing more.
                        std::ostringstream where;
                        for (int b = 0; b < measurementsBaseline.getBlockCount() && where.tellp() == 0; ++b)
                            for (const int t : loudnessTypeOrder)
                                for (int c = 0; c < measurementsBaseline.getChannelCount (t) && where.tellp() == 0; ++c)
                                    for (int m = 0; m < 4; ++m)
                                        if (measurementsBlocksize.readValue (b, t, c, m) != measurementsBaseline.readValue (b, t, c, m)
                                            && where.tellp() == 0)
                                            where << " (host blocks of " << blockSize << ": first difference at row " << b << " of "
                                                  << measurementsBaseline.getBlockCount() << ", loudness type " << t << ", channel " << c
                                                  << ", component " << m << ": " << measurementsBlocksize.readValue (b, t, c, m)
                                                  << " against " << measurementsBaseline.readValue (b, t, c, m) << ")";
                        LOUDNESS_EXPECT_TEXT (false, "measurementsBlocksize == measurementsBaseline" + where.str());
                    }
                }

                if (! processor.isChannelSetOverrideEqual (playbackChannelSet))
                {
                    // When the processor does not accept this channel set, it must put out
                    // silence. The length test avoids asking for the level of an empty buffer.
                    const float rms = baselineBuffer.getNumSamples() > 0 ? baselineBuffer.getRMSLevel (0, 0, baselineBuffer.getNumSamples()) : 0.0f;
                    LOUDNESS_EXPECT (rms == 0.0f);
                }
                else
                {
                    // The engine is prepared for the playback rate while the file is written with
                    // the file's rate, so opening it has to bridge the two.
                    prepareEngine (playbackChannelSet, playbackSampleRate);
                    LOUDNESS_EXPECT (writeWaveFile (exportPath.c_str(), baselineBuffer, fileSampleRate));
                    open (exportFile);
                    fileLength = audioFile->length;
                    LOUDNESS_EXPECT (audioFile->isFileLoaded());
                    LOUDNESS_EXPECT (loudness->getChannelSet() == playbackChannelSet);
                    const auto timeline = timelineOf (*loudness);
                    const auto maps = measurementMaps();
                    for (const auto type : windowTypes)
                    {
                        for (int channel = 0; channel < channelsOf (type, timeline); ++channel)
                        {
                            // A channel the meter leaves out has no level to compare.
                            if (! isChannelActive (*loudness, channel))
                                continue;
                            const float baseline = maps.source.at (type).at (channel);
                            LOUDNESS_EXPECT_TEXT (baseline > LOUDNESS_MIN, "baseline > LOUDNESS_MIN (loudness type " + std::to_string ((int) type) + ", channel " + std::to_string (channel) + ": " + std::to_string (baseline) + " over " + std::to_string (timeline.getBlockCount()) + " rows, " + std::to_string (baselineBuffer.getMagnitude (0, baselineBuffer.getNumSamples())) + " peak)");
                        }
                    }
                    close();
                    LOUDNESS_EXPECT (audioFile->isFileClosed());
                }
            }
        }
    }

    /** The settings the steps after the playback set-ups start from. */
    void endPlaybackSetups()
    {
        // The wide range takes in the levels of the material again, which ends the bypass.
        // Low-level type 0 goes with it.
        fillRanges (*loudness, loudness->sourceRangeCache, -160.0f, 40.0f);
        loudness->setInt (I::lowLevelTypeV3, 0, false, nullptr);
    }

    /** Phase 4: reopen with the case's channel set. */
    void reopen()
    {
        prepareEngine (channelSet, fileSampleRate);
        open (inputFile);
        LOUDNESS_EXPECT (audioFile->isFileLoaded());
        LOUDNESS_EXPECT (loudness->getChannelSet() == channelSet);
        fileLength = audioFile->length;
    }

    /** Phase 5: the targets follow new distribution ranges without processing. */
    void rangesWithoutProcessing()
    {
        // Two targets are tried in turn. A target that stayed at its earlier value would fail one
        // of them, because they are 8 dB apart and the tolerance is 1 dB.
        for (const float distributionLoudness : { -60.0f, -68.0f })
        {
            // Nothing is rendered between this change and the reading below, so the timeline must
            // give the new targets from the levels it already holds.
            setDistribution (distributionLoudness);
            forEachTypeAndChannel (measurementMaps(), timelineOf (*loudness), [&] (int, float, float targetLoudness, float) {
                LOUDNESS_EXPECT (LoudnessParams::equal(targetLoudness, distributionLoudness, 1.0f));
            });
        }
    }

    /** Phase 6: the same with processing; with a low-level bypass the output stays the source. */
    void rangesWithProcessing()
    {
        for (const float distributionLoudness : { -60.0f, -68.0f })
        {
            setDistribution (distributionLoudness);
            fillRanges (*loudness, loudness->sourceRangeCache, 40.0f, 40.0f);
            loudness->setInt (I::lowLevelTypeV3, 2, false, nullptr);
            // The file is played once per window type with that type selected. The maps and the
            // timeline are read only after the last pass.
            for (const auto type : windowTypes)
            {
                loudness->setInt (I::loudnessTypeV2, type, false, nullptr);
                audioFile->rewind (playbackState);
                runFile (fileChannels);
            }
            const auto maps = measurementMaps();
            const auto timeline = timelineOf (*loudness);
            forEachTypeAndChannel (maps, timeline, [&] (int, float sourceLoudness, float targetLoudness, float outputLoudness) {
                LOUDNESS_EXPECT (LoudnessParams::equal(targetLoudness, distributionLoudness, 1.0f));
                LOUDNESS_EXPECT (LoudnessParams::equal(outputLoudness, sourceLoudness, 1.0f));
            });
            for (const auto type : windowTypes)
            {
                // The averages above could hide errors that cancel out, so source and output are
                // also compared row by row.
                for (int block = 0; block < timeline.getBlockCount(); ++block)
                {
                    for (int channel = 0; channel < channelsOf (type, timeline); ++channel)
                    {
                        const float sourcePlayback = timeline.readValue (block, type, channel, measurementSource);
                        const float outputPlayback = timeline.readValue (block, type, channel, measurementOutput);
                        LOUDNESS_EXPECT (LoudnessParams::equal(sourcePlayback, outputPlayback));
                    }
                }
            }
        }
    }

    /** Phase 7: the output gain survives the export, above full scale. */
    void outputGainExport()
    {
        // Starting at negative infinity makes a peak that was not measured fail the comparisons
        // below.
        float avgPeakSource = minusInfinity, gainDb = 0.0f, avgPeakOutputA = minusInfinity, avgPeakOutputB = minusInfinity;
        // The whole sequence runs as one job on the message thread, and each step relies on the
        // one before it. The exported file has to be opened and measured before the gain is reset
        // and the input is loaded again.
        onMessageThread ([&] {
            loudness->setInt (I::loudnessTypeV2, 4, false, nullptr);
            processor.openAndOptimizeAudioFile (inputFile.getFullPathName().toRawUTF8());
            avgPeakSource = maxPeakOf (*loudness);
            // The gain is chosen so that the output peaks at 12 dB: a source peak of -3 gives a
            // gain of 15. The exported file must therefore keep samples above full scale instead
            // of clipping them at 0 dB.
            gainDb = 12.0f - avgPeakSource;
            fillRanges (*loudness, loudness->sourceRangeCache, 40.0f, 40.0f);
            loudness->setInt (I::lowLevelTypeV3, 2, false, nullptr);
            loudness->setFloat (F::outputGainV2, false, nullptr, gainDb);
            audioFile->exportFile (playbackState, exportPath.c_str(), true);
            processor.openAndOptimizeAudioFile (exportPath.c_str());
            avgPeakOutputA = maxPeakOf (*loudness);
            // The gain goes back to 0 before the input is opened again, so the last peak shows
            // that the input measures as it did at the start.
            loudness->setFloat (F::outputGainV2, false, nullptr, 0.0f);
            processor.openAndOptimizeAudioFile (inputFile.getFullPathName().toRawUTF8());
            avgPeakOutputB = maxPeakOf (*loudness);
        });
        LOUDNESS_EXPECT (audioFile->isFileLoaded());
        LOUDNESS_EXPECT (LoudnessParams::equalUI(avgPeakOutputA, avgPeakSource + gainDb));
        LOUDNESS_EXPECT (avgPeakOutputA > 0.0f);
        LOUDNESS_EXPECT (LoudnessParams::equal(avgPeakOutputB, avgPeakSource));
    }

    /** The input again, with the source ranges open, as the steps after the export start. */
    void reopenAfterExport()
    {
        onMessageThread ([&] {
            fillRanges (*loudness, loudness->sourceRangeCache, -160.0f, 40.0f);
            processor.openAndOptimizeAudioFile (inputFile.getFullPathName().toRawUTF8());
        });
        fileLength = audioFile->length;
        // Without dither, two passes over the same audio do not differ by noise. The comparisons
        // between playback, export and seeking depend on that.
        loudness->setFloat (F::ditherStrength, false, nullptr, 0.0f);
    }

    /** Phases 8 to 10 per distribution target: the output follows the target of every window
        type, the exported file measures like the playback, and a seek changes only the blocks
        processed after it. */
    void targetsExportSeek()
    {
        for (const float distributionLoudness : { -60.0f, -68.0f })
        {
            // Phase 8: the output follows the distribution target of every window type.
            for (const auto type : windowTypes)
            {
                loudness->setInt (I::loudnessTypeV2, type, false, nullptr);
                setDistribution (distributionLoudness);
                loudness->setInt (I::lowLevelTypeV3, 0, false, nullptr);
                audioFile->rewind (playbackState);
                runFile (fileChannels);
            }
            // This copy stays as it is while the exports below run. Phase 9 measures the exported
            // files against it.
            const auto playbackTimeline = timelineOf (*loudness);
            forEachTypeAndChannel (measurementMaps(), playbackTimeline, [&] (int, float, float targetLoudness, float outputLoudness) {
                LOUDNESS_EXPECT (LoudnessParams::equal(targetLoudness, distributionLoudness, 1.0f));
                if (! skipOutputTargetChecks)
                    LOUDNESS_EXPECT (LoudnessParams::equal(outputLoudness, distributionLoudness, 2.0f));
            });

            // Phase 9: the exported file measures like the playback.
            for (const auto type : windowTypes)
            {
                onMessageThread ([&] {
                    loudness->setInt (I::loudnessTypeV2, type, false, nullptr);
                    audioFile->exportFile (playbackState, exportPath.c_str(), true);
                });
                LOUDNESS_EXPECT (audioFile->isFileLoaded());

                // The fixture is an engine too and serves here as an independent meter. It gets
                // the block size and loudness type of the processor, so that row b of its timeline
                // covers the same samples as row b of the playback.
                fixture.setFloat (F::blockSize, false, nullptr, 1024.0f);
                fixture.setInt (I::loudnessTypeV2, type, false, nullptr);
                fillRanges (fixture, fixture.sourceRangeCache, -160.0f, 40.0f);
                fixture.setInt (I::lowLevelTypeV3, 0, false, nullptr);
                fixture.setInt (I::distributionType, distributionType, false, nullptr);
                fixture.readFile (exportPath.c_str(), false, 1, 0.0f, 0, true, 0.0f, false, true, false);
                MeasurementMaps exportedMaps;
                LoudnessTimeline exportedTimeline;
                {
                    // One lock covers collecting the maps and copying the timeline, so both
                    // describe the same state of the statistics.
                    const std::lock_guard<std::mutex> lock (fixture.statisticsMutex);
                    fixture.collectMeasurements (fixture.getStatisticsTimeline());
                    exportedMaps = fixture.measurements;
                    exportedTimeline = fixture.getStatisticsTimeline();
                }
                for (int channel = 0; channel < channelsOf (type, playbackTimeline); ++channel)
                {
                    const float sourceLoudness = exportedMaps.source[type][channel];
                    if (isChannelActive (*loudness, channel))
                    {
                        if (! skipOutputTargetChecks)
                            LOUDNESS_EXPECT (LoudnessParams::equal(sourceLoudness, distributionLoudness, 2.0f));
                    }
                    else
                    {
                        // A channel the meter does not use must be silent in the exported file
                        // too.
                        LOUDNESS_EXPECT (LoudnessParams::equal(sourceLoudness, -INFINITY));
                    }
                }
                for (int block = 0; block < playbackTimeline.getBlockCount(); ++block)
                {
                    for (int channel = 0; channel < channelsOf (type, playbackTimeline); ++channel)
                    {
                        // The output level of the playback is compared with the source level of
                        // the file, because what the processor put out is now the signal being
                        // read in.
                        const float playback = playbackTimeline.readValue (block, type, channel, measurementOutput);
                        const float exported = exportedTimeline.readValue (block, type, channel, measurementSource);
                        LOUDNESS_EXPECT (LoudnessParams::equalUI(playback, exported));
                    }
                }
            }

            // Phase 10: a seek changes only the blocks processed after it.
            loudness->setInt (I::loudnessTypeV2, 4, false, nullptr);
            setDistribution (distributionLoudness);
            loudness->setInt (I::lowLevelTypeV3, 0, false, nullptr);
            audioFile->rewind (playbackState);
            // A complete pass at the unshifted target, copied below as the reference for the rows
            // a seek touches as well as for those it leaves alone.
            runFile (fileChannels);
            measurementMaps();
            const auto playTimeline = timelineOf (*loudness);

            // The first sample, the last one and the middle are always among the positions. The
            // rest are random, but the fixed seed gives the same positions in each run.
            std::vector<int> positions { 0, fileLength - 1, fileLength / 2 };
            juce::Random random;
            random.setSeed (0);
            // Random::nextInt needs a bound above zero, hence the lower limit of 1 for an empty
            // file.
            while (positions.size() < 64)
                positions.push_back (random.nextInt (juce::jmax (fileLength, 1)));

            std::map<int, float> seekOffsets;
            juce::AudioBuffer<float> block (fileChannels, 1024);
            for (int p = 0; p < 64; ++p)
            {
                // Each seek shifts the target by its own amount, from 0 to 6.3 dB, so the level of
                // a block tells which seek processed it last.
                const float t = (float) p * 0.1f;
                setDistribution (distributionLoudness + t);
                audioFile->seek (playbackState, positions[(std::size_t) p]);
                // The new target must have settled before the block is processed, or the block
                // would still be driven to the target of the previous seek.
                settleParameterChanges (*loudness);
                block.clear();
                processor.processBlockImpl<float> (block, midi, positions[(std::size_t) p], false, true);
                // A block that starts within a row reaches into the next one: from position 2500,
                // row 2, it runs to 3523, while row 3 starts at 3072. Both rows get this offset,
                // and a later seek to the same row overwrites it.
                const int b = positions[(std::size_t) p] / 1024;
                seekOffsets[b] = t;
                seekOffsets[b + 1] = t;
            }
            const auto seekTimeline = timelineOf (*loudness);

            // The rows come from the reference pass, so an offset noted for a row behind the last
            // one is simply not looked up.
            for (int b = 0; b < playTimeline.getBlockCount(); ++b)
            {
                for (int channel = 0; channel < playTimeline.getChannelCount (0); ++channel)
                {
                    const auto value = [&] (const LoudnessTimeline& t, int component) { return t.readValue (b, 4, channel, component); };
                    const float sourcePlay = value (playTimeline, measurementSource), sourceSeek = value (seekTimeline, measurementSource);
                    const float normalPlay = value (playTimeline, measurementNormal), normalSeek = value (seekTimeline, measurementNormal);
                    const float targetPlay = value (playTimeline, measurementTarget), targetSeek = value (seekTimeline, measurementTarget);
                    const float outputPlay = value (playTimeline, measurementOutput), outputSeek = value (seekTimeline, measurementOutput);
                    // Seeking and new targets may change what is made of the signal but not the
                    // signal itself, so the source values must match in all rows, whether touched
                    // or not.
                    LOUDNESS_EXPECT (LoudnessParams::equal(sourcePlay, sourceSeek));
                    LOUDNESS_EXPECT (LoudnessParams::equal(normalPlay, normalSeek));
                    if (const auto offset = seekOffsets.find (b); offset != seekOffsets.end())
                    {
                        if (! skipOutputTargetChecks)
                        {
                            // The target of this row was raised by the offset, so its output must
                            // rise by the same amount: -60 in the reference and an offset of 0.5
                            // give -59.5.
                            const float expectedLoudness = outputPlay + offset->second;
                            LOUDNESS_EXPECT (LoudnessParams::equal(outputSeek, expectedLoudness));
                        }
                    }
                    else
                    {
                        LOUDNESS_EXPECT (LoudnessParams::equal(targetPlay, targetSeek));
                        LOUDNESS_EXPECT (LoudnessParams::equal(outputPlay, outputSeek));
                    }
                }
            }
        }
    }

    /** The end of every step: the file still loaded, then closed. */
    void finish()
    {
        LOUDNESS_EXPECT (audioFile->isFileLoaded());
        // Closed before the run is destroyed, because the destructor of its exported member
        // deletes the file that may have been loaded.
        close();
        LOUDNESS_EXPECT (audioFile->isFileClosed());
        fixture.reader.reset();
    }

private:
    using F = PluginParamFloat;
    using I = PluginParamInt;

    static std::string exportDigit (LoudnessDistributionType type)
    {
        // The digit becomes part of the export file's name and keeps the distribution types apart.
        // A value outside 0 to 3 gives 0.
        return type >= 0 && type <= 3 ? std::to_string ((int) type) : std::string ("0");
    }

    void prepareEngine (const juce::AudioChannelSet& set, double rate)
    {
        // Pending parameter changes settle first, so that the engine is prepared with the final
        // values.
        settleParameterChanges (*loudness);
        loudness->setChannelSet (set);
        loudness->prepareToPlay (1024, set.size(), set.size(), rate);
        loudness->prepareProcessing (set.size(), set.size(), true, rate);
        processor.setRateAndBufferSizeDetails (rate, 1024);
        // A fade at the start or after a seek would lower the first blocks and disturb the level
        // comparisons, so the grid runs without fades.
        audioFile->fadesEnabled = false;
    }

    void open (const juce::File& f)
    {
        onMessageThread ([this, &f] { processor.openAndOptimizeAudioFile (f.getFullPathName().toRawUTF8()); });
    }
    void close() { onMessageThread ([this] { processor.closeAudioFile(); }); }
    void rewind() { onMessageThread ([this] { audioFile->rewind (playbackState); }); }

    /** Renders the loaded file from the current position in blocks of blockSize; keeps the output
        when asked to. */
    juce::AudioBuffer<float> render (int channels, int blockSize, bool keep)
    {
        settleParameterChanges (*loudness);
        // Rounds up first to the engine's block and then to the host's, so the last partial engine
        // block is processed too. 3000 samples in host blocks of 480 become 3072 and then 3360,
        // which is 7 blocks. Since the total is a multiple of blockSize, the last copy fits the
        // output exactly.
        const auto total = roundUp (roundUp (fileLength, 1024), blockSize);
        // Without keep the buffer has no samples, so passes made only for their measurements do
        // not hold a whole file in memory.
        juce::AudioBuffer<float> output (channels, keep ? (int) total : 0);
        juce::AudioBuffer<float> block (channels, blockSize);
        for (std::int64_t p = 0; p < total; p += blockSize)
        {
            // The block still holds the last output and would otherwise become the next input. The
            // flag spares clearing a block that is already silent.
            if (! block.hasBeenCleared())
                block.clear();
            processor.processBlockImpl<float> (block, midi, p, false, true);
            if (keep)
                for (int c = 0; c < channels; ++c)
                    output.copyFrom (c, (int) p, block, c, 0, blockSize);
        }
        return output;
    }
    void runFile (int channels) { render (channels, 1024, false); }
    juce::AudioBuffer<float> renderFile (int channels) { return render (channels, 1024, true); }

    float measureOutputPeak()
    {
        // Each measurement starts from the beginning of the file. render does not move the
        // playback itself, so a pass without this would go on where the last one ended.
        rewind();
        const auto output = renderFile (channelSet.size());
        float peak = minusInfinity;
        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            if (! isChannelActive (*loudness, c))
                continue;
            // The peak is the larger distance from zero on either side: a minimum of -0.8 and a
            // maximum of 0.5 give 0.8, which is about -1.9 dB. Looking only at the maximum would
            // miss negative peaks.
            const auto range = output.findMinMax (c, 0, output.getNumSamples());
            peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
        }
        return gainToDecibels (false, peak);
    }

    MeasurementMaps measurementMaps()
    {
        // The maps are collected into a member of the fixture, which each call overwrites, and
        // returned as a copy. A caller can therefore keep earlier maps while new ones are
        // collected.
        const std::lock_guard<std::mutex> lock (loudness->statisticsMutex);
        fixture.collectMeasurements (loudness->getStatisticsTimeline());
        return fixture.measurements;
    }

    static int channelsOf (int type, const LoudnessTimeline& timeline)
    {
        // A linked type has a single reading, so its loops run over index 0 only.
        return PluginParams::isPerChannelType (type) ? timeline.getChannelCount (0) : 1;
    }

    // The range is 2 dB wide around the centre, so -60 gives -61 to -59. The target checks allow
    // the same 1 dB to either side.
    void setDistribution (float centre) { fillRanges (*loudness, loudness->distributionRangeCache, centre - 1.0f, centre + 1.0f); }

    static void expectInactive (float sourceLoudness, float targetLoudness, float outputLoudness)
    {
        LOUDNESS_EXPECT (LoudnessParams::equal(sourceLoudness, -INFINITY));
        LOUDNESS_EXPECT (LoudnessParams::equal(targetLoudness, -INFINITY));
        LOUDNESS_EXPECT (LoudnessParams::equal(outputLoudness, -INFINITY));
    }

    /** The active channels of every window type must meet check; the inactive ones measure nothing. */
    void forEachTypeAndChannel (const MeasurementMaps& maps, const LoudnessTimeline& timeline,
                                const std::function<void (int type, float sourceLoudness, float targetLoudness, float outputLoudness)>& check)
    {
        for (const auto type : windowTypes)
        {
            for (int channel = 0; channel < channelsOf (type, timeline); ++channel)
            {
                // The at calls throw for a type or channel that was not collected, so a missing
                // measurement fails the case instead of passing as a default value.
                const float sourceLoudness = maps.source.at (type).at (channel);
                const float targetLoudness = maps.target.at (type).at (channel);
                const float outputLoudness = maps.output.at (type).at (channel);
                if (isChannelActive (*loudness, channel))
                    check (type, sourceLoudness, targetLoudness, outputLoudness);
                else
                    expectInactive (sourceLoudness, targetLoudness, outputLoudness);
            }
        }
    }

    LoudnessTest& fixture;
    // Kept as a reference: the vector belongs to the caller and must outlive the run. In the grid
    // it is part of the record held by the queued job.
    const std::vector<LoudnessWindowType>& windowTypes;
    const juce::AudioChannelSet channelSet;
    const bool skipOutputTargetChecks;
    const LoudnessDistributionType distributionType;

    // The reference and the pointers below are taken from this object, so it has to stay declared
    // before them.
    const std::unique_ptr<LoudnessAudioProcessor> processorOwner = std::make_unique<LoudnessAudioProcessor> ("QELTest");
    LoudnessAudioProcessor& processor = *processorOwner;
    Loudness* const loudness = &processor.getLoudness();
    LoudnessAudioFile* const audioFile = &processor.getAudioFile();
    LoudnessAudioFilePlaybackState& playbackState = processor.getPlaybackState();

    const juce::File inputFile;
    const RemovedOnExit exported;
    // Only another name for the file inside exported, which must therefore be declared first.
    const juce::File& exportFile = exported.file;
    const std::string exportPath;
    float fileSampleRate = 0.0f;
    int fileChannels = 0;
    int fileLength = 0;
    juce::MidiBuffer midi;
};

// Runs one step of the grid on a fresh processor. Steps are compared with >=, so the order of the
// enumerators is part of the logic: each step also applies the closing settings of the ones before
// it without repeating their checks. A new enumerator must be placed where its step belongs in
// that order.
void LoudnessTest::runOptimizationTest (const char* file, const std::vector<LoudnessWindowType>& windowTypes,
                                        juce::AudioChannelSet channelSet, bool skipOutputTargetChecks,
                                        LoudnessDistributionType distributionType, OptimizationStep step)
{
    using S = OptimizationStep;

    // A step whose subject this product does not have ends skipped before it starts.
    if (step == S::limiter)
        skipUnless (hasLimiter, noLimiterReason);
    // From here on the checks read the leveler's target and output levels.
    if (step >= S::rangesWithoutProcessing)
        skipUnless (hasLeveler, noLevelerReason);

    // The cases of this test share files and never run at the same time.
    static std::mutex testMutex;
    // Taken after the skips above, so a skipped case does not wait for a running one. It is
    // declared before run and so released after it, which means the next case starts only when
    // this processor is gone and its exported file deleted.
    const std::lock_guard<std::mutex> testLock (testMutex);

    OptimizationRun run (*this, file, windowTypes, channelSet, skipOutputTargetChecks, distributionType);
    run.openWithCaseChannelSet();
    if (step == S::limiter)
        run.limiter();
    // Applied for later steps too, although they have not run the limiter checks, so that all of
    // them start from the same settings.
    if (step >= S::limiter)
        run.endLimiter();
    if (step == S::playbackSetups)
        run.playbackSetups();
    if (step >= S::playbackSetups)
    {
        // The step with the playback set-ups leaves another channel set and a raised source range
        // behind. Both are put right here, and the steps after it take the same path.
        run.endPlaybackSetups();
        run.reopen();
    }
    switch (step)
    {
        case S::rangesWithoutProcessing: run.rangesWithoutProcessing(); break;
        case S::rangesWithProcessing: run.rangesWithProcessing(); break;
        case S::outputGainExport:
            run.outputGainExport();
            // The last open of the export step happened with the source range still raised.
            // Opening the input again with the wide range leaves the run as the next step would
            // expect it.
            run.reopenAfterExport();
            break;
        case S::targetsExportSeek:
            // No export has taken place in this run. The call is needed for the settings it
            // leaves: the wide source range, a freshly opened input and no dither.
            run.reopenAfterExport();
            run.targetsExportSeek();
            break;
        // The steps up to reopen have already done their work above, so nothing is left for them
        // here.
        default: break;
    }
    run.finish();
}
// clang-format on

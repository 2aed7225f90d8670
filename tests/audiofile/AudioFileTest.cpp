#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/ScratchFolder.h"

#include "TestAudio.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
class AudioFile : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// Records every change of a file state machine.
struct FileStateLog : StateMachine<AudioFileState>::StateMachineListener
{
    void stateChanged (AudioFileState from, AudioFileState to) override { changes.emplace_back (from, to); }
    int closes() const
    {
        int n = 0;
        for (const auto& change : changes)
            n += change.second == AudioFileState::closed ? 1 : 0;
        return n;
    }
    std::vector<std::pair<AudioFileState, AudioFileState>> changes;
};

// Counts the engine's events that a host prepare and a close send.
struct EventLog : LoudnessListener
{
    void hostPrepared() override { ++prepared; }
    void audioSourceChanged() override { ++sourceChanged; }
    void latencyChanged (int) override { ++latency; }
    int prepared = 0, sourceChanged = 0, latency = 0;
};

// What a load does before its job runs: it remembers the view parameters and marks the file open.
void openAsALoadWould (LoudnessAudioFile& file)
{
    file.saveViewParameters();
    file.fileState.setState (AudioFileState::loading);
    file.fileState.setState (AudioFileState::loaded);
}

// An owner that is not the processor: the file and its playback get along with these calls alone.
struct StandInHost : LoudnessAudioFileHost
{
    Loudness& getLoudness() noexcept override { return engine; }
    bool isPlaybackRunning() const noexcept override { return running; }
    void setPlaybackRunning (bool shouldRun) override { running = shouldRun; }
    double getHostSampleRate() const noexcept override { return 44100.0; }
    int getHostBlockSize() const noexcept override { return 256; }
    bool isHostProcessingSuspended() const noexcept override { return suspended; }
    void suspendHostProcessing (bool suspend) override { suspensions.push_back (suspended = suspend); }
    void closeAudioFile() override {}
    juce::Component* getActiveEditorComponent() const noexcept override { return nullptr; }

    Loudness engine;
    bool running = false;
    bool suspended = false;
    std::vector<bool> suspensions;
};

struct PlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (0);
        info.setIsPlaying (playing);
        return info;
    }
    bool playing = false;
};
} // namespace

TEST_F (AudioFile, AFreshProcessorHoldsAClosedFileIdlePlaybackAndAnIdleRecorder)
{
    LoudnessAudioProcessor p ("QELTest");
    auto& file = p.getAudioFile();

    EXPECT_TRUE (file.isFileClosed());
    EXPECT_FALSE (file.isFileLoaded());
    EXPECT_FALSE (p.isAudioFileOpen());
    EXPECT_TRUE (file.fadesEnabled.load());
    EXPECT_FALSE (file.isPlaying (p.getPlaybackState()));

    auto& playback = p.getPlaybackState();
    EXPECT_EQ (playback.getFadeState(), AudioFadeState::none);
    EXPECT_EQ (playback.getProcessor(), &p);
    EXPECT_EQ (playback.getResamplingSource(), nullptr);
    EXPECT_EQ (playback.pendingPosition.load(), -1);
    EXPECT_EQ (playback.position.load(), 0);
    EXPECT_EQ (playback.getEndPosition(), 0);

    const auto& recorder = p.getCaptureRecorder();
    EXPECT_EQ (recorder.frameIndex, 0u);
    EXPECT_EQ (recorder.frameCount, 0);
    EXPECT_FALSE (recorder.screenshotPending);
    for (int layout = 0; layout < PluginCaptureRecorder::numLayouts; ++layout)
    {
        EXPECT_FALSE (recorder.layouts[(size_t) layout]);
        EXPECT_EQ (recorder.getWriter (layout), nullptr);
    }

    // The interface set is {engine, look-and-feel manager, processor, audio file}; the file holds
    // the engine and its look-and-feel manager.
    const auto links = p.getInterfaceLinks();
    EXPECT_EQ (links.engine, &p.getLoudness());
    EXPECT_EQ (links.processor, &p);
    EXPECT_EQ (links.audioFile, &file);
    EXPECT_EQ (links.editor, nullptr);
    EXPECT_EQ (file.engine, &p.getLoudness());
    EXPECT_NE (file.lookAndFeelManager, nullptr);
    EXPECT_EQ (file.lookAndFeelManager, p.getLoudness().getLookAndFeelManager());
}

TEST_F (AudioFile, FileStatesAndWhatCountsAsLoaded)
{
    LoudnessAudioFile file;
    struct Case
    {
        AudioFileState state;
        bool closed, loaded, saving;
    };
    for (const auto& c : { Case { AudioFileState::closed, true, false, false },
                           Case { AudioFileState::loading, false, false, false },
                           Case { AudioFileState::loaded, false, true, false },
                           Case { AudioFileState::saving, false, true, true } })
    {
        file.fileState.setState (c.state);
        EXPECT_EQ (file.isFileClosed(), c.closed) << static_cast<int> (c.state);
        EXPECT_EQ (file.isFileLoaded(), c.loaded) << static_cast<int> (c.state);
        EXPECT_EQ (file.isFileSaving(), c.saving) << static_cast<int> (c.state);
    }
    file.fileState.reset();
}

TEST_F (AudioFile, ClosingAClosedFileChangesNothing)
{
    LoudnessAudioProcessor p ("QELTest");
    auto& engine = p.getLoudness();
    auto& file = p.getAudioFile();
    FileStateLog log;
    file.fileState.addStateMachineListener (&log);
    EventLog events;
    engine.addLoudnessListener (&events);

    engine.setBool (PluginParamBool::showStats, true, false, nullptr);
    engine.setInt (PluginParamInt::rasterType, 0, false, nullptr);

    file.closeFile (&p.getPlaybackState(), true);
    file.closeFile (nullptr, true);
    p.closeAudioFile();

    EXPECT_TRUE (log.changes.empty());
    EXPECT_EQ (events.sourceChanged, 0);
    EXPECT_TRUE (engine.getBool (static_cast<int> (PluginParamBool::showStats)));
    EXPECT_EQ (engine.getInt (static_cast<int> (PluginParamInt::rasterType)), 0);
    EXPECT_EQ (p.getPlaybackState().getFadeState(), AudioFadeState::none);

    engine.removeLoudnessListener (&events);
    file.fileState.removeStateMachineListener (&log);
}

TEST_F (AudioFile, ACloseWithRestoreGivesBackTheViewParametersOnce)
{
    LoudnessAudioProcessor p ("QELTest");
    auto& engine = p.getLoudness();
    auto& file = p.getAudioFile();

    engine.setBool (PluginParamBool::histogramHold, false, false, nullptr);
    engine.setBool (PluginParamBool::showStats, true, false, nullptr);
    engine.setBool (PluginParamBool::liveMonitoring, true, false, nullptr);
    engine.setInt (PluginParamInt::rasterType, 0, false, nullptr);

    openAsALoadWould (file);
    // The analysis of a loaded file switches the histogram hold on and the spectral raster.
    engine.setBool (PluginParamBool::histogramHold, true, false, nullptr);
    engine.setInt (PluginParamInt::rasterType, 1, false, nullptr);
    engine.setBool (PluginParamBool::showStats, false, false, nullptr);
    engine.setBool (PluginParamBool::liveMonitoring, false, false, nullptr);

    p.closeAudioFile();
    EXPECT_TRUE (file.isFileClosed());
    EXPECT_FALSE (engine.getBool (static_cast<int> (PluginParamBool::histogramHold)));
    EXPECT_TRUE (engine.getBool (static_cast<int> (PluginParamBool::showStats)));
    EXPECT_TRUE (engine.getBool (static_cast<int> (PluginParamBool::liveMonitoring)));
    EXPECT_EQ (engine.getInt (static_cast<int> (PluginParamInt::rasterType)), 0);
    EXPECT_EQ (file.samples.getNumChannels(), 0);

    // What the user sets after the close stays, even when a close runs again.
    engine.setInt (PluginParamInt::rasterType, 1, false, nullptr);
    file.closeFile (&p.getPlaybackState(), true);
    EXPECT_EQ (engine.getInt (static_cast<int> (PluginParamInt::rasterType)), 1);
}

TEST_F (AudioFile, AProcessorDestroyedWithAnOpenFileClosesItExactlyOnce)
{
    FileStateLog log;
    {
        LoudnessAudioProcessor p ("QELTest");
        p.getAudioFile().fileState.addStateMachineListener (&log);
        openAsALoadWould (p.getAudioFile());
        p.getAudioFile().samples.setSize (2, 4800);
        log.changes.clear();
    }
    ASSERT_EQ (log.changes.size(), 1u);
    EXPECT_EQ (log.changes[0].first, AudioFileState::loaded);
    EXPECT_EQ (log.changes[0].second, AudioFileState::closed);
}

TEST_F (AudioFile, AFileDestroyedOpenClosesItself)
{
    FileStateLog log;
    {
        LoudnessAudioFile file;
        file.fileState.addStateMachineListener (&log);
        file.fileState.setState (AudioFileState::loaded);
        log.changes.clear();
    }
    EXPECT_EQ (log.closes(), 1);
}

TEST_F (AudioFile, HostPrepareLeavesTheEngineAloneWhileAFileIsOpen)
{
    LoudnessAudioProcessor p ("QELTest");
    auto& engine = p.getLoudness();
    p.prepareToPlay (48000.0, 512);
    const int inputs = engine.getBus().inputChannels;
    ASSERT_GT (inputs, 0);

    EventLog events;
    engine.addLoudnessListener (&events);
    openAsALoadWould (p.getAudioFile());

    p.prepareToPlay (44100.0, 256);
    EXPECT_DOUBLE_EQ (engine.getSampleRate(), 48000.0);
    EXPECT_EQ (engine.getMaxBlockSize(), 512);
    EXPECT_EQ (events.prepared, 0);
    EXPECT_EQ (events.sourceChanged, 0);
    EXPECT_EQ (events.latency, 0);

    // Closing starts the analysis afresh and tells the listeners once; then the host prepares again.
    p.closeAudioFile();
    EXPECT_TRUE (p.getAudioFile().isFileClosed());
    EXPECT_EQ (events.sourceChanged, 1);
    p.prepareToPlay (44100.0, 256);
    EXPECT_DOUBLE_EQ (engine.getSampleRate(), 44100.0);
    EXPECT_EQ (events.prepared, 1);

    engine.removeLoudnessListener (&events);
}

TEST_F (AudioFile, AParameterResetClosesAnOpenFile)
{
    LoudnessAudioProcessor p ("QELTest");
    auto& engine = p.getLoudness();
    openAsALoadWould (p.getAudioFile());

    engine.resetParameters (true, true, true, nullptr);

    EXPECT_TRUE (p.getAudioFile().isFileClosed());
}

TEST_F (AudioFile, TheEnginePlaybackStateFollowsTransportAndPlayer)
{
    LoudnessAudioProcessor p ("QELTest");
    auto& engine = p.getLoudness();
    auto& playback = p.getPlaybackState();
    p.prepareToPlay (48000.0, 256);
    PlayHead head;
    p.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;

    enum class Player
    {
        idle,
        fading,
        running
    };
    struct Case
    {
        bool transportPlays;
        Player player;
        int expected;
    };
    // 3: the player is active and the transport plays; 2: only the transport plays; 1: otherwise.
    for (const auto& c : { Case { false, Player::idle, 1 }, Case { false, Player::fading, 1 },
                           Case { false, Player::running, 1 }, Case { true, Player::idle, 2 },
                           Case { true, Player::fading, 3 }, Case { true, Player::running, 3 } })
    {
        head.playing = c.transportPlays;
        playback.reset();
        p.setNonRealtime (false);
        if (c.player == Player::fading)
            playback.startFadeIn (48000.0);
        if (c.player == Player::running)
            p.setNonRealtime (true);

        buffer.clear();
        p.processBlock (buffer, midi);
        EXPECT_EQ (engine.getPlaybackState(), c.expected)
            << "transport " << c.transportPlays << " player " << static_cast<int> (c.player);
    }
    playback.reset();
    p.setNonRealtime (false);
    p.setPlayHead (nullptr);
}

TEST_F (AudioFile, AnyOwnerThatHostsTheFileRunsItsPlaybackAndExport)
{
    const auto folder = qel_test::makeScratchFolder ("qel-host");
    const struct Removed
    {
        juce::File folder;
        ~Removed() { folder.deleteRecursively(); }
    } removed { folder };
    const auto input = folder.getChildFile ("take.wav");
    ASSERT_TRUE (qel_test::writeWav (input, qel_test::makeTestSignal (2, 4800, 48000.0), 48000.0, 32));

    StandInHost host;
    host.engine.setChannelSet (juce::AudioChannelSet::stereo()); // the owner's output layout
    {
        LoudnessAudioFile file;
        file.engine = &host.engine;
        file.fadesEnabled = false;
        LoudnessAudioFilePlaybackState playback (&host);

        ASSERT_TRUE (file.loadFiles (playback, juce::StringArray (input.getFullPathName()), true)) << file.getLastError();
        // Prepared for the owner's rate, not the file's.
        EXPECT_EQ (playback.getSampleRate(), 44100.0);
        EXPECT_NE (playback.getResamplingSource(), nullptr);

        file.startPlayback (playback);
        EXPECT_TRUE (host.running);
        EXPECT_TRUE (file.isPlaying (playback));
        float loudest = 0.0f;
        for (int b = 0; b < 8; ++b) // well before the end of the file
        {
            juce::AudioBuffer<float> block (2, 256);
            file.renderPlayback (playback, block, true);
            loudest = std::max (loudest, block.getMagnitude (0, 0, 256));
        }
        EXPECT_GT (loudest, 0.1f);
        ASSERT_TRUE (host.running);
        file.stopPlayback (playback, true);
        EXPECT_FALSE (host.running);
        EXPECT_FALSE (file.isPlaying (playback));

        // The export keeps the owner's blocks out while it renders and lets them in again after.
        ASSERT_TRUE (file.exportFile (playback, folder.getChildFile ("out.wav").getFullPathName().toRawUTF8(), true))
            << file.getLastError();
        EXPECT_EQ (host.suspensions, (std::vector<bool> { true, false }));
        file.closeFile (&playback, true);
    }
}

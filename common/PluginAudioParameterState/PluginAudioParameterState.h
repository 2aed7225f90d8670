#pragma once

#include "PluginFloatParameter/PluginFloatParameter.h"
#include "PluginParams/PluginParams.h"
#include "PluginThreadMark/PluginThreadMark.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct PluginParamCounts
{
    int floats = 0;
    int ints = 0;
    int bools = 0;
};

// Ties the parameter store to the processor's host-visible JUCE parameters
// and to the state tree with its undo history.
//
// createHostParameters adds the host parameters in the product's fixed host
// order (which is the host index order) and installs each one's range in the
// store, so the store clamps every later value to what the host can represent.
// The tables below tie a host parameter back to its (kind, store index).
//
// Values travel both ways:
// - host to store: parameterValueChanged runs applyHostParameter (the
//   processor copies the value into its store), mirrors user edits made on the
//   message thread into the state tree as undoable changes, then runs
//   hostParameterChanged;
// - store to host: setHostFloat/Int/Bool push a store change into the host
//   parameter while changeSource carries the store change's source, so the
//   echo that comes back finds the store unchanged and is mirrored only when
//   it was a user edit (source false).
//
// Threads: the tables are filled on the constructing thread before the
// processor is handed to the host and only read afterwards.
// parameterValueChanged may run on any thread (host automation arrives on the
// audio thread); user edits reach the tree and the undo manager only on the
// message thread. Every change of the tree or the undo history is made under
// the state lock (the store's state-change lock once createHostParameters has
// met the store), so a state restore or a program change on a host thread
// never runs beside them. The source of a store change being pushed to a host
// parameter is the pushing thread's own (host threads, the message thread and
// blocks push at once); writingTree and applyingTree are plain fields that
// only the message thread sets and reads.
class PluginAudioParameterState : public juce::AudioProcessorParameter::Listener,
                                  public juce::ValueTree::Listener
{
public:
    PluginAudioParameterState (juce::AudioProcessor& processorToUse, PluginParamCounts counts);

    // Unregisters from the host parameters it created, so it must go before
    // the processor's parameters do (as a base after juce::AudioProcessor, or
    // a member declared after the processor).
    ~PluginAudioParameterState() override;

    PluginAudioParameterState (const PluginAudioParameterState&) = delete;
    PluginAudioParameterState& operator= (const PluginAudioParameterState&) = delete;

    //==============================================================================
    // Host layout.

    // Creates every host parameter of the store's definitions, in host order.
    // Parameters marked plug-in-host-only are skipped inside the standalone
    // application. Run once, after the store holds its defaults. From here on
    // the store's state-change lock is the state lock.
    void createHostParameters (PluginParams& store);

    // A skew centre of +infinity means none.
    void addFloatParameter (PluginParams& store, int index, bool automatable, bool symmetricSkew,
                            float min, float max, float step, float skewCentre);
    void addIntParameter (PluginParams& store, int index, int min, int max, bool automatable);
    void addBoolParameter (PluginParams& store, int index, bool automatable);

    // The store parameter behind a host index; kind -1 and index -1 when there is none.
    struct StoreIndex
    {
        int kind = -1; // a PluginParamKind code
        int index = -1;
    };

    StoreIndex getStoreIndexOfHost (int hostIndex) const noexcept;

    // The host parameter of a store index; null when the host does not see it. A float's range
    // changes by publishRange only (see PluginFloatParameter).
    PluginFloatParameter* getHostFloatParameter (int index) const noexcept;
    juce::AudioParameterInt* getHostIntParameter (int index) const noexcept;
    juce::AudioParameterBool* getHostBoolParameter (int index) const noexcept;

    // Whether the host parameter holds the value the store holds. A host parameter keeps only its
    // 0..1 form, so a number the store holds exactly (a preset's 4.0 or 0.4) comes back from it a
    // few bits off (4.0000019, 0.39999998); the store's number is the one to keep and to save.
    static bool holdsStoredValue (const juce::AudioParameterFloat& parameter, float stored) noexcept;

    // JUCE parameter skew that puts skewCentre at mid travel of min..max.
    static float skewForCentre (float min, float max, float skewCentre) noexcept;

    //==============================================================================
    // Store to host. The index is a store index; a bad or unexposed index
    // returns false and does nothing. A float is snapped to the parameter's
    // interval and clamped to its range first; a NaN is never sent to a host.
    // Inside a block (PluginBlockScope) nothing that locks: the value is set
    // without JUCE's listeners and told to this bridge and to the host's block
    // report (PluginBlockParameterChange); the editor's controls poll.
    bool setHostFloat (int index, float value, bool source);
    bool setHostInt (int index, int value, bool source);
    bool setHostBool (int index, bool value, bool source);

    // The host parameter's default in plain units; the fallback for a bad or
    // unexposed index.
    float getFloatDefault (int index, float fallback) const;
    int getIntDefault (int index, int fallback) const;
    bool getBoolDefault (int index, bool fallback) const; // normalised default above 0.5

    //==============================================================================
    // Host to store.
    void parameterValueChanged (int hostIndex, float newValue) override;
    void parameterGestureChanged (int hostIndex, bool gestureIsStarting) override;

    // Called first for every host change: derived processors copy the value
    // into their store here.
    virtual void applyHostParameter (int hostIndex, float newValue);
    // Called last for every host change.
    virtual void hostParameterChanged (int hostIndex, float newValue);
    // True keeps a parameter (kind: a PluginParamKind code) out of the state
    // tree and the undo history: outputs the processing side writes.
    virtual bool isTransientParameter (int kind, int index) const;

    // Host changes that the thread they arrived on could not copy into the
    // store (the state lock was taken), by host index: marked here, copied
    // later from the host parameter's value then. Marking and taking allocate
    // and lock nothing; both work on any thread once createHostParameters has
    // run.
    void leaveHostChange (int hostIndex) noexcept;
    bool hasLeftHostChanges() const noexcept { return anyLeftHostChange.load (std::memory_order_acquire); }

    // Calls fn (hostIndex) for every host change left, each taken (cleared)
    // before its call.
    template <typename Fn>
    void takeLeftHostChanges (Fn&& fn)
    {
        if (! anyLeftHostChange.exchange (false, std::memory_order_acq_rel))
            return;

        for (int i = 0; i < leftHostChangesSize; ++i)
            if (leftHostChanges[(size_t) i].exchange (false, std::memory_order_acq_rel))
                fn (i);
    }

    //==============================================================================
    // State tree. Message thread only.

    // Gives the state tree a new, empty tree of the given type.
    void replaceStateTree (const juce::Identifier& type);

    const juce::ValueTree& getStateTree() const noexcept { return stateTree; }

    // Writes every host parameter's current value into the tree, without undo
    // and without reacting to its own writes.
    void writeParamsToTree();

    // writeParamsToTree, then the tree in JUCE's binary XML form. An invalid
    // tree writes nothing.
    void writeState (juce::MemoryBlock& destData);

    // Takes over a saved tree of the state tree's type and applies every
    // property that names a host parameter. Returns false, changing nothing,
    // for bytes that do not parse or a tree of another type.
    bool restoreState (const void* data, int sizeInBytes);

    // Pushes one tree value into the host parameter with that id (snapped and
    // clamped; a void value keeps the current one). False when no host
    // parameter has the id.
    bool applyTreeProperty (const juce::Identifier& propertyName, const juce::var& value);

    bool undo();
    bool redo();
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }

    // The millisecond counter that groups edits into undo steps: edits at most
    // 500 ms apart form one step. Tests inject their own counter.
    using MillisecondCounter = std::function<std::uint32_t()>;
    void setMillisecondCounter (MillisecondCounter counter);

    static constexpr std::uint32_t undoGroupingMs = 500;

    static bool isMeterCategory (int category) noexcept;
    static juce::String getCategoryName (int category);

    // The lock the tree and the undo history change under (see the class comment).
    std::recursive_mutex& getStateLock() noexcept { return stateLock != nullptr ? *stateLock : ownStateLock; }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

protected:
    juce::AudioProcessor& processor;

    // Host parameter per store index, null where the host does not see it. The
    // processor owns the parameters.
    std::vector<PluginFloatParameter*> floatParameters;
    std::vector<juce::AudioParameterInt*> intParameters;
    std::vector<juce::AudioParameterBool*> boolParameters;

    // Store index per host index, -1 where the host parameter is of another
    // kind. A map may be shorter than the host parameter list: missing
    // entries count as -1.
    std::vector<int> floatIndexOfHost;
    std::vector<int> intIndexOfHost;
    std::vector<int> boolIndexOfHost;

    // At most 30000 stored units, at least 30 kept transactions. Message thread only.
    juce::UndoManager undoManager { 30000, 30 };
    juce::ValueTree stateTree; // message thread only

    // The source of the store change this thread is pushing to a host parameter (false when it
    // pushes none): the change comes back to it, through the parameter's listeners, on the same
    // thread, and a change another thread makes meanwhile keeps its own source.
    bool isChangeSource() const noexcept { return changeSource.get(); }

    bool writingTree = false;  // writeParamsToTree is running
    bool applyingTree = false; // applyTreeProperty is pushing a tree value to the host

    std::uint32_t lastTransactionMs = 0; // counter value of the last mirrored edit; 0: none

private:
    PluginThreadFlag changeSource; // per thread: see isChangeSource

    std::recursive_mutex* stateLock = nullptr; // the store's, set by createHostParameters
    std::recursive_mutex ownStateLock;         // until then

    int addToProcessor (juce::AudioProcessorParameter* parameter);
    void setInBlock (juce::AudioProcessorParameter& parameter, float normalised, bool source);
    static void recordHostIndex (std::vector<int>& map, int hostIndex, int storeIndex);
    void beginUndoTransaction (const juce::String& name);
    void mirrorIntoTree (juce::AudioProcessorParameterWithID& parameter, StoreIndex where);
    // An edit whose mirror found the state lock taken: mirrored again a little later, on the
    // message thread. Message thread only.
    void deferMirror (juce::AudioProcessorParameterWithID& parameter);
    void mirrorDeferredEdits();
    static constexpr int deferredMirrorRetryMs = 10;
    std::vector<juce::AudioProcessorParameterWithID*> deferredMirrors;
    // Expires with this object: a retry that comes later does nothing.
    std::shared_ptr<char> lifetime = std::make_shared<char>();

    MillisecondCounter millisecondCounter;

    std::unique_ptr<std::atomic<bool>[]> leftHostChanges; // per host index, sized by createHostParameters
    int leftHostChangesSize = 0;
    std::atomic<bool> anyLeftHostChange { false };
};

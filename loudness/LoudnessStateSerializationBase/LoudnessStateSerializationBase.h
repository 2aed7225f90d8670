#pragma once

#include "LoudnessParams/LoudnessParams.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// Empty common base of both serializer forms.
class LoudnessStateSerializationCommon
{
};

// Writes every saved parameter into a state tree as a property named by its
// id (floats as doubles, ints as ints, bools as bools) and reads it back,
// converting properties that earlier versions saved under superseded ids.
//
// The saved set: every parameter when there is no processor; with a processor
// exactly the parameters its host sees (found by id among the processor's
// parameters). The transient outputs gainReduction and gainChangeWrite are
// never stored and always read back as 0.
//
// Built on the stack around one write or read; it points at the store and the
// processor and owns nothing. Threads: runs inside the processor's state save
// and restore, under the processor's state mutex, on whatever thread the host
// uses; the store's setters notify listeners synchronously as values are read.
// The product uses the <false> form.
template <bool Variant>
class LoudnessStateSerializationBase : public LoudnessStateSerializationCommon
{
public:
    // params may be null: then writing and reading do nothing.
    explicit LoudnessStateSerializationBase (LoudnessParams* params, juce::AudioProcessor* processor = nullptr);
    virtual ~LoudnessStateSerializationBase() = default;

    bool isFloatSaved (int index) const noexcept;
    bool isIntSaved (int index) const noexcept;
    bool isBoolSaved (int index) const noexcept;

    // Writes the saved set: floats, then ints, then bools, in index order. With
    // useHostValues and a processor the host parameters' current values are
    // written, else the store's. The excluded listener (may be null) is not
    // told about the writes; the undo manager (may be null) records them.
    void writeState (juce::ValueTree& tree, bool useHostValues,
                     juce::ValueTree::Listener* excludedListener, juce::UndoManager* undoManager);

    // Reads the saved set in two passes (latency-flagged parameters first, so
    // block sizes and look-ahead settle before the rest), then migrates
    // properties of earlier versions. A missing property keeps the current
    // value; a value that cannot be converted (no number, or an int beyond the
    // int range) keeps it too. Every value goes through the store's setters with
    // the given change source. Reading never fails.
    void readState (const juce::ValueTree& tree, bool changeSource);

    // A new "LoudnessParameterState" tree holding the saved set.
    juce::ValueTree createParameterStateTree (bool useHostValues);

    static float migrateRatioToPercent (float ratio) noexcept { return ratio * 100.0f; }

    // Copies every current value to its host parameter, latency-flagged
    // parameters first, floats, ints and bools in index order per pass. The
    // bridge's setHostFloat / setHostInt / setHostBool (store index, value,
    // change source) ignore parameters the host does not see.
    template <typename Bridge>
    static void pushParamsToHost (PluginParams& params, Bridge& bridge, bool changeSource = true)
    {
        for (const bool latencyPass : { true, false })
        {
            for (int i = 0; i < PluginParams::numFloats; ++i)
                if (params.isLatencyParamFloat (i) == latencyPass)
                    bridge.setHostFloat (i, params.getFloat (i), changeSource);

            for (int i = 0; i < PluginParams::numInts; ++i)
                if (params.isLatencyParamInt (i) == latencyPass)
                    bridge.setHostInt (i, params.getInt (i), changeSource);

            for (int i = 0; i < PluginParams::numBools; ++i)
                if (params.isLatencyParamBool (i) == latencyPass)
                    bridge.setHostBool (i, params.getBool (i), changeSource);
        }
    }

private:
    void migrate (const juce::ValueTree& tree, bool changeSource);

    LoudnessParams* params = nullptr;
    bool hasHost = false;

    // Host parameter per store index, null where the host does not see it;
    // owned by the processor.
    std::vector<juce::AudioParameterFloat*> hostFloats;
    std::vector<juce::AudioParameterInt*> hostInts;
    std::vector<juce::AudioParameterBool*> hostBools;
};

extern template class LoudnessStateSerializationBase<false>;
extern template class LoudnessStateSerializationBase<true>;

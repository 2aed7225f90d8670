/*
 * Links the parameter store to the host's parameter objects and keeps their values in a value tree
 * for saving and undo. createHostParameters comes first, since it makes the parameters and index
 * maps the rest looks up. Values from the program go out through the setHost methods; each change
 * comes back through parameterValueChanged, which passes it to the virtual hooks and mirrors user
 * edits into the tree. Undo, redo and restore run the other way, from the tree to the parameters,
 * with flags that keep those changes from being mirrored again. The state lock guards the tree,
 * and is taken recursively by methods that call each other.
 */
#include "PluginAudioParameterState/PluginAudioParameterState.h"

#include "PluginBlockParameterChange/PluginBlockParameterChange.h"
#include "PluginBlockScope/PluginBlockScope.h"
#include "PluginNestingLimit/PluginNestingLimit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
// Each map reaches only as far as the last host parameter of its kind, so an index past the end is
// an ordinary case and means "not of this kind".
int entryOf (const std::vector<int>& map, int hostIndex) noexcept
{
    return (hostIndex >= 0 && (size_t) hostIndex < map.size()) ? map[(size_t) hostIndex] : -1;
}

// The definitions hold UTF-8, which the plain juce::String constructor for char pointers does not
// accept beyond ASCII.
juce::String textOf (const char* utf8)
{
    return juce::String::fromUTF8 (utf8);
}

// Null stands both for an index out of range and for a parameter that was not given to the host,
// so callers need one test for both.
template <typename Pointer>
Pointer slotOf (const std::vector<Pointer>& parameters, int index) noexcept
{
    return (index >= 0 && (size_t) index < parameters.size()) ? parameters[(size_t) index] : nullptr;
}

// The host parameter's own snapping (its snap function, else its
// interval), then its range. NaN stays NaN.
float snapToRange (const juce::NormalisableRange<float>& range, float value)
{
    const auto v = range.snapToLegalValue (value);

    // A range's own snap function need not clamp.
    if (std::isnan (v))
        return v;

    // An empty or reversed range gives its start for every number. With a range of 0 to 10, -3
    // becomes 0 and 12 becomes 10.
    return (v <= range.start || range.end <= range.start) ? range.start : juce::jmin (v, range.end);
}

// Taken as the base class because JUCE's own float, int and bool parameters declare
// getDefaultValue private. The result is normalised, 0 to 1.
float normalisedDefault (const juce::AudioProcessorParameter& p)
{
    return p.getDefaultValue();
}

// An int parameter is a list of items (units, types, sizes): discrete, so that
// hosts step through its values instead of offering a continuous lane (VST3
// reports the step count only for discrete parameters).
class SteppedIntParameter final : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

// Restores a flag also when an exception leaves the guarded call.
using ScopedFlag = juce::ScopedValueSetter<bool>;
using StateLock = std::lock_guard<std::recursive_mutex>;
} // namespace

// The slots are filled with null up front, so a lookup by store index works before any parameter
// exists. A negative count is taken as zero.
PluginAudioParameterState::PluginAudioParameterState (juce::AudioProcessor& processorToUse, PluginParamCounts counts)
    : processor (processorToUse),
      floatParameters ((size_t) juce::jmax (0, counts.floats), nullptr),
      intParameters ((size_t) juce::jmax (0, counts.ints), nullptr),
      boolParameters ((size_t) juce::jmax (0, counts.bools), nullptr),
      millisecondCounter ([] { return juce::Time::getMillisecondCounter(); })
{
}

PluginAudioParameterState::~PluginAudioParameterState()
{
    // The processor and its parameters must still exist here. A listener left behind would be
    // called after this object is gone.
    for (auto* p : processor.getParameters())
        p->removeListener (this);

    if (stateTree.isValid())
        stateTree.removeListener (this);
}

//==============================================================================
void PluginAudioParameterState::createHostParameters (PluginParams& store)
{
    const auto& defs = store.getDefinitions();
    const bool standalone = juce::JUCEApplicationBase::isStandaloneApp();
    // Only the address is kept, so the store has to outlive every use of this lock.
    stateLock = &store.getStateChangeMutex();

    // Host indices follow hostOrder but count only the parameters really added. Leaving one out in
    // the standalone program moves all later ones down by one, so store and host indices must be
    // matched through the maps.
    for (const auto& ref : defs.hostOrder)
    {
        switch (ref.kind)
        {
            case PluginParamKind::floatParam:
            {
                // The definition is read below without a bounds check, so an entry that names no
                // float parameter has to be dropped first.
                if (! defs.isFloat (ref.index))
                    break;

                const auto& d = defs.floats[(size_t) ref.index];

                // A parameter left out here keeps a null slot: setHostFloat then returns false for
                // it and getFloatDefault returns its fallback. The other two kinds behave alike.
                if (! (d.pluginHostOnly && standalone))
                    addFloatParameter (store, ref.index, d.automatable, d.symmetricSkew,
                                       d.hostMin, d.hostMax, d.hostStep, d.skewCentre);
                break;
            }

            case PluginParamKind::intParam:
            {
                if (! defs.isInt (ref.index))
                    break;

                const auto& d = defs.ints[(size_t) ref.index];

                if (! (d.pluginHostOnly && standalone))
                    addIntParameter (store, ref.index, d.hostMin, d.hostMax, d.automatable);
                break;
            }

            case PluginParamKind::boolParam:
            {
                if (! defs.isBool (ref.index))
                    break;

                const auto& d = defs.bools[(size_t) ref.index];

                if (! (d.pluginHostOnly && standalone))
                    addBoolParameter (store, ref.index, d.automatable);
                break;
            }
        }
    }

    // Sized once, after the last parameter was added. A parameter added later would have no flag,
    // and leaveHostChange would ignore it. The flags start as false.
    leftHostChangesSize = processor.getParameters().size();
    leftHostChanges = std::make_unique<std::atomic<bool>[]> ((size_t) leftHostChangesSize);
}

void PluginAudioParameterState::leaveHostChange (int hostIndex) noexcept
{
    if (hostIndex < 0 || hostIndex >= leftHostChangesSize)
        return;

    // The parameter's flag is set before the summary flag, both with release order, so a thread
    // that sees the summary through an acquiring read also sees the parameter's flag. The other
    // way round it could find the summary set and no parameter marked.
    leftHostChanges[(size_t) hostIndex].store (true, std::memory_order_release);
    anyLeftHostChange.store (true, std::memory_order_release);
}

// Solves p ^ skew = 0.5, where p is the share of the range below skewCentre. For 0 to 100 with the
// centre at 25, p is 0.25 and the skew 0.5, and 0.25 ^ 0.5 is 0.5. The centre must lie strictly
// between min and max: at max the divisor is zero, at min the skew becomes 0.
float PluginAudioParameterState::skewForCentre (float min, float max, float skewCentre) noexcept
{
    return std::log (0.5f) / std::log ((skewCentre - min) / (max - min));
}

void PluginAudioParameterState::addFloatParameter (PluginParams& store, int index, bool automatable, bool symmetricSkew,
                                                   float min, float max, float step, float skewCentre)
{
    const auto& defs = store.getDefinitions();
    // A parameter that is not known still goes to the host, but is recorded with -1, so
    // getStoreIndexOfHost finds no store entry for it and its changes never reach the tree.
    const bool known = defs.isFloat (index) && index < PluginParams::numFloats;

    // Installed before store.getFloat is read below, so the parameter starts from the value the
    // store holds with this range in place.
    if (known)
        store.setFloatRange (index, min, max, step);

    juce::NormalisableRange<float> range (min, max, step);
    // A symmetric skew of 0.5 gives more travel to values near the middle. For -24 to 24, the
    // value 6 sits at 0.75 of the travel instead of 0.625.
    range.skew = symmetricSkew ? 0.5f : 1.0f;
    range.symmetricSkew = symmetricSkew;

    // A finite centre overrides the symmetric skew; NaN or infinity means that no centre is
    // wanted.
    if (std::isfinite (skewCentre))
    {
        range.skew = skewForCentre (min, max, skewCentre);
        range.symmetricSkew = false;
    }

    auto attributes = juce::AudioParameterFloatAttributes().withAutomatable (automatable);

    if (known)
    {
        const auto& d = defs.floats[(size_t) index];
        attributes = attributes.withMeta (d.meta)
                         .withCategory (static_cast<juce::AudioProcessorParameter::Category> (d.category));
    }

    // The store's value at this moment becomes the parameter's default as well as its first value,
    // and getFloatDefault reports it later. A store already moved away from its defaults would
    // therefore change what a host resets to.
    auto* parameter = new PluginFloatParameter (juce::ParameterID { textOf (defs.getFloatId (index)), 1 },
                                                textOf (defs.getFloatName (index)),
                                                range,
                                                store.getFloat (index),
                                                attributes);

    // A parameter outside the slots stays with the processor, but the setters cannot reach it and
    // writeParamsToTree does not save it.
    if (index >= 0 && (size_t) index < floatParameters.size())
        floatParameters[(size_t) index] = parameter;

    recordHostIndex (floatIndexOfHost, addToProcessor (parameter), known ? index : -1);
}

void PluginAudioParameterState::addIntParameter (PluginParams& store, int index, int min, int max, bool automatable)
{
    const auto& defs = store.getDefinitions();
    const bool known = defs.isInt (index) && index < PluginParams::numInts;

    // As for floats, the range comes before the store's value is read for the default.
    if (known)
        store.setIntRange (index, min, max);

    auto attributes = juce::AudioParameterIntAttributes().withAutomatable (automatable);

    // No category is set for int and bool parameters, so they keep JUCE's generic one and never
    // count as meters.
    if (known)
        attributes = attributes.withMeta (defs.ints[(size_t) index].meta);

    auto* parameter = new SteppedIntParameter (juce::ParameterID { textOf (defs.getIntId (index)), 1 },
                                               textOf (defs.getIntName (index)),
                                               min, max,
                                               store.getInt (index),
                                               attributes);

    if (index >= 0 && (size_t) index < intParameters.size())
        intParameters[(size_t) index] = parameter;

    recordHostIndex (intIndexOfHost, addToProcessor (parameter), known ? index : -1);
}

void PluginAudioParameterState::addBoolParameter (PluginParams& store, int index, bool automatable)
{
    const auto& defs = store.getDefinitions();
    const bool known = defs.isBool (index) && index < PluginParams::numBools;

    // The free range: installed so the store knows the parameter is host-visible,
    // but nothing is forced.
    if (known)
        store.setBoolRange (index, false, true);

    auto attributes = juce::AudioParameterBoolAttributes().withAutomatable (automatable);

    if (known)
        attributes = attributes.withMeta (defs.bools[(size_t) index].meta);

    auto* parameter = new juce::AudioParameterBool (juce::ParameterID { textOf (defs.getBoolId (index)), 1 },
                                                    textOf (defs.getBoolName (index)),
                                                    store.getBool (index),
                                                    attributes);

    if (index >= 0 && (size_t) index < boolParameters.size())
        boolParameters[(size_t) index] = parameter;

    recordHostIndex (boolIndexOfHost, addToProcessor (parameter), known ? index : -1);
}

int PluginAudioParameterState::addToProcessor (juce::AudioProcessorParameter* parameter)
{
    // The count before adding is the index the new parameter gets, so it has to be read first.
    const auto hostIndex = processor.getParameters().size();
    processor.addParameter (parameter); // the processor owns it from here
    // Listening starts only now, so building a parameter triggers no parameterValueChanged.
    parameter->addListener (this);
    return hostIndex;
}

void PluginAudioParameterState::recordHostIndex (std::vector<int>& map, int hostIndex, int storeIndex)
{
    // Gaps are filled with -1 for parameters of other kinds. An int at host index 0 followed by a
    // float with store index 5 makes floatIndexOfHost { -1, 5 }.
    if ((size_t) hostIndex >= map.size())
        map.resize ((size_t) hostIndex + 1, -1);

    map[(size_t) hostIndex] = storeIndex;
}

PluginAudioParameterState::StoreIndex PluginAudioParameterState::getStoreIndexOfHost (int hostIndex) const noexcept
{
    // Each host index is recorded in one map only, so at most one of these lookups succeeds and
    // their order does not matter.
    if (const auto i = entryOf (floatIndexOfHost, hostIndex); i >= 0)
        return { static_cast<int> (PluginParamKind::floatParam), i };

    if (const auto i = entryOf (intIndexOfHost, hostIndex); i >= 0)
        return { static_cast<int> (PluginParamKind::intParam), i };

    if (const auto i = entryOf (boolIndexOfHost, hostIndex); i >= 0)
        return { static_cast<int> (PluginParamKind::boolParam), i };

    // Callers test kind >= 0 to tell a stored parameter from this default result.
    return {};
}

PluginFloatParameter* PluginAudioParameterState::getHostFloatParameter (int index) const noexcept
{
    return slotOf (floatParameters, index);
}

juce::AudioParameterInt* PluginAudioParameterState::getHostIntParameter (int index) const noexcept
{
    return slotOf (intParameters, index);
}

juce::AudioParameterBool* PluginAudioParameterState::getHostBoolParameter (int index) const noexcept
{
    return slotOf (boolParameters, index);
}

bool PluginAudioParameterState::holdsStoredValue (const juce::AudioParameterFloat& parameter, float stored) noexcept
{
    const float held = parameter.get();
    // A stored value can change slightly on its way through the normalised form and the range's
    // steps, so a value that ends up at the held one after the same trip counts as held. NaN and
    // infinity are kept out of the conversion.
    return held == stored || (std::isfinite (stored) && parameter.convertFrom0to1 (parameter.convertTo0to1 (stored)) == held);
}

//==============================================================================
bool PluginAudioParameterState::setHostFloat (int index, float value, bool source)
{
    auto* parameter = getHostFloatParameter (index);

    // False means only that the host has no such parameter. True does not promise a change: a NaN
    // or an equal value also returns true.
    if (parameter == nullptr)
        return false;

    const auto snapped = snapToRange (parameter->getNormalisableRange(), value);

    // A host cannot represent NaN; the host parameter keeps its last value.
    if (std::isnan (snapped))
        return true;

    if (PluginBlockScope::isInsideBlock())
    {
        // Compared after snapping, so a difference smaller than the step is not reported. In a
        // range from 0 in steps of 0.5, 1.1 snaps to 1.0 and sends nothing when the parameter is
        // already there.
        if (parameter->get() != snapped)
            setInBlock (*parameter, parameter->convertTo0to1 (snapped), source);
        return true;
    }

    // The assignment below calls the listeners, this object included, before it returns. The flag
    // must be up by then, because parameterValueChanged asks isChangeSource whether to record an
    // undo step.
    const PluginThreadFlag::Scope flag (changeSource, source);
    *parameter = snapped;
    return true;
}

bool PluginAudioParameterState::setHostInt (int index, int value, bool source)
{
    auto* parameter = getHostIntParameter (index);

    if (parameter == nullptr)
        return false;

    if (PluginBlockScope::isInsideBlock())
    {
        // The parameter works in normalised values, so the integer goes through its range before
        // it is set.
        if (parameter->get() != value)
            setInBlock (*parameter, parameter->convertTo0to1 ((float) value), source);
        return true;
    }

    const PluginThreadFlag::Scope flag (changeSource, source);
    *parameter = value;
    return true;
}

bool PluginAudioParameterState::setHostBool (int index, bool value, bool source)
{
    auto* parameter = getHostBoolParameter (index);

    if (parameter == nullptr)
        return false;

    if (PluginBlockScope::isInsideBlock())
    {
        // A bool needs no range: its normalised values are simply 1 and 0.
        if (parameter->get() != value)
            setInBlock (*parameter, value ? 1.0f : 0.0f, source);
        return true;
    }

    const PluginThreadFlag::Scope flag (changeSource, source);
    *parameter = value;
    return true;
}

void PluginAudioParameterState::setInBlock (juce::AudioProcessorParameter& parameter, float normalised, bool source)
{
    // JUCE tells a parameter's listeners under the parameter's listener lock, which the message
    // thread holds while its own listeners run (an undo step, the editor's controls), and they
    // would ask which thread this is under another lock: inside a block the value is set without
    // them. This bridge hears of it as a listener would; the host, through the wrapper's block
    // report, with the block; the editor's controls poll.
    const PluginThreadFlag::Scope flag (changeSource, source);
    // Set before the calls below, so that whatever they reach reads the new value from the
    // parameter. setValue itself tells nobody, which is why both reports follow by hand.
    parameter.setValue (normalised);
    const int hostIndex = parameter.getParameterIndex();
    parameterValueChanged (hostIndex, normalised);
    PluginBlockParameterChange::report (processor, hostIndex, normalised);
}

float PluginAudioParameterState::getFloatDefault (int index, float fallback) const
{
    // The normalised default goes back through the range, skew included, to give the value in the
    // parameter's own units.
    if (auto* p = getHostFloatParameter (index))
        return p->convertFrom0to1 (normalisedDefault (*p));

    return fallback;
}

int PluginAudioParameterState::getIntDefault (int index, int fallback) const
{
    // Rounded, not truncated: the float conversion can land just below a whole number, and
    // 6.9999995 would otherwise become 6.
    if (auto* p = getHostIntParameter (index))
        return juce::roundToInt (p->getNormalisableRange().convertFrom0to1 (normalisedDefault (*p)));

    return fallback;
}

bool PluginAudioParameterState::getBoolDefault (int index, bool fallback) const
{
    if (auto* p = getHostBoolParameter (index))
        return normalisedDefault (*p) > 0.5f;

    return fallback;
}

//==============================================================================
void PluginAudioParameterState::parameterValueChanged (int hostIndex, float newValue)
{
    // Runs for every change, before any test, on whichever thread made it. An override has to be
    // fit for the audio thread.
    applyHostParameter (hostIndex, newValue);

    const auto where = getStoreIndexOfHost (hostIndex);
    // A transient parameter is kept out of the undo history here and skipped by applyTreeProperty
    // on restore, though writeParamsToTree still writes its value.
    const bool transient = where.kind >= 0 && isTransientParameter (where.kind, where.index);

    // Only user edits made on the message thread become undoable tree
    // changes; automation on the audio thread and the program's own changes
    // update the store only. Inside a block (whichever thread runs it) the
    // message manager is not asked: it answers under a lock of its own.
    if (where.kind >= 0
        && ! transient
        && ! PluginBlockScope::isInsideBlock()
        && juce::MessageManager::existsAndIsCurrentThread()
        && ! isChangeSource() && ! writingTree && ! applyingTree
        && ! undoManager.isPerformingUndoRedo()
        && hostIndex < processor.getParameters().size())
    {
        auto* parameter = processor.getParameters()[hostIndex];

        // Meters show results rather than settings, so they make no undo steps. The ID is needed
        // because the tree names its properties by it.
        if (! isMeterCategory (static_cast<int> (parameter->getCategory())))
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                mirrorIntoTree (*withId, where);
    }

    hostParameterChanged (hostIndex, newValue);
}

void PluginAudioParameterState::mirrorIntoTree (juce::AudioProcessorParameterWithID& parameter, StoreIndex where)
{
    // JUCE calls this listener holding the parameter's listener lock, and a restore on a host thread
    // holds the state lock while it sets the parameters, which takes their listener locks: waiting
    // here for the state lock could wait on a thread that waits for this one. A busy lock defers
    // the mirror; the saved state does not depend on it (writeState writes every parameter first),
    // only the undo history does.
    const std::unique_lock<std::recursive_mutex> lock (getStateLock(), std::try_to_lock);
    // The mutex is recursive, so a thread that already holds it gets through; only a hold by
    // another thread defers the edit.
    if (! lock.owns_lock())
    {
        deferMirror (parameter);
        return;
    }

    // Before replaceStateTree has made a tree there is nothing to mirror into.
    if (! stateTree.isValid())
        return;

    juce::var value;

    // The value is read from the parameter in its own units, with the types writeParamsToTree
    // uses, because the listener was given only the normalised one.
    switch (static_cast<PluginParamKind> (where.kind))
    {
        case PluginParamKind::floatParam:
            if (auto* p = getHostFloatParameter (where.index))
                value = (double) p->get();
            break;
        case PluginParamKind::intParam:
            if (auto* p = getHostIntParameter (where.index))
                value = p->get();
            break;
        case PluginParamKind::boolParam:
            if (auto* p = getHostBoolParameter (where.index))
                value = p->get();
            break;
    }

    // Still void when the parameter has no slot.
    if (value.isVoid())
        return;

    // Has to come before the property is set, so that the change lands in the right undo step.
    beginUndoTransaction (parameter.getName (64));

    // Not excluding this listener: JUCE's undo action replays the exclusion on
    // redo, and a redo must reach the parameters just as an undo does.
    // valueTreePropertyChanged ignores everything but undo and redo anyway.
    stateTree.setProperty (parameter.paramID, value, &undoManager);
}

void PluginAudioParameterState::deferMirror (juce::AudioProcessorParameterWithID& parameter)
{
    // Each parameter waits only once, however often it is edited meanwhile, because the retry
    // reads its latest value. The list has no lock of its own: edits arrive here on the message
    // thread and the timer runs there too.
    if (std::find (deferredMirrors.begin(), deferredMirrors.end(), &parameter) == deferredMirrors.end())
        deferredMirrors.push_back (&parameter);
    if (deferredMirrors.size() > 1)
        return; // a retry is already on its way

    // Retried on the message thread after the restore that holds the lock has had time to finish.
    juce::Timer::callAfterDelay (deferredMirrorRetryMs, [this, alive = std::weak_ptr<char> (lifetime)] {
        // The weak pointer expires with this object, so a timer that fires later does not touch
        // it.
        if (alive.lock() != nullptr)
            mirrorDeferredEdits();
    });
}

void PluginAudioParameterState::mirrorDeferredEdits()
{
    // The list is emptied before the loop because mirrorIntoTree may find the lock busy again and
    // add to it. Looping over the member would then break the iteration, and a list that was not
    // empty would keep deferMirror from starting the next timer. A timer that finds nothing
    // waiting does nothing.
    auto pending = std::exchange (deferredMirrors, {});
    for (auto* parameter : pending)
    {
        const auto hostIndex = parameter->getParameterIndex();
        const auto where = getStoreIndexOfHost (hostIndex);
        // Mirrored as the edit it was: the parameter's value now, which is also what a restore
        // that ran in between left it at (then nothing changes in the tree).
        if (where.kind >= 0)
            mirrorIntoTree (*parameter, where);
    }
}

void PluginAudioParameterState::beginUndoTransaction (const juce::String& name)
{
    // Undo and redo replay existing steps, so no new one may begin during them.
    if (undoManager.isPerformingUndoRedo())
        return;

    const auto now = millisecondCounter();

    // Zero marks that no edit is there to join. The time runs from the previous edit, not the
    // first, so a long drag with short gaps stays one step, and edits of other parameters within
    // that time join it too. The unsigned difference survives the counter's wrap: from 0xFFFFFFF0
    // to 0x10 it is 32 ms.
    if (lastTransactionMs == 0 || (std::uint32_t) (now - lastTransactionMs) > undoGroupingMs)
        undoManager.beginNewTransaction (name);

    lastTransactionMs = now;
}

void PluginAudioParameterState::setMillisecondCounter (MillisecondCounter counter)
{
    // An empty function is ignored, since beginUndoTransaction calls the counter without a check.
    if (counter != nullptr)
        millisecondCounter = std::move (counter);
}

// Gestures play no part in undo, whose steps are grouped by time alone.
void PluginAudioParameterState::parameterGestureChanged (int, bool) {}

void PluginAudioParameterState::applyHostParameter (int, float) {}

void PluginAudioParameterState::hostParameterChanged (int, float) {}

// Unless overridden, every parameter takes part in undo and restore.
bool PluginAudioParameterState::isTransientParameter (int, int) const { return false; }

//==============================================================================
void PluginAudioParameterState::replaceStateTree (const juce::Identifier& type)
{
    const StateLock lock (getStateLock());
    // Taken off first, because assigning to a tree that has listeners reports a redirect to them.
    // The new tree holds no properties until an edit or writeParamsToTree adds them.
    stateTree.removeListener (this);
    stateTree = juce::ValueTree (type);
    stateTree.addListener (this);
}

void PluginAudioParameterState::writeParamsToTree()
{
    const StateLock lock (getStateLock());

    if (! stateTree.isValid())
        return;

    // While this is up, neither parameterValueChanged nor valueTreePropertyChanged acts on
    // changes.
    ScopedFlag flag (writingTree, true);

    // Written without the undo manager, so saving adds no undo step. Slots of parameters the host
    // was not given are null and leave no property.
    for (auto* p : floatParameters)
        if (p != nullptr)
            stateTree.setPropertyExcludingListener (this, p->paramID, (double) p->get(), nullptr);

    for (auto* p : intParameters)
        if (p != nullptr)
            stateTree.setPropertyExcludingListener (this, p->paramID, p->get(), nullptr);

    for (auto* p : boolParameters)
        if (p != nullptr)
            stateTree.setPropertyExcludingListener (this, p->paramID, p->get(), nullptr);
}

void PluginAudioParameterState::writeState (juce::MemoryBlock& destData)
{
    const StateLock lock (getStateLock());
    // The tree has to be refreshed first, since automation and the program's own changes reach the
    // parameters without being mirrored. Both steps share one hold of the lock, so a restore
    // cannot swap the tree between them.
    writeParamsToTree();

    // Without a tree, destData is left as it was.
    if (! stateTree.isValid())
        return;

    if (auto xml = stateTree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

bool PluginAudioParameterState::restoreState (const void* data, int sizeInBytes)
{
    // The current tree is needed because its type decides below whether the data belongs here.
    if (data == nullptr || sizeInBytes <= 0 || ! stateTree.isValid())
        return false;

    juce::String refusal;
    // Parsed before the lock is taken, as this works only on the given data and locals and need
    // not hold up other threads.
    const auto xml = PluginNestingLimit::xmlFromStateBlob (data, sizeInBytes, refusal);

    if (refusal.isNotEmpty())
        juce::Logger::writeToLog ("QEL Tonlane: cannot restore the state: " + refusal);

    if (xml == nullptr)
        return false;

    auto restored = juce::ValueTree::fromXml (*xml);
    const StateLock lock (getStateLock());

    // A tree of another type is refused before anything is changed, so the current state and its
    // undo history survive a failed restore.
    if (! restored.isValid() || restored.getType() != stateTree.getType())
        return false;

    // The assignment tells this listener about the redirect, which starts the
    // next edit in a new undo step; the old history belongs to the old tree.
    stateTree = restored;
    undoManager.clearUndoHistory();

    // Goes by the properties the tree has, so a parameter that the saved state does not mention
    // keeps its current value.
    for (int i = 0; i < stateTree.getNumProperties(); ++i)
    {
        const auto name = stateTree.getPropertyName (i);
        applyTreeProperty (name, stateTree[name]);
    }

    return true;
}

bool PluginAudioParameterState::applyTreeProperty (const juce::Identifier& propertyName, const juce::var& value)
{
    const auto& parameters = processor.getParameters();

    for (int hostIndex = 0; hostIndex < parameters.size(); ++hostIndex)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[hostIndex]);

        // Property names are parameter IDs. From a match on, the method returns true even when the
        // value is not applied, because true means only that the property belongs to a parameter.
        if (withId == nullptr || withId->paramID != propertyName.toString())
            continue;

        const auto where = getStoreIndexOfHost (hostIndex);

        if (where.kind >= 0 && isTransientParameter (where.kind, where.index))
            return true;

        auto send = [this, withId] (float normalised) {
            // setValueNotifyingHost calls parameterValueChanged before it returns. Without this
            // flag a restore on the message thread would be recorded there as a user's edit.
            ScopedFlag flag (applyingTree, true);
            withId->setValueNotifyingHost (normalised);
        };

        if (auto* p = dynamic_cast<juce::AudioParameterFloat*> (withId))
        {
            const auto current = p->get();
            // A void value means that the tree has no such property, and the parameter stays as it
            // is. A saved value outside today's range is brought inside it.
            const auto wanted = value.isVoid() ? current : snapToRange (p->getNormalisableRange(), (float) value);

            if (std::isnan (wanted))
                return true; // a host cannot represent NaN: keep the current value

            // An equal value is not sent, so the host hears only of real changes.
            if (wanted != current)
                send (p->convertTo0to1 (wanted));
        }
        else if (auto* pi = dynamic_cast<juce::AudioParameterInt*> (withId))
        {
            const auto current = pi->get();
            const auto& range = pi->getNormalisableRange();
            // With a range of 0 to 3, a saved 7 becomes 3.
            const auto wanted = value.isVoid() ? current
                                               : juce::jlimit ((int) range.start, (int) range.end, (int) value);

            if (wanted != current)
                send (range.convertTo0to1 ((float) wanted));
        }
        else if (auto* pb = dynamic_cast<juce::AudioParameterBool*> (withId))
        {
            const auto current = pb->get();
            const auto wanted = value.isVoid() ? current : (bool) value;

            if (wanted != current)
                send (wanted ? 1.0f : 0.0f);
        }

        return true;
    }

    // The tree may hold properties that belong to no parameter; they are passed over.
    return false;
}

bool PluginAudioParameterState::undo()
{
    // Held until the parameters are set as well, since the undo calls valueTreePropertyChanged,
    // which applies the restored value, before it returns.
    const StateLock lock (getStateLock());
    if (undoManager.canUndo() && undoManager.undo())
    {
        // Makes the next edit begin a step of its own, even if it follows within the grouping
        // time.
        lastTransactionMs = 0;
        return true;
    }

    return false;
}

bool PluginAudioParameterState::redo()
{
    // Redo takes the same path as undo: the tree changes first and the parameters follow through
    // the listener.
    const StateLock lock (getStateLock());
    if (undoManager.canRedo() && undoManager.redo())
    {
        lastTransactionMs = 0;
        return true;
    }

    return false;
}

void PluginAudioParameterState::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only undo and redo change the tree behind the parameters' back; every
    // other change came from the parameters in the first place.
    if (writingTree || tree != stateTree || ! undoManager.isPerformingUndoRedo())
        return;

    // The tree already holds the value that undo or redo put back; this brings the parameter into
    // line with it.
    applyTreeProperty (property, tree[property]);
}

void PluginAudioParameterState::valueTreeRedirected (juce::ValueTree& tree)
{
    // Other trees are ignored. For the state tree, zero starts a new undo step with the next edit.
    if (tree == stateTree)
        lastTransactionMs = 0;
}

bool PluginAudioParameterState::isMeterCategory (int category) noexcept
{
    // Spans the six meter categories that getCategoryName lists, both ends included.
    return category >= 0x20000 && category <= 0x20005;
}

juce::String PluginAudioParameterState::getCategoryName (int category)
{
    // The numbers are JUCE's AudioProcessorParameter::Category values, in which 0x10000 begins the
    // gains and 0x20000 the meters.
    switch (category)
    {
        case 0: return "genericParameter";
        case 0x10000: return "inputGain";
        case 0x10001: return "outputGain";
        case 0x20000: return "inputMeter";
        case 0x20001: return "outputMeter";
        case 0x20002: return "compressorLimiterGainReductionMeter";
        case 0x20003: return "expanderGateGainReductionMeter";
        case 0x20004: return "analysisMeter";
        case 0x20005: return "otherMeter";
        default: return "unknown";
    }
}

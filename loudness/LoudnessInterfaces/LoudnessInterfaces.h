#pragma once

// The plain, non-owning pointers through which windows, components and other
// classes reach the product's long-lived objects. Each holder keeps its own
// copy; a manager (the processor, the editor) owns the authoritative set and
// pushes it to its observers whenever it changes.

class Loudness;
class PluginLookAndFeelManager;
class LoudnessAudioProcessor;
class LoudnessAudioFile;
class LoudnessAudioProcessorEditor;
class LoudnessGuiStandard;
class LoudnessGuiComponents;
class LoudnessGuiRanges;

// The full set of eight pointers, as a manager stores and hands it on.
//
// The derived pointers follow their owners: the look-and-feel manager is the
// engine's own, and the three GUI parts are the editor's main GUI. The caller
// that knows those types fills them in; normalised() enforces that they are
// null whenever their owner is null.
struct LoudnessInterfaceLinks
{
    Loudness* engine = nullptr;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
    LoudnessAudioProcessor* processor = nullptr;
    LoudnessAudioFile* audioFile = nullptr;
    LoudnessAudioProcessorEditor* editor = nullptr;
    LoudnessGuiStandard* mainTab = nullptr;
    LoudnessGuiComponents* components = nullptr;
    LoudnessGuiRanges* ranges = nullptr;

    LoudnessInterfaceLinks normalised() const noexcept
    {
        auto links = *this;

        if (links.engine == nullptr)
            links.lookAndFeelManager = nullptr;

        if (links.editor == nullptr)
        {
            links.mainTab = nullptr;
            links.components = nullptr;
            links.ranges = nullptr;
        }

        return links;
    }

    bool operator== (const LoudnessInterfaceLinks&) const = default;
};

namespace LoudnessInterfaceSlots
{
// Every set holds the engine and its look-and-feel manager.
struct Core
{
    Loudness* engine = nullptr;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
};

template <bool present>
struct Processor
{};
template <>
struct Processor<true>
{
    LoudnessAudioProcessor* processor = nullptr;
};

template <bool present>
struct Editor
{};
template <>
struct Editor<true>
{
    LoudnessAudioFile* audioFile = nullptr;
    LoudnessAudioProcessorEditor* editor = nullptr;
};

template <bool present>
struct Gui
{};
template <>
struct Gui<true>
{
    LoudnessGuiStandard* mainTab = nullptr;
    LoudnessGuiComponents* components = nullptr;
    LoudnessGuiRanges* ranges = nullptr;
};
} // namespace LoudnessInterfaceSlots

// The interface set a class holds. The switches choose its pointers:
// withProcessor adds the audio processor, withEditor the audio file and the
// editor, withGui the three parts of the editor's main GUI; readsTree adds no
// pointer and only tells the tree-reading state serializer apart from the
// writing one. The product uses four sets:
//   <false, false, false, false>  engine, look-and-feel manager
//   <true,  false, false, false>  + processor (state writer)
//   <true,  false, false, true>   + processor (state reader)
//   <true,  true,  true,  false>  all eight (managers and observers)
//
// Thread rules: the pointers are plain values written only by the holder's
// manager (or the holder's constructor) on the message thread; a holder reads
// them only on the threads on which it is used.
template <bool withProcessor, bool withEditor, bool withGui, bool readsTree>
class LoudnessInterfaces : public LoudnessInterfaceSlots::Core,
                           public LoudnessInterfaceSlots::Processor<withProcessor>,
                           public LoudnessInterfaceSlots::Editor<withEditor>,
                           public LoudnessInterfaceSlots::Gui<withGui>
{
public:
    LoudnessInterfaces() = default;
    LoudnessInterfaces (const LoudnessInterfaces&) = default;
    LoudnessInterfaces& operator= (const LoudnessInterfaces&) = default;

    // Told before and after the pointers are replaced, so a holder can move
    // its listener registrations from the old objects to the new ones.
    virtual void interfacesAboutToChange() {}
    virtual void interfacesChanged() {}

    virtual ~LoudnessInterfaces() = default;

    // The pointers this set holds, the others null.
    LoudnessInterfaceLinks getInterfaceLinks() const noexcept
    {
        LoudnessInterfaceLinks links;
        links.engine = this->engine;
        links.lookAndFeelManager = this->lookAndFeelManager;

        if constexpr (withProcessor)
            links.processor = this->processor;

        if constexpr (withEditor)
        {
            links.audioFile = this->audioFile;
            links.editor = this->editor;
        }

        if constexpr (withGui)
        {
            links.mainTab = this->mainTab;
            links.components = this->components;
            links.ranges = this->ranges;
        }

        return links;
    }

protected:
    // Copies the pointers this set has room for; the others are dropped.
    void storeInterfaceLinks (const LoudnessInterfaceLinks& links) noexcept
    {
        this->engine = links.engine;
        this->lookAndFeelManager = links.lookAndFeelManager;

        if constexpr (withProcessor)
            this->processor = links.processor;

        if constexpr (withEditor)
        {
            this->audioFile = links.audioFile;
            this->editor = links.editor;
        }

        if constexpr (withGui)
        {
            this->mainTab = links.mainTab;
            this->components = links.components;
            this->ranges = links.ranges;
        }
    }
};

using LoudnessInterfacesFull = LoudnessInterfaces<true, true, true, false>;

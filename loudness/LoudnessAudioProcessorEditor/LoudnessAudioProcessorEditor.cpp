/*
 * Builds the loudness plug-in's window, runs it and takes it down again. The constructor makes the
 * OpenGL frame, then the content (main GUI or self-test view), then publishes the shared links,
 * sizes the window and attaches the context. Refresh requests pass through two atomic flags and
 * posted messages, so work asked for in bursts is done once on the message thread. Key presses
 * toggle snapshot states in the engine or call the processor's undo and redo, and queued files
 * travel to the processor by a posted command. The render callbacks only forward to the frame, so
 * the destructor detaches the context before it frees anything they use.
 */
#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"

#include "Loudness/Loudness.h"
#include "LoudnessGui/LoudnessGui.h"
#include "LoudnessGuiComponents/LoudnessGuiComponents.h"
#include "LoudnessGuiRanges/LoudnessGuiRanges.h"
#include "LoudnessTest/LoudnessTest.h"
#include "PluginEditorResizing/PluginEditorResizing.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginRunMode/PluginRunMode.h"
#include "PluginTestGui/PluginTestGui.h"
#include "PluginUiScale/PluginUiScale.h"
#include "PluginUnitTestRegistry/PluginUnitTestRegistry.h"

namespace
{
constexpr int miniModeIndex = static_cast<int> (PluginParamBool::miniMode);

bool isStandalone()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}

// The digit a key stands for (1 to 3), from the main row or the keypad, or 0. With Shift held, X
// reports the shifted symbol of the digit key; the common layouts' symbols count as the digit.
int shortcutDigit (const juce::KeyPress& key)
{
    // Digits are consecutive in both ranges, so one offset serves the main row and the keypad:
    // keypad 2 arrives as numberPad0 + 2 and gives 2.
    const int code = key.getKeyCode();
    for (int digit = 1; digit <= 3; ++digit)
        if (code == '0' + digit || code == juce::KeyPress::numberPad0 + digit)
            return digit;

    // Without Shift these symbols are keys of their own on some layouts: a plain # must not count
    // as 3.
    if (key.getModifiers().isShiftDown())
    {
        switch (code)
        {
            case '!': return 1;
            case '@':
            case '"': return 2;
            case '#':
            case 0xa3: // pound sign
            case 0xa7: // section sign
                return 3;
            default: break;
        }
    }
    return 0;
}

// Pass the letter in lower case: the test accepts it and its upper-case form, but an upper-case
// argument would match upper case alone.
bool isLetter (const juce::KeyPress& key, char letter)
{
    const int code = key.getKeyCode();
    return code == letter || code == juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) letter);
}
} // namespace

//==============================================================================
LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor (LoudnessAudioProcessor& processor, int width, int height)
    : LoudnessProcessorEditorBase (processor), selfTestMode (PluginRunMode::isUnitTestMode())
{
    // The frame comes first because the constructor and the renderer calls use it unchecked. Its
    // callback goes through postRefresh, which only sets flags and posts messages, so no GUI work
    // happens inside the callback.
    frame = std::make_unique<LoudnessOpenGLFrame> (LoudnessOpenGLFrame::Links {
        *this, openGLContext, *this, renderMutex, [this] (bool) { postRefresh(); }, {} });

    if (selfTestMode)
    {
        testGui = std::make_unique<PluginTestGui>();
        content = testGui.get();
    }
    else
    {
        mainGui = std::make_unique<LoudnessGui> (processor);
        content = mainGui.get();
    }

    {
        // This has to follow the creation of the main GUI, whose parts makeLinks reads, and
        // precede updateSizeAndScale, which may attach that GUI as an observer.
        const std::lock_guard<std::mutex> lock (renderMutex);
        setInterfaces (makeLinks());
    }
    frame->reloadShaderTexts();

    // The surface covers the whole editor, so it lets clicks through itself while its children
    // still receive them.
    surface.setInterceptsMouseClicks (false, true);
    addAndMakeVisible (surface);

    // This can call resized() while the content is set but not yet a child of the surface; only
    // its bounds change then.
    updateSizeAndScale (width, height);

    if (! selfTestMode)
    {
        // The surface takes ownership of the layer through release(); componentLayer and the frame
        // keep plain pointers to it. Repaints in the tree ask the context for a frame, as it does
        // not repaint continuously.
        auto layer = std::make_unique<PluginComponentLayer> (surface, [this] { openGLContext.triggerRepaint(); });
        componentLayer = layer.get();
        surface.setCachedComponentImage (layer.release());
        frame->setComponentLayer (componentLayer);

        // JUCE wants the renderer, the painting mode and the version chosen before the context is
        // attached, so attachTo stays last.
        openGLContext.setRenderer (this);
        openGLContext.setComponentPaintingEnabled (false);
        openGLContext.setContinuousRepainting (false);
        openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        openGLContext.attachTo (*this);
    }

    if (lookAndFeelManager != nullptr)
    {
        auto* laf = lookAndFeelManager->getLookAndFeel (ThemeSlot::normal);
        lookAndFeelManager->applyLookAndFeel (this, laf, ThemeSlot::normal, laf->changeCounter);

        if (isStandalone())
            if (auto* window = juce::TopLevelWindow::getTopLevelWindow (0))
            {
                window->setLookAndFeel (laf);
                // Remembered so that the destructor can take the look back from this window.
                styledTopLevelWindow = window;
            }
    }

    surface.addAndMakeVisible (content);
    // Set explicitly because updateSizeAndScale may return early, or leave the size as it was,
    // without any call to resized().
    surface.setBounds (getLocalBounds());
    content->setBounds (surface.getLocalBounds());

    // The tests start inside the constructor, so this stays last, when the test view is already in
    // the tree and has its bounds.
    if (selfTestMode)
    {
        PluginUnitTestRegistry registry;
        registry.addStarter (&LoudnessTest::startTests);
        registry.startAllTests (&testGui->getRunner());
    }
}

LoudnessAudioProcessorEditor::~LoudnessAudioProcessorEditor()
{
    // The window may be gone already, so its pointer is only compared with the live windows and
    // used once a match is found.
    if (styledTopLevelWindow != nullptr && isStandalone())
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (juce::TopLevelWindow::getTopLevelWindow (i) == styledTopLevelWindow)
                styledTopLevelWindow->setLookAndFeel (nullptr);

    // No command may reach this editor from here on.
    owner.removeEditor (this);

    if (! selfTestMode)
    {
        // Detaching stops the render callbacks, which use the frame and the layer. JUCE allows the
        // renderer to be changed only while the context is detached.
        openGLContext.detach();
        openGLContext.setRenderer (nullptr);
    }

    // Every observer lets go of the engine: listeners leave it before the GUI goes.
    {
        const std::lock_guard<std::mutex> lock (renderMutex);
        // The engine, look-and-feel manager, processor and audio file are left unset, while the
        // editor and GUI links stay filled because those objects still exist at this point.
        LoudnessInterfaceLinks empty;
        empty.editor = this;
        empty.mainTab = mainGui != nullptr ? &mainGui->getStandard() : nullptr;
        empty.components = mainGui != nullptr ? &mainGui->getStandard().getComponents() : nullptr;
        empty.ranges = mainGui != nullptr ? &mainGui->getStandard().getRanges() : nullptr;
        setInterfaces (empty);
    }

    // The GUI is an observer only if a sized call to updateSizeAndScale attached it.
    if (mainGui != nullptr && mainGuiAttached)
        removeObserver (*mainGui);

    // The content leaves the surface before it is deleted, and content is nulled so that resized()
    // and handleCommandMessage() skip it.
    surface.removeChildComponent (content);
    content = nullptr;
    testGui.reset();
    mainGui.reset();
    frame.reset();
}

LoudnessInterfaceLinks LoudnessAudioProcessorEditor::makeLinks() const
{
    LoudnessInterfaceLinks links;
    links.engine = owner.engine;
    links.lookAndFeelManager = owner.engine != nullptr ? owner.engine->getLookAndFeelManager() : nullptr;
    links.processor = &owner;
    links.audioFile = owner.LoudnessInterfaceSlots::Editor<true>::audioFile;
    // The method is const, but the links hold a pointer through which observers may change the
    // editor.
    links.editor = const_cast<LoudnessAudioProcessorEditor*> (this);

    // In self-test mode there is no main GUI, so these three links stay unset.
    if (mainGui != nullptr)
    {
        auto& standard = mainGui->getStandard();
        links.mainTab = &standard;
        links.components = &standard.getComponents();
        links.ranges = &standard.getRanges();
    }
    return links;
}

//==============================================================================
void LoudnessAudioProcessorEditor::updateSizeAndScale (int width, int height)
{
    // Both values must be given: 1200 with -1 counts as no size, and the minimum size is used
    // instead.
    const bool sizeSupplied = width != -1 && height != -1;
    // The capture run renders at its own scale; its settings choose it.
    const float scale = PluginRunMode::isCaptureMode() ? 1.0f : PluginUiScale::getScale();

    // uiScale starts at 1, so a call without a size at scale 1 changes nothing, while a supplied
    // size is applied even at an unchanged scale.
    if (scale == uiScale && ! sizeSupplied)
        return;

    uiScale = scale;

    if (selfTestMode)
    {
        makeEditorResizable (*this, selfTestMinimumWidth, selfTestMinimumHeight);
        if (! sizeSupplied)
            width = selfTestMinimumWidth, height = selfTestMinimumHeight;
    }
    else
    {
        makeEditorResizable (*this, minimumWidth, minimumHeight);

        // The main GUI is attached once, when the editor is built: that builds its whole tree.
        if (sizeSupplied && mainGui != nullptr && ! mainGuiAttached)
        {
            mainGuiAttached = true;
            addObserver (*mainGui);
        }
        // A scale change without a size returns the window to 1024 x 576 rather than keeping its
        // current size.
        if (! sizeSupplied)
            width = minimumWidth, height = minimumHeight;
    }

    adoptResizableCorner();
    PluginUiScale::applyScale (*this, width, height, scale);
}

void LoudnessAudioProcessorEditor::adoptResizableCorner()
{
    // JUCE makes the corner a child of the editor (again whenever the limits change); inside the
    // surface it is painted with the rest of the tree. The surface covers the editor, so the
    // corner's bounds, which JUCE keeps in the editor's coordinates, stay right.
    if (resizableCorner != nullptr && resizableCorner->getParentComponent() != &surface)
        surface.addChildComponent (resizableCorner.get());
}

void LoudnessAudioProcessorEditor::resized()
{
    surface.setBounds (getLocalBounds());
    if (content != nullptr)
        content->setBounds (surface.getLocalBounds());

    // Sizes taken in mini mode or in a test run are not remembered, so they do not replace the
    // user's normal window size.
    const bool mini = engine != nullptr && engine->getBool (miniModeIndex);
    if (! PluginRunMode::isTestMode() && ! mini)
        owner.rememberEditorSize (*this);
}

// Returning false leaves the key unused, so JUCE can offer it elsewhere. Ctrl is required for
// every shortcut here.
bool LoudnessAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCtrlDown())
        return false;

    // Inside a host these keys fall through: a letter gives digit 0 below, and the method returns
    // false.
    if (isStandalone())
    {
        if (isLetter (key, 'z') && ! mods.isShiftDown())
        {
            owner.undo();
            return true;
        }
        if ((isLetter (key, 'z') && mods.isShiftDown()) || isLetter (key, 'y'))
        {
            owner.redo();
            return true;
        }
    }

    const int digit = shortcutDigit (key);
    if (digit == 0 || engine == nullptr || (mods.isAltDown() && mods.isShiftDown()))
        return false;

    // Digit 0 has returned above, so the index is 0 to 2. Ctrl+Shift+2 on a US keyboard may arrive
    // as @, which gives digit 2, index 1, and toggles the display of the target snapshot.
    const MeasurementType types[] = { measurementSource, measurementTarget, measurementOutput };
    const auto type = types[digit - 1];

    if (mods.isAltDown())
        engine->setSnapshotFill (type, ! engine->getSnapshotFill (type));
    else if (mods.isShiftDown())
        engine->setSnapshotShow (type, ! engine->getSnapshotShow (type));
    else
        engine->setSnapshotEnabled (type, ! engine->getSnapshotEnabled (type));
    return true;
}

void LoudnessAudioProcessorEditor::postRefresh()
{
    // exchange returns the old value, so of several callers only the one that finds the flag clear
    // posts the message.
    if (! pendingRebuild.exchange (true))
        postCommandMessage (rebuildViews);
    if (! pendingSynchronise.exchange (true))
        postCommandMessage (synchroniseControls);
}

void LoudnessAudioProcessorEditor::handleCommandMessage (int commandId)
{
    // Counts deliveries for each command; the range check keeps an unexpected id from indexing
    // outside the array.
    if (commandId >= 0 && commandId < (int) handledCommands.size())
        ++handledCommands[(size_t) commandId];

    switch (commandId)
    {
        case 2:
            return;
        case parametersWereReset:
            if (mainGui != nullptr)
                mainGui->refreshAfterReset();
            return;
        case openQueuedFilesCommand:
            openQueuedFiles();
            return;
        default:
            break;
    }

    // Both flags are taken at once: whatever was asked for since the last delivery is served now,
    // and a later message finds nothing left to do.
    const bool rebuild = pendingRebuild.exchange (false);
    // After postRefresh two messages arrive: the first takes both flags and rebuilds, the second
    // finds both clear and does nothing. The flags are cleared before the work, so a request made
    // during it posts a new message.
    const bool sync = pendingSynchronise.exchange (false);

    if (content == nullptr)
        return;

    // A rebuild includes the synchronisation, so only one of the two is forwarded.
    if (rebuild)
    {
        ++forwardedRebuilds;
        content->handleCommandMessage (rebuildViews);
    }
    else if (sync)
    {
        ++forwardedSyncs;
        content->handleCommandMessage (synchroniseControls);
    }

    // Continuous repainting is off, so the changed content needs a frame requested here.
    if (rebuild || sync)
        openGLContext.triggerRepaint();
}

//==============================================================================
bool LoudnessAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    // The plug-in opens no file from its window.
    return false;
}

void LoudnessAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    queueFilesToOpen (files);
}

void LoudnessAudioProcessorEditor::queueFilesToOpen (const juce::StringArray& files)
{
    queuedFiles.addArray (files);
    // The argument means ignore case: where file names are not case-sensitive, Mix.wav and mix.wav
    // are queued once.
    queuedFiles.removeDuplicates (! juce::File::areFileNamesCaseSensitive());
    postCommandMessage (openQueuedFilesCommand);
}

void LoudnessAudioProcessorEditor::openQueuedFiles()
{
    juce::StringArray files;
    // The queue is emptied before opening, so files queued meanwhile wait for their own command,
    // and a second command that finds the queue empty opens nothing.
    files.swapWith (queuedFiles);
    if (! files.isEmpty())
        owner.openAudioFiles (files);
}

//==============================================================================
void LoudnessAudioProcessorEditor::newOpenGLContextCreated()
{
    // Runs on the render thread and uses the frame without a check, relying on the frame existing
    // from before attachTo until after detach.
    frame->newOpenGLContextCreated();
}

void LoudnessAudioProcessorEditor::renderOpenGL()
{
    frame->renderOpenGL();
}

void LoudnessAudioProcessorEditor::openGLContextClosing()
{
    frame->openGLContextClosing();
}

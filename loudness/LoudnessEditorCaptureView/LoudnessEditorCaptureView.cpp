#include "LoudnessEditorCaptureView/LoudnessEditorCaptureView.h"

#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessGui/LoudnessGui.h"
#include "LoudnessGuiComponents/LoudnessGuiComponents.h"
#include "LoudnessGuiStandard/LoudnessGuiStandard.h"

namespace
{
// Selects a tab, which stores the selection in the page state and rebuilds the page; a tab the
// container does not have changes nothing.
void selectTab (juce::TabbedComponent* tabs, int index)
{
    if (tabs != nullptr && index >= 0 && index < tabs->getNumTabs())
        tabs->setCurrentTabIndex (index);
}

// The control and every component between it and the editor are visible: it is on the page
// being shown. The editor's own visibility is its window's (the capture's may be off screen).
bool isShownIn (const juce::Component& control, const juce::Component& editor)
{
    for (auto* c = &control; c != nullptr; c = c->getParentComponent())
    {
        if (c == &editor)
            return true;
        if (! c->isVisible())
            return false;
    }
    return false;
}
} // namespace

LoudnessEditorCaptureView::LoudnessEditorCaptureView (LoudnessAudioProcessorEditor& e) : editor (e) {}

void LoudnessEditorCaptureView::setCaptureCaption (const juce::String& caption)
{
    captureCaption = caption;
    editor.getFrame().setCaptureCaption (caption.toStdString());
}

bool LoudnessEditorCaptureView::hasMainGui() const
{
    return editor.getMainGui() != nullptr;
}

void LoudnessEditorCaptureView::setZoom (bool on)
{
    if (auto* gui = editor.getMainGui())
        gui->getStandard().setVisualizationFullscreen (on);
}

void LoudnessEditorCaptureView::selectPage (int page)
{
    if (auto* gui = editor.getMainGui())
        selectTab (gui->getStandard().getMainTabs(), page);
}

void LoudnessEditorCaptureView::selectLevelerSection (int section)
{
    if (auto* gui = editor.getMainGui())
        selectTab (gui->getStandard().getLevelerTabs(), section);
}

void LoudnessEditorCaptureView::selectLimiterMeasure (int measure)
{
    if (auto* gui = editor.getMainGui())
        selectTab (gui->getStandard().getLimiterTabs(), measure);
}

void LoudnessEditorCaptureView::showPresetBrowser()
{
    if (auto* gui = editor.getMainGui())
    {
        gui->getStandard().positionPresetBrowser();
        gui->getStandard().openPresetBrowser();
    }
}

std::optional<juce::Rectangle<float>> LoudnessEditorCaptureView::getControlBounds (int kind, int index) const
{
    auto* gui = editor.getMainGui();
    if (gui == nullptr)
        return std::nullopt;

    auto& controls = gui->getStandard().getComponents();
    const juce::Component* control = kind == 0   ? static_cast<const juce::Component*> (controls.getSlider (index))
                                     : kind == 1 ? static_cast<const juce::Component*> (controls.getComboBox (index))
                                     : kind == 2 ? static_cast<const juce::Component*> (controls.getToggleButton (index))
                                                 : nullptr;
    // Only a control on the page being shown can be brought into view.
    if (control == nullptr || ! isShownIn (*control, editor))
        return std::nullopt;
    const auto bounds = editor.getLocalArea (control, control->getLocalBounds());
    if (! bounds.intersects (editor.getLocalBounds()))
        return std::nullopt; // moved out of view by the page layout
    return bounds.toFloat();
}

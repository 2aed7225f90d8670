/*
 * Builds a fixed set of sample widgets that can be painted without a visible window. WidgetColumn
 * fills its members with sample texts, values and states, marks variants through component
 * properties, then applies one slot's look-and-feel and finally sets its size, which triggers the
 * layout. Painter stands in for parts that exist only as drawing calls. WidgetSheet sets four such
 * columns side by side below a strip of slot names, and paintComponent turns a component into an
 * image. The manager is held by reference, so it must outlive columns and sheets.
 */
#pragma once

// Every widget kind the look-and-feel draws, in the variants the GUI uses,
// laid out in one column per look-and-feel slot. The drawing tests probe its
// pixels and the contact sheet writes it out as PNG.

#include "PluginLookAndFeel/PluginLookAndFeel.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "support/LookAndFeelThemes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace qel_test
{
// A component that paints with a function (for the look-and-feel parts that
// are not components of their own: menus, tooltips, title bars, sections).
struct Painter : juce::Component
{
    // Receives the Painter as well, so that the function can read the size and the look-and-feel
    // current at paint time.
    std::function<void (juce::Graphics&, Painter&)> paintFunction;
    void paint (juce::Graphics& g) override
    {
        // Calling an empty std::function would throw, so a Painter without a function paints
        // nothing.
        if (paintFunction)
            paintFunction (g, *this);
    }
};

// Stores a variant marker in the component's own property set. This neither repaints nor restyles
// the component, so the column sets its flags before the look-and-feel is applied.
inline void setFlag (juce::Component& c, const char* property, bool value = true)
{
    c.getProperties().set (property, value);
}

// One column of widgets, styled with the look-and-feel of one slot.
struct WidgetColumn : juce::Component
{
    // Also the distance between columns in WidgetSheet. The 10 px margins on both sides leave 280
    // px for each row.
    static constexpr int width = 300;

    // The order matters: widgets are filled and added first, then styled, then laid out by
    // setSize. The window is created off the desktop (last argument false), because it only serves
    // as the argument that the title bar drawing needs.
    WidgetColumn (PluginLookAndFeelManager& managerToUse, int slotToUse)
        : manager (managerToUse), slot (slotToUse),
          window ("QEL Tonlane", juce::Colours::black, juce::DocumentWindow::allButtons, false)
    {
        themed (plain, "Analyse");
        themed (toggled, "Active").setClickingTogglesState (true);
        toggled.setToggleState (true, juce::dontSendNotification);
        themed (highlighted, "Highlight");
        setFlag (highlighted, "highlight");
        // Forces the hover look, as no mouse is involved. It comes after themed() has made the
        // button visible, since a visibility change makes a JUCE button work out its state anew.
        themed (hovered, "Hover").setState (juce::Button::buttonOver);
        themed (subpage, "Settings");
        setFlag (subpage, "subpage");
        themed (back, "Back");
        setFlag (back, "subpage");
        setFlag (back, "subpageBack");

        const char* segmentTexts[] = { "M", "S", "I" };

        for (int i = 0; i < 3; ++i)
        {
            themed (segments[i], segmentTexts[i]).setClickingTogglesState (true);
            segments[i].setRadioGroupId (7);
            // Edges are joined only where a neighbour exists: segment 0 on the right, segment 1 on
            // both sides, segment 2 on the left.
            segments[i].setConnectedEdges ((i > 0 ? juce::Button::ConnectedOnLeft : 0) | (i < 2 ? juce::Button::ConnectedOnRight : 0));
        }

        // Set after all three share the radio group, so that exactly one segment is on, the middle
        // one with both edges joined.
        segments[1].setToggleState (true, juce::dontSendNotification);

        themed (switchOn, "Limit");
        setFlag (switchOn, "levelerLimiterMode");
        themed (switchOff, "Bypass");
        setFlag (switchOff, "levelerContourMode");
        themed (comboLike, "Preset: Mastering");
        setFlag (comboLike, "comboBoxLike");
        themed (icon, juce::String::charToString (0xe8b8)); // the "<settings>" glyph
        setFlag (icon, "symbolic");
        // Left without the "themed" flag on purpose, to show a text button that has not opted in.
        plainJuce.setButtonText ("Unthemed");
        addAndMakeVisible (plainJuce);

        toggleOn.setButtonText ("Adaptive level");
        toggleOn.setToggleState (true, juce::dontSendNotification);
        toggleOff.setButtonText ("Delay compensation");
        toggleNoShadow.setButtonText ("No panel");
        toggleNoShadow.setToggleState (true, juce::dontSendNotification);
        setFlag (toggleNoShadow, "noshadow");

        for (auto* t : { &toggleOn, &toggleOff, &toggleNoShadow })
            addAndMakeVisible (t);

        editor.setText ("-23.0 LUFS");
        flatEditor.setText ("Flat editor");
        setFlag (flatEditor, "flat");
        addAndMakeVisible (editor);
        addAndMakeVisible (flatEditor);

        label (caption, "Caption", false);
        label (themedLabel, "Themed label", true);
        label (highlightLabel, "Highlight", true);
        setFlag (highlightLabel, "highlight");
        label (accentLabel, "Accent", true);
        setFlag (accentLabel, "accent");
        label (mutedLabel, "Muted", true);
        setFlag (mutedLabel, "muted");
        setFlag (mutedLabel, "noshadow");
        label (multiline, "First line\r\nSecond line", true);
        setFlag (multiline, "multiline");

        slider (linear, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 0.0, 10.0, 6.0);
        slider (condensed, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, -24.0, 0.0, -6.0);
        // slider() gave a step of 24 / 100 = 0.24; this replaces it with whole steps. The value -6
        // stays valid, 18 steps above the minimum.
        condensed.setRange (-24.0, 0.0, 1.0);
        setFlag (condensed, "condensed");
        slider (twoValue, juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox, 0.0, 10.0, 5.0);
        // A two-value slider shows its minimum and maximum thumbs, so these two values define the
        // picture.
        twoValue.setMinAndMaxValues (2.0, 7.0, juce::dontSendNotification);
        slider (vertical, juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 0.0, 1.0, 0.7);
        slider (rotaryBipolar, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, -10.0, 10.0, 5.0);
        slider (rotary, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 0.0, 10.0, 3.0);
        slider (textboxOnly, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 0.0, 100.0, 42.0);
        setFlag (textboxOnly, "textboxOnly");

        // Ids count up from 1, because JUCE reserves 0 for "nothing selected". The first entry
        // therefore has id 1, which the next line selects.
        combo.addItemList ({ "K-weighting", "A-weighting", "C-weighting" }, 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        // No items are added here, so the box has no selection and shows this placeholder.
        emptyCombo.setTextWhenNothingSelected ("default");
        setFlag (highlightCombo, "highlight");
        highlightCombo.addItemList ({ "Highlighted" }, 1);
        highlightCombo.setSelectedId (1, juce::dontSendNotification);

        for (auto* c : { &combo, &emptyCombo, &highlightCombo })
            addAndMakeVisible (c);

        // The painters ask for their look-and-feel only when painting, so they can be wired up
        // here, before the styling. Capturing this is sound because they are members and end with
        // the column.
        menu.paintFunction = [this] (juce::Graphics& g, Painter& p) { paintMenu (g, p); };
        tooltip.paintFunction = [this] (juce::Graphics& g, Painter& p) {
            auto& laf = p.getLookAndFeel();
            laf.drawTooltip (g, tooltipText, p.getWidth(), p.getHeight());
        };
        titleBar.paintFunction = [this] (juce::Graphics& g, Painter& p) {
            // The title gets the width less 40 px on each side: 200 of 280 px. The null pointer
            // means no icon.
            p.getLookAndFeel().drawDocumentWindowTitleBar (window, g, p.getWidth(), p.getHeight(), 40, p.getWidth() - 80, nullptr, false);
        };
        section.paintFunction = [this] (juce::Graphics& g, Painter& p) {
            manager.drawSectionBackground (g, p.getLocalBounds());
            // Looked up through the painter, so the colour comes from the look-and-feel that
            // applies to this column.
            g.setColour (p.findColour (juce::Label::textColourId));
            g.setFont (manager.getHeadingFont (15.0f));
            g.drawText ("Section", p.getLocalBounds().reduced (12, 4), juce::Justification::centredLeft);
        };

        for (auto* p : { &menu, &tooltip, &titleBar, &section })
            addAndMakeVisible (p);

        for (auto [name, index] : { std::pair<const char*, int> { "Meter", 0 }, { "Contour", 1 }, { "Settings", 2 } })
            tabs.addTab (name, juce::Colours::transparentBlack, index);

        // Brings the middle tab to the front without a change message. The pixel test probes tab 1
        // for the indicator bar, so both must change together.
        tabs.setCurrentTabIndex (1, false);
        addAndMakeVisible (tabs);

        group.setText ("Levels");
        addAndMakeVisible (group);
        addAndMakeVisible (untitledGroup);

        // JUCE column ids must not be 0. Column 1 is also made the sorted one below, so the header
        // shows a sorted and an unsorted heading.
        header.addColumn ("Name", 1, 150);
        header.addColumn ("Value", 2, 110);
        header.setSortColumnId (1, true);
        addAndMakeVisible (header);

        themed (disabledButton, "Disabled").setEnabled (false);
        disabledToggle.setButtonText ("Disabled");
        disabledToggle.setToggleState (true, juce::dontSendNotification);
        disabledToggle.setEnabled (false);
        addAndMakeVisible (disabledToggle);
        slider (disabledSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 0.0, 10.0, 4.0);
        disabledSlider.setEnabled (false);
        disabledCombo.addItemList ({ "Disabled" }, 1);
        disabledCombo.setSelectedId (1, juce::dontSendNotification);
        disabledCombo.setEnabled (false);
        addAndMakeVisible (disabledCombo);

        // Styled last, as the GUI builders do: every child takes the look-and-feel
        // change (sliders and combo boxes remake their text boxes with it).
        auto* laf = manager.getLookAndFeel (slot);
        manager.applyLookAndFeel (this, laf, slot, laf->changeCounter);
        // The window is not a child of the column, so it has to be given the look-and-feel
        // separately.
        window.setLookAndFeel (laf);
        // A juce::TextEditor keeps the colour its text was inserted with, and setText ran above
        // under the default look-and-feel. This must therefore stay after the styling.
        PluginLookAndFeelManager::recolourTextEditors (this);

        // Calls resized() at once, so every child must be in place by now.
        setSize (width, 1330);
    }

    // Lets go of the look-and-feel while all members still exist. JUCE asserts if a LookAndFeel is
    // deleted while a component still refers to it, and the window needs its own call here too.
    ~WidgetColumn() override
    {
        window.setLookAndFeel (nullptr);
        setLookAndFeel (nullptr);
    }

    // Hands out rows from top to bottom. The 29 rows take 1018 px, their gaps 29 * 8 = 232 and the
    // margins 20, together 1270 of the 1330 px set in the constructor. A new row must fit into the
    // remaining 60 px or the height must grow, because removeFromTop gives only what is left and
    // later widgets would shrink to nothing.
    void resized() override
    {
        auto area = getLocalBounds().reduced (10);
        const auto row = [&area] (int height) {
            auto r = area.removeFromTop (height);
            area.removeFromTop (8);
            return r;
        };
        // Shares a row equally with 6 px between the parts. Three parts in 280 px get (280 - 12) /
        // 3 = 89 px each; the pixel lost to integer division stays free at the right.
        const auto split = [] (juce::Rectangle<int> r, std::initializer_list<juce::Component*> parts) {
            const int w = (r.getWidth() - 6 * ((int) parts.size() - 1)) / (int) parts.size();

            for (auto* c : parts)
            {
                c->setBounds (r.removeFromLeft (w));
                r.removeFromLeft (6);
            }
        };

        section.setBounds (row (34));
        split (row (26), { &plain, &toggled, &highlighted });
        split (row (26), { &hovered, &subpage, &back });
        {
            auto r = row (26);
            auto segmentArea = r.removeFromLeft (120);

            // The segments touch, 3 * 40 = 120 px, unlike the parts of split(), because their
            // joined edges should form one control.
            for (auto& s : segments)
                s.setBounds (segmentArea.removeFromLeft (40));

            r.removeFromLeft (8);
            icon.setBounds (r.removeFromLeft (30));
            r.removeFromLeft (8);
            plainJuce.setBounds (r);
        }
        split (row (26), { &switchOn, &switchOff });
        comboLike.setBounds (row (26));
        toggleOn.setBounds (row (26));
        split (row (26), { &toggleOff, &toggleNoShadow });
        split (row (26), { &editor, &flatEditor });
        split (row (22), { &caption, &themedLabel, &highlightLabel });
        split (row (22), { &accentLabel, &mutedLabel });
        multiline.setBounds (row (36));
        linear.setBounds (row (28));
        condensed.setBounds (row (28));
        twoValue.setBounds (row (28));
        {
            auto r = row (110);
            vertical.setBounds (r.removeFromLeft (90));
            r.removeFromLeft (4);
            rotaryBipolar.setBounds (r.removeFromLeft (92));
            r.removeFromLeft (4);
            rotary.setBounds (r.removeFromLeft (92));
        }
        textboxOnly.setBounds (row (24).removeFromLeft (120));
        split (row (26), { &combo, &emptyCombo });
        highlightCombo.setBounds (row (26));
        menu.setBounds (row (150));
        tooltip.setBounds (row (50));
        tabs.setBounds (row (32));
        group.setBounds (row (40));
        untitledGroup.setBounds (row (20));
        header.setBounds (row (26));
        titleBar.setBounds (row (28));
        split (row (26), { &disabledButton, &disabledToggle });
        disabledSlider.setBounds (row (28));
        disabledCombo.setBounds (row (26));
    }

    // Popup items in their states, on a menu panel.
    void paintMenu (juce::Graphics& g, Painter& p)
    {
        auto& laf = p.getLookAndFeel();
        laf.drawPopupMenuBackground (g, p.getWidth(), p.getHeight());
        // Rows start at y 6 and are 26 px high, so the second item covers y 32 to 58. The pixel
        // test probes its accent bar at y 45; moving or resizing items means moving that probe.
        auto area = p.getLocalBounds().reduced (2, 6);
        // Takes its flags in a different order from drawPopupMenuItem, which wants active before
        // highlighted and ticked.
        const auto item = [&] (const char* text, bool highlighted, bool ticked, bool active, bool sub, const char* shortcut) {
            laf.drawPopupMenuItem (g, area.removeFromTop (26), false, active, highlighted, ticked, sub, text, shortcut, nullptr, nullptr);
        };

        item ("Momentary", false, false, true, false, "");
        item ("Short term", true, true, true, false, "Ctrl+S");
        // The separator, 10 px high. With four items of 26 px the content takes 114 of the 138 px
        // available.
        laf.drawPopupMenuItem (g, area.removeFromTop (10), true, true, false, false, false, {}, {}, nullptr, nullptr);
        item ("Weighting", false, false, true, true, "");
        item ("Unavailable", false, false, false, false, "");
    }

    // Returns the button so that callers can chain one more setting, after it has been added and
    // made visible.
    juce::TextButton& themed (juce::TextButton& b, const juce::String& text)
    {
        b.setButtonText (text);
        setFlag (b, "themed");
        addAndMakeVisible (b);
        return b;
    }

    void label (juce::Label& l, const juce::String& text, bool isThemed)
    {
        l.setText (text, juce::dontSendNotification);

        if (isThemed)
            setFlag (l, "themed");

        addAndMakeVisible (l);
    }

    // The range has to be set before the value, because a slider limits its value to the current
    // range: -6 would become 0 in JUCE's default range of 0 to 10. The step is a hundredth of the
    // range, and the text box is an editable 90 x 22 px where the style has one.
    void slider (juce::Slider& s, juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition box, double min,
                 double max, double value)
    {
        s.setSliderStyle (style);
        s.setTextBoxStyle (box, false, 90, 22);
        s.setRange (min, max, (max - min) / 100.0);
        s.setValue (value, juce::dontSendNotification);
        addAndMakeVisible (s);
    }

    PluginLookAndFeelManager& manager;
    const int slot;
    juce::DocumentWindow window;
    juce::String tooltipText { "Short-term loudness over the last 3 seconds, K-weighted." };

    // The column has 47 child widgets in all. The pixel test leaves out two and expects more than
    // 40, so it fails once five are removed.
    juce::TextButton plain, toggled, highlighted, hovered, subpage, back, segments[3], switchOn, switchOff, comboLike, icon,
        plainJuce, disabledButton;
    juce::ToggleButton toggleOn, toggleOff, toggleNoShadow, disabledToggle;
    juce::TextEditor editor, flatEditor;
    juce::Label caption, themedLabel, highlightLabel, accentLabel, mutedLabel, multiline;
    juce::Slider linear, condensed, twoValue, vertical, rotaryBipolar, rotary, textboxOnly, disabledSlider;
    juce::ComboBox combo, emptyCombo, highlightCombo, disabledCombo;
    Painter menu, tooltip, titleBar, section;
    juce::TabbedButtonBar tabs { juce::TabbedButtonBar::TabsAtTop };
    juce::GroupComponent group, untitledGroup;
    juce::TableHeaderComponent header;
};

// Four columns, one per slot, on the theme's window background.
struct WidgetSheet : juce::Component
{
    // Each column sizes itself, so the sheet can take its height from the first: 1330 + 30 px for
    // the names, by 4 * 300 px. setSize comes last because it calls resized(), which places the
    // columns.
    WidgetSheet (PluginLookAndFeelManager& managerToUse) : manager (managerToUse)
    {
        for (int slot = 0; slot < 4; ++slot)
        {
            columns.push_back (std::make_unique<WidgetColumn> (manager, slot));
            addAndMakeVisible (*columns.back());
        }

        setSize (4 * WidgetColumn::width, columns.front()->getHeight() + 30);
    }

    void resized() override
    {
        // Only the position is set; a column keeps the size from its own constructor.
        for (size_t i = 0; i < columns.size(); ++i)
            columns[i]->setTopLeftPosition ((int) i * WidgetColumn::width, 30);
    }

    void paint (juce::Graphics& g) override
    {
        // The shared background and the names use the normal slot's palette; only the small
        // squares below use each slot's own colour. The columns paint no background, so this one
        // shows through between their widgets.
        auto& laf = *manager.getLookAndFeel (ThemeSlot::normal);
        g.fillAll (laf.getPalette().backgroundColour);
        manager.fillWithTexture (g, getLocalBounds().toFloat(), false, PluginLookAndFeelManager::panelTexture, PluginLookAndFeelManager::textureRectangle, 0.12f, false);

        // Indexed by slot number, so the order must match the columns.
        const char* names[] = { "Slot 0 source", "Slot 1 normal", "Slot 2 target", "Slot 3 output" };
        g.setFont (manager.getHeadingFont (15.0f));

        for (int i = 0; i < 4; ++i)
        {
            g.setColour (manager.getLookAndFeel (i)->getPalette().slotColour);
            g.fillRect (i * WidgetColumn::width + 10, 8, 14, 14);
            g.setColour (laf.getPalette().textColour);
            g.drawText (names[i], i * WidgetColumn::width + 30, 4, WidgetColumn::width - 40, 22, juce::Justification::centredLeft);
        }
    }

    PluginLookAndFeelManager& manager;
    // Held by pointer because a JUCE component can be neither copied nor moved when the vector
    // grows.
    std::vector<std::unique_ptr<WidgetColumn>> columns;
};

// The whole component painted into a new ARGB image, as the editor would paint it.
inline juce::Image paintComponent (juce::Component& component)
{
    // An image needs at least one pixel each way, so a component without a size yields a 1 x 1
    // image. It starts out cleared, so whatever the component leaves unpainted stays transparent.
    juce::Image image (juce::Image::ARGB, std::max (1, component.getWidth()), std::max (1, component.getHeight()), true);
    juce::Graphics g (image);
    // Passing true ignores the component's own alpha level, so it is drawn at full strength.
    component.paintEntireComponent (g, true);
    return image;
}
} // namespace qel_test

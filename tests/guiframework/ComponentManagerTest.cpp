/*
 * Checks how the component manager creates components and finds them again by text and name, how a
 * derived manager gets to style them, how group dividers are marked, and how the row layout reuses
 * its rows. A request with a known key returns the existing component, so the tests compare
 * addresses and properties changed in between. RecordingManager overrides the style hook and notes
 * what it is told. The row layout test keeps references to rows across calls, so the layout must
 * not move its rows in memory.
 */
#include "GuiFixture.h"

#include "GuiComponentManager/GuiComponentManager.h"
#include "GuiRowLayout/GuiRowLayout.h"
#include "PluginFonts/PluginFonts.h"

#include <vector>

namespace
{
using ComponentManager = GuiFixture;

// Records the style calls a derived manager receives, with the component's
// visibility at that moment.
struct RecordingManager : GuiComponentManager
{
    // Does not call the base class, so a request is noted and nothing is restyled. Visibility is
    // copied at once because the manager may show the component right after this call.
    void styleComponent (juce::Component& component, int style) override
    {
        calls.push_back ({ &component, style, component.isVisible() });
    }

    struct Call
    {
        // Serves to compare addresses and owns nothing.
        juce::Component* component;
        int style;
        bool visible;
    };

    std::vector<Call> calls;
};
} // namespace

TEST_F (ComponentManager, AddingAgainReturnsTheSameComponentUntouched)
{
    GuiComponentManager manager;

    auto& edit = manager.addButton ("<edit>", "theme");
    EXPECT_EQ (edit.getTooltip(), "<edit>theme") << "the key is the first tooltip";
    EXPECT_EQ (edit.getButtonText(), iconTagToGlyph ("<edit>"));
    EXPECT_TRUE ((bool) edit.getProperties()["symbolic"]);
    EXPECT_TRUE ((bool) edit.getProperties()["themed"]);
    EXPECT_TRUE (edit.isVisible());
    EXPECT_EQ (edit.getParentComponent(), &manager);

    edit.setTooltip ("Edit the theme");
    edit.setBounds (10, 10, 28, 24);
    auto& again = manager.addButton ("<edit>", "theme");
    EXPECT_EQ (&again, &edit);
    EXPECT_EQ (again.getTooltip(), "Edit the theme") << "a tooltip set in between survives";
    EXPECT_EQ (again.getBounds(), juce::Rectangle<int> (10, 10, 28, 24));

    auto& plain = manager.addButton ("Save", "preset");
    EXPECT_EQ (plain.getButtonText(), "Save");
    EXPECT_EQ (plain.getTooltip(), "Savepreset");
    EXPECT_FALSE (plain.getProperties().contains ("symbolic"));

    auto& icon = manager.addIconButton ("Reset all", "<reset>", "ranges");
    EXPECT_EQ (icon.getButtonText(), iconTagToGlyph ("<reset>"));
    EXPECT_EQ (icon.getTooltip(), "Reset allranges");
    EXPECT_TRUE ((bool) icon.getProperties()["symbolic"]);
    // This request names another icon, but the key "Reset all" plus "ranges" is known, so the tag
    // is ignored and the first glyph stays.
    EXPECT_EQ (&manager.addIconButton ("Reset all", "<next>", "ranges"), &icon) << "same key, same button";
    EXPECT_EQ (icon.getButtonText(), iconTagToGlyph ("<reset>"));

    // Buttons and labels with the same text and name live apart.
    auto& label = manager.addLabel ("Save", "preset");
    EXPECT_NE (static_cast<juce::Component*> (&label), static_cast<juce::Component*> (&plain));
    EXPECT_EQ (label.getText(), "Save");
    EXPECT_EQ (label.getName(), "Savepreset");
    EXPECT_EQ (label.getJustificationType(), juce::Justification::left);
    EXPECT_FALSE (label.isEditableOnSingleClick() || label.isEditableOnDoubleClick());
    EXPECT_TRUE ((bool) label.getProperties()["themed"]);
    EXPECT_EQ (label.getFont().getTypefaceName(), createUiFont (13.0f).getTypefaceName());

    label.setText ("Changed", juce::dontSendNotification);
    EXPECT_EQ (manager.addLabel ("Save", "preset").getText(), "Changed");
    // Seven requests have left four components: three buttons and one label.
    EXPECT_EQ (manager.getNumChildComponents(), 4);
}

TEST_F (ComponentManager, SizedLabelsAndStyleNumbers)
{
    RecordingManager manager;

    // A width of 0 asks for the measured text plus a 4 px margin, while 120.5 is taken as given.
    // Component bounds are whole pixels, so that label ends up 120 wide.
    EXPECT_EQ (manager.addSizedLabel ("", "empty", 0.0f).width, 4.0f) << "no text: the margin only";
    const auto wide = manager.addSizedLabel ("Listening level", "spl", 0.0f);
    EXPECT_GT (wide.width, 40.0f);
    EXPECT_EQ (wide.associatedComponent->getWidth(), (int) wide.width);
    EXPECT_EQ (manager.addSizedLabel ("Listening level", "spl", 120.5f).associatedComponent->getWidth(), 120)
        << "an existing label takes the new width";

    auto& link = manager.addHyperlinkButton ("Manual", "https://example.invalid/manual");
    auto& group = manager.addGroupComponent ("Levels", "meter");
    auto& list = manager.addListBox ("presets", nullptr);

    // The sized labels above made no style call, so the entries are the link, the group and the
    // list in order of creation, with styles 2, 0 and 3.
    ASSERT_EQ (manager.calls.size(), 3u);
    EXPECT_EQ (manager.calls[0].component, &link);
    EXPECT_EQ (manager.calls[0].style, 2);
    EXPECT_TRUE (manager.calls[0].visible) << "links are styled once shown";
    EXPECT_EQ (manager.calls[1].component, &group);
    EXPECT_EQ (manager.calls[1].style, 0);
    EXPECT_FALSE (manager.calls[1].visible) << "groups are styled before they are shown";
    EXPECT_EQ (manager.calls[2].component, &list);
    EXPECT_EQ (manager.calls[2].style, 3);

    EXPECT_TRUE (link.getURL().toString (false).contains ("example.invalid"));
    EXPECT_EQ (group.getName(), "Levelsmeter");
    EXPECT_EQ (group.getTextLabelPosition(), juce::Justification::centred);
    EXPECT_TRUE (group.isVisible());

    manager.addGroupComponent ("Levels", "meter");
    manager.addHyperlinkButton ("Manual", "https://example.invalid/other");
    EXPECT_EQ (manager.calls.size(), 3u) << "no restyling on a second request";

    struct Model : juce::ListBoxModel
    {
        int getNumRows() override { return 0; }
        void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    } model;

    auto& withModel = manager.addListBox ("channels", &model);
    EXPECT_EQ (withModel.getModel(), &model);
    // The list box holds a bare pointer to model, a local declared after the manager and so
    // destroyed before it. Detaching clears the pointer while the model still exists.
    manager.detachListBoxModels();
    EXPECT_EQ (withModel.getModel(), nullptr);
}

TEST_F (ComponentManager, GroupDividersMarkNeighboursOnTheRight)
{
    GuiComponentManager manager;
    auto& left = manager.addGroupComponent ("Input", "a");
    auto& right = manager.addGroupComponent ("Output", "b");
    // A group that was never marked may lack the property, so false is read in its place.
    const auto divider = [] (juce::GroupComponent& g) { return (bool) g.getProperties().getWithDefault ("groupDivider", false); };

    struct Case
    {
        int gap;
        int rightY;
        bool marked;
    };

    // Gaps from 0 to 12 px make neighbours; 13 px or an overlap of 1 px do not. Vertically, an
    // offset of 49 leaves 51 of 100 px shared and counts, while 50 leaves exactly half and does
    // not. Both groups are reused throughout, so an unmarked case after a marked one shows that
    // old marks are cleared.
    for (const auto c : { Case { 12, 0, true }, Case { 0, 0, true }, Case { 13, 0, false }, Case { -1, 0, false },
                          Case { 6, 49, true }, Case { 6, 50, false } })
    {
        left.setBounds (0, 0, 100, 100);
        right.setBounds (100 + c.gap, c.rightY, 100, 100);
        manager.markGroupDividers();
        EXPECT_EQ (divider (right), c.marked) << "gap " << c.gap << ", y " << c.rightY;
        EXPECT_FALSE (divider (left));
    }

    // Hidden or untitled groups are never marked and never count as a neighbour.
    right.setBounds (110, 0, 100, 100);
    // The gap is 10 px, which would otherwise earn a mark. One condition is broken at a time and
    // restored before the next, so each false has a single cause.
    left.setVisible (false);
    manager.markGroupDividers();
    EXPECT_FALSE (divider (right));
    left.setVisible (true);
    left.setText ({});
    manager.markGroupDividers();
    EXPECT_FALSE (divider (right));
    left.setText ("Input");
    right.setText ({});
    manager.markGroupDividers();
    EXPECT_FALSE (divider (right));
}

TEST_F (ComponentManager, RowLayoutReusesItsRowsAndPilesIntoTheLastWhenFull)
{
    GuiRowLayout layout (3);
    juce::Component a, b, c, d;

    // The row comes back by reference, so more items can be added behind its first component.
    auto& first = layout.addComponentRow (&a);
    first.items.add (juce::FlexItem (b));
    EXPECT_EQ (first.items.size(), 2);
    EXPECT_EQ (first.flexDirection, juce::FlexBox::Direction::row);

    auto& second = layout.addRow (juce::FlexBox::Direction::column);
    EXPECT_EQ (second.flexDirection, juce::FlexBox::Direction::column);
    EXPECT_EQ (second.justifyContent, juce::FlexBox::JustifyContent::flexStart);
    EXPECT_EQ (second.alignItems, juce::FlexBox::AlignItems::stretch);
    auto& third = layout.addComponentRow (&c);
    EXPECT_EQ (layout.count, 3u);

    // Full: the last row again, not emptied.
    EXPECT_EQ (&layout.addRow (juce::FlexBox::Direction::column), &third);
    // The third row keeps its own direction although a column was asked for above, and d joins c
    // in it.
    EXPECT_EQ (&layout.addComponentRow (&d), &third);
    EXPECT_EQ (third.items.size(), 2);
    EXPECT_EQ (third.flexDirection, juce::FlexBox::Direction::row);
    EXPECT_EQ (layout.count, 3u);

    // A rebuild starts over: rows come back emptied, in place.
    layout.count = 0;
    // Setting count to 0 rewinds the layout without freeing rows; a row is emptied when it is
    // handed out again. Earlier references therefore stay valid but see the new contents.
    auto& reused = layout.addRow (juce::FlexBox::Direction::row);
    EXPECT_EQ (&reused, &first);
    EXPECT_EQ (reused.items.size(), 0);

    // Laid out, a row places its components side by side.
    layout.count = 0;
    // The 200 px are split evenly, which shows that a component row gives its first component the
    // same flex weight as b.
    layout.addComponentRow (&a).items.add (juce::FlexItem (b).withFlex (1.0f));
    layout.rows[0].performLayout (juce::Rectangle<int> (0, 0, 200, 30));
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (0, 0, 100, 30));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (100, 0, 100, 30));

    EXPECT_EQ (GuiRowLayout (0).rows.size(), 1u) << "always one row to pile into";
}

// The Update page (the products of the update feed in a table, with the check
// button) and the About page.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessUpdateCheck/LoudnessUpdateCheck.h"
#include "LoudnessUpdateChecker/LoudnessUpdateChecker.h"

#include <algorithm>

// Builds the Update and About pages and serves as the model of the update table. checkForUpdates
// fills updateEntries, the one list that row count, painting, column sizing, sorting and the
// download cells read, so the table must be refreshed whenever that list changes or is reordered.
// Column ids link the header to getUpdateCellText, which supplies the text for painting, measuring
// and sorting alike. Download cells are the exception: refreshComponentForCell gives them a
// component of their own. Colours and heading fonts come from lookAndFeelManager, and the model
// methods cope with its absence.
LoudnessGuiTab::UpdateTable::UpdateTable (const juce::String& name, juce::TableListBoxModel* model)
    : juce::TableListBox (name, model)
{
}

LoudnessGuiTab::UpdateTable::~UpdateTable()
{
    // Detaches the tab while the table is still whole, so nothing in the base class's destruction
    // can call back into the model.
    setModel (nullptr);
}

juce::String LoudnessGuiTab::getUpdateCellText (const PluginUpdateProject& entry, int columnId)
{
    switch (columnId)
    {
        case 1: return entry.name;
        // Only the entry matching this product's name can be compared with the running build;
        // other products show "-".
        case 2: return entry.name == "Tonlane" ? QEL_PRODUCT_VERSION : "-";
        case 3: return entry.version;
        case 4: return entry.download;
        // An unknown column id yields empty text, which painting and measuring both skip.
        default: return {};
    }
}

juce::FlexBox& LoudnessGuiTab::getRowUpdatePage()
{
    // Replaces and deletes any earlier table. The entries live in the tab, not in the table, so
    // the results of a previous check are still there for the new one.
    updateTable = std::make_unique<UpdateTable> (juce::String(), this);
    auto& table = *updateTable;
    table.setOutlineThickness (1);

    if (lookAndFeelManager != nullptr)
    {
        const auto output = lookAndFeelManager->getColour (ThemeSlot::output);
        table.setColour (juce::ListBox::outlineColourId, output);
        table.setColour (juce::ListBox::textColourId, output);
        table.setColour (juce::ListBox::backgroundColourId, lookAndFeelManager->getColour (ThemeSlot::normal).withAlpha (0.6f));
    }

    addAndMakeVisible (table);

    auto& header = table.getHeader();
    // After the name come the id, the width, the smallest width and the largest, where -1 means no
    // limit. The ids must agree with the cases of getUpdateCellText, and 4 also with
    // refreshComponentForCell.
    header.addColumn ("Product", 1, 240, 50, -1);
    header.addColumn ("Current Version", 2, 215, 50, -1);
    header.addColumn ("Latest Version", 3, 215, 50, -1);
    header.addColumn ("Download", 4, 290, 50, -1);

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    const auto margin = itemMargins[rowMargin];
    const auto add = [&column, margin] (juce::FlexItem item) { column.items.add (item.withMargin (margin)); };
    add (juce::FlexItem().withHeight (8.0f));
    add (juce::FlexItem (getRowLogo()).withHeight (125.0f));
    add (juce::FlexItem().withHeight (8.0f));
    add (juce::FlexItem (getRowUpdateButtons()).withHeight (26.0f));
    add (juce::FlexItem().withHeight (8.0f));
    // The table is the only flexible item. Margins aside, it gets the page height less 191 (logo
    // 125, buttons 26, five gaps of 8) and less one rowHeight for the links.
    add (juce::FlexItem (table).withFlex (1.0f));
    add (juce::FlexItem().withHeight (8.0f));
    add (juce::FlexItem (getRowLinks()).withHeight (rowHeight));
    add (juce::FlexItem().withHeight (8.0f));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowUpdateButtons()
{
    auto& button = addButton ("Check for updates ..", "");
    button.onClick = [this] { checkForUpdates(); };

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    // Equal spacers on both sides centre the button: in a row 580 wide each takes 200.
    row.items.add (juce::FlexItem().withFlex (1.0f));
    row.items.add (juce::FlexItem (button).withWidth (180.0f));
    row.items.add (juce::FlexItem().withFlex (1.0f));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLinks()
{
    // Kept in a local because toRawUTF8 points into the string, which has to live until the button
    // has been made.
    const auto site = PluginUpdateFeed::getWebSiteAddress();
    auto& siteLink = addHyperlinkButton (site.toRawUTF8(), site.toRawUTF8());
    siteLink.setJustificationType (juce::Justification::centredLeft);
    auto& docsLink = addHyperlinkButton (documentationAddress, documentationAddress);
    docsLink.setJustificationType (juce::Justification::centredRight);

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    const auto margin = itemMargins[rowMargin];
    row.items.add (juce::FlexItem().withWidth (25.0f).withHeight (rowHeight).withMargin (margin));
    row.items.add (juce::FlexItem (siteLink).withFlex (1.0f).withHeight (rowHeight).withMargin (margin));
    row.items.add (juce::FlexItem (docsLink).withFlex (1.0f).withHeight (rowHeight).withMargin (margin));
    row.items.add (juce::FlexItem().withWidth (25.0f).withHeight (rowHeight).withMargin (margin));
    return row;
}

// The flexible spacers above and below the logos share the spare height, which keeps the logos in
// the middle between the text and the links.
juce::FlexBox& LoudnessGuiTab::getRowAboutPage()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    const auto margin = itemMargins[rowMargin];
    const auto add = [&column, margin] (juce::FlexItem item) { column.items.add (item.withMargin (margin)); };
    add (juce::FlexItem().withHeight (8.0f));
    add (juce::FlexItem (getRowAboutDescription()).withHeight (rowHeight));
    add (juce::FlexItem (getRowAboutCopyright()).withHeight (rowHeight));
    add (juce::FlexItem().withFlex (1.0f));
    add (juce::FlexItem (getRowAboutLogos()).withHeight (200.0f));
    add (juce::FlexItem().withFlex (1.0f));
    add (juce::FlexItem().withHeight (8.0f));
    add (juce::FlexItem (getRowLinks()).withHeight (rowHeight));
    add (juce::FlexItem().withHeight (8.0f));
    return column;
}

namespace
{
// The label stays with the caller and the box with rows; this helper only connects them. Text is
// set here and not when the label is added, so the first argument of addLabel can serve as a fixed
// name.
juce::FlexBox& centredLabelRow (GuiRowLayout& rows, juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withFlex (1.0f));
    row.items.add (juce::FlexItem (label).withWidth (400.0f));
    row.items.add (juce::FlexItem().withFlex (1.0f));
    return row;
}
} // namespace

juce::FlexBox& LoudnessGuiTab::getRowAboutDescription()
{
    return centredLabelRow (rows, addLabel ("About:Description", ""), productLine);
}

juce::FlexBox& LoudnessGuiTab::getRowAboutCopyright()
{
    return centredLabelRow (rows, addLabel ("About:Copyright", ""), copyrightLine);
}

// Replaces the page's table with a small one of fixed size. The returned handler belongs to that
// table, so the caller must not delete it or use it after the table is replaced. JUCE returns null
// here as long as the table is not in a native window.
juce::AccessibilityHandler* LoudnessGuiTab::createUpdateTable()
{
    updateTable = std::make_unique<UpdateTable> (juce::String(), this);
    updateTable->getHeader().addColumn ("Download", 1, 240, 30, -1);
    updateTable->setBounds (0, 0, 300, 140);
    addAndMakeVisible (*updateTable);
    updateTable->updateContent();
    return updateTable->getAccessibilityHandler();
}

void LoudnessGuiTab::checkForUpdates()
{
    // Either way the old entries are replaced. Without a processor the list holds a single failure
    // row, so the user sees a result and not an empty table.
    if (processor != nullptr)
        updateEntries = LoudnessUpdateChecker::checkForUpdates (*processor, updateFetch);
    else
        updateEntries = { LoudnessUpdateCheck::getFailureRow() };

    // The entries are kept even when no table exists. updateContent makes the table read the row
    // count again, and the repaint is needed because a new result with the same number of rows
    // still has different text.
    if (updateTable != nullptr)
    {
        updateTable->updateContent();
        updateTable->repaint();
    }
}

//==============================================================================
// The table model.

int LoudnessGuiTab::getNumRows()
{
    return (int) updateEntries.size();
}

void LoudnessGuiTab::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    if (lookAndFeelManager == nullptr)
        return;

    const auto normal = lookAndFeelManager->getColour (ThemeSlot::normal);
    const auto output = lookAndFeelManager->getColour (ThemeSlot::output);

    // Even rows are left unpainted and show the table's own background; odd rows get the normal
    // colour shifted a tenth of the way to the output colour. Selection overrides the stripes.
    if (rowIsSelected)
        g.fillAll (output);
    else if ((rowNumber & 1) != 0)
        g.fillAll (normal.interpolatedWith (output, 0.1f));
}

void LoudnessGuiTab::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected)
{
    // The row number comes from the table, so it is checked against the list before it is used as
    // an index.
    if (lookAndFeelManager == nullptr || rowNumber < 0 || rowNumber >= getNumRows())
        return;

    const auto normal = lookAndFeelManager->getColour (ThemeSlot::normal);
    const auto output = lookAndFeelManager->getColour (ThemeSlot::output);
    const auto text = getUpdateCellText (updateEntries[(size_t) rowNumber], columnId);

    if (text.isNotEmpty())
    {
        g.setFont (lookAndFeelManager->getHeadingFont (13.0f));
        // Selected rows are filled with the output colour, so the text switches to the normal
        // colour to remain readable.
        g.setColour (rowIsSelected ? normal : output);
        g.drawText (text, 2, 1, width - 4, height, juce::Justification::centredLeft, true);
    }

    // Draws a one pixel divider at the right edge: in a cell 200 wide it sits at x = 199. It swaps
    // colours with the selection as well.
    g.setColour (rowIsSelected ? output : normal.interpolatedWith (output, 0.1f));
    g.fillRect (width - 1, 0, 1, height);
}

// Measures in the same heading font and size that paintCell uses, so the result fits the drawn
// text. The minimum is 50 and 8 is added as padding: no entries give 58, and a widest text of
// 120.3 rounds up to 121 and gives 129.
int LoudnessGuiTab::getColumnAutoSizeWidth (int columnId)
{
    const auto font = lookAndFeelManager != nullptr ? lookAndFeelManager->getHeadingFont (13.0f) : getFont();
    int widest = 50;

    for (const auto& entry : updateEntries)
    {
        const auto text = getUpdateCellText (entry, columnId);

        if (text.isEmpty())
            continue;

        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        widest = std::max (widest, (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()));
    }

    return widest + 8;
}

void LoudnessGuiTab::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    // An id of 0 means that no column is chosen for sorting, so the present order is kept.
    if (newSortColumnId == 0)
        return;

    // Reorders the entries themselves, so row numbers refer to other products afterwards. Natural
    // comparison treats runs of digits as numbers and puts "1.9" before "1.10". Both directions
    // use a strict test, as std::sort requires; entries with equal text may end up in either
    // order.
    std::sort (updateEntries.begin(), updateEntries.end(), [newSortColumnId, isForwards] (const auto& a, const auto& b) {
        const int order = getUpdateCellText (a, newSortColumnId).compareNatural (getUpdateCellText (b, newSortColumnId), false);
        return isForwards ? order < 0 : order > 0;
    });

    if (updateTable != nullptr)
    {
        updateTable->updateContent();
        updateTable->repaint();
    }
}

juce::Component* LoudnessGuiTab::refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                                          juce::Component* existingComponentToUpdate)
{
    // JUCE hands the existing component over: whatever is not returned must be deleted here.
    std::unique_ptr<juce::Component> existing (existingComponentToUpdate);

    // Returning null tells the table that the cell has no component and is drawn by paintCell. A
    // component handed in for such a cell is deleted on the way out.
    if (columnId != 4 || rowNumber < 0 || rowNumber >= getNumRows())
        return nullptr;

    // The download text comes from outside: only a well-formed https address becomes a link,
    // anything else is shown as plain text. A recycled cell is kept only while it still shows
    // this row's text in the right form (rows move under a cell when the table is sorted).
    const auto& download = updateEntries[(size_t) rowNumber].download;
    const bool wantLink = PluginUpdateFeed::isSafeDownloadLink (download);
    const auto font = lookAndFeelManager != nullptr ? lookAndFeelManager->getHeadingFont (13.0f) : getFont();
    std::unique_ptr<juce::Component> cell;

    // The type of the old cell shows which form it has, so both type and text must match before it
    // is kept. Moving it into cell also empties existing, which would otherwise delete it on
    // return.
    if (auto* link = dynamic_cast<juce::HyperlinkButton*> (existing.get()); link != nullptr && wantLink
                                                                            && link->getButtonText() == download)
        cell = std::move (existing);
    else if (auto* label = dynamic_cast<juce::Label*> (existing.get()); label != nullptr && ! wantLink
                                                                        && label->getText() == download)
        cell = std::move (existing);

    if (cell == nullptr)
    {
        cell = PluginUpdateFeed::createDownloadComponent (download);

        // The font is set here because the two possible component types take it through different
        // calls. The false keeps the link's font size from following the height of the cell.
        if (auto* link = dynamic_cast<juce::HyperlinkButton*> (cell.get()))
            link->setFont (font.withStyle (juce::Font::underlined), false, juce::Justification::centredLeft);
        else if (auto* label = dynamic_cast<juce::Label*> (cell.get()))
        {
            label->setFont (font);
            label->setJustificationType (juce::Justification::centredLeft);
            // A minimum scale of 1 stops JUCE from squeezing long text horizontally to make it
            // fit.
            label->setMinimumHorizontalScale (1.0f);
        }
    }

    // Applied to recycled cells too, since the selection may have changed while the text did not.
    applySlot (cell.get(), isRowSelected ? ThemeSlot::normal : ThemeSlot::output);

    // Ownership passes to the table, which hands the component back at the next refresh.
    return cell.release();
}

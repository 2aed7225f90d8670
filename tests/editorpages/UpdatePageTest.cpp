// The Update page's table: cell texts, sizing, sorting, painting, the check button without a network,
// and download cells from the feed, which become links only for safe https addresses.

#include "PagesFixture.h"

using namespace pages_test;

namespace
{
// These tests use the GUI object as the model of its own update table. They fill updateEntries
// directly, or let a check fill it through a replaced updateFetch, and then ask for cell texts,
// sort order, painted pixels and cell components. Rows index updateEntries from 0, while columns
// count from 1 as JUCE's header ids do. Painting goes into an image in memory, so it needs no
// window.
class UpdatePage : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

using Tab = LoudnessGuiTab;

PluginUpdateFeed::Fetch feed (const juce::String& body)
{
    // The body is captured by value because the returned function outlives this call. The address
    // is ignored, so each request gets the same answer.
    return [body] (const juce::URL&) { return PluginUpdateFeed::Response { true, 200, false, body }; };
}

juce::String project (const juce::String& name, const juce::String& version, const juce::String& download)
{
    juce::DynamicObject::Ptr entry (new juce::DynamicObject());
    entry->setProperty ("name", name);
    entry->setProperty ("version", version);
    entry->setProperty ("download", download);
    // JSON::toString escapes quotation marks, so a download text that contains them stays one
    // string and cannot break the feed put together around it.
    return juce::JSON::toString (juce::var (entry.get()), true);
}
} // namespace

TEST_F (UpdatePage, CellTextsSizeAndOrder)
{
    // Column 2 holds the installed version and so ignores the entry's 6.1.0, which belongs to
    // column 3.
    EXPECT_EQ (Tab::getUpdateCellText ({ "Tonlane", "6.1.0", "https://qel.invalid/a" }, 2), "6.0.3");

    // The name must match exactly: a change of case or a trailing space already gives the dash.
    for (const char* other : { "tonlane", "TONLANE", "Tonlane ", "Contour" })
        EXPECT_EQ (Tab::getUpdateCellText ({ other, "6.1.0", "" }, 2), "-") << other;

    EXPECT_EQ (Tab::getUpdateCellText ({ "A", "1.2", "x" }, 3), "1.2");
    EXPECT_EQ (Tab::getUpdateCellText ({ "A", "1.2", "x" }, 9), "");

    Pages p;
    EXPECT_EQ (p.gui.getNumRows(), 0);
    EXPECT_EQ (p.gui.getColumnAutoSizeWidth (1), 58);

    // The versions are chosen so that text order and number order differ: as text "6.0.10" would
    // come before "6.0.9", by number 10 follows 9.
    p.gui.updateEntries = { { "b", "6.0.10", "" }, { "a", "6.0.9", "" }, { "C", "6.0.1", "" } };
    // Means at least 58, the width of the empty table, since these short names need not widen the
    // column.
    EXPECT_GT (p.gui.getColumnAutoSizeWidth (1), 58 - 1);

    p.gui.sortOrderChanged (3, true);
    EXPECT_EQ (p.gui.updateEntries[0].version, "6.0.1");
    EXPECT_EQ (p.gui.updateEntries[1].version, "6.0.9");
    EXPECT_EQ (p.gui.updateEntries[2].version, "6.0.10");

    // Descending without regard to case gives C, b, a. A case-sensitive order would put "b" first,
    // because capitals sort before small letters.
    p.gui.sortOrderChanged (1, false);
    EXPECT_EQ (p.gui.updateEntries[0].name, "C") << "case-insensitive";
    EXPECT_EQ (p.gui.updateEntries[2].name, "a");

    p.gui.sortOrderChanged (0, true);
    EXPECT_EQ (p.gui.updateEntries[0].name, "C") << "column 0 sorts nothing";
}

TEST_F (UpdatePage, OddRowsAreBlendedAndColumnsDivided)
{
    Pages p;
    auto& manager = p.lookAndFeels();
    const auto normal = manager.getColour (ThemeSlot::normal);
    const auto output = manager.getColour (ThemeSlot::output);
    // One tenth of the way from normal to output, used for both the odd rows and the dividers.
    const auto blend = normal.interpolatedWith (output, 0.1f);
    p.gui.updateEntries = { { "Tonlane", "6.0.3", "" }, { "Other", "1.0", "" } };

    for (int row : { 0, 1 })
    {
        // Each row gets a fresh transparent image, so an even row that paints no background stays
        // transparent at its centre.
        juce::Image image (juce::Image::ARGB, 100, 20, true);
        juce::Graphics g (image);
        p.gui.paintRowBackground (g, row, 100, 20, false);
        p.gui.paintCell (g, row, 9, 100, 20, false); // an empty cell draws only its divider
        EXPECT_EQ (image.getPixelAt (50, 10), row == 1 ? blend : juce::Colours::transparentBlack) << row;
        EXPECT_EQ (image.getPixelAt (99, 10), blend) << row;
    }

    // A name wider than its column ends in an ellipsis inside the column: ink reaches the
    // column's end, nothing is drawn past it.
    p.gui.updateEntries[0].name = "Tonlane Loudness Contour Analyser Suite";
    // The image is wider than the 70 pixel cell, so text running past the column would be visible.
    juce::Image narrow (juce::Image::ARGB, 200, 20, true);
    {
        // The inner scope ends the Graphics object before the pixels are read.
        juce::Graphics cell (narrow);
        p.gui.paintCell (cell, 0, 1, 70, 20, false);
    }
    EXPECT_GT (countDifferent (narrow, { 50, 0, 16, 20 }, juce::Colours::transparentBlack, 60), 0);
    EXPECT_EQ (countDifferent (narrow, { 70, 0, 130, 20 }, juce::Colours::transparentBlack, 0), 0);

    // The last ink before the divider is the dots: a few rows high, where a cut letter would
    // reach the x-height.
    int lastInk = 0, top = 20, bottom = 0;

    // Stops at x = 67, short of the divider in the cell's last column, x = 69, which would
    // otherwise count as the last ink.
    for (int x = 0; x < 68; ++x)
        if (countDifferent (narrow, { x, 0, 1, 20 }, juce::Colours::transparentBlack, 60) > 0)
            lastInk = x;

    // Looks at the seven columns that end at the last ink. Since top starts at 20 and bottom at 0,
    // the first inked row sets both.
    for (int y = 0; y < 20; ++y)
        if (countDifferent (narrow, { lastInk - 6, y, 7, 1 }, juce::Colours::transparentBlack, 60) > 0)
            top = std::min (top, y), bottom = std::max (bottom, y);

    EXPECT_LE (bottom - top, 3) << "ink from row " << top << " to " << bottom;

    juce::Image selected (juce::Image::ARGB, 100, 20, true);
    juce::Graphics g (selected);
    p.gui.paintRowBackground (g, 0, 100, 20, true);
    // A selected row is filled with the pure output colour, not the blend, even on an even row.
    EXPECT_EQ (selected.getPixelAt (50, 10), output);
}

TEST_F (UpdatePage, CheckWithoutNetworkShowsTheFailureRow)
{
    Pages p;
    p.gui.updateFetch = [] (const juce::URL&) { return PluginUpdateFeed::Response {}; }; // no connection
    p.gui.showTab (5);
    auto* table = p.gui.getUpdateTable();
    ASSERT_NE (table, nullptr);
    EXPECT_TRUE (isPlaced (*table, p.gui));
    EXPECT_EQ (table->getHeader().getNumColumns (true), 4);
    EXPECT_EQ (table->getHeader().getColumnName (2), "Current Version");

    // The handler is called directly and the row is read straight afterwards, so the check has to
    // finish before onClick returns.
    p.gui.addButton ("Check for updates ..", "").onClick();

    ASSERT_EQ (p.gui.getNumRows(), 1);
    EXPECT_EQ (Tab::getUpdateCellText (p.gui.updateEntries[0], 1), "update check failed");
    EXPECT_EQ (Tab::getUpdateCellText (p.gui.updateEntries[0], 2), "-");
    EXPECT_EQ (Tab::getUpdateCellText (p.gui.updateEntries[0], 3), "-");
    // The failure row still offers somewhere to go: its download is the web site's address.
    EXPECT_EQ (p.gui.updateEntries[0].download, PluginUpdateFeed::getWebSiteAddress());
}

TEST_F (UpdatePage, DownloadCellsLinkOnlySafeHttpsAddresses)
{
    Pages p;
    const juce::String safe = "https://qel.invalid/download/tonlane-6.1.0.tar.gz";
    // Each entry is refused for its own reason: a script scheme, quoted shell text, plain http, a
    // space, and a shell substitution within an https address.
    const juce::String unsafe[] = { "javascript:x", "\"; id;\"", "http://qel.invalid/a", "https://qel.invalid/a b", "https://qel.invalid/$(id)" };

    juce::String body = "{\"projects\": [" + project ("Tonlane", "6.1.0", safe);

    for (const auto& download : unsafe)
        body << ", " << project ("Other", "1.0", download);

    body << "]}";
    p.gui.updateFetch = feed (body);
    p.gui.showTab (5);
    p.gui.checkForUpdates();
    // Refused addresses keep their rows and lose only the link, so 1 + 5 = 6 rows are expected.
    ASSERT_EQ (p.gui.getNumRows(), 1 + (int) std::size (unsafe));

    // The caller owns the component returned, as with JUCE's table model, hence the unique_ptr.
    std::unique_ptr<juce::Component> link (p.gui.refreshComponentForCell (0, 4, false, nullptr));
    auto* hyperlink = dynamic_cast<juce::HyperlinkButton*> (link.get());
    ASSERT_NE (hyperlink, nullptr);
    EXPECT_EQ (hyperlink->getURL().toString (false), safe);

    for (int row = 1; row < p.gui.getNumRows(); ++row)
    {
        std::unique_ptr<juce::Component> cell (p.gui.refreshComponentForCell (row, 4, false, nullptr));
        EXPECT_EQ (dynamic_cast<juce::HyperlinkButton*> (cell.get()), nullptr) << p.gui.updateEntries[(size_t) row].download;
        auto* label = dynamic_cast<juce::Label*> (cell.get());
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getText(), p.gui.updateEntries[(size_t) row].download) << "shown as plain text";
    }

    // Other columns have no component; a recycled cell of another row's text is replaced.
    EXPECT_EQ (p.gui.refreshComponentForCell (0, 1, false, nullptr), nullptr);
    // Ownership of the old link passes to the method, which may reuse or delete it. With get() in
    // place of release() the component could be deleted twice.
    std::unique_ptr<juce::Component> recycled (p.gui.refreshComponentForCell (1, 4, false, link.release()));
    EXPECT_EQ (dynamic_cast<juce::HyperlinkButton*> (recycled.get()), nullptr) << "the unsafe row never keeps a link";
    std::unique_ptr<juce::Component> kept (p.gui.refreshComponentForCell (1, 4, true, recycled.get()));
    EXPECT_EQ (kept.get(), recycled.get());
    // The cell was reused, so two unique_ptrs hold the same label here, and one must let go or it
    // would be deleted twice.
    recycled.release();
    EXPECT_EQ (PluginLookAndFeelManager::getLookAndFeelKey (kept.get(), -1), 1) << "a selected row's cell in slot 1";
}

TEST_F (UpdatePage, SelfTestTableHasOneDownloadColumn)
{
    // Accessibility handlers exist only for components in a window, as in the editor.
    Pages p;
    // Gives the GUI a native window, and with it the table made below, since that is built as part
    // of this GUI.
    p.gui.addToDesktop (0);
    EXPECT_NE (p.gui.createUpdateTable(), nullptr);
    auto* table = p.gui.getUpdateTable();
    ASSERT_NE (table, nullptr);
    // The page's own table has four columns, so this count tells the two tables apart.
    EXPECT_EQ (table->getHeader().getNumColumns (true), 1);
    EXPECT_EQ (table->getHeader().getColumnName (1), "Download");
    EXPECT_EQ (table->getBounds(), juce::Rectangle<int> (0, 0, 300, 140));
    // Closes the window while the GUI is still whole, before Pages is destroyed.
    p.gui.removeFromDesktop();
}

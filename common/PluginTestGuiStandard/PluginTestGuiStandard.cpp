/*
 * Shows the test run as a three-column table that follows the cases while they execute. Queuing a
 * case appends a row; start and finish events go to the base runner first and then change the
 * row's status under the shared mutex. Each change asks for a refresh, which reaches the table as
 * a command message on the message thread. Painting, measuring and sorting take the same mutex,
 * because workers may be writing a status at that moment.
 */
#include "PluginTestGuiStandard/PluginTestGuiStandard.h"

#include "PluginFonts/PluginFonts.h"

#include <algorithm>
#include <cmath>

namespace
{
// Gives columnText something to refer to for an unknown column, since a reference to a temporary
// would dangle.
const std::string emptyText;
} // namespace

PluginTestGuiStandard::PluginTestGuiStandard() : PluginTests(), font (createHeadingFont (13.0f))
{
    build();
}

PluginTestGuiStandard::PluginTestGuiStandard (const juce::StringArray& arguments)
    : PluginTests (arguments), font (createHeadingFont (13.0f)) // the table face ("qel.ttf") at 11 points
{
    build();
}

void PluginTestGuiStandard::build()
{
    setSize (800, 420);
    addAndMakeVisible (table);
    table.setBounds (0, 0, getWidth(), getHeight());
    table.toBack();
    table.setModel (this);

    table.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff000000));
    table.setColour (juce::ListBox::textColourId, juce::Colour (0xff000000));
    table.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff000000));
    table.setOutlineThickness (1);

    auto& header = table.getHeader();
    // The ids 1 to 3 are the ones columnText, paintCell and getColumnAutoSizeWidth accept; change
    // them together.
    header.addColumn ("Test", 1, 240, 50);
    header.addColumn ("Subtest", 2, 400, 50);
    header.addColumn ("Status", 3, 100, 50);
}

PluginTestGuiStandard::~PluginTestGuiStandard()
{
    // Before any member goes: no worker may reach a half-destroyed table.
    shutDownPool();
    // The table outlives this body by a moment, so it must let go of its model before the model is
    // torn down.
    table.setModel (nullptr);
}

//==============================================================================
void PluginTestGuiStandard::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void PluginTestGuiStandard::resized()
{
    table.setBounds (getLocalBounds());
}

void PluginTestGuiStandard::handleCommandMessage (int commandId)
{
    if (commandId != refreshCommand)
        return;
    // The flag is cleared before the table is updated, so a status that changes during the update
    // posts a new message instead of being lost.
    if (refreshPending.exchange (false))
    {
        table.updateContent();
        repaint (table.getBounds());
    }
}

void PluginTestGuiStandard::requestRefresh()
{
    // Only the call that turns the flag from false to true posts: 50 changes before the next
    // refresh give one message.
    if (! refreshPending.exchange (true))
        postCommandMessage (refreshCommand);
}

//==============================================================================
int PluginTestGuiStandard::getNumRows()
{
    // Must not lock: getColumnAutoSizeWidth calls this while it holds the mutex, and a std::mutex
    // cannot be locked twice by one thread.
    return (int) rows.size();
}

void PluginTestGuiStandard::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    // These colours come from the look-and-feel, so the ones build sets on the table itself do not
    // reach the rows.
    const auto& lookAndFeel = getLookAndFeel();
    if (rowIsSelected)
        g.fillAll (juce::Colour (0xffadd8e6));
    else if (rowNumber % 2 != 0)
        g.fillAll (lookAndFeel.findColour (juce::ListBox::backgroundColourId)
                       .interpolatedWith (lookAndFeel.findColour (juce::ListBox::textColourId), 0.03f));
}

void PluginTestGuiStandard::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    const auto& lookAndFeel = getLookAndFeel();
    const auto textColour = lookAndFeel.findColour (juce::ListBox::textColourId);

    {
        // Held until the text is drawn, because text refers into the row and a worker could
        // replace the status meanwhile.
        const std::lock_guard<std::mutex> lock (mutex);
        if (rowNumber >= 0 && rowNumber < (int) rows.size() && columnId >= 1 && columnId <= 3)
        {
            const auto& text = columnText (rows[(std::size_t) rowNumber], columnId);
            auto colour = textColour;
            if (columnId == 3)
            {
                // Queued, running and skipped rows match neither word and keep the normal text
                // colour.
                if (text.find ("Success") != std::string::npos)
                    colour = juce::Colour (0, 255, 0);
                else if (text.find ("Failure") != std::string::npos)
                    colour = juce::Colour (255, 0, 0);
            }

            g.setFont (font);
            g.setColour (colour);
            g.drawText (juce::String::fromUTF8 (text.c_str()), 2, 0, width - 4, height, juce::Justification::centredLeft,
                        true);
        }
    }

    // The one-pixel column divider is drawn even when the row or column is out of range.
    g.setColour (lookAndFeel.findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

int PluginTestGuiStandard::getColumnAutoSizeWidth (int columnId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    int widest = 50;
    if (columnId >= 1 && columnId <= 3)
    {
        const int count = getNumRows();
        for (int i = 0; i < count; ++i)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, juce::String::fromUTF8 (columnText (rows[(std::size_t) i], columnId).c_str()), 0.0f,
                                  0.0f);
            // Rounded up so that a fractional width never cuts the last glyph. A widest text of
            // 61.2 becomes 62 and the column 70; with no rows the result is 50 + 8 = 58.
            const auto width = (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth());
            widest = std::max (widest, width);
        }
    }
    return widest + 8;
}

void PluginTestGuiStandard::sortOrderChanged (int newSortColumnId, bool)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (newSortColumnId == 0 || rows.empty())
        return;
    // The comparison must stay strict, as std::sort requires. By status this gives Success,
    // Skipped, Running..., Queued, Failure. Rows with equal text may change places, and a later
    // status change does not sort again.
    std::sort (rows.begin(), rows.end(), [newSortColumnId] (const TestRow& a, const TestRow& b) {
        return columnText (a, newSortColumnId) > columnText (b, newSortColumnId);
    });
}

const std::string& PluginTestGuiStandard::columnText (const TestRow& row, int columnId)
{
    switch (columnId)
    {
        case 1: return row.test;
        case 2: return row.subtest;
        case 3: return row.status;
        default: return emptyText;
    }
}

//==============================================================================
int PluginTestGuiStandard::addTest (std::string suite, std::string name)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Rows are never removed, so the count is a fresh id: the third case gets 2 and keeps it
    // wherever sorting moves its row.
    const int id = (int) rows.size();
    rows.push_back ({ std::move (suite), std::move (name), queuedStatus, id });
    requestRefresh();
    return id;
}

void PluginTestGuiStandard::testStarted (std::string suite, std::string name, int id)
{
    PluginTests::testStarted (std::move (suite), std::move (name), id);
    setStatus (id, runningStatus);
}

void PluginTestGuiStandard::testFinished (std::string suite, std::string name, int id, bool passed,
                                          std::int64_t milliseconds, std::string message, bool skipped)
{
    PluginTests::testFinished (std::move (suite), std::move (name), id, passed, milliseconds, std::move (message), skipped);
    // A pass wins over the skipped flag; Failure is left for a case that neither passed nor was
    // skipped.
    setStatus (id, passed ? successStatus : skipped ? skippedStatus
                                                    : failureStatus);
}

void PluginTestGuiStandard::setStatus (int id, const char* status)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Searches by id because, once sorted, a row's position no longer equals its id. An unknown id
    // changes nothing and asks for no refresh.
    const auto row = std::find_if (rows.begin(), rows.end(), [id] (const TestRow& r) { return r.id == id; });
    if (row == rows.end())
        return;
    row->status = status;
    requestRefresh();
}

std::vector<PluginTestGuiStandard::TestRow> PluginTestGuiStandard::getRows()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return rows;
}

/*
 * Shared base for the manager tests: it sets up JUCE, a scratch home and a scratch folder, scripts
 * the answers to dialogs, and turns popup menus into plain lists that can be compared. A test
 * queues answers in ScriptedDialogs, attaches it to a window's PluginDialogs, runs the action and
 * then reads the recorded strings. The menu helpers return copies, so their results stay usable
 * after the menu has gone.
 */
#pragma once

#include "Loudness/Loudness.h"
#include "PluginDialogs/PluginDialogs.h"
#include "support/LookAndFeelThemes.h"
#include "support/ScratchHome.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <optional>
#include <vector>

// Answers a window's questions instead of a person and records what it was
// asked and told. Unexpected questions fail the test.
class ScriptedDialogs
{
public:
    // The installed functions capture this object, so it must outlive their last call. Answers are
    // taken from the front of each queue, in the order the test added them.
    void attachTo (PluginDialogs& dialogs)
    {
        dialogs.askText = [this] (const PluginDialogs::TextQuestion& q) -> std::optional<juce::String> {
            // Recorded before the queue is checked, so an unexpected question shows up here too.
            // Title "Save", message "Name" and initial text "A" give "Save: Name [A]".
            asked.add (q.title + ": " + q.message + " [" + q.initialText + "]");
            if (textAnswers.empty())
            {
                ADD_FAILURE() << "unexpected text question: " << q.title;
                return std::nullopt;
            }
            auto answer = textAnswers.front();
            textAnswers.pop_front();
            return answer;
        };
        dialogs.confirm = [this] (const juce::String& title, const juce::String& message, const juce::String& ok) {
            confirmations.add (title + ": " + message + " [" + ok + "]");
            if (confirmAnswers.empty())
            {
                ADD_FAILURE() << "unexpected confirmation: " << title << ": " << message;
                return false;
            }
            const bool answer = confirmAnswers.front();
            confirmAnswers.pop_front();
            return answer;
        };
        dialogs.showMessage = [this] (const juce::String& title, const juce::String& message) {
            messages.add (title + ": " + message);
        };
        dialogs.chooseFile = [this] (const PluginDialogs::FileRequest& request, PluginDialogs::FileCallback callback) {
            fileRequests.add (request.title + (request.save ? " (save) " : " (open) ") + request.patterns);
            if (fileAnswers.empty())
            {
                ADD_FAILURE() << "unexpected file dialog: " << request.title;
                // The callback still runs, with the same default File that stands for a cancel, so
                // the caller is not left waiting.
                callback (juce::File());
                return;
            }
            const auto answer = fileAnswers.front();
            // Removed before the callback runs, so a callback that opens another file dialog gets
            // the next answer.
            fileAnswers.pop_front();
            callback (answer);
        };
    }

    // Call at the end of a test: an answer left over means that an expected question was not
    // asked.
    void expectAllAnswered() const
    {
        EXPECT_TRUE (textAnswers.empty());
        EXPECT_TRUE (confirmAnswers.empty());
        EXPECT_TRUE (fileAnswers.empty());
    }

    // An empty optional in the queue is handed on as a question left without a text.
    std::deque<std::optional<juce::String>> textAnswers;
    std::deque<bool> confirmAnswers;
    std::deque<juce::File> fileAnswers; // a default File cancels

    juce::StringArray asked, confirmations, messages, fileRequests;
};

// The test thread as message thread, the settings in a scratch home, a scratch
// folder for files, and an engine.
class ManagersFixture : public ::testing::Test
{
protected:
    ManagersFixture() { folder.createDirectory(); }
    ~ManagersFixture() override { folder.deleteRecursively(); }

    // Declared first, so JUCE is up before the other members are built and is shut down after they
    // have gone.
    juce::ScopedJuceInitialiser_GUI gui;
    qel_test::ScratchHome home { "qel-managers-home" };
    juce::File folder = qel_test::makeScratchFolder ("qel-managers-files");
};

// The items of a menu (not recursive), separators included.
inline std::vector<juce::PopupMenu::Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<juce::PopupMenu::Item> items;
    juce::PopupMenu::MenuItemIterator it (menu);

    while (it.next())
        items.push_back (it.getItem());

    return items;
}

inline juce::StringArray textsOf (const juce::PopupMenu& menu)
{
    juce::StringArray texts;

    // Separators become "---", so a comparison covers their position as well.
    for (const auto& item : itemsOf (menu))
        texts.add (item.isSeparator ? "---" : item.text);

    return texts;
}

// The item of that text; fails the test when there is none.
inline juce::PopupMenu::Item itemNamed (const juce::PopupMenu& menu, const juce::String& text)
{
    // The first match wins, and it is returned as a copy because the list is a temporary.
    for (const auto& item : itemsOf (menu))
        if (item.text == text)
            return item;

    ADD_FAILURE() << "no menu item " << text;
    return {};
}

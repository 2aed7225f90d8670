/*
 * Exercises a SQLite connection and its prepared statements on database files in a scratch folder.
 * A test opens the connection, creates a table with exec, then builds statements on it, binding
 * parameters counted from 1 and reading columns counted from 0. Failures come back as false or an
 * unprepared statement, with the reason in an error string passed by reference. The connection is
 * declared before its statements, so it is destroyed after them.
 */
#include <gtest/gtest.h>

#include "PluginSqliteDatabase/PluginSqliteDatabase.h"
#include "PluginSqliteStatement/PluginSqliteStatement.h"
#include "support/ScratchFolder.h"

namespace
{
class PluginSqliteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = qel_test::makeScratchFolder ("qel-sqlite");
    }

    // Runs after the test body has returned, when its local statements and connection are already
    // destroyed, so the folder is deleted with the database closed.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F (PluginSqliteTest, OpensInMissingFolderAndRefusesASecondOpen)
{
    PluginSqliteDatabase db;
    juce::String error;
    // "nested" is deliberately not created: open has to make the parent folder itself.
    const auto file = folder.getChildFile ("nested").getChildFile ("data.sqlite");

    ASSERT_TRUE (db.open (file, error)) << error;
    EXPECT_TRUE (file.existsAsFile());
    // exec runs both statements of the text, unlike a prepared statement, which takes one.
    ASSERT_TRUE (db.exec ("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (7);", error)) << error;

    EXPECT_FALSE (db.open (folder.getChildFile ("other.sqlite"), error));
    EXPECT_EQ (error, "SQLite database is already open");
    // The refusal must come before the second path is touched, or an empty database would be left
    // there.
    EXPECT_FALSE (folder.getChildFile ("other.sqlite").exists());

    // The first connection is still the open one.
    PluginSqliteStatement select (db, "SELECT a FROM t", error);
    ASSERT_TRUE (select.isPrepared()) << error;
    EXPECT_EQ (select.step(), 100); // a row
    EXPECT_EQ (select.columnInt (0), 7);
}

TEST_F (PluginSqliteTest, NullColumnsReadAsTheirStatedDefaults)
{
    PluginSqliteDatabase db;
    juce::String error;
    ASSERT_TRUE (db.open (folder.getChildFile ("nulls.sqlite"), error)) << error;
    ASSERT_TRUE (db.exec ("CREATE TABLE t (i INTEGER, d REAL, s TEXT)", error)) << error;

    PluginSqliteStatement insert (db, "INSERT INTO t VALUES (?, ?, ?)", error);
    ASSERT_TRUE (insert.isPrepared()) << error;
    EXPECT_TRUE (insert.bindNull (1, error));
    EXPECT_TRUE (insert.bindNull (2, error));
    EXPECT_TRUE (insert.bindNull (3, error));
    EXPECT_TRUE (insert.execute (error)) << error;

    // Column i is selected twice to read the same NULL through both integer getters: -1 from
    // columnInt but 0 from columnInt64. A stored -1 therefore looks like NULL to columnInt.
    PluginSqliteStatement select (db, "SELECT i, i, d, s FROM t", error);
    ASSERT_EQ (select.step(), 100);
    EXPECT_EQ (select.columnInt (0), -1);
    EXPECT_EQ (select.columnInt64 (1), 0);
    EXPECT_EQ (select.columnDouble (2), 0.0);
    EXPECT_EQ (select.columnText (3), juce::String());
    EXPECT_EQ (select.step(), 101); // done
}

TEST_F (PluginSqliteTest, BoundValuesRoundTripAndStayData)
{
    PluginSqliteDatabase db;
    juce::String error;
    ASSERT_TRUE (db.open (folder.getChildFile ("values.sqlite"), error)) << error;
    ASSERT_TRUE (db.exec ("CREATE TABLE t (i INTEGER, big INTEGER, d REAL, s TEXT)", error)) << error;

    // A text that would be SQL if it were spliced in is stored as it is.
    const juce::String hostile = juce::String::fromUTF8 ("x'); DROP TABLE t; -- \xc3\xa9");

    PluginSqliteStatement insert (db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)", error);
    ASSERT_TRUE (insert.bindInt (1, -12, error)) << error;
    // This is 2^53 + 1, which a double cannot hold: a detour through floating point would return
    // 9007199254740992.
    ASSERT_TRUE (insert.bindInt64 (2, 9007199254740993LL, error)) << error;
    // 0.25 is exact in binary, so the later check can use plain equality.
    ASSERT_TRUE (insert.bindDouble (3, 0.25, error)) << error;
    ASSERT_TRUE (insert.bindText (4, hostile, error)) << error;
    ASSERT_TRUE (insert.execute (error)) << error;

    // After reset the bindings are cleared: a second insert stores NULLs.
    insert.reset();
    // SQLite's own sqlite3_reset keeps bindings, so clearing them is an extra step of the wrapper.
    // Had they been kept, the second row would read -12 instead of -1.
    ASSERT_TRUE (insert.execute (error)) << error;

    // Ordering by rowid returns the bound row first and the NULL row second.
    PluginSqliteStatement select (db, "SELECT i, big, d, s FROM t ORDER BY rowid", error);
    ASSERT_EQ (select.step(), 100);
    EXPECT_EQ (select.columnInt (0), -12);
    EXPECT_EQ (select.columnInt64 (1), 9007199254740993LL);
    EXPECT_EQ (select.columnDouble (2), 0.25);
    EXPECT_EQ (select.columnText (3), hostile);
    ASSERT_EQ (select.step(), 100);
    EXPECT_EQ (select.columnInt (0), -1);
    EXPECT_EQ (select.columnText (3), juce::String());

    EXPECT_FALSE (insert.bindInt (9, 1, error)); // no such parameter
    EXPECT_FALSE (error.isEmpty());
}

TEST_F (PluginSqliteTest, FailuresCarryErrorTexts)
{
    PluginSqliteDatabase closed;
    juce::String error;

    EXPECT_FALSE (closed.exec ("SELECT 1", error));
    EXPECT_EQ (error, "database handle is unavailable");
    EXPECT_EQ (closed.lastError(), "database handle is unavailable");

    // The constructor reports failure through error and isPrepared, and the object can still be
    // called: execute returns false and columnInt gives its -1 default.
    PluginSqliteStatement unprepared (closed, "SELECT 1", error);
    EXPECT_FALSE (unprepared.isPrepared());
    EXPECT_EQ (error, "database handle is unavailable");
    EXPECT_FALSE (unprepared.execute (error));
    EXPECT_EQ (unprepared.columnInt (0), -1);

    // A folder that cannot exist: its parent is a plain file.
    const auto blocker = folder.getChildFile ("blocker");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_FALSE (closed.open (blocker.getChildFile ("db.sqlite"), error));
    EXPECT_TRUE (error.startsWith ("Failed to open SQLite database: ")) << error;
    // A failed open must leave the object closed rather than holding a half-open handle.
    EXPECT_FALSE (closed.isOpen());

    PluginSqliteDatabase db;
    ASSERT_TRUE (db.open (folder.getChildFile ("errors.sqlite"), error)) << error;
    EXPECT_FALSE (db.exec ("SELEC nonsense", error));
    EXPECT_TRUE (error.contains ("syntax error")) << error;

    // SQLite looks up tables while preparing, so the missing one shows before any step.
    PluginSqliteStatement bad (db, "SELECT * FROM missing", error);
    EXPECT_FALSE (bad.isPrepared());
    EXPECT_TRUE (error.contains ("no such table")) << error;

    // Stacked statements are refused rather than half-run.
    ASSERT_TRUE (db.exec ("CREATE TABLE t (a)", error)) << error;
    PluginSqliteStatement stacked (db, "INSERT INTO t VALUES (1); DROP TABLE t", error);
    EXPECT_FALSE (stacked.isPrepared());
    EXPECT_EQ (error, "SQL text holds more than one statement");
    // A tail holding just a comment and white space does not count as a second statement.
    PluginSqliteStatement trailing (db, "INSERT INTO t VALUES (1); -- done\n", error);
    EXPECT_TRUE (trailing.isPrepared()) << error;
}

/*
 * Exercises SQLite end to end on an in-memory database: create a table, insert a row, select it
 * and compare the text. One owner holds both handles, so a check that throws still releases them.
 */
#include "PluginTest/PluginTest.h"

#include <sqlite3.h>

#include <string>

namespace
{
// Finalises the statement, then closes the database, on every way out of the case.
struct SQLiteHandles
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;

    ~SQLiteHandles()
    {
        // SQLite refuses to close a connection that still has an unfinalised statement, so the
        // statement must go first.
        if (statement != nullptr)
            sqlite3_finalize (statement);
        if (db != nullptr)
            sqlite3_close (db);
    }
};

void execute (sqlite3* db, const char* sql)
{
    char* errorText = nullptr;
    const int result = sqlite3_exec (db, sql, nullptr, nullptr, &errorText);
    // Copied before the buffer is freed. The pointer stays null on success, and a string must not
    // be built from null.
    const std::string error = errorText != nullptr ? errorText : "";
    sqlite3_free (errorText);
    PluginTest::check (result == SQLITE_OK, "expected SQLite statement to execute: " + error);
}
} // namespace

void PluginTest::runSQLiteTest()
{
    SQLiteHandles handles;

    const int opened = sqlite3_open (":memory:", &handles.db);
    check (opened == SQLITE_OK, "expected SQLite in-memory database to open");
    check (handles.db != nullptr, "expected SQLite database handle to be populated");

    execute (handles.db, "create table plugin_test (id integer primary key, name text not null)");
    execute (handles.db, "insert into plugin_test (name) values ('qel')");

    // The first row inserted into the empty table gets id 1.
    const int prepared = sqlite3_prepare_v2 (handles.db, "select name from plugin_test where id = 1", -1, &handles.statement, nullptr);
    check (prepared == SQLITE_OK, "expected SQLite select statement to prepare");

    check (sqlite3_step (handles.statement) == SQLITE_ROW, "expected SQLite row to be returned");

    // The text belongs to the statement and lasts only until the next step, so it is compared
    // before that.
    const auto* text = sqlite3_column_text (handles.statement, 0);
    check (text != nullptr, "expected SQLite text column to be populated");
    check (std::string (reinterpret_cast<const char*> (text)) == "qel", "expected SQLite text column to round-trip");

    check (sqlite3_step (handles.statement) == SQLITE_DONE, "expected SQLite result set to be exhausted");
}

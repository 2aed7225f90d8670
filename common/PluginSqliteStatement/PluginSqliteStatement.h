#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

#include "PluginSqliteDatabase/PluginSqliteDatabase.h"

struct sqlite3_stmt;

// One prepared statement on a PluginSqliteDatabase. Values are passed only
// through bound parameters, never spliced into the SQL text. Finalised when
// destroyed. Column reads of an SQL NULL give -1 (int), 0 (int64), 0.0
// (double) and the empty text.
class PluginSqliteStatement
{
public:
    // Prepares the SQL text, which must hold exactly one statement: a second
    // statement would otherwise be dropped without a word.
    PluginSqliteStatement (PluginSqliteDatabase& database, const juce::String& sql, juce::String& error);
    ~PluginSqliteStatement();

    PluginSqliteStatement (const PluginSqliteStatement&) = delete;
    PluginSqliteStatement& operator= (const PluginSqliteStatement&) = delete;

    bool isPrepared() const noexcept { return statement != nullptr; }

    // Parameter indices start at 1, as in SQLite.
    bool bindNull (int index, juce::String& error);
    bool bindInt (int index, std::int32_t value, juce::String& error);
    bool bindInt64 (int index, std::int64_t value, juce::String& error);
    bool bindDouble (int index, double value, juce::String& error);
    bool bindText (int index, const juce::String& text, juce::String& error);

    // The raw SQLite result code of one step (SQLITE_MISUSE when unprepared).
    int step();
    // One step; true when it ends with "done" or OK.
    bool execute (juce::String& error);
    // Resets the statement and clears all bindings.
    void reset();

    // Column indices start at 0.
    std::int32_t columnInt (int column) const;
    std::int64_t columnInt64 (int column) const;
    double columnDouble (int column) const;
    juce::String columnText (int column) const;

    bool check (bool ok, juce::String& error) const;

private:
    juce::String connectionError() const;
    bool isNull (int column) const;

    sqlite3* connection = nullptr;     // the handle it was prepared on
    sqlite3_stmt* statement = nullptr; // null when preparation failed
};

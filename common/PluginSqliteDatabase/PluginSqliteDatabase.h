#pragma once

#include <juce_core/juce_core.h>

struct sqlite3;

// A thin SQLite connection. SQL text comes from the program only; values from
// outside go in through the bound parameters of PluginSqliteStatement.
//
// Every failing operation returns false and replaces the caller's error text.
// The connection is opened in SQLite's serialised threading mode, so it may
// be shared between threads.
class PluginSqliteDatabase
{
public:
    // Read-write, created when missing, serialised threading mode.
    static constexpr int defaultOpenFlags = 0x10006;
    static constexpr int busyTimeoutMs = 5000;

    PluginSqliteDatabase() = default;
    ~PluginSqliteDatabase();

    PluginSqliteDatabase (const PluginSqliteDatabase&) = delete;
    PluginSqliteDatabase& operator= (const PluginSqliteDatabase&) = delete;

    // Creates the file's parent folder (with its parents) when missing.
    bool open (const juce::File& file, juce::String& error);
    bool open (const juce::File& file, int flags, bool createParentDirectory, juce::String& error);
    void close();

    bool isOpen() const noexcept { return handle != nullptr; }

    // Runs SQL text that may hold several statements and returns no rows.
    bool exec (const juce::String& sql, juce::String& error);

    juce::String lastError() const;

    sqlite3* getHandle() const noexcept { return handle; }

private:
    sqlite3* handle = nullptr; // null when closed
};

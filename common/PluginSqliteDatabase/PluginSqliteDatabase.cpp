#include "PluginSqliteDatabase/PluginSqliteDatabase.h"

#include <sqlite3.h>

namespace
{
const char* const noHandleText = "database handle is unavailable";
}

PluginSqliteDatabase::~PluginSqliteDatabase()
{
    close();
}

bool PluginSqliteDatabase::open (const juce::File& file, juce::String& error)
{
    return open (file, defaultOpenFlags, true, error);
}

bool PluginSqliteDatabase::open (const juce::File& file, int flags, bool createParentDirectory, juce::String& error)
{
    if (handle != nullptr)
    {
        error = "SQLite database is already open";
        return false;
    }

    if (createParentDirectory)
    {
        const auto parent = file.getParentDirectory();

        if (! parent.isDirectory())
            parent.createDirectory(); // a failure shows as the open error below
    }

    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &opened, flags, nullptr);

    if (result != SQLITE_OK || opened == nullptr)
    {
        error = juce::String ("Failed to open SQLite database: ")
                + (opened != nullptr ? juce::String::fromUTF8 (sqlite3_errmsg (opened)) : juce::String (noHandleText));

        if (opened != nullptr)
            sqlite3_close_v2 (opened);

        return false;
    }

    sqlite3_busy_timeout (opened, busyTimeoutMs);
    handle = opened;
    return true;
}

void PluginSqliteDatabase::close()
{
    if (handle == nullptr)
        return;

    // close_v2 defers the real close until statements still alive are
    // finalised, so a statement that outlives its database stays safe.
    sqlite3_close_v2 (handle);
    handle = nullptr;
}

bool PluginSqliteDatabase::exec (const juce::String& sql, juce::String& error)
{
    if (handle == nullptr)
    {
        error = noHandleText;
        return false;
    }

    char* message = nullptr;
    const int result = sqlite3_exec (handle, sql.toRawUTF8(), nullptr, nullptr, &message);

    if (result == SQLITE_OK)
        return true;

    error = message != nullptr ? juce::String::fromUTF8 (message) : lastError();
    sqlite3_free (message);
    return false;
}

juce::String PluginSqliteDatabase::lastError() const
{
    if (handle == nullptr)
        return noHandleText;

    return juce::String::fromUTF8 (sqlite3_errmsg (handle));
}

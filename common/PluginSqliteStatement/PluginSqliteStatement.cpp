#include "PluginSqliteStatement/PluginSqliteStatement.h"

#include <sqlite3.h>

namespace
{
const char* const noHandleText = "database handle is unavailable";
}

PluginSqliteStatement::PluginSqliteStatement (PluginSqliteDatabase& database, const juce::String& sql, juce::String& error)
    : connection (database.getHandle())
{
    if (connection == nullptr)
    {
        error = noHandleText;
        return;
    }

    const char* tail = nullptr;

    if (sqlite3_prepare_v2 (connection, sql.toRawUTF8(), -1, &statement, &tail) != SQLITE_OK)
    {
        error = connectionError();
        sqlite3_finalize (statement);
        statement = nullptr;
        return;
    }

    if (statement == nullptr)
    {
        error = "SQL text holds no statement";
        return;
    }

    // Whatever follows the first statement must be empty (white space,
    // comments, semicolons); anything else would be silently ignored.
    if (tail != nullptr && *tail != 0)
    {
        sqlite3_stmt* next = nullptr;
        const int result = sqlite3_prepare_v2 (connection, tail, -1, &next, nullptr);
        const bool hasMore = result != SQLITE_OK || next != nullptr;
        sqlite3_finalize (next);

        if (hasMore)
        {
            sqlite3_finalize (statement);
            statement = nullptr;
            error = "SQL text holds more than one statement";
        }
    }
}

PluginSqliteStatement::~PluginSqliteStatement()
{
    sqlite3_finalize (statement);
}

juce::String PluginSqliteStatement::connectionError() const
{
    if (connection == nullptr)
        return noHandleText;

    return juce::String::fromUTF8 (sqlite3_errmsg (connection));
}

bool PluginSqliteStatement::check (bool ok, juce::String& error) const
{
    if (! ok)
        error = connectionError();

    return ok;
}

bool PluginSqliteStatement::bindNull (int index, juce::String& error)
{
    return check (statement != nullptr && sqlite3_bind_null (statement, index) == SQLITE_OK, error);
}

bool PluginSqliteStatement::bindInt (int index, std::int32_t value, juce::String& error)
{
    return check (statement != nullptr && sqlite3_bind_int (statement, index, value) == SQLITE_OK, error);
}

bool PluginSqliteStatement::bindInt64 (int index, std::int64_t value, juce::String& error)
{
    return check (statement != nullptr && sqlite3_bind_int64 (statement, index, value) == SQLITE_OK, error);
}

bool PluginSqliteStatement::bindDouble (int index, double value, juce::String& error)
{
    return check (statement != nullptr && sqlite3_bind_double (statement, index, value) == SQLITE_OK, error);
}

bool PluginSqliteStatement::bindText (int index, const juce::String& text, juce::String& error)
{
    const auto bytes = static_cast<int> (text.getNumBytesAsUTF8());
    return check (statement != nullptr
                      && sqlite3_bind_text (statement, index, text.toRawUTF8(), bytes, SQLITE_TRANSIENT) == SQLITE_OK,
                  error);
}

int PluginSqliteStatement::step()
{
    if (statement == nullptr)
        return SQLITE_MISUSE;

    return sqlite3_step (statement);
}

bool PluginSqliteStatement::execute (juce::String& error)
{
    const int result = step();
    return check (result == SQLITE_DONE || result == SQLITE_OK, error);
}

void PluginSqliteStatement::reset()
{
    if (statement == nullptr)
        return;

    sqlite3_reset (statement);
    sqlite3_clear_bindings (statement);
}

bool PluginSqliteStatement::isNull (int column) const
{
    return statement == nullptr || sqlite3_column_type (statement, column) == SQLITE_NULL;
}

std::int32_t PluginSqliteStatement::columnInt (int column) const
{
    return isNull (column) ? -1 : sqlite3_column_int (statement, column);
}

std::int64_t PluginSqliteStatement::columnInt64 (int column) const
{
    return isNull (column) ? 0 : sqlite3_column_int64 (statement, column);
}

double PluginSqliteStatement::columnDouble (int column) const
{
    return isNull (column) ? 0.0 : sqlite3_column_double (statement, column);
}

juce::String PluginSqliteStatement::columnText (int column) const
{
    if (isNull (column))
        return {};

    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
    return text != nullptr ? juce::String::fromUTF8 (text, sqlite3_column_bytes (statement, column)) : juce::String();
}

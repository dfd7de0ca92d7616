/*
 * Fills the table of SQLite functions and keeps it with any load failure; defined before the
 * include, the macro keeps the names below from being redirected to the table.
 */
#define SONAVEL_SQLITE_LOADER
#include "project/shell/SQLiteLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace sqlitelibrary {

namespace {

// SQLite 3's library has had interface version 0 since its first release.
const LoadedFunctions<Functions>& loaded()
{
    // The static's initialiser runs once even when threads race, and a failed load is not tried
    // again.
    static const auto once = [] {
        auto loaded = loadFunctions<Functions>(
            {"libsqlite3.so.0"}, [](LazyLibrary& library, Functions& functions) { SONAVEL_SQLITE_FUNCTIONS(SONAVEL_LAZY_FIND) });
        if (!loaded.failure.empty())
            qWarning("The database library could not be loaded: %s", loaded.failure.c_str());
        return loaded;
    }();
    return once;
}

}  // namespace

const Functions& api()
{
    return loaded().functions;
}

bool available()
{
    return api().sqlite3_open_v2 != nullptr;
}

const std::string& failure()
{
    return loaded().failure;
}

}  // namespace sqlitelibrary

#define SONAVEL_SQLITE_LOADER
#include "project/shell/SQLiteLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace sqlitelibrary {

namespace {

struct Loaded {
    Functions functions;
    std::string failure;
};

Loaded load()
{
    // SQLite 3's library has had interface version 0 since its first release.
    LazyLibrary library{"libsqlite3.so.0"};
    Loaded loaded;
#define SONAVEL_SQLITE_FIND(name) library.find(loaded.functions.name, #name);
    SONAVEL_SQLITE_FUNCTIONS(SONAVEL_SQLITE_FIND)
#undef SONAVEL_SQLITE_FIND
    if (!library.complete()) {
        qWarning("The database library could not be loaded: %s", library.failure().c_str());
        return {{}, library.failure()};
    }
    return loaded;
}

const Loaded& loaded()
{
    static const Loaded library = load();
    return library;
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

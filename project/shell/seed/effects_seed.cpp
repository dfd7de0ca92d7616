// Build tool: writes the effects database the program starts with from the
// schema and rows (SQL text) and the settings of its collections (a property
// list of {processorID, collectionID, settings}), archived as the program
// reads them.
// Usage: effects_seed <effects.sql> <effects-settings.plist> <effects.db>

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <cstdio>

namespace {

// Reads the error message before closing, since it belongs to the connection. Closing a null
// handle does nothing, so failures before the database is opened can use this too. The result is
// the exit code for main().
int fail(const char* what, sqlite3* db = nullptr)
{
    std::fprintf(stderr, "effects_seed: %s%s%s\n", what, db ? ": " : "", db ? sqlite3_errmsg(db) : "");
    sqlite3_close(db);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fail("usage: effects_seed <effects.sql> <effects-settings.plist> <effects.db>");
    QFile sqlFile(QString::fromLocal8Bit(argv[1]));
    if (!sqlFile.open(QIODevice::ReadOnly))
        return fail("cannot read the SQL file");
    const QByteArray sql = sqlFile.readAll();
    PlatformError error;
    const QVariantList entries = PropertyList::readFile(QString::fromLocal8Bit(argv[2]), &error).toList();
    // A failed read and an empty list both end here, before the old output is touched.
    if (entries.isEmpty())
        return fail("cannot read the settings list");
    const QString output = QString::fromLocal8Bit(argv[3]);
    // SQLite would open an existing file and keep its tables, so the seed always starts from an
    // empty one.
    QFile::remove(output);
    sqlite3* db = nullptr;
    // A failed open usually still yields a handle, which fail() needs for the message and must
    // close.
    if (sqlite3_open(argv[3], &db) != SQLITE_OK)
        return fail("cannot create the database", db);
    // Schema, rows and settings share one transaction; a failure before COMMIT closes the
    // connection and rolls them back.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("the SQL text fails", db);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t_setting (processorID, collectionID, settings) VALUES (?, ?, ?)", -1,
                           &insert, nullptr)
        != SQLITE_OK)
        return fail("cannot prepare", db);
    for (const QVariant& entry : entries) {
        const QVariantMap map = entry.toMap();
        const QByteArray archive = KeyedArchive::archive(map.value(QStringLiteral("settings")), &error);
        if (archive.isEmpty()) {
            // SQLite refuses to close a connection that has an unfinalized statement, so this goes
            // before fail().
            sqlite3_finalize(insert);
            return fail("settings do not archive", db);
        }
        sqlite3_bind_int64(insert, 1, map.value(QStringLiteral("processorID")).toLongLong());
        sqlite3_bind_int64(insert, 2, map.value(QStringLiteral("collectionID")).toLongLong());
        // SQLITE_TRANSIENT has SQLite copy the bytes, as the archive lives only for this pass of
        // the loop.
        sqlite3_bind_blob(insert, 3, archive.constData(), int(archive.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            sqlite3_finalize(insert);
            return fail("cannot insert a setting", db);
        }
        // A stepped statement must be reset before new values can be bound to it for the next
        // entry.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("cannot commit", db);
    sqlite3_close(db);
    return 0;
}

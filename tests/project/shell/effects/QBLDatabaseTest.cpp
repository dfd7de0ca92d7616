// The database layer: binding and reading by type, errors instead of
// assertions, nested statements on one connection, one connection per
// thread and file (by canonical path), statements on an operation queue.

#include "platform/foundation/OperationQueue.h"
#include "project/shell/QBLDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <limits>

#include <gtest/gtest.h>

#include "EffectsTestSupport.h"

namespace {

// Drives a SQLite wrapper through real files in a temporary folder. Tests hand SQL and a handler
// to the controller; the handler gets the prepared query, binds values, steps it and reads
// columns, and the call gives back an error reference that is null on success. The table's single
// column has no declared type, so SQLite stores values as they were bound, without conversion.
// Later tests take the connection from inside the handler and compare pointers to see which
// statements share one.
struct DatabaseFixture : ::testing::Test {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<QBLDatabaseController> db;
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("test.db"));
        db = std::make_unique<QBLDatabaseController>(QUrl::fromLocalFile(path));
        ASSERT_FALSE(db->executeStatement(QStringLiteral("CREATE TABLE t (v)")));
    }
    // A null queue runs the statement before the call returns, so handlers may capture locals by
    // reference and the returned error covers their work too. With an empty handler the statement
    // is simply executed, which fits SQL that gives no rows.
    QBLErrorRef exec(const QString& sql, QBLDatabaseController::QueryHandler handler = {})
    {
        return db->executeStatement(sql, nullptr, std::move(handler));
    }
};

}  // namespace

// Binds one value per case, then checks it from two sides: SQLite's own typeof() and length() tell
// what was stored, and the three column readers tell what the wrapper makes of it. A mistake in
// binding is thus not hidden by a matching mistake in reading.
TEST_F(DatabaseFixture, ValuesBindAndReadByType)
{
    struct Case {
        const char* name;
        std::function<bool(QBLDatabaseQuery&)> bind;
        const char* type;       // typeof() of the stored value
        // The cast makes length() count bytes of the value's text form, not characters: -3 gives
        // 2, 0.5 gives 3.
        qint64 bytes;           // length(CAST(v AS BLOB)); -1 for NULL
        QVariant read;          // valueAtColumn
        QString text;           // stringValueAtColumn
        QByteArray data;        // dataValueAtColumn
    };
    // Holds characters of one to four UTF-8 bytes: 9 UTF-16 units but 15 bytes, so binding with
    // the wrong length would cut the text short.
    const QString unicode = QStringLiteral("Gr\u00FC\u00DFe \u20AC\U0001F3B5");
    // 1099511627783, which is 13 digits. Cut to 32 bits it would read back as 7.
    const qint64 wide = (qint64(1) << 40) + 7;
    // A variant holding nullptr, with the type QMetaType::Nullptr, is how the wrapper reports
    // NULL. It is not the same as an invalid QVariant.
    const QVariant null = QVariant::fromValue(nullptr);
    // Null and empty are kept apart: a null QString or QByteArray is stored as NULL, an empty one
    // as zero-length text or blob. A variant type with no SQLite counterpart, such as a list, is
    // stored as NULL and its setter still returns true.
    const std::vector<Case> cases = {
        {"null string", [](auto& q) { return q.setStringValue(QString(), 0); }, "null", -1, null, "", ""},
        {"empty string", [](auto& q) { return q.setStringValue(QStringLiteral(""), 0); }, "text", 0, QString(""), "", ""},
        {"utf8 by byte length", [&](auto& q) { return q.setStringValue(unicode, 0); }, "text",
         unicode.toUtf8().size(), unicode, unicode, unicode.toUtf8()},
        {"null data", [](auto& q) { return q.setDataValue(QByteArray(), 0); }, "null", -1, null, "", ""},
        {"empty data", [](auto& q) { return q.setDataValue(QByteArray(""), 0); }, "blob", 0, QByteArray(""), "", ""},
        {"explicit null", [](auto& q) { return q.setNullValue(0); }, "null", -1, null, "", ""},
        {"bool true", [](auto& q) { return q.setValue(true, 0); }, "integer", 1, qint64(1), "1", "1"},
        {"bool false", [](auto& q) { return q.setValue(false, 0); }, "integer", 1, qint64(0), "0", "0"},
        {"float", [](auto& q) { return q.setValue(0.5f, 0); }, "real", 3, 0.5, "0.5", "0.5"},
        {"64-bit integer", [&](auto& q) { return q.setValue(QVariant(wide), 0); }, "integer", 13, wide,
         QString::number(wide), QByteArray::number(wide)},
        {"int", [](auto& q) { return q.setValue(QVariant(-3), 0); }, "integer", 2, qint64(-3), "-3", "-3"},
        {"invalid variant", [](auto& q) { return q.setValue(QVariant(), 0); }, "null", -1, null, "", ""},
        {"list variant", [](auto& q) { return q.setValue(QVariantList{1}, 0); }, "null", -1, null, "", ""},
        {"bytes variant", [](auto& q) { return q.setValue(QByteArray("\0x", 2), 0); }, "blob", 2,
         QByteArray("\0x", 2), QString::fromLatin1("\0x", 2), QByteArray("\0x", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves exactly one row for the SELECT below, which expects a second step to find
        // nothing.
        ASSERT_FALSE(exec(QStringLiteral("DELETE FROM t")));
        ASSERT_FALSE(exec(QStringLiteral("INSERT INTO t (v) VALUES (?)"), [&](QBLDatabaseQuery& q) {
            EXPECT_EQ(q.numberOfArguments(), 1);
            EXPECT_TRUE(c.bind(q));
            EXPECT_TRUE(q.execute());
        }));
        // Columns count from 0 here, and so do the arguments bound above, although SQLite numbers
        // its parameters from 1.
        ASSERT_FALSE(exec(QStringLiteral("SELECT v, typeof(v), length(CAST(v AS BLOB)) FROM t"), [&](QBLDatabaseQuery& q) {
            ASSERT_TRUE(q.evaluateNextRow());
            EXPECT_EQ(q.stringValueAtColumn(1), QString::fromLatin1(c.type));
            // The length of NULL is itself NULL, which the table of cases writes as -1.
            EXPECT_EQ(q.valueAtColumn(2).typeId() == QMetaType::Nullptr ? -1 : q.longLongValueAtColumn(2), c.bytes);
            const QVariant value = q.valueAtColumn(0);
            // Types are compared first because QVariant's equality converts between numeric types
            // and would let an int pass for a qint64.
            EXPECT_EQ(value.typeId(), c.read.typeId());
            if (c.read.typeId() != QMetaType::Nullptr) {
                EXPECT_EQ(value, c.read);
            }
            // Text and data are never null, even for NULL.
            EXPECT_FALSE(q.stringValueAtColumn(0).isNull());
            EXPECT_EQ(q.stringValueAtColumn(0), c.text);
            EXPECT_FALSE(q.dataValueAtColumn(0).isNull());
            EXPECT_EQ(q.dataValueAtColumn(0), c.data);
            // False means either the end of the rows or a failure; the null error that follows
            // tells that it was the end.
            EXPECT_FALSE(q.evaluateNextRow());
            EXPECT_FALSE(q.error());
        }));
    }
    // Rows as dictionaries, by column name.
    ASSERT_FALSE(exec(QStringLiteral("DELETE FROM t")));
    // The && skips execute when binding fails.
    ASSERT_FALSE(exec(QStringLiteral("INSERT INTO t (v) VALUES (?)"),
                      [&](QBLDatabaseQuery& q) { q.setLongLongValue(wide, 0) && q.execute(); }));
    // The keys of the maps are the column names of the result, so the AS aliases decide them.
    ASSERT_FALSE(exec(QStringLiteral("SELECT v AS big, 'x' AS name FROM t"), [&](QBLDatabaseQuery& q) {
        const QList<QVariantMap> rows = q.evaluatedRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().value(QStringLiteral("big")).toLongLong(), wide);
        EXPECT_EQ(rows.first().value(QStringLiteral("name")).toString(), QStringLiteral("x"));
    }));
}

// Compares exact SQLite codes. Executing a SELECT is misuse because it yields a row, so queries
// with results need a handler that steps them. The constraint case expects the extended code,
// which a connection reporting plain SQLITE_CONSTRAINT would fail.
TEST_F(DatabaseFixture, FailuresAreErrorsNeverAssertions)
{
    struct Case {
        const char* name;
        QString sql;
        QBLDatabaseController::QueryHandler handler;
        int code;
    };
    const std::vector<Case> cases = {
        {"a row from execute", QStringLiteral("SELECT 1"), {}, SQLITE_MISUSE},
        {"bad SQL", QStringLiteral("SELEKT 1"), {}, SQLITE_ERROR},
        {"missing table", QStringLiteral("SELECT version FROM t_global"), {}, SQLITE_ERROR},
        {"argument out of range", QStringLiteral("INSERT INTO t (v) VALUES (?)"),
         [](QBLDatabaseQuery& q) {
             // The statement has one placeholder, index 0, so index 4 is out of range.
             EXPECT_FALSE(q.setIntValue(1, 4));
             // The first error stays; later steps do nothing.
             EXPECT_FALSE(q.execute());
         },
         SQLITE_RANGE},
        {"constraint", QStringLiteral("INSERT INTO u (k) VALUES (1)"), {}, SQLITE_CONSTRAINT_PRIMARYKEY},
    };
    // The row with key 1 is what the constraint case collides with.
    ASSERT_FALSE(exec(QStringLiteral("CREATE TABLE u (k INTEGER PRIMARY KEY)")));
    ASSERT_FALSE(exec(QStringLiteral("INSERT INTO u (k) VALUES (1)")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QBLErrorRef error = exec(c.sql, c.handler);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), QStringLiteral("QBLDatabaseErrorDomain"));
        EXPECT_EQ(error->code(), c.code);
        EXPECT_FALSE(error->localizedDescription().isEmpty());
    }
}

TEST_F(DatabaseFixture, FilesThatAreNotDatabasesGiveErrors)
{
    const QString garbage = dir.filePath(QStringLiteral("garbage.db"));
    // The bytes must not be empty: SQLite takes a zero-length file for a new database, while 4096
    // bytes without its header give SQLITE_NOTADB.
    EffectsTest::writeAll(garbage, QByteArray(4096, 'x'));
    QBLDatabaseController other(QUrl::fromLocalFile(garbage));
    const QBLErrorRef error = other.executeStatement(QStringLiteral("SELECT version FROM t_global"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), SQLITE_NOTADB);
    // A folder cannot be opened at all.
    QBLDatabaseController folder(QUrl::fromLocalFile(dir.path()));
    // The handler does nothing, so the error can come only from opening and not from stepping the
    // SELECT.
    EXPECT_TRUE(folder.executeStatement(QStringLiteral("SELECT 1"), nullptr, [](QBLDatabaseQuery&) {}));
}

TEST_F(DatabaseFixture, NestedStatementsShareTheThreadsConnection)
{
    ASSERT_FALSE(exec(QStringLiteral("INSERT INTO t (v) VALUES (1), (2)")));
    std::vector<qint64> inner;
    ASSERT_FALSE(exec(QStringLiteral("SELECT v FROM t ORDER BY v"), [&](QBLDatabaseQuery& outer) {
        while (outer.evaluateNextRow()) {
            const qint64 v = outer.longLongValueAtColumn(0);
            // Runs while the outer query is between two rows. The outer loop must go on
            // afterwards, which the final 10 and 20 prove.
            ASSERT_FALSE(exec(QStringLiteral("SELECT ? * 10"), [&](QBLDatabaseQuery& q) {
                EXPECT_EQ(q.connection(), outer.connection());
                // The outer and the inner query are open at once.
                EXPECT_EQ(q.connection()->openQueries(), 2);
                q.setLongLongValue(v, 0);
                ASSERT_TRUE(q.evaluateNextRow());
                inner.push_back(q.longLongValueAtColumn(0));
            }));
        }
    }));
    EXPECT_EQ(inner, (std::vector<qint64>{10, 20}));
}

// Holds the first connection for the whole test, so its address cannot be reused and comparing
// pointers is meaningful.
TEST_F(DatabaseFixture, ConnectionsAreKeyedByTheFileNotItsName)
{
    // The controller is a temporary and is gone when this returns; the shared pointer keeps the
    // connection alive past it.
    const auto connectionOf = [](const QString& file) {
        std::shared_ptr<QBLDatabaseConnection> connection;
        QBLDatabaseController(QUrl::fromLocalFile(file))
            .executeStatement(QStringLiteral("SELECT 1"), nullptr,
                              [&](QBLDatabaseQuery& q) { connection = q.connection(); });
        return connection;
    };
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub/other")));
    const auto direct = connectionOf(path);
    ASSERT_TRUE(direct);
    // Another spelling of the same file, and a link to it.
    EXPECT_EQ(connectionOf(dir.path() + QStringLiteral("/sub/../test.db")), direct);
    ASSERT_TRUE(QFile::link(path, dir.filePath(QStringLiteral("link.db"))));
    EXPECT_EQ(connectionOf(dir.filePath(QStringLiteral("link.db"))), direct);
    // The same name in another folder is another database.
    const auto other = connectionOf(dir.filePath(QStringLiteral("sub/other/test.db")));
    ASSERT_TRUE(other);
    EXPECT_NE(other, direct);
    // A file replaced under the name is another database too.
    QFile::remove(path);
    // An empty file is a valid empty database, so this opens without error and differs from the
    // first one only in being another file.
    EffectsTest::writeAll(path, QByteArray());
    EXPECT_NE(connectionOf(path), direct);
}

// Statements from the main thread and a queue against one controller: each
// thread on its own connection, every insert arriving.
TEST_F(DatabaseFixture, EachThreadUsesItsOwnConnection)
{
    ASSERT_FALSE(exec(QStringLiteral("PRAGMA journal_mode=WAL"), [](QBLDatabaseQuery& q) { q.evaluatedRows(); }));
    std::shared_ptr<QBLDatabaseConnection> mainConnection;
    exec(QStringLiteral("SELECT 1"), [&](QBLDatabaseQuery& q) { mainConnection = q.connection(); });
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    std::atomic<int> sameAsMain = 0;
    constexpr int perThread = 40;
    for (int i = 0; i < perThread; ++i) {
        // Takes i by value because the operation may run after the loop has moved on. The other
        // captures are references to locals, which must outlive the queue's work.
        db->executeStatement(QStringLiteral("INSERT INTO t (v) VALUES (?)"), &queue, [&, i](QBLDatabaseQuery& q) {
            if (q.connection() == mainConnection)
                ++sameAsMain;
            q.setIntValue(i, 0) && q.execute();
        });
        // Writes from the main thread while up to two queued inserts run, so writers meet on the
        // file's lock and have to wait for one another.
        ASSERT_FALSE(exec(QStringLiteral("INSERT INTO t (v) VALUES (?)"),
                          [&](QBLDatabaseQuery& q) { q.setIntValue(1000 + i, 0) && q.execute(); }));
    }
    // Must come before the checks: until then the counter may still change and inserts may be
    // outstanding.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(sameAsMain.load(), 0);
    qint64 count = 0;
    exec(QStringLiteral("SELECT COUNT(*) FROM t"), [&](QBLDatabaseQuery& q) {
        if (q.evaluateNextRow())
            count = q.longLongValueAtColumn(0);
    });
    // 40 inserts from the queue and 40 from the main thread make 80; an insert lost to a locked
    // database would show here.
    EXPECT_EQ(count, 2 * perThread);
}

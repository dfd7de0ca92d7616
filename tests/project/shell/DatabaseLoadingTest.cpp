// SQLite is opened with the first database, not at start-up.

#include "project/shell/QBLDatabase.h"
#include "tests/support/MappedLibraries.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Proves that the SQLite library is mapped into the process by the first database and not before.
// The whole check runs in a child process, which reports its result through its exit code.
TEST(DatabaseLoadingTest, SQLiteIsMappedOnFirstDatabaseOnly)
{
    // The threadsafe style starts the test program afresh for the child, so a library mapped by an
    // earlier test in this process cannot spoil the first check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atStart = libraryMapped("libsqlite3");
            QTemporaryDir folder;
            QBLDatabaseController database(QUrl::fromLocalFile(folder.filePath(QStringLiteral("test.db"))));
            qint64 value = 0;
            const bool ran = !database.executeStatement(QStringLiteral("CREATE TABLE t (x INTEGER)"))
                             && !database.executeStatement(QStringLiteral("INSERT INTO t VALUES (42)"))
                             && !database.executeStatement(QStringLiteral("SELECT x FROM t"), nullptr,
                                                           [&](QBLDatabaseQuery& query) {
                                                               // The query has to step to a row before a column can
                                                               // be read.
                                                               if (query.evaluateNextRow())
                                                                   value = query.longLongValueAtColumn(0);
                                                           });
            std::exit(!atStart && ran && value == 42 && libraryMapped("libsqlite3") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

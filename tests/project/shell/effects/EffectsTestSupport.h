#pragma once
// Helpers of the effects database tests: folders, the sqlite3 tool, and runs
// of this test program as a child process.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/TestProcess.h"

namespace EffectsTest {

inline QString sqlite3Tool(const QString& file, const QString& input, int* exitCode = nullptr)
{
    return QString::fromUtf8(
        runToolForOutput(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file}, exitCode, input.toUtf8()));
}

inline QString dumpTables(const QString& file, const QStringList& tables)
{
    QString text;
    for (const QString& table : tables)
        text += sqlite3Tool(file, QStringLiteral(".dump %1\n").arg(table));
    return text;
}

inline QString integrity(const QString& file)
{
    return sqlite3Tool(file, QStringLiteral("PRAGMA integrity_check;\n")).trimmed();
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs one test of this program in a child process with the environment
// given; its standard output. The child's test reads "EFFECTS_DB_CHILD".
inline QString runChild(const QString& test, const QProcessEnvironment& extra, int* exitCode = nullptr)
{
    ChildProcess process(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test},
                         extra.toStringList(), {}, true);
    process.closeWriteChannel();
    const QByteArray output = process.readAllOutput();
    EXPECT_TRUE(process.waitForFinished(120000));
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(output);
}

}  // namespace EffectsTest

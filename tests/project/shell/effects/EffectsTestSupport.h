#pragma once
// Helpers of the effects database tests: folders, the sqlite3 tool, and runs
// of this test program as a child process.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace EffectsTest {

inline QString sqlite3Tool(const QString& file, const QString& input, int* exitCode = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
    process.write(input.toUtf8());
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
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
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : extra.keys())
        environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    EXPECT_TRUE(process.waitForFinished(120000));
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace EffectsTest

#pragma once

// Whole-file helpers for tests that set up and inspect trees on disk.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// A file that cannot be written whole is a test failure, and false.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    const bool written = f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    EXPECT_TRUE(written) << qPrintable(path);
    return written;
}

// "<missing>" for a file that cannot be read, so a comparison shows it.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

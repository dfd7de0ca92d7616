#pragma once
// The XML property-list form, read and written as QVariant trees: bool,
// qint64 (quint64 above its range), double, QString, QDateTime (UTC, whole
// seconds), QByteArray, QVariantList and QVariantMap. Writing is byte-stable;
// the reader is safe on hostile input (no DTD processing, bounded nesting).

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

class PropertyList {
public:
    // Deeper nesting is refused by both the reader and the writer.
    static constexpr int maximumDepth = 512;

    static QVariant read(const QByteArray& data, PlatformError* error = nullptr);
    // Also reads resources compiled into the program (":/resources/...").
    static QVariant readFile(const QString& path, PlatformError* error = nullptr);
    static QByteArray write(const QVariant& root, PlatformError* error = nullptr);
    // Atomic: the file is replaced only once the whole list is written.
    static bool writeFile(const QVariant& root, const QString& path, PlatformError* error = nullptr);
};

#pragma once
// Helpers of the arrangement tests: asset folders, raw sample files, tools.

#include "platform/foundation/KeyedArchive.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QVariant>

#include <cstring>
#include <vector>

namespace ArrangementTest {

// A tool found on PATH; its exit code.
inline int runNamedTool(const QString& name, const QStringList& arguments)
{
    return runTool(QStandardPaths::findExecutable(name), arguments);
}

inline QByteArray floatBytes(const std::vector<float>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
}

inline std::vector<float> floatsOf(const QByteArray& bytes)
{
    std::vector<float> out(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

// A folder with an empty index, ready to be opened.
struct AssetFolder {
    QTemporaryDir dir;
    AssetFolder() { KeyedArchive::archiveFile(QVariantList{}, path("assets.plist")); }
    QString path(const QString& name = {}) const { return name.isEmpty() ? dir.path() : QDir(dir.path()).filePath(name); }
    QUrl url(const QString& name = {}) const { return QUrl::fromLocalFile(path(name)); }
    bool write(const QString& name, const QByteArray& data) const { return writeFile(path(name), data); }
    QVariantList index() const { return KeyedArchive::unarchiveFile(path("assets.plist")).toList(); }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

}  // namespace ArrangementTest

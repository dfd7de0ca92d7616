#pragma once
// An asset folder in a temporary directory with its controller, and the
// tools the job tests read files with.

#include "platform/foundation/KeyedArchive.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace JobsTest {

struct AssetFolder {
    QTemporaryDir dir;
    std::shared_ptr<QBLAudioArrangementAssetController> controller =
        std::make_shared<QBLAudioArrangementAssetController>();
    AssetFolder()
    {
        KeyedArchive::archiveFile(QVariantList{}, path("assets.plist"));
        controller->setAssetDirectory(url());
    }
    QString path(const QString& name = {}) const { return name.isEmpty() ? dir.path() : QDir(dir.path()).filePath(name); }
    QUrl url(const QString& name = {}) const { return QUrl::fromLocalFile(path(name)); }
    // Every file but the index.
    QStringList files() const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        names.removeAll(QStringLiteral("assets.plist"));
        return names;
    }
};

inline std::vector<float> readFloats(const QString& path)
{
    const QByteArray data = readFile(path);
    std::vector<float> samples(size_t(data.size()) / sizeof(float));
    std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(float));
    return samples;
}

// Runs the main loop until `done` or a minute has passed (a bound for a
// stuck job, not a timing).
inline void pumpUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

inline QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                              : QStringLiteral("python3");
}

}  // namespace JobsTest

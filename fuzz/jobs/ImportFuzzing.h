#pragma once
// An import job per input into one asset folder that is emptied again, so
// every input starts from the same folder.

#include "platform/foundation/KeyedArchive.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/jobs/ImportOperation.h"

#include "fuzz/support/FuzzInput.h"

#include <QDir>
#include <QTemporaryDir>

struct FuzzImport : ImportOperation {
    using ImportOperation::main;
};

class FuzzAssetFolder {
public:
    FuzzAssetFolder()
    {
        m_controller->setAssetDirectory(QUrl::fromLocalFile(m_dir.path()));
        reset();
    }
    // A job that imports `url` into the folder.
    std::shared_ptr<FuzzImport> job(const QUrl& url, const QVariantMap& instructions = {})
    {
        auto job = std::make_shared<FuzzImport>();
        job->setAssetController(m_controller);
        job->setSource(url);
        job->setInstructions(instructions);
        return job;
    }
    // Removes what a successful import registered and left.
    void reset()
    {
        const auto keys = m_controller->assetKeys();
        m_controller->deleteAssets(QStringList(keys.begin(), keys.end()));
        QDir dir(m_dir.path());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(name);
        KeyedArchive::archiveFile(QVariantList{}, dir.filePath(QStringLiteral("assets.plist")));
    }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<QBLAudioArrangementAssetController> m_controller =
        std::make_shared<QBLAudioArrangementAssetController>();
};

/*
 * Carries a job's inputs and result between the thread that runs it and the threads that ask about
 * it. Source, instructions and controller go in before the run; the arrangement, labels and
 * metadata are filled in through the protected setters. Each accessor takes the one mutex for a
 * single read or write and hands out a copy, so two calls in a row are not one atomic step.
 */
#include "project/document/AssetJob.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/scripting/ScriptCommand.h"
#include "project/core/QBLErrorText.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"

#include <QFileInfo>

QBL_REGISTER_CLASS(AssetJob, RegisteredObject);

// The guard lives to the end of the enclosing function. The mutex is not recursive, so code under
// it must use the fields directly; calling another locking accessor there would deadlock.
#define LOCKED std::lock_guard lock(m_lock)

std::shared_ptr<AssetJob> AssetJob::make(const QString& className)
{
    return ClassRegistry::shared().create<AssetJob>(className);
}

void AssetJob::setSource(const Asset& asset)
{
    setSourceAssetName(asset.name());
    // The URL is cleared because error() prefers it and falls back on the asset name only when it
    // is empty.
    setSourceURL({});
}

QVariantMap AssetJob::instructions() const { LOCKED; return m_instructions; }
void AssetJob::setInstructions(const QVariantMap& instructions) { LOCKED; m_instructions = instructions; }

std::shared_ptr<QBLAudioArrangementAssetController> AssetJob::assetController() const
{
    LOCKED;
    return m_assetController;
}

void AssetJob::setAssetController(const std::shared_ptr<QBLAudioArrangementAssetController>& controller)
{
    LOCKED;
    m_assetController = controller;
}

std::shared_ptr<ScriptCommand> AssetJob::scriptCommand() const
{
    // Works on the copy instructions() returns, so the lock is already released during the
    // conversion.
    const QVariant value = instructions().value(QStringLiteral("scriptCommand"));
    return value.canConvert<std::shared_ptr<ScriptCommand>>() ? value.value<std::shared_ptr<ScriptCommand>>() : nullptr;
}

QVariant AssetJob::scriptCommandValue(const std::shared_ptr<ScriptCommand>& command)
{
    return QVariant::fromValue(command);
}

QBLErrorRef AssetJob::error() const
{
    LOCKED;
    // An error made deep in the job says why; the job says what failed,
    // naming the file it read.
    QString action;
    switch (m_kind) {
    case Kind::Import: {
        // A local file gives its last path component, so /audio/kick.wav reads as kick.wav; other
        // URLs are shown whole. Without a URL the asset name is used, and if that is empty too the
        // text names no file.
        const QString name = m_sourceURL.isLocalFile() ? QFileInfo(m_sourceURL.toLocalFile()).fileName()
                             : m_sourceURL.isEmpty()   ? m_sourceAssetName
                                                       : m_sourceURL.toDisplayString();
        action = name.isEmpty() ? QBLLocalizedString(QStringLiteral("AssetJob_action_importing"))
                                : cocoaFormat(QBLLocalizedString(QStringLiteral("AssetJob_action_importingFile")), name);
        break;
    }
    case Kind::Generate:
        action = QBLLocalizedString(QStringLiteral("AssetJob_action_generating"));
        break;
    case Kind::Process:
        action = QBLLocalizedString(QStringLiteral("AssetJob_action_processing"));
        break;
    case Kind::Flatten:
        action = QBLLocalizedString(QStringLiteral("AssetJob_action_flattening"));
        break;
    }
    return qblErrorWithAction(m_error, action);
}
void AssetJob::setError(const QBLErrorRef& error) { LOCKED; m_error = error; }
double AssetJob::sampleRate() const { LOCKED; return m_sampleRate; }
void AssetJob::setSampleRate(double rate) { LOCKED; m_sampleRate = rate; }
QVariantMap AssetJob::arrangement() const { LOCKED; return m_arrangement; }
void AssetJob::setArrangement(const QVariantMap& arrangement) { LOCKED; m_arrangement = arrangement; }
QList<QVariantMap> AssetJob::labels() const { LOCKED; return m_labels; }
void AssetJob::setLabels(const QList<QVariantMap>& labels) { LOCKED; m_labels = labels; }
void AssetJob::appendLabel(const QVariantMap& label) { LOCKED; m_labels.append(label); }
QVariantMap AssetJob::metadata() const { LOCKED; return m_metadata; }
void AssetJob::setMetadata(const QVariantMap& metadata) { LOCKED; m_metadata = metadata; }

void AssetJob::mergeMetadata(const QVariantMap& metadata)
{
    LOCKED;
    // Incoming values win for keys present on both sides: {a: 1, b: 2} merged with {b: 3} leaves
    // {a: 1, b: 3}.
    m_metadata.insert(metadata);
}

QUrl AssetJob::sourceURL() const { LOCKED; return m_sourceURL; }
void AssetJob::setSourceURL(const QUrl& url) { LOCKED; m_sourceURL = url; }
QString AssetJob::sourceAssetName() const { LOCKED; return m_sourceAssetName; }
void AssetJob::setSourceAssetName(const QString& name) { LOCKED; m_sourceAssetName = name; }

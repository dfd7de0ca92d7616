#pragma once
// A job whose result becomes the content of an asset: an import, a
// generation, a process or a flatten. Model objects belong to the main
// thread, so the job hands its result over as plain data (the arrangement
// and the labels as property dictionaries) that the asset rebuilds there
// once the job has finished. The document cannot link the jobs: it makes
// them by registered class name (ImportClassName, ...) and sets them up
// through this interface.

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Operation.h"
#include "project/core/QBLError.h"

#include <QList>
#include <QMetaType>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <mutex>

class Asset;
class QBLAudioArrangementAssetController;
class ScriptCommand;

Q_DECLARE_METATYPE(std::shared_ptr<ScriptCommand>)

class AssetJob : public Operation, public RegisteredObject {
public:
    QBL_CLASS(AssetJob)
    enum class Kind { Import, Generate, Process, Flatten };
    static constexpr char ImportClassName[] = "ImportOperation";
    static constexpr char GenerateClassName[] = "GenerateOperation";
    static constexpr char ProcessClassName[] = "ProcessOperation";
    static constexpr char FlattenClassName[] = "FlattenOperation";
    // None when no job of that name is registered (under AssetJob).
    static std::shared_ptr<AssetJob> make(const QString& className);

    explicit AssetJob(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }

    // What an import reads: a file, or (main thread) another asset. Jobs
    // that read no source keep only its name for the result.
    virtual void setSource(const QUrl& url) { setSourceURL(url); }
    virtual void setSource(const Asset& asset);

    // Set before the job is queued. Keys the job does not read pass through
    // untouched; "scriptCommand" carries the suspended script command.
    QVariantMap instructions() const;
    void setInstructions(const QVariantMap& instructions);
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const;
    void setAssetController(const std::shared_ptr<QBLAudioArrangementAssetController>& controller);
    // The command under "scriptCommand"; none when absent.
    std::shared_ptr<ScriptCommand> scriptCommand() const;
    static QVariant scriptCommandValue(const std::shared_ptr<ScriptCommand>& command);

    // The result, read once the job has finished.
    QBLErrorRef error() const;
    void setError(const QBLErrorRef& error);
    double sampleRate() const;
    // The arrangement's property dictionary; empty when none was made.
    QVariantMap arrangement() const;
    QList<QVariantMap> labels() const;
    QVariantMap metadata() const;
    // Where an import read from: a file, or another asset by name.
    QUrl sourceURL() const;
    QString sourceAssetName() const;

protected:
    void setSampleRate(double rate);
    void setArrangement(const QVariantMap& arrangement);
    void setLabels(const QList<QVariantMap>& labels);
    void appendLabel(const QVariantMap& label);
    void setMetadata(const QVariantMap& metadata);
    void mergeMetadata(const QVariantMap& metadata);
    void setSourceURL(const QUrl& url);
    void setSourceAssetName(const QString& name);

private:
    const Kind m_kind;
    // Callers read the result from other threads while the job runs
    // (a display, a cancelled asset): every field goes through the lock.
    mutable std::mutex m_lock;
    QVariantMap m_instructions;
    std::shared_ptr<QBLAudioArrangementAssetController> m_assetController;
    QBLErrorRef m_error;
    double m_sampleRate = 0;
    QVariantMap m_arrangement;
    QList<QVariantMap> m_labels;
    QVariantMap m_metadata;
    QUrl m_sourceURL;
    QString m_sourceAssetName;
};

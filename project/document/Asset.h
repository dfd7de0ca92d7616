#pragma once
// One entry of a document's asset library: audio held as an arrangement of
// channels whose edits read the document's asset controller, with a name,
// labels, metadata, a details dictionary and whether the labels and the
// metadata travel with it when it is placed. Main thread only. Channel
// changes record no undo (the library has none).

#include "platform/scripting/ScriptableObject.h"
#include "project/document/Arrangement.h"
#include "project/document/DocumentModel.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class AssetJob;
class IndexSet;
class QBLAudioFilenameSchemes;
class ScriptCommand;
class ScriptValue;
class Label;
class Operation;
class Pasteboard;

// Refusals of a merge: 1200 fewer than two assets, 1201 a sample rate
// other than the first asset's, 1202 another document than the first's.
QBL_DECLARE_ERROR(AssetError);

class Asset : public ScriptableObject, public AssetControllerOwner {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool includeLabels READ includeLabels WRITE setIncludeLabels NOTIFY includeLabelsChanged)
    Q_PROPERTY(bool includeMetadata READ includeMetadata WRITE setIncludeMetadata NOTIFY includeMetadataChanged)
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(double length READ length)
    Q_PROPERTY(double sampleRate READ sampleRate)
public:
    QBL_CLASS(Asset)
    static constexpr const char* pasteboardType = "com.kestrelle.sonavel.asset";

    Asset();
    ~Asset() override;
    // A new asset: the default name, an empty arrangement pointing back here.
    static std::shared_ptr<Asset> asset();

    // The document (a WorkspaceDocument), held weakly. Taking the asset out
    // of its document (none) cancels the job still filling it.
    std::shared_ptr<ScriptableObject> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<ScriptableObject>& document);
    // The job filling the asset, held weakly. An AssetJob's result is
    // adopted on the main thread once it has finished: the content, then
    // the suspended script command resumed, then a user notification.
    // operationChanged follows every change, the end of a job included
    // (after its content is in place), on the main thread.
    std::shared_ptr<Operation> operation() const { return m_operation.lock(); }
    void setOperation(const std::shared_ptr<Operation>& operation);
    // Its document's controller; none outside a document.
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    ArrangementPtr arrangement() const { return m_arrangement; }
    // Const: a loop over it shares the list, not a copy of it.
    const QList<std::shared_ptr<Label>> labels() const { return m_labels; }
    void setLabels(const QList<std::shared_ptr<Label>>& labels) { m_labels = labels; }
    QVariantMap metadata() const { return m_metadata; }
    void setMetadata(const QVariantMap& metadata) { m_metadata = metadata; }
    // Where the audio came from ("date", "URL", "asset", "errorDescription", "id").
    QVariantMap details() const { return m_details; }
    void setDetails(const QVariantMap& details) { m_details = details; }
    void setDetail(const QString& key, const QVariant& value);
    // The details keep the source's URL as its text, a form every saved
    // form takes; sourceURL reads that, an absolute path, or a URL value
    // an asset was given directly. Empty when there is none.
    static QString storedURL(const QUrl& url);
    QUrl sourceURL() const;
    bool includeLabels() const { return m_includeLabels; }
    void setIncludeLabels(bool include);
    bool includeMetadata() const { return m_includeMetadata; }
    void setIncludeMetadata(bool include);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    // Seconds covered by the arrangement.
    double length() const;
    // The rate of the controller asset of the first edit of the first
    // channel that has edits; 0 when none has.
    double sampleRate() const;

    // channels (to-many, forwarded to the arrangement; no undo)
    qsizetype countOfChannels() const { return m_arrangement->countOfChannels(); }
    ChannelPtr objectInChannelsAtIndex(qsizetype index) const { return m_arrangement->channelAt(index); }
    QList<ChannelPtr> channelsAtIndexes(const IndexSet& indexes) const;
    qsizetype indexOfObjectInChannels(const QBLAudioArrangementChannel* channel) const;
    // Each channel is given this asset as its owner, then inserted.
    void insertChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes);
    // The removed channels lose their owner.
    void removeChannelsAtIndexes(const IndexSet& indexes);

    // Name, arrangement, labels, metadata and the include flags; not the
    // details, the document or the selection.
    bool isEqual(const Asset& other) const;

    QVariantMap properties() const;
    // Every key is optional; a value of the wrong type is ignored.
    void setProperties(const QVariantMap& properties);

    // "add" to a workspace (a new layer at "at", by default the end) or a
    // layer (at "at" seconds, by default 0): the layer that took the asset,
    // or none with the command's error set.
    ScriptValue handleAddScriptCommand(ScriptCommand& command);

    // ---- merging (main thread)
    // Whether the assets can become one: at least two, one rate, one
    // document; the first asset that fails decides the error.
    static bool canMergeAssets(const QList<std::shared_ptr<Asset>>& assets, QBLErrorRef* error = nullptr);
    // A new asset with copies of every channel, label and metadata entry in
    // order, appended to the first asset's document. Does not test.
    static std::shared_ptr<Asset> mergeAssets(const QList<std::shared_ptr<Asset>>& assets);
    // Groups assets whose source file names differ only in a channel
    // abbreviation that together form a known channel set, merges each
    // group that can be merged in the set's order and takes its sources out
    // of the document; everything else passes through in place.
    static QList<std::shared_ptr<Asset>> smartMergeAssets(const QList<std::shared_ptr<Asset>>& assets);
    static QList<std::shared_ptr<Asset>> smartMergeAssets(const QList<std::shared_ptr<Asset>>& assets,
                                                          const QBLAudioFilenameSchemes& schemes);

    // Index "assets" in the document's specifier; none outside it.
    ScriptSpecifierRef objectSpecifier() const override;
    // An asset a command handed back, never looked up through its document,
    // is still one of the document's assets to a later command.
    std::shared_ptr<ScriptableObject> scriptingContainer() const override { return m_document.lock(); }
    QString scriptingContainerKey() const override { return QStringLiteral("assets"); }

    // Pasteboard: the one content type on every pasteboard.
    static QStringList readableTypesForPasteboard(const Pasteboard& pasteboard);
    QStringList writableTypesForPasteboard(const Pasteboard& pasteboard) const;
    // The keyed archive of the properties; null for another type.
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // A new asset, filled from the content type; empty for another type.
    static std::shared_ptr<Asset> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                   const Pasteboard& pasteboard,
                                                                   const std::shared_ptr<const void>& source);

signals:
    void nameChanged();
    void includeLabelsChanged();
    void includeMetadataChanged();
    void selectedChanged();
    void operationChanged();

private:
    void adoptFinishedJob(const std::shared_ptr<AssetJob>& job);

    std::weak_ptr<ScriptableObject> m_document;
    std::weak_ptr<Operation> m_operation;
    int m_operationObserver = 0;
    QString m_name;
    ArrangementPtr m_arrangement;
    QList<std::shared_ptr<Label>> m_labels;
    QVariantMap m_metadata;
    QVariantMap m_details;
    bool m_includeLabels = false;
    bool m_includeMetadata = false;
    bool m_selected = false;
};

using AssetPtr = std::shared_ptr<Asset>;

#pragma once
// The document's channel lane: the arrangement channel with a name, an
// abbreviation, its output channels, a weak owner (a layer, or an asset) and
// undoable changes of its edit list and fields, recorded on the undo manager
// of its layer's workspace. Edits loaded from dictionaries are always Edits.
// setEnabled and the range edits override the core's, so a caller holding
// the core class records too.

#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/document/Edit.h"
#include "project/document/UndoRecording.h"

#include <QVariantList>
#include <QVariantMap>

#include <concepts>
#include <memory>

class Layer;
class Pasteboard;
class UndoManager;
namespace savedform {
struct Match;
}

class Channel : public QBLAudioArrangementChannel, public UndoRecorder<Channel> {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString abbreviation READ abbreviation WRITE setAbbreviation NOTIFY abbreviationChanged)
    Q_PROPERTY(QVariantList outputChannelIndexes READ outputChannelIndexes WRITE setOutputChannelIndexes NOTIFY outputChannelIndexesChanged)
public:
    QBL_CLASS(Channel)
    Channel();
    static std::shared_ptr<Channel> channel() { return std::make_shared<Channel>(); }
    // Same class, equal fields, copies of the edits; no owner.
    std::shared_ptr<Channel> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }
    QString editClassName() const override { return Edit::staticClassName(); }

    std::shared_ptr<Layer> layer() const { return m_layer.lock(); }
    void setLayer(const std::shared_ptr<Layer>& layer);
    std::shared_ptr<ScriptableObject> asset() const { return m_asset.lock(); }
    void setAsset(const std::shared_ptr<ScriptableObject>& asset);
    // layer -> workspace -> undo manager; none for an asset's channel.
    UndoManager* undoManager() const;
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const override;

    std::shared_ptr<Edit> editAt(qsizetype index) const { return std::dynamic_pointer_cast<Edit>(objectInEditsAtIndex(index)); }
    // The edits that are Edits (all of them, unless a caller of the core put
    // in another class), kept in step with the list: a change costs no walk.
    // Const, so that a loop over the returned list shares the channel's
    // instead of detaching: a copy of every edit's pointer, atomically
    // counted, at each walk.
    const QList<std::shared_ptr<Edit>> documentEdits() const { return m_documentEdits; }

    // Undoable edit list, through this class or the core's. A document's
    // channel holds only Edits: an insertion with any other edit is refused.
    void insertObjectInEditsAtIndex(const std::shared_ptr<Edit>& edit, qsizetype index);
    void insertObjectInEditsAtIndex(const EditPtr& edit, qsizetype index) override;
    void insertEdits(const QList<EditPtr>& edits, const IndexSet& indexes) override;
    // A list of Edits as it is. A template, so that a braced list, which
    // could be either list, goes to the form above.
    template <typename List>
        requires std::same_as<List, QList<std::shared_ptr<Edit>>>
    void insertEdits(const List& edits, const IndexSet& indexes)
    {
        insertDocumentEdits(edits, indexes);
    }
    void removeObjectFromEditsAtIndex(qsizetype index) override;
    void removeEditsAtIndexes(const IndexSet& indexes) override;

    void setEnabled(bool enabled) override;
    QString name() const { return m_name; }
    void setName(const QString& name);
    QString abbreviation() const { return m_abbreviation; }
    void setAbbreviation(const QString& abbreviation);
    // Numbers (positions of workspace outputs).
    QVariantList outputChannelIndexes() const { return m_outputChannelIndexes; }
    // Outputs a saved channel can name: as many channels as a file holds.
    static constexpr qint64 MaximumOutputChannels = 1024;
    void setOutputChannelIndexes(const QVariantList& indexes);

    // Turns the crossfades the edits at the indexes take part in into
    // splices (or anti-click crossfades), through the Edit setters.
    void resetCrossfadesForEditsAtIndexes(const IndexSet& indexes);

    // Range edits recorded as one restorable state of the lane (the core
    // works below the undoable setters).
    void removeRange(_NSDoubleRange range) override;
    void deleteRange(_NSDoubleRange range) override;
    void spliceAtLocation(double location) override;
    void insertRange(_NSDoubleRange range) override;
    // The core's closing of gaps, restorable like the range edits.
    void deleteEditsAtIndexes(const IndexSet& indexes) override;
    // Inside a range edit or a restoration, which records the lane whole:
    // its edits record nothing of their own then.
    bool isChangingLane() const { return m_restorableDepth > 0; }

    // Script handlers: the evaluated arguments in, the result out (invalid
    // for none); `errorNumber` is set on failure.
    QVariant handleLocationOfZeroCross(const QVariantMap& arguments, int* errorNumber, QString* errorString);
    QVariant handleLocationOfThresholdCross(const QVariantMap& arguments, int* errorNumber, QString* errorString);
    QVariant handleLocationOfNextBeat(const QVariantMap& arguments);
    void handleSplice(const QVariantMap& arguments);
    void handleRemoveAudio(const QVariantMap& arguments);
    void handleDeleteAudio(const QVariantMap& arguments);

    bool isEqual(const QBLAudioArrangementChannel& other) const override;
    QString description() const override;
    QVariantMap properties() const override;
    // Compares properties() with `saved` without building it (kept in step
    // with properties()).
    void matchSavedForm(const QVariantMap& saved, savedform::Match& match) const;
    void setProperties(const QVariantMap& properties) override;

    ScriptSpecifierRef objectSpecifier() const override;

    // Pasteboard (ModelPasteboard.cpp): a reference by index path on the drag
    // pasteboard, else the saved form as a plain property list.
    static constexpr const char* indexPathType = "com.kestrelle.sonavel.channel.indexPath";
    static constexpr const char* propertiesType = "com.kestrelle.sonavel.channel.properties";
    QStringList writableTypesForPasteboard(const Pasteboard& pasteboard) const;
    static QStringList readableTypesForPasteboard(const Pasteboard& pasteboard);
    // Null for another type, or a path of a channel outside a document.
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // A copy from the properties type; the dragged channel itself from a
    // path that still names it; a new default channel for another type.
    static std::shared_ptr<Channel> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                     const Pasteboard& pasteboard,
                                                                     const std::shared_ptr<const void>& source);

signals:
    void nameChanged();
    void abbreviationChanged();
    void outputChannelIndexesChanged();
    // An edit of the lane was selected or deselected (relayed like the
    // core's editSpanChanged).
    void editSelectionChanged(Edit* edit);

protected:
    void editListDidChange(const ToManyChange& change) override;

private:
    void insertDocumentEdits(const QList<std::shared_ptr<Edit>>& edits, const IndexSet& indexes);
    std::shared_ptr<Channel> self() const;
    friend class UndoRecorder<Channel>;
    // The lane as it stood: its list (shared with the lane until either
    // changes) and each edit's core fields, the only ones range edits change.
    struct LaneState {
        QList<EditPtr> edits;
        QList<QBLAudioArrangementEdit::Fields> values;
    };
    LaneState laneState() const;
    bool isInState(const LaneState& state) const;
    void restoreLaneState(const LaneState& state);
    template <class F>
    void asRestorableChange(F&& change);

    QList<std::shared_ptr<Edit>> m_documentEdits;
    // Entries of the list that are not Edits: while any, the two lists'
    // indexes differ and each change rebuilds the kept one.
    qsizetype m_foreignEdits = 0;
    std::weak_ptr<Layer> m_layer;
    std::weak_ptr<ScriptableObject> m_asset;
    QString m_name;
    QString m_abbreviation;
    QVariantList m_outputChannelIndexes;
    // Range edits call each other through the virtual overrides: only the
    // outermost one captures the lane and records its restoration.
    int m_restorableDepth = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

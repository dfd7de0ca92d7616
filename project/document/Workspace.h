#pragma once
// One tab of a document: the master layer, the layers, the metadata items,
// the analysis, render and burn records, the saved window layout, its own
// undo manager and the view state (selection and its locks, the waveform
// display). It watches its layers' channels and edits so that its length and
// the selection of edits follow them. Main thread only.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Observation.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/core/QBLRanges.h"
#include "project/document/DocumentModel.h"
#include "project/arrangement/GridLine.h"
#include "project/document/MasterLayer.h"
#include "project/document/MetadataItem.h"
#include "project/document/UndoRecording.h"
#include "project/document/WorkspaceRecord.h"

#include <QHash>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <array>
#include <memory>
#include <optional>
#include <set>

class UndoManager;
class Asset;
class ScriptCommand;

class Workspace : public ScriptableObject, public UndoRecorder<Workspace> {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(quint64 numberOfChannels READ numberOfChannels WRITE setNumberOfChannels NOTIFY numberOfChannelsChanged)
    Q_PROPERTY(double length READ length NOTIFY lengthChanged)
    Q_PROPERTY(bool current READ isCurrent WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(double rulerGridOffset READ rulerGridOffset WRITE setRulerGridOffset NOTIFY rulerGridOffsetChanged)
    Q_PROPERTY(double waveformDisplayLocation READ waveformDisplayLocation WRITE setWaveformDisplayLocation NOTIFY waveformDisplayLocationChanged)
    Q_PROPERTY(double waveformDisplayLength READ waveformDisplayLength WRITE setWaveformDisplayLength NOTIFY waveformDisplayLengthChanged)
    Q_PROPERTY(float waveformDisplayScalar READ waveformDisplayScalar WRITE setWaveformDisplayScalar NOTIFY waveformDisplayScalarChanged)
    Q_PROPERTY(float waveformDisplayZeroOffset READ waveformDisplayZeroOffset WRITE setWaveformDisplayZeroOffset NOTIFY waveformDisplayZeroOffsetChanged)
public:
    QBL_CLASS(Workspace)
    Workspace();
    ~Workspace() override;
    static std::shared_ptr<Workspace> workspace();
    // From this one's properties and the document's live window layout; not current.
    std::shared_ptr<Workspace> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }
    QString description() const { return m_name; }

    // The default layout when "Default Layout/Workspace.plist" has none
    // (the window controller's, installed by the interface).
    static void setDefaultLayoutProvider(std::function<QVariantMap()> provider);

    std::shared_ptr<WorkspaceDocument> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<WorkspaceDocument>& document) { m_document = document; }
    UndoManager* undoManager() const { return m_undoManager.get(); }

    QString name() const { return m_name; }
    void setName(const QString& name);
    quint64 ordinal() const { return m_ordinal; }
    void setOrdinal(quint64 ordinal) { m_ordinal = ordinal; }
    quint64 numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(quint64 count);
    double rulerGridOffset() const { return m_rulerGridOffset; }
    void setRulerGridOffset(double offset);
    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);
    QVariantMap layout() const { return m_layout; }
    void setLayout(const QVariantMap& layout);
    double playbackLocation() const { return m_playbackLocation; }
    void setPlaybackLocation(double location) { m_playbackLocation = location; }

    double length() const { return m_length; }
    void setLength(double length);
    void updateLength();
    void updateUndoLevels();

    std::shared_ptr<MasterLayer> masterLayer() const { return m_masterLayer; }

    // layers (to-many)
    // Const: a loop over it shares the list, not a copy of it.
    const QList<LayerPtr> layers() const { return m_layers; }
    qsizetype countOfLayers() const { return m_layers.size(); }
    LayerPtr objectInLayersAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInLayers(const Layer* layer) const;
    void insertLayers(const QList<LayerPtr>& layers, const IndexSet& indexes);
    void removeLayersAtIndexes(const IndexSet& indexes);
    // Per asset a new layer named after it with a copy of its channels,
    // its labels when it includes them, and its metadata copied into the
    // workspace when it includes that.
    void insertAssets(const QList<std::shared_ptr<Asset>>& assets, const IndexSet& indexes);
    void moveLayers(const QList<LayerPtr>& layers, const IndexSet& indexes);
    LayerPtr layerWithName(const QString& name) const;
    QString nameForNewLayer() const;
    QString nameForDuplicateOfLayer(const Layer& layer) const;
    LayerPtr currentLayer() const;
    void setCurrentLayer(const LayerPtr& layer);

    // metadata (to-many, fixed at creation)
    QList<MetadataItemPtr> metadata() const { return m_metadata; }
    qsizetype countOfMetadata() const { return m_metadata.size(); }
    MetadataItemPtr objectInMetadataAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInMetadata(const MetadataItem* item) const;
    MetadataItemPtr objectInMetadataForKey(const QString& key) const;
    QVariant metadataValueForKey(const QString& key) const;
    void setMetadataValue(const QVariant& value, const QString& key);

    // analyses, renders, burns (no undo)
    using Kind = WorkspaceRecord::Kind;
    QList<WorkspaceRecordPtr> records(Kind kind) const { return list(kind); }
    qsizetype countOfRecords(Kind kind) const { return list(kind).size(); }
    void insertRecords(Kind kind, const QList<WorkspaceRecordPtr>& records, const IndexSet& indexes);
    void removeRecordsAtIndexes(Kind kind, const IndexSet& indexes);

    // ---- script jobs (main thread). Each job's record (an analysis, a
    // render, a burn) or flattened asset is added at once; the record or
    // asset ends a waiting command once when the job ends. Refusals are
    // reported before the command is suspended.
    // Instructions may lack any key; an empty range starts nothing.
    void analyzeWithInstructions(const QVariantMap& instructions);
    // Runs the script that replaces the layers by their flattened mix.
    void flatten();
    void burnWithInstructions(const QVariantMap& instructions);
    void handleAnalyzeScriptCommand(ScriptCommand& command);
    void handleFlattenScriptCommand(ScriptCommand& command);
    void handleRenderScriptCommand(ScriptCommand& command);
    // Writes the PQ sheet to "File" (".html", ".rtf" or ".doc").
    void handleExportPQSheetScriptCommand(ScriptCommand& command);
    void beginUndoGroupingScriptCommand();
    void endUndoGroupingScriptCommand();
    // The analysis instructions for these arguments; none for an empty range.
    std::optional<QVariantMap> analyzeInstructions(const QVariantMap& instructions) const;
    // The render instructions; none (with the command's error) when nothing can be rendered.
    std::optional<QVariantMap> renderInstructions(const QVariantMap& arguments, int* errorNumber, QString* errorText) const;
    // The flatten instructions for these arguments (rate of the playback device when not given).
    QVariantMap flattenInstructions(const QVariantMap& arguments) const;

    // Selection.
    _NSDoubleRange selectionRange() const { return m_selectionRange; }
    void setSelectionRange(_NSDoubleRange range);
    void setSelectionRangeLocation(double location) { setSelectionRange({location, m_selectionRange.length}); }
    void setSelectionRangeLength(double length) { setSelectionRange({m_selectionRange.location, length}); }
    void setSelectionRangeStart(double start) { setSelectionRange({start, m_selectionRange.end() - start}); }
    void setSelectionRangeEnd(double end) { setSelectionRange({m_selectionRange.location, end - m_selectionRange.location}); }
    bool isSelectionRangeStartLocked() const { return m_startLocked; }
    void setSelectionRangeStartLocked(bool locked);
    bool isSelectionRangeEndLocked() const { return m_endLocked; }
    void setSelectionRangeEndLocked(bool locked);
    bool isSelectionRangeSmartLockEnabled() const { return m_smartLock; }
    void setSelectionRangeSmartLockEnabled(bool enabled);
    quint64 selectionRangeEdge() const { return m_selectionRangeEdge; }
    void setSelectionRangeEdge(quint64 edge) { m_selectionRangeEdge = edge; }
    bool hasSelectedEdits() const { return m_hasSelectedEdits; }
    void setHasSelectedEdits(bool has);
    void updateSelectedEditSelectionRange();

    // Waveform display.
    double waveformDisplayLocation() const { return m_displayLocation; }
    void setWaveformDisplayLocation(double location);
    double waveformDisplayLength() const { return m_displayLength; }
    void setWaveformDisplayLength(double length);
    float waveformDisplayScalar() const { return m_displayScalar; }
    void setWaveformDisplayScalar(float scalar);
    float waveformDisplayZeroOffset() const { return m_displayZeroOffset; }
    void setWaveformDisplayZeroOffset(float offset);
    double waveformDisplayViewWidth() const { return m_displayViewWidth; }
    void setWaveformDisplayViewWidth(double width);
    bool waveformDisplayHold() const { return m_displayHold; }
    void setWaveformDisplayHold(bool hold);
    bool suspendWaveformDisplayLocationQuantizing() const { return m_suspendQuantizing; }
    void setSuspendWaveformDisplayLocationQuantizing(bool suspend) { m_suspendQuantizing = suspend; }

    // Time grid of the visible span, from the document's time format, the
    // current layer's rate and the "tempo" and "meterNumerator" metadata.
    // False (the major interval still written) when no grid can be made.
    bool getMajorTimeInterval(double* major, double* minor) const;
    // None when no grid can be made.
    std::optional<QList<GridLine>> grid() const;
    // The major line at or before (after) a time; the time itself when no
    // grid can be made.
    double locationOfMajorGridLineBefore(double location) const;
    double locationOfMajorGridLineAfter(double location) const;

    // Key-value coding: keys the workspace does not know are metadata keys.
    bool scriptingValue(const QString& key, QVariant* value) const override;
    bool setScriptingValue(const QString& key, const QVariant& value, QString* reason = nullptr) override;

    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);
    // Whether properties() equals `saved` but for the ordinal, which is the
    // document's to judge. Worked out layer by layer: the saved form of a
    // large workspace is never built whole beside the one just read.
    bool matchesSavedForm(const QVariantMap& saved) const;

    // Grows with every change of the saved form: each change recorded
    // through the undo manager (also with registration disabled), each undo
    // and redo, and the changes that record nothing (flags, layout, view
    // state, records). Equal values mean an unchanged saved form, so a save
    // may carry over the entry it wrote before.
    quint64 changeGeneration() const;
    // For a change of the saved form that records no undo: counts it and
    // marks the document edited.
    void markChanged();

    ScriptSpecifierRef objectSpecifier() const override;

signals:
    void nameChanged();
    void numberOfChannelsChanged();
    void lengthChanged();
    void currentChanged();
    void rulerGridOffsetChanged();
    void selectionRangeChanged();
    void selectionRangeStartLockedChanged();
    void selectionRangeEndLockedChanged();
    void selectionRangeSmartLockEnabledChanged();
    void hasSelectedEditsChanged();
    void waveformDisplayLocationChanged();
    void waveformDisplayLengthChanged();
    void waveformDisplayScalarChanged();
    void waveformDisplayZeroOffsetChanged();
    void waveformDisplayViewWidthChanged();
    void waveformDisplayHoldChanged();
    // Sent before and after every change of the layer list.
    void layersWillChange(const ToManyChange& change);
    void layersChanged(const ToManyChange& change);
    void recordsChanged(WorkspaceRecord::Kind kind, const ToManyChange& change);

private:
    QVariantMap properties(const QVariantList& layers) const;
    std::shared_ptr<Workspace> self() const;
    friend class UndoRecorder<Workspace>;
    // Nothing is recorded while the workspace takes itself apart.
    UndoManager* recordingManager() const { return m_tearingDown ? nullptr : m_undoManager.get(); }
    void noteChange() { ++m_changes; }
    void beginObservingEffects(Layer* layer);
    void observeEffects(Layer* layer);
    QList<WorkspaceRecordPtr>& list(Kind kind);
    const QList<WorkspaceRecordPtr>& list(Kind kind) const;
    QVariantMap initialLayout() const;

    void beginObservingLayer(Layer* layer);
    void endObservingLayer(Layer* layer);
    void beginObservingChannel(QBLAudioArrangementChannel* channel);
    void endObservingChannel(QBLAudioArrangementChannel* channel);
    void beginObservingEdit(QBLAudioArrangementEdit* edit);
    void endObservingEdit(QBLAudioArrangementEdit* edit);
    void channelsDidChange(QBLAudioArrangement* arrangement, const ToManyChange& change);
    void editsDidChange(QBLAudioArrangementChannel* channel, const ToManyChange& change);
    void editDidMove(QBLAudioArrangementEdit* edit);
    void editsDidMove(QBLAudioArrangementChannel* channel);
    void editSelectionDidChange(Edit* edit);
    // The selection's derivation, kept up to date per change so that long
    // lanes do not walk every edit at every step; rebuilt by a full walk
    // whenever a change may shrink it.
    struct SelectedEdits {
        bool valid = false;
        const Layer* layer = nullptr;         // the current layer they were taken from
        std::multiset<double> starts, ends;   // of the selected edits
        QHash<qsizetype, qsizetype> channels;  // channel index -> selected edits
    };
    void invalidateSelectedEdits() { m_selected.valid = false; }
    void collectSelectedEdits();
    // False (and forgotten) when the current layer is no longer theirs.
    bool selectedEditsAreCurrent();
    void applySelectedEdits();
    qsizetype currentChannelIndexOf(const QBLAudioArrangementEdit* edit) const;

    std::weak_ptr<WorkspaceDocument> m_document;
    QString m_name;
    quint64 m_ordinal = 0;
    quint64 m_numberOfChannels = 0;
    double m_length = 0;
    std::shared_ptr<MasterLayer> m_masterLayer;
    QList<LayerPtr> m_layers;
    QList<MetadataItemPtr> m_metadata;
    QList<WorkspaceRecordPtr> m_analyses, m_renders, m_burns;
    QVariantMap m_layout;
    double m_displayLocation = 0;
    double m_displayLength = 0;
    float m_displayScalar = 1;
    float m_displayZeroOffset = 0;
    bool m_displayHold = false;
    _NSDoubleRange m_selectionRange;
    bool m_startLocked = false;
    bool m_endLocked = false;
    bool m_smartLock = false;
    quint64 m_selectionRangeEdge = 0;
    bool m_hasSelectedEdits = false;
    double m_displayViewWidth = 0;
    double m_rulerGridOffset = 0;
    bool m_current = false;
    std::unique_ptr<UndoManager> m_undoManager;
    bool m_suspendQuantizing = false;
    double m_playbackLocation = 0;
    int m_levelsObserver = -1;
    bool m_tearingDown = false;
    quint64 m_changes = 0;

    // What is observed: per arrangement its channels, per channel its edits,
    // as they stood at the last change (the core signals after a change).
    QHash<QObject*, QList<QPointer<QObject>>> m_observedChannels;
    QHash<QObject*, QList<QPointer<QObject>>> m_observedEdits;
    // Last known span of every observed edit: a move that leaves the end
    // short of the length needs no walk unless that edit held the length.
    QHash<const QObject*, std::pair<double, double>> m_editSpans;
    SelectedEdits m_selected;
};

using WorkspacePtr = std::shared_ptr<Workspace>;

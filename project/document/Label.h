#pragma once
// The document's label: the file label with a weak layer, undoable changes of
// type, position, extent and metadata (on the undo manager of the layer's
// workspace), a selection flag, an undo suspension for drags and a cached
// fill pattern per type.

#include "platform/foundation/Observation.h"
#include "project/core/QBLError.h"
#include "project/document/UndoRecording.h"
#include "project/files/QBLAudioLabel.h"

#include <QBrush>
#include <QImage>
#include <QVariant>

#include <memory>
#include <optional>

class Layer;
class UndoManager;

// Refusals of the operations on several labels.
QBL_DECLARE_ERROR(LabelError);

// A label's metadata item whose value changes are undoable and signalled.
class LabelMetadataItem : public QBLAudioLabelMetadataItem, public UndoRecorder<LabelMetadataItem> {
    Q_OBJECT
    Q_PROPERTY(QString key READ key)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
public:
    QBL_CLASS(LabelMetadataItem)
    // Strings are trimmed first; an equal value records and signals nothing.
    void setValue(const QVariant& value) override;
    static std::shared_ptr<LabelMetadataItem> itemWithValue(const QVariant& value, const QString& key);
    // The label's manager, also while the label's times are suspended.
    UndoManager* undoManager() const;

signals:
    void valueChanged();
};

// Each setter signals only a real change (undo and redo included), after it.
class Label : public QBLAudioLabel, public UndoRecorder<Label> {
    Q_OBJECT
    Q_PROPERTY(QString type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(double location READ location WRITE setLocation NOTIFY locationChanged)
    Q_PROPERTY(double length READ length WRITE setLength NOTIFY lengthChanged)
public:
    QBL_CLASS(Label)
    static std::shared_ptr<Label> labelOfType(const QString& type);
    static std::shared_ptr<Label> labelWithProperties(const QVariantMap& properties);

    static bool isRangeLabelForType(const QString& type);
    bool isRangeLabel() const { return isRangeLabelForType(type()); }
    // An 8 x 24 cell tiled by the brush, drawn for the type.
    static QBrush patternForType(const QString& type);
    QBrush pattern() const;

    std::shared_ptr<Layer> layer() const { return m_layer.lock(); }
    void setLayer(const std::shared_ptr<Layer>& layer) { m_layer = layer; }
    // layer -> workspace -> undo manager.
    UndoManager* undoManager() const;

    void setType(const QString& type) override;
    // Negative values store 0; not finite: nothing.
    void setLocation(double location) override;
    void setLength(double length) override;
    // Clamped to [0, end].
    void setStart(double start) override;
    // Metadata items read under any other class become undoable items.
    void setProperties(const QVariantMap& properties) override;
    void insertObjectInMetadataAtIndex(const QBLAudioLabelMetadataItemRef& item, qsizetype index) override;
    void removeObjectFromMetadataAtIndex(qsizetype index) override;
    // Sets, adds or removes (nil) the metadata value of a key, with undo.
    void setValueForUndefinedKey(const QVariant& value, const QString& key);
    QVariant valueForUndefinedKey(const QString& key) const;
    // Scripts reach the metadata values ("name", "isrc", ...) as properties.
    bool scriptingValue(const QString& key, QVariant* value) const override;
    bool setScriptingValue(const QString& key, const QVariant& value, QString* reason = nullptr) override;

    // Operations on several labels, possibly on different layers; each
    // expects its check to have passed. A label listed twice counts once.
    // Every change goes through the undoable setters and label lists, so
    // one call is one undo step.
    static bool canConvertLabels(const QList<std::shared_ptr<Label>>& labels, const QString& type,
                                 QBLErrorRef* error = nullptr);
    static void convertLabels(const QList<std::shared_ptr<Label>>& labels, const QString& type);
    static bool canJoinLabels(const QList<std::shared_ptr<Label>>& labels, QBLErrorRef* error = nullptr);
    static void joinLabels(const QList<std::shared_ptr<Label>>& labels);
    static bool canIntersectLabels(const QList<std::shared_ptr<Label>>& labels, QBLErrorRef* error = nullptr);
    static void intersectLabels(const QList<std::shared_ptr<Label>>& labels);
    static bool canJustifyLabels(const QList<std::shared_ptr<Label>>& labels, QBLErrorRef* error = nullptr);
    static void justifyLabels(const QList<std::shared_ptr<Label>>& labels);

    // Moves the start (and a range's end) to the layer's nearest zero
    // crossing, the nearest whole unit of the document's time format, or the
    // nearer major grid line. Labels of the master layer have no audio or
    // grid of their own: only time units move them.
    void quantizeToZeroes();
    void quantizeToTimeUnits();
    void quantizeToGrid();

    bool isSelected() const { return m_selected; }
    // Not undoable; signals a real change only.
    void setSelected(bool selected);
    bool suspendUndo() const { return m_suspendUndo; }
    void setSuspendUndo(bool suspend) { m_suspendUndo = suspend; }

    ScriptSpecifierRef objectSpecifier() const override;

    // Pasteboard (ModelPasteboard.cpp): the file label's content type; a new
    // document label.
    static std::shared_ptr<Label> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                   const Pasteboard& pasteboard,
                                                                   const std::shared_ptr<const void>& source);

signals:
    void typeChanged();
    void locationChanged();
    void lengthChanged();
    // Items inserted (indexes after) or removed (indexes before); a new
    // property dictionary replaces the whole list (`Setting`).
    void metadataChanged(const ToManyChange& change);
    void selectedChanged();

private:
    std::shared_ptr<Label> self() const;
    friend class UndoRecorder<Label>;
    // Suspension (a drag) covers the time fields, whose record() calls
    // count the change instead; the rest record through the manager itself.
    UndoManager* recordingManager() const { return m_suspendUndo ? nullptr : undoManager(); }
    UndoManager* changeCounter() const { return m_suspendUndo ? undoManager() : nullptr; }
    template <class F>
    void recordEvenSuspended(F&& undo) { UndoRecording::record(undoManager(), this, std::forward<F>(undo)); }

    std::weak_ptr<Layer> m_layer;
    bool m_selected = false;
    bool m_suspendUndo = false;
    mutable std::optional<QBrush> m_pattern;
};

using LabelPtr = std::shared_ptr<Label>;

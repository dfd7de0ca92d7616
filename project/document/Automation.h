#pragma once
// The document's automation of one effect parameter: the mapped automation
// with a name, a weak effect, undoable setters, a curve shape that rebuilds
// the map's points, and the points as the scripting key "handles". Its map
// is a ValueMap that starts with no points. The core's setters are virtual,
// so a caller holding the core class records too.

#include "project/arrangement/QBLMappedAudioAutomation.h"
#include "project/document/UndoRecording.h"
#include "project/document/ValueMap.h"

#include <memory>

class AutomationHolder;
class Pasteboard;
class UndoManager;

class Automation : public QBLMappedAudioAutomation, public UndoRecorder<Automation> {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString shape READ shape WRITE setShape NOTIFY shapeChanged)
public:
    static QString staticClassName() { return QStringLiteral("Automation"); }
    QString className() const override { return staticClassName(); }
    QString valueMapClassName() const override { return ValueMap::staticClassName(); }

    Automation();
    static std::shared_ptr<Automation> automation();
    std::shared_ptr<Automation> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }

    // The map, pointed back at this automation.
    std::shared_ptr<ValueMap> documentValueMap() const;

    // The effect (an AutomationHolder), held weakly.
    std::shared_ptr<ScriptableObject> effect() const { return m_effect.lock(); }
    void setEffect(const std::shared_ptr<ScriptableObject>& effect) { m_effect = effect; }
    // effect -> layer -> workspace -> undo manager; none while suspended.
    UndoManager* undoManager() const;
    // The owner's manager even while undo is suspended, to note changes.
    UndoManager* changeManager() const;

    // The core's setters made undoable, reached through either class; times
    // and bounds that are not finite leave the field as it was.
    void setEnabled(bool enabled) override;
    void setParameterKey(const QString& key) override;
    void setMinimum(float minimum) override;
    void setMaximum(float maximum) override;
    void setLocation(double location) override;
    void setLength(double length) override;
    void setStart(double start) override;
    void setEnd(double end) override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    bool suspendUndo() const { return m_suspendUndo; }
    void setSuspendUndo(bool suspend) { m_suspendUndo = suspend; }

    QString shape() const;
    // Replaces the points with the straight rise of the shape's point count.
    void setShape(const QString& shape);

    // handles (to-many): the map's control points.
    qsizetype countOfHandles() const;
    std::shared_ptr<ControlPoint> objectInHandlesAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInHandles(const QBLValueMapControlPoint* point) const;
    void insertHandles(const QList<std::shared_ptr<QBLValueMapControlPoint>>& points, const IndexSet& indexes);
    void removeHandlesAtIndexes(const IndexSet& indexes);

    QVariantMap properties() const override;
    void setProperties(const QVariantMap& properties) override;

    ScriptSpecifierRef objectSpecifier() const override;

    // Pasteboard (ModelPasteboard.cpp): a reference by index path on the drag
    // pasteboard, else the keyed archive of the saved form.
    static constexpr const char* indexPathType = "com.kestrelle.sonavel.automation.indexPath";
    static constexpr const char* propertiesType = "com.kestrelle.sonavel.automation.properties";
    QStringList writableTypesForPasteboard(const Pasteboard& pasteboard) const;
    static QStringList readableTypesForPasteboard(const Pasteboard& pasteboard);
    // Null for another type, or a path of an automation outside a document.
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // A copy from the properties type; the dragged automation itself from a
    // path that still names it; a new default automation for another type.
    static std::shared_ptr<Automation> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                        const Pasteboard& pasteboard,
                                                                        const std::shared_ptr<const void>& source);

signals:
    void nameChanged();
    void shapeChanged();

private:
    std::shared_ptr<Automation> self() const;
    // Undo and redo of a bound: the value as it was, unclamped.
    void restoreMinimum(float minimum);
    void restoreMaximum(float maximum);
    friend class UndoRecorder<Automation>;
    // A change made while suspended still counts on the layer's manager.
    UndoManager* changeCounter() const { return changeManager(); }

    QString m_name;
    std::weak_ptr<ScriptableObject> m_effect;
    bool m_suspendUndo = false;
};

using AutomationPtr = std::shared_ptr<Automation>;

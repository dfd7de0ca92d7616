#pragma once
// The automation value map and its control points with undo on the
// workspace that holds the automation (automation -> effect -> layer ->
// workspace). Unlike the core map, setting the type does not resize the
// point list: the owner gives the map its points through the undoable
// mutators.

#include "project/arrangement/QBLValueMap.h"
#include "project/document/UndoRecording.h"

#include <memory>

class Automation;
class UndoManager;

class ControlPoint : public QBLValueMapControlPoint, public UndoRecorder<ControlPoint> {
    Q_OBJECT
public:
    QBL_CLASS(ControlPoint)
    // Clamped to [0, 1] each; an equal point records nothing.
    void setPoint(QPointF point) override;

    std::shared_ptr<Automation> automation() const { return m_automation.lock(); }
    void setAutomation(const std::shared_ptr<Automation>& automation) { m_automation = automation; }
    bool suspendUndo() const { return m_suspendUndo; }
    void setSuspendUndo(bool suspend) { m_suspendUndo = suspend; }

    ScriptSpecifierRef objectSpecifier() const override;

private:
    friend class UndoRecorder<ControlPoint>;
    // The map's automation's manager, unless the point or the automation is
    // suspended (a drag), when the change is counted there instead.
    UndoManager* recordingManager() const;
    UndoManager* changeCounter() const;

    std::weak_ptr<Automation> m_automation;
    bool m_suspendUndo = false;
};

class ValueMap : public QBLValueMap, public UndoRecorder<ValueMap> {
    Q_OBJECT
public:
    QBL_CLASS(ValueMap)
    QString controlPointClassName() const override { return ControlPoint::staticClassName(); }

    std::shared_ptr<Automation> automation() const { return m_automation.lock(); }
    void setAutomation(const std::shared_ptr<Automation>& automation);
    UndoManager* undoManager() const;
    UndoManager* changeManager() const;

    // The core's mutators made undoable, reached through either class;
    // setType keeps the points as they are.
    void setType(const QString& type) override;
    void insertObjectInControlPointsAtIndex(const std::shared_ptr<QBLValueMapControlPoint>& point, qsizetype index) override;
    void insertControlPoints(const QList<std::shared_ptr<QBLValueMapControlPoint>>& points, const IndexSet& indexes) override;
    void removeObjectFromControlPointsAtIndex(qsizetype index) override;
    void removeControlPointsAtIndexes(const IndexSet& indexes) override;
    // Through the mutators above: one undo step.
    void setCountOfControlPoints(qsizetype count) override;

private:
    std::shared_ptr<ValueMap> self() const;
    friend class UndoRecorder<ValueMap>;
    UndoManager* changeCounter() const { return changeManager(); }
    std::weak_ptr<Automation> m_automation;
};

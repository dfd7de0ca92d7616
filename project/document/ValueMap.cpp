/*
 * Makes changes to an automation's value map and its points undoable. A mutator first turns away
 * input that would change nothing or does not fit, then gives record() a maker of the inverse, and
 * then lets the core class do the change. The undo manager is reached through a weak link to the
 * automation, so without an automation the edit goes through with no undo. Points receive that
 * link as they enter the map and lose it as they are removed.
 */
#include "project/document/ValueMap.h"

#include "platform/foundation/UndoManager.h"
#include "project/document/Automation.h"

#include <algorithm>

QBL_REGISTER_CLASS(ControlPoint, QBLValueMapControlPoint);
QBL_REGISTER_CLASS(ValueMap, QBLValueMap);

void ControlPoint::setPoint(QPointF point)
{
    // A coordinate that is not finite becomes 0 before the clamp, since std::clamp lets NaN
    // through: (1.4, NaN) is stored as (1, 0).
    const double x = std::clamp(std::isfinite(point.x()) ? point.x() : 0.0, 0.0, 1.0);
    const double y = std::clamp(std::isfinite(point.y()) ? point.y() : 0.0, 0.0, 1.0);
    if (x == this->x() && y == this->y())
        return;
    // The old point is read before the core stores the new one. The inverse calls setPoint()
    // again, so running it records the way back.
    record([&] { return [me = std::static_pointer_cast<ControlPoint>(shared_from_this()), old = this->point()] { me->setPoint(old); }; });
    QBLValueMapControlPoint::setPoint({x, y});
}

UndoManager* ControlPoint::recordingManager() const
{
    const auto owner = std::dynamic_pointer_cast<ValueMap>(map());
    return !m_suspendUndo && owner ? owner->undoManager() : nullptr;
}

UndoManager* ControlPoint::changeCounter() const
{
    const auto owner = std::dynamic_pointer_cast<ValueMap>(map());
    return owner ? owner->changeManager() : nullptr;
}

ScriptSpecifierRef ControlPoint::objectSpecifier() const
{
    const auto automation = m_automation.lock();
    const ScriptSpecifierRef container = automation ? automation->objectSpecifier() : nullptr;
    const qsizetype index = automation ? automation->indexOfObjectInHandles(this) : -1;
    if (!container || index < 0)
        return nullptr;
    // The specifier counts from 1: the handle at index 0 is given as 1.
    return ScriptSpecifier::index(container, QStringLiteral("handles"), {}, index + 1);
}

std::shared_ptr<ValueMap> ValueMap::self() const
{
    return std::static_pointer_cast<ValueMap>(std::const_pointer_cast<ScriptableObject>(shared_from_this()));
}

void ValueMap::setAutomation(const std::shared_ptr<Automation>& automation)
{
    m_automation = automation;
    for (const auto& point : controlPoints())
        if (auto p = std::dynamic_pointer_cast<ControlPoint>(point))
            p->setAutomation(automation);
}

UndoManager* ValueMap::undoManager() const
{
    const auto automation = m_automation.lock();
    return automation ? automation->undoManager() : nullptr;
}

UndoManager* ValueMap::changeManager() const
{
    const auto automation = m_automation.lock();
    return automation ? automation->changeManager() : nullptr;
}

void ValueMap::setType(const QString& type)
{
    // Qt holds a null and an empty string equal, so nullness is compared too; otherwise a change
    // from null to empty would be lost.
    if (type == this->type() && type.isNull() == this->type().isNull())
        return;
    record([&] { return [map = self(), old = this->type()] { map->setType(old); }; });
    // The core resizes the list; the points stay as they are here.
    const auto points = controlPoints();
    // The core's versions are called by name here: this class's overrides would record steps of
    // their own beside the type change.
    QBLValueMap::removeControlPointsAtIndexes(IndexSet(IndexSet::Range{0, countOfControlPoints()}));
    QBLValueMap::setType(type);
    // Whatever points the core made for the new type are dropped, so that the old ones go back in
    // alone.
    if (countOfControlPoints() > 0)
        QBLValueMap::removeControlPointsAtIndexes(IndexSet(IndexSet::Range{0, countOfControlPoints()}));
    if (!points.isEmpty())
        QBLValueMap::insertControlPoints(points, IndexSet(IndexSet::Range{0, points.size()}));
    for (const auto& point : points)
        if (auto p = std::dynamic_pointer_cast<ControlPoint>(point))
            p->setAutomation(m_automation.lock());
}

void ValueMap::insertObjectInControlPointsAtIndex(const std::shared_ptr<QBLValueMapControlPoint>& point, qsizetype index)
{
    if (!point)
        return;
    insertControlPoints({point}, IndexSet(std::clamp<qsizetype>(index, 0, countOfControlPoints())));
}

void ValueMap::insertControlPoints(const QList<std::shared_ptr<QBLValueMapControlPoint>>& points, const IndexSet& indexes)
{
    // Indexes are positions after the insertion. With 3 points and 2 new ones, a last index of 4
    // fits and 5 is refused.
    if (points.isEmpty() || indexes.count() != points.size() || points.contains(nullptr)
        || indexes.lastIndex() >= countOfControlPoints() + points.size())
        return;
    record([&] { return [map = self(), indexes] { map->removeControlPointsAtIndexes(indexes); }; });
    const auto automation = m_automation.lock();
    for (const auto& point : points)
        if (auto p = std::dynamic_pointer_cast<ControlPoint>(point))
            p->setAutomation(automation);
    QBLValueMap::insertControlPoints(points, indexes);
}

void ValueMap::removeObjectFromControlPointsAtIndex(qsizetype index)
{
    if (index < 0 || index >= countOfControlPoints())
        return;
    removeControlPointsAtIndexes(IndexSet(index));
}

void ValueMap::removeControlPointsAtIndexes(const IndexSet& indexes)
{
    if (indexes.isEmpty() || indexes.lastIndex() >= countOfControlPoints())
        return;
    // The inverse keeps these very objects, so undo brings back the same points and not copies.
    QList<std::shared_ptr<QBLValueMapControlPoint>> removed;
    for (const auto i : indexes)
        removed.append(objectInControlPointsAtIndex(i));
    record([&] { return [map = self(), removed, indexes] { map->insertControlPoints(removed, indexes); }; });
    for (const auto& point : removed)
        if (auto p = std::dynamic_pointer_cast<ControlPoint>(point))
            p->setAutomation(nullptr);
    QBLValueMap::removeControlPointsAtIndexes(indexes);
}

void ValueMap::setCountOfControlPoints(qsizetype count)
{
    // Asked for while the old points are still in the map, as the next step empties it.
    const auto points = controlPointsForCount(count);
    if (countOfControlPoints() > 0)
        removeControlPointsAtIndexes(IndexSet(IndexSet::Range{0, countOfControlPoints()}));
    if (!points.isEmpty())
        insertControlPoints(points, IndexSet(IndexSet::Range{0, points.size()}));
}

#pragma once
// A transfer curve on the unit square: a curve type and an ordered list of
// control points. Maps are edited on the main thread and evaluated on render
// threads; every edit publishes an immutable snapshot of the type and the
// points, and the evaluators read only such a snapshot, so a point removed
// during an evaluation is never touched.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Observation.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/core/QBLReaderIndicators.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>

class QBLValueMap;

class QBLValueMapControlPoint : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QPointF point READ point WRITE setPoint NOTIFY pointChanged)
public:
    QBL_CLASS(QBLValueMapControlPoint)

    QPointF point() const { return m_point; }
    double x() const { return m_point.x(); }
    double y() const { return m_point.y(); }
    // Applies the constraints of the map's type; a point outside a map, or
    // in a map of an unknown type, stores the value as given. Non-finite
    // coordinates store 0.
    virtual void setPoint(QPointF point);
    void setX(double x) { setPoint({x, m_point.y()}); }
    void setY(double y) { setPoint({m_point.x(), y}); }
    // Diagonal placement by index: (v, v), v = index / (count - 1).
    void reset();

    std::shared_ptr<QBLValueMap> map() const { return m_map.lock(); }
    void setMap(const std::shared_ptr<QBLValueMap>& map) { m_map = map; }

    // Stores without constraints and without notifying the map.
    void setPointUnconstrained(QPointF point);

signals:
    void pointChanged();

private:
    QPointF m_point;
    std::weak_ptr<QBLValueMap> m_map;
};

class QBLValueMap : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString type READ type WRITE setType NOTIFY typeChanged)
public:
    QBL_CLASS(QBLValueMap)

    enum class Kind { Other, Segmented, Logarithmic, Quadratic, Cubic };
    // What the evaluators read: never changed once published.
    struct Snapshot {
        Kind kind = Kind::Segmented;
        QList<QPointF> points;
    };

    static QStringList types();
    static Kind kindForType(const QString& type);
    // Class of the points this map creates; subclasses name their own.
    virtual QString controlPointClassName() const { return QBLValueMapControlPoint::staticClassName(); }

    // A map of the registered class `className` (a QBLValueMap or subclass,
    // else this base class), made segmented.
    static std::shared_ptr<QBLValueMap> map(const QString& className = staticClassName());
    static std::shared_ptr<QBLValueMap> mapWithType(const QString& type, const QString& className = staticClassName());
    // Always of this base class, with equal properties.
    std::shared_ptr<QBLValueMap> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }

    void reset();

    // setType and the control point mutators are virtual: a subclass (the
    // document's map) records their undo whichever class its caller holds.
    // Making, loading and resizing use this class's own.
    QString type() const { return m_type; }
    virtual void setType(const QString& type);
    // Replaces the points with `count` evenly spaced ones rising from the
    // first point's value to the last's. Virtual like the mutators.
    virtual void setCountOfControlPoints(qsizetype count);

    // Evaluation of the current snapshot; finite for every map and input.
    // Wait-free and allocation-free: render threads call it.
    float outputValueForInputValue(float x) const;
    float segmentedOutputValueForInputValue(float x) const;
    float logarithmicOutputValueForInputValue(float x) const;
    float quadraticOutputValueForInputValue(float x) const;
    float cubicOutputValueForInputValue(float x) const;
    std::shared_ptr<const Snapshot> snapshot() const;
    static float evaluate(const Snapshot& snapshot, float x);
    // The same for each of `count` inputs, in place, announcing one reader
    // for them all. A segmented map with ascending points evaluates
    // ascending inputs a segment at a time (loops the compiler vectorises),
    // with the same results.
    void outputValuesForInputValues(float* values, size_t count) const;
    static void evaluate(const Snapshot& snapshot, float* values, size_t count);

    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);

    // "{x, y}" with shortest round-trip numbers; a malformed string reads as {0, 0}.
    static QString stringFromPoint(QPointF point);
    static QPointF pointFromString(const QString& string);

    QImage imageWithSize(QSize size) const;

    // controlPoints (to-many)
    qsizetype countOfControlPoints() const { return m_points.size(); }
    std::shared_ptr<QBLValueMapControlPoint> objectInControlPointsAtIndex(qsizetype index) const;
    // Const: a loop over it shares the list, not a copy of it.
    const QList<std::shared_ptr<QBLValueMapControlPoint>> controlPoints() const { return m_points; }
    qsizetype indexOfObjectInControlPoints(const QBLValueMapControlPoint* point) const;
    std::shared_ptr<QBLValueMapControlPoint> lastControlPoint() const;
    virtual void insertObjectInControlPointsAtIndex(const std::shared_ptr<QBLValueMapControlPoint>& point, qsizetype index);
    virtual void insertControlPoints(const QList<std::shared_ptr<QBLValueMapControlPoint>>& points, const IndexSet& indexes);
    virtual void removeObjectFromControlPointsAtIndex(qsizetype index);
    virtual void removeControlPointsAtIndexes(const IndexSet& indexes);

    // A point of this map changed its coordinates.
    void controlPointDidChange();

signals:
    void typeChanged();
    void controlPointsChanged(const ToManyChange& change);

protected:
    // The points setCountOfControlPoints puts in, made but not inserted.
    QList<std::shared_ptr<QBLValueMapControlPoint>> controlPointsForCount(qsizetype count) const;

private:
    std::shared_ptr<QBLValueMapControlPoint> newControlPoint() const;
    void publish();

    QString m_type;
    QList<std::shared_ptr<QBLValueMapControlPoint>> m_points;
    mutable std::mutex m_snapshotLock;  // guards the pointer only
    std::shared_ptr<const Snapshot> m_snapshot = std::make_shared<Snapshot>();
    // What outputValueForInputValue reads, without a lock or a reference
    // count (render threads): an edit swaps it, then waits for the readers
    // of the old one to leave (left-right) before releasing it.
    std::atomic<const Snapshot*> m_published{m_snapshot.get()};
    QBLReaderIndicators m_readers;
    std::mutex m_publishLock;  // one publication at a time
};

/*
 * Evaluates, edits, stores and draws a curve that maps one number to another, shaped by a type
 * name and an ordered list of control points. An edit to the type, the list or a constrained point
 * ends in publish(), which copies kind and coordinates into a snapshot and swaps it in for the
 * evaluators. evaluate() picks the formula by kind and replaces a non-finite result. Points hold a
 * weak reference to their map, set on insertion and cleared on removal, through which setPoint()
 * finds its neighbours and reports back. Removal and insertion publish before they emit, so slots
 * see the new curve.
 */
#include "project/arrangement/QBLValueMap.h"

#include "project/core/QBLReaderIndicators.h"

#include "plugin-builder/externals/AudioHelpers/TNZLoadTimeClones.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

QBL_REGISTER_CLASS(QBLValueMapControlPoint, ScriptableObject);
QBL_REGISTER_CLASS(QBLValueMap, ScriptableObject);

namespace {

// The initialiser runs during static initialisation purely for its side effect of registering the
// to-many accessors.
const bool s_toManyRegistered = [] {
    ScriptableObject::registerToMany(
        QBLValueMap::staticClassName(), "controlPoints",
        {[](const ScriptableObject& o) { return static_cast<const QBLValueMap&>(o).countOfControlPoints(); },
         [](const ScriptableObject& o, qsizetype i) -> ScriptableObjectPtr {
             return static_cast<const QBLValueMap&>(o).objectInControlPointsAtIndex(i);
         },
         [](ScriptableObject& o, const ScriptableObjectPtr& object, qsizetype i) {
             auto& map = static_cast<QBLValueMap&>(o);
             auto point = std::dynamic_pointer_cast<QBLValueMapControlPoint>(object);
             // An index equal to the count appends. Refusing others here matters because
             // insertControlPoints() would clamp them to a valid place instead. The cast also
             // yields null for an object of another class.
             if (!point || i < 0 || i > map.countOfControlPoints())
                 return false;
             map.insertObjectInControlPointsAtIndex(point, i);
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& map = static_cast<QBLValueMap&>(o);
             if (i < 0 || i >= map.countOfControlPoints())
                 return false;
             map.removeObjectFromControlPointsAtIndex(i);
             return true;
         }});
    return true;
}();

// A missing point reads as the origin, so the formulas below can run on a list shorter than they
// need, which happens while the type or the points are being replaced.
QPointF at(const QList<QPointF>& points, qsizetype i)
{
    return i >= 0 && i < points.size() ? points[i] : QPointF();
}

float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : (std::isfinite(fallback) ? fallback : 0.0f);
}

// NaN fails both comparisons and comes back as NaN, so callers must replace non-finite values
// first.
double clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// to_chars without a precision writes the fewest digits that read back to the same double, and
// ignores the locale, so stored points survive a save and load unchanged.
QString shortest(double v)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return QString::fromLatin1(text, int(result.ptr - text));
}

// Straight lines between neighbours, flat beyond the ends. With (0,0), (0.5,0.2), (1,1) and x =
// 0.75, the third point ends the segment: 0.2 + 0.8 * 0.25 / 0.5 = 0.6.
float segmented(const QList<QPointF>& p, float x)
{
    const float firstX = float(at(p, 0).x());
    const float firstY = float(at(p, 0).y());
    const QPointF last = p.isEmpty() ? QPointF() : p.last();
    if (x <= firstX)
        return firstY;
    if (x >= float(last.x()))
        return float(last.y());
    // The starting previousX is a placeholder: x is already known to lie right of the first point,
    // so the first pass cannot match and just loads that point.
    float previousX = 0;
    float previousY = firstY;
    for (const QPointF& point : p) {
        const float xi = float(point.x());
        const float yi = float(point.y());
        // The strict upper test keeps the divisor above zero. Two points sharing an x form a step,
        // and an input exactly there takes the later point's y.
        if (previousX <= x && x < xi)
            return previousY + (yi - previousY) * (x - previousX) / (xi - previousX);
        previousX = xi;
        previousY = yi;
    }
    return float(last.y());
}

// The result is y0 + (y2 - y0) * x^e, where the middle point's relative x sets e between 0.1 and
// 10 while it lies between the ends. Halfway gives e = 1, a straight line for ends at x 0 and 1;
// at 0.75, e = 10^0.5, about 3.16, and input 0.5 gives a power of about 0.11. The middle point's y
// is not read.
float logarithmic(const QList<QPointF>& p, float x)
{
    const QPointF p0 = at(p, 0), p1 = at(p, 1), p2 = at(p, 2);
    if (x < float(p0.x()))
        return float(p0.y());
    if (x > float(p2.x()))
        return float(p2.y());
    const double span = p2.x() - p0.x();
    // A map whose ends share an x has no bend to scale; read it as a line.
    const float e = span > 0 ? float(std::pow(10.0, 2 * (p1.x() - p0.x()) / span - 1)) : 1.0f;
    // Loaded points may start left of 0; a negative base has no real power.
    const float power = std::pow(std::max(x, 0.0f), e);
    return float(p0.y()) + (float(p2.y()) - float(p0.y())) * power;
}

// A quadratic Bezier curve whose x runs from 0 to 1: solve a*t*t + b*t = x for t, then take y at
// that t. With the middle point at (0.25, 0.75), ends (0,0) and (1,1) and input 0.375, a = b =
// 0.5, D = 1, t = 0.5 and y = 0.625.
float quadratic(const QList<QPointF>& p, float input)
{
    const QPointF p0 = at(p, 0), p1 = at(p, 1), p2 = at(p, 2);
    if (input < float(p0.x()))
        return float(p0.y());
    if (input > float(p2.x()))
        return float(p2.y());
    const double x = input;
    double c = p1.x();
    // A middle x of exactly 0.5 makes a zero and the division below 0/0; the nudge leaves a at
    // about -2e-7.
    if (c == 0.5)
        c = 0.5 + 1e-7;
    const double b = 2 * c;
    double a = 1 - b;
    if (a == 0)
        a = 2.2250738585072014e-308;
    const double D = std::sqrt(std::max(b * b + 4 * a * x, 0.0));
    double t = (D - b) / (2 * a);
    // Rounding accepts a first root anywhere between -0.5 and 1.5, so a small error past either
    // end does not switch to the other root.
    if (std::round(t) < 0 || std::round(t) > 1)
        t = (-b - D) / (2 * a);
    const double u = 1 - t;
    return float(p0.y() * u * u + 2 * p1.y() * t * u + p2.y() * t * t);
}

// Accepts t up to about half a millionth outside 0 to 1, to absorb rounding at the curve's ends.
// NaN is refused, since both comparisons fail.
bool insideUnit(double t)
{
    const double scaled = std::round(1e6 * t);
    return scaled >= 0 && scaled <= 1e6;
}

// A cubic Bezier curve: a, b and c are the coefficients of its x as a polynomial in t, with x
// running from 0 to 1. It finds the t whose x equals the input and evaluates the y polynomial
// there.
float cubic(const QList<QPointF>& p, float input)
{
    const QPointF p0 = at(p, 0), p1 = at(p, 1), p2 = at(p, 2), p3 = at(p, 3);
    if (input < float(p0.x()))
        return float(p0.y());
    if (input > float(p3.x()))
        return float(p3.y());
    const double x = input;
    // Inner controls are kept at least 1e-7 inside the ends' x for the calculation; the stored
    // points do not change.
    const double x1 = std::max(p0.x() + 1e-7, p1.x());
    const double x2 = std::min(p2.x(), p3.x() - 1e-7);
    const double c = 3 * x1;
    const double b = 3 * (x2 - x1) - c;
    const double a = 1 - c - b;
    double t;
    // Inner controls a third apart leave a zero (or, after rounding, a
    // vanishing) leading coefficient; dividing by it loses every digit, and
    // the curve's x is then quadratic in t.
    if (std::abs(a) < 1e-9) {
        // With inner x at 1/3 and 2/3, c = 1 and both a and b vanish, so x is linear in t and t =
        // x.
        if (std::abs(b) < 1e-9) {
            t = c != 0 ? x / c : x;
        } else {
            const double D = std::sqrt(std::max(c * c + 4 * b * x, 0.0));
            t = (-c + D) / (2 * b);
            if (!insideUnit(t))
                t = (-c - D) / (2 * b);
        }
    } else {
        // Dividing by a gives a cubic with leading coefficient 1; Q and R describe it after t is
        // shifted by A2 / 3, which is why each root below subtracts that again.
        const double A2 = b / a, A1 = c / a, A0 = -x / a;
        const double Q = (A2 * A2 - 3 * A1) / 9;
        const double R = (2 * A2 * A2 * A2 - 9 * A1 * A2 + 27 * A0) / 54;
        const double Q3 = Q * Q * Q;
        // R * R not above Q cubed means three real roots, found by cosine. Otherwise there is one
        // real root, found by cube root, or Q is zero and the cosine form would divide by zero.
        if (Q != 0 && R * R - Q3 <= 0) {
            // Rounding can carry the ratio just past 1.
            const double theta = std::acos(std::clamp(R / std::sqrt(Q3), -1.0, 1.0));
            const double m = -2 * std::sqrt(Q);
            constexpr double pi = std::numbers::pi;
            // The three roots are tried in the order middle, smallest, largest until one lies in
            // the unit range; the last is taken untested.
            t = m * std::cos((theta + 4 * pi) / 3) - A2 / 3;
            if (!insideUnit(t)) {
                t = m * std::cos(theta / 3) - A2 / 3;
                if (!insideUnit(t))
                    t = m * std::cos((theta + 2 * pi) / 3) - A2 / 3;
            }
        } else {
            double S = std::cbrt(std::abs(R) + std::sqrt(R * R - Q3));
            // Giving S the sign opposite to R lets the two terms under the cube root add up
            // instead of cancelling.
            if (R >= 0)
                S = -S;
            // S is zero only when Q and R both are, a triple root at -A2 / 3; the test avoids 0/0.
            if (S != 0)
                S = S + Q / S;
            t = S - A2 / 3;
        }
    }
    const double cy = 3 * (p1.y() - p0.y());
    const double by = 3 * (p2.y() - p1.y()) - cy;
    const double ay = p3.y() - p0.y() - cy - by;
    return float(((ay * t + by) * t + cy) * t + p0.y());
}

}  // namespace

// ---- control point

void QBLValueMapControlPoint::setPointUnconstrained(QPointF point)
{
    // A non-finite coordinate is replaced on its own; the other one is kept.
    const double x = std::isfinite(point.x()) ? point.x() : 0.0;
    const double y = std::isfinite(point.y()) ? point.y() : 0.0;
    // QPointF's == tolerates tiny differences, so the exact comparisons are needed to let a very
    // small move through.
    if (m_point == QPointF(x, y) && m_point.x() == x && m_point.y() == y)
        return;
    m_point = QPointF(x, y);
    emit pointChanged();
}

// Clamps to the unit square, then adjusts by kind and index so that the point keeps its place
// among its neighbours, then stores and has the map publish. pointChanged is emitted before that
// publication, so a slot evaluating the map still gets the previous curve.
void QBLValueMapControlPoint::setPoint(QPointF point)
{
    const auto map = m_map.lock();
    const QBLValueMap::Kind kind = map ? QBLValueMap::kindForType(map->type()) : QBLValueMap::Kind::Other;
    if (kind == QBLValueMap::Kind::Other) {
        setPointUnconstrained(point);
        if (map)
            map->controlPointDidChange();
        return;
    }
    double X = clamp01(std::isfinite(point.x()) ? point.x() : 0.0);
    double Y = clamp01(std::isfinite(point.y()) ? point.y() : 0.0);
    const qsizetype i = map->indexOfObjectInControlPoints(this);
    const qsizetype n = map->countOfControlPoints();
    // A neighbour that does not exist reads as x = 0, so the lone point of a segmented map ends up
    // at x = 0.
    auto xAt = [&](qsizetype j) {
        const auto p = map->objectInControlPointsAtIndex(j);
        return p ? p->x() : 0.0;
    };
    const double nextX = xAt(i + 1);
    const double previousX = xAt(i - 1);
    // Puts the first point on the left or bottom edge, keeping the larger coordinate: (0.2, 0.7)
    // becomes (0, 0.7) and (0.7, 0.2) becomes (0.7, 0).
    auto firstOnEdge = [&] {
        if (Y > X)
            X = 0;
        else
            Y = 0;
    };
    // Puts the last point on the right or top edge: (0.9, 0.4) becomes (1, 0.4) and (0.4, 0.9)
    // becomes (0.4, 1).
    auto lastOnEdge = [&] {
        if (X > Y)
            X = 1;
        else
            Y = 1;
    };
    switch (kind) {
    case QBLValueMap::Kind::Segmented:
        if (i == 0) {
            firstOnEdge();
            // The neighbour's limit comes after the edge snap, which may have changed X.
            X = std::min(X, nextX);
        } else if (i == n - 1 && i > 0) {
            lastOnEdge();
            X = std::max(X, previousX);
        } else {
            X = std::min(std::max(X, previousX), nextX);
        }
        break;
    case QBLValueMap::Kind::Logarithmic:
        if (i == 0) {
            // This is 0 unless loaded points lie further left, in which case the first point goes
            // out to them to stay first; the last point mirrors this at 1.
            X = std::min({0.0, xAt(1), xAt(2)});
        } else if (i == 1) {
            // The middle point slides along the falling diagonal, so X = 0.3 gives Y = 0.7. This
            // places the point only; the curve depends on its x.
            Y = 1 - X;
            X = std::min(std::max(X, xAt(0)), xAt(2));
        } else if (i == 2) {
            X = std::max({1.0, xAt(0), xAt(1)});
        }
        break;
    case QBLValueMap::Kind::Quadratic:
        // quadratic() solves for a curve running from x = 0 to x = 1, so the ends may move only
        // vertically. The middle point is free within the square.
        if (i == 0)
            X = 0;
        else if (i == 2)
            X = 1;
        break;
    case QBLValueMap::Kind::Cubic:
        if (i == 0) {
            firstOnEdge();
            X = std::min({X, xAt(1), xAt(2), xAt(3)});
        } else if (i == 1 || i == 2) {
            // Inner points stay between the ends but may pass each other.
            X = std::min(std::max(X, xAt(0)), xAt(3));
        } else if (i == 3) {
            lastOnEdge();
            X = std::max({X, xAt(0), xAt(1), xAt(2)});
        }
        break;
    case QBLValueMap::Kind::Other:
        break;
    }
    setPointUnconstrained({X, Y});
    map->controlPointDidChange();
}

void QBLValueMapControlPoint::reset()
{
    const auto map = m_map.lock();
    if (!map)
        return;
    const qsizetype count = map->countOfControlPoints();
    const qsizetype index = map->indexOfObjectInControlPoints(this);
    const float v = count > 1 ? float(index) / float(count - 1) : 0.0f;
    // Going through setPoint() applies the type's constraints and publishes, so the stored point
    // can differ from the plain diagonal position.
    setPoint({v, v});
}

// ---- map

QStringList QBLValueMap::types()
{
    return {"segmented", "logarithmic", "quadratic", "cubic"};
}

// An unknown name is kept as Other: evaluation then returns the input, points are stored
// unconstrained, and setType() makes three of them. The names must match those in types().
QBLValueMap::Kind QBLValueMap::kindForType(const QString& type)
{
    if (type == QLatin1String("segmented"))
        return Kind::Segmented;
    if (type == QLatin1String("logarithmic"))
        return Kind::Logarithmic;
    if (type == QLatin1String("quadratic"))
        return Kind::Quadratic;
    if (type == QLatin1String("cubic"))
        return Kind::Cubic;
    return Kind::Other;
}

std::shared_ptr<QBLValueMap> QBLValueMap::map(const QString& className)
{
    auto map = ClassRegistry::shared().create<QBLValueMap>(className);
    if (!map)
        map = std::make_shared<QBLValueMap>();
    // Points are made here, once a shared_ptr owns the map; inside a constructor weak_from_this()
    // is empty and they would get no map. On a fresh base map this yields (0,0) and (1,1).
    map->QBLValueMap::setType("segmented");
    return map;
}

std::shared_ptr<QBLValueMap> QBLValueMap::mapWithType(const QString& type, const QString& className)
{
    auto result = map(className);
    result->QBLValueMap::setType(type);
    return result;
}

std::shared_ptr<QBLValueMap> QBLValueMap::copy() const
{
    // The copy goes through the property form, so it gets point objects of its own and nothing a
    // subclass holds beyond type and points.
    auto result = map();
    result->setProperties(properties());
    return result;
}

void QBLValueMap::reset()
{
    // Looping over a copy of the list keeps the loop valid and the points alive if a slot edits
    // the map. Each point publishes by itself, so readers may see partly reset curves.
    const auto points = m_points;
    for (const auto& point : points)
        point->reset();
}

// Setting the current type again does nothing and so keeps the points; the null test lets the
// first call on a fresh map through. The new kind is published, and typeChanged emitted, while the
// old points are still in place; the resize follows.
void QBLValueMap::setType(const QString& type)
{
    if (type == m_type && !m_type.isNull())
        return;
    m_type = type;
    publish();
    emit typeChanged();
    const Kind kind = kindForType(type);
    QBLValueMap::setCountOfControlPoints(kind == Kind::Cubic ? 4 : (kind == Kind::Segmented ? 2 : 3));
}

// Spreads x evenly from 0 to 1 and y from the first point's to the last's. Going to four points
// from ends at y 0.2 and 0.8 gives y of about 0.2, 0.4, 0.6 and 0.8. An empty map counts as
// running from 0 to 1.
QList<std::shared_ptr<QBLValueMapControlPoint>> QBLValueMap::controlPointsForCount(qsizetype count) const
{
    count = std::max<qsizetype>(count, 0);
    const double y0 = m_points.isEmpty() ? 0.0 : m_points.first()->y();
    const double y1 = m_points.isEmpty() ? 1.0 : m_points.last()->y();
    QList<std::shared_ptr<QBLValueMapControlPoint>> points;
    for (qsizetype i = 0; i < count; ++i) {
        auto point = newControlPoint();
        // One point has no spacing: it stands at the start.
        const float f = count > 1 ? float(i) / float(count - 1) : 0.0f;
        point->setPointUnconstrained({f, y0 + f * (y1 - y0)});
        points.append(point);
    }
    return points;
}

void QBLValueMap::setCountOfControlPoints(qsizetype count)
{
    // The new points must be made before the removal, because they take their end values from the
    // present ones. Between removal and insertion an empty list is published, which the curve
    // formulas read as 0.
    const auto points = controlPointsForCount(count);
    if (!m_points.isEmpty())
        QBLValueMap::removeControlPointsAtIndexes(IndexSet(IndexSet::Range{0, m_points.size()}));
    if (!points.isEmpty())
        QBLValueMap::insertControlPoints(points, IndexSet(IndexSet::Range{0, points.size()}));
}

std::shared_ptr<QBLValueMapControlPoint> QBLValueMap::newControlPoint() const
{
    // An unregistered class name falls back to the plain point class, so callers need no null
    // check.
    auto point = ClassRegistry::shared().create<QBLValueMapControlPoint>(controlPointClassName());
    return point ? point : std::make_shared<QBLValueMapControlPoint>();
}

std::shared_ptr<QBLValueMapControlPoint> QBLValueMap::objectInControlPointsAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_points.size() ? m_points[index] : nullptr;
}

// Compares addresses, not coordinates, so coinciding points are told apart.
qsizetype QBLValueMap::indexOfObjectInControlPoints(const QBLValueMapControlPoint* point) const
{
    for (qsizetype i = 0; i < m_points.size(); ++i)
        if (m_points[i].get() == point)
            return i;
    return IndexSet::NotFound;
}

std::shared_ptr<QBLValueMapControlPoint> QBLValueMap::lastControlPoint() const
{
    return m_points.isEmpty() ? nullptr : m_points.last();
}

void QBLValueMap::insertObjectInControlPointsAtIndex(const std::shared_ptr<QBLValueMapControlPoint>& point, qsizetype index)
{
    QBLValueMap::insertControlPoints({point}, IndexSet(index));
}

// Pairs the points with the indexes in order, inserting one at a time, so an index means the
// position in the list as grown so far. Into X, Y, inserting A at 0 and B at 2 gives A, X, B, Y. A
// null point uses up its index, and surplus points or indexes are ignored.
void QBLValueMap::insertControlPoints(const QList<std::shared_ptr<QBLValueMapControlPoint>>& points, const IndexSet& indexes)
{
    // A map not owned by a shared_ptr cannot be pointed back to.
    const auto self = std::static_pointer_cast<QBLValueMap>(weak_from_this().lock());
    qsizetype k = 0;
    IndexSet inserted;
    for (const IndexSet::Index index : indexes) {
        if (k >= points.size())
            break;
        const auto& point = points[k++];
        if (!point)
            continue;
        const qsizetype at = std::clamp<qsizetype>(index, 0, m_points.size());
        point->setMap(self);
        point->setScriptingContainer(self, "controlPoints");
        m_points.insert(at, point);
        // The clamped position is recorded, so the signal reports where the point really went.
        inserted.addIndex(at);
    }
    publish();
    if (!inserted.isEmpty())
        emit controlPointsChanged({ToManyChange::Kind::Insertion, inserted});
}

void QBLValueMap::removeObjectFromControlPointsAtIndex(qsizetype index)
{
    QBLValueMap::removeControlPointsAtIndexes(IndexSet(index));
}

void QBLValueMap::removeControlPointsAtIndexes(const IndexSet& indexes)
{
    IndexSet removed;
    const QList<IndexSet::Index> list = indexes.toList();
    // Working from the back keeps the remaining indexes valid: for 1 and 3, removing 3 first
    // leaves 1 where it was.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it < 0 || *it >= m_points.size())
            continue;
        // This reference keeps the point alive while it is detached. Once detached it has no map,
        // so setPoint() on it stores without constraints.
        const auto point = m_points[*it];
        point->setMap(nullptr);
        point->setScriptingContainer(nullptr, {});
        m_points.removeAt(*it);
        removed.addIndex(*it);
    }
    publish();
    if (!removed.isEmpty())
        emit controlPointsChanged({ToManyChange::Kind::Removal, removed});
}

// setPoint() calls this. After setPointUnconstrained() on a point already in the map, readers keep
// the old coordinates until something publishes.
void QBLValueMap::controlPointDidChange()
{
    publish();
}

// Builds the snapshot before taking any lock. It reads m_points without one, so it belongs on the
// thread that edits the map.
void QBLValueMap::publish()
{
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->kind = kindForType(m_type);
    snapshot->points.reserve(m_points.size());
    for (const auto& point : m_points)
        snapshot->points.append(point->point());
    std::lock_guard publishing(m_publishLock);
    // The order matters: swap the raw pointer so new readers get the new snapshot, wait until
    // readers of the old one have left, and only then replace m_snapshot, which may free the old
    // one. An edit thus waits for evaluations in progress.
    m_published.exchange(snapshot.get());
    m_readers.drain();
    // Taken only after the wait, so snapshot() is not held up by the drain; until then it returns
    // the previous snapshot.
    std::lock_guard lock(m_snapshotLock);
    m_snapshot = std::move(snapshot);
}

// The returned reference keeps this snapshot alive through later edits.
std::shared_ptr<const QBLValueMap::Snapshot> QBLValueMap::snapshot() const
{
    std::lock_guard lock(m_snapshotLock);
    return m_snapshot;
}

float QBLValueMap::evaluate(const Snapshot& snapshot, float x)
{
    const QList<QPointF>& p = snapshot.points;
    // NaN would fail every range test in the formulas, so it is answered first, with the first
    // point's value.
    if (std::isnan(x))
        return finiteOr(float(at(p, 0).y()), 0.0f);
    float result = 0;
    switch (snapshot.kind) {
    case Kind::Segmented: result = segmented(p, x); break;
    case Kind::Logarithmic: result = logarithmic(p, x); break;
    case Kind::Quadratic: result = quadratic(p, x); break;
    case Kind::Cubic: result = cubic(p, x); break;
    case Kind::Other: return finiteOr(x, 0.0f);
    }
    // Hostile points (coinciding ends, huge coordinates) must not leak NaN or
    // infinity into a render.
    return finiteOr(result, float(at(p, 0).y()));
}

float QBLValueMap::outputValueForInputValue(float x) const
{
    // Announce, then load: an edit that swapped before the load is seen
    // through its version toggle; one that swaps after it waits for us.
    const QBLReaderIndicators::Reader reader(m_readers);
    // The result is computed before reader is destroyed, so the snapshot stays announced for as
    // long as it is read.
    return evaluate(*m_published.load(), x);
}

namespace {

// Each value of [from, to) scaled between two points as segmented() does,
// in wider vectors where the processor has them.
TNZ_LOAD_TIME_CLONES("avx2", "default")
void interpolate(float* values, size_t from, size_t to, float x0, float y0, float x1, float y1, float fallback)
{
    // Needs x1 > x0. The operations keep the order used in segmented(), so that both give the same
    // floats.
    const float rise = y1 - y0, run = x1 - x0;
    for (size_t k = from; k < to; ++k) {
        const float result = y0 + rise * (values[k] - x0) / run;
        values[k] = std::isfinite(result) ? result : fallback;
    }
}

void fill(float* values, size_t from, size_t to, float value)
{
    std::fill(values + from, values + to, value);
}

}  // namespace

// Overwrites the inputs with their results. The fast path needs a segmented map with points and
// inputs both ascending, as it uses binary searches; otherwise each value is evaluated singly.
void QBLValueMap::evaluate(const Snapshot& snapshot, float* values, size_t count)
{
    const QList<QPointF>& p = snapshot.points;
    const auto pointX = [](const QPointF& point) { return float(point.x()); };
    bool ascendingPoints = p.isEmpty() || !std::isnan(pointX(p[0]));
    for (qsizetype i = 1; i < p.size(); ++i)
        ascendingPoints &= pointX(p[i - 1]) <= pointX(p[i]);
    // NaN compares false, so an input with one is not ascending.
    size_t descents = 0;
    for (size_t k = 1; k < count; ++k)
        descents += !(values[k - 1] <= values[k]);
    // The separate test of the first value is for a single input, which the loop above never
    // compares.
    if (snapshot.kind != Kind::Segmented || !ascendingPoints || descents || (count && std::isnan(values[0]))) {
        for (size_t k = 0; k < count; ++k)
            values[k] = evaluate(snapshot, values[k]);
        return;
    }
    const float firstX = float(at(p, 0).x()), firstY = float(at(p, 0).y());
    const QPointF last = p.isEmpty() ? QPointF() : p.last();
    const float lastX = float(last.x()), lastY = float(last.y());
    const float fallback = finiteOr(firstY, 0.0f);
    // Inputs up to the first point take its value, those from the last
    // point on the last's; between, each run lies inside one segment.
    size_t k = size_t(std::upper_bound(values, values + count, firstX) - values);
    fill(values, 0, k, finiteOr(firstY, firstY));
    // Searching from k keeps end from falling below k, even when the first and last points share
    // an x.
    const size_t end = size_t(std::lower_bound(values + k, values + count, lastX) - values);
    // With points (0,0), (0.5,0.2), (1,1) and inputs 0, 0.25, 0.5, 0.75, 1, the fills cover the
    // outer two; the first pass turns 0.25 into 0.1, the second 0.5 and 0.75 into 0.2 and 0.6.
    // Here values[k] lies strictly between the end points, so i - 1 and i are valid and each pass
    // advances. Searches start at k, so they never meet overwritten values.
    while (k < end) {
        // The first point right of the input ends its segment (the points
        // before it all lie left of it or on it).
        const qsizetype i = std::upper_bound(p.begin(), p.end(), values[k],
                                             [&](float x, const QPointF& point) { return x < pointX(point); }) -
                            p.begin();
        const float x1 = pointX(p[i]);
        const size_t to = size_t(std::lower_bound(values + k, values + end, x1) - values);
        interpolate(values, k, to, pointX(p[i - 1]), float(p[i - 1].y()), x1, float(p[i].y()), fallback);
        k = to;
    }
    fill(values, end, count, finiteOr(lastY, firstY));
}

void QBLValueMap::outputValuesForInputValues(float* values, size_t count) const
{
    const QBLReaderIndicators::Reader reader(m_readers);
    evaluate(*m_published.load(), values, count);
}

// Changes the kind in a copy, leaving the map's type alone. Points the other formula needs but the
// map lacks read as the origin.
static float evaluateAs(const QBLValueMap& map, QBLValueMap::Kind kind, float x)
{
    auto s = *map.snapshot();
    s.kind = kind;
    return QBLValueMap::evaluate(s, x);
}

float QBLValueMap::segmentedOutputValueForInputValue(float x) const { return evaluateAs(*this, Kind::Segmented, x); }
float QBLValueMap::logarithmicOutputValueForInputValue(float x) const { return evaluateAs(*this, Kind::Logarithmic, x); }
float QBLValueMap::quadraticOutputValueForInputValue(float x) const { return evaluateAs(*this, Kind::Quadratic, x); }
float QBLValueMap::cubicOutputValueForInputValue(float x) const { return evaluateAs(*this, Kind::Cubic, x); }

QString QBLValueMap::stringFromPoint(QPointF point)
{
    return QLatin1Char('{') + shortest(point.x()) + QLatin1String(", ") + shortest(point.y()) + QLatin1Char('}');
}

QPointF QBLValueMap::pointFromString(const QString& string)
{
    const QString s = string.trimmed();
    if (!s.startsWith(QLatin1Char('{')) || !s.endsWith(QLatin1Char('}')))
        return {};
    const QStringList parts = s.mid(1, s.size() - 2).split(QLatin1Char(','));
    if (parts.size() != 2)
        return {};
    bool okX = false, okY = false;
    const double x = parts[0].trimmed().toDouble(&okX);
    const double y = parts[1].trimmed().toDouble(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
        return {};
    return {x, y};
}

QVariantMap QBLValueMap::properties() const
{
    QVariantList points;
    for (const auto& point : m_points)
        points.append(stringFromPoint(point->point()));
    return {{"type", m_type}, {"controlPoints", points}};
}

// The type must come first: setType() replaces the points, and would discard loaded ones if it ran
// later. A missing or wrongly typed entry leaves its part unchanged, while an empty list removes
// all points.
void QBLValueMap::setProperties(const QVariantMap& properties)
{
    const auto type = properties.constFind("type");
    if (type != properties.constEnd() && type->typeId() == QMetaType::QString)
        QBLValueMap::setType(type->toString());
    const auto points = properties.constFind("controlPoints");
    if (points == properties.constEnd() || points->typeId() != QMetaType::QVariantList)
        return;
    if (!m_points.isEmpty())
        QBLValueMap::removeControlPointsAtIndexes(IndexSet(IndexSet::Range{0, m_points.size()}));
    QList<std::shared_ptr<QBLValueMapControlPoint>> loaded;
    for (const QVariant& value : points->toList()) {
        auto point = newControlPoint();
        // Stored values come back exactly, outside the square too.
        point->setPointUnconstrained(value.typeId() == QMetaType::QString ? pointFromString(value.toString()) : QPointF());
        loaded.append(point);
    }
    if (!loaded.isEmpty())
        QBLValueMap::insertControlPoints(loaded, IndexSet(IndexSet::Range{0, loaded.size()}));
}

QImage QBLValueMap::imageWithSize(QSize size) const
{
    if (size.width() <= 0 || size.height() <= 0 || size.width() > 16384 || size.height() > 16384)
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double w = size.width(), h = size.height();
    const double radius = 0.15 * w;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, w, h);
    const QRectF inset = bounds.adjusted(1, 1, -1, -1);
    QPainterPath background;
    background.addRoundedRect(inset, radius, radius);
    painter.fillPath(background, Qt::white);
    QPainterPath clip;
    clip.addRoundedRect(bounds, radius, radius);
    painter.setClipPath(clip);

    // The curve's y grows upwards; the image's rows grow downwards.
    const auto snap = snapshot();
    QPainterPath curve;
    // Samples once per pixel column, spreading inputs 0 to 1 across the inset. At height 100 the
    // inset runs from 1 to 99, so an output of 0.5 lands at 99 - 49 = 50.
    for (double x = inset.left(); x <= inset.right(); x += 1) {
        const float input = inset.width() > 0 ? float((x - inset.left()) / inset.width()) : 0.0f;
        const double y = inset.bottom() - double(evaluate(*snap, input)) * inset.height();
        // The limits lie well outside the image, so a curve leaving it still does so steeply, but
        // huge outputs do not reach the painter.
        const QPointF p(x, std::clamp(y, -4 * h, 5 * h));
        if (curve.elementCount() == 0)
            curve.moveTo(p);
        else
            curve.lineTo(p);
    }
    painter.setPen(QPen(Qt::black, w / 10));
    painter.drawPath(curve);
    QPainterPath area = curve;
    area.lineTo(inset.bottomRight());
    // A curve starting above zero needs the bottom left corner, or the closing line would cut
    // diagonally across the area. One starting at zero already begins on the bottom edge.
    if (!snap->points.isEmpty() && snap->points.first().y() > 0)
        area.lineTo(inset.bottomLeft());
    area.closeSubpath();
    // Filled after the stroke, so it covers the part of the line that lies below the curve.
    painter.fillPath(area, Qt::lightGray);

    painter.setClipping(false);
    QPainterPath frame;
    frame.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // The width grows slowly with size: 2 at 100 pixels, 3 at 1000. Below 4 pixels it rounds to 0,
    // which Qt draws as a one-pixel line.
    painter.setPen(QPen(Qt::darkGray, std::round(std::log10(w))));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(frame);
    return image;
}

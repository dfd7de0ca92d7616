/*
 * Adds undo, a name and scripted access to the handles on top of the core mapped automation. The
 * setters for the name, enabled state, key, location and length return early when nothing would
 * change, record a closure that puts the old value back, then call the core setter. The undo
 * manager is not stored but found through the effect and its layer at each call. Handle edits go
 * through documentValueMap(), which first makes sure the map points back here.
 */
#include "project/document/Automation.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UndoManager.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/DocumentModel.h"
#include "project/document/Layer.h"
#include "project/document/ModelValues.h"

#include <algorithm>
#include <cmath>

namespace {

// Created by name only through automation(), so the map starts empty and
// points back here.
const bool s_registered = [] {
    ClassDescriptor d;
    d.name = Automation::staticClassName();
    d.superclassName = QBLMappedAudioAutomation::staticClassName();
    d.factory = [] {
        return std::static_pointer_cast<RegisteredObject>(std::static_pointer_cast<QBLAudioAutomation>(Automation::automation()));
    };
    ClassRegistry::shared().registerClass(std::move(d));
    ScriptableObject::registerToMany(
        Automation::staticClassName(), QStringLiteral("handles"),
        {[](const ScriptableObject& o) { return static_cast<const Automation&>(o).countOfHandles(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Automation&>(o).objectInHandlesAtIndex(i);
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype i) {
             // An index equal to the count is accepted here and appends, while removal below needs
             // an existing handle. An object that is not a ControlPoint is refused and the map
             // stays unchanged.
             auto point = std::dynamic_pointer_cast<ControlPoint>(object);
             auto& automation = static_cast<Automation&>(o);
             if (!point || i < 0 || i > automation.countOfHandles())
                 return false;
             automation.insertHandles({point}, IndexSet(i));
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& automation = static_cast<Automation&>(o);
             if (i < 0 || i >= automation.countOfHandles())
                 return false;
             automation.removeHandlesAtIndexes(IndexSet(i));
             return true;
         }});
    return true;
}();

}  // namespace

Automation::Automation()
    : m_name(QBLLocalizedString(QStringLiteral("Automation_defaultName")))
{
}

std::shared_ptr<Automation> Automation::automation()
{
    auto automation = std::make_shared<Automation>();
    // This cannot move into the constructor: documentValueMap() may need self(), which works only
    // once a shared_ptr owns the object. The qualified call below runs QBLValueMap's own removal,
    // not one that ValueMap may define.
    const auto map = automation->documentValueMap();
    // The core map is made segmented with two points; this one has none yet.
    if (map && map->countOfControlPoints() > 0)
        map->QBLValueMap::removeControlPointsAtIndexes(IndexSet(IndexSet::Range{0, map->countOfControlPoints()}));
    return automation;
}

std::shared_ptr<Automation> Automation::self() const
{
    return std::static_pointer_cast<Automation>(std::const_pointer_cast<ScriptableObject>(shared_from_this()));
}

// Although const, this may set the map's back pointer. The result is none when there is no map or
// it is not a ValueMap.
std::shared_ptr<ValueMap> Automation::documentValueMap() const
{
    auto map = std::dynamic_pointer_cast<ValueMap>(valueMap());
    if (map && map->automation().get() != this)
        map->setAutomation(self());
    return map;
}

std::shared_ptr<Automation> Automation::copy() const
{
    auto result = automation();
    result->setProperties(properties());
    return result;
}

UndoManager* Automation::undoManager() const
{
    return m_suspendUndo ? nullptr : changeManager();
}

// None if the effect is gone, is no AutomationHolder or has no layer; each step passes null on to
// the next.
UndoManager* Automation::changeManager() const
{
    const auto* holder = dynamic_cast<const AutomationHolder*>(m_effect.lock().get());
    const auto layer = holder ? holder->automationLayer() : nullptr;
    return layer ? layer->undoManager() : nullptr;
}

void Automation::setName(const QString& name)
{
    // Qt's == treats a null string and an empty one as equal, so isNull() is compared too:
    // properties() writes an empty name but omits a null one.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    record([a = self(), old = m_name] { a->setName(old); });
    m_name = name;
    emit nameChanged();
}

void Automation::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    record([a = self(), old = isEnabled()] { a->setEnabled(old); });
    QBLMappedAudioAutomation::setEnabled(enabled);
}

void Automation::setParameterKey(const QString& key)
{
    if (key == parameterKey() && key.isNull() == parameterKey().isNull())
        return;
    record([a = self(), old = parameterKey()] { a->setParameterKey(old); });
    QBLMappedAudioAutomation::setParameterKey(key);
}

void Automation::setMinimum(float minimum)
{
    if (!std::isfinite(minimum))
        return;
    const float old = this->minimum();
    // The core setter runs first and its outcome is compared, so a value that leaves the minimum
    // as it was records nothing. Undo uses restoreMinimum(), which stores the old value without
    // going through that setter again.
    QBLMappedAudioAutomation::setMinimum(minimum);
    if (this->minimum() != old)
        record([a = self(), old] { a->restoreMinimum(old); });
}

void Automation::restoreMinimum(float minimum)
{
    const float old = this->minimum();
    if (old == minimum)
        return;
    // Recording the inverse here too is what lets an undone change be redone.
    record([a = self(), old] { a->restoreMinimum(old); });
    storeMinimum(minimum);
}

void Automation::setMaximum(float maximum)
{
    if (!std::isfinite(maximum))
        return;
    const float old = this->maximum();
    QBLMappedAudioAutomation::setMaximum(maximum);
    if (this->maximum() != old)
        record([a = self(), old] { a->restoreMaximum(old); });
}

void Automation::restoreMaximum(float maximum)
{
    const float old = this->maximum();
    if (old == maximum)
        return;
    record([a = self(), old] { a->restoreMaximum(old); });
    storeMaximum(maximum);
}

void Automation::setLocation(double location)
{
    if (!std::isfinite(location))
        return;
    // Clamping comes before the comparison: at QBLTimeLine::end, a request for end + 5 becomes end
    // again and returns without an undo step. NaN has to be refused earlier, as it would equal
    // nothing.
    location = std::clamp(location, -QBLTimeLine::end, QBLTimeLine::end);
    if (location == this->location())
        return;
    record([a = self(), old = this->location()] { a->setLocation(old); });
    QBLMappedAudioAutomation::setLocation(location);
}

void Automation::setLength(double length)
{
    if (!std::isfinite(length))
        return;
    // A negative length is kept, down to -QBLTimeLine::end, so setStart() and setEnd() can move
    // one edge past the other.
    length = std::clamp(length, -QBLTimeLine::end, QBLTimeLine::end);
    if (length == this->length())
        return;
    record([a = self(), old = this->length()] { a->setLength(old); });
    QBLMappedAudioAutomation::setLength(length);
}

void Automation::setStart(double start)
{
    if (!std::isfinite(start) || start == location())
        return;
    record([a = self(), old = location()] { a->setStart(old); });
    // The end stays put: location 2 and length 6 with a start of 3 give length 5 and location 3,
    // still ending at 8. The length must be set first because it is worked out from the old
    // location().
    setLength(length() - (start - location()));
    setLocation(start);
}

void Automation::setEnd(double end)
{
    if (!std::isfinite(end) || end == this->end())
        return;
    record([a = self(), old = this->end()] { a->setEnd(old); });
    setLength(end - location());
}

QString Automation::shape() const
{
    const auto map = valueMap();
    return map ? map->type() : QString();
}

// Setting a shape discards the existing handles, even when it is the shape already set. The old
// points go before the type changes and the new ones come after it, so points made for one type
// are not left under another.
void Automation::setShape(const QString& shape)
{
    const auto map = documentValueMap();
    if (!map)
        return;
    if (map->countOfControlPoints() > 0)
        map->removeControlPointsAtIndexes(IndexSet(IndexSet::Range{0, map->countOfControlPoints()}));
    map->setType(shape);
    const QBLValueMap::Kind kind = QBLValueMap::kindForType(shape);
    const int n = kind == QBLValueMap::Kind::Segmented ? 2 : kind == QBLValueMap::Kind::Cubic ? 4 : 3;
    QList<std::shared_ptr<QBLValueMapControlPoint>> points;
    for (int i = 0; i < n; ++i) {
        auto point = std::make_shared<ControlPoint>();
        // Spreads the points evenly along the diagonal from (0, 0) to (1, 1): 0 and 1 for
        // Segmented; 0, 1/3, 2/3 and 1 for Cubic; 0, 0.5 and 1 otherwise. As n is at least 2, the
        // divisor is never zero.
        const float v = float(i) / float(n - 1);
        point->setPointUnconstrained({v, v});
        points.append(point);
    }
    map->insertControlPoints(points, IndexSet(IndexSet::Range{0, n}));
    emit shapeChanged();
}

qsizetype Automation::countOfHandles() const
{
    const auto map = valueMap();
    return map ? map->countOfControlPoints() : 0;
}

std::shared_ptr<ControlPoint> Automation::objectInHandlesAtIndex(qsizetype index) const
{
    const auto map = valueMap();
    return map ? std::dynamic_pointer_cast<ControlPoint>(map->objectInControlPointsAtIndex(index)) : nullptr;
}

qsizetype Automation::indexOfObjectInHandles(const QBLValueMapControlPoint* point) const
{
    const auto map = valueMap();
    return map ? map->indexOfObjectInControlPoints(point) : -1;
}

// Without a ValueMap the edit is silently dropped.
void Automation::insertHandles(const QList<std::shared_ptr<QBLValueMapControlPoint>>& points, const IndexSet& indexes)
{
    if (const auto map = documentValueMap())
        map->insertControlPoints(points, indexes);
}

void Automation::removeHandlesAtIndexes(const IndexSet& indexes)
{
    if (const auto map = documentValueMap())
        map->removeControlPointsAtIndexes(indexes);
}

QVariantMap Automation::properties() const
{
    QVariantMap p = QBLMappedAudioAutomation::properties();
    if (!m_name.isNull())
        p.insert(QStringLiteral("name"), m_name);
    return p;
}

void Automation::setProperties(const QVariantMap& p)
{
    QBLMappedAudioAutomation::setProperties(p);
    // Points the core loaded point back here.
    if (const auto map = documentValueMap())
        map->setAutomation(self());
    // A missing name, or one ModelValues::string() does not accept, leaves the current name. An
    // accepted one goes through setName(), so a change emits nameChanged() like any other edit.
    QString s;
    if (auto it = p.constFind(QStringLiteral("name")); it != p.constEnd() && ModelValues::string(*it, &s))
        setName(s);
}

ScriptSpecifierRef Automation::objectSpecifier() const
{
    const auto effect = m_effect.lock();
    const auto* holder = dynamic_cast<const AutomationHolder*>(effect.get());
    const ScriptSpecifierRef container = holder ? holder->automationContainerSpecifier() : nullptr;
    const qsizetype index = holder ? holder->indexOfObjectInAutomations(this) : -1;
    if (!container || index < 0)
        return nullptr;
    // The holder counts from 0 and the specifier from 1, so the first automation gets index 1.
    return ScriptSpecifier::index(container, QStringLiteral("automations"), {}, index + 1);
}


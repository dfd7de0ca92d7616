/*
 * Turns a time into a parameter value: the position inside the span goes through the value map,
 * and the result is scaled between minimum and maximum. valueForLocation() does this for one time
 * and valuesForLocations() for an even run, with the same tests and formulas. Setters store first
 * and emit their signal last; a changed key or location also goes through republish() to the
 * owning processor. properties() and setProperties() carry the state without the processor link,
 * and copy() is built on them.
 */
#include "project/arrangement/QBLMappedAudioAutomation.h"

#include "plugin-builder/externals/AudioHelpers/TNZLoadTimeClones.h"
#include "project/core/QBLAudioProcessor.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Replaces the core's abstract entry of the same name (the core library
// loads first).
QBL_REGISTER_AUTOMATION_CLASS(QBLMappedAudioAutomation, ScriptableObject);

namespace {

bool numberFrom(const QVariant& value, double* out)
{
    // Strings and booleans are refused although QVariant could convert them; on false the output
    // is left unwritten.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        *out = value.toDouble();
        return true;
    default:
        return false;
    }
}

}  // namespace

QBLMappedAudioAutomation::QBLMappedAudioAutomation() = default;

std::shared_ptr<QBLMappedAudioAutomation> QBLMappedAudioAutomation::copy() const
{
    // Created by registered name, so a subclass copies to its own class; the fallback serves when
    // the registry gives no object of this type.
    auto created = QBLAudioAutomation::automation(className());
    auto result = std::dynamic_pointer_cast<QBLMappedAudioAutomation>(created);
    if (!result)
        result = std::make_shared<QBLMappedAudioAutomation>();
    result->setProperties(properties());
    return result;
}

std::shared_ptr<QBLValueMap> QBLMappedAudioAutomation::valueMap() const
{
    std::lock_guard lock(m_lock);
    if (!m_valueMap) {
        m_valueMap = QBLValueMap::mapWithType("segmented", valueMapClassName());
        // Release pairs with the acquire in the evaluating methods, so a render thread that sees
        // the pointer sees the finished map.
        m_publishedMap.store(m_valueMap.get(), std::memory_order_release);
    }
    return m_valueMap;
}

void QBLMappedAudioAutomation::republish()
{
    // processor() has released m_lock when it returns, so the owner can call back into this object
    // without a deadlock.
    const auto owner = processor();
    if (owner && owner->indexOfObjectInAutomations(this) >= 0)
        owner->automationsDidChange();
}

std::shared_ptr<QBLAudioProcessor> QBLMappedAudioAutomation::processor() const
{
    std::lock_guard lock(m_lock);
    return m_processor.lock();
}

void QBLMappedAudioAutomation::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    valueMap();  // made here, before any render thread evaluates it
    // Taken after valueMap(), which locks the same non-recursive mutex.
    std::lock_guard lock(m_lock);
    m_processor = processor;
}

QString QBLMappedAudioAutomation::parameterKey() const
{
    std::lock_guard lock(m_lock);
    return m_parameterKey;
}

void QBLMappedAudioAutomation::setParameterKey(const QString& key)
{
    bool changed;
    {
        // The scope ends before republish(), which takes m_lock again through processor().
        std::lock_guard lock(m_lock);
        // An empty and a null QString compare equal, but only null means no key here, so that
        // difference counts as a change.
        changed = m_parameterKey != key || m_parameterKey.isNull() != key.isNull();
        m_parameterKey = key;
    }
    if (changed)
        republish();
    emit parameterKeyChanged();
}

void QBLMappedAudioAutomation::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit enabledChanged();
}

void QBLMappedAudioAutomation::setLocation(double location)
{
    const double old = m_location.exchange(location);
    if (old != location)
        republish();
    emit locationChanged();
}

void QBLMappedAudioAutomation::setLength(double length)
{
    m_length = length;
    emit lengthChanged();
}

void QBLMappedAudioAutomation::storeMinimum(float minimum)
{
    m_minimum = minimum;
    emit minimumChanged();
}

void QBLMappedAudioAutomation::storeMaximum(float maximum)
{
    m_maximum = maximum;
    emit maximumChanged();
}

void QBLMappedAudioAutomation::setMinimum(float minimum)
{
    // NaN or infinity leaves the bound as it was, and no signal is sent.
    if (!std::isfinite(minimum))
        return;
    const auto owner = processor();
    const QString key = parameterKey();
    if (owner && !key.isNull()) {
        // A parameter the processor does not describe has no limit to apply.
        double limit;
        // A described minimum of 20 turns 5 into 20 and leaves 30 alone.
        if (numberFrom(owner->descriptionOfParameterWithKey(key).value("minimum"), &limit) && float(limit) > minimum)
            minimum = float(limit);
    }
    m_minimum = minimum;
    emit minimumChanged();
}

void QBLMappedAudioAutomation::setMaximum(float maximum)
{
    if (!std::isfinite(maximum))
        return;
    const auto owner = processor();
    const QString key = parameterKey();
    if (owner && !key.isNull()) {
        double limit;
        if (numberFrom(owner->descriptionOfParameterWithKey(key).value("maximum"), &limit) && float(limit) < maximum)
            maximum = float(limit);
    }
    m_maximum = maximum;
    emit maximumChanged();
}

void QBLMappedAudioAutomation::setStart(double start)
{
    // Length first, while location() is still the old start; this holds the end in place. Location
    // 2 and length 6 with start 3 give length 5, and the end stays 8.
    setLength(length() - (start - location()));
    setLocation(start);
}

float QBLMappedAudioAutomation::normalizedValueForLocation(double x) const
{
    // Read once, so the test and the division use the same numbers even if another thread edits
    // them.
    const double location = this->location(), length = this->length();
    if (!(x >= location && x <= location + length))
        return 0;
    // A span of length 0 still contains its one location, which maps to position 0.
    const float p = length != 0 ? float((x - location) / length) : 0.0f;
    const QBLValueMap* map = m_publishedMap.load(std::memory_order_acquire);
    return map ? map->outputValueForInputValue(p) : QBLValueMap::evaluate(QBLValueMap::Snapshot{}, p);
}

float QBLMappedAudioAutomation::valueForLocation(double x) const
{
    const double location = this->location(), length = this->length();
    // Tested here too: outside the span normalizedValueForLocation() gives 0, which scaling would
    // turn into the minimum.
    if (!(x >= location && x <= location + length))
        return 0;
    const float low = minimum();
    const float value = low + (maximum() - low) * normalizedValueForLocation(x);
    return std::isfinite(value) ? value : 0.0f;
}

namespace {

// Runs of locations scaled into the span, and runs of map values scaled
// between the ends, in wider vectors where the processor has them. Frames
// are counted in int, whose conversion to double vectorises.
TNZ_LOAD_TIME_CLONES("avx2", "default")
void spanPositions(float* values, int from, int to, double start, double interval, double location, double length)
{
    for (int k = from; k < to; ++k)
        values[k] = float((start + double(k) * interval - location) / length);
}

TNZ_LOAD_TIME_CLONES("avx2", "default")
void scaleValues(float* values, int from, int to, float low, float high)
{
    for (int k = from; k < to; ++k) {
        const float value = low + (high - low) * values[k];
        values[k] = std::isfinite(value) ? value : 0.0f;
    }
}

}  // namespace

void QBLMappedAudioAutomation::valuesForLocations(double start, double interval, float* values, size_t count) const
{
    // Bisection needs locations that do not fall with k, and frames that fit an int; the base
    // class takes the other cases, a NaN interval included.
    if (!(interval > 0) || count > size_t(INT_MAX)) {
        QBLAudioAutomation::valuesForLocations(start, interval, values, count);
        return;
    }
    const double location = this->location(), length = this->length();
    // Locations grow with k, so the frames inside the span are one run,
    // found by bisection with the very locations valueForLocation tests.
    const auto firstWhere = [&](int from, int to, const auto& isPast) {
        // Frames before from are known not to be past, and frames at or after to are known to be;
        // the two meet at the first past frame, or at the end if there is none.
        while (from < to) {
            const int middle = from + (to - from) / 2;
            if (isPast(start + double(middle) * interval))
                to = middle;
            else
                from = middle + 1;
        }
        return from;
    };
    const int n = int(count);
    const int first = firstWhere(0, n, [&](double x) { return x >= location; });
    // Start 0, interval 0.5 and ten frames against location 1 and length 2: first is 2 (time 1)
    // and end is 7 (time 3.5), so times 1 to 3 are evaluated, both ends included.
    const int end = firstWhere(first, n, [&](double x) { return !(x <= location + length); });
    std::fill(values, values + first, 0.0f);
    std::fill(values + end, values + n, 0.0f);
    if (first == end)
        return;
    if (length != 0)
        spanPositions(values, first, end, start, interval, location, length);
    else
        std::fill(values + first, values + end, 0.0f);
    // The array is reworked in place: positions, then map outputs, then scaled values, so the
    // order is fixed.
    if (const QBLValueMap* map = m_publishedMap.load(std::memory_order_acquire))
        map->outputValuesForInputValues(values + first, size_t(end - first));
    else
        QBLValueMap::evaluate(QBLValueMap::Snapshot{}, values + first, size_t(end - first));
    scaleValues(values, first, end, minimum(), maximum());
}

QVariantMap QBLMappedAudioAutomation::properties() const
{
    QVariantMap p{{"class", className()},
                  {"location", location()},
                  {"length", length()},
                  {"valueMap", valueMap()->properties()},
                  {"minimum", minimum()},
                  {"maximum", maximum()},
                  {"enabled", isEnabled()}};
    // Without a key there is nothing to write; loading treats it as absent.
    const QString key = parameterKey();
    if (!key.isNull())
        p.insert("parameterKey", key);
    return p;
}

void QBLMappedAudioAutomation::setProperties(const QVariantMap& p)
{
    // This class's own setters, not a subclass's overrides: a loaded or
    // copied automation stores the values exactly and records nothing.
    double number;
    // An entry that is missing or not a number leaves the current value.
    if (numberFrom(p.value("location"), &number))
        QBLMappedAudioAutomation::setLocation(number);
    if (numberFrom(p.value("length"), &number))
        QBLMappedAudioAutomation::setLength(number);
    // The older form kept both in one entry.
    const QVariant range = p.value("range");
    // Applied second, so this form wins when both are present.
    if (range.typeId() == QMetaType::QVariantMap) {
        const QVariantMap r = range.toMap();
        if (numberFrom(r.value("location"), &number))
            QBLMappedAudioAutomation::setLocation(number);
        if (numberFrom(r.value("length"), &number))
            QBLMappedAudioAutomation::setLength(number);
    }
    const QVariant map = p.value("valueMap");
    // Fills the existing map, so the published pointer stays valid.
    if (map.typeId() == QMetaType::QVariantMap)
        valueMap()->setProperties(map.toMap());
    if (numberFrom(p.value("minimum"), &number)) {
        // Stored without setMinimum(), which would limit it by the current processor and key.
        m_minimum = float(number);
        emit minimumChanged();
    }
    if (numberFrom(p.value("maximum"), &number)) {
        m_maximum = float(number);
        emit maximumChanged();
    }
    const QVariant enabled = p.value("enabled");
    // A number serves as a flag too: 0 is off.
    if (enabled.typeId() == QMetaType::Bool || numberFrom(enabled, &number))
        QBLMappedAudioAutomation::setEnabled(enabled.toBool());
    const QVariant key = p.value("parameterKey");
    if (key.typeId() == QMetaType::QString)
        QBLMappedAudioAutomation::setParameterKey(key.toString());
}

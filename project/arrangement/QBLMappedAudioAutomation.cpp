#include "project/arrangement/QBLMappedAudioAutomation.h"

#include "project/core/QBLAudioProcessor.h"

#include <cmath>

// Replaces the core's abstract entry of the same name (the core library
// loads first).
QBL_REGISTER_AUTOMATION_CLASS(QBLMappedAudioAutomation, ScriptableObject);

namespace {

bool numberFrom(const QVariant& value, double* out)
{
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
        m_publishedMap.store(m_valueMap.get(), std::memory_order_release);
    }
    return m_valueMap;
}

void QBLMappedAudioAutomation::republish()
{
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
        std::lock_guard lock(m_lock);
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

void QBLMappedAudioAutomation::setMinimum(float minimum)
{
    if (!std::isfinite(minimum))
        return;
    const auto owner = processor();
    const QString key = parameterKey();
    if (owner && !key.isNull()) {
        // A parameter the processor does not describe has no limit to apply.
        double limit;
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
    setLength(length() - (start - location()));
    setLocation(start);
}

float QBLMappedAudioAutomation::normalizedValueForLocation(double x) const
{
    const double location = this->location(), length = this->length();
    if (!(x >= location && x <= location + length))
        return 0;
    const float p = length != 0 ? float((x - location) / length) : 0.0f;
    const QBLValueMap* map = m_publishedMap.load(std::memory_order_acquire);
    return map ? map->outputValueForInputValue(p) : QBLValueMap::evaluate(QBLValueMap::Snapshot{}, p);
}

float QBLMappedAudioAutomation::valueForLocation(double x) const
{
    const double location = this->location(), length = this->length();
    if (!(x >= location && x <= location + length))
        return 0;
    const float low = minimum();
    const float value = low + (maximum() - low) * normalizedValueForLocation(x);
    return std::isfinite(value) ? value : 0.0f;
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
    double number;
    if (numberFrom(p.value("location"), &number))
        setLocation(number);
    if (numberFrom(p.value("length"), &number))
        setLength(number);
    // The older form kept both in one entry.
    const QVariant range = p.value("range");
    if (range.typeId() == QMetaType::QVariantMap) {
        const QVariantMap r = range.toMap();
        if (numberFrom(r.value("location"), &number))
            setLocation(number);
        if (numberFrom(r.value("length"), &number))
            setLength(number);
    }
    const QVariant map = p.value("valueMap");
    if (map.typeId() == QMetaType::QVariantMap)
        valueMap()->setProperties(map.toMap());
    if (numberFrom(p.value("minimum"), &number)) {
        m_minimum = float(number);
        emit minimumChanged();
    }
    if (numberFrom(p.value("maximum"), &number)) {
        m_maximum = float(number);
        emit maximumChanged();
    }
    const QVariant enabled = p.value("enabled");
    if (enabled.typeId() == QMetaType::Bool || numberFrom(enabled, &number))
        setEnabled(enabled.toBool());
    const QVariant key = p.value("parameterKey");
    if (key.typeId() == QMetaType::QString)
        setParameterKey(key.toString());
}

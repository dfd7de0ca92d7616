/*
 * Creates automations by class name with a fallback, and evaluates runs of frames one by one.
 */
#include "project/core/QBLAudioAutomation.h"

QBL_REGISTER_CLASS(QBLAudioAutomation, RegisteredObject);

std::shared_ptr<QBLAudioAutomation> QBLAudioAutomation::automation(const QString& className)
{
    const ClassRegistry& registry = ClassRegistry::shared();
    if (auto automation = registry.create<QBLAudioAutomation>(className))
        return automation;
    return registry.create<QBLAudioAutomation>(staticClassName());
}

void QBLAudioAutomation::valuesForLocations(double start, double interval, float* values, size_t count) const
{
    // Each location is computed from start, so rounding errors do not add up: 2 + 3 * 0.5 = 3.5.
    for (size_t k = 0; k < count; ++k)
        values[k] = valueForLocation(start + double(k) * interval);
}

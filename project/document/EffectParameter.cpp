/*
 * Gives scripts access to one processor value by looking up the effect and its current processor
 * on every call, so nothing is cached here and a replaced processor is picked up at once. The
 * effect is held weakly; once it is gone, reads are invalid, writes do nothing and no specifier is
 * made.
 */
#include "project/document/EffectParameter.h"

#include "project/core/QBLAudioProcessor.h"
#include "project/document/Effect.h"

QBL_REGISTER_CLASS(EffectParameter, ScriptableObject);

QVariant EffectParameter::value() const
{
    const auto effect = m_effect.lock();
    const auto processor = effect ? effect->processor() : nullptr;
    return processor ? processor->valueForParameterKey(m_key) : QVariant();
}

void EffectParameter::setValue(const QVariant& value)
{
    const auto effect = m_effect.lock();
    if (const auto processor = effect ? effect->processor() : nullptr)
        processor->setValue(value, m_key);
}

std::shared_ptr<ScriptableObject> EffectParameter::scriptingContainer() const
{
    return m_effect.lock();
}

ScriptSpecifierRef EffectParameter::objectSpecifier() const
{
    const auto effect = m_effect.lock();
    const ScriptSpecifierRef container = effect ? effect->objectSpecifier() : nullptr;
    const qsizetype index = effect ? effect->indexOfObjectInParameters(this) : -1;
    if (!container || index < 0)
        return nullptr;
    // Script indexes start at one, so the parameter at position 0 is named as 1.
    return ScriptSpecifier::index(container, QStringLiteral("parameters"), {}, index + 1);
}

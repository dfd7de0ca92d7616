#pragma once
// One parameter of an effect's processor, by key, for scripts: its value is
// read from and written to the processor (no undo).

#include "platform/scripting/ScriptableObject.h"

#include <QVariant>

#include <memory>

class Effect;

class EffectParameter : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QVariant value READ value WRITE setValue)
public:
    QBL_CLASS(EffectParameter)
    static std::shared_ptr<EffectParameter> effectParameter() { return std::make_shared<EffectParameter>(); }

    std::shared_ptr<Effect> effect() const { return m_effect.lock(); }
    void setEffect(const std::shared_ptr<Effect>& effect) { m_effect = effect; }
    QString key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // The processor's value for the key; invalid without a processor or
    // from a processor that keeps no readable values.
    QVariant value() const;
    void setValue(const QVariant& value);

    ScriptSpecifierRef objectSpecifier() const override;
    std::shared_ptr<ScriptableObject> scriptingContainer() const override;
    QString scriptingContainerKey() const override { return QStringLiteral("parameters"); }

private:
    std::weak_ptr<Effect> m_effect;
    QString m_key;
    QString m_name;
};

using EffectParameterPtr = std::shared_ptr<EffectParameter>;

#pragma once
// The concrete automation: inside its span a processor parameter follows a
// value map scaled between a minimum and a maximum. It answers to the name
// "QBLAudioAutomation" in the class registry (and saves that name), so
// processor settings and QBLAudioAutomation::automation() create it.
//
// Render threads evaluate it while the main thread edits: the numbers and
// the flag are atomics, the key is read under a small lock and the map
// evaluates an immutable snapshot of its points. The map is made on the
// editing thread (at creation by name, at the latest when a processor takes
// the automation) and read on the render thread through a published
// pointer, without a lock. A change of key or location republishes the
// owning processor's automation list, whose snapshot keeps both.

#include "platform/scripting/ScriptableObject.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/core/QBLAudioAutomation.h"

#include <atomic>
#include <memory>
#include <mutex>

class QBLMappedAudioAutomation : public ScriptableObject, public QBLAudioAutomation {
    Q_OBJECT
    Q_PROPERTY(double location READ location WRITE setLocation NOTIFY locationChanged)
    Q_PROPERTY(double length READ length WRITE setLength NOTIFY lengthChanged)
    Q_PROPERTY(float minimum READ minimum WRITE setMinimum NOTIFY minimumChanged)
    Q_PROPERTY(float maximum READ maximum WRITE setMaximum NOTIFY maximumChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString parameterKey READ parameterKey WRITE setParameterKey NOTIFY parameterKeyChanged)
public:
    // Registered and saved as "QBLAudioAutomation"; subclasses use QBL_CLASS
    // and QBL_REGISTER_AUTOMATION_CLASS.
    static QString staticClassName() { return QBLAudioAutomation::staticClassName(); }
    QString className() const override { return staticClassName(); }

    QBLMappedAudioAutomation();
    // The class of the owned map; subclasses may name their own.
    virtual QString valueMapClassName() const { return QBLValueMap::staticClassName(); }

    // Same class, its own map with the same type and points.
    std::shared_ptr<QBLMappedAudioAutomation> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }

    std::shared_ptr<QBLAudioProcessor> processor() const override;
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override;
    QVariantMap properties() const override;
    void setProperties(const QVariantMap& properties) override;

    // The setters are virtual: a subclass (the document's automation)
    // records their undo whichever class its caller holds. Loading and
    // copying use this class's own.
    bool isEnabled() const override { return m_enabled.load(std::memory_order_relaxed); }
    virtual void setEnabled(bool enabled);
    QString parameterKey() const override;
    virtual void setParameterKey(const QString& key);
    double location() const override { return m_location.load(std::memory_order_relaxed); }
    virtual void setLocation(double location);
    double length() const override { return m_length.load(std::memory_order_relaxed); }
    virtual void setLength(double length);
    float minimum() const { return m_minimum.load(std::memory_order_relaxed); }
    // Raised to the parameter's described minimum when a processor and key are set.
    virtual void setMinimum(float minimum);
    float maximum() const { return m_maximum.load(std::memory_order_relaxed); }
    // Lowered to the parameter's described maximum likewise.
    virtual void setMaximum(float maximum);
    // The map is created once and lives as long as the automation. Lazily,
    // so that a subclass's map class is honoured.
    std::shared_ptr<QBLValueMap> valueMap() const;

    double start() const { return location(); }
    double end() const { return location() + length(); }
    virtual void setStart(double start);
    virtual void setEnd(double end) { setLength(end - location()); }

    // The map's output across the span; 0 outside it (both ends belong to it).
    float normalizedValueForLocation(double seconds) const;
    float valueForLocation(double seconds) const override;
    // The same values, the map evaluating the run at once.
    void valuesForLocations(double start, double interval, float* values, size_t count) const override;

signals:
    void locationChanged();
    void lengthChanged();
    void minimumChanged();
    void maximumChanged();
    void enabledChanged();
    void parameterKeyChanged();

protected:
    // The bound as given, past the parameter's limits (undo restores a bound
    // that fitted the parameter of its time, which later undo steps restore).
    void storeMinimum(float minimum);
    void storeMaximum(float maximum);

private:
    std::atomic<double> m_location = 0;
    std::atomic<double> m_length = 0;
    std::atomic<float> m_minimum = 0;
    std::atomic<float> m_maximum = 0;
    std::atomic<bool> m_enabled = true;
    mutable std::mutex m_lock;  // guards the key, the processor link and the map pointer
    QString m_parameterKey;
    std::weak_ptr<QBLAudioProcessor> m_processor;
    mutable std::shared_ptr<QBLValueMap> m_valueMap;
    mutable std::atomic<const QBLValueMap*> m_publishedMap{nullptr};  // m_valueMap once made

    // Tells the owning processor (when it lists this automation) to publish again.
    void republish();
};

// Registers an automation class by name below "QBLAudioAutomation". (The
// generic registration cannot pick one of the two registry bases.)
template <class T>
struct QBLAutomationRegistration {
    QBLAutomationRegistration(const QString& superclassName)
    {
        ClassDescriptor d;
        d.name = T::staticClassName();
        d.superclassName = superclassName;
        d.factory = [] {
            auto automation = std::make_shared<T>();
            automation->valueMap();  // made here, on the creating thread
            return std::static_pointer_cast<RegisteredObject>(std::static_pointer_cast<QBLAudioAutomation>(automation));
        };
        ClassRegistry::shared().registerClass(std::move(d));
    }
};
#define QBL_REGISTER_AUTOMATION_CLASS(T, Base) \
    static const QBLAutomationRegistration<T> QBL_REGISTRATION_CAT(s_automationRegistration_, __LINE__){Base::staticClassName()}

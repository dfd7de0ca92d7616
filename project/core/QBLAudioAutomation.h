#pragma once
// The automation of one processor parameter over a time range, as the graph
// sees it. The class that evaluates a value map comes with the arrangement
// model and registers itself under this name (or a subclass of it); until a
// concrete class is registered, no automation can be created by name.

#include "platform/foundation/ClassRegistry.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class QBLAudioProcessor;

class QBLAudioAutomation : public RegisteredObject {
public:
    QBL_CLASS(QBLAudioAutomation)

    // A new automation of the registered automation class `className`, else
    // of the class registered as "QBLAudioAutomation"; none when neither can
    // be created.
    static std::shared_ptr<QBLAudioAutomation> automation(const QString& className = staticClassName());

    // The owning processor, held weakly; none clears it.
    virtual std::shared_ptr<QBLAudioProcessor> processor() const = 0;
    virtual void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) = 0;

    // {"class", "location", "length", "valueMap", "minimum", "maximum",
    // "enabled", "parameterKey"}; absent keys leave fields unchanged.
    virtual QVariantMap properties() const = 0;
    virtual void setProperties(const QVariantMap& properties) = 0;

    virtual bool isEnabled() const = 0;
    virtual QString parameterKey() const = 0;
    virtual double location() const = 0;
    virtual double length() const = 0;
    // 0 outside location ... location + length.
    virtual float valueForLocation(double seconds) const = 0;
    // valueForLocation(start + k * interval) for k < count, written to
    // values; render threads call it once per run of frames. A subclass
    // evaluates a run at a time; this one asks frame by frame.
    virtual void valuesForLocations(double start, double interval, float* values, size_t count) const;
};

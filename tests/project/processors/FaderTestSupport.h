/*
 * Answers the automation queries from plain fields, without a processor or stored properties: the
 * setters for those two do nothing. The key and the function are fixed at construction, while
 * location, length and the enabled flag are atomic, so a test can change them while another thread
 * reads.
 */
#pragma once
// A small automation whose value is any function of time inside its span.

#include "project/core/QBLAudioAutomation.h"

#include <atomic>
#include <functional>
#include <mutex>

class FaderTestAutomation : public QBLAudioAutomation {
public:
    QBL_CLASS(FaderTestAutomation)
    FaderTestAutomation() = default;
    FaderTestAutomation(const QString& key, double location, double length, std::function<float(double)> value)
        : m_key(key), m_location(location), m_length(length), m_value(std::move(value))
    {
    }

    std::shared_ptr<QBLAudioProcessor> processor() const override { return {}; }
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>&) override {}
    QVariantMap properties() const override { return {{"class", className()}}; }
    void setProperties(const QVariantMap&) override {}
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    QString parameterKey() const override { return m_key; }
    double location() const override { return m_location; }
    void setLocation(double location) { m_location = location; }
    double length() const override { return m_length; }
    // Both ends count: with location 2 and length 3, times 2 to 5 call the function and others
    // give 0, as does an empty function. The function gets the absolute time, not the offset from
    // the location.
    float valueForLocation(double t) const override
    {
        const double loc = m_location, len = m_length;
        return t >= loc && t <= loc + len && m_value ? m_value(t) : 0.0f;
    }

private:
    QString m_key;
    std::atomic<double> m_location{0};
    std::atomic<double> m_length{0};
    std::atomic<bool> m_enabled{true};
    std::function<float(double)> m_value;
};

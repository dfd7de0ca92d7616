#pragma once
// What every meter has in common: a pass-through processor that measures
// while enabled, keeps its editor's sizes and display choices as keys, posts
// every parameter change (so the effect saves option changes and resizes),
// and offers nothing to automate. It is not registered: only its
// subclasses are made by name.
//
// Thread rule: the render thread writes the readings and the main thread's
// editor timer reads them. The render thread never waits on a lock the
// interface can hold, never allocates or frees and posts nothing: single
// readings and per-channel arrays are relaxed atomics; a shared buffer is a
// ring of atomics with a published count, or try-locked by the render side
// (busy: that copy is skipped). Option setters run on the main thread.

#include "project/core/QBLAudioProcessor.h"

#include <QStringList>

#include <atomic>

class QBLAudioBufferList;
class QBLAudioConnection;

class MeterAudioProcessor : public QBLAudioProcessor {
public:
    bool init(QBLErrorRef* error = nullptr) override;

    // The editor class is named after the processor class.
    QString editorClass() const override { return className() + QStringLiteral("Editor"); }

    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    // The base's settings, then "enabled" and the meter's own keys.
    QVariantMap settings() const override;
    // The base's first; then each of "enabled" and the meter's keys present.
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;
    QVariant valueForParameterKey(const QString& key) const override;
    // Applies "enabled" and the meter's keys; posts the change for every key.
    void setValue(const QVariant& value, const QString& key) override;

    // Conforms the input connection to the output connection, then sizes the
    // meter from the output connection.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    // Pulls the input into the buffer; measures it while enabled.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // The sample rate of the input connection at the last initialization.
    double sampleRate() const { return m_sampleRate; }

protected:
    // The meter's own keys, in settings order.
    virtual QStringList meterKeys() const { return {}; }
    virtual QVariant meterValue(const QString& key) const
    {
        (void)key;
        return {};
    }
    virtual void setMeterValue(const QVariant& value, const QString& key)
    {
        (void)value;
        (void)key;
    }
    // How setValue reads "enabled" (a boolean unless a meter says otherwise).
    virtual void setEnabledValue(const QVariant& value) { setEnabled(value.toBool()); }
    // Sizes and clears the measured state for the output connection.
    virtual bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error)
    {
        (void)output;
        (void)error;
        return true;
    }
    // Render thread, only while enabled.
    virtual void measure(const QBLAudioBufferList& buffer) { (void)buffer; }

private:
    std::atomic<bool> m_enabled{false};
    double m_sampleRate = 0;
};

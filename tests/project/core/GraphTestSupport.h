#pragma once
// Small processors for graph tests: an offline head that pulls blocks, a
// source whose samples follow the render info's sample time, a processor
// that counts its initializations, and a plain automation.

#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLHeadAudioProcessor.h"

#include <QVariantList>
#include <QVariantMap>

#include <atomic>

// The render head of test graphs: "sampleRate", "numberOfChannels" and
// "maxFrames" settings fix its input connection.
class GraphTestOfflineHead : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(GraphTestOfflineHead)
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool start(QBLErrorRef* error = nullptr) override;
    bool stop(QBLErrorRef* error = nullptr) override;

    // Pulls one block and advances the sample time.
    QBLAudioBufferList& pull(uint64_t frames);
    QBLAudioBufferList* buffer() const { return m_buffer.get(); }

    double sampleRate = 48000;
    uint64_t channels = 2;
    uint64_t maxFrames = 512;
    int starts = 0;
    int stops = 0;

private:
    std::shared_ptr<QBLAudioBufferList> m_buffer;
};

// Channel c of frame t (the info's sample time plus the frame) holds
// sourceValue(t, c); "constant" (a number) replaces that with a constant.
class GraphTestSource : public QBLAudioProcessor {
public:
    QBL_CLASS(GraphTestSource)
    static float sourceValue(int64_t t, uint64_t c) { return float(t % 1000 + 1) * 0.001f * float(c + 1); }
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    bool hasConstant = false;
    float constant = 0;
    std::atomic<int> renders{0};
};

// Passes its input through and counts initializations; "fail" makes
// initialization fail with code 5.
class GraphTestCounter : public QBLAudioProcessor {
public:
    QBL_CLASS(GraphTestCounter)
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    uint64_t latency() const override { return 7; }

    bool fail = false;
    int initializations = 0;
    int uninitializations = 0;
    int renders = 0;
};

class GraphTestAutomation : public QBLAudioAutomation {
public:
    QBL_CLASS(GraphTestAutomation)
    std::shared_ptr<QBLAudioProcessor> processor() const override { return m_processor.lock(); }
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override { m_processor = processor; }
    QVariantMap properties() const override;
    void setProperties(const QVariantMap& properties) override;
    bool isEnabled() const override { return enabled; }
    QString parameterKey() const override { return key; }
    double location() const override { return start; }
    double length() const override { return duration; }
    float valueForLocation(double seconds) const override;

    QString key;
    double start = 0;
    double duration = 0;
    float minimum = 0;
    float maximum = 1;
    bool enabled = true;

private:
    std::weak_ptr<QBLAudioProcessor> m_processor;
};

// Description helpers.
QVariantMap processorEntry(const QString& className, const QString& identifier, QVariantMap extra = {});
QVariantMap connectionEntry(const QString& identifier, const QString& input, const QString& output);
QVariantMap description(const QVariantList& processors, const QVariantList& connections);
// A list of `channels` channels and `frames` frames, each channel filled with
// values[c] (0 where values has none).
std::shared_ptr<QBLAudioBufferList> filledBuffer(uint64_t channels, uint64_t frames, QList<float> values = {});

#pragma once
// An edge of the graph: joins an output bus (its "input", upstream) to an
// input bus (its "output", downstream) and carries the format of the audio
// on the edge. Buffers that do not match the format are refused, not
// converted. A pass is a reader of the active flag for its whole upstream
// render, so switching a connection off waits for a pass in progress; the
// pass itself never waits. A pass moves no reference count (see the buses).
//
// Passes on one thread nest (a walk crosses every connection above its
// head), so only a thread's outermost pass announces itself, in a slot of
// its thread's own, with plain stores where the switch can make every thread
// pass a barrier (membarrier), else with one ordered store. Switching off
// therefore waits for every walk in progress when it switches, at most one
// block of each rendering thread.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QBLAudioBufferList;
class QBLAudioStreamRenderInfo;
class QBLAudioInputBus;
class QBLAudioOutputBus;

class QBLAudioConnection : public std::enable_shared_from_this<QBLAudioConnection> {
public:
    QBLAudioConnection() = default;
    ~QBLAudioConnection();
    QBLAudioConnection(const QBLAudioConnection&) = delete;
    QBLAudioConnection& operator=(const QBLAudioConnection&) = delete;

    // Zeroes the format.
    void clear();
    // Copies sample rate, channel count and maximum frames only.
    void conformToConnection(const QBLAudioConnection& other);

    bool isActive() const { return m_active.load(std::memory_order_acquire); }
    // Returns once no pass that may have seen the old value is in progress;
    // an equal value returns at once. Never from a render thread: a walk the
    // calling thread is inside is not waited for, but another's switch could
    // wait for it.
    void setActive(bool active);

    // Pull: silence when switched off or when the upstream end is open; the
    // upstream render for a matching buffer; nothing (the buffer keeps what it
    // held) for a mismatched one.
    void render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);
    // Push: passed downstream when active and matching, else dropped.
    void input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);

    // The upstream output bus (the connection's input) and the downstream
    // input bus (its output).
    void setInput(const std::shared_ptr<QBLAudioOutputBus>& bus) { setOutputBus(bus); }
    void setOutput(const std::shared_ptr<QBLAudioInputBus>& bus) { setInputBus(bus); }
    std::shared_ptr<QBLAudioInputBus> inputBus() const { return m_inputBus.lock(); }
    void setInputBus(const std::shared_ptr<QBLAudioInputBus>& bus);
    std::shared_ptr<QBLAudioOutputBus> outputBus() const { return m_outputBus.lock(); }
    void setOutputBus(const std::shared_ptr<QBLAudioOutputBus>& bus);

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    uint64_t numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(uint64_t channels) { m_numberOfChannels = channels; }
    uint64_t maxFrames() const { return m_maxFrames; }
    void setMaxFrames(uint64_t frames) { m_maxFrames = frames; }

private:
    friend class QBLAudioInputBus;
    // The pull's body, inline in the input bus's pull (QBLAudioPull.h).
    inline void pull(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);

    QString m_identifier;
    // The format is set only while the graph is not being pulled.
    double m_sampleRate = 0;
    uint64_t m_numberOfChannels = 0;
    uint64_t m_maxFrames = 0;
    std::weak_ptr<QBLAudioInputBus> m_inputBus;
    std::weak_ptr<QBLAudioOutputBus> m_outputBus;
    // What a pass follows: the buses without their reference counts, valid
    // while the weak references have not expired (a plain load to check).
    // The ends change only while the graph is not being pulled.
    QBLAudioInputBus* m_renderInputBus = nullptr;
    QBLAudioOutputBus* m_renderOutputBus = nullptr;
    std::atomic<bool> m_active{true};
};

#pragma once
// A channel routing matrix: ties join input channels to output channels, and
// a routing pass sums every input channel into each output channel it is
// tied to, at unity gain.
//
// Ties change on the interface thread while the render thread routes. An
// edit builds the new tie list outside the lock and swaps it in under it,
// so a routing pass sees a whole set of ties and never waits for an
// allocation; a tie's channels are atomic, so changing a tie in place is
// safe too.

#include "project/core/QBLError.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class IndexSet;
class QBLAudioBufferList;

class QBLAudioRouterTie {
public:
    QBLAudioRouterTie(uint64_t input = 0, uint64_t output = 0) : m_inputChannel(input), m_outputChannel(output) {}

    static std::shared_ptr<QBLAudioRouterTie> tieForInputChannel(uint64_t input, uint64_t output);
    // "inputChannel" and "outputChannel", 0 when absent.
    static std::shared_ptr<QBLAudioRouterTie> tieWithProperties(const QVariantMap& properties);

    QVariantMap properties() const;
    QString description() const;

    uint64_t inputChannel() const { return m_inputChannel.load(std::memory_order_relaxed); }
    void setInputChannel(uint64_t channel) { m_inputChannel.store(channel, std::memory_order_relaxed); }
    uint64_t outputChannel() const { return m_outputChannel.load(std::memory_order_relaxed); }
    void setOutputChannel(uint64_t channel) { m_outputChannel.store(channel, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_inputChannel;
    std::atomic<uint64_t> m_outputChannel;
};

class QBLAudioRouter {
public:
    static std::shared_ptr<QBLAudioRouter> router();
    static std::shared_ptr<QBLAudioRouter> routerWithProperties(const QVariantMap& properties);

    QBLAudioRouter() = default;
    QBLAudioRouter(const QBLAudioRouter&) = delete;
    QBLAudioRouter& operator=(const QBLAudioRouter&) = delete;

    // Lookups, for the interface thread (they never wait for a routing pass).
    std::shared_ptr<QBLAudioRouterTie> tieForInputChannel(uint64_t input, uint64_t output) const;
    bool isInputChannel(uint64_t input, uint64_t output) const { return tieForInputChannel(input, output) != nullptr; }
    IndexSet inputChannelsTiedToOutputChannel(uint64_t output) const;
    IndexSet outputChannelsTiedToInputChannel(uint64_t input) const;
    std::vector<std::shared_ptr<QBLAudioRouterTie>> ties() const;

    // Nothing when the pair is tied already.
    void tieInputChannel(uint64_t input, uint64_t output);
    void untieInputChannel(uint64_t input, uint64_t output);
    void clearTies();

    // Clears the output and adds every tied input channel into its output
    // channels; ties naming channels a buffer lacks are skipped. Fails
    // (output silent) without an output or on differing frame counts. Never
    // produces an error object.
    bool routeInputs(const QBLAudioBufferList* inputs, QBLAudioBufferList* outputs, QBLErrorRef* error = nullptr) const;

    // {"ties": [...]}. setProperties replaces every tie when "ties" is
    // present (repeated pairs kept) and changes nothing otherwise.
    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);
    QString description() const;

private:
    using Ties = std::vector<std::shared_ptr<QBLAudioRouterTie>>;
    void replaceTies(Ties& ties);

    mutable std::mutex m_lock;      // guards m_ties against a routing pass
    mutable std::mutex m_editLock;  // serializes edits and lookups; never taken by a pass
    Ties m_ties;
};

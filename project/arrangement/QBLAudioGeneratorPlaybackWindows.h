#pragma once
// The read-ahead windows shared by the playback generators: three buffers,
// each holding one window of L frames already rendered to samples, labelled
// "current", "next" and "previous". Realtime blocks are copied from the
// current window; crossing a window's edge rotates the labels and hands the
// freed buffer to the filler threads; a frame outside all three rebuilds
// them around it.
//
// Threads. The render thread alone moves labels and windows, and never
// waits: it try-locks the windows (main-thread set-up holds that lock) and
// renders silence when it cannot have them. Each buffer publishes its window
// as atomics: the requested window with a stamp, and the stamp and first
// frame of the window its samples hold. Only a filled window plays; one
// being filled, or waiting for a filler, plays silence. A filler holds the
// buffer's lock for the whole fill, checks that its stamp is still the one
// requested, and publishes the stamp last. Forward look-ahead along the
// conductor's jump landmarks is resolved by the filler, which may wait for
// the conductor's locks; until then the window counts as the one after.

#include "project/core/QBLBufferList.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

class QBLAudioGeneratorFillQueue;
class QBLAudioStreamRenderInfo;
class QBLConductorAudioProcessor;

class QBLAudioGeneratorPlaybackBuffer : public QBLAudioBufferList {
public:
    enum class Role : int { None, Current, Next, Previous };
    static QString roleName(Role role);
    static Role roleNamed(const QString& name);

    QString role() const { return roleName(roleValue()); }
    void setRole(const QString& role) { setRoleValue(roleNamed(role)); }
    Role roleValue() const { return Role(m_role.load(std::memory_order_acquire)); }
    void setRoleValue(Role role) { m_role.store(int(role), std::memory_order_release); }
    // Held by a filler for the whole fill.
    void lock() { m_lock.lock(); }
    void unlock() { m_lock.unlock(); }

    // The window: the filled one once its fill is published, else the one
    // requested ({0, 0} after a reset).
    _NSLongRange window() const;
    // Whether the samples are those of the requested window.
    bool isFilled() const;

protected:
    QBLAudioGeneratorPlaybackBuffer() = default;
    template <class T>
    static std::shared_ptr<T> makeBuffer(uint64_t channels, uint64_t frames)
    {
        std::shared_ptr<T> buffer(new T);
        if (!buffer->initWithChannels(channels, frames, nullptr))
            return nullptr;
        return buffer;
    }

private:
    friend class QBLAudioGeneratorPlaybackWindows;
    // As a new buffer: no role, no window, nothing filled (the samples are
    // left: a fill clears them first).
    void forget();
    struct Snapshot {
        int64_t first = 0;
        uint64_t count = 0;
        bool filled = false;
        bool contains(int64_t frame) const { return count > 0 && frame >= first && uint64_t(frame - first) < count; }
    };
    Snapshot snapshot() const;

    std::mutex m_lock;
    std::atomic<int> m_role{int(Role::None)};
    // Written by the thread that owns the windows.
    std::atomic<int64_t> m_first{0};
    std::atomic<uint64_t> m_count{0};
    std::atomic<uint64_t> m_requested{0};
    // Written by the filler, under m_lock.
    std::atomic<int64_t> m_filledFirst{0};
    std::atomic<uint64_t> m_filled{0};
};

class QBLAudioGeneratorPlaybackWindows {
public:
    // What the windows are filled from; called on filler threads (and on the
    // preparing thread for the current window).
    class Source {
    public:
        virtual ~Source() = default;
        // Taken before the buffer's lock for a whole fill.
        virtual std::unique_lock<std::mutex> sourceLock() { return {}; }
        // Renders the window starting at `first` into the cleared buffer.
        virtual void fillWindow(QBLAudioGeneratorPlaybackBuffer& buffer, int64_t first) = 0;
        // A conductor the filler may use for the look-ahead, given the one
        // the render thread saw; none when it is gone.
        virtual std::shared_ptr<QBLConductorAudioProcessor> lookaheadConductor(QBLConductorAudioProcessor* seen) = 0;
        virtual std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> newBuffer(uint64_t channels, uint64_t frames) = 0;
    };

    // `rebuildClearsRunningState`: a rebuild (and preparing and reset) clear
    // the running state, so the block after it fades in.
    QBLAudioGeneratorPlaybackWindows(Source& source, bool rebuildClearsRunningState);
    ~QBLAudioGeneratorPlaybackWindows();

    std::shared_ptr<QBLAudioGeneratorFillQueue> filler() const;
    // Changes the fillers, after every fill of the old ones has ended.
    void setFiller(std::shared_ptr<QBLAudioGeneratorFillQueue> filler);

    // Main thread. Sets the shape of the three buffers, `frames` frames each
    // (none for no channels or frames), keeping those of the same shape.
    // Buffers of a new shape are made by the first prepare(), never before
    // anything plays and never on the render thread; once a layer has
    // played, here (a graph set up again while playing gets no prepare). Buffers another
    // generator released lately are taken first: they are resident
    // already, where new ones are written through once so that no fill
    // faults them in while playing.
    bool allocate(uint64_t channels, uint64_t frames, double sampleRate);
    // The buffers are kept for a while for the next allocation of their
    // shape: a workspace switched away from and back to, or one like it,
    // neither faults nor writes them again.
    void release();
    bool hasBuffers() const { return m_hasBuffers.load(std::memory_order_acquire); }
    // Whether a shape is set (offline pulls need no buffers).
    bool hasShape() const { return m_channelCount.load(std::memory_order_acquire) > 0; }
    uint64_t windowLength() const { return m_length; }
    double sampleRate() const { return m_rate; }
    // Empties the windows (no frame is held, nothing plays).
    void reset();
    // Lays the windows out around `frame`, fills the current one before it
    // returns and hands the others to the fillers; makes the buffers first
    // when there are none (without them, which a warning tells, nothing
    // plays).
    void prepare(int64_t frame);

    std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> bufferAtIndex(int index) const;
    std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> bufferForRole(const QString& role) const;
    std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> bufferForFrame(uint64_t frame) const;
    // Fills the buffer synchronously with its requested window.
    void loadBuffer(const QBLAudioGeneratorPlaybackBuffer* buffer);
    // Hands the buffer's requested window to the fillers.
    void loadBufferAsynchronously(const QBLAudioGeneratorPlaybackBuffer* buffer);

    bool lastRunningState() const { return m_lastRunning.load(std::memory_order_acquire); }
    void setLastRunningState(bool running) { m_lastRunning.store(running, std::memory_order_release); }

    // Render thread: copies the realtime block at `frame` from the windows
    // into `output` (cleared by the caller), up to `end`. `conductor` steers
    // forward look-ahead.
    void renderRealtime(QBLAudioBufferList& output, int64_t frame, int64_t end, bool reverse,
                        QBLConductorAudioProcessor* conductor);
    // Steps 5 and 6 of every block: the fades at the start and end of a
    // running period, then the running state.
    void finishBlock(QBLAudioBufferList& output, const QBLAudioStreamRenderInfo& info, bool antiClickOnStart,
                     bool antiClickOnStop);

    // Fill jobs (filler threads).
    void runFill(uint32_t buffer, uint64_t stamp, int64_t first, int64_t from, QBLConductorAudioProcessor* conductor);
    void fillEnded() { m_pending.fetch_sub(1, std::memory_order_acq_rel); }
    uint64_t pendingFills() const { return m_pending.load(std::memory_order_acquire); }
    // Fills that found the queue full.
    uint64_t droppedFills() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    using Role = QBLAudioGeneratorPlaybackBuffer::Role;
    // Stops new fills and waits for those queued or running.
    void quiesce();
    bool makeBuffers();
    void request(int index, int64_t first, uint64_t count);
    void submit(int index, int64_t from = 0, QBLConductorAudioProcessor* conductor = nullptr);
    // Windows around `frame`; returns the index of the current one.
    int layOut(int64_t frame);
    int indexWithRole(Role role) const;
    int64_t lookahead(int64_t first, int64_t from, QBLConductorAudioProcessor* seen);

    Source& m_source;
    const bool m_rebuildClearsRunningState;
    mutable std::mutex m_fillerLock;  // guards the pointer only
    std::shared_ptr<QBLAudioGeneratorFillQueue> m_filler;
    QBLAudioGeneratorFillQueue* m_rawFiller = nullptr;  // read by the render thread under m_renderLock
    std::mutex m_renderLock;  // the render thread's try-lock; set-up holds it
    std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> m_buffers[3];
    std::atomic<bool> m_hasBuffers{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_lastRunning{false};
    std::atomic<uint64_t> m_pending{0};
    std::atomic<uint64_t> m_dropped{0};
    uint64_t m_stamp = 0;  // under m_renderLock
    std::optional<std::type_index> m_bufferType;  // what m_source.newBuffer makes
    std::atomic<uint64_t> m_channelCount{0};  // 0: no shape
    std::atomic<bool> m_played{false};  // buffers were made once
    uint64_t m_length = 0;
    double m_rate = 0;
};

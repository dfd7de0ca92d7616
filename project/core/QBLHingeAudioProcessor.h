#pragma once
// Renders a costly upstream branch ahead of the device on a worker thread of
// its own (parked for the next hinge once this one is done with it). On a
// realtime pass the hinge queues the block's job and returns at once with
// audio an earlier job rendered, `latency` frames later in ring time;
// offline or disabled it passes straight through.
//
// Hand-over: a single-producer, single-consumer queue of jobs (the device
// thread produces, the worker consumes) and a ring of frames. The worker
// publishes how far the ring is written; the device thread publishes how far
// it has read. The device thread reads only written frames, the worker
// writes only frames that are neither being read nor unread, so neither ever
// waits for the other. A block whose frames are not written in time comes
// out silent and is counted in lateBlocks(), as is the silence the worker
// leaves for jobs dropped or skipped before it. No allocation per block.
//
// The branch is pulled by one thread at a time: the worker for its jobs, the
// device thread while the hinge passes through. Each takes it with a flag and
// gives up rather than wait: a job skips, a pass-through block comes out
// silent (and counts as late). Uninitializing stops the worker, abandoning
// queued jobs; the stream uninitializes the hinge before what it pulls from.
// Disabling returns only once the worker is out of the branch, so the caller
// may then reset what the branch holds.

#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLWakeSemaphore.h"
#include "project/core/QBLWorkerThread.h"

#include <atomic>
#include <memory>
#include <vector>

class QBLAudioBufferList;

class QBLHingeAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLHingeAudioProcessor)

    // The delay: this many frames, or one maximum block when that is longer.
    static constexpr uint64_t minimumDelay = 512;

    QBLHingeAudioProcessor();
    ~QBLHingeAudioProcessor() override;
    bool init(QBLErrorRef* error = nullptr) override;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    bool isEnabled() const { return m_enabled.load(std::memory_order_seq_cst); }
    // Main thread. Turning the hinge off waits for a job the worker is
    // rendering (a block's time at most); no job enters the branch after.
    void setEnabled(bool enabled);
    // Main thread. While suspended a pass renders silence without touching
    // the ring or the branch, and the worker renders no job; suspending
    // returns once neither thread is inside. The branch behind the hinge may
    // then be taken apart and built again while the hinge stays initialized
    // and the graph in front of it plays on. Jobs skipped meanwhile are gaps.
    void setSuspended(bool suspended);
    bool isSuspended() const { return m_suspended.load(std::memory_order_relaxed); }
    // Main thread, before initializing: a deferred hinge's initialization
    // makes no ring, holds no thread and starts nothing; passes go straight
    // through until startWorker(), which fails when threads or memory have
    // run out. Graphs that may never play defer.
    void setWorkerDeferred(bool deferred) { m_workerDeferred = deferred; }
    // Main thread, initialized: the ring and the worker of a deferred hinge,
    // which is deferred no more (a later initialization starts them).
    // Suspends the hinge around the change, so the graph may be playing.
    bool startWorker(QBLErrorRef* error = nullptr);
    bool isWorkerRunning() const { return m_running.load(std::memory_order_acquire); }
    // Main thread, the hinge out of every walk (its layer left the mixer):
    // the worker stops and its thread parks for the next hinge set up, the
    // ring and the rest stay. resumeWorker starts it again, on a parked
    // thread where there is one, before the hinge is pulled again (one
    // deferred and never run waits for startWorker again); false when no
    // thread can be had, and passes then go straight through.
    void parkWorker() { stopWorker(); }
    bool resumeWorker();
    // Main thread: what the ring holds when the hinge next renders is not
    // played but silence (a branch kept aside while its workspace was not
    // current would otherwise replay the end of its last run).
    void discardRendered() { m_discard.store(true, std::memory_order_release); }
    uint64_t latency() const override { return m_latency.load(std::memory_order_acquire); }
    void setLatency(uint64_t frames) { m_latency.store(frames, std::memory_order_release); }
    // The fixed delay of realtime passes while initialized.
    uint64_t delay() const { return m_delay; }
    uint64_t lateBlocks() const { return m_lateBlocks.load(std::memory_order_relaxed); }
    // True when every queued job has been rendered.
    bool isIdle() const;
    // Main thread: the last initialization failed because the worker could
    // not start (threads or memory ran out), not for a fault of the graph.
    bool couldNotStart() const { return m_couldNotStart; }

    // Tests: makes starting the worker thread fail as an exhausted system would.
    static void setFailsThreadStartForTesting(bool fails);

private:
    struct Job {
        int64_t ringFrame = 0;  // where the job's frames go
        uint64_t frames = 0;
        uint64_t hostTime = 0;
        int64_t sampleTime = 0;
        bool realtime = true;
        bool running = false;
        bool reverse = false;
        QBLConductorAudioProcessor* conductor = nullptr;
    };
    static constexpr uint64_t jobCapacity = 64;

    void renderUnsuspended(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info);
    void work();
    void stopWorker();
    // Main thread, not rendered: the ring and work buffer made and the
    // worker started; false (nothing held) when threads or memory run out.
    bool runWorker();
    QBLErrorRef startError() const;
    // Main thread, the worker stopped: the ring and work buffer go to the
    // spares for the next hinge.
    void giveBackBuffers();
    // Without waiting: false when the other thread is pulling the branch.
    bool takeUpstream();
    void releaseUpstream();
    void writeRing(const float* const* source, uint64_t sourceOffset, int64_t frame, uint64_t n);
    void clearRing(int64_t frame, uint64_t n);

    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_discard{false};
    std::atomic<bool> m_rendering{false};  // a pass is inside render()
    std::atomic<uint64_t> m_latency{0};
    std::atomic<uint64_t> m_lateBlocks{0};

    // Set up while not rendering.
    uint64_t m_delay = minimumDelay;
    uint64_t m_channels = 0;
    uint64_t m_maxFrames = 0;
    uint64_t m_ringFrames = 0;
    std::shared_ptr<QBLAudioBufferList> m_ring;
    std::shared_ptr<QBLAudioBufferList> m_workBuffer;  // the worker's
    QBLAudioStreamRenderInfo m_workInfo;               // the worker's
    // The worker's channel pointers, made here: an allocation that fails on
    // the worker would end the process, one here fails the initialization.
    std::vector<const float*> m_workChannels;
    QBLWorkerThread m_worker;
    bool m_workerDeferred = false;
    // Initialized deferred: ready for startWorker, nothing to redo.
    bool m_waitingForWorker = false;
    // The worker runs and the ring is there: passes go through the ring.
    std::atomic<bool> m_running{false};
    bool m_couldNotStart = false;
    QBLWakeSemaphore m_wake;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_pulling{false};  // the branch is being pulled
    std::atomic<bool> m_workerPulling{false};  // by the worker

    Job m_jobs[jobCapacity];
    std::atomic<uint64_t> m_jobsQueued{0};  // written by the render thread
    std::atomic<uint64_t> m_jobsTaken{0};   // written by the worker
    std::atomic<int64_t> m_written{0};      // ring frames below this are rendered
    std::atomic<int64_t> m_read{0};         // ring frames below this are consumed
    int64_t m_ringFrame = 0;                // the render thread's next read
    int64_t m_silentUntil = 0;              // the render thread's: ring frames below are discarded
};

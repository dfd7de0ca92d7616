#pragma once
// Hands window fills of the playback generators from the render thread to
// filler threads. A fixed ring of job records with a sequence number per
// slot takes jobs from any number of producers and consumers without a lock
// and without allocating; a counting semaphore wakes the fillers. A queue
// made with no threads runs its jobs only when runPending() is called, so
// tests decide when windows are filled.

#include "project/core/QBLWakeSemaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class QBLAudioGeneratorPlaybackWindows;
class QBLConductorAudioProcessor;

class QBLAudioGeneratorFillQueue {
public:
    struct Job {
        QBLAudioGeneratorPlaybackWindows* windows = nullptr;
        uint32_t buffer = 0;
        uint64_t stamp = 0;     // the request the fill answers
        int64_t first = 0;      // the window's first frame, unless look-ahead moves it
        int64_t from = 0;       // look-ahead: the first frame of the window before
        QBLConductorAudioProcessor* conductor = nullptr;  // look-ahead through its landmarks
    };
    static constexpr uint64_t capacity = 256;

    // `threads` fillers (0: jobs wait for runPending()); `raisePriority` asks
    // for real-time scheduling, falling back to the highest nice level
    // allowed, then to the default.
    explicit QBLAudioGeneratorFillQueue(int threads, bool raisePriority = false);
    ~QBLAudioGeneratorFillQueue();
    QBLAudioGeneratorFillQueue(const QBLAudioGeneratorFillQueue&) = delete;
    QBLAudioGeneratorFillQueue& operator=(const QBLAudioGeneratorFillQueue&) = delete;

    // Any thread, the render thread included: never waits, never allocates.
    // False when the queue is full (the window then stays silent).
    bool submit(const Job& job);
    // Runs the queued jobs on the calling thread; their count.
    int runPending();
    // Until no job of `windows` is queued or running. On a queue without
    // threads it runs the queued jobs itself.
    void waitUntilDone(const QBLAudioGeneratorPlaybackWindows& windows);
    int threadCount() const { return int(m_threads.size()); }
    // Whether the fillers run with raised priority (false without threads).
    bool hasRaisedPriority() const { return m_raised.load(std::memory_order_acquire); }

    // The arrangement generators' fillers, made on first use.
    static std::shared_ptr<QBLAudioGeneratorFillQueue> sharedArrangementQueue();
    // The one disk thread of the file generators, made on first use.
    static std::shared_ptr<QBLAudioGeneratorFillQueue> sharedDiskQueue();

private:
    struct Slot {
        std::atomic<uint64_t> sequence{0};
        Job job;
    };
    bool pop(Job& job);
    void run(const Job& job);
    void work(bool raisePriority);

    Slot m_slots[capacity];
    std::atomic<uint64_t> m_enqueue{0};
    std::atomic<uint64_t> m_dequeue{0};
    QBLWakeSemaphore m_wake;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_raised{false};
    std::vector<std::thread> m_threads;
};

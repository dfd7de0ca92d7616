#pragma once
// The transport of a graph: a position in frames, a direction and whether it
// runs. While running it renders its input block by block, split exactly at
// every landmark it reaches (stop, jump, turn, action); while stopped it
// still pulls its input, with a render info that says nothing runs.
//
// Threads: render() holds the run lock for the whole call and the landmarks
// lock for each step's search. The interface calls start, stop, setLocation,
// setReverse and the landmark mutators. Position, rate, running and reverse
// are atomics, so they can be read anywhere without a lock; a stop at a
// landmark sets `running` on the render thread and tells the delegate there,
// and the interface picks the change up from the flag.

#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLConductorLandmark.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class IndexSet;
class QBLAudioBufferList;
class QBLConductorAudioProcessor;

class QBLConductorAudioProcessorDelegate {
public:
    virtual ~QBLConductorAudioProcessorDelegate() = default;
    // On the render thread with the run lock held: return at once and call
    // none of the conductor's locking methods.
    virtual void conductorDidStop(QBLConductorAudioProcessor* conductor) = 0;
};

class QBLConductorAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLConductorAudioProcessor)
    using LandmarkList = std::vector<std::shared_ptr<QBLConductorLandmark>>;

    QBLConductorAudioProcessor();
    ~QBLConductorAudioProcessor() override;
    bool init(QBLErrorRef* error = nullptr) override;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // Seconds; 0 when the rate is 0.
    double location() const;
    // Waits for a render in progress. Positions are held to the time line,
    // frame 0 to the last frame whose time is below 2^63 / rate seconds;
    // playing stops at either end.
    void setLocation(double seconds);
    int64_t currentSampleFrame() const { return m_frame.load(std::memory_order_acquire); }
    double currentSampleRate() const { return m_rate.load(std::memory_order_acquire); }

    void start();
    void stop();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    void setRunning(bool running) { m_running.store(running, std::memory_order_release); }
    bool isReverse() const { return m_reverse.load(std::memory_order_acquire); }
    void setReverse(bool reverse) { m_reverse.store(reverse, std::memory_order_release); }
    QBLConductorAudioProcessorDelegate* delegate() const { return m_delegate.load(std::memory_order_acquire); }
    void setDelegate(QBLConductorAudioProcessorDelegate* delegate) { m_delegate.store(delegate, std::memory_order_release); }

    // Landmarks in insertion order (the order settles ties). The mutators
    // may run while the graph renders.
    uint64_t countOfLandmarks() const;
    std::shared_ptr<QBLConductorLandmark> objectInLandmarksAtIndex(uint64_t index) const;
    qsizetype indexOfObjectInLandmarks(const QBLConductorLandmark* landmark) const;  // -1 when absent
    LandmarkList landmarks() const;
    void insertObjectInLandmarksAtIndex(const std::shared_ptr<QBLConductorLandmark>& landmark, uint64_t index);
    void insertLandmarks(const LandmarkList& landmarks, const IndexSet& indexes);
    void removeObjectFromLandmarksAtIndex(uint64_t index);
    void removeLandmarksAtIndexes(const IndexSet& indexes);

private:
    void setLocationLocked(double seconds);
    template <class Edit>
    void editLandmarks(Edit edit);

    std::atomic<QBLConductorAudioProcessorDelegate*> m_delegate{nullptr};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_reverse{false};
    std::mutex m_runLock;
    LandmarkList m_landmarks;
    mutable std::mutex m_landmarksLock;  // guards m_landmarks against a render step
    mutable std::mutex m_editLock;       // serializes edits and lookups; never taken by render()
    QBLAudioStreamRenderInfo m_info;  // under the run lock
    std::atomic<int64_t> m_frame{0};
    std::atomic<double> m_rate{44100.0};
    std::shared_ptr<QBLAudioBufferList> m_renderBuffer;  // under the run lock
};

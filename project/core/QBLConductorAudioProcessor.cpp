#include "project/core/QBLConductorAudioProcessor.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/IndexSet.h"
#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(QBLConductorAudioProcessor, QBLAudioProcessor);

namespace {

// round half away from zero, kept inside 64 bits.
int64_t framesForSeconds(double seconds, double rate)
{
    const double f = std::round(seconds * rate);
    if (!(f > -9.2e18))
        return f != f ? 0 : INT64_MIN;
    if (f > 9.2e18)
        return INT64_MAX;
    return int64_t(f);
}

// The last frame of the time line at `rate`: 2^63 / rate - 1 seconds, so a
// position plus a block or minus a landmark's frame never overflows.
int64_t lastFrame(double rate)
{
    // Not through framesForSeconds, which saturates below it.
    const double f = std::round((9223372036854775808.0 / rate - 1) * rate);
    if (!(f > 0))
        return 0;
    return f < 9223372036854775808.0 ? int64_t(f) : INT64_MAX - 1;
}

// A position on the time line.
int64_t positionForSeconds(double seconds, double rate)
{
    return rate > 0 ? std::clamp<int64_t>(framesForSeconds(seconds, rate), 0, lastFrame(rate)) : 0;
}

}  // namespace

QString QBLConductorLandmark::description() const
{
    return cocoaFormat(QStringLiteral("location: %f, stop: %d/%d, jump: %d/%d, jumpLocation: %f, reverseDirection: %d/%d"),
                       location(), int(stopWhenForward()), int(stopWhenReverse()), int(jumpWhenForward()),
                       int(jumpWhenReverse()), jumpLocation(), int(reverseDirectionWhenForward()),
                       int(reverseDirectionWhenReverse()));
}

QBLConductorAudioProcessor::QBLConductorAudioProcessor() = default;
QBLConductorAudioProcessor::~QBLConductorAudioProcessor() = default;

bool QBLConductorAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_info.setConductor(this);
    return true;
}

bool QBLConductorAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto out = outputConnection();
    if (!out)
        return true;
    const double rate = out->sampleRate();
    std::lock_guard lock(m_runLock);
    const double old = m_rate.load();
    if (rate != old) {
        const double seconds = old != 0 ? double(m_frame.load()) / old : 0;
        m_rate.store(rate);
        setLocationLocked(seconds);
    }
    if (const auto in = inputConnection())
        in->conformToConnection(*out);
    m_renderBuffer = QBLAudioBufferList::withChannels(out->numberOfChannels(), out->maxFrames());
    return true;
}

bool QBLConductorAudioProcessor::uninitialize(QBLErrorRef*)
{
    std::lock_guard lock(m_runLock);
    m_renderBuffer.reset();
    return true;
}

double QBLConductorAudioProcessor::location() const
{
    const double rate = m_rate.load(std::memory_order_acquire);
    return rate != 0 ? double(m_frame.load(std::memory_order_acquire)) / rate : 0;
}

void QBLConductorAudioProcessor::setLocation(double seconds)
{
    std::lock_guard lock(m_runLock);
    setLocationLocked(seconds);
}

void QBLConductorAudioProcessor::setLocationLocked(double seconds)
{
    const int64_t frame = positionForSeconds(seconds, m_rate.load());
    m_frame.store(frame, std::memory_order_release);
    m_info.setSampleTime(frame);
}

void QBLConductorAudioProcessor::start()
{
    m_running.store(true, std::memory_order_release);
}

void QBLConductorAudioProcessor::stop()
{
    if (!isRunning())
        return;
    std::lock_guard lock(m_runLock);
    m_running.store(false, std::memory_order_release);
    m_info.setRunning(false);
}

// Lookups and edits serialize on the edit lock, which render() never takes;
// the landmarks lock only guards the swap of the whole list.
uint64_t QBLConductorAudioProcessor::countOfLandmarks() const
{
    std::lock_guard edit(m_editLock);
    return m_landmarks.size();
}

std::shared_ptr<QBLConductorLandmark> QBLConductorAudioProcessor::objectInLandmarksAtIndex(uint64_t index) const
{
    std::lock_guard edit(m_editLock);
    return index < m_landmarks.size() ? m_landmarks[index] : nullptr;
}

qsizetype QBLConductorAudioProcessor::indexOfObjectInLandmarks(const QBLConductorLandmark* landmark) const
{
    std::lock_guard edit(m_editLock);
    for (size_t i = 0; i < m_landmarks.size(); ++i)
        if (m_landmarks[i].get() == landmark)
            return qsizetype(i);
    return -1;
}

QBLConductorAudioProcessor::LandmarkList QBLConductorAudioProcessor::landmarks() const
{
    std::lock_guard edit(m_editLock);
    return m_landmarks;
}

// The new list is built before the landmarks lock is taken, so the render
// thread waits for a swap at most, never for an allocation; the old list
// dies after it is released.
template <class Edit>
void QBLConductorAudioProcessor::editLandmarks(Edit edit)
{
    std::lock_guard editing(m_editLock);
    LandmarkList list = m_landmarks;
    edit(list);
    {
        std::lock_guard lock(m_landmarksLock);
        m_landmarks.swap(list);
    }
}

void QBLConductorAudioProcessor::insertObjectInLandmarksAtIndex(const std::shared_ptr<QBLConductorLandmark>& landmark,
                                                                uint64_t index)
{
    if (!landmark)
        return;
    editLandmarks([&](LandmarkList& list) { list.insert(list.begin() + qsizetype(std::min<uint64_t>(index, list.size())), landmark); });
}

void QBLConductorAudioProcessor::insertLandmarks(const LandmarkList& landmarks, const IndexSet& indexes)
{
    editLandmarks([&](LandmarkList& list) {
        size_t i = 0;
        for (const qsizetype index : indexes) {
            if (i >= landmarks.size())
                break;
            if (landmarks[i])
                list.insert(list.begin() + std::min<qsizetype>(index, qsizetype(list.size())), landmarks[i]);
            ++i;
        }
    });
}

void QBLConductorAudioProcessor::removeObjectFromLandmarksAtIndex(uint64_t index)
{
    editLandmarks([&](LandmarkList& list) {
        if (index < list.size())
            list.erase(list.begin() + qsizetype(index));
    });
}

void QBLConductorAudioProcessor::removeLandmarksAtIndexes(const IndexSet& indexes)
{
    editLandmarks([&](LandmarkList& list) {
        LandmarkList kept;
        for (size_t i = 0; i < list.size(); ++i)
            if (!indexes.containsIndex(qsizetype(i)))
                kept.push_back(list[i]);
        list.swap(kept);
    });
}

void QBLConductorAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    QBLAudioInputBus* input = inputBus();
    std::lock_guard runLock(m_runLock);
    m_info.setHostTime(info.hostTime());
    const bool running = m_running.load(std::memory_order_acquire);
    m_info.setRunning(running);
    const double rate = m_rate.load();
    if (!running || !m_renderBuffer || rate <= 0) {
        m_info.setSampleTime(m_frame.load());
        m_info.setReverse(m_reverse.load());
        if (input)
            input->render(buffer, m_info);
        else
            buffer.clear();
        return;
    }

    const uint64_t frames = buffer.frames();
    buffer.clearRange({0, frames});
    const int64_t maxFrame = lastFrame(rate);
    const uint64_t capacity = m_renderBuffer->frameCapacity();
    uint64_t done = 0;
    while (done < frames) {
        // Positions stay on the time line [0, maxFrame], so none of the
        // arithmetic below can overflow.
        const int64_t p = std::clamp<int64_t>(m_frame.load(), 0, maxFrame);
        const bool forward = !m_reverse.load();
        uint64_t bound = std::min(frames - done, capacity);
        // Play ends at either end of the time line.
        const uint64_t room = forward ? uint64_t(maxFrame - p) : uint64_t(p);
        bool reachesEnd = false;
        if (room <= bound) {
            bound = room;
            reachesEnd = true;
        }
        int64_t next = p;
        bool stopped = false;
        {
            std::lock_guard landmarksLock(m_landmarksLock);
            QBLConductorLandmark* best = nullptr;
            int64_t bestFrame = p;
            for (const auto& landmark : m_landmarks) {
                if (!landmark->isEnabled())
                    continue;
                const bool flagged = forward
                    ? landmark->stopWhenForward() || landmark->jumpWhenForward() || landmark->reverseDirectionWhenForward()
                    : landmark->stopWhenReverse() || landmark->jumpWhenReverse() || landmark->reverseDirectionWhenReverse();
                if (!flagged && !landmark->hasAction())
                    continue;
                // One before the time line is never reached.
                const int64_t f = std::clamp<int64_t>(framesForSeconds(landmark->location(), rate), -1, maxFrame);
                const bool ahead = forward ? f > p : f < p;
                if (!ahead)
                    continue;
                const uint64_t distance = forward ? uint64_t(f - p) : uint64_t(p - f);
                if (distance <= bound) {
                    best = landmark.get();
                    bestFrame = f;
                    bound = distance;
                }
            }
            // Every candidate splits the block, an action-only one too, so a
            // flagged landmark later in the block is still reached.
            const uint64_t n = bound;
            if (best)
                reachesEnd = false;
            if (n > 0) {
                m_renderBuffer->setFrames(n);
                if (forward) {
                    m_info.setSampleTime(p);
                    m_info.setReverse(false);
                    if (input)
                        input->render(*m_renderBuffer, m_info);
                    next = p + int64_t(n);
                } else {
                    next = p - int64_t(n);
                    m_info.setSampleTime(next);
                    m_info.setReverse(true);
                    if (input)
                        input->render(*m_renderBuffer, m_info);
                    m_renderBuffer->reverse();
                }
                buffer.copyFrames({0, n}, *m_renderBuffer, done);
                done += n;
            }
            if (best) {
                best->action();
                if (forward ? best->jumpWhenForward() : best->jumpWhenReverse())
                    next = std::clamp<int64_t>(framesForSeconds(best->jumpLocation(), rate), 0, maxFrame);
                if (forward ? best->reverseDirectionWhenForward() : best->reverseDirectionWhenReverse())
                    m_reverse.store(forward, std::memory_order_release);
                if (forward ? best->stopWhenForward() : best->stopWhenReverse()) {
                    // Where it was found: the interface may move it meanwhile.
                    next = bestFrame;
                    stopped = true;
                }
            }
        }
        m_frame.store(next, std::memory_order_release);
        if (stopped || reachesEnd) {
            if (m_running.exchange(false, std::memory_order_acq_rel)) {
                m_info.setRunning(false);
                if (auto* d = delegate())
                    d->conductorDidStop(this);
            }
            break;
        }
    }
    // After a stop the rest of the block comes from the input told that
    // nothing runs, as the next blocks do: what was rendered ahead upstream
    // (a hinge's ring) then plays out without a gap, and sources that stop
    // with the transport are silent from the stop frame on.
    while (done < frames) {
        const uint64_t n = std::min(frames - done, capacity);
        if (n == 0)
            break;
        m_renderBuffer->setFrames(n);
        m_info.setRunning(false);
        m_info.setSampleTime(m_frame.load());
        m_info.setReverse(m_reverse.load());
        if (input)
            input->render(*m_renderBuffer, m_info);
        else
            m_renderBuffer->clear();
        buffer.copyFrames({0, n}, *m_renderBuffer, done);
        done += n;
    }
}

#include "project/core/QBLHingeAudioProcessor.h"

#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLReaderIndicators.h"
#include "project/core/QBLSpares.h"

#include "project/core/QBLLocalizedString.h"
#include "platform/foundation/CocoaFormat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

QBL_REGISTER_CLASS(QBLHingeAudioProcessor, QBLAudioProcessor);

namespace {

std::atomic<bool> failsThreadStart{false};

// Rings and work buffers of hinges taken down, for the next hinges set up:
// adding, removing or moving a layer sets one up and takes one down, and
// fresh memory for each was most of what such a change cost. Never
// destroyed: a hinge that a static holds may be freed during the exit.
QBLSpares<QBLAudioBufferList>& spares()
{
    static auto* const spares = new QBLSpares<QBLAudioBufferList>;
    return *spares;
}

// A full, silent list, a spare one where there is one of its shape.
std::shared_ptr<QBLAudioBufferList> silentBuffer(uint64_t channels, uint64_t frames)
{
    auto buffer = spares().take([&](const QBLAudioBufferList& spare) {
        return spare.numberOfChannels() == channels && spare.frameCapacity() == frames;
    });
    if (!buffer)
        return QBLAudioBufferList::withChannels(channels, frames);
    buffer->setFrames(frames);
    for (uint64_t c = 0; c < channels; ++c)
        buffer->clearChannel(c);
    return buffer;
}

}  // namespace

void QBLHingeAudioProcessor::setFailsThreadStartForTesting(bool fails)
{
    failsThreadStart.store(fails);
}

QBLHingeAudioProcessor::QBLHingeAudioProcessor() = default;

QBLHingeAudioProcessor::~QBLHingeAudioProcessor()
{
    stopWorker();
    giveBackBuffers();
}

void QBLHingeAudioProcessor::giveBackBuffers()
{
    spares().give(std::move(m_workBuffer));
    spares().give(std::move(m_ring));
    m_workBuffer.reset();
    m_ring.reset();
}

bool QBLHingeAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    setEnabled(true);
    return true;
}

void QBLHingeAudioProcessor::setEnabled(bool enabled)
{
    // Paired with the worker's flag-then-check: either it sees the hinge off
    // before it renders, or this sees it inside and waits it out.
    m_enabled.store(enabled, std::memory_order_seq_cst);
    if (enabled)
        return;
    qblBackOffUntil([this] { return !m_workerPulling.load(std::memory_order_seq_cst); });
}

void QBLHingeAudioProcessor::setSuspended(bool suspended)
{
    // Flag then check on both sides, as for setEnabled: a pass or a job
    // either sees the suspension or is seen inside and waited out.
    m_suspended.store(suspended, std::memory_order_seq_cst);
    if (!suspended)
        return;
    qblBackOffUntil([this] {
        return !m_rendering.load(std::memory_order_seq_cst) && !m_workerPulling.load(std::memory_order_seq_cst);
    });
}

bool QBLHingeAudioProcessor::isIdle() const
{
    return m_jobsTaken.load(std::memory_order_acquire) == m_jobsQueued.load(std::memory_order_acquire)
        && m_written.load(std::memory_order_acquire) >= m_ringFrame + int64_t(m_delay);
}

bool QBLHingeAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    if (isInitialized() && (isWorkerRunning() || (m_workerDeferred && m_waitingForWorker)))
        return true;
    m_couldNotStart = false;
    const auto out = outputConnection();
    if (!out)
        return true;
    if (const auto in = inputConnection())
        in->conformToConnection(*out);
    stopWorker();
    m_channels = out->numberOfChannels();
    m_maxFrames = out->maxFrames();
    // At least one block, so a job always has a whole block period.
    m_delay = std::max<uint64_t>(minimumDelay, m_maxFrames);
    // The worker writes at most delay + one block ahead of the read.
    m_ringFrames = m_delay + m_maxFrames;
    giveBackBuffers();
    m_ringFrame = 0;
    m_silentUntil = 0;
    m_discard.store(false);
    m_read.store(0);
    // The first delay frames are the silence of the new ring.
    m_written.store(int64_t(m_delay));
    m_jobsQueued.store(0);
    m_jobsTaken.store(0);
    m_lateBlocks.store(0);
    // Threads or memory run out (many layers, a small address space): the
    // graph then fails to initialize rather than the program ending. A
    // deferred hinge holds no thread: thousands of idle ones made the
    // process larger, and every wake of an idle program cost with its size.
    bool ok = false;
    try {
        m_workChannels.assign(m_channels, nullptr);
        ok = true;
    } catch (const std::bad_alloc&) {
    }
    if (ok && !m_workerDeferred)
        ok = runWorker();
    m_waitingForWorker = ok && m_workerDeferred;
    if (!ok) {
        m_couldNotStart = true;
        stopWorker();
        if (error)
            *error = startError();
        return false;
    }
    return true;
}

QBLErrorRef QBLHingeAudioProcessor::startError() const
{
    return QBLAudioProcessorError::errorWithCode(
        7, cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")), className()));
}

bool QBLHingeAudioProcessor::runWorker()
{
    // Nothing to carry: passes go straight through.
    if (m_channels == 0 || m_maxFrames == 0)
        return true;
    bool started = false;
    try {
        m_workBuffer = silentBuffer(m_channels, m_maxFrames);
        m_ring = silentBuffer(m_channels, m_ringFrames);
        if (!m_workBuffer || !m_ring)
            throw std::bad_alloc();
        if (failsThreadStart.load())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        m_quit.store(false);
        m_worker.start([this] { work(); });
        started = true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!started) {
        giveBackBuffers();
        return false;
    }
    m_running.store(true, std::memory_order_release);
    return true;
}

bool QBLHingeAudioProcessor::startWorker(QBLErrorRef* error)
{
    m_workerDeferred = false;
    if (!isInitialized() || isWorkerRunning() || !outputConnection())
        return true;
    // Out of the render thread's way while the ring comes.
    const bool suspended = isSuspended();
    if (!suspended)
        setSuspended(true);
    const bool ok = runWorker();
    m_couldNotStart = !ok;
    if (!suspended)
        setSuspended(false);
    if (!ok && error)
        *error = startError();
    return ok;
}

bool QBLHingeAudioProcessor::resumeWorker()
{
    if (!isInitialized())
        return false;
    if (isWorkerRunning())
        return true;
    if (!m_ring || !m_workBuffer) {
        // Deferred and never run: its worker still waits for playback.
        m_waitingForWorker = m_workerDeferred;
        return true;
    }
    m_quit.store(false);
    try {
        if (failsThreadStart.load())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        m_worker.start([this] { work(); });
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_running.store(true, std::memory_order_release);
    return true;
}

bool QBLHingeAudioProcessor::uninitialize(QBLErrorRef*)
{
    stopWorker();
    giveBackBuffers();
    return true;
}

void QBLHingeAudioProcessor::stopWorker()
{
    m_waitingForWorker = false;
    m_running.store(false, std::memory_order_release);
    if (m_worker.isStarted()) {
        m_quit.store(true, std::memory_order_release);
        m_wake.release();
    }
    // A thread only held goes back to the parked ones.
    m_worker.join();
}

void QBLHingeAudioProcessor::writeRing(const float* const* source, uint64_t sourceOffset, int64_t frame, uint64_t n)
{
    const int64_t r = int64_t(m_ringFrames);
    while (n > 0) {
        const uint64_t slot = uint64_t(((frame % r) + r) % r);
        const uint64_t piece = std::min<uint64_t>(n, m_ringFrames - slot);
        for (uint64_t c = 0; c < m_channels; ++c) {
            float* dst = m_ring->channel(c) + slot;
            if (source)
                std::memcpy(dst, source[c] + sourceOffset, piece * sizeof(float));
            else
                std::memset(dst, 0, piece * sizeof(float));
        }
        frame += int64_t(piece);
        sourceOffset += piece;
        n -= piece;
    }
}

void QBLHingeAudioProcessor::clearRing(int64_t frame, uint64_t n)
{
    writeRing(nullptr, 0, frame, n);
}

void QBLHingeAudioProcessor::work()
{
    const float** channels = m_workChannels.data();
    for (;;) {
        m_wake.acquire();
        if (m_quit.load(std::memory_order_acquire))
            return;
        const uint64_t taken = m_jobsTaken.load(std::memory_order_relaxed);
        if (taken == m_jobsQueued.load(std::memory_order_acquire))
            continue;
        const Job job = m_jobs[taken % jobCapacity];
        m_jobsTaken.store(taken + 1, std::memory_order_release);

        const int64_t start = job.ringFrame;
        const int64_t end = start + int64_t(job.frames);
        const int64_t read = m_read.load(std::memory_order_acquire);
        if (end <= read) {
            // Passed already: nothing of it can be heard.
            m_written.store(std::max(m_written.load(std::memory_order_relaxed), end), std::memory_order_release);
            continue;
        }
        // Disabled, the device thread pulls the branch itself; a job that
        // finds it doing so is skipped, so neither waits for the other. A
        // skipped job is a gap, like a dropped one. The flag goes up before
        // the check, so setEnabled(false) can wait for a job inside.
        m_workerPulling.store(true, std::memory_order_seq_cst);
        if (!isEnabled() || m_suspended.load(std::memory_order_seq_cst) || !takeUpstream()) {
            m_workerPulling.store(false, std::memory_order_release);
            continue;
        }
        int64_t written = m_written.load(std::memory_order_relaxed);
        // Jobs dropped while the queue was full, or skipped, leave a gap:
        // silence, which the reader finds written, so it counts here.
        if (start > written) {
            const int64_t from = std::max(written, read);
            if (start > from) {
                clearRing(from, uint64_t(start - from));
                m_lateBlocks.fetch_add(1, std::memory_order_relaxed);
            }
        }
        m_workBuffer->setFrames(job.frames);
        m_workInfo.setHostTime(job.hostTime);
        m_workInfo.setSampleTime(job.sampleTime);
        m_workInfo.setRealtime(job.realtime);
        m_workInfo.setRunning(job.running);
        m_workInfo.setReverse(job.reverse);
        m_workInfo.setConductor(job.conductor);
        if (QBLAudioInputBus* input = inputBus())
            input->render(*m_workBuffer, m_workInfo);
        // Frames already consumed (the job was late) are not written.
        const int64_t from = std::max(start, m_read.load(std::memory_order_acquire));
        for (uint64_t c = 0; c < m_channels; ++c)
            channels[c] = m_workBuffer->channel(c);
        if (end > from)
            writeRing(channels, uint64_t(from - start), from, uint64_t(end - from));
        releaseUpstream();
        m_workerPulling.store(false, std::memory_order_release);
        written = std::max(written, end);
        m_written.store(written, std::memory_order_release);
    }
}

bool QBLHingeAudioProcessor::takeUpstream()
{
    return !m_pulling.exchange(true, std::memory_order_acquire);
}

void QBLHingeAudioProcessor::releaseUpstream()
{
    m_pulling.store(false, std::memory_order_release);
}

void QBLHingeAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info)
{
    m_rendering.store(true, std::memory_order_seq_cst);
    if (m_suspended.load(std::memory_order_seq_cst))
        buffer.clear();
    else
        renderUnsuspended(buffer, bus, info);
    m_rendering.store(false, std::memory_order_release);
}

void QBLHingeAudioProcessor::renderUnsuspended(QBLAudioBufferList& buffer, QBLAudioOutputBus&,
                                               QBLAudioStreamRenderInfo& info)
{
    QBLAudioInputBus* input = inputBus();
    if (!isEnabled() || !info.isRealtime() || !isWorkerRunning()) {
        setLatency(0);
        // A job still rendering the branch holds it: this block is silent
        // rather than wait for the worker.
        if (!input || !takeUpstream()) {
            buffer.clear();
            if (input)
                m_lateBlocks.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        input->render(buffer, info);
        releaseUpstream();
        return;
    }
    setLatency(m_delay);
    const uint64_t n = buffer.frames();
    const int64_t f = m_ringFrame;

    // Queue this block's job, unless the worker is so far behind that the
    // queue is full: then the block's frames come out silent later.
    const uint64_t queued = m_jobsQueued.load(std::memory_order_relaxed);
    if (n > 0 && queued - m_jobsTaken.load(std::memory_order_acquire) < jobCapacity) {
        Job& job = m_jobs[queued % jobCapacity];
        job.ringFrame = f + int64_t(m_delay);
        job.frames = n;
        job.hostTime = info.hostTime();
        job.sampleTime = info.sampleTime();
        job.realtime = info.isRealtime();
        job.running = info.isRunning();
        job.reverse = info.isReverse();
        job.conductor = info.conductor();
        m_jobsQueued.store(queued + 1, std::memory_order_release);
        m_wake.release();
    }

    // Read what earlier jobs wrote; anything not yet written is silence.
    const int64_t written = m_written.load(std::memory_order_acquire);
    // Discarded frames: all written so far and the delay's worth no job of
    // this run will write.
    if (m_discard.exchange(false, std::memory_order_acq_rel))
        m_silentUntil = std::max(written, f + int64_t(m_delay));
    const uint64_t silent = m_silentUntil > f ? std::min<uint64_t>(n, uint64_t(m_silentUntil - f)) : 0;
    if (silent > 0)
        buffer.clearRange({0, silent});
    const uint64_t ready = std::max(silent, written > f ? std::min<uint64_t>(n, uint64_t(written - f)) : 0);
    const int64_t r = int64_t(m_ringFrames);
    uint64_t done = silent;
    while (done < ready) {
        const int64_t frame = f + int64_t(done);
        const uint64_t slot = uint64_t(((frame % r) + r) % r);
        const uint64_t piece = std::min<uint64_t>(ready - done, m_ringFrames - slot);
        for (uint64_t c = 0; c < m_channels && c < buffer.numberOfChannels(); ++c)
            std::memcpy(buffer.channel(c) + done, m_ring->channel(c) + slot, piece * sizeof(float));
        done += piece;
    }
    if (ready < n) {
        buffer.clearRange({ready, n - ready});
        m_lateBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    m_ringFrame = f + int64_t(n);
    m_read.store(m_ringFrame, std::memory_order_release);
}

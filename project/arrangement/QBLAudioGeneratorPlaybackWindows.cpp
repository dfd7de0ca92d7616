/*
 * Plays from three window buffers that are filled ahead of the playhead, so that realtime
 * rendering never waits for a source. Roles tell which window is current, next or previous; when
 * play leaves the current one, the roles move on and, if needed, one buffer is requested for new
 * frames. request() gives the window a fresh stamp, submit() queues its fill, runFill() publishes
 * that stamp when the samples are in, and snapshot() compares the two. Requests and submissions
 * happen under the render lock, and quiesce() has to run before the buffers or the filler are
 * replaced.
 */
#include "project/arrangement/QBLAudioGeneratorPlaybackWindows.h"

#include "project/arrangement/QBLAudioGeneratorFillQueue.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLConductorLandmark.h"
#include "project/core/QBLSpares.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

// Window buffers released by generators, for the next windows of their
// shape and kind. Never destroyed: a generator that a static holds releases
// its windows during the exit, after a static made later would be gone.
QBLSpares<QBLAudioGeneratorPlaybackBuffer>& spareBuffers()
{
    static auto* const spares = new QBLSpares<QBLAudioGeneratorPlaybackBuffer>;
    return *spares;
}

// round(seconds x rate), held to frames a window can start at.
int64_t frameAt(double seconds, double rate)
{
    const double f = std::round(seconds * rate);
    // Written this way round so that NaN also ends at 0. The upper limit keeps the cast defined
    // and leaves room below the largest int64_t to add window lengths.
    if (!(f > 0))
        return 0;
    return f < 4.0e18 ? int64_t(f) : int64_t(4.0e18);
}

}  // namespace

QString QBLAudioGeneratorPlaybackBuffer::roleName(Role role)
{
    switch (role) {
    case Role::Current:
        return QStringLiteral("current");
    case Role::Next:
        return QStringLiteral("next");
    case Role::Previous:
        return QStringLiteral("previous");
    case Role::None:
        break;
    }
    return {};
}

QBLAudioGeneratorPlaybackBuffer::Role QBLAudioGeneratorPlaybackBuffer::roleNamed(const QString& name)
{
    if (name == QLatin1String("current"))
        return Role::Current;
    if (name == QLatin1String("next"))
        return Role::Next;
    if (name == QLatin1String("previous"))
        return Role::Previous;
    return Role::None;
}

// The samples belong to the window only while the filled stamp equals the requested one. Then the
// start comes from the fill, since look-ahead may have moved it away from the requested start. A
// forgotten buffer has both stamps at 0, so it is the zero count that marks it as not filled.
QBLAudioGeneratorPlaybackBuffer::Snapshot QBLAudioGeneratorPlaybackBuffer::snapshot() const
{
    Snapshot s;
    const uint64_t requested = m_requested.load(std::memory_order_acquire);
    s.count = m_count.load(std::memory_order_acquire);
    if (m_filled.load(std::memory_order_acquire) == requested) {
        s.first = m_filledFirst.load(std::memory_order_acquire);
        s.filled = s.count > 0;
    } else {
        s.first = m_first.load(std::memory_order_acquire);
    }
    return s;
}

// Wipes the stamps of a spare before it joins other windows. Those count their own stamps, so an
// old filled stamp could equal a new request and pass off the former samples as the window's.
void QBLAudioGeneratorPlaybackBuffer::forget()
{
    setRoleValue(Role::None);
    m_first.store(0, std::memory_order_relaxed);
    m_count.store(0, std::memory_order_relaxed);
    m_requested.store(0, std::memory_order_relaxed);
    m_filledFirst.store(0, std::memory_order_relaxed);
    m_filled.store(0, std::memory_order_release);
    setFrames(frameCapacity());
}

_NSLongRange QBLAudioGeneratorPlaybackBuffer::window() const
{
    const Snapshot s = snapshot();
    return {uint64_t(s.first), s.count};
}

bool QBLAudioGeneratorPlaybackBuffer::isFilled() const
{
    return snapshot().filled;
}

// With rebuildClearsRunningState, a reset or a jump outside the windows counts as a stop, so
// finishBlock() can fade in the next running block.
QBLAudioGeneratorPlaybackWindows::QBLAudioGeneratorPlaybackWindows(Source& source, bool rebuildClearsRunningState)
    : m_source(source), m_rebuildClearsRunningState(rebuildClearsRunningState)
{
}

QBLAudioGeneratorPlaybackWindows::~QBLAudioGeneratorPlaybackWindows()
{
    // Queued jobs hold a plain pointer to this object, so none may be left when it goes.
    quiesce();
}

std::shared_ptr<QBLAudioGeneratorFillQueue> QBLAudioGeneratorPlaybackWindows::filler() const
{
    std::lock_guard lock(m_fillerLock);
    return m_filler;
}

// The old queue is drained first, since its jobs refer to these windows. m_rawFiller changes under
// the render lock because submit() reads it there without taking the filler lock.
void QBLAudioGeneratorPlaybackWindows::setFiller(std::shared_ptr<QBLAudioGeneratorFillQueue> filler)
{
    quiesce();
    std::lock_guard render(m_renderLock);
    std::lock_guard lock(m_fillerLock);
    m_filler = std::move(filler);
    m_rawFiller = m_filler.get();
    m_closing.store(false, std::memory_order_release);
}

// Stops new submissions, then waits for the jobs already handed over; those that have not begun
// return early from runFill(). The wait happens outside the render lock. m_closing stays set
// afterwards, so the caller has to clear it before fills can run again.
void QBLAudioGeneratorPlaybackWindows::quiesce()
{
    {
        // A render in progress may still submit; after it none will.
        std::lock_guard render(m_renderLock);
        m_closing.store(true, std::memory_order_release);
    }
    if (const auto queue = filler())
        queue->waitUntilDone(*this);
}

bool QBLAudioGeneratorPlaybackWindows::allocate(uint64_t channels, uint64_t frames, double sampleRate)
{
    // A second initialization of the same shape keeps the buffers and
    // their windows (a processor reached over two paths is initialized twice).
    {
        std::lock_guard render(m_renderLock);
        if (m_channelCount.load(std::memory_order_relaxed) == channels && m_length == frames && m_rate == sampleRate) {
            m_lastRunning.store(false, std::memory_order_release);
            return true;
        }
    }
    // Buffers of another shape go; the new ones are made when playback is
    // prepared, so a layer that never plays holds none. A layer that has
    // played gets them at once: a graph set up again while playing (the
    // device changed its rate) goes on without a new prepare.
    release();
    {
        std::lock_guard render(m_renderLock);
        // A channel count of 0 stands for no shape, which makes makeBuffers() decline.
        m_channelCount.store(channels > 0 && frames > 0 ? channels : 0, std::memory_order_release);
        m_length = frames;
        m_rate = sampleRate;
        m_lastRunning.store(false, std::memory_order_release);
    }
    return !m_played.load(std::memory_order_acquire) || !hasShape() || makeBuffers();
}

// Takes three buffers from the spares or has the source make them, then installs them all at once
// under the render lock. It is all or nothing: if one cannot be made, the others go back to the
// spares and no buffers are installed.
bool QBLAudioGeneratorPlaybackWindows::makeBuffers()
{
    const uint64_t channels = m_channelCount.load(std::memory_order_acquire), frames = m_length;
    if (channels == 0 || frames == 0)
        return false;
    quiesce();
    std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> made[3];
    bool ok = true;
    for (auto& buffer : made) {
        const auto fits = [&](const QBLAudioGeneratorPlaybackBuffer& spare) {
            return std::type_index(typeid(spare)) == *m_bufferType && spare.numberOfChannels() == channels
                   && spare.frameCapacity() == frames;
        };
        // The buffer type is learned from the first one the source makes, so the first buffer of
        // the first call is always new; later ones can be spares of that exact type and shape.
        if (m_bufferType && (buffer = spareBuffers().take(fits))) {
            buffer->forget();
            continue;
        }
        ok = ok && (buffer = m_source.newBuffer(channels, frames)) != nullptr;
        if (const QBLAudioGeneratorPlaybackBuffer* newest = buffer.get())
            m_bufferType = std::type_index(typeid(*newest));
    }
    if (!ok) {
        for (auto& buffer : made)
            spareBuffers().give(std::move(buffer));
        qWarning("Playback buffers of %llu channels of %llu frames could not be made; the layer plays silence.",
                 static_cast<unsigned long long>(channels), static_cast<unsigned long long>(frames));
    }
    std::lock_guard render(m_renderLock);
    for (int i = 0; i < 3; ++i)
        m_buffers[i] = ok ? made[i] : nullptr;
    m_hasBuffers.store(ok, std::memory_order_release);
    m_lastRunning.store(false, std::memory_order_release);
    m_closing.store(false, std::memory_order_release);
    if (ok)
        m_played.store(true, std::memory_order_release);
    return ok;
}

// The buffers are only swapped out under the render lock and handed to the spares after it is
// free, which keeps the time a render could find it taken short. Clearing the channel count makes
// the next allocate() see a new shape.
void QBLAudioGeneratorPlaybackWindows::release()
{
    quiesce();
    std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> old[3];
    {
        std::lock_guard render(m_renderLock);
        for (int i = 0; i < 3; ++i)
            old[i].swap(m_buffers[i]);
        m_hasBuffers.store(false, std::memory_order_release);
        m_channelCount.store(0, std::memory_order_release);
        m_closing.store(false, std::memory_order_release);
    }
    for (auto& buffer : old)
        spareBuffers().give(std::move(buffer));
}

// The caller holds the render lock. The new stamp differs from the filled one, so the buffer
// counts as not filled at once, and jobs still queued with an older stamp do nothing.
void QBLAudioGeneratorPlaybackWindows::request(int index, int64_t first, uint64_t count)
{
    QBLAudioGeneratorPlaybackBuffer& b = *m_buffers[index];
    b.m_first.store(first, std::memory_order_release);
    b.m_count.store(count, std::memory_order_release);
    // Last: a filler that sees this stamp sees the window above.
    b.m_requested.store(++m_stamp, std::memory_order_release);
}

void QBLAudioGeneratorPlaybackWindows::reset()
{
    std::lock_guard render(m_renderLock);
    if (m_rebuildClearsRunningState)
        m_lastRunning.store(false, std::memory_order_release);
    if (!m_hasBuffers.load(std::memory_order_acquire))
        return;
    // An empty window holds no frame and plays nothing; its samples are left
    // to the next fill, so a reset never waits for a fill in progress.
    for (int i = 0; i < 3; ++i)
        request(i, 0, 0);
}

// Lays three adjoining windows so that one lies before the frame where there is room. With a
// length of 100, frame 250 gives starts 150, 250 and 350 and the second is current; frame 40 gives
// 0, 100 and 200 and the first is current. In that case the third is labelled previous though it
// lies ahead, because the previous window is the one a forward step requests anew.
int QBLAudioGeneratorPlaybackWindows::layOut(int64_t frame)
{
    const int64_t L = int64_t(m_length);
    const int64_t first0 = frame > L ? frame - L : 0;
    for (int i = 0; i < 3; ++i)
        request(i, first0 + i * L, m_length);
    const bool inFirst = frame < first0 + L;
    m_buffers[0]->setRoleValue(inFirst ? Role::Current : Role::Previous);
    m_buffers[1]->setRoleValue(inFirst ? Role::Next : Role::Current);
    m_buffers[2]->setRoleValue(inFirst ? Role::Previous : Role::Next);
    return inFirst ? 0 : 1;
}

// Empties the windows, lays them out around the frame and fills the current one on the calling
// thread, so playback can start with samples in place. The other two are left to the filler.
void QBLAudioGeneratorPlaybackWindows::prepare(int64_t frame)
{
    if (!m_hasBuffers.load(std::memory_order_acquire) && !makeBuffers())
        return;
    reset();
    frame = std::max<int64_t>(frame, 0);
    int current = 0;
    {
        std::lock_guard render(m_renderLock);
        current = layOut(frame);
    }
    // Runs without the render lock: the fill may take long, and a render that found the lock taken
    // would copy nothing.
    loadBuffer(m_buffers[current].get());
    std::lock_guard render(m_renderLock);
    for (int i = 0; i < 3; ++i)
        if (i != current)
            submit(i);
}

int QBLAudioGeneratorPlaybackWindows::indexWithRole(Role role) const
{
    for (int i = 0; i < 3; ++i)
        if (m_buffers[i] && m_buffers[i]->roleValue() == role)
            return i;
    return -1;
}

std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> QBLAudioGeneratorPlaybackWindows::bufferAtIndex(int index) const
{
    return index >= 0 && index < 3 ? m_buffers[index] : nullptr;
}

std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> QBLAudioGeneratorPlaybackWindows::bufferForRole(const QString& role) const
{
    return bufferAtIndex(indexWithRole(QBLAudioGeneratorPlaybackBuffer::roleNamed(role)));
}

std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> QBLAudioGeneratorPlaybackWindows::bufferForFrame(uint64_t frame) const
{
    // A larger value would turn negative in the cast below.
    if (frame > uint64_t(INT64_MAX))
        return nullptr;
    for (const auto& buffer : m_buffers)
        if (buffer && buffer->snapshot().contains(int64_t(frame)))
            return buffer;
    return nullptr;
}

// Fills on the calling thread, for the stamp and start requested last and without look-ahead. A
// pointer that is null or not one of the three does nothing.
void QBLAudioGeneratorPlaybackWindows::loadBuffer(const QBLAudioGeneratorPlaybackBuffer* buffer)
{
    for (uint32_t i = 0; i < 3; ++i)
        if (buffer && m_buffers[i].get() == buffer)
            runFill(i, buffer->m_requested.load(std::memory_order_acquire),
                    buffer->m_first.load(std::memory_order_acquire), 0, nullptr);
}

void QBLAudioGeneratorPlaybackWindows::loadBufferAsynchronously(const QBLAudioGeneratorPlaybackBuffer* buffer)
{
    std::lock_guard render(m_renderLock);
    for (int i = 0; i < 3; ++i)
        if (buffer && m_buffers[i].get() == buffer)
            submit(i);
}

// The caller holds the render lock, which is what lets quiesce() rely on no submission following
// once m_closing is set.
void QBLAudioGeneratorPlaybackWindows::submit(int index, int64_t from, QBLConductorAudioProcessor* conductor)
{
    if (!m_rawFiller || m_closing.load(std::memory_order_acquire))
        return;
    const QBLAudioGeneratorPlaybackBuffer& b = *m_buffers[index];
    QBLAudioGeneratorFillQueue::Job job;
    job.windows = this;
    job.buffer = uint32_t(index);
    job.stamp = b.m_requested.load(std::memory_order_relaxed);
    job.first = b.m_first.load(std::memory_order_relaxed);
    job.from = from;
    job.conductor = conductor;
    // Counted before the hand-over, since a filler could finish the job before submit() returns.
    // When the queue is full the count is taken back, and the window stays unfilled until
    // something submits it again.
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (!m_rawFiller->submit(job)) {
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

// Finds where play will really go on after the window that starts at from. At 48000 Hz, with from
// 48000 and first 96000, an enabled forward landmark at 1.5 s (frame 72000) that jumps to 10 s
// moves the fill to frame 480000. Without a running conductor the window simply follows on.
int64_t QBLAudioGeneratorPlaybackWindows::lookahead(int64_t first, int64_t from, QBLConductorAudioProcessor* seen)
{
    const auto conductor = m_source.lookaheadConductor(seen);
    if (!conductor || !conductor->isRunning())
        return first;
    // The filler may wait for the conductor's edit lock; the render thread
    // never does.
    int64_t v = first;
    const uint64_t count = conductor->countOfLandmarks();
    for (uint64_t i = 0; i < count; ++i) {
        const auto landmark = conductor->objectInLandmarksAtIndex(i);
        if (!landmark || !landmark->isEnabled() || !landmark->jumpWhenForward())
            continue;
        const int64_t at = frameAt(landmark->location(), m_rate);
        if (from < at && at <= v)
            v = frameAt(landmark->jumpLocation(), m_rate);
    }
    return v;
}

void QBLAudioGeneratorPlaybackWindows::runFill(uint32_t index, uint64_t stamp, int64_t first, int64_t from,
                                               QBLConductorAudioProcessor* conductor)
{
    if (index >= 3 || !m_buffers[index] || m_closing.load(std::memory_order_acquire))
        return;
    QBLAudioGeneratorPlaybackBuffer& b = *m_buffers[index];
    // The source lock comes before the buffer's lock. Both are held until the stamp is published,
    // so the source cannot change halfway through a fill.
    const auto source = m_source.sourceLock();
    std::lock_guard fill(b);
    // The window was requested anew or emptied after this job was queued, so its start is out of
    // date.
    if (b.m_requested.load(std::memory_order_acquire) != stamp || b.m_count.load(std::memory_order_acquire) == 0)
        return;
    if (conductor)
        first = lookahead(first, from, conductor);
    b.clear();
    m_source.fillWindow(b, first);
    b.m_filledFirst.store(first, std::memory_order_release);
    // Stored last, so a snapshot that sees the stamp also sees the start and the samples. If a
    // newer request arrived during the fill, the stamps differ and these samples are not played.
    b.m_filled.store(stamp, std::memory_order_release);
}

void QBLAudioGeneratorPlaybackWindows::renderRealtime(QBLAudioBufferList& output, int64_t a, int64_t end,
                                                      bool reverse, QBLConductorAudioProcessor* conductor)
{
    // Only tried, because the render thread must not wait. On failure, as for an empty or negative
    // range, the output is left as it came in.
    std::unique_lock render(m_renderLock, std::try_to_lock);
    if (!render.owns_lock() || !m_hasBuffers.load(std::memory_order_acquire) || a < 0 || a >= end)
        return;
    const int64_t L = int64_t(m_length);
    uint64_t remaining = output.frames();
    uint64_t written = 0;
    // Each turn either copies frames or moves the windows; a filler moving
    // a window meanwhile can cost a turn, never an endless loop.
    for (int idle = 0; remaining > 0 && idle < 8;) {
        QBLAudioGeneratorPlaybackBuffer::Snapshot w[3];
        for (int i = 0; i < 3; ++i)
            w[i] = m_buffers[i]->snapshot();
        const int cur = indexWithRole(Role::Current);
        if (cur >= 0 && w[cur].contains(a)) {
            // Copies up to the window's end at most: with a window of frames 0 to 99, a at 90 and
            // 512 frames wanted, k is 10, and the next turn starts at frame 100 by moving the
            // windows.
            const uint64_t k = std::min<uint64_t>(remaining, uint64_t(w[cur].first + int64_t(w[cur].count) - a));
            if (w[cur].filled)
                output.copyFrames({uint64_t(a - w[cur].first), k}, *m_buffers[cur], written);
            // Counted even when the window is not filled: its frames are skipped rather than
            // waited for, so the rest of the block stays in time.
            remaining -= k;
            written += k;
            a += int64_t(k);
            if (a >= end)
                break;
            idle = 0;
            continue;
        }
        ++idle;
        int h = -1;
        for (int i = 0; i < 3 && h < 0; ++i)
            if (w[i].contains(a))
                h = i;
        const int next = indexWithRole(Role::Next);
        const int previous = indexWithRole(Role::Previous);
        if (h < 0 || cur < 0 || next < 0 || previous < 0) {
            // A jump outside every window: all three again, around it.
            if (m_rebuildClearsRunningState)
                m_lastRunning.store(false, std::memory_order_release);
            const int current = layOut(a);
            // The window under the playhead is queued ahead of the others, as it is needed first.
            submit(current);
            for (int i = 0; i < 3; ++i)
                if (i != current)
                    submit(i);
            continue;
        }
        QBLAudioGeneratorPlaybackBuffer& hb = *m_buffers[h];
        QBLAudioGeneratorPlaybackBuffer& cb = *m_buffers[cur];
        QBLAudioGeneratorPlaybackBuffer& nb = *m_buffers[next];
        QBLAudioGeneratorPlaybackBuffer& pb = *m_buffers[previous];
        // True in both directions when play has run on into the window ahead of it, which is
        // previous in reverse and next when going forward. Only then may a buffer need new frames.
        const bool backwards = reverse ? h == previous : h != previous;
        if (!backwards) {
            // The window holding the frame is the one on the far side of the
            // direction of play (a loop jump back, or a turn): relabel only.
            if (reverse) {
                pb.setRoleValue(Role::Next);
                cb.setRoleValue(Role::Previous);
            } else {
                // With windows at 0, 100 and 200 and a loop from the second back to frame 50, the
                // first becomes current, the second next, and the third, now farthest away,
                // previous.
                nb.setRoleValue(Role::Previous);
                cb.setRoleValue(Role::Next);
            }
            hb.setRoleValue(Role::Current);
            continue;
        }
        if (reverse) {
            // Going back from the window at 300 into the one at 200, with a length of 100, the
            // window at 400 is requested for 100 and becomes previous. Near the start v stops at
            // 0.
            const int64_t v = w[h].first > L ? w[h].first - L : 0;
            bool held = false;
            for (const auto& s : w)
                held = held || s.contains(v);
            // Frame v is already in one of the windows, as happens at the start of the timeline,
            // so changing the roles is enough and no fill is needed.
            if (held) {
                nb.setRoleValue(Role::Previous);
                cb.setRoleValue(Role::Next);
                hb.setRoleValue(Role::Current);
            } else {
                request(next, v, m_length);
                nb.setRoleValue(Role::Previous);
                cb.setRoleValue(Role::Next);
                hb.setRoleValue(Role::Current);
                submit(next);
            }
        } else {
            // Going on from the window at 100 into the one at 200, the buffer that held 0 is
            // requested for 300 and becomes next.
            const int64_t v = w[h].first + int64_t(w[h].count);
            request(previous, v, m_length);
            pb.setRoleValue(Role::Next);
            cb.setRoleValue(Role::Previous);
            hb.setRoleValue(Role::Current);
            // Passes the conductor and the start of the window now playing, so that the filler can
            // look for a jump inside it. Reverse play submits without them, as only forward jumps
            // are followed.
            submit(previous, w[h].first, conductor);
        }
    }
}

void QBLAudioGeneratorPlaybackWindows::finishBlock(QBLAudioBufferList& output, const QBLAudioStreamRenderInfo& info,
                                                   bool antiClickOnStart, bool antiClickOnStop)
{
    // Compares this block with the one before: the first running block after a stop may fade in,
    // and the first stopped block after a run may fade out. Blocks that are not realtime get no
    // fade but still update the state.
    const bool last = m_lastRunning.load(std::memory_order_acquire);
    if (info.isRealtime()) {
        if (!last && info.isRunning() && antiClickOnStart)
            output.fadeIn();
        else if (last && !info.isRunning() && antiClickOnStop)
            output.fadeOut();
    }
    m_lastRunning.store(info.isRunning(), std::memory_order_release);
}

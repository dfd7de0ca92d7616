/*
 * Gives each arrangement channel its own output channel, offline by asking the channels directly
 * and in realtime by copying from windows that fillWindow fills ahead of time. takeChannels
 * publishes the channel list as an immutable snapshot, so a fill or an offline pull works through
 * the list it took while a newer one is swapped in. initializeForRender sets the rate, allocates
 * the windows and measures the end before blocks are pulled. Rate and end are atomics because
 * fills, preparation and rendering share them across threads.
 */
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioGeneratorFillQueue.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"

#include <cmath>

QBL_REGISTER_CLASS(QBLAudioArrangementAudioGenerator, QBLAudioGenerator);

namespace {

// Windows longer than this are refused rather than allocated.
constexpr double kMaximumWindowFrames = double(uint64_t(1) << 26);

// Returns 0 for a length that is zero, negative, not a number or above the limit, and
// initializeForRender treats 0 as a failure. At 48000 Hz, 1 s gives 48000 frames, while 1400 s
// would be 67200000, above the 67108864 allowed, and gives 0.
uint64_t windowFrames(double rate, double seconds)
{
    const double frames = std::trunc(rate * seconds);
    return frames > 0 && frames <= kMaximumWindowFrames ? uint64_t(frames) : 0;
}

}  // namespace

QBLAudioArrangementAudioGenerator::QBLAudioArrangementAudioGenerator() : m_windows(*this, true) {}

QBLAudioArrangementAudioGenerator::~QBLAudioArrangementAudioGenerator()
{
    // Released in the body, while the channel list and the overrides that the windows call back
    // into still exist.
    m_windows.release();
}

bool QBLAudioArrangementAudioGenerator::init(QBLErrorRef* error)
{
    if (!QBLAudioGenerator::init(error))
        return false;
    m_arrangement = QBLAudioArrangement::arrangement();
    m_playbackBufferLength = 1.0;
    takeChannels();
    m_windows.setFiller(QBLAudioGeneratorFillQueue::sharedArrangementQueue());
    return true;
}

void QBLAudioArrangementAudioGenerator::setArrangement(const std::shared_ptr<QBLAudioArrangement>& arrangement)
{
    m_arrangement = arrangement;
    takeChannels();
}

// The new list is built before the lock is taken, so readers wait for a pointer swap at most. A
// reader still holding the previous list keeps its channels alive through it. Without an
// arrangement the published list is empty rather than null.
void QBLAudioArrangementAudioGenerator::takeChannels()
{
    auto list = std::make_shared<ChannelList>();
    if (m_arrangement)
        for (const auto& channel : m_arrangement->channels())
            list->push_back(channel);
    std::lock_guard lock(m_channelsLock);
    m_channels = std::move(list);
}

std::shared_ptr<const QBLAudioArrangementAudioGenerator::ChannelList> QBLAudioArrangementAudioGenerator::channelList() const
{
    std::lock_guard lock(m_channelsLock);
    return m_channels;
}

// Takes the latest end among channels with a positive length, locking one channel at a time. The
// end starts at 0, so content lying wholly before 0 yields 0. For example, an end of 2.5 s at
// 48000 Hz gives frame 120000.
int64_t QBLAudioArrangementAudioGenerator::measureEnd(const ChannelList& channels, double rate) const
{
    double end = 0;
    for (const auto& channel : channels) {
        std::lock_guard lock(channel->lock());
        const _NSDoubleRange range = channel->range();
        if (range.length > 0)
            end = std::max(end, range.location + range.length);
    }
    const double frames = std::round(end * rate);
    // The bound is checked before the cast because converting a double too large for int64_t is
    // undefined; a value that is not a number fails the first test and gives 0.
    return frames > 0 ? (frames < 9.0e18 ? int64_t(frames) : INT64_MAX) : 0;
}

bool QBLAudioArrangementAudioGenerator::initializeForRender(QBLErrorRef* error)
{
    const auto connection = outputConnection();
    const uint64_t outputs = connection ? connection->numberOfChannels() : 0;
    const uint64_t channels = m_arrangement ? uint64_t(m_arrangement->countOfChannels()) : 0;
    const QString action =
        cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")), identifier());
    // A missing connection counts as zero outputs, so it passes only when there are no arrangement
    // channels either.
    if (channels != outputs)
        return QBLFail<QBLAudioFileArrangerAudioGeneratorError>(error, 1, action);
    takeChannels();
    if (channels == 0) {
        m_windows.release();
        return true;
    }
    const double rate = connection->sampleRate();
    // Stored before the windows are allocated, because fillWindow turns frames into seconds with
    // it and writes nothing while it is 0.
    m_rate.store(rate, std::memory_order_release);
    const uint64_t frames = windowFrames(rate, m_playbackBufferLength);
    // Code 2 covers both an unusable window length and a failed allocation.
    if (frames == 0 || !m_windows.allocate(channels, frames, rate)) {
        m_windows.release();
        return QBLFail<QBLAudioFileArrangerAudioGeneratorError>(error, 2, action);
    }
    m_end.store(measureEnd(*channelList(), rate), std::memory_order_release);
    return true;
}

bool QBLAudioArrangementAudioGenerator::reset(QBLErrorRef*)
{
    m_windows.reset();
    return true;
}

bool QBLAudioArrangementAudioGenerator::uninitialize(QBLErrorRef* error)
{
    m_windows.release();
    return QBLAudioGenerator::uninitialize(error);
}

std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> QBLAudioArrangementAudioGenerator::newBuffer(uint64_t channels,
                                                                                             uint64_t frames)
{
    return PlaybackBuffer::withChannels(channels, frames);
}

// The render thread's conductor belongs to the same graph, which
// uninitializes this generator (ending its fills) before it goes.
std::shared_ptr<QBLConductorAudioProcessor> QBLAudioArrangementAudioGenerator::lookaheadConductor(
    QBLConductorAudioProcessor* seen)
{
    // An aliasing pointer with an empty owner: it touches no reference count and does not keep the
    // conductor alive.
    return std::shared_ptr<QBLConductorAudioProcessor>(std::shared_ptr<void>(), seen);
}

void QBLAudioArrangementAudioGenerator::fillWindow(QBLAudioGeneratorPlaybackBuffer& buffer, int64_t first)
{
    const auto channels = channelList();
    const double rate = m_rate.load(std::memory_order_acquire);
    if (!channels || !(rate > 0))
        return;
    const uint64_t frames = buffer.frameCapacity();
    // The window expressed in seconds: first 96000 with 48000 frames at 48000 Hz asks the channels
    // for 1 s starting at 2 s.
    const _NSDoubleRange range{double(first) / rate, double(frames) / rate};
    // The list may have been replaced since the windows were allocated, so the two counts can
    // differ.
    const size_t count = std::min<size_t>(channels->size(), buffer.numberOfChannels());
    for (size_t i = 0; i < count; ++i)
        if (!(*channels)[i]->getAudio(buffer.channel(i), frames, range))
            break;
    // Measured again after each fill, so that edits made during playback move the end that
    // realtime rendering sees.
    m_end.store(measureEnd(*channels, rate), std::memory_order_release);
}

void QBLAudioArrangementAudioGenerator::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&,
                                               QBLAudioStreamRenderInfo& info)
{
    const uint64_t n = buffer.frames();
    // Cleared first, so that every path below that writes nothing leaves silence.
    buffer.clearRange({0, n});
    // The first block after a stop is rendered only to be faded out; played
    // without the fade it would sound past the stop.
    if (!info.isRunning()
        && (!m_windows.lastRunningState() || (info.isRealtime() && !antiClickOnStop()))) {
        // Reached when the previous block was not running either, or in realtime when the stop
        // fade is off. The block is silent, so both fades are passed as off.
        m_windows.finishBlock(buffer, info, false, false);
        return;
    }
    const int64_t a = info.sampleTime();
    if (info.isRealtime()) {
        if (m_windows.hasBuffers())
            m_windows.renderRealtime(buffer, a, m_end.load(std::memory_order_acquire), info.isReverse(),
                                     info.conductor());
    } else if (m_windows.hasShape()) {
        if (const auto channels = channelList()) {
            // Offline pulls (jobs' threads) may wait for the channels.
            const double rate = m_rate.load(std::memory_order_acquire);
            // Measured afresh instead of read from m_end, so an offline pull counts the latest
            // edits. Only the block's start is tested: with the end at 120000, a block of 512 from
            // 119808 is still rendered.
            if (a >= 0 && a < measureEnd(*channels, rate)) {
                const _NSDoubleRange range{double(a) / rate, double(n) / rate};
                const size_t count = std::min<size_t>(channels->size(), buffer.numberOfChannels());
                for (size_t i = 0; i < count; ++i)
                    (*channels)[i]->getAudio(buffer.channel(i), n, range);
            }
        }
    }
    m_windows.finishBlock(buffer, info, antiClickOnStart(), antiClickOnStop());
}

void QBLAudioArrangementAudioGenerator::prepareForPlaybackFromLocation(double seconds)
{
    // Truncated to the frame that contains the location: 0.99999 s at 48000 Hz is 47999.52 and
    // gives 47999. Negative locations give 0, as does any finite location while the rate is still
    // 0.
    const double frame = std::trunc(seconds * m_rate.load(std::memory_order_acquire));
    prepareForPlaybackFromFrame(frame > 0 ? (frame < 9.0e18 ? int64_t(frame) : INT64_MAX) : 0);
}

void QBLAudioArrangementAudioGenerator::prepareForPlaybackFromFrame(int64_t frame)
{
    // The list and the end are renewed before the windows are prepared, because the window filled
    // during prepare reads that list.
    takeChannels();
    if (const auto channels = channelList())
        m_end.store(measureEnd(*channels, m_rate.load(std::memory_order_acquire)), std::memory_order_release);
    m_windows.prepare(frame);
}

std::shared_ptr<QBLAudioArrangementAudioGeneratorPlaybackBuffer> QBLAudioArrangementAudioGenerator::playbackBufferForRole(
    const QString& role) const
{
    // The downcast relies on newBuffer, which makes every buffer a PlaybackBuffer.
    return std::static_pointer_cast<PlaybackBuffer>(m_windows.bufferForRole(role));
}

std::shared_ptr<QBLAudioArrangementAudioGeneratorPlaybackBuffer> QBLAudioArrangementAudioGenerator::playbackBufferForFrame(
    uint64_t frame) const
{
    return std::static_pointer_cast<PlaybackBuffer>(m_windows.bufferForFrame(frame));
}

void QBLAudioArrangementAudioGenerator::asynchronouslyLoadPlaybackBuffer(const std::shared_ptr<PlaybackBuffer>& buffer)
{
    m_windows.loadBufferAsynchronously(buffer.get());
}

void QBLAudioArrangementAudioGenerator::loadPlaybackBuffer(const std::shared_ptr<PlaybackBuffer>& buffer)
{
    m_windows.loadBuffer(buffer.get());
}

QVariantMap QBLAudioArrangementAudioGenerator::settings() const
{
    QVariantMap settings = QBLAudioGenerator::settings();
    if (m_arrangement)
        settings.insert(QStringLiteral("arrangement"), m_arrangement->properties());
    return settings;
}

bool QBLAudioArrangementAudioGenerator::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    // The base class goes first; when it refuses the settings, the arrangement is left unchanged.
    if (!QBLAudioGenerator::setSettings(settings, error))
        return false;
    const auto it = settings.constFind(QStringLiteral("arrangement"));
    if (it != settings.constEnd() && m_arrangement) {
        m_arrangement->setProperties(it->toMap());
        // The arrangement is changed in place and may now hold other channels, so the snapshot is
        // taken again.
        takeChannels();
    }
    return true;
}

/*
 * Plays upstream audio at a variable rate through one gse engine per channel while scrubbing, and
 * passes the input straight through otherwise. In render each engine asks for source frames
 * through sourceRequest, and getAudio renders the upstream graph at the requested position,
 * sharing each pull between channels. A location is accepted only while disabled, so setLocation
 * has to come before setEnabled(true). Initialization, enabling and locating take m_enabledLock;
 * render only tries it.
 */
#include "project/processors/ScrubberAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"

#include <cmath>
#include <cstring>

QBL_REGISTER_CLASS(ScrubberAudioProcessor, QBLAudioProcessor);

ScrubberAudioProcessor::ScrubberAudioProcessor() = default;

ScrubberAudioProcessor::~ScrubberAudioProcessor()
{
    // The unique_ptr owns the engine struct, so gse__free has to run before the vector drops its
    // pointers.
    for (auto& engine : m_engines)
        gse__free(engine.get());
}

bool ScrubberAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_style = 1;
    m_maximumRate = 1.0;
    return true;
}

double ScrubberAudioProcessor::outputRate() const
{
    return m_sampleRate;
}

int ScrubberAudioProcessor::sourceRequest(gse__engine* engine, void* userData, float* destination, int32_t frames,
                                          int64_t first)
{
    auto* self = static_cast<ScrubberAudioProcessor*>(userData);
    uint64_t channel = 0;
    // An engine is recognised by its address, which stays fixed when m_engines grows because the
    // vector holds pointers. An unknown engine ends up with an index past the last channel, which
    // getAudio answers with silence.
    while (channel < self->m_engines.size() && self->m_engines[channel].get() != engine)
        ++channel;
    self->getAudio(channel, destination, first, uint64_t(std::max(0, frames)));
    return 0;
}

bool ScrubberAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    const uint64_t channels = output ? output->numberOfChannels() : 0;
    const double rate = output ? output->sampleRate() : 0;
    std::lock_guard lock(m_enabledLock);
    // Allocated before anything is released, so a failure leaves the existing engines and buffer
    // in place.
    auto buffer = QBLAudioBufferList::withChannels(channels, InputCapacity, error);
    if (!buffer)
        return false;
    for (auto& engine : m_engines)
        gse__free(engine.get());
    m_engines.clear();
    m_sampleRate = rate > 0 && std::isfinite(rate) ? rate : 0;
    for (uint64_t c = 0; c < channels; ++c) {
        auto engine = std::make_unique<gse__engine>();
        gse__init(engine.get(), this, &ScrubberAudioProcessor::sourceRequest, float(m_sampleRate));
        m_engines.push_back(std::move(engine));
    }
    // Fresh engines have nothing to fade out, so render passes the input through until scrubbing
    // is first enabled.
    m_didScrub = false;
    m_inputBuffer = std::move(buffer);
    // Laid out by slot, then channel, then frame, and allocated here so that the render thread
    // only copies.
    m_pulledSamples.assign(CachedRanges * size_t(channels) * CachedFrames, 0.0f);
    m_taken.assign(CachedRanges, std::vector<char>(size_t(channels), 0));
    for (PulledRange& range : m_pulled)
        range = PulledRange();
    if (const auto input = inputConnection()) {
        input->setSampleRate(rate);
        input->setNumberOfChannels(channels);
        // Engines choose their own request sizes, so upstream must be ready for InputCapacity
        // frames rather than the output's block size.
        input->setMaxFrames(InputCapacity);
    }
    return true;
}

bool ScrubberAudioProcessor::uninitialize(QBLErrorRef* error)
{
    std::lock_guard lock(m_enabledLock);
    m_inputBuffer.reset();
    for (auto& engine : m_engines)
        gse__free(engine.get());
    m_engines.clear();
    m_location.store(0, std::memory_order_release);
    return QBLAudioProcessor::uninitialize(error);
}

void ScrubberAudioProcessor::setMaximumRate(double rate)
{
    // The sign is dropped because scrubRateDidChange clamps between -m_maximumRate and
    // m_maximumRate, and std::clamp needs its bounds in order. A new limit applies from the next
    // rate change.
    if (std::isfinite(rate))
        m_maximumRate = std::abs(rate);
}

void ScrubberAudioProcessor::scrubRateDidChange(double rate)
{
    // With a limit of 1.0, a rate of -2.5 becomes -1.0 and marks the pulls as reverse; NaN becomes
    // 0, forward.
    const double clamped = std::isnan(rate) ? 0.0 : std::clamp(rate, -m_maximumRate, m_maximumRate);
    for (auto& engine : m_engines)
        gse__set_rate(engine.get(), clamped);
    m_reverse.store(rate < 0, std::memory_order_relaxed);
}

void ScrubberAudioProcessor::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    std::lock_guard lock(m_enabledLock);
    m_enabled.store(enabled, std::memory_order_release);
    if (enabled) {
        m_didScrub = true;
        return;
    }
    // m_didScrub stays set, so render keeps running the engines until the first one is no longer
    // active.
    for (auto& engine : m_engines)
        gse__stop(engine.get());
}

void ScrubberAudioProcessor::setLocation(double seconds)
{
    if (isEnabled() || !std::isfinite(seconds))
        return;
    // The engines may still be fading out on the render thread.
    std::lock_guard lock(m_enabledLock);
    const double frames = seconds * m_sampleRate;
    for (auto& engine : m_engines)
        gse__start_at(engine.get(), int32_t(std::min<uint64_t>(m_style, 3)), frames);
    // Read back from the first engine, which stands for all since each was given the same start. A
    // rate of 0 publishes nothing, avoiding a division by zero.
    if (!m_engines.empty() && m_sampleRate > 0)
        m_location.store(gse__location(m_engines.front().get()) / m_sampleRate, std::memory_order_release);
}

void ScrubberAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    std::unique_lock lock(m_enabledLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Being switched: silence rather than wait for the main thread.
        m_skippedBlocks.fetch_add(1, std::memory_order_relaxed);
        buffer.clear();
        return;
    }
    const bool scrubbing = !m_engines.empty() &&
                           (isEnabled() || (m_didScrub && gse__is_active(m_engines.front().get())));
    if (!scrubbing) {
        if (QBLAudioInputBus* bus = inputBus())
            bus->render(buffer, info);
        else
            buffer.clear();
        return;
    }
    // Points at the caller's object and is valid for this call alone; getAudio answers with
    // silence when it is null.
    m_renderInfo = &info;
    for (PulledRange& range : m_pulled)
        range.used = false;  // a new block pulls afresh
    const uint64_t channels = std::min<uint64_t>(buffer.numberOfChannels(), m_engines.size());
    for (uint64_t c = 0; c < channels; ++c)
        gse__render(m_engines[c].get(), buffer.channel(c), int32_t(buffer.frames()));
    // A block of four channels with two engines gets silence in channels 2 and 3.
    for (uint64_t c = channels; c < buffer.numberOfChannels(); ++c)
        buffer.clearChannel(c);
    m_renderInfo = nullptr;
    if (m_sampleRate > 0)
        m_location.store(gse__location(m_engines.front().get()) / m_sampleRate, std::memory_order_release);
}

void ScrubberAudioProcessor::getAudio(uint64_t channel, float* destination, int64_t first, uint64_t frames)
{
    frames = std::min<uint64_t>(frames, InputCapacity);
    const uint64_t channels = m_inputBuffer ? m_inputBuffer->numberOfChannels() : 0;
    if (channel >= channels || !m_renderInfo) {
        std::memset(destination, 0, size_t(frames) * sizeof(float));
        return;
    }
    // The engines of all channels ask for the same ranges in turn: one pull
    // serves each channel once, so the upstream graph renders each range once.
    if (frames <= CachedFrames) {
        for (size_t k = 0; k < CachedRanges; ++k) {
            PulledRange& range = m_pulled[k];
            // Only an identical range counts as a match. In stereo, channel 0 pulls the range at
            // 4800 and keeps it; channel 1 then finds it here, takenBy reaches 2 and the slot is
            // free again.
            if (!range.used || range.first != first || range.frames != frames || m_taken[k][channel])
                continue;
            std::memcpy(destination, &m_pulledSamples[(k * channels + channel) * CachedFrames],
                        size_t(frames) * sizeof(float));
            m_taken[k][channel] = 1;
            if (++range.takenBy == channels)
                range.used = false;
            return;
        }
    }

    QBLAudioStreamRenderInfo& info = *m_renderInfo;
    m_inputBuffer->setFrames(frames);
    // Upstream processors see `first` as their sample time, so automations follow the scrub
    // position; the pop below gives the caller's time back.
    info.pushSampleTime(first);
    info.setReverse(m_reverse.load(std::memory_order_relaxed));
    info.setRunning(true);
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(*m_inputBuffer, info);
    else
        m_inputBuffer->clear();
    info.setRunning(false);
    info.setReverse(false);
    info.popSampleTime();
    std::memcpy(destination, m_inputBuffer->channel(channel), size_t(frames) * sizeof(float));
    // A lone channel has nobody to share with, and a range longer than a slot is pulled again by
    // each channel.
    if (channels < 2 || frames > CachedFrames)
        return;

    // Keep it for the other channels, in a free slot or the oldest one.
    size_t slot = 0;
    for (size_t k = 0; k < CachedRanges; ++k) {
        if (!m_pulled[k].used) {
            slot = k;
            break;
        }
        // The order comes from a rising pull counter, so the smallest is the oldest. A channel
        // that had yet to read the replaced range pulls it again.
        if (m_pulled[k].order < m_pulled[slot].order)
            slot = k;
    }
    PulledRange& range = m_pulled[slot];
    // takenBy starts at 1 because the asking channel already has its copy.
    range = {first, frames, ++m_pullCount, 1, true};
    std::fill(m_taken[slot].begin(), m_taken[slot].end(), 0);
    m_taken[slot][channel] = 1;
    for (uint64_t c = 0; c < channels; ++c)
        std::memcpy(&m_pulledSamples[(slot * channels + c) * CachedFrames], m_inputBuffer->channel(c),
                    size_t(frames) * sizeof(float));
}

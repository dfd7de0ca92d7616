/*
 * Forwards the audio unchanged while feeding its first channel to a ptm module, whose callback
 * passes each result through the smoothing steps and out to atomics. Initialization and reset
 * build the module under m_lock, and uninitialize destroys it there; analyse merely tries that
 * lock and skips the block when it is taken. The callback runs inside analyse with the lock held,
 * so nothing it calls may take m_lock again, reset included. The ten-value semitone window belongs
 * to this object and outlives the module.
 */
#include "project/processors/QBLPitchDetectorAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/processors/PitchTrackingModule.h"

#include <algorithm>
#include <climits>
#include <cmath>

QBL_REGISTER_CLASS(QBLPitchDetectorAudioProcessor, QBLAudioProcessor);

QBLPitchDetectorAudioProcessor::QBLPitchDetectorAudioProcessor() = default;

QBLPitchDetectorAudioProcessor::~QBLPitchDetectorAudioProcessor()
{
    ptm::destroy(m_module);
}

bool QBLPitchDetectorAudioProcessor::init(QBLErrorRef* error)
{
    return QBLAudioProcessor::init(error);
}

void QBLPitchDetectorAudioProcessor::destroyModule()
{
    if (!m_module)
        return;
    // Refusals counted on the render thread are printed here, once per cause.
    for (int cause = 0; cause < ptm::processErrorCount; ++cause)
        if (!m_reported[cause] && m_module->error_counts[cause].load(std::memory_order_relaxed) > 0) {
            // The flag belongs to the processor, not the module, so a cause counted again by a
            // later module is not printed twice.
            m_reported[cause] = true;
            ptm::log_process_error(ptm::ProcessError(cause),
                                   m_module->error_values[cause].load(std::memory_order_relaxed));
        }
    ptm::destroy(m_module);
    m_module = nullptr;
}

void QBLPitchDetectorAudioProcessor::makeModule(double sampleRate)
{
    destroyModule();
    const uint64_t frames = analysisFrames();
    // The factor is 2^(-69/12): it takes the reference, semitone 69, down to the frequency of
    // semitone 0. The default 440 Hz gives about 8.176 Hz.
    const float f0 = float(referenceFrequency() * 0.018581361171917516);
    if (ptm::create(int(std::min<uint64_t>(frames, INT_MAX)), &m_module, sampleRate, f0) == 0)
        ptm::set_output_destination(m_module, &QBLPitchDetectorAudioProcessor::didDetect, this);
}

int QBLPitchDetectorAudioProcessor::fftSize() const
{
    return m_module ? m_module->fft_n : 0;
}

bool QBLPitchDetectorAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    if (input && output)
        input->conformToConnection(*output);
    std::lock_guard lock(m_lock);
    // Without an output the rate is 0, which also makes didDetectPower publish its values
    // unsmoothed.
    m_sampleRate = output ? output->sampleRate() : 0.0;
    m_initialized = true;
    makeModule(m_sampleRate);
    return true;
}

bool QBLPitchDetectorAudioProcessor::initializeForInput(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    // The reverse of initializeForRender: audio is pushed in here, so the input's format is the
    // given one and the output follows it.
    if (input && output)
        output->conformToConnection(*input);
    std::lock_guard lock(m_lock);
    m_sampleRate = input ? input->sampleRate() : 0.0;
    m_initialized = true;
    makeModule(m_sampleRate);
    return true;
}

bool QBLPitchDetectorAudioProcessor::uninitialize(QBLErrorRef*)
{
    std::lock_guard lock(m_lock);
    m_initialized = false;
    destroyModule();
    return true;
}

bool QBLPitchDetectorAudioProcessor::reset(QBLErrorRef* error)
{
    {
        // Before initialization there is no rate to make a module for: the
        // settings wait for it.
        std::lock_guard lock(m_lock);
        if (m_initialized)
            makeModule(m_sampleRate);
    }
    return QBLAudioProcessor::reset(error);
}

void QBLPitchDetectorAudioProcessor::setReferenceFrequency(double hz)
{
    // Stored ahead of reset, because makeModule reads the value back when it builds the new
    // module.
    m_referenceFrequency.store(hz, std::memory_order_relaxed);
    reset();
}

void QBLPitchDetectorAudioProcessor::setAnalysisFrames(uint64_t frames)
{
    m_analysisFrames.store(frames, std::memory_order_relaxed);
    reset();
}

void QBLPitchDetectorAudioProcessor::analyse(QBLAudioBufferList& buffer)
{
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock() || !m_module || buffer.numberOfChannels() == 0)
        return;
    ptm::process_input_samples(m_module, buffer.channel(0), int(std::min<uint64_t>(buffer.frames(), INT_MAX)), 0);
}

void QBLPitchDetectorAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&,
                                            QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    analyse(buffer);
}

void QBLPitchDetectorAudioProcessor::input(QBLAudioBufferList& buffer, QBLAudioInputBus&,
                                           QBLAudioStreamRenderInfo& info)
{
    // Analysed before the push, since a later processor may change the same buffer in place, as
    // the fader does.
    analyse(buffer);
    if (QBLAudioOutputBus* bus = outputBus())
        bus->input(buffer, info);
}

int QBLPitchDetectorAudioProcessor::didDetect(void* context, int64_t, int, float semitone, float level)
{
    auto* self = static_cast<QBLPitchDetectorAudioProcessor*>(context);
    self->didDetectSemitone(semitone);
    // Without a pitch the level is published as 0; otherwise decibels become a linear factor, so
    // -20 dB gives 0.1.
    self->didDetectPower(semitone != 0 ? float(std::pow(10.0, double(level) / 20)) : 0.0f);
    self->m_results.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void QBLPitchDetectorAudioProcessor::didDetectSemitone(float value)
{
    if (!isSemitoneSmoothingEnabled()) {
        m_semitone.store(value, std::memory_order_relaxed);
        return;
    }
    // The window starts as ten zeros, so a first pitch near 69 wins on its fifth result: five
    // against five, and the tie goes to the lowest slot.
    m_previous[m_cursor] = value;
    m_cursor = (m_cursor + 1) % 10;
    // The most frequent rounded value (the first seen on a tie) and the
    // mean of the raw values that round to it.
    float rounded[10];
    for (int k = 0; k < 10; ++k)
        rounded[k] = std::round(m_previous[k]);
    int best = 0, bestCount = 0;
    for (int k = 0; k < 10; ++k) {
        const int n = int(std::count(rounded, rounded + 10, rounded[k]));
        if (n > bestCount) {
            best = k;
            bestCount = n;
        }
    }
    double sum = 0;
    for (int k = 0; k < 10; ++k)
        if (rounded[k] == rounded[best])
            sum += double(m_previous[k]);
    const double m = sum / bestCount;
    const double current = m_semitone.load(std::memory_order_relaxed);
    if (std::round(m) != std::round(current)) {
        m_semitone.store(float(m), std::memory_order_relaxed);
    } else {
        const double n = std::round(current);
        // Within the same semitone this is the average of the old value and the new mean: 69.2 and
        // 69.4 give 69.3. A change of semitone is taken at once, without a glide.
        m_semitone.store(float(n + 0.5 * (m - std::round(m)) + 0.5 * (current - n)), std::memory_order_relaxed);
    }
}

void QBLPitchDetectorAudioProcessor::didDetectPower(float value)
{
    if (!isPowerSmoothingEnabled() || !(m_sampleRate > 0)) {
        m_power.store(value, std::memory_order_relaxed);
        return;
    }
    // The share of the old difference that remains after one result, falling to 1% over 0.3 s
    // whatever the block length. With 1024 frames at 48000 Hz it is about 0.72.
    const double keep = std::pow(0.01, double(analysisFrames()) / m_sampleRate * 3.3333333333333335);
    m_power.store(float(value + (m_power.load(std::memory_order_relaxed) - value) * keep), std::memory_order_relaxed);
}

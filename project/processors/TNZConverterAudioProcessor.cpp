/*
 * Resamples a pull stream: render() fills output blocks from frames already converted and pulls
 * input at the other rate when these run out. initializeForRender() builds the converter and both
 * work buffers; without a converter, convert() gives silence. A run begins with
 * m_nextRequestSampleTime at INT64_MAX and an empty range in m_renderedBuffer, a state that
 * initialization, reset() and restart() set up together. From there the request time advances by
 * the input frames pulled, while m_latencyCursor counts the output frames dropped at the start. A
 * jump in time or a failed block ends the run through restart().
 */
#include "project/processors/TNZConverterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLGraphBuffers.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/ConverterStart.h"
#include "platform/audiounits/TNZConverterEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>

QBL_REGISTER_CLASS(TNZConverterAudioProcessor, QBLAudioProcessor);

namespace {

const QString kInSampleRate = QStringLiteral("inSampleRate");
const QString kQuality = QStringLiteral("quality");
const QString kFilterType = QStringLiteral("filterType");
const QString kLatencyCompensationEnabled = QStringLiteral("latencyCompensationEnabled");
const QString kMinimumPhase = QStringLiteral("minimumPhase");

// Codes of TNZConverterAudioProcessorError.
enum RenderFailure {
    BlockTooLong = 1,      // more frames than the output connection's maximum
    InputTooLong = 2,      // the converter wanted more input than it was set up for
    NothingPrepared = 3,   // the converter refused the prepared block
    ChannelMismatch = 4,   // a block with another channel count
};

}  // namespace

// Defined here because destroying the unique_ptr to TNZConverterEngine needs the complete type,
// which the header only declares.
TNZConverterAudioProcessor::TNZConverterAudioProcessor() = default;
TNZConverterAudioProcessor::~TNZConverterAudioProcessor() = default;

bool TNZConverterAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    setQuality(0.5f);
    setFilterType(QStringLiteral("linearPhase"));
    return true;
}

bool TNZConverterAudioProcessor::setInSampleRate(double rate, QBLErrorRef*)
{
    if (isInitialized())
        return false;
    m_inSampleRate = rate;
    return true;
}

void TNZConverterAudioProcessor::setQuality(float quality)
{
    if (!isInitialized())
        m_quality = quality;
}

int TNZConverterAudioProcessor::qualityCode() const
{
    // Out-of-range and NaN qualities (from settings) are held to 0...1, so
    // the code stays 0...4 and the conversion is defined.
    float q = m_quality;
    // Written as a negated test because NaN fails every ordered comparison; q < 0 would let it
    // through.
    if (!(q >= 0.0f))
        q = 0.0f;
    q = std::min(q, 1.0f);
    // 0.5 gives 2, 0.6 gives 2.4 and so 2, 0.7 gives 2.8 and so 3.
    return int(std::roundf(q * 4.0f));
}

QVariantMap TNZConverterAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    settings.insert(kInSampleRate, m_inSampleRate);
    settings.insert(kQuality, double(m_quality));
    settings.insert(kFilterType, m_filterType);
    settings.insert(kLatencyCompensationEnabled, isLatencyCompensationEnabled());
    return settings;
}

bool TNZConverterAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    const auto rate = settings.constFind(kInSampleRate);
    // An unchanged rate is skipped before the setter is asked, so restoring the same rate on an
    // initialized processor succeeds. A different one fails there, and the entries below are then
    // not applied.
    if (rate != settings.cend() && rate->toDouble() != m_inSampleRate && !setInSampleRate(rate->toDouble()))
        return QBLFail<QBLAudioProcessorError>(
            error, 1, QBLLocalizedString(QStringLiteral("TNZConverterAudioProcessor_action_settingInSampleRate")));
    if (const auto quality = settings.constFind(kQuality); quality != settings.cend())
        setQuality(quality->toFloat());
    // Unlike the quality, the filter type is stored even while initialized; it reaches the
    // converter at the next initializeForRender(), where it becomes part of the Setup.
    if (const auto filter = settings.constFind(kFilterType); filter != settings.cend())
        setFilterType(filter->toString());
    if (const auto compensation = settings.constFind(kLatencyCompensationEnabled); compensation != settings.cend())
        setLatencyCompensationEnabled(compensation->toBool());
    return true;
}

bool TNZConverterAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    const double outRate = output ? output->sampleRate() : 0;
    if (m_inSampleRate == 0)
        m_inSampleRate = outRate;
    m_outSampleRate = outRate;
    m_latencyCursor = 0;
    m_ahead = 0;
    m_didCompensate = false;
    m_expectedSampleTime = 0;
    m_nextRequestSampleTime = INT64_MAX;
    m_renderErrorCode.store(0, std::memory_order_relaxed);

    auto release = [this] {
        m_engine.reset();
        m_inputBuffer.reset();
        m_renderedBuffer.reset();
        m_latency = 0;
    };
    // Having nothing to convert counts as success: with the converter released, convert() answers
    // each block with silence.
    if (!output || output->numberOfChannels() == 0) {
        release();
        return true;
    }
    const QString setupAction = QStringLiteral("Setting up the TNZ SRC");
    // The library counts in 32 bits; a larger format would be cut short.
    if (output->maxFrames() > UINT_MAX || output->numberOfChannels() > UINT_MAX) {
        release();
        return QBLFail<QBLAudioProcessorError>(error, 1, setupAction);
    }
    // Holds every value that setupPrepared() receives, so a change to one of them, offline
    // rendering included, leads to a new converter. A further set-up value must be added to Setup
    // too, or a converter with the old value would be kept.
    const Setup setup{m_inSampleRate,
                      outRate,
                      unsigned(output->maxFrames()),
                      unsigned(output->numberOfChannels()),
                      qualityCode(),
                      m_filterType == kMinimumPhase ? 1 : 0,
                      m_offlineRender};
    // A processor reached over two paths is initialized twice: the second
    // time keeps the converter it already has for the same set-up.
    if (m_engine && setup == m_setup) {
        m_engine->clear();
    } else {
        // The old converter goes first, so a failed set-up leaves none behind. m_setup is written
        // only after success and means something only while m_engine exists.
        release();
        auto engine = std::make_unique<TNZConverterEngine>();
        const int16_t code = engine->setupPrepared(setup.inRate, setup.outRate, setup.maxFrames, setup.channels,
                                                   setup.quality, setup.filter, setup.offline);
        if (code != 0)
            return QBLFail<QBLAudioProcessorError>(error, code, setupAction);
        m_engine = std::move(engine);
        m_setup = setup;
    }
    m_latency = uint64_t(m_engine->getLatencyInSamps());
    m_historyFrames = m_engine->getFilterLengthInSamps();

    // The most input one prepared block may ask for, hence both the limit given to the input
    // connection and the size of m_inputBuffer. It differs from the output's maximum: from 96000
    // to 48000, each output frame takes about two input frames.
    const uint64_t sourceMax = m_engine->getSourceLengthMax();
    if (const auto input = inputConnection()) {
        input->setSampleRate(m_inSampleRate);
        input->setNumberOfChannels(setup.channels);
        input->setMaxFrames(sourceMax);
    }
    if (!QBLEnsureWorkBuffer(m_inputBuffer, setup.channels, sourceMax, error)
        || !QBLEnsureWorkBuffer(m_renderedBuffer, setup.channels, setup.maxFrames, error)) {
        release();
        return false;
    }
    m_renderedBuffer->setRange({});
    m_wasRunning = false;
    return true;
}

bool TNZConverterAudioProcessor::uninitialize(QBLErrorRef* error)
{
    m_inputBuffer.reset();
    m_renderedBuffer.reset();
    m_engine.reset();
    m_latency = 0;
    return QBLAudioProcessor::uninitialize(error);
}

bool TNZConverterAudioProcessor::reset(QBLErrorRef* error)
{
    if (m_engine) {
        if (const int16_t code = m_engine->clear(); code != 0)
            return QBLFail<QBLAudioProcessorError>(error, code, QStringLiteral("Resetting TNZ SRC"));
    }
    m_latencyCursor = 0;
    m_ahead = 0;
    m_didCompensate = false;
    m_expectedSampleTime = 0;
    m_nextRequestSampleTime = INT64_MAX;
    // With this forgotten, a stopped block right after a reset is silenced and not treated as the
    // moment of stopping.
    m_wasRunning = false;
    // Frames converted before the reset would otherwise play first after it.
    if (m_renderedBuffer)
        m_renderedBuffer->setRange({});
    m_renderErrorCode.store(0, std::memory_order_relaxed);
    return true;
}

// Ends the run but, unlike reset(), keeps the recorded error, m_wasRunning and
// m_expectedSampleTime. Needs the converter and m_renderedBuffer, which holds because it is
// reached only after convert() has found m_engine.
void TNZConverterAudioProcessor::restart()
{
    m_engine->clear();
    m_renderedBuffer->setRange({});
    m_latencyCursor = 0;
    m_ahead = 0;
    m_didCompensate = false;
    m_nextRequestSampleTime = INT64_MAX;
}

void TNZConverterAudioProcessor::failRender(QBLAudioBufferList& buffer, uint64_t written, int code)
{
    buffer.clearRange({written, buffer.frames() - written});
    int none = 0;
    // Stores the code only while none is recorded, so the first failure is not overwritten by
    // later ones. 0 stands for none, which is why the codes start at 1.
    m_renderErrorCode.compare_exchange_strong(none, code, std::memory_order_relaxed);
    // The conversion has lost its place: the next block starts it over at
    // its own sample time.
    restart();
}

QBLErrorRef TNZConverterAudioProcessor::renderError() const
{
    const int code = m_renderErrorCode.load(std::memory_order_relaxed);
    if (code == 0)
        return nullptr;
    return TNZConverterAudioProcessorError::errorWithCode(
        code, QBLLocalizedString(QStringLiteral("TNZConverterAudioProcessor_action_rendering")));
}

void TNZConverterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    // Must be worked out before m_wasRunning is overwritten. It is true only for the first stopped
    // block after a running one.
    const bool stopBlock = m_wasRunning && !info.isRunning();
    m_wasRunning = info.isRunning();
    // Upstream still sees the stopped block; what comes back is input read
    // ahead while running, past the stop.
    convert(buffer, info);
    if (!info.isRunning() && m_engine) {
        // A stopped block is silenced unless it is the first one and fadesOutOnStop is set. That
        // one fades when the rates differ and with equal rates stays as convert() left it.
        if (!stopBlock || !fadesOutOnStop())
            buffer.clear();
        else if (m_setup.inRate != m_setup.outRate)
            buffer.fadeOut();
    }
}

void TNZConverterAudioProcessor::convert(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const uint64_t frames = buffer.frames();
    if (!m_engine) {
        buffer.clear();
        return;
    }
    if (info.isRunning()) {
        // A jump in the output's time line: what is converted belongs
        // elsewhere, so the conversion starts over.
        if (info.sampleTime() != m_expectedSampleTime)
            restart();
        // Set before the checks below, so that after a failed block the next one in sequence is
        // not taken for a jump. A block of 512 frames at 1000 makes 1512 the expected time.
        // Stopped blocks neither test nor move this mark.
        m_expectedSampleTime = info.sampleTime() + int64_t(frames);
    }
    if (buffer.numberOfChannels() != m_setup.channels)
        return failRender(buffer, 0, ChannelMismatch);
    if (frames > m_setup.maxFrames)
        return failRender(buffer, 0, BlockTooLong);

    uint64_t written = 0;
    // Example: a block of 512 finds 100 frames left over and takes them, refills with 512 more and
    // takes 412. The range is then {412, 100}, which the next block uses first.
    while (written < frames) {
        const _NSLongRange range = m_renderedBuffer->range();
        if (range.length > 0) {
            const uint64_t n = std::min(range.length, frames - written);
            buffer.copyFrames({range.location, n}, *m_renderedBuffer, written);
            m_renderedBuffer->setRange({range.location + n, range.length - n});
            written += n;
            continue;
        }

        unsigned needed = 0;
        // Converts a whole block even if only part of it is still open; the surplus waits in the
        // range of m_renderedBuffer.
        if (const int16_t code = m_engine->prepare(unsigned(frames), needed); code != 0)
            return failRender(buffer, written, code == 2 ? InputTooLong : BlockTooLong);
        m_inputBuffer->setFrames(needed);
        m_renderedBuffer->setFrames(frames);
        if (m_nextRequestSampleTime == INT64_MAX) {
            // Started ahead of the block on the input before it, so the
            // block sounds as it does in a conversion run from the start.
            const ConverterStart from =
                converterStart(info.sampleTime(), m_setup.inRate, m_setup.outRate, m_historyFrames);
            // If a block at 1000 gets a start whose output is 900, 100 frames are converted ahead
            // and dropped below. from.output must not lie after the block's time, since m_ahead is
            // unsigned. The range is empty whenever the mark is INT64_MAX, so a run starts at the
            // first frame of a block.
            m_nextRequestSampleTime = from.input;
            m_ahead = uint64_t(info.sampleTime() - from.output);
        }
        if (needed > 0) {
            // The input is asked in its own time line, counted in input frames, so the time is
            // swapped for the pull and restored before any later return. If needed is 0 nothing is
            // pulled, but the conversion below still runs.
            info.pushSampleTime(m_nextRequestSampleTime);
            if (QBLAudioInputBus* input = inputBus())
                input->render(*m_inputBuffer, info);
            else
                m_inputBuffer->clear();
            info.popSampleTime();
            m_nextRequestSampleTime += int64_t(needed);
        }
        if (m_engine->processPrepared(m_inputBuffer->audioBufferList(), m_renderedBuffer->audioBufferList()) != 0)
            return failRender(buffer, written, NothingPrepared);

        // While the frames converted ahead and the latency are being
        // dropped, exactly the frames still owed are skipped, whatever the
        // block sizes.
        _NSLongRange fresh{0, frames};
        const uint64_t skipped = m_ahead + (isLatencyCompensationEnabled() ? m_latency : 0);
        if (!m_didCompensate) {
            // With 100 frames ahead, a latency of 600 and blocks of 512, 700 frames are owed: the
            // first refill drops 512 and delivers nothing, the second drops 188 and leaves {188,
            // 324}. The inner minimum keeps the unsigned difference from wrapping if compensation
            // is switched off midway. Once m_didCompensate is set, switching it has no effect
            // until the next run.
            const uint64_t owed = skipped - std::min(m_latencyCursor, skipped);
            const uint64_t dropped = std::min(owed, frames);
            m_latencyCursor += dropped;
            fresh = {dropped, frames - dropped};
            m_didCompensate = m_latencyCursor >= skipped;
        }
        m_renderedBuffer->setRange(fresh);
    }
}

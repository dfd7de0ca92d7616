#include "project/processors/APLConverterAudioProcessor.h"

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/BuiltInUnits.h"
#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/ConverterStart.h"

#include <cmath>

QBL_REGISTER_CLASS(APLConverterAudioProcessor, APLAudioUnitAudioProcessor);

float APLRenderQuality(const APLAudioUnitAudioProcessor& processor)
{
    uint32_t value = 0;
    if (!processor.getUnsignedIntValue(value, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0))
        return 0;
    return float(value) / 127.0f;
}

void APLSetRenderQuality(APLAudioUnitAudioProcessor& processor, float quality)
{
    const float scaled = quality * 127.0f;
    const uint32_t value = scaled > 0 ? uint32_t(std::min(scaled, 4294967295.0f)) : 0;
    processor.setUnsignedIntValue(value, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0);
}

bool APLConverterAudioProcessor::init(QBLErrorRef* error)
{
    return APLAudioUnitAudioProcessor::init(error)
        && setComponent(kAudioUnitType_FormatConverter, BuiltInUnits::kConverter, kAudioUnitManufacturer_Apple, error);
}

bool APLConverterAudioProcessor::setInSampleRate(double rate, QBLErrorRef*)
{
    if (isInitialized())
        return false;
    m_inSampleRate = rate;
    return true;
}

float APLConverterAudioProcessor::quality() const
{
    return APLRenderQuality(*this);
}

void APLConverterAudioProcessor::setQuality(float quality)
{
    APLSetRenderQuality(*this, quality);
}

uint32_t APLConverterAudioProcessor::complexity() const
{
    uint32_t value = 0;
    if (!getUnsignedIntValue(value, kAudioUnitProperty_SampleRateConverterComplexity, kAudioUnitScope_Global, 0))
        return 0;
    return value;
}

void APLConverterAudioProcessor::setComplexity(uint32_t complexity)
{
    setUnsignedIntValue(complexity, kAudioUnitProperty_SampleRateConverterComplexity, kAudioUnitScope_Global, 0);
}

QVariant APLConverterAudioProcessor::valueForParameterKey(const QString& key) const
{
    if (key == QLatin1String("quality"))
        return quality();
    if (key == QLatin1String("complexity"))
        return complexity();
    if (key == QLatin1String("inSampleRate"))
        return m_inSampleRate;
    return APLAudioUnitAudioProcessor::valueForParameterKey(key);
}

void APLConverterAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("quality"))
        return setQuality(value.toFloat());
    if (key == QLatin1String("complexity"))
        return setComplexity(value.toUInt());
    if (key == QLatin1String("inSampleRate")) {
        setInSampleRate(value.toDouble());
        return;
    }
    APLAudioUnitAudioProcessor::setValue(value, key);
}

bool APLConverterAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    const uint64_t channels = output ? output->numberOfChannels() : 0;
    if (channels == 0)
        return true;
    const double rate = output->sampleRate();
    if (rate == 0 || !audioUnit())
        return true;
    setOutputSampleRate(rate);
    if (m_inSampleRate == 0)
        m_inSampleRate = rate;
    m_passesThrough = m_inSampleRate == rate;
    if (m_passesThrough) {
        // Initialized before at another rate (a processor reached over two
        // paths, or a rate that changed): its engine goes.
        audioUnit()->uninitialize();
    } else {
        if (!configureUnit(rate, m_inSampleRate, uint32_t(channels), output->maxFrames(), false, error))
            return false;
        if (!makeLatencyBuffer(channels, output->maxFrames(), error)) {
            audioUnit()->uninitialize();
            return false;
        }
    }
    if (const auto input = inputConnection()) {
        input->setSampleRate(m_inSampleRate);
        input->setNumberOfChannels(channels);
        input->setMaxFrames(uint64_t(m_inSampleRate / rate * double(output->maxFrames()) * 1.1));
    }
    m_nextConvertedSampleTime = INT64_MAX;
    m_wasRunning = false;
    m_nextOutputSampleTime = INT64_MAX;
    double reach = 0;
    m_historyFrames = getDoubleValue(reach, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0) && reach > 0
                          ? reach * rate
                          : 0.0;
    return true;
}

bool APLConverterAudioProcessor::initializeForInput(QBLErrorRef* error)
{
    return QBLFail<QBLAudioProcessorError>(error, 6,
                                           QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForInput")));
}

void APLConverterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus,
                                        QBLAudioStreamRenderInfo& info)
{
    const double rate = outputSampleRate();
    if (m_passesThrough && isEnabled() && rate > 0) {
        renderPassingThrough(buffer, info);
        return;
    }
    AudioUnitInstance* unit = audioUnit();
    if (info.isRunning() && unit && unit->isInitialized() && isEnabled() && rate > 0) {
        const int64_t t = info.sampleTime();
        // Found here rather than in the input request, which runs inside
        // the unit's render: too late to clear the unit and prime it again.
        // Without that the engine's phase and history would carry over from
        // whatever was pulled before, stopped blocks included.
        uint64_t ahead = 0;
        if (!m_wasRunning || t != m_nextOutputSampleTime) {
            unit->reset(kAudioUnitScope_Global, 0);
            primeAtNextRunningBlock();
            // Started ahead of the block on the input before it, so the
            // block sounds as it does in a conversion run from the start.
            const ConverterStart from = converterStart(t, m_inSampleRate, rate, m_historyFrames);
            m_nextConvertedSampleTime = from.input;
            ahead = uint64_t(t - from.output);
        }
        m_nextOutputSampleTime = t + int64_t(buffer.frames());
        if (ahead > 0)
            discardOutput(ahead, info);
    } else if (!info.isRunning() && rate > 0) {
        // A stopped pull still carries its block's time upstream, mapped.
        m_nextConvertedSampleTime = std::llround(double(info.sampleTime()) / rate * m_inSampleRate);
    }
    const bool stopBlock = m_wasRunning && !info.isRunning();
    m_wasRunning = info.isRunning();
    APLAudioUnitAudioProcessor::render(buffer, bus, info);
    // The unit was still pulled (upstream sees the stopped block), but what
    // it gives back is the input it read ahead while running, past the stop.
    if (!info.isRunning() && unit && unit->isInitialized() && isEnabled() && rate > 0) {
        if (!stopBlock || !fadesOutOnStop())
            buffer.clear();
        else if (m_inSampleRate != rate)
            buffer.fadeOut();
    }
}

// What the unit gives at one rate: the input, on the block's own time line,
// and stopped blocks as render() makes them.
void APLConverterAudioProcessor::renderPassingThrough(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const bool stopBlock = m_wasRunning && !info.isRunning();
    m_wasRunning = info.isRunning();
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    if (!info.isRunning() && (!stopBlock || !fadesOutOnStop()))
        buffer.clear();
}

void APLConverterAudioProcessor::renderCallback(QBLAudioBufferList& buffer)
{
    QBLAudioStreamRenderInfo* info = renderCallbackInfo();
    QBLAudioInputBus* bus = inputBus();
    if (!info || !bus) {
        buffer.clear();
        return;
    }
    info->pushSampleTime(m_nextConvertedSampleTime);
    bus->render(buffer, *info);
    info->popSampleTime();
    if (info->isRunning())
        m_nextConvertedSampleTime += int64_t(buffer.frames());
}

/*
 * Runs the units that change speed or pitch and feeds them input at their own pace. When a unit
 * needs source audio, renderCallback hands the request to APLSpeedRequests, which keeps a source
 * position apart from the output position and pulls the input bus there. Each initializeForRender
 * restarts that position, so the next pull derives it anew from the output time and the playback
 * rate.
 */
#include "project/processors/APLSpeedAudioProcessors.h"

#include "platform/audiounits/BuiltInUnits.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "project/processors/APLConverterAudioProcessor.h"

QBL_REGISTER_CLASS(APLTimePitchAudioProcessor, APLAudioUnitAudioProcessor);
QBL_REGISTER_CLASS(APLNewTimePitchAudioProcessor, APLTimePitchAudioProcessor);
QBL_REGISTER_CLASS(APLVarispeedAudioProcessor, APLAudioUnitAudioProcessor);

void APLSpeedRequests::pull(APLAudioUnitAudioProcessor& processor, QBLAudioBufferList& buffer,
                            QBLAudioStreamRenderInfo* info, float playbackRate)
{
    QBLAudioInputBus* bus = processor.inputBus();
    // Without a render info or an input the unit gets silence, and m_firstRender stays set, so the
    // position is still taken from the first request that can be served.
    if (!info || !bus) {
        buffer.clear();
        return;
    }
    // At rate 2 and output frame 48000 the source starts at frame 96000; after a pull of 512
    // frames the next one reads from 96512. The rate counts only here: a later change alters how
    // much the unit asks for, and the position follows without a jump.
    if (m_firstRender) {
        m_sampleTime = int64_t(double(playbackRate) * double(info->sampleTime()));
        m_firstRender = false;
    }
    // The input must see the source position, while the caller's info has to come back with its
    // output time, so push and pop stay paired around the render.
    info->pushSampleTime(m_sampleTime);
    bus->render(buffer, *info);
    info->popSampleTime();
    m_sampleTime += int64_t(buffer.frames());
}

// Time-pitch -------------------------------------------------------------------

bool APLTimePitchAudioProcessor::init(QBLErrorRef* error)
{
    return APLAudioUnitAudioProcessor::init(error)
        && setComponent(kAudioUnitType_FormatConverter, BuiltInUnits::kTimePitch, kAudioUnitManufacturer_Apple, error);
}

float APLTimePitchAudioProcessor::quality() const
{
    return APLRenderQuality(*this);
}

void APLTimePitchAudioProcessor::setQuality(float quality)
{
    APLSetRenderQuality(*this, quality);
}

QVariant APLTimePitchAudioProcessor::valueForParameterKey(const QString& key) const
{
    // Quality is not among the keyedParameters, so it is caught here before the base class looks
    // the key up.
    if (key == QLatin1String("quality"))
        return quality();
    return APLAudioUnitAudioProcessor::valueForParameterKey(key);
}

void APLTimePitchAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("quality"))
        return setQuality(value.toFloat());
    APLAudioUnitAudioProcessor::setValue(value, key);
}

bool APLTimePitchAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    m_requests.restart();
    return APLAudioUnitAudioProcessor::initializeForRender(error);
}

void APLTimePitchAudioProcessor::renderCallback(QBLAudioBufferList& buffer)
{
    m_requests.pull(*this, buffer, renderCallbackInfo(), playbackRate());
}

bool APLNewTimePitchAudioProcessor::init(QBLErrorRef* error)
{
    // The parent's init has already chosen the other time-pitch unit; this call must come after it
    // to put the new one in its place.
    return APLTimePitchAudioProcessor::init(error)
        && setComponent(kAudioUnitType_FormatConverter, BuiltInUnits::kNewTimePitch, kAudioUnitManufacturer_Apple,
                        error);
}

// Varispeed --------------------------------------------------------------------

bool APLVarispeedAudioProcessor::init(QBLErrorRef* error)
{
    return APLAudioUnitAudioProcessor::init(error)
        && setComponent(kAudioUnitType_FormatConverter, BuiltInUnits::kVarispeed, kAudioUnitManufacturer_Apple, error);
}

float APLVarispeedAudioProcessor::quality() const
{
    return APLRenderQuality(*this);
}

void APLVarispeedAudioProcessor::setQuality(float quality)
{
    APLSetRenderQuality(*this, quality);
}

QVariant APLVarispeedAudioProcessor::valueForParameterKey(const QString& key) const
{
    if (key == QLatin1String("quality"))
        return quality();
    return APLAudioUnitAudioProcessor::valueForParameterKey(key);
}

void APLVarispeedAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("quality"))
        return setQuality(value.toFloat());
    APLAudioUnitAudioProcessor::setValue(value, key);
}

bool APLVarispeedAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    m_requests.restart();
    return APLAudioUnitAudioProcessor::initializeForRender(error);
}

void APLVarispeedAudioProcessor::renderCallback(QBLAudioBufferList& buffer)
{
    m_requests.pull(*this, buffer, renderCallbackInfo(), playbackRate());
}

void APLVarispeedAudioProcessor::setResamplerOnDemand(bool onDemand)
{
    setUnsignedIntValue(onDemand ? 1 : 0, BuiltInUnits::kVarispeedProperty_ResamplerOnDemand, kAudioUnitScope_Global, 0);
}

bool APLVarispeedAudioProcessor::prepareResamplers(const QBLAudioStream& stream, QBLErrorRef* error)
{
    // Processors of other kinds are skipped. The first failure ends the loop with its error, and
    // varispeeds handled before it keep their resampler.
    for (const auto& processor : stream.processors())
        if (auto* varispeed = dynamic_cast<APLVarispeedAudioProcessor*>(processor.get()))
            if (!varispeed->setUnsignedIntValue(1, BuiltInUnits::kVarispeedProperty_MakeResampler,
                                                kAudioUnitScope_Global, 0, error))
                return false;
    return true;
}

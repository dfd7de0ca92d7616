/*
 * Pulls a block from the input bus, or clears it when there is none, and passes it to the loudness
 * measurement with the channel index of five speaker roles. Initialization derives the roles from
 * the output's channel count and prepares the measurement for its rate and block size. The roles
 * are relaxed atomics, so render copies them once per block while other threads may read them.
 */
#include "project/meters/QBLLUMeterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <cmath>

QBL_REGISTER_CLASS(QBLLUMeterAudioProcessor, QBLAudioProcessor);

bool QBLLUMeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    for (auto& role : m_roles)
        role.store(0, std::memory_order_relaxed);
    setMeasurementType(QStringLiteral("shortTerm"));
    return true;
}

void QBLLUMeterAudioProcessor::setMeasurementType(const QString& type)
{
    // Qt compares a null and an empty string as equal, so the isNull test lets a change between
    // the two through.
    if (type == m_measurementType && type.isNull() == m_measurementType.isNull())
        return;
    m_measurementType = type;
    m_measurement.requestMode(loudnessModeForName(type));
}

LoudnessMeasurement<double>::Design QBLLUMeterAudioProcessor::design(double fs)
{
    return LoudnessMeasurement<double>::kWeighting(fs);
}

bool QBLLUMeterAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto output = outputConnection();
    // Succeeds without an output, leaving the roles and the measurement as they were.
    if (!output)
        return true;
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    const uint64_t channels = output->numberOfChannels();
    // Five channels are L R C Ls Rs; from six on, the order is L R C LFE Ls
    // Rs ..., and the LFE counts in no role.
    const int64_t surround = channels > 5 ? 4 : 3;
    // Two channels give 0, 1 and three times NoChannel; six give 0, 1, 2, 4, 5.
    const int64_t roles[5] = {0, 1, channels > 2 ? 2 : NoChannel, channels > 4 ? surround : NoChannel,
                              channels > 4 ? surround + 1 : NoChannel};
    for (int r = 0; r < 5; ++r)
        m_roles[r].store(roles[r], std::memory_order_relaxed);
    const double rate = output->sampleRate();
    m_measurement.prepare(design(rate), channels, output->maxFrames(), rate);
    return true;
}

bool QBLLUMeterAudioProcessor::uninitialize(QBLErrorRef* error)
{
    m_measurement.release();
    return QBLAudioProcessor::uninitialize(error);
}

bool QBLLUMeterAudioProcessor::reset(QBLErrorRef* error)
{
    m_measurement.reset();
    return QBLAudioProcessor::reset(error);
}

void QBLLUMeterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    std::array<int64_t, 5> roles;
    for (int r = 0; r < 5; ++r)
        roles[r] = m_roles[r].load(std::memory_order_relaxed);
    m_measurement.process(buffer, roles);
}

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
    if (type == m_measurementType && type.isNull() == m_measurementType.isNull())
        return;
    m_measurementType = type;
    m_measurement.requestMode(loudnessModeForName(type));
}

LoudnessMeasurement<double>::Design QBLLUMeterAudioProcessor::design(double fs)
{
    LoudnessMeasurement<double>::Design d;
    {
        const double w = 2.0 * M_PI * 1500.0 / fs;
        const double A = std::pow(10.0, 4.0 / 40.0);
        const double sn = std::sin(w), cs = std::cos(w);
        const double alpha = sn / (2.0 * M_SQRT1_2);
        const double sqA2 = 2.0 * std::sqrt(A) * alpha;
        const double b0 = A * ((A + 1) + (A - 1) * cs + sqA2);
        const double b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        const double b2 = A * ((A + 1) + (A - 1) * cs - sqA2);
        const double a0 = (A + 1) - (A - 1) * cs + sqA2;
        const double a1 = 2 * ((A - 1) - (A + 1) * cs);
        const double a2 = (A + 1) - (A - 1) * cs - sqA2;
        d.shelf = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    }
    {
        // The BS.1770 high-pass: 38.135 Hz, Q 0.5003, its gain trimmed so
        // 1 kHz passes at unity.
        const double w = 239.6122302906951 / fs;
        const double sn = std::sin(w), cs = std::cos(w);
        const double alpha = sn / 1.000654074646642;
        const double g = 1.004994898714703;
        const double b0 = g * (1 + cs) / 2, b1 = -g * (1 + cs), b2 = g * (1 + cs) / 2;
        const double a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        d.highPass = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    }
    return d;
}

bool QBLLUMeterAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto output = outputConnection();
    if (!output)
        return true;
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    const uint64_t channels = output->numberOfChannels();
    const int64_t roles[5] = {0, 1, channels > 2 ? 2 : NoChannel, channels > 4 ? 3 : NoChannel,
                              channels > 4 ? 4 : NoChannel};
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

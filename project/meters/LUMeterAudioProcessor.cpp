/*
 * Connects a loudness measurement to a meter's settings and render calls. Settings arrive by key
 * and are checked by type; channel choices go into atomics, and the measurement type is passed on
 * as a mode request. Preparation hands over the filter design and the stream format, after which
 * each rendered block is processed with the channel choices read at its start.
 */
#include "project/meters/LUMeterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <cmath>

QBL_REGISTER_CLASS(LUMeterAudioProcessor, QBLAudioProcessor);

namespace {

// In the order of the Role enum: the position of a key is cast to a Role, so reordering one
// without the other would route channels wrongly.
const QString RoleKeys[5] = {QStringLiteral("leftChannelIndex"), QStringLiteral("rightChannelIndex"),
                             QStringLiteral("centerChannelIndex"), QStringLiteral("leftSurroundChannelIndex"),
                             QStringLiteral("rightSurroundChannelIndex")};

int roleOfKey(const QString& key)
{
    for (int r = 0; r < 5; ++r)
        if (RoleKeys[r] == key)
            return r;
    return -1;
}

// Goes by the stored type, not by whether a conversion would work: the string "12" is refused.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool LUMeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!MeterAudioProcessor::init(error))
        return false;
    // Stereo as the channels come; the other roles stay empty until chosen.
    setChannelIndex(Left, 0);
    setChannelIndex(Right, 1);
    setChannelIndex(Center, -1);
    setChannelIndex(LeftSurround, -1);
    setChannelIndex(RightSurround, -1);
    return true;
}

void LUMeterAudioProcessor::setMeasurementType(const QString& type)
{
    // Qt compares a null and an empty string as equal, so nullness is checked too; meterValue()
    // reports the two differently.
    if (type == m_measurementType && type.isNull() == m_measurementType.isNull())
        return;
    m_measurementType = type;
    m_measurement.requestMode(loudnessModeForName(type));
}

QStringList LUMeterAudioProcessor::meterKeys() const
{
    return {QStringLiteral("width"),
            QStringLiteral("height"),
            QStringLiteral("scaleType"),
            QStringLiteral("measurementType"),
            RoleKeys[0],
            RoleKeys[1],
            RoleKeys[2],
            RoleKeys[3],
            RoleKeys[4]};
}

QVariant LUMeterAudioProcessor::meterValue(const QString& key) const
{
    if (key == QLatin1String("width"))
        return m_width;
    if (key == QLatin1String("height"))
        return m_height;
    // A type not chosen yet is left out of saved settings.
    if (key == QLatin1String("scaleType"))
        return m_scaleType.isNull() ? QVariant() : QVariant(m_scaleType);
    if (key == QLatin1String("measurementType"))
        return m_measurementType.isNull() ? QVariant() : QVariant(m_measurementType);
    if (const int role = roleOfKey(key); role >= 0)
        return qint64(channelIndex(Role(role)));
    return {};
}

void LUMeterAudioProcessor::setMeterValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("width") || key == QLatin1String("height")) {
        // A value of the wrong type leaves the setting as it was; toFloat() would turn a word into
        // 0.
        if (!isNumber(value))
            return;
        (key == QLatin1String("width") ? m_width : m_height) = value.toFloat();
    } else if (key == QLatin1String("scaleType") || key == QLatin1String("measurementType")) {
        if (value.typeId() != QMetaType::QString)
            return;
        if (key == QLatin1String("scaleType"))
            setScaleType(value.toString());
        else
            setMeasurementType(value.toString());
    } else if (const int role = roleOfKey(key); role >= 0 && isNumber(value)) {
        setChannelIndex(Role(role), value.toLongLong());
    }
}

LoudnessMeasurement<float>::Design LUMeterAudioProcessor::design(double fs)
{
    return LoudnessMeasurement<float>::kWeighting(fs);
}

bool LUMeterAudioProcessor::prepareMeter(const QBLAudioConnection& output, QBLErrorRef*)
{
    // The connection's rate serves both the filter design and the measurement, so the two agree.
    const double rate = output.sampleRate();
    m_measurement.prepare(design(rate), output.numberOfChannels(), output.maxFrames(), rate);
    return true;
}

bool LUMeterAudioProcessor::uninitialize(QBLErrorRef* error)
{
    m_measurement.release();
    return MeterAudioProcessor::uninitialize(error);
}

bool LUMeterAudioProcessor::reset(QBLErrorRef* error)
{
    m_measurement.reset();
    return MeterAudioProcessor::reset(error);
}

void LUMeterAudioProcessor::measure(const QBLAudioBufferList& buffer)
{
    // One copy of the indices per block, so a change from another thread cannot take effect in the
    // middle of one. The five loads are separate, so a block may see one role changed and another
    // not yet.
    std::array<int64_t, 5> roles;
    for (int r = 0; r < 5; ++r)
        roles[r] = channelIndex(Role(r));
    m_measurement.process(buffer, roles);
}

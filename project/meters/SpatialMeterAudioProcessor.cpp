/*
 * Keeps the segment coordinates at zero: creation, preparation, uninitialization and reset each
 * clear the whole array, and none of them writes another value, so coordinates() has only zeros to
 * offer.
 */
#include "project/meters/SpatialMeterAudioProcessor.h"

QBL_REGISTER_CLASS(SpatialMeterAudioProcessor, QBLAudioProcessor);

bool SpatialMeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!MeterAudioProcessor::init(error))
        return false;
    m_coordinates.fill(0);
    return true;
}

bool SpatialMeterAudioProcessor::prepareMeter(const QBLAudioConnection&, QBLErrorRef*)
{
    m_coordinates.fill(0);
    return true;
}

bool SpatialMeterAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_coordinates.fill(0);
    return true;
}

bool SpatialMeterAudioProcessor::reset(QBLErrorRef*)
{
    m_coordinates.fill(0);
    return true;
}

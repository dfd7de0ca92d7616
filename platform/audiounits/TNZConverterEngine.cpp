/*
 * Wraps one double-precision TNZSRCP converter, which each engine creates in its constructor and
 * deletes in its destructor. Setup turns plain integers into the converter's enums and may switch
 * on block convolution; the other calls go straight through, with results returned unchanged. The
 * two plan functions act on the converter class, not on one engine's converter.
 */
#include "platform/audiounits/TNZConverterEngine.h"

#include "plugin-builder/TNZSRCP/TNZSRCP.h"

TNZConverterEngine::TNZConverterEngine() : m_converter(new TNZSRCP<double>) {}

TNZConverterEngine::~TNZConverterEngine()
{
    delete m_converter;
}

int16_t TNZConverterEngine::setupPrepared(double sourceRate, double destRate, unsigned destMaxFrames, unsigned channels,
                                          int quality, int filterType, bool offline)
{
    // The casts check nothing, so quality and filterType must already hold values of the
    // converter's enums.
    const int16_t code = m_converter->setupPrepared(sourceRate, destRate, destMaxFrames, channels,
                                                    TNZSRCP<double>::TNZSRCPQuality(quality),
                                                    TNZSRCP<double>::TNZSRCPFilterType(filterType), false);
    // Block convolution is chosen only after a setup that returned 0; any other code goes back to
    // the caller without this step.
    if (code == 0 && offline)
        m_converter->useBlockConvolution(); // else the direct filter stays
    return code;
}

void TNZConverterEngine::keepMeasuredPlansIn(const char* file)
{
    TNZSRCP<double>::keepMeasuredPlansIn(file);
}

void TNZConverterEngine::stopMeasuringPlans()
{
    TNZSRCP<double>::stopMeasuringPlans();
}

int16_t TNZConverterEngine::clear()
{
    return m_converter->clear();
}

unsigned TNZConverterEngine::getSourceLengthMax()
{
    return m_converter->getSourceLengthMax();
}

unsigned TNZConverterEngine::getDestLengthMax()
{
    return m_converter->getDestLengthMax();
}

double TNZConverterEngine::getLatencyInSamps()
{
    return m_converter->getLatencyInSamps();
}

double TNZConverterEngine::getFilterLengthInSamps()
{
    return m_converter->getFilterLengthInSamps();
}

bool TNZConverterEngine::passesThrough() const
{
    return m_converter->passesThrough();
}

int16_t TNZConverterEngine::prepare(unsigned destFrames, unsigned& sourceFrames)
{
    return m_converter->prepare(destFrames, sourceFrames);
}

int16_t TNZConverterEngine::processPrepared(const AudioBufferList* in, AudioBufferList* out)
{
    return m_converter->processPrepared(in, out);
}

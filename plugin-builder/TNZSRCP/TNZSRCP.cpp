/*
 * Hides a TNZSRC converter behind one owned pointer, so users of the public header need not see
 * its definition. setup() bounds the source block length, while setupPrepared() bounds the
 * destination block length. Conversion calls are passed to the converter and return its status
 * code, with 0 for success. The three measured-plan functions use no converter and act on TNZFftw
 * directly.
 */
#include "plugin-builder/TNZSRCP/TNZSRCP.h"

#include "plugin-builder/externals/AudioHelpers/TNZFftw.h"
#include "plugin-builder/externals/AudioHelpers/TNZSRC.h"

#include <new>

template <typename T>
TNZSRCP<T>::~TNZSRCP()
{
    delete m_src;
}

template <typename T>
int16_t TNZSRCP<T>::setup(double sourceRate, unsigned sourceMaxFrames, double destRate, unsigned channels,
                          TNZSRCPQuality quality, TNZSRCPFilterType filterType, bool flag)
{
    // The nothrow form turns a failed allocation of the converter object into code 1.
    auto* src = new (std::nothrow) TNZSRC<T>;
    if (!src)
        return 1;
    // The source limit goes in by address and the destination limit as null; setupPrepared() does
    // the reverse.
    const int16_t code = src->setup(sourceRate, &sourceMaxFrames, destRate, nullptr, channels, TNZSRCQuality(quality),
                                    TNZSRCFilterType(filterType), flag);
    if (code != 0) {
        delete src;
        return code;
    }
    // The old converter is deleted only once the new one is set up, so a failed call leaves the
    // previous conversion in place.
    delete m_src;
    m_src = src;
    return 0;
}

template <typename T>
int16_t TNZSRCP<T>::setupPrepared(double sourceRate, double destRate, unsigned destMaxFrames, unsigned channels,
                                  TNZSRCPQuality quality, TNZSRCPFilterType filterType, bool flag)
{
    auto* src = new (std::nothrow) TNZSRC<T>;
    if (!src)
        return 1;
    const int16_t code = src->setup(sourceRate, nullptr, destRate, &destMaxFrames, channels, TNZSRCQuality(quality),
                                    TNZSRCFilterType(filterType), flag);
    if (code != 0) {
        delete src;
        return code;
    }
    delete m_src;
    m_src = src;
    return 0;
}

// Every member below tolerates a missing converter (failed set-up) with the
// failure code or 0 rather than a crash.
template <typename T>
int16_t TNZSRCP<T>::clear()
{
    return m_src ? m_src->clear() : 1;
}

template <typename T>
unsigned TNZSRCP<T>::getSourceLengthMax()
{
    return m_src ? m_src->sourceMaxFrames() : 0;
}

template <typename T>
unsigned TNZSRCP<T>::getDestLengthMax()
{
    return m_src ? m_src->destMaxFrames() : 0;
}

template <typename T>
double TNZSRCP<T>::getLatencyInSamps()
{
    return m_src ? m_src->getLatencyInSamps() : 0;
}

template <typename T>
double TNZSRCP<T>::getFilterLengthInSamps()
{
    if (!m_src || !m_src->isSetUp() || m_src->mode() == TNZSRC<T>::PassThrough)
        return 0;
    // Dividing by the down factor turns the kernel length into destination frames: 640 taps with a
    // factor of 160 span 4 frames. The cast keeps the fraction.
    return double(m_src->kernelLength()) / m_src->downFactor();
}

template <typename T>
bool TNZSRCP<T>::passesThrough() const
{
    // Also false before a successful set-up, so false alone does not mean that a rate conversion
    // is active.
    return m_src && m_src->isSetUp() && m_src->mode() == TNZSRC<T>::PassThrough;
}

template <typename T>
int16_t TNZSRCP<T>::process(const AudioBufferList* in, unsigned frames, AudioBufferList* out, unsigned& outFrames)
{
    // Cleared first, so the caller reads 0 frames when there is no converter.
    outFrames = 0;
    return m_src ? m_src->process(in, frames, out, outFrames) : 1;
}

template <typename T>
int16_t TNZSRCP<T>::prepare(unsigned destFrames, unsigned& sourceFrames)
{
    sourceFrames = 0;
    return m_src ? m_src->prepare(destFrames, sourceFrames) : 1;
}

template <typename T>
int16_t TNZSRCP<T>::processPrepared(const AudioBufferList* in, AudioBufferList* out)
{
    return m_src ? m_src->processPrepared(in, out) : 1;
}

template <typename T>
int16_t TNZSRCP<T>::useBlockConvolution()
{
    // The condition is the whole "m_src && ..." expression, so a missing converter also gives 1.
    return m_src && m_src->useBlockConvolution() ? 0 : 1;
}

template <typename T>
void TNZSRCP<T>::keepMeasuredPlansIn(const char* file)
{
    TNZFftw::setWisdomFile(file ? file : "");
}

template <typename T>
void TNZSRCP<T>::waitForMeasuredPlans()
{
    TNZFftw::waitForMeasurements();
}

template <typename T>
void TNZSRCP<T>::stopMeasuringPlans()
{
    TNZFftw::stopMeasuring();
}

// The member definitions live in this source file, so only the types instantiated here can be
// linked by users of the header.
template class TNZSRCP<double>;
template class TNZSRCP<float>;

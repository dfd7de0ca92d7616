/*
 * Pulls audio out of the graph in whole CD sectors and encodes it as 16-bit stereo.
 * initializeForRender() makes the buffer and places the sample position, which produce() then
 * moves forward, so going back to the start takes another initialisation. The buffer also marks
 * readiness: without it produce() delivers no sectors.
 */
#include "project/jobs/BurnAudioProcessor.h"

#include "platform/vector/SampleConversion.h"
#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <cstring>

QBL_REGISTER_CLASS(BurnAudioProcessor, QBLHeadAudioProcessor);

BurnAudioProcessor::BurnAudioProcessor() = default;
BurnAudioProcessor::~BurnAudioProcessor() = default;

bool BurnAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    m_buffer = QBLAudioBufferList::withChannels(2, sectorFrames, error);
    if (!m_buffer)
        return false;
    if (auto connection = inputConnection()) {
        connection->setSampleRate(double(sampleRate));
        connection->setNumberOfChannels(2);
        connection->setMaxFrames(sectorFrames);
    }
    info().setRealtime(false);
    info().setRunning(true);
    // Sample positions count from the start of the timeline: sector 750, ten seconds in, gives
    // sample 441000.
    info().setSampleTime(int64_t(m_startSector * sectorFrames));
    return true;
}

bool BurnAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_buffer.reset();
    return true;
}

bool BurnAudioProcessor::start(QBLErrorRef*)
{
    return true;
}

bool BurnAudioProcessor::stop(QBLErrorRef*)
{
    return true;
}

size_t BurnAudioProcessor::produce(void* buffer, size_t length)
{
    auto* out = static_cast<unsigned char*>(buffer);
    const size_t sectors = m_buffer ? length / sectorBytes : 0;
    // CD audio: the same integer rule as every file writer, so a sector
    // equals the DDP image's bytes.
    constexpr Vector::SampleFormat cd{Vector::SampleEncoding::SignedInteger, 2, false};
    for (size_t s = 0; s < sectors; ++s) {
        m_buffer->setFrames(sectorFrames);
        if (QBLAudioInputBus* bus = inputBus())
            bus->render(*m_buffer, info());
        else
            m_buffer->clear();
        // Moves on even when there is no input and the sector is silent, so later sectors keep
        // their place.
        info().setSampleTime(info().sampleTime() + int64_t(sectorFrames));
        const float* channels[2] = {m_buffer->channel(0), m_buffer->channel(1)};
        Vector::encodeInterleaved(cd, channels, 2, out + s * sectorBytes, sectorFrames);
    }
    const size_t written = sectors * sectorBytes;
    // A length of 5000 holds two sectors, 4704 bytes; the other 296 are zeroed and 4704 is
    // returned.
    if (length > written)
        std::memset(out + written, 0, length - written);
    return written;
}

#pragma once
// The head of a burn graph and the audio source of every track of the
// disc: the drive's thread asks it for sectors, it pulls the graph one
// sector (588 frames at 44.1 kHz) at a time and writes 16-bit little-endian
// stereo exactly as a DDP image stores it. The pull position starts at the
// first track's sector and runs on across calls, so the tracks and their
// gaps come in timeline order. Not real-time: the arrangement generators
// read their audio directly.

#include "project/core/QBLHeadAudioProcessor.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class QBLAudioBufferList;

class BurnAudioProcessor : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(BurnAudioProcessor)

    static constexpr uint64_t sampleRate = 44100;
    static constexpr uint64_t sectorFrames = 588;
    static constexpr size_t sectorBytes = 2352;

    BurnAudioProcessor();
    ~BurnAudioProcessor() override;

    // The CD frame (sector) of the timeline the first pull starts at.
    uint64_t startSector() const { return m_startSector; }
    void setStartSector(uint64_t sector) { m_startSector = sector; }

    // Fixes the input at 44.1 kHz, 2 channels, 588 frames; makes the
    // sector buffer; sets the pull position to the start sector.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool start(QBLErrorRef* error = nullptr) override;
    bool stop(QBLErrorRef* error = nullptr) override;

    // Drive's thread. Fills the whole sectors that fit into `length` bytes,
    // one pull each, and zeroes any bytes after the last whole sector;
    // returns the bytes of whole sectors. Allocates nothing. 0 when not
    // initialized.
    size_t produce(void* buffer, size_t length);

private:
    std::shared_ptr<QBLAudioBufferList> m_buffer;
    uint64_t m_startSector = 0;
};

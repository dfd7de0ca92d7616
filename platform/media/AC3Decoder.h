#pragma once
// An AC-3 (Dolby Digital) elementary-stream decoder in the shape the import
// expects: frames are sized by our own reading of their sync information,
// decoded whole by FFmpeg's float decoder, and handed out as six blocks of
// 256 samples per channel, each channel reached through the handle of its
// role. A single surround channel (2/1, 3/1) takes the left-surround role.

#include "platform/foundation/PlatformError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class MediaDecoder;

class AC3Decoder {
public:
    static constexpr size_t maximumFrameSize = 3840;
    static constexpr int blocksPerFrame = 6;
    static constexpr int blockFrames = 256;

    struct SyncInfo {
        int sampleRate = 0;
        size_t frameSize = 0;   // bytes
        int acmod = 0;          // audio coding mode: 0 dual mono, 1 mono, ... 7 (3/2)
        bool lfe = false;
        int channels = 0;       // with LFE
    };
    // Reads the sync information at `data`; false when no AC-3 frame starts
    // there (no sync word, reserved rate or size code, an E-AC-3 stream).
    static bool syncInfo(const uint8_t* data, size_t length, SyncInfo* info);

    // A channel's decoded samples; null for a role the stream lacks.
    using Handle = const std::vector<float>*;

    AC3Decoder();
    ~AC3Decoder();
    AC3Decoder(const AC3Decoder&) = delete;
    AC3Decoder& operator=(const AC3Decoder&) = delete;

    void setUseCompression(bool compression) { m_compression = compression; }

    // The size in bytes of the frame at `data`, 0 when none starts there; the
    // stream's rate and channels are then those of that frame.
    size_t frameSize(const uint8_t* data, size_t length);
    int sampleRate() const { return m_info.sampleRate; }
    int numberOfChannels() const { return m_info.channels; }
    const SyncInfo& info() const { return m_info; }

    // Decodes the frame last sized; its blocks then come out one by one.
    void decodeFrame(const uint8_t* data, size_t length);
    // 0 when the next block decoded; non-zero when the frame failed.
    int decodeBlock();

    Handle leftChannel() const { return handle(Left); }
    Handle rightChannel() const { return handle(Right); }
    Handle centerChannel() const { return handle(Center); }
    Handle leftSurroundChannel() const { return handle(LeftSurround); }
    Handle rightSurroundChannel() const { return handle(RightSurround); }
    Handle lfeChannel() const { return handle(LFE); }
    // The current block of a role into `buffer` (256 floats); nothing for a
    // null handle or buffer.
    void copyChannel(Handle channel, float* buffer) const;

private:
    enum Role { Left, Right, Center, LeftSurround, RightSurround, LFE, RoleCount };
    Handle handle(Role role) const;

    bool m_compression = true;
    SyncInfo m_info;
    SyncInfo m_decoderInfo;   // the layout the decoder was opened for
    std::unique_ptr<MediaDecoder> m_decoder;
    std::vector<std::vector<float>> m_planes;
    bool m_frameDecoded = false;
    int m_block = blocksPerFrame;
};

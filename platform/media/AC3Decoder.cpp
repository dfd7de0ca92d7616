/*
 * Sizes AC-3 frames from their header bits, decodes each frame whole into one float plane per
 * channel, and hands the planes out in blocks. The caller goes through frameSize, decodeFrame,
 * then decodeBlock before each round of copyChannel. frameSize leaves its result in m_info, on
 * which decodeFrame relies for the length and layout. Handles point into m_planes, so they must be
 * fetched again after each decodeFrame.
 */
#include "platform/media/AC3Decoder.h"

#include "platform/media/MediaCodec.h"
#include "platform/media/MediaDecoder.h"

#include <bit>
#include <cstring>

namespace {

// Kilobits per second of each pair of frame size codes.
constexpr int kBitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by fscod; syncInfo rejects the value 3 before the lookup.
constexpr int kSampleRates[3] = {48000, 44100, 32000};
// Full-bandwidth channels of each audio coding mode.
constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// FFmpeg's channel bits, whose order is the order of its output planes.
constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCenter = 0x4, kLowFrequency = 0x8,
                   kBackCenter = 0x100, kSideLeft = 0x200, kSideRight = 0x400;

// Reads bits from the highest of each byte downwards, without a bounds check; the caller must make
// sure the bytes exist.
struct BitReader {
    const uint8_t* data;
    size_t bit = 0;
    unsigned read(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++bit)
            value = (value << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    }
};

}  // namespace

bool AC3Decoder::syncInfo(const uint8_t* data, size_t length, SyncInfo* info)
{
    if (!data || length < 8 || data[0] != 0x0B || data[1] != 0x77)
        return false;
    // The top two bits select the sample rate, the lower six the frame size. Codes up to 37 halve
    // to 18, the last index of kBitRates.
    const int fscod = data[4] >> 6;
    const int frmsizecod = data[4] & 0x3F;
    const int bsid = data[5] >> 3;
    // bsid above 10 is E-AC-3, whose frames are sized otherwise.
    if (fscod == 3 || frmsizecod > 37 || bsid > 10)
        return false;
    // At most eight bits are read (three for acmod, two optional fields of two, one for lfe), so
    // byte 6 is enough. The optional fields must be skipped under exactly these conditions, or lfe
    // is taken from the wrong bit.
    BitReader bits{data + 6};
    SyncInfo found;
    found.acmod = int(bits.read(3));
    if ((found.acmod & 1) && found.acmod != 1)
        bits.read(2);   // centre mix level
    if (found.acmod & 4)
        bits.read(2);   // surround mix level
    if (found.acmod == 2)
        bits.read(2);   // Dolby Surround mode
    found.lfe = bits.read(1);
    found.sampleRate = kSampleRates[fscod];
    const int rate = kBitRates[frmsizecod >> 1];
    size_t words = 0;
    // Sizes are in 16-bit words. At 44.1 kHz the division leaves a fraction, and the odd code of
    // each pair is one word longer: 32 kbit/s gives 69 or 70 words, thus 138 or 140 bytes.
    switch (fscod) {
    case 0: words = size_t(rate) * 2; break;
    case 1: words = size_t(rate) * 320 / 147 + (frmsizecod & 1); break;
    default: words = size_t(rate) * 3; break;
    }
    found.frameSize = words * 2;
    found.channels = kChannels[found.acmod] + (found.lfe ? 1 : 0);
    if (info)
        *info = found;
    return true;
}

AC3Decoder::AC3Decoder() = default;
// Defined here because the header only declares MediaDecoder, and unique_ptr needs the complete
// type to delete it.
AC3Decoder::~AC3Decoder() = default;

size_t AC3Decoder::frameSize(const uint8_t* data, size_t length)
{
    SyncInfo info;
    if (!syncInfo(data, length, &info))
        return 0;
    // Set only on success, so a failed call leaves the previous frame's details in place.
    m_info = info;
    return info.frameSize;
}

void AC3Decoder::decodeFrame(const uint8_t* data, size_t length)
{
    // Reset before any early return, so a failed frame still yields six blocks, each reported as
    // failed.
    m_block = 0;
    m_frameDecoded = false;
    if (m_info.frameSize == 0 || length < m_info.frameSize)
        return;
    // The decoder is kept while the layout stays the same. After a failed creation m_decoder is
    // null, so the next frame tries again.
    const bool sameLayout = m_decoder && m_decoderInfo.sampleRate == m_info.sampleRate &&
                            m_decoderInfo.acmod == m_info.acmod && m_decoderInfo.lfe == m_info.lfe;
    if (!sameLayout) {
        MediaCodecConfig config;
        config.codec = QStringLiteral("ac3");
        config.sampleRate = m_info.sampleRate;
        config.channels = m_info.channels;
        config.compression = m_compression;
        m_decoder = MediaCodec::createDecoder(config);
        m_decoderInfo = m_info;
        if (!m_decoder)
            return;
    }
    for (auto& plane : m_planes)
        plane.clear();
    if (!MediaCodec::decodePacket(*m_decoder, reinterpret_cast<const char*>(data), int(m_info.frameSize), m_planes))
        return;
    if (int(m_planes.size()) != m_info.channels)
        return;
    // Each plane must hold exactly 6 * 256 = 1536 samples, so that every block lies within it.
    for (const auto& plane : m_planes) {
        if (plane.size() != size_t(blocksPerFrame * blockFrames))
            return;
    }
    m_frameDecoded = true;
}

int AC3Decoder::decodeBlock()
{
    if (m_block >= blocksPerFrame)
        return -1;
    // From here m_block is the number of blocks handed out, so the current block has index m_block
    // - 1.
    ++m_block;
    return m_frameDecoded ? 0 : 1;
}

AC3Decoder::Handle AC3Decoder::handle(Role role) const
{
    if (!m_frameDecoded)
        return nullptr;
    // Taken from the layout the decoder was opened for, since frameSize may already have moved
    // m_info on to the next frame.
    const int acmod = m_decoderInfo.acmod;
    uint32_t bit = 0;
    switch (role) {
    // Mono has its only channel in the centre plane, which is given out as the left role.
    case Left: bit = acmod == 1 ? kFrontCenter : kFrontLeft; break;
    case Right: bit = acmod == 1 ? 0 : kFrontRight; break;
    case Center: bit = (acmod & 1) && acmod != 1 ? kFrontCenter : 0; break;
    case LeftSurround: bit = acmod == 4 || acmod == 5 ? kBackCenter : acmod >= 6 ? kSideLeft : 0; break;
    case RightSurround: bit = acmod >= 6 ? kSideRight : 0; break;
    case LFE: bit = m_decoderInfo.lfe ? kLowFrequency : 0; break;
    case RoleCount: break;
    }
    if (!bit)
        return nullptr;
    uint32_t mask = kFrontLeft | kFrontRight;
    if (acmod == 1)
        mask = kFrontCenter;
    else if ((acmod & 1) && acmod != 1)
        mask |= kFrontCenter;
    if (acmod == 4 || acmod == 5)
        mask |= kBackCenter;
    if (acmod >= 6)
        mask |= kSideLeft | kSideRight;
    if (m_decoderInfo.lfe)
        mask |= kLowFrequency;
    // A plane's index is the number of present channels with lower bits. For 3/2 with LFE, side
    // left (0x200) has left, right, centre and LFE below it, so its index is 4.
    const size_t index = size_t(std::popcount(mask & (bit - 1)));
    return index < m_planes.size() ? &m_planes[index] : nullptr;
}

void AC3Decoder::copyChannel(Handle channel, float* buffer) const
{
    // Before the first decodeBlock no block is current, and the buffer is left untouched.
    if (!channel || !buffer || m_block < 1 || channel->size() < size_t(m_block * blockFrames))
        return;
    // With m_block at 2, this copies samples 256 to 511.
    std::memcpy(buffer, channel->data() + size_t(m_block - 1) * blockFrames, blockFrames * sizeof(float));
}

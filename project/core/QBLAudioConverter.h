#pragma once
// The system's audio converter: linear PCM of every integer width from 8 to
// 32 bits in either byte order, 32- and 64-bit floats and the G.711 laws,
// interleaved or not, to and from the float buffer lists. Integer paths keep
// the one scaling rule, so integer audio survives a trip through float
// bit-exactly. Coded formats are converted by engines that the media layer
// installs (setCodecFactory); without one they are refused with 'fmt?'.

#include "platform/vector/AudioBufferList.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLError.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QBLBufferList;
class QBLAudioBufferList;

QBL_DECLARE_ERROR(QBLAudioConverterError);

// Statuses (the platform's values, so that the failure reasons are found by
// their four characters).
constexpr int32_t kAudioConverterErr_FormatNotSupported = int32_t(QBLFourCharCode("fmt?"));
constexpr int32_t kAudioConverterErr_OperationNotSupported = int32_t(QBLFourCharCode("op??"));
constexpr int32_t kAudioConverterErr_PropertyNotSupported = int32_t(QBLFourCharCode("prop"));
constexpr int32_t kAudioConverterErr_InvalidInputSize = int32_t(QBLFourCharCode("insz"));
constexpr int32_t kAudioConverterErr_InvalidOutputSize = int32_t(QBLFourCharCode("otsz"));
constexpr int32_t kAudioConverterErr_BadPropertySizeError = int32_t(QBLFourCharCode("!siz"));
constexpr int32_t kAudio_ParamError = -50;

// Property IDs.
constexpr uint32_t kAudioConverterCurrentInputStreamDescription = QBLFourCharCode("acid");
constexpr uint32_t kAudioConverterCurrentOutputStreamDescription = QBLFourCharCode("acod");
constexpr uint32_t kAudioConverterSampleRateConverterQuality = QBLFourCharCode("srcq");
constexpr uint32_t kAudioConverterEncodeBitRate = QBLFourCharCode("brat");
constexpr uint32_t kAudioConverterPropertyMaximumOutputPacketSize = QBLFourCharCode("xops");
constexpr uint32_t kAudioConverterCompressionMagicCookie = QBLFourCharCode("cmgc");
constexpr uint32_t kAudioConverterDecompressionMagicCookie = QBLFourCharCode("dmgc");
constexpr uint32_t kAudioConverterPropertyDitherType = QBLFourCharCode("dith");
constexpr uint32_t kAudioConverterPropertyDitherBitDepth = QBLFourCharCode("dbit");

struct AudioStreamPacketDescription {
    int64_t mStartOffset;
    uint32_t mVariableFramesInPacket;
    uint32_t mDataByteSize;
};

struct OpaqueAudioConverter;
using AudioConverterRef = OpaqueAudioConverter*;

// Supplies input on demand: sets *ioNumberDataPackets to the packets it hands
// over in ioData (0 at the end of its input) and returns 0, or a status.
using AudioConverterComplexInputDataProc = int32_t (*)(AudioConverterRef converter, uint32_t* ioNumberDataPackets,
                                                       AudioBufferList* ioData,
                                                       AudioStreamPacketDescription** outDataPacketDescription,
                                                       void* userData);

// A conversion engine. Data only ever goes into the output lists' buffers:
// engines leave the lists' byte sizes alone. getProperty with too small a
// size answers '!siz' and sets *ioSize to the size needed.
struct OpaqueAudioConverter {
    virtual ~OpaqueAudioConverter() = default;
    virtual int32_t getProperty(uint32_t id, uint32_t* ioSize, void* data) = 0;
    virtual int32_t setProperty(uint32_t id, uint32_t size, const void* data) = 0;
    virtual int32_t reset() = 0;
    // One buffer into one; *ioOutSize is the output capacity on entry and the
    // bytes produced on return.
    virtual int32_t convertBuffer(uint32_t inSize, const void* in, uint32_t* ioOutSize, void* out) = 0;
    virtual int32_t convertComplexBuffer(uint32_t frames, const AudioBufferList* in, AudioBufferList* out) = 0;
    // Pulls input through proc until *ioPackets output packets are made or
    // the input ends; *ioPackets is the count produced on return.
    virtual int32_t fillComplexBuffer(AudioConverterComplexInputDataProc proc, void* userData, uint32_t* ioPackets,
                                      AudioBufferList* out, AudioStreamPacketDescription* descriptions) = 0;
};

// Makes an engine for formats the converter's own engine does not handle;
// null with *status set when it cannot.
using QBLAudioCodecFactory = std::function<std::unique_ptr<OpaqueAudioConverter>(
    const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination, int32_t* status)>;

class QBLAudioConverter {
public:
    static std::shared_ptr<QBLAudioConverter> converterWithSourceFormat(const QBLAudioStreamDescription& source,
                                                                        const QBLAudioStreamDescription& destination,
                                                                        QBLErrorRef* error = nullptr);
    ~QBLAudioConverter();
    QBLAudioConverter(const QBLAudioConverter&) = delete;
    QBLAudioConverter& operator=(const QBLAudioConverter&) = delete;

    // Installed once by the media layer at start-up.
    static void setCodecFactory(QBLAudioCodecFactory factory);

    AudioConverterRef converter() const { return m_converter.get(); }

    // Queries: a failed read gives 0 (a default description).
    QBLAudioStreamDescription inputDescription() const;
    QBLAudioStreamDescription outputDescription() const;
    uint32_t quality() const;
    uint32_t bitrate() const;
    uint32_t maximumOutputPacketSize() const;
    uint32_t ditherType() const;
    uint32_t ditherBitDepth() const;
    // The encoder's cookie; null and an error when there is none.
    QByteArray magicCookie(QBLErrorRef* error = nullptr) const;

    bool setQuality(uint32_t quality, QBLErrorRef* error = nullptr);
    bool setBitrate(uint32_t bitsPerSecond, QBLErrorRef* error = nullptr);
    bool setDitherType(uint32_t type, QBLErrorRef* error = nullptr);
    bool setDitherBitDepth(uint32_t bits, QBLErrorRef* error = nullptr);
    // Empty data changes nothing and succeeds.
    bool setMagicCookie(const QByteArray& cookie, QBLErrorRef* error = nullptr);
    bool reset(QBLErrorRef* error = nullptr);

    void setCallback(AudioConverterComplexInputDataProc callback, void* userData)
    {
        m_callback = callback;
        m_userData = userData;
    }

    // Conversions, each atomic under the converter's lock. None changes the
    // length of a destination list.
    bool convertInput(const void* input, uint64_t inBytes, void* output, uint64_t outBytes, QBLErrorRef* error = nullptr);
    bool convertInputFrames(const float* input, uint64_t inFrames, float* output, uint64_t outFrames,
                            QBLErrorRef* error = nullptr);
    bool convertInPlace(float* data, uint64_t frames, QBLErrorRef* error = nullptr);
    // Requires equal buffer counts (else false without an error).
    bool convertBuffer(const QBLBufferList& source, QBLBufferList& destination, QBLErrorRef* error = nullptr);
    bool convertBufferInPlace(QBLBufferList& buffer, QBLErrorRef* error = nullptr);
    // One interleaved input buffer of inBytes into the list's frames.
    bool convertInput(const void* input, uint64_t inBytes, QBLAudioBufferList& output, QBLErrorRef* error = nullptr);
    bool convertBuffer(const QBLBufferList& source, QBLAudioBufferList& output, QBLErrorRef* error = nullptr);
    // Returns the packets produced, 0 on failure.
    uint64_t convertAudioBuffer(const QBLAudioBufferList& source, QBLBufferList& destination, QBLErrorRef* error = nullptr);
    uint64_t convertToAudioBufferUsingCallback(QBLAudioBufferList& output, QBLErrorRef* error = nullptr);

    // Equal when the current input descriptions are equal.
    bool isEqualToConverter(const QBLAudioConverter& other) const;

private:
    explicit QBLAudioConverter(std::unique_ptr<OpaqueAudioConverter> converter);
    uint32_t readUInt32(uint32_t property) const;
    bool writeUInt32(uint32_t property, uint32_t value, const char* action, QBLErrorRef* error);

    std::unique_ptr<OpaqueAudioConverter> m_converter;
    mutable std::mutex m_lock;
    AudioConverterComplexInputDataProc m_callback = nullptr;
    void* m_userData = nullptr;
};

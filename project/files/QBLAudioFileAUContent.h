#pragma once
// Sun/NeXT AU files: a 24-byte big-endian header (".snd", data offset, data
// size, encoding, rate, channels), an optional annotation, then interleaved
// big-endian samples. No labels, no metadata.

#include "project/files/QBLAudioFileContent.h"

QBL_DECLARE_ERROR(QBLAudioFileAUContentError);

class QBLAudioFileAUContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileAUContent)

    // Data sizes that do not fit 32 bits are written as this marker.
    static constexpr uint32_t unknownDataSize = 0xFFFFFFFFu;

    QBLAudioFileAUContent();

    static QString format() { return QStringLiteral("AU File"); }
    static QString extension() { return QStringLiteral("au"); }
    static bool supportsURL(const QUrl& url);

    // The header's data-size field for a byte count.
    static uint32_t dataSizeField(uint64_t bytes) { return bytes >= unknownDataSize ? unknownDataSize : uint32_t(bytes); }

    uint64_t audioDataPosition() const { return m_audioDataPosition; }
    uint64_t audioDataLength() const { return m_audioDataLength; }

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

private:
    QBLAudioStreamDescription fileDescription() const;

    uint64_t m_audioDataPosition = 0;
    uint64_t m_audioDataLength = 0;
};

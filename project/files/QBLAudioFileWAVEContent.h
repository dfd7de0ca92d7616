#pragma once
// RIFF WAVE files, broadcast WAVE included: integer PCM, IEEE float and
// µ-law, with their metadata and label chunks. RF64 is not read or written.

#include "project/files/QBLAudioFileContent.h"

class QBLAudioFileChunk;

QBL_DECLARE_ERROR(QBLAudioFileWAVEContentError);

class QBLAudioFileWAVEContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileWAVEContent)

    QBLAudioFileWAVEContent();

    static QString format() { return QStringLiteral("WAVE File"); }
    static QString extension() { return QStringLiteral("wav"); }
    static bool supportsURL(const QUrl& url);

    uint64_t audioDataPosition() const { return m_audioDataPosition; }
    uint64_t audioDataLength() const { return m_audioDataLength; }

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    // One LIST INFO entry; false when the key has no value.
    bool appendMetadataOfType(uint32_t type, const QString& key, QBLAudioFileChunk& chunk);

private:
    QBLAudioStreamDescription fileDescription() const;

    uint64_t m_audioDataPosition = 0;
    uint64_t m_audioDataLength = 0;
    uint64_t m_dataChunkSizePosition = 0;
    uint64_t m_factPosition = 0;  // none when 0
};

#pragma once
// Wave64 files: WAVE's samples and format chunk in a container of GUID-named
// chunks with 64-bit sizes, aligned to 8 bytes, so files may pass 4 GiB.

#include "project/files/QBLAudioFileContent.h"

class QBLAudioFileChunk;

QBL_DECLARE_ERROR(QBLAudioFileWAV64ContentError);

class QBLAudioFileWAV64Content : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileWAV64Content)

    QBLAudioFileWAV64Content() = default;

    static QString format() { return QStringLiteral("Wave64 File"); }
    static QString extension() { return QStringLiteral("w64"); }
    static bool supportsURL(const QUrl& url);

    uint64_t audioDataPosition() const { return m_audioDataPosition; }
    uint64_t audioDataLength() const { return m_audioDataLength; }

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    // One summary-list entry; removes the key. False when it has no value.
    bool appendMetadataForKey(const QString& key, uint32_t type, QBLAudioFileChunk& chunk);

private:
    QBLAudioStreamDescription fileDescription() const;

    uint64_t m_audioDataPosition = 0;
    uint64_t m_audioDataLength = 0;
    uint64_t m_dataChunkSizePosition = 0;
};

#pragma once
// AIFF and AIFF-C files: integer PCM (big- and little-endian), floats and
// G.711 samples with their markers, instrument loops, region lists, loop
// library chunks, text chunks, comments, ID3 tag and iXML document. Writing
// makes AIFF for big-endian integers and AIFF-C for "sowt", "fl32" and "fl64".

#include "project/files/QBLAudioFileContent.h"

class QBLAudioFileChunk;
class QBLAudioFileChunkList;

QBL_DECLARE_ERROR(QBLAudioFileAIFFContentError);

class QBLAudioFileAIFFContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileAIFFContent)

    QBLAudioFileAIFFContent();

    static QString format() { return QStringLiteral("AIFF File"); }
    static QString extension() { return QStringLiteral("aif"); }
    static bool supportsURL(const QUrl& url);

    // The names of the "basc" root notes, C to B.
    static const QStringList& keyNames();

    uint64_t audioDataPosition() const { return m_audioDataPosition; }
    uint64_t audioDataLength() const { return m_audioDataLength; }

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    // The first chunk of the type, when it holds text, gives the key its
    // text (ASCII up to the first zero byte).
    void parseMetadataChunk(uint32_t type, const QString& key, const QBLAudioFileChunkList& chunks);

private:
    QBLAudioStreamDescription fileDescription() const;
    // Bytes a sample occupies: sizes that are not a multiple of 8 bits are
    // stored left-justified in whole bytes.
    uint64_t storedSampleBytes() const;

    void readMarkers(const QBLAudioFileChunk& chunk);
    void readRegionList(const QBLAudioFileChunk& chunk);
    void readRegions(const QBLAudioFileChunk& chunk);
    void readInstrument(const QBLAudioFileChunk& chunk);
    void readBasics(const QBLAudioFileChunk& chunk);
    void readTransients(const QBLAudioFileChunk& chunk);
    void readCategory(const QBLAudioFileChunk& chunk);
    void readCollection(const QBLAudioFileChunk& chunk);

    uint64_t m_audioDataPosition = 0;
    uint64_t m_audioDataLength = 0;
    uint64_t m_sampleCountPosition = 0;
    uint64_t m_dataChunkSizePosition = 0;
};

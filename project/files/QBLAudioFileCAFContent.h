#pragma once
// Core Audio Format files. Linear PCM and G.711 are read and written here,
// sample for sample; coded audio (AAC, Apple Lossless) is read through the
// media layer with the priming and remainder of the file's own packet table,
// and written by us: description, magic cookie, data, packet table. The
// instrument, marker, region, strings, information and the two uuid chunks
// follow the audio.

#include "project/files/QBLAudioFileContent.h"

QBL_DECLARE_ERROR(QBLAudioFileCAFContentError);

class QBLAudioFileChunk;
class QBLCAFChunkList;
class QBLFileReader;

class QBLAudioFileCAFContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileCAFContent)

    QBLAudioFileCAFContent();
    ~QBLAudioFileCAFContent() override;

    static QString format() { return QStringLiteral("CAF File"); }
    static QString extension() { return QStringLiteral("caf"); }
    static bool supportsURL(const QUrl& url);

    // The loop metadata and slice chunks.
    static const QUuid& loopMetadataUUID();
    static const QUuid& sliceUUID();

    // The priming and remainder frames of coded audio that the file's packet
    // table records, read as this class reads them (an Apple Lossless table
    // without a remainder takes it from its last packet); false without a
    // packet table.
    static bool codedTrimming(QBLFileReader& reader, const QBLCAFChunkList& chunks, int64_t* priming, int64_t* remainder);

    bool useVariableBitrate() const { return m_useVariableBitrate; }
    void setUseVariableBitrate(bool variable) { m_useVariableBitrate = variable; }

    bool setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error = nullptr) override;
    QVariant valueForKey(const QString& key) const override;

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    struct Private;

private:
    bool isNativeEncoding() const;
    QBLAudioStreamDescription storedFormat() const;
    void readInstrument(QBLAudioFileChunk& chunk);
    void readLabels(QBLAudioFileChunk* markers, QBLAudioFileChunk* regions, QBLAudioFileChunk* strings);
    void readLoopMetadata(QBLAudioFileChunk& chunk);
    void readSlices(QBLAudioFileChunk& chunk);
    void readInformation(QBLAudioFileChunk& chunk);
    bool appendChunkTail(const std::shared_ptr<QBLFileWriter>& writer, QBLErrorRef* error);
    bool beginCodedWrite(QBLErrorRef* error);
    // Encodes a block (null: the end of the input) into packets of the data chunk.
    bool encode(const QBLAudioBufferList* block, QBLErrorRef* error);

    std::unique_ptr<Private> d;
    bool m_useVariableBitrate = false;
    uint64_t m_audioDataPosition = 0;
    uint64_t m_dataSizePosition = 0;
};

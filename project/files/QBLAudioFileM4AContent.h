#pragma once
// MPEG-4 audio (AAC, Apple Lossless). Reading indexes the packets through
// the media layer (MPEG-4, ADTS and CAF demuxers, found by probing, never by
// the extension) and decodes the packets a read needs through the
// converter's codec engine, priming and end padding trimmed to the frame.
// Writing encodes through the engine into FFmpeg's "ipod" muxer. Labels are
// neither read nor written.

#include "project/files/QBLAudioFileContent.h"

QBL_DECLARE_ERROR(QBLAudioFileM4AContentError);

class QBLAudioFileM4AContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileM4AContent)

    QBLAudioFileM4AContent();
    ~QBLAudioFileM4AContent() override;

    static QString format() { return QStringLiteral("M4A Audio File"); }
    static QString extension() { return QStringLiteral("m4a"); }
    static bool supportsURL(const QUrl& url);

    bool useVariableBitrate() const { return m_useVariableBitrate; }
    void setUseVariableBitrate(bool variable) { m_useVariableBitrate = variable; }

    bool setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error = nullptr) override;
    QVariant valueForKey(const QString& key) const override;

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    // Packets by file frame (priming excluded): the packet holding `frame`,
    // and the first frame of `packet` (negative inside the priming); -1 and
    // an error for a frame or packet the file does not have.
    int64_t packetForFrame(int64_t frame, QBLErrorRef* error = nullptr) const;
    int64_t frameAtPacket(int64_t packet, QBLErrorRef* error = nullptr) const;

    struct Private;

private:
    bool drainEncoder(QBLErrorRef* error);

    std::unique_ptr<Private> d;
    bool m_useVariableBitrate = false;
};

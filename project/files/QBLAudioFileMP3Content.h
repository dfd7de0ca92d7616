#pragma once
// MPEG Layer III files. Reading goes through the media layer (the mp3
// demuxer only), with exact, gapless frame counts; tags come from the
// leading ID3v2 tag and the container's other tags.

#include "project/files/QBLAudioFileContent.h"

QBL_DECLARE_ERROR(QBLAudioFileMP3ContentError);

class QBLAudioFileMP3Content : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileMP3Content)

    QBLAudioFileMP3Content();
    ~QBLAudioFileMP3Content() override;

    static QString format() { return QStringLiteral("MP3 Audio File"); }
    static QString extension() { return QStringLiteral("mp3"); }
    static bool supportsURL(const QUrl& url);

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

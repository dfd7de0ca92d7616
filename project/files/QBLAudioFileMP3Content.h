#pragma once
// MPEG Layer III files. Reading goes through the media layer (the mp3
// demuxer only), with exact, gapless frame counts; tags come from the
// leading ID3v2 tag and the container's other tags. Writing encodes with
// LAME, which also writes the ID3v2 tag and the LAME tag (delay, padding).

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

    // Album art at or above this size is re-encoded as JPEG.
    static constexpr qsizetype maximumAlbumArtSize = 131072;

    bool useJointStereo() const { return m_useJointStereo; }
    void setUseJointStereo(bool joint) { m_useJointStereo = joint; }
    QString method() const;
    void setMethod(const QString& method);

    bool setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error = nullptr) override;
    QVariant valueForKey(const QString& key) const override;

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    // A picture small enough for the tag: the data itself when under the
    // limit, else a JPEG of lower quality and then of half the size, tried a
    // bounded number of times; empty when none fits.
    static QByteArray albumArt(const QByteArray& image);

    struct Private;

private:
    std::unique_ptr<Private> d;
    bool m_useJointStereo = true;  // LAME's own default
    mutable std::mutex m_methodLock;
    QString m_method;
};

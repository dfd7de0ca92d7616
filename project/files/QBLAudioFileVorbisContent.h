/*
 * Declares the Ogg Vorbis content class. Its encoder settings can be set through typed accessors
 * or by key, both reaching the same members, and must be in place before beginWrite(), which reads
 * them once to configure the encoder. The codec state sits behind a pointer to Private, so no
 * codec types appear here.
 */
#pragma once
// Ogg Vorbis files: decoding with libvorbisfile over our file reader,
// encoding with libvorbis/libvorbisenc paged by libogg through our file
// writer. Comments named by the metadata key table; no labels.

#include "project/files/QBLAudioFileContent.h"

QBL_DECLARE_ERROR(QBLAudioFileVorbisContentError);

class QBLAudioFileVorbisContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileVorbisContent)

    QBLAudioFileVorbisContent();
    // Defined in the source file because unique_ptr can delete Private only where that type is
    // complete.
    ~QBLAudioFileVorbisContent() override;

    static QString format() { return QStringLiteral("Ogg Vorbis Audio File"); }
    static QString extension() { return QStringLiteral("ogg"); }
    static bool supportsURL(const QUrl& url);

    // "constant", "variable" or "average"; empty for quality mode.
    QString method() const { return m_method; }
    void setMethod(const QString& method) { m_method = method; }
    uint64_t targetBitRate() const { return m_targetBitRate; }   // kbit/s
    void setTargetBitRate(uint64_t rate) { m_targetBitRate = rate; }
    double lowpassFilter() const { return m_lowpassFilter; }      // kHz, 0 = not set
    void setLowpassFilter(double kHz) { m_lowpassFilter = kHz; }
    double impulseBias() const { return m_impulseBias; }
    void setImpulseBias(double bias) { m_impulseBias = bias; }
    uint64_t minimumBitRate() const { return m_minimumBitRate; }
    void setMinimumBitRate(uint64_t rate) { m_minimumBitRate = rate; }
    uint64_t maximumBitRate() const { return m_maximumBitRate; }
    void setMaximumBitRate(uint64_t rate) { m_maximumBitRate = rate; }

    bool setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error = nullptr) override;
    QVariant valueForKey(const QString& key) const override;

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    struct Private;

private:
    // Shared by writeAudio() and endWrite(). The frames must already be in the encoder's analysis
    // buffer, and 0 ends the stream.
    bool writeOggFrames(int frames, QBLErrorRef* error);

    std::unique_ptr<Private> d;
    // An empty method and zeros count as not set; when that holds for all six members,
    // beginWrite() encodes by quality().
    QString m_method;
    uint64_t m_targetBitRate = 0;
    double m_lowpassFilter = 0;
    double m_impulseBias = 0;
    uint64_t m_minimumBitRate = 0;
    uint64_t m_maximumBitRate = 0;
};

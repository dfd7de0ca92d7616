#pragma once
// FLAC files through libFLAC: decoding fed by our file reader through
// callbacks, encoding straight onto the file, comments as VORBIS_COMMENT
// fields named by the metadata key table and one PICTURE block. No labels.

#include "project/files/QBLAudioFileContent.h"

QBL_DECLARE_ERROR(QBLAudioFileFLACContentError);

class QBLAudioFileFLACContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileFLACContent)

    QBLAudioFileFLACContent();
    ~QBLAudioFileFLACContent() override;

    static QString format() { return QStringLiteral("FLAC Audio File"); }
    static QString extension() { return QStringLiteral("flac"); }
    static bool supportsURL(const QUrl& url);

    QString midSideEncoding() const { return m_midSideEncoding; }
    void setMidSideEncoding(const QString& value) { m_midSideEncoding = value; }
    QString qlpPrecision() const { return m_qlpPrecision; }
    void setQlpPrecision(const QString& value) { m_qlpPrecision = value; }
    QString orderModels() const { return m_orderModels; }
    void setOrderModels(const QString& value) { m_orderModels = value; }
    uint64_t maxOrder() const { return m_maxOrder; }
    void setMaxOrder(uint64_t value) { m_maxOrder = value; }

    bool setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error = nullptr) override;
    QVariant valueForKey(const QString& key) const override;

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    bool supportsMetadataKey(const QString& key) const;
    // Rewrites the file's comments in place; pictures are kept.
    bool modifyWithMetadata(const QVariantMap& metadata, QBLErrorRef* error = nullptr);

    struct Private;

private:
    std::unique_ptr<Private> d;
    QString m_midSideEncoding;
    QString m_qlpPrecision;
    QString m_orderModels;
    uint64_t m_maxOrder = 0;
};

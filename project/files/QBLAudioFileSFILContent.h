#pragma once
// Sound Designer I files: mono big-endian integer samples behind a fixed
// 1336-byte header with the rate, the sample size, ten named markers and two
// loops. Header positions are byte offsets into the sample data.

#include "project/files/QBLAudioFileContent.h"

QBL_DECLARE_ERROR(QBLAudioFileSFILContentError);

class QBLAudioFileSFILContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileSFILContent)

    static constexpr uint64_t headerLength = 1336;
    static constexpr int markerSlots = 10;

    static QString format() { return QStringLiteral("Sound Designer I File"); }
    static QString extension() { return QStringLiteral("sd"); }
    static bool supportsURL(const QUrl& url);

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;
};

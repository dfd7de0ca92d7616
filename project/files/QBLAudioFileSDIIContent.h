#pragma once
// Sound Designer II files, read only: headerless big-endian integer samples
// in the data fork; format, markers, regions and loops in resources of the
// classic resource fork (an AppleDouble or bare sidecar, or an attribute).

#include "project/files/QBLAudioFileContent.h"

QBL_DECLARE_ERROR(QBLAudioFileSDIIContentError);

class QBLAudioFileSDIIContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileSDIIContent)

    static QString format() { return QStringLiteral("Sound Designer II Audio File"); }
    static QString extension() { return QStringLiteral("sd2"); }
    static bool supportsURL(const QUrl& url);

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
};

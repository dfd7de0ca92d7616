#pragma once
// Headerless telephony files (".vox"): raw samples from the first byte, in
// the format the object holds (by default µ-law, 8 bits, 8000 Hz, mono).

#include "project/files/QBLAudioFileContent.h"

class QBLAudioFileVOXContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileVOXContent)

    QBLAudioFileVOXContent();

    static QString format() { return QStringLiteral("VOX Audio File"); }
    static QString extension() { return QStringLiteral("vox"); }
    // An existing file whose extension is exactly "vox".
    static bool supportsURL(const QUrl& url);

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

private:
    QBLAudioStreamDescription fileDescription() const;
};

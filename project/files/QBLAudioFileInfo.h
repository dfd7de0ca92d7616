#pragma once
// A description of an audio file from its header alone: no format registry,
// no decoding. The first four bytes choose a probe (AIFF, Wave64, WAVE,
// Sound Designer I, AU, VOX by extension, Ogg Vorbis, FLAC, Sound Designer
// II by its resource fork); anything else goes through the media layer,
// which knows MP3, AC-3, CAF and the MPEG-4 family.

#include "project/core/QBLError.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

class QBLAudioFileChunk;
class QBLFileReader;

QBL_DECLARE_ERROR(QBLAudioFileInfoError);

class QBLAudioFileInfo {
public:
    // The described file, or null with the error. A probe that succeeds may
    // still leave a warning (code 1) in the error.
    static std::shared_ptr<QBLAudioFileInfo> withURL(const QUrl& url, QBLErrorRef* error = nullptr);

    bool isFloatingPoint() const { return m_floatingPoint; }
    uint32_t encoding() const { return m_encoding; }
    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString& name) { m_displayName = name; }
    QDateTime modificationDate() const { return m_modificationDate; }
    void setModificationDate(const QDateTime& date) { m_modificationDate = date; }
    QString format() const { return m_format; }
    uint64_t fileSize() const { return m_fileSize; }
    uint64_t numberOfChannels() const { return m_numberOfChannels; }
    uint64_t frames() const { return m_frames; }
    uint64_t bitDepth() const { return m_bitDepth; }
    uint64_t bitrate() const { return m_bitrate; }
    double sampleRate() const { return m_sampleRate; }
    double length() const { return m_length; }

    bool parseAIFF(QBLFileReader& reader, QBLErrorRef* error);
    bool parseWAVE(QBLFileReader& reader, QBLErrorRef* error);
    bool parseWAV64(QBLFileReader& reader, QBLErrorRef* error);
    bool parseSFIL(QBLFileReader& reader, QBLErrorRef* error);
    bool parseAU(QBLFileReader& reader, QBLErrorRef* error);
    bool parseVOX(QBLFileReader& reader, QBLErrorRef* error);
    bool parseVorbis(QBLFileReader& reader, QBLErrorRef* error);
    bool parseFLAC(QBLFileReader& reader, QBLErrorRef* error);
    bool parseSDII(QBLFileReader& reader, QBLErrorRef* error);
    bool parseFileWithCoreAudio(const QUrl& url);

private:
    QBLAudioFileInfo() = default;
    bool parseWAVEFormat(const QBLAudioFileChunk& format, QBLErrorRef* error);
    bool parseFileWithCoreAudio(const std::shared_ptr<QBLFileReader>& reader);

    bool m_floatingPoint = false;
    uint32_t m_encoding = 0;
    QString m_displayName;
    QDateTime m_modificationDate;
    QString m_format;
    QString m_path;
    uint64_t m_fileSize = 0;
    uint64_t m_numberOfChannels = 0;
    uint64_t m_frames = 0;
    uint64_t m_bitDepth = 0;
    uint64_t m_bitrate = 0;
    double m_sampleRate = 0;
    double m_length = 0;
};

#pragma once
// The front end for reading an audio file: finds the format class by
// probing, parses the file and serves any frame range, silence before the
// file's start and after its end included, through a one-second cache. One
// reader serves one thread at a time.

#include "project/files/QBLAudioFileContent.h"

class QBLAudioFileReader {
public:
    // None with the probe's or the parser's error.
    static std::shared_ptr<QBLAudioFileReader> withURL(const QUrl& url, QBLErrorRef* error = nullptr);

    // Cache frames are capped so that a hostile rate or channel count in a
    // header cannot demand a huge cache.
    static constexpr uint64_t maximumCacheSamples = uint64_t(1) << 24;

    QBLAudioFileContentRef fileContent() const { return m_fileContent; }
    QUrl URL() const { return m_fileContent->URL(); }
    uint64_t fileSize() const { return m_fileContent->fileSize(); }
    uint32_t encoding() const { return m_fileContent->encoding(); }
    double sampleRate() const { return m_fileContent->sampleRate(); }
    uint64_t bitDepth() const { return m_fileContent->bitDepth(); }
    uint64_t numberOfChannels() const { return m_fileContent->numberOfChannels(); }
    uint64_t frames() const { return m_fileContent->frames(); }
    uint64_t bitrate() const { return m_fileContent->bitrate(); }
    bool isFloatingPoint() const { return m_fileContent->isFloatingPoint(); }
    const QList<QBLAudioLabelRef>& labels() const { return std::as_const(*m_fileContent).labels(); }
    const QVariantMap& metadata() const { return std::as_const(*m_fileContent).metadata(); }
    QString format() const { return QBLAudioFileContent::formatOfClass(m_fileContent->className()); }
    double length() const { return double(frames()) / sampleRate(); }

    // Fills the list's frames in use from `frame` (may be negative); frames
    // outside the file are silent. The list's frame count never changes.
    bool getAudio(QBLAudioBufferList& list, int64_t frame, QBLErrorRef* error = nullptr);

private:
    QBLAudioFileReader() = default;
    QBLAudioFileContentRef m_fileContent;
    std::shared_ptr<QBLAudioBufferList> m_readBuffer;
};

#pragma once
// The base of every audio file format class, and the registry that finds
// the class for a file (probing in a fixed order) or for a display name.
//
// Reading: set URL, parse() once, then getAudio() from any thread (the read
// lock serializes seeks and reads). Writing: set the fields, labels,
// metadata and settings, beginWrite(), writeAudio() per block, endWrite();
// the file is a hidden "." + UUID temporary that the caller moves.

#include "platform/foundation/ClassRegistry.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLError.h"
#include "project/files/QBLAudioLabel.h"

#include <QList>
#include <QMutex>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QBLAudioBufferList;
class QBLAudioConverter;
class QBLBufferList;
class QBLFileReader;
class QBLFileWriter;

QBL_DECLARE_ERROR(QBLAudioFileContentError);

class QBLAudioFileContent : public RegisteredObject {
public:
    QBL_CLASS(QBLAudioFileContent)

    QBLAudioFileContent();
    ~QBLAudioFileContent() override;

    // Headers that claim more channels are refused: every read makes a
    // buffer list with one buffer per channel.
    static constexpr uint64_t maximumChannels = 1024;

    // Registry. Classes are named; a name with no registered class is passed
    // over by both lookups.
    static const QStringList& registeredClassNames();
    // The first class in probing order that reads the file; null and error 3
    // when none does.
    static QString fileContentClassAtURL(const QUrl& url, QBLErrorRef* error = nullptr);
    // Exact display-name match; null when none.
    static QString fileContentClassForFormat(const QString& format);
    static std::shared_ptr<QBLAudioFileContent> fileContentWithClass(const QString& className);
    // The class hooks, by class name; null strings and false for names
    // without a class.
    static QString formatOfClass(const QString& className);
    static QString extensionOfClass(const QString& className);
    static bool classSupportsURL(const QString& className, const QUrl& url);

    // The base's class hooks.
    static QString format() { return {}; }
    static QString extension() { return {}; }
    static bool supportsURL(const QUrl&) { return false; }

    // Registration of a format class with its hooks:
    // QBL_REGISTER_CLASS(QBLAudioFileAUContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileAUContent>());
    template <class T>
    static std::function<void(ClassDescriptor&)> hooks()
    {
        return [](ClassDescriptor& d) {
            d.hooks.insert(QStringLiteral("format"), T::format());
            d.hooks.insert(QStringLiteral("extension"), T::extension());
            d.hooks.insert(QStringLiteral("supportsURL"), std::function<bool(const QUrl&)>(&T::supportsURL));
        };
    }

    QUrl URL() const;
    void setURL(const QUrl& url);
    QUrl writingDirectory() const;
    void setWritingDirectory(const QUrl& url);
    uint64_t fileSize() const { return m_fileSize; }
    uint32_t encoding() const { return m_encoding; }
    void setEncoding(uint32_t encoding) { m_encoding = encoding; }
    uint64_t numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(uint64_t channels) { m_numberOfChannels = channels; }
    uint64_t frames() const { return m_frames; }
    uint64_t bitDepth() const { return m_bitDepth; }
    void setBitDepth(uint64_t bits) { m_bitDepth = bits; }
    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    bool isFloatingPoint() const { return m_isFloatingPoint; }
    void setFloatingPoint(bool floatingPoint) { m_isFloatingPoint = floatingPoint; }
    int32_t audioDataByteOrder() const { return m_audioDataByteOrder; }
    void setAudioDataByteOrder(int32_t order) { m_audioDataByteOrder = order; }
    uint64_t bitrate() const { return m_bitrate; }
    void setBitrate(uint64_t bitrate) { m_bitrate = bitrate; }
    float quality() const { return m_quality; }
    void setQuality(float quality) { m_quality = quality; }
    QList<QBLAudioLabelRef>& labels() { return m_labels; }
    const QList<QBLAudioLabelRef>& labels() const { return m_labels; }
    QVariantMap& metadata() { return m_metadata; }
    const QVariantMap& metadata() const { return m_metadata; }

    // Key-value coding of the write settings: the common fields by name,
    // subclasses add their own; any other key is refused (error 4).
    virtual bool setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error = nullptr);
    virtual QVariant valueForKey(const QString& key) const;

    virtual bool parse(QBLErrorRef* error = nullptr);
    // Fills up to the list's capacity from `frame`; see the format classes.
    virtual bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr);
    virtual bool beginWrite(QBLErrorRef* error = nullptr);
    virtual bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr);
    virtual bool endWrite(QBLErrorRef* error = nullptr);

protected:
    void setFileSize(uint64_t size) { m_fileSize = size; }
    void setFrames(uint64_t frames) { m_frames = frames; }

    // The hidden temporary file of a write: "." + UUID in the writing
    // directory when it is writable, else in the temporary folder; URL is
    // set to it and a writer is opened on it.
    std::shared_ptr<QBLFileWriter> createTemporaryFile(QBLErrorRef* error);
    // Opens the reader on URL with the cache off and measures the file.
    bool openReader(QBLErrorRef* error);
    // The first bytes of a regular file at the URL, for the probes; fewer
    // (or none) when the file is shorter or cannot be read.
    static QByteArray leadingBytes(const QUrl& url, uint64_t count);

    // A description of stored PCM or G.711 samples, interleaved.
    static QBLAudioStreamDescription storedDescription(double rate, uint32_t encoding, uint32_t flags,
                                                       uint64_t channels, uint64_t bits);
    // The reading contract for packed interleaved samples at `dataPosition`
    // of `dataLength` bytes, frames of `source` format.
    bool getPCMAudio(QBLAudioBufferList& list, uint64_t frame, uint64_t dataPosition,
                     const QBLAudioStreamDescription& source, QBLErrorRef* error);
    // Converts the list's frames into stored bytes; the bytes are valid until
    // the next call.
    bool convertForWriting(const QBLAudioBufferList& list, const QByteArray** bytes, QBLErrorRef* error);
    // The start of a read through a decoder: checks the list's channels,
    // clears it and sets it to the frames there are from `frame` on. Holds
    // the read's result when nothing is left to decode (an empty list, a
    // frame past the end, a failure); empty when decoding should go on.
    std::optional<bool> startDecodedRead(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error);
    // The list converted and appended to the open write, its frames counted:
    // writeAudio for a file whose samples follow one another to its end.
    bool appendConvertedAudio(const QBLAudioBufferList& list, QBLErrorRef* error);
    // The same for a file with a 32-bit size field: the block that would take
    // the sample data to 4 GiB fails through `refuse` (the format's own error)
    // before it is counted, so the sizes patched at the end match the file.
    bool appendConvertedAudioBelow4GiB(const QBLAudioBufferList& list, QBLErrorRef* error,
                                       const std::function<bool(QBLErrorRef*)>& refuse);
    bool makeWriteConverter(const QBLAudioStreamDescription& stored, QBLErrorRef* error);
    // The start of a write: the converter to `stored`, the temporary file
    // open in m_fileWriter, no frames counted yet.
    bool openWrite(const QBLAudioStreamDescription& stored, QBLErrorRef* error);

    std::shared_ptr<QBLFileReader> m_fileReader;
    std::shared_ptr<QBLFileWriter> m_fileWriter;
    std::mutex m_readLock;

private:
    mutable QMutex m_urlLock;
    QUrl m_url;
    QUrl m_writingDirectory;
    uint64_t m_fileSize = 0;
    uint32_t m_encoding = 0;
    uint64_t m_numberOfChannels = 0;
    uint64_t m_frames = 0;
    uint64_t m_bitDepth = 0;
    double m_sampleRate = 0;
    bool m_isFloatingPoint = false;
    int32_t m_audioDataByteOrder = 0;
    uint64_t m_bitrate = 0;
    float m_quality = 0;
    QList<QBLAudioLabelRef> m_labels;
    QVariantMap m_metadata;

    std::mutex m_converterLock;
    std::shared_ptr<QBLAudioConverter> m_readConverter;
    std::shared_ptr<QBLAudioConverter> m_writeConverter;
    std::shared_ptr<QBLBufferList> m_writeBuffer;
    QByteArray m_writeBytes;
};

using QBLAudioFileContentRef = std::shared_ptr<QBLAudioFileContent>;

/*
 * Holds what the audio file formats share: finding the class for a file or a display name,
 * guarding the URLs, and moving samples between float buffer lists and interleaved stored bytes.
 * Lookups go through ClassRegistry by class name, and a name counts only when it is registered as
 * a subclass of the base. A plain read goes through openReader and then getPCMAudio, which seeks
 * and reads under one lock and makes its converter under another. A write goes through openWrite,
 * which makes the converter and the temporary file, and then through an append method, which
 * converts into one reused buffer.
 */
#include "project/files/QBLAudioFileContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLAudioConverter.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <unistd.h>

// The base registers itself too, so that isFormatClass has a base to test the format classes
// against.
QBL_REGISTER_CLASS(QBLAudioFileContent, RegisteredObject, QBLAudioFileContent::hooks<QBLAudioFileContent>());

namespace {

QString contentAction(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

QString contentActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

}  // namespace

QBLAudioFileContent::QBLAudioFileContent() = default;
QBLAudioFileContent::~QBLAudioFileContent() = default;

// The order matters: fileContentClassAtURL returns the first name whose probe accepts the file, so
// the place of a new class decides who gets a file that two probes accept. The list is built on
// the first call and shared after that.
const QStringList& QBLAudioFileContent::registeredClassNames()
{
    static const QStringList names{
        QStringLiteral("QBLAudioFileAIFFContent"),   QStringLiteral("QBLAudioFileWAVEContent"),
        QStringLiteral("QBLAudioFileCAFContent"),    QStringLiteral("QBLAudioFileSFILContent"),
        QStringLiteral("QBLAudioFileAUContent"),     QStringLiteral("QBLAudioFileWAV64Content"),
        QStringLiteral("QBLAudioFileMP3Content"),    QStringLiteral("QBLAudioFileM4AContent"),
        QStringLiteral("QBLAudioFileVorbisContent"), QStringLiteral("QBLAudioFileFLACContent"),
        QStringLiteral("QBLAudioFileMonkeysAudioContent"), QStringLiteral("QBLAudioFileWavPackContent"),
        QStringLiteral("QBLAudioFileMusepackContent"), QStringLiteral("QBLAudioFileVOXContent"),
        QStringLiteral("QBLAudioFileDDPContent"),    QStringLiteral("QBLAudioFileSDIIContent"),
    };
    return names;
}

namespace {

// Class names are plain strings, so each of the hook lookups below passes this test first; a
// listed name without a registered class is skipped and never asked for hooks.
bool isFormatClass(const QString& name)
{
    return ClassRegistry::shared().isSubclass(name, QBLAudioFileContent::staticClassName());
}

}  // namespace

// Error 3 is set only after every listed class has refused the URL, and its text carries the full
// local path rather than the file name alone.
QString QBLAudioFileContent::fileContentClassAtURL(const QUrl& url, QBLErrorRef* error)
{
    for (const QString& name : registeredClassNames())
        if (classSupportsURL(name, url))
            return name;
    if (error)
        *error = QBLAudioFileContentError::errorWithCode(
            3, cocoaFormat(contentAction("QBLAudioFileContent_action_accessing"), url.toLocalFile()));
    return {};
}

QString QBLAudioFileContent::fileContentClassForFormat(const QString& format)
{
    // A class without a format hook reports an empty format, so an empty request has to stop here
    // or it could match such a class.
    if (format.isEmpty())
        return {};
    for (const QString& name : registeredClassNames())
        if (isFormatClass(name) && formatOfClass(name) == format)
            return name;
    return {};
}

std::shared_ptr<QBLAudioFileContent> QBLAudioFileContent::fileContentWithClass(const QString& className)
{
    return ClassRegistry::shared().create<QBLAudioFileContent>(className);
}

QString QBLAudioFileContent::formatOfClass(const QString& className)
{
    if (!isFormatClass(className))
        return {};
    return ClassRegistry::shared().hook<QString>(className, QStringLiteral("format")).value_or(QString());
}

QString QBLAudioFileContent::extensionOfClass(const QString& className)
{
    if (!isFormatClass(className))
        return {};
    return ClassRegistry::shared().hook<QString>(className, QStringLiteral("extension")).value_or(QString());
}

bool QBLAudioFileContent::classSupportsURL(const QString& className, const QUrl& url)
{
    if (!isFormatClass(className))
        return false;
    // A missing hook and an empty function both end as false, so the probing loop needs no checks
    // of its own.
    const auto probe =
        ClassRegistry::shared().hook<std::function<bool(const QUrl&)>>(className, QStringLiteral("supportsURL"));
    return probe && *probe && (*probe)(url);
}

QUrl QBLAudioFileContent::URL() const
{
    // The copy is made under the lock, so a caller keeps a consistent URL while another thread
    // sets a new one.
    QMutexLocker lock(&m_urlLock);
    return m_url;
}

void QBLAudioFileContent::setURL(const QUrl& url)
{
    QMutexLocker lock(&m_urlLock);
    m_url = url;
}

QUrl QBLAudioFileContent::writingDirectory() const
{
    QMutexLocker lock(&m_urlLock);
    return m_writingDirectory;
}

void QBLAudioFileContent::setWritingDirectory(const QUrl& url)
{
    QMutexLocker lock(&m_urlLock);
    m_writingDirectory = url;
}

// An unknown key and a value that cannot be converted both end in error 4, whose text names the
// key. A subclass with keys of its own has to test them before it calls this, since the base
// refuses what it does not know.
bool QBLAudioFileContent::setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error)
{
    bool ok = true;
    // The encoding may come as a four-character string or as the number itself. Only the number
    // can be refused here, because the string form leaves ok as it was.
    if (key == QLatin1String("encoding"))
        m_encoding = value.typeId() == QMetaType::QString ? QBLExtension::fourCharCode(value.toString()) : value.toUInt(&ok);
    else if (key == QLatin1String("numberOfChannels"))
        m_numberOfChannels = value.toULongLong(&ok);
    else if (key == QLatin1String("bitDepth"))
        m_bitDepth = value.toULongLong(&ok);
    else if (key == QLatin1String("sampleRate"))
        m_sampleRate = value.toDouble(&ok);
    else if (key == QLatin1String("isFloatingPoint") || key == QLatin1String("floatingPoint"))
        m_isFloatingPoint = value.toBool();
    else if (key == QLatin1String("audioDataByteOrder"))
        m_audioDataByteOrder = value.toInt(&ok);
    else if (key == QLatin1String("bitrate"))
        m_bitrate = value.toULongLong(&ok);
    else if (key == QLatin1String("quality"))
        m_quality = value.toFloat(&ok);
    else
        ok = false;
    if (!ok)
        return QBLFail<QBLAudioFileContentError>(
            error, 4, cocoaFormat(contentAction("QBLAudioFileContent_action_setting"), key));
    return true;
}

// Mirrors the keys of setValueForKey, so the two lists have to change together. An unknown key
// gives an invalid QVariant and no error.
QVariant QBLAudioFileContent::valueForKey(const QString& key) const
{
    if (key == QLatin1String("encoding"))
        return m_encoding;
    if (key == QLatin1String("numberOfChannels"))
        return QVariant::fromValue(m_numberOfChannels);
    if (key == QLatin1String("bitDepth"))
        return QVariant::fromValue(m_bitDepth);
    if (key == QLatin1String("sampleRate"))
        return m_sampleRate;
    if (key == QLatin1String("isFloatingPoint") || key == QLatin1String("floatingPoint"))
        return m_isFloatingPoint;
    if (key == QLatin1String("audioDataByteOrder"))
        return m_audioDataByteOrder;
    if (key == QLatin1String("bitrate"))
        return QVariant::fromValue(m_bitrate);
    if (key == QLatin1String("quality"))
        return m_quality;
    return {};
}

// The base has no format of its own, so this and the four operations below fail and leave the
// error untouched; a format class overrides the ones it supports.
bool QBLAudioFileContent::parse(QBLErrorRef*)
{
    return false;
}

bool QBLAudioFileContent::getAudio(QBLAudioBufferList&, uint64_t, QBLErrorRef*)
{
    return false;
}

bool QBLAudioFileContent::beginWrite(QBLErrorRef*)
{
    return false;
}

bool QBLAudioFileContent::writeAudio(const QBLAudioBufferList&, QBLErrorRef*)
{
    return false;
}

bool QBLAudioFileContent::endWrite(QBLErrorRef*)
{
    return false;
}

// The writing directory is used only if it is a local, non-empty path that access() reports as
// writable. The URL changes before the file is created, so after a failure it already names the
// new path and no longer the old one.
std::shared_ptr<QBLFileWriter> QBLAudioFileContent::createTemporaryFile(QBLErrorRef* error)
{
    QString folder = QBLExtension::temporaryDirectory().toLocalFile();
    const QUrl preferred = writingDirectory();
    if (preferred.isLocalFile() && !preferred.toLocalFile().isEmpty() &&
        access(QFile::encodeName(preferred.toLocalFile()).constData(), W_OK) == 0)
        folder = preferred.toLocalFile();
    const QString name = QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QUrl url = QUrl::fromLocalFile(QDir(folder).filePath(name));
    setURL(url);
    if (!QBLExtension::createFile(url, error))
        return nullptr;
    return QBLFileWriter::withURL(url, error);
}

bool QBLAudioFileContent::openReader(QBLErrorRef* error)
{
    // An object without a URL fails with ENOENT, as a missing file would. The size is measured
    // once, here, and a parser can work out its frame count from fileSize() afterwards.
    const QUrl url = URL();
    if (url.isEmpty())
        return QBLFail<QBLFileError>(error, ENOENT);
    m_fileReader = QBLFileReader::withURL(url, error);
    if (!m_fileReader)
        return false;
    m_fileReader->setCached(false);
    m_fileSize = m_fileReader->length();
    return true;
}

QByteArray QBLAudioFileContent::leadingBytes(const QUrl& url, uint64_t count)
{
    auto reader = QBLExtension::existsAsFile(url) ? QBLFileReader::withURL(url) : nullptr;
    if (!reader)
        return {};
    reader->setCached(false);
    // A count taken from a header field may be anything: never more than
    // the file holds.
    uint64_t n = std::min(count, reader->length());
    // n goes in as the number of bytes wanted and comes back as the number read. The array is cut
    // to it, so a probe cannot take the filling zeros for file content.
    QByteArray bytes(qsizetype(n), '\0');
    reader->getBuffer(bytes.data(), &n);
    bytes.truncate(qsizetype(n));
    return bytes;
}

QBLAudioStreamDescription QBLAudioFileContent::storedDescription(double rate, uint32_t encoding, uint32_t flags,
                                                                  uint64_t channels, uint64_t bits)
{
    QBLAudioStreamDescription d;
    d.setSampleRate(rate);
    d.setFormat(encoding);
    d.setFlags(flags);
    d.setNumberOfChannels(channels);
    d.setBitDepth(bits);
    // These fields are assigned last, so they stand over whatever the setters left there. With two
    // channels mBytesPerFrame is 2, which is the step getPCMAudio uses to find a frame.
    if (encoding == kAudioFormatULaw || encoding == kAudioFormatALaw) {
        // Companded samples are one interleaved byte per channel.
        d.description().mBytesPerFrame = uint32_t(channels);
        d.description().mBytesPerPacket = uint32_t(channels);
        d.description().mFramesPerPacket = 1;
    }
    return d;
}

// A list that holds no frames on entry succeeds untouched. Otherwise the capacity, not the current
// length, decides how much is read, clipped to the end of the audio: with 1000 frames in the file,
// a capacity of 512 and frame 900, the list is set to 100 frames. A frame at or past the end
// clears the list and still succeeds, so reaching the end is no error.
bool QBLAudioFileContent::getPCMAudio(QBLAudioBufferList& list, uint64_t frame, uint64_t dataPosition,
                                      const QBLAudioStreamDescription& source, QBLErrorRef* error)
{
    if (list.numberOfChannels() != m_numberOfChannels)
        return QBLFail<QBLAudioFileContentError>(error, 1, contentActionFor("QBLAudioFileContent_action_getAudio", URL()));
    if (list.frames() == 0)
        return true;
    list.clear();
    if (frame >= m_frames)
        return true;
    // The test above leaves frame below m_frames, so the subtraction cannot wrap around.
    const uint64_t n = std::min(list.frameCapacity(), m_frames - frame);
    if (!list.setFrames(n, error))
        return false;
    // The stored frame's width: samples of 12 or 20 bits occupy whole bytes.
    const uint64_t frameBytes = source.description().mBytesPerFrame;
    uint64_t bytes = n * frameBytes;
    QByteArray data(qsizetype(bytes), '\0');
    {
        // The position belongs to the shared reader, so the seek and the read stay under one lock;
        // otherwise another thread could move it between them. A 16-bit stereo frame has 4 bytes,
        // so frame 900 starts at dataPosition + 3600.
        std::lock_guard lock(m_readLock);
        if (!m_fileReader || !m_fileReader->setPosition(dataPosition + frame * frameBytes, error))
            return false;
        if (!m_fileReader->getBuffer(data.data(), &bytes, error))
            return false;
    }
    std::shared_ptr<QBLAudioConverter> converter;
    {
        // The first read makes the converter and later ones reuse it whatever source they pass, so
        // a format class has to pass the same source each time. The local copy of the pointer lets
        // the conversion run with both locks released.
        std::lock_guard lock(m_converterLock);
        if (!m_readConverter) {
            const QBLAudioStreamDescription floats(m_sampleRate, m_numberOfChannels);
            m_readConverter = QBLAudioConverter::converterWithSourceFormat(source, floats, error);
            if (!m_readConverter)
                return false;
        }
        converter = m_readConverter;
    }
    return converter->convertInput(data.constData(), uint64_t(data.size()), list, error);
}

bool QBLAudioFileContent::openWrite(const QBLAudioStreamDescription& stored, QBLErrorRef* error)
{
    // The converter comes first, so that a format it refuses leaves no temporary file behind.
    if (!makeWriteConverter(stored, error))
        return false;
    m_fileWriter = createTemporaryFile(error);
    if (!m_fileWriter)
        return false;
    // Blocks arrive a few hundred frames at a time.
    m_fileWriter->setBufferSize(256 * 1024);
    // The append methods add to this count, so a new write has to start from zero.
    setFrames(0);
    return true;
}

bool QBLAudioFileContent::appendConvertedAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    // Without an open writer the block is refused with error 5 before any conversion is done.
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, contentActionFor("QBLAudioFileContent_action_writing", URL()));
    const QByteArray* bytes = nullptr;
    if (!convertForWriting(list, &bytes, error))
        return false;
    setFrames(frames() + list.frames());
    return m_fileWriter->writeData(*bytes, error);
}

std::optional<bool> QBLAudioFileContent::startDecodedRead(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    // These are the opening checks of getPCMAudio for formats that decode. The caller must test
    // whether the optional holds a value before it looks at the bool: a held false is a failure,
    // and going on from there would decode into a list that was never sized.
    if (list.numberOfChannels() != numberOfChannels())
        return QBLFail<QBLAudioFileContentError>(error, 1, contentActionFor("QBLAudioFileContent_action_getAudio", URL()));
    if (list.frames() == 0)
        return true;
    list.clear();
    if (frame >= frames())
        return true;
    if (!list.setFrames(std::min(list.frameCapacity(), frames() - frame), error))
        return false;
    return std::nullopt;
}

bool QBLAudioFileContent::appendConvertedAudioBelow4GiB(const QBLAudioBufferList& list, QBLErrorRef* error,
                                                        const std::function<bool(QBLErrorRef*)>& refuse)
{
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, contentActionFor("QBLAudioFileContent_action_writing", URL()));
    const QByteArray* bytes = nullptr;
    if (!convertForWriting(list, &bytes, error))
        return false;
    // For 16-bit stereo a frame has 4 bytes, so 2^32 bytes are 1073741824 frames. A block that
    // would bring the total exactly there is refused, and 1073741823 frames are the most that fit.
    const uint64_t frameBytes = bitDepth() / 8 * numberOfChannels();
    if ((frames() + list.frames()) * frameBytes >= uint64_t(1) << 32)
        return refuse(error);
    setFrames(frames() + list.frames());
    return m_fileWriter->writeData(*bytes, error);
}

bool QBLAudioFileContent::makeWriteConverter(const QBLAudioStreamDescription& stored, QBLErrorRef* error)
{
    // The float side takes its rate and channel count from the fields at this moment, so both have
    // to be set before the write begins.
    const QBLAudioStreamDescription floats(m_sampleRate, m_numberOfChannels);
    m_writeConverter = QBLAudioConverter::converterWithSourceFormat(floats, stored, error);
    return m_writeConverter != nullptr;
}

bool QBLAudioFileContent::convertForWriting(const QBLAudioBufferList& list, const QByteArray** bytes, QBLErrorRef* error)
{
    if (list.numberOfChannels() != m_numberOfChannels)
        return QBLFail<QBLAudioFileContentError>(error, 1, contentActionFor("QBLAudioFileContent_action_writing", URL()));
    if (!m_writeConverter)
        return QBLFail<QBLAudioFileContentError>(error, 5, contentActionFor("QBLAudioFileContent_action_writing", URL()));
    // 512 frames of 16-bit stereo need 512 * 2 * 2 = 2048 bytes. The buffer is replaced only when
    // a block needs more than it can hold; otherwise it is reused with its length set to this
    // block.
    const uint64_t needed = list.frames() * (m_bitDepth / 8) * m_numberOfChannels;
    if (!m_writeBuffer || m_writeBuffer->capacity() < needed) {
        m_writeBuffer = QBLBufferList::withNumberOfBuffers(1, needed, error);
        if (!m_writeBuffer)
            return false;
    }
    if (!m_writeBuffer->setLength(needed, error))
        return false;
    // A result of 0 from the converter counts as failure. An empty list skips the conversion and
    // succeeds with zero bytes.
    if (list.frames() && m_writeConverter->convertAudioBuffer(list, *m_writeBuffer, error) == 0)
        return false;
    // fromRawData wraps the buffer's memory without copying it, so the array depends on
    // m_writeBuffer, which the next call may overwrite or replace.
    m_writeBytes = QByteArray::fromRawData(static_cast<const char*>(m_writeBuffer->bufferAtIndex(0)), qsizetype(needed));
    *bytes = &m_writeBytes;
    return true;
}

/*
 * Maps AU files onto the content interface: a fixed 24-byte big-endian header, then packed
 * big-endian samples. Parsing turns the header into format properties plus the position and length
 * of the data, and reading takes its samples from that position. Writing has to run begin, append,
 * end: the header goes out with a zero size, converted audio is appended, and the end returns to
 * patch the size. Both directions describe their samples through fileDescription, so encoding,
 * depth, float flag and channels must be set before it is called.
 */
#include "project/files/QBLAudioFileAUContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include <QFileInfo>

#include <cmath>

QBL_REGISTER_CLASS(QBLAudioFileAUContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileAUContent>());

namespace {

constexpr uint32_t magic = 0x2E736E64;  // ".snd"

QString actionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

// Each high byte is widened before its shift, so one of 0x80 or more cannot run into the sign bit
// of an int.
uint32_t big32(const unsigned char* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void putBig32(QByteArray& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.append(char(v >> (8 * i)));
}

}  // namespace

QBLAudioFileAUContent::QBLAudioFileAUContent()
{
    setEncoding(kAudioFormatLinearPCM);
}

// Goes by content alone, whatever the extension. The size test comes first because big32 reads
// four bytes.
bool QBLAudioFileAUContent::supportsURL(const QUrl& url)
{
    const QByteArray head = leadingBytes(url, 4);
    return head.size() == 4 && big32(reinterpret_cast<const unsigned char*>(head.constData())) == magic;
}

QBLAudioStreamDescription QBLAudioFileAUContent::fileDescription() const
{
    const uint32_t flags = kAudioFormatFlagIsBigEndian | (isFloatingPoint() ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger);
    return storedDescription(sampleRate(), encoding(), flags, numberOfChannels(), bitDepth());
}

bool QBLAudioFileAUContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    unsigned char h[24];
    uint64_t n = 24;
    if (!m_fileReader->setPosition(0, error) || !m_fileReader->getBuffer(h, &n, error))
        return false;
    const QString parsing = actionFor("QBLAudioFileContent_action_parsing", URL());
    // The fields are taken as signed, so a value with the top bit set turns negative and fails the
    // range checks below.
    const int32_t offset = int32_t(big32(h + 4));
    const int32_t code = int32_t(big32(h + 12));
    const int32_t rate = int32_t(big32(h + 16));
    const int32_t channels = int32_t(big32(h + 20));
    // Each accepted code sets a depth of at least 8 bits, which keeps the frame size at the end of
    // parse from being zero.
    switch (code) {
    case 1: setBitDepth(8); setEncoding(kAudioFormatULaw); setFloatingPoint(false); break;
    case 2: setBitDepth(8); setEncoding(kAudioFormatLinearPCM); setFloatingPoint(false); break;
    case 3: setBitDepth(16); setEncoding(kAudioFormatLinearPCM); setFloatingPoint(false); break;
    case 4: setBitDepth(24); setEncoding(kAudioFormatLinearPCM); setFloatingPoint(false); break;
    case 5: setBitDepth(32); setEncoding(kAudioFormatLinearPCM); setFloatingPoint(false); break;
    case 6: setBitDepth(32); setEncoding(kAudioFormatLinearPCM); setFloatingPoint(true); break;
    case 27: setBitDepth(8); setEncoding(kAudioFormatALaw); setFloatingPoint(false); break;
    default:
        return QBLFail<QBLAudioFileAUContentError>(error, 1, parsing);
    }
    // A header whose counts give no frame size, or whose data lies outside
    // the file, describes no audio.
    if (channels <= 0 || channels > int32_t(maximumChannels) || rate <= 0 || offset < 24 || uint64_t(offset) > fileSize())
        return QBLFail<QBLAudioFileAUContentError>(error, 2, parsing);
    setAudioDataByteOrder(2);
    setSampleRate(rate);
    setNumberOfChannels(uint64_t(channels));
    // Widened to 64 bits before multiplying: 16 bits, 2 channels at 44100 Hz give 1411200.
    setBitrate(bitDepth() * uint64_t(channels) * uint64_t(rate));
    m_audioDataPosition = uint64_t(offset);
    m_audioDataLength = fileSize() - uint64_t(offset);
    // The size field counts the samples without a pad byte some writers put
    // after odd data. 0 (never patched, as by a write that did not finish) and the
    // unknown marker leave the file's end as the end of the data.
    const uint32_t size = big32(h + 8);
    // The stored size can only shorten the data; one larger than the rest of the file is ignored.
    if (size != 0 && size != unknownDataSize && size < m_audioDataLength)
        m_audioDataLength = size;
    // The division drops a trailing partial frame: 1003 bytes of 16-bit stereo make 250 frames.
    setFrames(m_audioDataLength / (bitDepth() / 8 * uint64_t(channels)));
    return true;
}

bool QBLAudioFileAUContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    return getPCMAudio(list, frame, m_audioDataPosition, fileDescription(), error);
}

bool QBLAudioFileAUContent::beginWrite(QBLErrorRef* error)
{
    setAudioDataByteOrder(2);
    // 0 stays the mark of a format that has no code here and is turned down below.
    uint32_t code = 0;
    if (encoding() == kAudioFormatALaw)
        code = 27;
    else if (encoding() == kAudioFormatULaw)
        code = 1;
    else if (encoding() == kAudioFormatLinearPCM) {
        switch (bitDepth()) {
        case 8: code = 2; break;
        case 16: code = 3; break;
        case 24: code = 4; break;
        case 32: code = isFloatingPoint() ? 6 : 5; break;
        default: break;
        }
        // Float samples of 8, 16 or 24 bits have just matched an integer code, so that code is
        // withdrawn.
        if (isFloatingPoint() && bitDepth() != 32)
            code = 0;
    }
    if (code == 1 || code == 27)
        setBitDepth(8);
    const QString creating = actionFor("QBLAudioFileContent_action_creating", URL());
    // The header cannot describe other formats, nor a rate or channel count
    // outside its signed 32-bit fields.
    if (code == 0)
        return QBLFail<QBLAudioFileAUContentError>(error, 3, creating);
    // The negated comparison also rejects a rate that is not a number.
    if (numberOfChannels() == 0 || numberOfChannels() > uint64_t(INT32_MAX) || !(sampleRate() >= 1) ||
        sampleRate() > double(INT32_MAX))
        return QBLFail<QBLAudioFileAUContentError>(error, 2, creating);
    if (!openWrite(fileDescription(), error))
        return false;
    QByteArray header;
    putBig32(header, magic);
    putBig32(header, 24);
    putBig32(header, 0);
    putBig32(header, code);
    // A fractional rate loses its fraction: 44100.5 is stored as 44100.
    putBig32(header, uint32_t(int32_t(sampleRate())));
    putBig32(header, uint32_t(numberOfChannels()));
    return m_fileWriter->writeData(header, error);
}

bool QBLAudioFileAUContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    return appendConvertedAudio(list, error);
}

bool QBLAudioFileAUContent::endWrite(QBLErrorRef* error)
{
    // There is no writer before beginWrite, and none after an earlier endWrite has released it.
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, actionFor("QBLAudioFileContent_action_finishing", URL()));
    const uint64_t bytes = bitDepth() / 8 * frames() * numberOfChannels();
    // No pad byte after odd data: AU needs none, and readers that ignore the
    // size field (ffmpeg) would take it for one more frame.
    bool ok = m_fileWriter->flush(error);
    if (ok) {
        QByteArray size;
        putBig32(size, dataSizeField(bytes));
        // Byte 8 is the size field, behind the magic number and the data offset.
        ok = m_fileWriter->setPosition(8, error) && m_fileWriter->writeData(size, error) && m_fileWriter->flush(error);
    }
    m_fileWriter.reset();
    return ok;
}

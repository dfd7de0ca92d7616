/*
 * Reads and writes raw sample files that have no header, so the format comes wholly from the
 * object's own properties, which the constructor presets and fileDescription() hands to the base
 * class. parse() only derives the frame count from the file size, and getAudio() reads from byte
 * 0. Writing runs beginWrite(), writeAudio() and endWrite() in that order; endWrite() fails when
 * no writer is open.
 */
#include "project/files/QBLAudioFileVOXContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include <QFileInfo>

QBL_REGISTER_CLASS(QBLAudioFileVOXContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileVOXContent>());

namespace {

QString voxActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

}  // namespace

QBLAudioFileVOXContent::QBLAudioFileVOXContent()
{
    setEncoding(kAudioFormatULaw);
    setBitDepth(8);
    setSampleRate(8000);
    setNumberOfChannels(1);
    // 8000 samples per second times 8 bits times one channel.
    setBitrate(64000);
}

bool QBLAudioFileVOXContent::supportsURL(const QUrl& url)
{
    // A leading dot starts no extension: ".vox" is a hidden name without one.
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && name.mid(dot + 1) == QLatin1String("vox") && QBLFileReader::isRegularFile(url);
}

QBLAudioStreamDescription QBLAudioFileVOXContent::fileDescription() const
{
    return storedDescription(sampleRate(), encoding(), 0, numberOfChannels(), bitDepth());
}

bool QBLAudioFileVOXContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    // The division comes first, so a depth below 8 gives 0 and is refused; 16 bits in stereo give
    // 16 / 8 * 2 = 4.
    const uint64_t frameBytes = bitDepth() / 8 * numberOfChannels();
    // The object's own format must give whole bytes per frame.
    if (frameBytes == 0)
        return QBLFail<QBLAudioFileContentError>(error, 6, voxActionFor("QBLAudioFileContent_action_parsing", URL()));
    // A trailing partial frame is not counted: 10 bytes at 4 per frame give 2.
    setFrames(fileSize() / frameBytes);
    return true;
}

bool QBLAudioFileVOXContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    return getPCMAudio(list, frame, 0, fileDescription(), error);
}

bool QBLAudioFileVOXContent::beginWrite(QBLErrorRef* error)
{
    return openWrite(fileDescription(), error);
}

bool QBLAudioFileVOXContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    return appendConvertedAudio(list, error);
}

bool QBLAudioFileVOXContent::endWrite(QBLErrorRef* error)
{
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, voxActionFor("QBLAudioFileContent_action_finishing", URL()));
    const bool ok = m_fileWriter->flush(error);
    // Released even when the flush failed, so a second call reports error 5.
    m_fileWriter.reset();
    return ok;
}

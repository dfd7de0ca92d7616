// The input as a cue sheet imported from a folder that holds what its FILE
// line may name: a short WAVE file, a pipe nobody writes to, a link to a
// device that never ends, a folder, a link that loops, an empty file and
// the sheet itself. The whole import runs: the sheet, the file it resolves
// and the labels set on what that file gave.

#include "fuzz/jobs/ImportFuzzing.h"
#include "project/jobs/CueSheet.h"

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// 64 frames of 16-bit mono at 8 kHz.
QByteArray shortWave()
{
    QByteArray samples;
    for (int i = 0; i < 64; ++i) {
        const qint16 value = qint16(8000 * std::sin(i * 0.35));
        samples.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
    }
    const auto le32 = [](quint32 v) {
        const char bytes[] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        return QByteArray(bytes, 4);
    };
    const auto le16 = [](quint16 v) {
        const char bytes[] = {char(v), char(v >> 8)};
        return QByteArray(bytes, 2);
    };
    return "RIFF" + le32(quint32(36 + samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000)
         + le32(16000) + le16(2) + le16(16) + "data" + le32(quint32(samples.size())) + samples;
}

// The folder with the files a sheet may name, and the sheet as a link to a
// memory file in it (so the sheet's folder is this one).
class CueFolder {
public:
    CueFolder()
    {
        const auto path = [this](const char* name) { return QFile::encodeName(m_dir.filePath(QString::fromLatin1(name))); };
        QFile wave(m_dir.filePath(QStringLiteral("tone.wav")));
        if (!wave.open(QIODevice::WriteOnly) || wave.write(shortWave()) < 0)
            std::abort();
        wave.close();
        QFile empty(m_dir.filePath(QStringLiteral("empty.wav")));
        if (!empty.open(QIODevice::WriteOnly))
            std::abort();
        empty.close();
        if (mkfifo(path("pipe.wav").constData(), 0600) != 0 || symlink("/dev/zero", path("zero.wav").constData()) != 0
            || mkdir(path("dir.wav").constData(), 0700) != 0
            || symlink(path("loop.wav").constData(), path("loop.wav").constData()) != 0)
            std::abort();
        m_fd = memfd_create("sonavel-fuzz-cue", MFD_CLOEXEC);
        if (m_fd < 0 || symlink(QByteArray("/proc/self/fd/" + QByteArray::number(m_fd)).constData(), path("sheet.cue").constData()) != 0)
            std::abort();
        m_url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("sheet.cue")));
    }
    const QUrl& set(const uint8_t* data, size_t size)
    {
        if (ftruncate(m_fd, 0) != 0 || (size && pwrite(m_fd, data, size, 0) != ssize_t(size)))
            std::abort();
        return m_url;
    }

private:
    QTemporaryDir m_dir;
    int m_fd = -1;
    QUrl m_url;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    if (size > size_t(CueSheet::maximumLength))
        return 0;
    static CueFolder sheets;
    static FuzzAssetFolder folder;
    auto job = folder.job(sheets.set(data, size));
    job->main();
    for (const QVariantMap& label : job->labels()) {
        const double location = label.value(QStringLiteral("location")).toDouble();
        const double length = label.value(QStringLiteral("length")).toDouble();
        if (!std::isfinite(location) || !std::isfinite(length) || location < 0 || length < 0)
            std::abort();
    }
    folder.reset();
    return 0;
}

// Parses fuzzer bytes as a DDP image: the input, split at each "\xFF\xFF",
// gives DDPID, DDPMS, PQ_DESCR and CDTEXT.BIN in a scratch folder that also
// holds two sectors of image.dat; then reads from the audio.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileDDPContent.h"

#include "fuzz/support/FuzzInput.h"

#include <QDir>
#include <QFile>

namespace {

// Keeps one folder per process and rewrites its descriptor files from each input before parsing
// the folder as a whole. A failed or short write aborts, since the parse would otherwise run on
// something other than the input.
void put(const QDir& folder, const char* name, const QByteArray& bytes)
{
    QFile file(folder.filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    // Made once: image.dat stays the same for every input, and the process id in the name keeps
    // parallel runs out of each other's files.
    static const QString path = [] {
        const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        const QString p = QDir(base).filePath(QStringLiteral("sonavel-fuzz-ddp-%1").arg(getpid()));
        QDir().mkpath(p);
        put(QDir(p), "image.dat", QByteArray(2 * 2352, '\x11'));
        return p;
    }();
    const QDir folder(path);
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const char* names[] = {"DDPID", "DDPMS", "PQ_DESCR", "CDTEXT.BIN"};
    qsizetype from = 0;
    for (int i = 0; i < 4; ++i) {
        const qsizetype next = i < 3 ? input.indexOf("\xFF\xFF", from) : -1;
        const qsizetype end = next < 0 ? input.size() : next;
        // Files without a piece are still written, empty, so nothing from the previous input
        // remains. With 10 bytes and the separator at 4, DDPID gets bytes 0 to 3, DDPMS gets 6 to
        // 9, and from becomes 11, past the end, for the other two.
        put(folder, names[i], from <= input.size() ? input.mid(from, end - from) : QByteArray());
        from = next < 0 ? input.size() + 1 : next + 2;
    }

    QBLAudioFileDDPContent content;
    content.setURL(QUrl::fromLocalFile(path));
    if (!QBLAudioFileDDPContent::supportsURL(content.URL()) || !content.parse())
        return 0;
    auto list = QBLAudioBufferList::withChannels(2, 600);
    for (uint64_t frame : {uint64_t(0), content.frames() ? content.frames() - 1 : 0, uint64_t(INT64_MAX)})
        content.getAudio(*list, frame);
    return 0;
}

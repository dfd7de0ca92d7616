// A Sound Designer II file: the first two bytes give the data fork's share
// of the rest, the remainder is the sidecar "._<name>" (an AppleDouble file
// or a bare resource fork). Parses and reads from it.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileSDIIContent.h"

#include "fuzz/support/FuzzInput.h"

#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static FuzzMemoryFile file("sd2");
    static FuzzMemoryFile sidecar("fork");
    // The sidecar is found by name beside the file: a link to the second memory file.
    static const bool linked = [] {
        const QFileInfo info(file.set(nullptr, 0).toLocalFile());
        const QByteArray name = QFile::encodeName(info.dir().filePath(QStringLiteral("._") + info.fileName()));
        ::unlink(name.constData());
        return ::symlink(QFile::encodeName(sidecar.set(nullptr, 0).toLocalFile()).constData(), name.constData()) == 0;
    }();
    if (!linked || size < 2)
        return 0;
    const size_t rest = size - 2;
    const size_t split = std::min(rest, size_t(data[0] << 8 | data[1]));
    sidecar.set(data + 2 + split, rest - split);
    QBLAudioFileSDIIContent content;
    content.setURL(file.set(data + 2, split));
    if (!content.parse())
        return 0;
    auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), 300);
    if (!list)
        return 0;
    for (uint64_t from : {uint64_t(0), content.frames() > 5 ? content.frames() - 5 : 0, UINT64_MAX})
        (void)content.getAudio(*list, from);
    return 0;
}

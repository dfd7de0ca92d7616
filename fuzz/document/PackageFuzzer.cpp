// A package made from the input and opened as a document. The input is a
// list of entries, each a selector byte (which path of the package, see
// kNames), a little-endian 16-bit length and that many bytes of content.
// The document reads the package, takes the snapshot a save writes, and
// closes. Nothing may crash, hang, overrun a buffer or read freed memory.

#include "project/document/Document.h"
#include "project/document/DocumentPackage.h"

#include "fuzz/support/FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>

namespace {

// The entries a package holds, some misplaced or hidden; the last ones make
// folders where files belong and the reverse.
const char* const kNames[] = {
    "version.plist", "document.plist", "assets.plist", "workspaces/a.plist", "workspaces/b.plist",
    "workspaces/.hidden.plist", "workspaces/c", "assets/assets.plist", "Thumbnail.png", "video.mov",
    "renders/r.wav", "assets/x.raw", "document.plist/", "workspaces", "assets",
};

void writeEntry(const QString& root, const QByteArray& name, const QByteArray& content)
{
    const QString path = root + '/' + QString::fromLatin1(name);
    if (name.endsWith('/')) {
        QDir().mkpath(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    // In memory where the machine has /dev/shm: one package per input.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/sonavel-fuzz-package-XXXXXX")
                                    : QDir::temp().filePath(QStringLiteral("sonavel-fuzz-package-XXXXXX")));
    if (!folder.isValid())
        std::abort();
    const QString root = folder.path() + QStringLiteral("/p.sonavel");
    QDir(root).removeRecursively();
    QDir().mkpath(root);

    size_t at = 0;
    for (int entries = 0; at + 3 <= size && entries < 32; ++entries) {
        const uint8_t selector = data[at];
        const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        const size_t take = std::min(length, size - at);
        writeEntry(root, kNames[selector % std::size(kNames)],
                   QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(take)));
        at += take;
    }

    auto document = Document::document();
    PlatformError error;
    if (document->readFromURL(QUrl::fromLocalFile(root), &error))
        (void)document->snapshot();
    document->close();
    QCoreApplication::processEvents();
    return 0;
}

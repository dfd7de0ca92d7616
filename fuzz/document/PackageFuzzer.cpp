// A package made from the input and opened as a document. The input is a
// list of entries, each a selector byte (its low four bits say which path of
// the package, see kNames; its high bits what stands there, see Kind), a
// little-endian 16-bit length and that many bytes of content. The document
// reads the package, takes the snapshot a save writes, and closes. Nothing
// may crash, hang, overrun a buffer, read freed memory, or change anything
// outside the package that a link points at.

#include "project/document/Document.h"
#include "project/document/DocumentPackage.h"

#include "fuzz/support/FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The entries a package holds, some misplaced or hidden; the last ones make
// folders where files belong and the reverse.
const char* const kNames[] = {
    "version.plist", "document.plist", "assets.plist", "workspaces/a.plist", "workspaces/b.plist",
    "workspaces/.hidden.plist", "workspaces/c", "assets/assets.plist", "Thumbnail.png", "video.mov",
    "renders/r.wav", "assets/x.raw", "document.plist/", "workspaces", "assets",
};

// What an entry is: a file of the content, or something a package should
// never hold and the reader must pass over without waiting or following it
// out of the package.
enum class Kind { file, fifo, linkToZeroDevice, linkToNullDevice, linkToOutsideFolder, linkToOutsideFile, loop };

bool isRealFolder(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever stands at the path and is not a real folder goes, so that
// nothing the fuzzer writes next opens a FIFO or follows a link.
void clear(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (!isRealFolder(native))
        ::unlink(native.constData());
}

void writeEntry(const QString& root, const QString& outside, QByteArray name, Kind kind, const QByteArray& content)
{
    if (kind != Kind::file && name.endsWith('/'))
        name.chop(1);
    const QString path = root + '/' + QString::fromLatin1(name);
    for (qsizetype at = name.indexOf('/'); at > 0 && at + 1 < name.size(); at = name.indexOf('/', at + 1))
        clear(root + '/' + QString::fromLatin1(name.left(at)));
    clear(path);
    if (name.endsWith('/')) {
        QDir().mkpath(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case Kind::file: {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
        return;
    }
    case Kind::fifo:
        ::mkfifo(native.constData(), 0600);
        return;
    case Kind::linkToZeroDevice:
        (void)::symlink("/dev/zero", native.constData());
        return;
    case Kind::linkToNullDevice:
        (void)::symlink("/dev/null", native.constData());
        return;
    case Kind::linkToOutsideFolder:
        (void)::symlink(QFile::encodeName(outside).constData(), native.constData());
        return;
    case Kind::linkToOutsideFile:
        (void)::symlink(QFile::encodeName(outside + QStringLiteral("/keep.plist")).constData(), native.constData());
        return;
    case Kind::loop:
        (void)::symlink(native.constData(), native.constData());
        return;
    }
}

// A folder outside the package, with a property list any entry may be.
const QByteArray kOutsideContent = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>version</key><integer>1</integer>"
    "</dict></plist>");

void makeOutside(const QString& outside)
{
    QDir(outside).removeRecursively();
    QDir().mkpath(outside);
    QFile file(outside + QStringLiteral("/keep.plist"));
    if (!file.open(QIODevice::WriteOnly) || file.write(kOutsideContent) != kOutsideContent.size())
        std::abort();
}

bool outsideIsUntouched(const QString& outside)
{
    QFile file(outside + QStringLiteral("/keep.plist"));
    return QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
               == QStringList{QStringLiteral("keep.plist")}
           && file.open(QIODevice::ReadOnly) && file.readAll() == kOutsideContent;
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
    const QString outside = folder.path() + QStringLiteral("/outside");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    makeOutside(outside);

    size_t at = 0;
    for (int entries = 0; at + 3 <= size && entries < 32; ++entries) {
        const uint8_t selector = data[at];
        const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        const size_t take = std::min(length, size - at);
        const uint8_t kinds = uint8_t(Kind::loop) + 1;
        const uint8_t kind = selector >> 4 < kinds ? selector >> 4 : 0;
        writeEntry(root, outside, kNames[(selector & 0x0F) % std::size(kNames)], Kind(kind),
                   QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(take)));
        at += take;
    }

    auto document = Document::document();
    PlatformError error;
    if (document->readFromURL(QUrl::fromLocalFile(root), &error))
        (void)document->snapshot();
    document->close();
    QCoreApplication::processEvents();
    if (!outsideIsUntouched(outside))
        __builtin_trap();
    return 0;
}

/*
 * Exercises moves, copies, removals, listings and opening on real temporary folders, checking both
 * what is on disk afterwards and the errno value reported on failure. One helper builds a small
 * tree with a nested file and a link, and another checks that such a tree arrived whole. The
 * parameterized tests run twice, once with no-replace renames and once with them declared
 * unsupported, and must end the same way both times. The plain tests cover removal, moves between
 * file systems, name checks and opening for reading.
 */
#include "platform/foundation/FileManager.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

// A small tree: folder/a.txt, folder/sub/b.bin, folder/link -> a.txt.
void makeTree(const QString& root)
{
    // A failed ASSERT leaves only this helper; the calling test goes on and meets the incomplete
    // tree in its own checks.
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    writeFile(root + "/a.txt", "alpha");
    writeFile(root + "/sub/b.bin", QByteArray(100000, 'b'));
    ASSERT_TRUE(QFile::link("a.txt", root + "/link"));
}

// Checks a tree built by makeTree, wherever it now is. symLinkTarget answers with an absolute
// path, so the relative link resolves against root, and a link still naming the folder it was
// copied from would fail here.
void expectTree(const QString& root)
{
    EXPECT_EQ(readFile(root + "/a.txt"), "alpha");
    EXPECT_EQ(readFile(root + "/sub/b.bin"), QByteArray(100000, 'b'));
    EXPECT_EQ(QFile::symLinkTarget(root + "/link"), root + "/a.txt");
}

// Compares device numbers, which are equal for paths on one mounted file system. If either stat
// fails the answer is false, the same as for two different file systems.
bool sameFileSystem(const QString& a, const QString& b)
{
    struct stat sa, sb;
    return stat(QFile::encodeName(a).constData(), &sa) == 0 && stat(QFile::encodeName(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev;
}

// The parameter says whether no-replace renames are to be treated as unsupported. That switch is
// set through a static call and outlives the fixture, so TearDown puts it back to false for the
// tests that follow. The temporary folder belongs to one test run and is deleted with the fixture.
class FileManagerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        FileManager::setNoReplaceRenameUnsupportedForTesting(GetParam());
    }
    void TearDown() override { FileManager::setNoReplaceRenameUnsupportedForTesting(false); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

}  // namespace

// Every no-overwrite rule holds with no-replace renames and with the
// fallbacks used where the file system lacks them.
INSTANTIATE_TEST_SUITE_P(Renames, FileManagerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fallback" : "NoReplaceRename"; });

TEST_P(FileManagerTest, MoveAndCopyNeverOverwrite)
{
    writeFile(path("from"), "new");
    writeFile(path("to"), "old");
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    makeTree(path("tree"));

    struct Case {
        const char* what;
        QString from;
        QString to;
    };
    // A plain POSIX rename would replace a file by a file, and an empty folder by another folder,
    // without an error. The target folder is therefore left empty, so that a move relying on such
    // a rename would fail these cases.
    const Case cases[] = {{"file onto file", path("from"), path("to")},
                          {"file onto folder", path("from"), path("folder")},
                          {"folder onto file", path("tree"), path("to")},
                          {"folder onto folder", path("tree"), path("folder")}};
    for (const Case& c : cases) {
        for (bool copy : {false, true}) {
            // A new error for each attempt, so an EEXIST left by the move cannot pass for one from
            // the copy.
            PlatformError error;
            const bool ok = copy ? FileManager::copyItem(c.from, c.to, &error) : FileManager::moveItem(c.from, c.to, &error);
            EXPECT_FALSE(ok) << c.what << (copy ? " (copy)" : " (move)");
            EXPECT_EQ(error.code, EEXIST) << c.what;
        }
    }
    // A refused call must leave the sources as well as the destinations untouched.
    EXPECT_EQ(readFile(path("from")), "new");
    EXPECT_EQ(readFile(path("to")), "old");
    EXPECT_EQ(FileManager::contentsOfDirectory(path("folder")), QStringList());
    expectTree(path("tree"));
    // No hidden temporaries left behind.
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.path()),
              (QStringList{QStringLiteral("folder"), QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("tree")}));
}

TEST_P(FileManagerTest, MovesAndCopiesFilesAndFolders)
{
    writeFile(path("file"), "data");
    makeTree(path("tree"));
    // The copy comes first because the move takes the source away.
    ASSERT_TRUE(FileManager::copyItem(path("file"), path("copy")));
    ASSERT_TRUE(FileManager::moveItem(path("file"), path("moved")));
    EXPECT_FALSE(QFile::exists(path("file")));
    EXPECT_EQ(readFile(path("copy")), "data");
    EXPECT_EQ(readFile(path("moved")), "data");

    ASSERT_TRUE(FileManager::copyItem(path("tree"), path("treeCopy")));
    expectTree(path("tree"));
    ASSERT_TRUE(FileManager::moveItem(path("tree"), path("treeMoved")));
    EXPECT_FALSE(QFile::exists(path("tree")));
    // The copied link points where the original did: relative, so into the copy.
    expectTree(path("treeCopy"));
    expectTree(path("treeMoved"));

    PlatformError error;
    EXPECT_FALSE(FileManager::moveItem(path("missing"), path("x"), &error));
    EXPECT_EQ(error.code, ENOENT);
    // A folder into itself: refused, and nothing is left inside.
    EXPECT_FALSE(FileManager::moveItem(path("treeMoved"), path("treeMoved/sub/inside"), &error));
    // A copy that made its target first would then find that target among the entries of sub it
    // has to copy. The listing below must still hold b.bin alone.
    EXPECT_FALSE(FileManager::copyItem(path("treeMoved"), path("treeMoved/sub/inside"), &error));
    EXPECT_EQ(error.code, EINVAL);
    EXPECT_EQ(FileManager::contentsOfDirectory(path("treeMoved/sub")), QStringList{QStringLiteral("b.bin")});
    expectTree(path("treeMoved"));
}

TEST(FileManager, RemoveCreateListAndSize)
{
    QTemporaryDir dir;
    makeTree(dir.filePath("tree"));
    writeFile(dir.filePath("tree/.hidden"), "");
    // Lists compare in order, so this also fixes the sorting by name, the presence of dot files
    // and the absence of the "." and ".." entries.
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.filePath("tree")),
              (QStringList{QStringLiteral(".hidden"), QStringLiteral("a.txt"), QStringLiteral("link"), QStringLiteral("sub")}));
    EXPECT_EQ(FileManager::fileSize(dir.filePath("tree/sub/b.bin")), 100000u);

    PlatformError error;
    EXPECT_FALSE(FileManager::fileSize(dir.filePath("tree/sub"), &error));
    EXPECT_EQ(error.code, EISDIR);
    // A missing folder gives no list at all, which differs from the empty list an empty folder
    // gives.
    EXPECT_FALSE(FileManager::contentsOfDirectory(dir.filePath("nothing"), &error));
    EXPECT_EQ(error.code, ENOENT);

    // Removing a link removes the link only.
    ASSERT_TRUE(QFile::link(dir.filePath("tree"), dir.filePath("treeLink")));
    ASSERT_TRUE(FileManager::removeItem(dir.filePath("treeLink")));
    EXPECT_TRUE(QFile::exists(dir.filePath("tree/a.txt")));
    ASSERT_TRUE(FileManager::removeItem(dir.filePath("tree")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("tree")));
    EXPECT_FALSE(FileManager::removeItem(dir.filePath("tree"), &error));
    EXPECT_EQ(error.code, ENOENT);

    // The flag allows missing parents to be made and an existing folder to count as success.
    // Without it, a missing parent gives ENOENT and an existing folder EEXIST. A plain file in the
    // way is EEXIST even with the flag.
    const QString deep = dir.filePath("x/y/z");
    EXPECT_FALSE(FileManager::createDirectory(deep, false, &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_TRUE(FileManager::createDirectory(deep, true));
    EXPECT_TRUE(FileManager::createDirectory(deep, true));
    EXPECT_FALSE(FileManager::createDirectory(deep, false, &error));
    EXPECT_EQ(error.code, EEXIST);
    writeFile(dir.filePath("x/file"), "");
    EXPECT_FALSE(FileManager::createDirectory(dir.filePath("x/file"), true, &error));
    EXPECT_EQ(error.code, EEXIST);
}

TEST(FileManager, MovesAcrossFileSystems)
{
    QTemporaryDir here;
    const QString shm = QStringLiteral("/dev/shm");
    // A rename cannot cross file systems, so only two separate ones make the move transfer the
    // contents and then remove the source. On a single file system the test would pass without
    // touching that path.
    if (!QFileInfo(shm).isWritable() || sameFileSystem(here.path(), shm))
        GTEST_SKIP() << "needs /dev/shm on another file system";
    QTemporaryDir there(shm + "/sonavel-test-XXXXXX");
    ASSERT_TRUE(there.isValid());

    writeFile(here.filePath("file"), "payload");
    makeTree(here.filePath("tree"));
    writeFile(there.filePath("taken"), "keep");
    PlatformError error;
    // A taken name must be refused with both files intact: losing the source here would lose the
    // only copy of its data.
    EXPECT_FALSE(FileManager::moveItem(here.filePath("file"), there.filePath("taken"), &error));
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(readFile(here.filePath("file")), "payload");
    EXPECT_EQ(readFile(there.filePath("taken")), "keep");

    ASSERT_TRUE(FileManager::moveItem(here.filePath("file"), there.filePath("file")));
    ASSERT_TRUE(FileManager::moveItem(here.filePath("tree"), there.filePath("tree")));
    EXPECT_FALSE(QFileInfo::exists(here.filePath("file")));
    EXPECT_FALSE(QFileInfo::exists(here.filePath("tree")));
    EXPECT_EQ(readFile(there.filePath("file")), "payload");
    expectTree(there.filePath("tree"));

    // First free name across file systems too; nothing hidden stays behind.
    writeFile(here.filePath("take"), "second");
    QString finalPath;
    // The move above already took "file", so the first free name is "file-1". The empty extension
    // adds no trailing dot.
    ASSERT_TRUE(FileManager::moveToFirstFreeName(here.filePath("take"), there.path(), "file", "", &finalPath));
    EXPECT_EQ(finalPath, there.filePath("file-1"));
    EXPECT_EQ(readFile(finalPath), "second");
    EXPECT_EQ(FileManager::contentsOfDirectory(there.path()),
              (QStringList{QStringLiteral("file"), QStringLiteral("file-1"), QStringLiteral("taken"), QStringLiteral("tree")}));
}

TEST_P(FileManagerTest, ConcurrentFirstFreeNamesAreAllDistinct)
{
    constexpr int writers = 8;
    constexpr int filesEach = 6;
    ASSERT_TRUE(QDir().mkdir(path("out")));
    writeFile(path("out/Take.wav"), "existing");
    // Each source holds its own text, such as "3-5" for writer 3 and file 5, so the set of
    // contents read back later reveals any file lost or written twice.
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < filesEach; ++i)
            writeFile(path(QStringLiteral("src-%1-%2").arg(w).arg(i)), QStringLiteral("%1-%2").arg(w).arg(i).toUtf8());
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < writers; ++w) {
        // The writer number is captured by value because the loop changes it while threads are
        // already running. The rest is captured by reference, which holds because all threads are
        // joined before those locals go away.
        threads.emplace_back([&, w] {
            for (int i = 0; i < filesEach; ++i) {
                QString finalPath;
                if (!FileManager::moveToFirstFreeName(path(QStringLiteral("src-%1-%2").arg(w).arg(i)), path("out"),
                                                      "Take", "wav", &finalPath))
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    const QStringList names = *FileManager::contentsOfDirectory(path("out"));
    // 8 writers with 6 files each give 48 new names, and the Take.wav that was there first makes
    // 49.
    EXPECT_EQ(names.size(), writers * filesEach + 1);
    QSet<QByteArray> contents;
    for (const QString& name : names)
        contents.insert(readFile(path("out/" + name)));
    EXPECT_EQ(contents.size(), writers * filesEach + 1);  // none lost, none overwritten
    EXPECT_EQ(readFile(path("out/Take.wav")), "existing");
    // Numbers must run from 1 to 48 without a gap: a writer that loses a race for a name may try
    // the next one, but must not leave a number unused.
    for (int n = 1; n <= writers * filesEach; ++n)
        EXPECT_TRUE(names.contains(QStringLiteral("Take-%1.wav").arg(n))) << n;
}

TEST(FileManager, FirstFreeNameIsASingleNameInTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkdir(dir.filePath("out")));
    writeFile(dir.filePath("take"), "audio");
    struct Case {
        QString base, extension;
    };
    // The explicit lengths keep the zero byte inside the string. Passed on as a C string, "a\0b"
    // would end after "a" and name a different file than the one asked for.
    const Case cases[] = {
        {"../escaped", "wav"}, {"sub/take", "wav"}, {QString::fromUtf8("a\0b", 3), "wav"}, {"take", QString::fromUtf8("w\0av", 4)},
        {"take", "wav/../../x"}, {"..", ""}, {".", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.toStdString() + " . " + c.extension.toStdString());
        PlatformError error;
        // Seeded with a marker to show that a refused call does not write to the output path.
        QString finalPath = "unchanged";
        EXPECT_FALSE(FileManager::moveToFirstFreeName(dir.filePath("take"), dir.filePath("out"), c.base, c.extension,
                                                      &finalPath, &error));
        EXPECT_EQ(error.code, EINVAL);
        EXPECT_EQ(finalPath, "unchanged");
    }
    // The source must still be there, and nothing may have appeared beside or inside the target
    // folder.
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.path()), (QStringList{QStringLiteral("out"), QStringLiteral("take")}));
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.filePath("out")), QStringList{});

    // A leading dot or dots inside a name are still one name.
    QString finalPath;
    ASSERT_TRUE(FileManager::moveToFirstFreeName(dir.filePath("take"), dir.filePath("out"), "..take", "", &finalPath));
    EXPECT_EQ(finalPath, dir.filePath("out/..take"));
}

// Opening for reading in pieces follows the same rule as reading: only
// regular files, no links where refused, nothing past the limit.
TEST(FileManager, OpensOnlyWhatItWouldRead)
{
    QTemporaryDir dir;
    makeTree(dir.path());
    writeFile(dir.filePath("empty"), "");
    // A blocking open of a fifo that has no writer would wait forever, so this entry must be
    // refused without hanging the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0644), 0);
    // The limit is compared with the file size: b.bin has 100000 bytes, so 99999 is one too few
    // and gives EFBIG. The same link opens when links are followed and gives ELOOP when they are
    // not.
    const struct {
        const char* name;
        qint64 limit;
        bool noFollow;
        int code;  // 0: read
    } cases[] = {
        {"sub/b.bin", FileManager::maximumReadSize, false, 0},
        {"empty", FileManager::maximumReadSize, false, 0},
        {"link", FileManager::maximumReadSize, false, 0},
        {"link", FileManager::maximumReadSize, true, ELOOP},
        {"sub", FileManager::maximumReadSize, false, EISDIR},
        {"fifo", FileManager::maximumReadSize, false, EINVAL},
        {"sub/b.bin", 99999, false, EFBIG},
        {"missing", FileManager::maximumReadSize, false, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformError error;
        struct stat st {};
        const int fd = FileManager::openRegularFile(dir.filePath(c.name), &error, c.limit, c.noFollow, &st);
        // On success the code must still be 0, so opening may not leave an error from some inner
        // step behind.
        EXPECT_EQ(error.code, c.code);
        ASSERT_EQ(fd >= 0, c.code == 0);
        if (fd >= 0) {
            // One byte more than the reported size, so the read would show any data beyond it. A
            // result equal to st_size also shows that the descriptor still stands at the start of
            // the file; the spare byte is then cut off before comparing.
            QByteArray bytes(qsizetype(st.st_size) + 1, '\0');
            EXPECT_EQ(::read(fd, bytes.data(), size_t(bytes.size())), st.st_size);
            bytes.chop(1);
            EXPECT_EQ(bytes, readFile(dir.filePath(c.name)));
            ::close(fd);
        }
    }
}

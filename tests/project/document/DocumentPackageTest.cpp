/*
 * Tests that saving, reading and crash recovery of a document package on disk keep the files that
 * must survive. Most tests build a package in a QTemporaryDir, save over it or elsewhere from a
 * snapshot(), and compare what DocumentPackage::read gives back through expectHolds. Inode numbers
 * show whether a file was linked or written anew, and dot entries beside the package show whether
 * a save cleared up after itself. TestHooks inject errors and changes in the middle of a save.
 * runChild starts this same binary again, steered by environment variables, so that a save can run
 * as another user or be killed.
 */
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UndoManager.h"
#include "project/document/DocumentPackage.h"
#include "project/document/Workspace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointF>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. runChild copies the list so that the child keeps
// the parent's environment.
extern char** environ;

namespace {

using Step = DocumentPackage::Step;

// Everything that varies follows from the arguments, so equal calls give equal content and a test
// can rebuild what it expects from a tag alone. Tag "A" with the default count names the
// workspaces A0, A1 and A2.
DocumentSnapshot snapshot(const QString& tag, int workspaceCount = 3)
{
    DocumentSnapshot s;
    s.documentProperties = {{QStringLiteral("tag"), tag}, {QStringLiteral("scale"), 1.5}};
    // The ordinal 99 fits no position. expectHolds wants the index in its place, so a writer that
    // passed the value through would be caught.
    for (int i = 0; i < workspaceCount; ++i)
        s.workspaces.append(QVariantMap{{QStringLiteral("name"), tag + QString::number(i)},
                                        {QStringLiteral("ordinal"), qint64(99)},
                                        {QStringLiteral("current"), i == 1}});
    // With a workspaceCount of 1 this index lies past the list; expectHolds then meets no current
    // workspace and expects no layout in any of them.
    s.currentWorkspace = 1;
    s.currentLayout = QVariantMap{{QStringLiteral("split"), 0.25}};
    s.assets = {QVariantMap{{QStringLiteral("name"), tag + "-asset"}}};
    s.windowFrame = QStringLiteral("10 20 800 600 0 0 1920 1080 ");
    s.workspacesAreaExpanded = true;
    // Nine bytes: the \x89 and the eight characters after it. The escape ends at P, which is no
    // hex digit.
    s.windowImage = QByteArray("\x89PNG fake", 9);
    return s;
}

// The package at `path` holds exactly what `s` was saved as.
void expectHolds(const QString& path, const DocumentSnapshot& s)
{
    const DocumentPackageContents c = DocumentPackage::read(path);
    // The streamed message is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(c.unreadableEntries.isEmpty()) << c.unreadableEntries.first().name.toStdString();
    // ASSERT_ leaves only this function. It guards the dereference below, but the calling test
    // goes on with a recorded failure.
    ASSERT_TRUE(c.documentProperties);
    // The snapshot holds the window frame and the expanded flag in fields of their own, while the
    // reader returns them among the document properties, so they are merged in before comparing.
    // Both are dereferenced: a snapshot passed here must have them set.
    QVariantMap document = s.documentProperties;
    document.insert(QStringLiteral("windowFrame"), *s.windowFrame);
    document.insert(QStringLiteral("workspacesAreaExpanded"), *s.workspacesAreaExpanded);
    EXPECT_EQ(*c.documentProperties, document);
    ASSERT_EQ(c.workspaces.size(), s.workspaces.size());
    for (qsizetype i = 0; i < s.workspaces.size(); ++i) {
        // The ordinal is overwritten with the position, and the layout is expected in the current
        // workspace alone. For the default snapshot that is index 1, which expects ordinal 1 and
        // the split of 0.25.
        QVariantMap expected = s.workspaces[i].properties;
        expected.insert(QStringLiteral("ordinal"), qint64(i));
        if (i == s.currentWorkspace)
            expected.insert(QStringLiteral("layout"), *s.currentLayout);
        EXPECT_EQ(c.workspaces[i], expected);
    }
    ASSERT_EQ(c.assets.size(), s.assets.size());
    // Only the first asset is compared, so a snapshot passed here must list at least one.
    EXPECT_EQ(QVariant(c.assets[0]), s.assets[0]);
}

// Creates missing parent folders, so a test can name a nested file directly. An existing file is
// truncated in place and keeps its inode, so the new bytes show through every hard link to it. The
// function returns void because ASSERT_TRUE needs that.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty, so a comparison with non-empty text also proves
// that the file is there.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lstat describes a symbolic link itself, not what it points to. The same number before and after
// a save means that the file was linked or moved rather than copied. A file that is missing gives
// 0.
ino_t inode(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList hiddenEntries(const QString& folder)
{
    // QDir::Hidden adds dot entries to the visible ones, hence the filter. The names come in
    // QDir's default name order, which the comparison with several names in the recovery test
    // relies on.
    return QDir(folder).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).filter(QRegularExpression("^\\."));
}

// A saved package with asset and render files, as jobs leave them.
QString makePackage(const QString& folder, const DocumentSnapshot& s)
{
    const QString path = folder + "/Song.sonavel";
    EXPECT_TRUE(DocumentPackage::write(s, {}, path));
    // These are written by path after the save, so no snapshot describes their contents. A later
    // save can keep them only by carrying over what it finds in the source package.
    writeFile(path + "/assets/a1.raw", "samples");
    writeFile(path + "/assets/a1.summary", "summary");
    writeFile(path + "/renders/mix.wav", "render");
    writeFile(path + "/video.mov", "movie");
    return path;
}

// Runs this binary again with a filter that selects the child test alone. Without pidOut it waits
// and returns the exit code, or -1 if the child could not be started or was ended by a signal.
// With pidOut it returns 0 at once, and the caller must end and reap the child.
int runChild(const QString& mode, const QString& target, pid_t* pidOut = nullptr)
{
    const QByteArray filter = "--gtest_filter=DocumentPackageChild.Run";
    char* argv[] = {const_cast<char*>("test_document"), const_cast<char*>(filter.constData()), nullptr};
    // envp only points into the bytes that env owns, so env has to stay alive and unchanged until
    // the spawn is done.
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e)
        env.append(*e);
    env.append("SONAVEL_PACKAGE_CHILD=" + mode.toUtf8());
    env.append("SONAVEL_PACKAGE_TARGET=" + QFile::encodeName(target));
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    // posix_spawn finds the end of the array by its null pointer.
    envp.push_back(nullptr);
    pid_t pid = 0;
    // /proc/self/exe names the running binary whatever the working directory is, so argv[0] serves
    // only as a label.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    if (pidOut) {
        *pidOut = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The wait status is not the exit code itself and has to be unpacked. An exit code carries
    // eight bits, enough for an errno such as EACCES, which is 13 on Linux.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Run only as the child of the tests below: "loop" saves in place for ever,
// alternating two contents; "readonly" saves once as an unprivileged user
// and exits with the errno.
TEST(DocumentPackageChild, Run)
{
    // An ordinary run of the whole binary does not set this variable, so the test skips itself
    // there.
    const QByteArray mode = qgetenv("SONAVEL_PACKAGE_CHILD");
    if (mode.isEmpty())
        GTEST_SKIP();
    const QString target = QFile::decodeName(qgetenv("SONAVEL_PACKAGE_TARGET"));
    if (mode == "readonly") {
        // Root would pass over the folder's permission bits and the save would succeed. The group
        // has to change first, since setgid is refused once the process is no longer root. Exit
        // code 99 reports that the change itself failed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(99);
        PlatformError error;
        // _Exit ends the process on the next line before gtest can report, so the exit code
        // carries the result of the save and not that of the test run.
        const bool ok = DocumentPackage::write(snapshot("new"), target, target, &error);
        std::_Exit(ok ? 0 : int(error.code));
    }
    // Index 0 saves "B", 1 saves "A", and so on. The parent's package begins as "A", so the first
    // save already changes it. The loop ends only when the parent kills the process.
    for (unsigned i = 0;; ++i)
        DocumentPackage::write(snapshot(i % 2 ? "A" : "B"), target, target);
}

TEST(DocumentPackage, FirstSaveThenSaveInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/New.sonavel";
    DocumentSnapshot s = snapshot("one");
    ASSERT_TRUE(DocumentPackage::write(s, {}, path));
    QStringList top = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // QStringList::sort compares case-sensitively, which puts QuickLook before the lower-case
    // names.
    top.sort();
    EXPECT_EQ(top, QStringList({"QuickLook", "assets", "assets.plist", "document.plist", "renders", "version.plist",
                                "workspaces"}));
    // The snapshot does list an asset, but that list belongs in the assets.plist at the top of the
    // package. The index inside the assets folder starts out as an empty list.
    EXPECT_EQ(QDir(path + "/assets").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"assets.plist"});
    EXPECT_EQ(KeyedArchive::unarchiveFile(path + "/assets/assets.plist"), QVariant(QVariantList()));
    EXPECT_TRUE(QDir(path + "/renders").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // The one window image is stored under both names, byte for byte.
    EXPECT_EQ(readFile(path + "/QuickLook/Preview.png"), s.windowImage);
    EXPECT_EQ(readFile(path + "/QuickLook/Thumbnail.png"), s.windowImage);
    const QVariantMap version = KeyedArchive::unarchiveFile(path + "/version.plist").toMap();
    EXPECT_EQ(version.value("name"), QVariant(QStringLiteral("2.0")));
    EXPECT_EQ(version.value("index").toLongLong(), 1);
    expectHolds(path, s);

    // Workspace files are named afresh each time; none is left behind.
    const QStringList firstNames = QDir(path + "/workspaces").entryList(QDir::Files);
    DocumentSnapshot t = snapshot("two", 2);
    t.windowImage.clear();
    ASSERT_TRUE(DocumentPackage::write(t, path, path));
    const QStringList secondNames = QDir(path + "/workspaces").entryList(QDir::Files);
    // The second snapshot has two workspaces against three before, so a count of two shows that
    // the old files are gone as well.
    EXPECT_EQ(secondNames.size(), 2);
    for (const QString& name : secondNames)
        EXPECT_FALSE(firstNames.contains(name));
    // The image was cleared above. Carrying over the source's QuickLook folder would leave a
    // picture of the old content.
    EXPECT_FALSE(QFileInfo::exists(path + "/QuickLook"));
    expectHolds(path, t);
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
}

// A caller that removes the old tree itself, after reporting the save: the
// new package is whole meanwhile, and a file a job added to the old tree's
// assets until then is carried over before the tree goes.
TEST(DocumentPackage, OldTreeKeptForTheCallerIsRemovedWithItsLateFilesCarried)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Kept.sonavel";
    ASSERT_TRUE(DocumentPackage::write(snapshot("one"), {}, path));
    writeFile(path + "/assets/A.raw", "a");
    DocumentPackage::Written written;
    // The writer leaves the replaced package under a hidden name and reports its path in oldTree.
    // From then on it is up to the caller to call removeOldTree.
    written.keepOldTree = true;
    const DocumentSnapshot s = snapshot("two");
    ASSERT_TRUE(DocumentPackage::write(s, path, path, nullptr, nullptr, &written));
    // The old tree lies in the same folder as the package and is the only hidden entry there.
    ASSERT_EQ(hiddenEntries(dir.path()), QStringList{QFileInfo(written.oldTree).fileName()});
    expectHolds(path, s);
    writeFile(written.oldTree + "/assets/late.raw", "late");
    // A.raw was already carried over by the save, so late.raw is the one file that has to be moved
    // before the tree is deleted.
    DocumentPackage::removeOldTree(written.oldTree, path);
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
    EXPECT_EQ(readFile(path + "/assets/late.raw"), "late");
    EXPECT_EQ(readFile(path + "/assets/A.raw"), "a");
    expectHolds(path, s);

    // Without the request the writer removes it.
    written = {};
    // written was reset above, so neither the request nor the earlier path lingers. An empty
    // oldTree tells the caller that nothing is left to remove.
    ASSERT_TRUE(DocumentPackage::write(s, path, path, nullptr, nullptr, &written));
    EXPECT_TRUE(written.oldTree.isEmpty());
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());

    // Saved as over another package, the writer removes that one itself:
    // none of its files are this package's.
    const QString other = dir.path() + "/Other.sonavel";
    ASSERT_TRUE(DocumentPackage::write(snapshot("other"), {}, other));
    writeFile(other + "/assets/foreign.raw", "foreign");
    written = {};
    written.keepOldTree = true;
    // The request is set but has no effect, because source and target differ. A.raw comes from the
    // source, while foreign.raw has to vanish with the package that is replaced.
    ASSERT_TRUE(DocumentPackage::write(s, path, other, nullptr, nullptr, &written));
    EXPECT_TRUE(written.oldTree.isEmpty());
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
    EXPECT_FALSE(QFile::exists(other + "/assets/foreign.raw"));
    EXPECT_EQ(readFile(other + "/assets/A.raw"), "a");
}

// A real workspace of several megabytes, whose layers are numbered and
// formatted on several threads as it is written piece by piece: the entry
// is the same text as the archive made in one go on one thread.
TEST(DocumentPackage, LargeWorkspaceEntryIsItsArchive)
{
    auto workspace = Workspace::workspace();
    // The workspace is only raw material here, so no undo steps are recorded while 13 layers of
    // 200 edits go in.
    workspace->undoManager()->disableUndoRegistration();
    for (int l = 0; l < 13; ++l) {
        auto channel = Channel::channel();
        QList<EditPtr> lane;
        for (int e = 0; e < 200; ++e) {
            auto edit = Edit::edit();
            // 7 and 300 share no factor, so the 200 edits of one lane get different keys, while
            // layers share keys with each other: edit 1 of layer 0 and edit 0 of layer 7 both use
            // A.7.
            edit->setAssetKey(QStringLiteral("A.%1").arg((e * 7 + l) % 300));
            // Edits start 2.0 apart and last 1.5, so those in one lane do not overlap. The 0.001
            // per layer sets the layers apart: edit 3 of layer 12 starts at 6.012.
            edit->setLocation(e * 2.0 + l * 0.001);
            edit->setLength(1.5);
            lane.append(edit);
        }
        channel->insertEdits(lane, IndexSet(IndexSet::Range{0, 200}));
        auto layer = Layer::layer();
        layer->insertChannels({channel}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(l));
    }
    DocumentSnapshot s;
    s.workspaces.append(workspace->properties());
    QTemporaryDir dir;
    const QString path = dir.path() + "/Large.sonavel";
    ASSERT_TRUE(DocumentPackage::write(s, {}, path));
    const QStringList entries = QDir(path + "/workspaces").entryList(QDir::Files);
    ASSERT_EQ(entries.size(), 1);
    // The writer sets the ordinal to the position, here 0, so the archive to compare with needs it
    // too.
    QVariantMap expected = s.workspaces[0].properties;
    expected.insert(QStringLiteral("ordinal"), qint64(0));
    const QByteArray archive = KeyedArchive::archive(expected);
    // 4 << 20 is 4194304 bytes. With a small workspace the comparison below would say little about
    // writing piece by piece.
    EXPECT_GT(archive.size(), 4 << 20);
    // EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both arrays of several megabytes.
    EXPECT_TRUE(readFile(path + "/workspaces/" + entries[0]) == archive);
}

TEST(DocumentPackage, SaveInPlaceLinksBulkyFilesAndKeepsStrangers)
{
    QTemporaryDir dir;
    const QString path = makePackage(dir.path(), snapshot("old"));
    // On a case-sensitive file system this is a different file from video.mov, and it must not be
    // taken for the package's movie.
    writeFile(path + "/Video.mov", "wrong case");
    writeFile(path + "/video.mov.part", "not a movie");
    writeFile(path + "/stray.txt", "kept");
    // The link leads out of the package. A save has to carry the link itself, since following it
    // would bring in a file that is not the document's.
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(path + "/assets/outside").constData()), 0);
    const ino_t asset = inode(path + "/assets/a1.raw"), render = inode(path + "/renders/mix.wav"),
                movie = inode(path + "/video.mov");

    // Runs both ways of putting the new package in place: the exchange rename, and the way round
    // it in which the old package is first renamed aside. The second round saves over the result
    // of the first, so the inodes noted above have to last through both saves.
    for (bool exchangeUnsupported : {false, true}) {
        DocumentPackage::TestHooks hooks;
        hooks.exchangeUnsupported = exchangeUnsupported;
        const DocumentSnapshot s = snapshot(exchangeUnsupported ? "aside" : "swap");
        ASSERT_TRUE(DocumentPackage::write(s, path, path, nullptr, &hooks));
        expectHolds(path, s);
        EXPECT_EQ(inode(path + "/assets/a1.raw"), asset);
        EXPECT_EQ(inode(path + "/renders/mix.wav"), render);
        EXPECT_EQ(inode(path + "/video.mov"), movie);
        EXPECT_EQ(readFile(path + "/assets/a1.summary"), "summary");
        EXPECT_TRUE(QFileInfo(path + "/assets/outside").isSymLink());
        // Not the package's own entries: carried over as they are, never read.
        EXPECT_EQ(readFile(path + "/Video.mov"), "wrong case");
        EXPECT_EQ(readFile(path + "/video.mov.part"), "not a movie");
        EXPECT_EQ(readFile(path + "/stray.txt"), "kept");
        // Only the exact name counts as a movie; neither Video.mov nor video.mov.part is listed.
        EXPECT_EQ(DocumentPackage::read(path).videoFiles, QStringList{"video.mov"});
        EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
    }

    // Save as: the old package stays, the new one gets its own copies of
    // the names.
    const QString other = dir.path() + "/Other.sonavel";
    ASSERT_TRUE(DocumentPackage::write(snapshot("as"), path, other));
    EXPECT_EQ(readFile(other + "/assets/a1.raw"), "samples");
    EXPECT_EQ(readFile(path + "/assets/a1.raw"), "samples");
    // The last round in place saved "aside", so that is what the source must still hold after the
    // save elsewhere.
    expectHolds(path, snapshot("aside"));
}

// Of "renders" a save leaves behind only the program's files no record
// lists: those of its job record (a crash's) and those the save that wrote
// the source listed (a deleted render's). A user's file goes along whatever
// its name, in place or saved elsewhere, with and without the exchange
// rename; the record keeps only the render begun since the listing.
TEST(DocumentPackage, RenderFilesNoRecordListsStayBehind)
{
    const auto uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    const QString listed = uuid(), crashed = uuid(), deleted = uuid(), users = uuid();
    for (bool exchangeUnsupported : {false, true}) {
        SCOPED_TRACE(exchangeUnsupported ? "aside" : "exchange");
        QTemporaryDir dir;
        DocumentSnapshot s = snapshot("renders");
        // The three parts are the stems listed now, the serial at the time of the listing, and the
        // stems that the source was saved with. deleted stands in the last but not in the first,
        // which marks its file as that of a deleted render.
        s.renders = DocumentSnapshot::RenderListing{{listed}, DocumentPackage::renderSerial(), {listed, deleted}};
        const QString path = makePackage(dir.path(), s);
        const QString since = uuid();
        // This stem is noted after the serial was taken. The listing could not include it, so its
        // absence there does not mean that the render was deleted.
        DocumentPackage::noteRenderStem(since);
        // The record is what marks these stems as the program's. mix.wav and the "My take" file
        // are in no record, and deleted is known only through the listing.
        for (const QString& stem : {crashed, since, listed})
            ASSERT_TRUE(DocumentPackage::recordJobFiles(path, DocumentPackage::JobFolder::Renders, stem));
        // A recorded stem also covers names that go on after it: crashed + "-1.wav" goes with
        // crashed, and since + " L.aiff" with since.
        for (const QString& name : {listed + ".wav", listed + ".cue", crashed + "-1.wav", deleted + ".wav",
                                    since + " L.aiff", "My take " + users + ".wav"})
            writeFile(path + "/renders/" + name, "bytes");
        QStringList kept = {listed + ".cue", listed + ".wav", "mix.wav", "My take " + users + ".wav", since + " L.aiff"};
        // This sort is case-sensitive, and so is QDir::Name without IgnoreCase, so the two lists
        // can be compared as they are.
        kept.sort();
        // Taken before the first save, to show afterwards that saving elsewhere removes nothing
        // from the source, not even what the copy leaves out.
        const QStringList all = QDir(path + "/renders").entryList(QDir::Files, QDir::Name);

        const QString other = dir.path() + "/Other.sonavel";
        ASSERT_TRUE(DocumentPackage::write(s, path, other));
        EXPECT_EQ(QDir(other + "/renders").entryList(QDir::Files, QDir::Name), kept);
        EXPECT_EQ(QDir(path + "/renders").entryList(QDir::Files, QDir::Name), all) << "the source stays as it is";
        // The source's job record is left alone too. Only the save in place further down cuts it
        // back.
        EXPECT_EQ(DocumentPackage::recordedStems(path, DocumentPackage::JobFolder::Renders),
                  (QSet<QString>{crashed, since, listed}));

        DocumentPackage::TestHooks hooks;
        hooks.exchangeUnsupported = exchangeUnsupported;
        ASSERT_TRUE(DocumentPackage::write(s, path, path, nullptr, &hooks));
        EXPECT_EQ(QDir(path + "/renders").entryList(QDir::Files, QDir::Name), kept);
        // crashed leaves the record along with its file, and listed leaves it because the saved
        // document now lists that render. since stays, as it is in no listing yet.
        EXPECT_EQ(DocumentPackage::recordedStems(path, DocumentPackage::JobFolder::Renders), QSet<QString>{since});
        EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
        // Closing unsaved removes the recorded render; the user's stays.
        DocumentPackage::removeUnlistedRenders(path, {listed});
        // With the document closed unsaved, no listing will take up the render of since, so its
        // file goes. mix.wav and the "My take" file were not recorded and stay.
        kept.removeOne(since + " L.aiff");
        EXPECT_EQ(QDir(path + "/renders").entryList(QDir::Files, QDir::Name), kept);
        // Once the last stem is gone, the record file itself is removed rather than left empty.
        EXPECT_FALSE(QFileInfo::exists(path + "/" + DocumentPackage::jobRecordName));
        // Without a listing everything goes along.
        writeFile(path + "/renders/" + crashed + ".wav", "bytes");
        ASSERT_TRUE(DocumentPackage::recordJobFiles(path, DocumentPackage::JobFolder::Renders, crashed));
        // crashed is recorded again, and a save with a listing would drop its file as before.
        // Without the listing the same file has to survive.
        s.renders.reset();
        ASSERT_TRUE(DocumentPackage::write(s, path, path, nullptr, &hooks));
        EXPECT_TRUE(QFileInfo::exists(path + "/renders/" + crashed + ".wav"));
    }
}

// A save elsewhere links only what the program writes and never changes in
// place (sample files, summaries, the index, listed renders, workspaces);
// a user's own file anywhere in the package is copied, so that writing it
// in one package leaves the other's as it was.
TEST(DocumentPackage, SaveAsCopiesTheUsersOwnFiles)
{
    const auto uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    const QString render = uuid(), users = uuid(), imported = uuid();
    QTemporaryDir dir;
    DocumentSnapshot s = snapshot("links");
    s.renders = DocumentSnapshot::RenderListing{{render}, DocumentPackage::renderSerial(), {}};
    // A file in assets can be known as the program's in two ways: by a key in the snapshot, as
    // a1.raw is, or by the job record, as imported is. a1.raw.QBLRMSWaveform counts through its
    // key. readme.txt and a1.summary match neither and are copied.
    s.assetKeys = QSet<QString>{"a1.raw"};
    const QString path = makePackage(dir.path(), s);
    ASSERT_TRUE(DocumentPackage::recordJobFiles(path, DocumentPackage::JobFolder::Assets, imported));
    writeFile(path + "/assets/a1.raw.QBLRMSWaveform", "summary");
    writeFile(path + "/assets/" + imported + ".00", "unregistered");
    writeFile(path + "/renders/" + render + ".wav", "render");
    const QStringList users_ = {"notes.txt", "extras/take.wav", "renders/My take " + users + ".wav", "assets/readme.txt",
                                "assets/a1.summary"};
    // assets/a1.summary already exists from makePackage and is overwritten, so every file in this
    // list holds the same text.
    for (const QString& name : users_)
        writeFile(path + "/" + name, "mine\n");
    const QString other = dir.path() + "/Other.sonavel";
    ASSERT_TRUE(DocumentPackage::write(s, path, other));
    expectHolds(other, s);
    // The link count tells a copy from a shared file: 1 means that no other name leads to the same
    // bytes. A missing file gives 0, so the check for 1 also proves that the copy exists.
    const auto links = [](const QString& file) {
        struct stat st;
        return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_nlink) : 0;
    };
    for (const QString& name : {QString("assets/a1.raw"), QString("assets/a1.raw.QBLRMSWaveform"),
                                "assets/" + imported + ".00", "renders/" + render + ".wav"}) {
        SCOPED_TRACE(name.toStdString());
        // Equal inodes mean one file under two names, so the bytes are not stored twice.
        EXPECT_EQ(inode(other + "/" + name), inode(path + "/" + name));
    }
    for (const QString& name : users_) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(links(other + "/" + name), 1);
        QFile f(other + "/" + name);
        // Appending changes the existing file rather than replacing it. If both packages shared
        // the inode, the added text would show up in the source as well.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("appended in the copy\n");
        f.close();
        EXPECT_EQ(readFile(path + "/" + name), "mine\n");
    }
    expectHolds(path, s);
    // In place the one file stays the one file.
    const ino_t notes = inode(path + "/notes.txt");
    // Copying matters only when two packages remain. Here the old tree goes away, so linking
    // leaves one name and keeps the inode.
    ASSERT_TRUE(DocumentPackage::write(s, path, path));
    EXPECT_EQ(inode(path + "/notes.txt"), notes);
}

// A save that does not know where the document came from replaces the
// package at the target but keeps its files.
TEST(DocumentPackage, UnknownSourceKeepsTheTargetsFiles)
{
    QTemporaryDir dir;
    const QString path = makePackage(dir.path(), snapshot("old"));
    const DocumentSnapshot s = snapshot("new");
    // The source is empty although a package stands at the target. The save over Other.sonavel in
    // the old-tree test named a source and so dropped the target's files; here they have to be
    // kept.
    ASSERT_TRUE(DocumentPackage::write(s, {}, path));
    expectHolds(path, s);
    EXPECT_EQ(readFile(path + "/assets/a1.raw"), "samples");
    EXPECT_EQ(readFile(path + "/renders/mix.wav"), "render");
    EXPECT_EQ(readFile(path + "/video.mov"), "movie");
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
}

TEST(DocumentPackage, MissingBulkyFoldersSaveAsEmpty)
{
    QTemporaryDir dir;
    const QString path = makePackage(dir.path(), snapshot("old"));
    QDir(path + "/assets").removeRecursively();
    QDir(path + "/renders").removeRecursively();
    // A missing folder in the source does not fail the save. It counts as empty and is made anew,
    // assets with an index that holds an empty list.
    ASSERT_TRUE(DocumentPackage::write(snapshot("new"), path, path));
    EXPECT_EQ(KeyedArchive::unarchiveFile(path + "/assets/assets.plist"), QVariant(QVariantList()));
    EXPECT_TRUE(QFileInfo(path + "/renders").isDir());
    // The folders just made anew have to serve as a source in their turn.
    ASSERT_TRUE(DocumentPackage::write(snapshot("again"), path, path));
}

TEST(DocumentPackage, FailureAtEachStepKeepsThePreviousPackage)
{
    // saved is what write has to report when the step fails. The line runs at the swap: up to and
    // including it the old package stays and the save fails. After it the new package is in place,
    // and trouble while tidying up must not turn the save into a failure.
    const struct {
        Step step;
        bool saved;
    } cases[] = {{Step::CreateFolder, false}, {Step::WriteEntries, false}, {Step::LinkFolders, false},
                 {Step::Swap, false},         {Step::MoveLateFiles, true}, {Step::RemoveOld, true}};
    for (bool exchangeUnsupported : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << int(c.step) << " aside " << exchangeUnsupported);
            QTemporaryDir dir;
            // One workspace against three, so a package mixed from both saves would fail on the
            // count.
            const DocumentSnapshot old = snapshot("old"), next = snapshot("new", 1);
            const QString path = makePackage(dir.path(), old);
            DocumentPackage::TestHooks hooks;
            hooks.exchangeUnsupported = exchangeUnsupported;
            // 0 lets a step go ahead; any other value is the errno it fails with.
            hooks.failAt = [&](Step s) { return s == c.step ? EIO : 0; };
            PlatformError error;
            EXPECT_EQ(DocumentPackage::write(next, path, path, &error, &hooks), c.saved);
            if (!c.saved) {
                EXPECT_EQ(error.code, EIO);
                // A save that fails must clear up by itself, so this is checked before
                // recoverFolder runs.
                EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
            }
            // A failure after the swap may leave the old tree behind, and recovery has to clear it
            // away. After a failed save there is nothing to recover, and the call must leave the
            // old package as it is.
            DocumentPackage::recoverFolder(dir.path());
            EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
            expectHolds(path, c.saved ? next : old);
            EXPECT_EQ(readFile(path + "/assets/a1.raw"), "samples");
        }
    }
}

// Workspaces are encoded on threads of their own: one that is no property
// list fails the save like any other step, whatever its place.
TEST(DocumentPackage, AWorkspaceThatDoesNotArchiveFailsTheSave)
{
    // The first place, one in the middle and the last of six.
    for (int bad : {0, 3, 5}) {
        SCOPED_TRACE(bad);
        QTemporaryDir dir;
        const DocumentSnapshot old = snapshot("old");
        const QString path = makePackage(dir.path(), old);
        DocumentSnapshot next = snapshot("new", 6);
        // A QPointF has no place in a property list, so encoding this workspace fails while the
        // other five are fine.
        next.workspaces[bad].properties.insert("point", QVariant::fromValue(QPointF(1, 2)));
        PlatformError error;
        EXPECT_FALSE(DocumentPackage::write(next, path, path, &error));
        EXPECT_EQ(error.code, 3851);
        EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
        expectHolds(path, old);
    }
}

TEST(DocumentPackage, StartPutsBackAnUnfinishedAsideAndClearsLeftovers)
{
    QTemporaryDir dir;
    const DocumentSnapshot old = snapshot("old");
    const QString path = makePackage(dir.path(), old);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString hidden = dir.path() + "/." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".sonavel";
    // A complete package under a hidden uuid name looks like the new tree of a saver that died
    // before the swap. It must be deleted, even though its content is whole.
    ASSERT_TRUE(DocumentPackage::write(snapshot("half"), path, hidden));
    const QString aside = dir.path() + "/." + uuid + ".aside.Song.sonavel";
    // Nothing stands at Song.sonavel now, as after a crash between the two renames of a save
    // without the exchange. The aside name ends in the original name, so recovery can tell where
    // to put the package back.
    ASSERT_TRUE(QDir().rename(path, aside));
    // A render's job folder that a crash left.
    const QString render = dir.path() + "/." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".render";
    ASSERT_TRUE(QDir().mkpath(render));
    writeFile(render + "/half.wav", "x");
    // Not ours: left alone.
    writeFile(dir.path() + "/.keep", "x");
    // Neither this nor .note.render has a uuid between the dot and the ending, and neither is a
    // folder, so recovery must not take them for leftovers.
    writeFile(dir.path() + "/.note.sonavel", "x");
    writeFile(dir.path() + "/.note.render", "x");

    DocumentPackage::recoverFolder(dir.path());
    expectHolds(path, old);
    EXPECT_EQ(hiddenEntries(dir.path()), QStringList({".keep", ".note.render", ".note.sonavel"}));

    // An aside whose save finished: its late files join the new package.
    ASSERT_TRUE(QDir().mkpath(aside + "/assets"));
    writeFile(aside + "/assets/late.raw", "late");
    DocumentPackage::recoverFolder(dir.path());
    EXPECT_EQ(readFile(path + "/assets/late.raw"), "late");
    EXPECT_FALSE(QFileInfo::exists(aside));
}

TEST(DocumentPackage, ReadOnlyFolderFailsAndKeepsThePackage)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/ro";
    QDir().mkpath(folder);
    const DocumentSnapshot old = snapshot("old");
    const QString path = makePackage(folder, old);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    // QTemporaryDir opens its folder to the owner alone. The 0755 above lets a child under another
    // user get as far as "ro", where 0555 forbids new entries; otherwise EACCES could come from
    // the wrong folder. The mode is put back afterwards so that the temporary folder can be
    // removed.
    EXPECT_EQ(runChild(QStringLiteral("readonly"), path), EACCES);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    expectHolds(path, old);
    EXPECT_TRUE(hiddenEntries(folder).isEmpty());
}

// A job writing asset files by path while saves run. The path may resolve
// into the old tree just as it is removed; such a create fails with ENOENT
// and the job tries again, but no file it created may be lost.
void saveWhileAJobWrites(bool exchangeUnsupported)
{
    QTemporaryDir dir;
    const QString path = makePackage(dir.path(), snapshot("old"));
    DocumentPackage::TestHooks hooks;
    hooks.exchangeUnsupported = exchangeUnsupported;
    // A file appearing between the link pass and the swap.
    hooks.afterLink = [&] { writeFile(path + "/assets/between.raw", "between"); };
    ASSERT_TRUE(DocumentPackage::write(snapshot("one"), path, path, nullptr, &hooks));
    // The link pass was over when this file appeared, so it can arrive only by being moved out of
    // the old tree after the swap.
    EXPECT_EQ(readFile(path + "/assets/between.raw"), "between");
    // The saves that follow are not to write between.raw again.
    hooks.afterLink = nullptr;

    constexpr int jobFiles = 300;
    // Stored only after a file is written and closed, in order, so a value of 300 means that all
    // of them are there. failed stops both loops, whichever thread sets it.
    std::atomic<int> finished{0};
    std::atomic<bool> failed{false};
    std::thread job([&] {
        for (int i = 0; i < jobFiles && !failed; ++i) {
            const QByteArray name = QFile::encodeName(path + "/assets/job-" + QString::number(i));
            // Tried again by the clock: a saver held up between its renames
            // on a busy machine outlasts any count of quick tries.
            int fd = -1;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Only ENOENT, a folder missing for a moment, is worth another try. O_EXCL lets each
            // name be created just once, so a file that is already there gives EEXIST and fails
            // the test.
            while ((fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644)) < 0 && errno == ENOENT
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (fd < 0) {
                ADD_FAILURE() << "job file " << i << ": " << std::strerror(errno);
                failed = true;
                break;
            }
            const QByteArray data = QByteArray::number(i);
            // The descriptor stays with the file even if the saver moves it to another folder
            // between the open and the write, so the bytes must turn up in the final package.
            EXPECT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
            ::close(fd);
            finished.store(i + 1);
            ::usleep(200);
        }
    });
    // Makes at least 10 saves and goes on until the job has written all its files, so that saves
    // run throughout the job. If the job is done after 4 saves, 6 more follow. The bound of 10000
    // ends the loop if the job does not get on.
    for (int i = 0; !failed && (i < 10 || finished.load() < jobFiles) && i < 10000; ++i) {
        if (!DocumentPackage::write(snapshot(QString::number(i)), path, path, nullptr, &hooks)) {
            ADD_FAILURE() << "save " << i << " failed";
            failed = true;
        }
    }
    // The join has to come before the ASSERTs: returning from here with a thread still joinable
    // would end the process.
    job.join();
    ASSERT_FALSE(failed);
    ASSERT_EQ(finished.load(), jobFiles);
    // Each file holds its own number, job-17 the text 17, so an empty or mixed-up file shows as
    // well as a lost one.
    for (int i = 0; i < jobFiles; ++i)
        ASSERT_EQ(readFile(path + "/assets/job-" + QString::number(i)), QByteArray::number(i)) << i;
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
}

TEST(DocumentPackage, FilesAJobWritesDuringSavesAreKept)
{
    for (bool exchangeUnsupported : {false, true}) {
        SCOPED_TRACE(exchangeUnsupported ? "renamed aside" : "exchanged");
        saveWhileAJobWrites(exchangeUnsupported);
    }
}

TEST(DocumentPackage, KilledSaverLeavesAWholePackage)
{
    QTemporaryDir dir;
    const QString path = makePackage(dir.path(), snapshot("A"));
    const ino_t asset = inode(path + "/assets/a1.raw");
    // The kill comes after a random 20 to 150 milliseconds, so over the rounds it can hit
    // different steps of a save.
    for (int round = 0; round < 12; ++round) {
        pid_t pid = 0;
        // The child runs on while the parent sleeps. The waitpid after the kill reaps it, so it is
        // no longer writing when recovery starts.
        ASSERT_EQ(runChild(QStringLiteral("loop"), path, &pid), 0);
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(20000, 150000)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        DocumentPackage::recoverFolder(dir.path());
        EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
        const auto c = DocumentPackage::read(path);
        ASSERT_TRUE(c.documentProperties);
        const QString tag = c.documentProperties->value("tag").toString();
        // Which save was the last to get through is unknown, so either tag is right. expectHolds
        // then compares with the snapshot built from the tag found, which a package mixed from
        // both would not match.
        ASSERT_TRUE(tag == "A" || tag == "B") << tag.toStdString();
        expectHolds(path, snapshot(tag));
        // The asset is still the same file after every save in every round; a copy made anywhere
        // on the way would have another inode.
        EXPECT_EQ(inode(path + "/assets/a1.raw"), asset);
    }
}

TEST(DocumentPackage, ReaderListsWhatCannotBeRead)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Odd.sonavel";
    auto archive = [](const QVariant& v) { return KeyedArchive::archive(v); };
    writeFile(path + "/document.plist", "not an archive");
    // The file names run against the ordinals: b comes before c by name but after it by ordinal,
    // so the expected order shows which of the two the reader uses.
    writeFile(path + "/workspaces/b.plist", archive(QVariantMap{{"name", "second"}, {"ordinal", 1}}));
    // Without an ordinal the workspace is still read, and it comes after those that have one.
    writeFile(path + "/workspaces/a.plist", archive(QVariantMap{{"name", "none"}}));
    writeFile(path + "/workspaces/c.plist", archive(QVariantMap{{"name", "first"}, {"ordinal", 0}}));
    // An ordinal of -1 would sort first, so its absence from the result shows that dot files are
    // passed over. It is not reported as unreadable either.
    writeFile(path + "/workspaces/.d.plist", archive(QVariantMap{{"name", "hidden"}, {"ordinal", -1}}));
    // A readable archive, but a list where a workspace has to be a map.
    writeFile(path + "/workspaces/e.plist", archive(QVariantList{1, 2}));
    // One element that is no map spoils the whole list: assets comes back empty although its first
    // element is fine.
    writeFile(path + "/assets.plist", archive(QVariantList{QVariantMap{{"name", "x"}}, 7}));
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(path + "/workspaces/f.plist").constData()), 0);
    // An ordinary open for reading would wait on a FIFO until a writer came, so the reader must
    // turn it down without blocking.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path + "/workspaces/g.plist").constData(), 0644), 0);

    const auto c = DocumentPackage::read(path);
    EXPECT_FALSE(c.documentProperties);
    QStringList names;
    for (const QVariantMap& w : c.workspaces)
        names.append(w.value("name").toString());
    EXPECT_EQ(names, QStringList({"first", "second", "none"}));
    EXPECT_TRUE(c.assets.isEmpty());
    QStringList unreadable;
    QList<qint64> codes;
    for (const UnreadablePackageEntry& entry : c.unreadableEntries) {
        unreadable.append(entry.name);
        codes.append(entry.error.code);
    }
    EXPECT_EQ(unreadable, QStringList({"assets.plist", "document.plist", "workspaces/e.plist", "workspaces/f.plist",
                                       "workspaces/g.plist"}));
    // The codes run in step with the names above. The first three entries are files with unfit
    // contents, the link is refused with ELOOP instead of being followed, and the FIFO gives
    // EINVAL.
    EXPECT_EQ(codes, QList<qint64>({4864, 4864, 4864, ELOOP, EINVAL}));

    // A path with no package gives an empty result and can still be asked for its parts.
    const auto none = DocumentPackage::read(dir.path() + "/Missing.sonavel");
    EXPECT_FALSE(none.documentProperties);
    EXPECT_TRUE(none.workspaces.isEmpty());
}

// Unchanged workspaces are hard-linked from the source package, and only
// while their entry is still the file that was written.
TEST(DocumentPackage, LinkedWorkspaceEntriesCarryOverOnlyWhileUnchanged)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Linked.sonavel";
    const DocumentSnapshot first = snapshot("one");
    DocumentPackage::Written written;
    ASSERT_TRUE(DocumentPackage::write(first, {}, path, nullptr, nullptr, &written));
    ASSERT_EQ(written.workspaceEntries.size(), 3);
    // Names and stamps are returned in the order of the snapshot's workspaces, so the same index
    // leads to both.
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(PackageEntryStamp::of(path + "/workspaces/" + written.workspaceEntries[i]), written.workspaceStamps[i]);

    DocumentSnapshot next = snapshot("two");
    // The workspace is given by its entry name and stamp alone. The writer links that file from
    // the source instead of encoding it again.
    next.workspaces[0] = WorkspaceSnapshot::linked(written.workspaceEntries[0], written.workspaceStamps[0]);
    const ino_t kept = inode(path + "/workspaces/" + written.workspaceEntries[0]);
    DocumentPackage::Written again;
    ASSERT_TRUE(DocumentPackage::write(next, path, path, nullptr, nullptr, &again));
    // A linked entry keeps its name, whereas encoded workspaces get new ones with each save.
    EXPECT_EQ(again.workspaceEntries[0], written.workspaceEntries[0]);
    EXPECT_EQ(again.workspaceStamps[0], written.workspaceStamps[0]);
    EXPECT_EQ(inode(path + "/workspaces/" + again.workspaceEntries[0]), kept);
    EXPECT_EQ(QDir(path + "/workspaces").entryList(QDir::Files).size(), 3);
    // The linked file still holds what the first save wrote. To compare, the first workspace is
    // set back to that content: the package holds one0 beside two1 and two2.
    next.workspaces[0] = first.workspaces[0];
    expectHolds(path, next);

    // Replaced, rewritten or gone since: the save fails before the swap.
    const QString entry = path + "/workspaces/" + again.workspaceEntries[0];
    const QByteArray bytes = readFile(entry);
    // The cases run in order on the same file, each starting from what the one before left.
    // "replaced" writes the same bytes to a new file, so the stamp has to identify the file and
    // not just its content. "grown" adds one blank, and "gone" removes the file.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"replaced", [&] { ASSERT_TRUE(QFile::remove(entry)); writeFile(entry, bytes); }},
        {"grown", [&] { QFile f(entry); ASSERT_TRUE(f.open(QIODevice::Append)); f.write(" "); }},
        {"gone", [&] { ASSERT_TRUE(QFile::remove(entry)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        DocumentSnapshot stale = snapshot("three");
        // The stamp still dates from the save above, so it no longer fits the entry in any of the
        // cases.
        stale.workspaces[0] = WorkspaceSnapshot::linked(again.workspaceEntries[0], again.workspaceStamps[0]);
        PlatformError error;
        EXPECT_FALSE(DocumentPackage::write(stale, path, path, &error));
        EXPECT_EQ(error.code, ESTALE);
        EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
        // The document properties still come from the second save, so none of the failed ones
        // reached the swap.
        EXPECT_EQ(DocumentPackage::read(path).documentProperties->value("tag"), QVariant("two"));
    }
}

namespace {

// Every entry under `folder` by its path there: a file's bytes, a link's
// target after "->", "/" for a folder.
std::map<QString, QByteArray> treeOf(const QString& folder)
{
    std::map<QString, QByteArray> tree;
    // QDir::System is needed to list broken links and special files. Links to folders are listed
    // but not entered, since FollowSymlinks is not set.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        // Links have to be asked for first, because isDir() follows them and would report a link
        // to a folder as a folder.
        if (info.isSymLink())
            tree[name] = "->" + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            tree[name] = "/";
        else
            tree[name] = readFile(info.filePath());
    }
    return tree;
}

} // namespace

// "assets" is first linked while the workspaces are encoded: whatever jobs
// add, remove or replace in it until the swap, the new package holds the
// folder as it stands then, its unchanged files the same files.
TEST(DocumentPackage, AssetsChangedWhileWorkspacesEncodeArriveAsTheyStandAtTheSwap)
{
    QTemporaryDir dir;
    const QString path = makePackage(dir.path(), snapshot("old"));
    const QString assets = path + "/assets/";
    // Each file holds its own name, so a file that arrived under the wrong name would show in the
    // comparison.
    for (const char* name : {"gone.raw", "replaced.raw", "becomes-folder", "sub/kept.raw", "sub/gone.raw",
                             "folder-gone/x.raw", "becomes-file/x.raw"})
        writeFile(assets + name, name);
    ASSERT_EQ(::symlink("a1.raw", QFile::encodeName(assets + "link").constData()), 0);
    const ino_t kept = inode(assets + "a1.raw"), keptInFolder = inode(assets + "sub/kept.raw");

    std::map<QString, QByteArray> expected;
    DocumentPackage::TestHooks hooks;
    // Changes the folder in each way the save must follow: files added, removed and replaced, a
    // file turned into a folder and the reverse, and a link pointed elsewhere. Links made before
    // this are out of date for those names and have to be put right.
    hooks.whileEncoding = [&] {
        writeFile(assets + "new.raw", "new");
        QFile::remove(assets + "gone.raw");
        // Replaced by a rename, as an index is written.
        writeFile(assets + "replaced.tmp", "after");
        ::rename(QFile::encodeName(assets + "replaced.tmp").constData(), QFile::encodeName(assets + "replaced.raw").constData());
        QFile::remove(assets + "becomes-folder");
        writeFile(assets + "becomes-folder/y.raw", "y");
        QFile::remove(assets + "sub/gone.raw");
        writeFile(assets + "sub/new.raw", "new");
        QDir(assets + "folder-gone").removeRecursively();
        QDir(assets + "becomes-file").removeRecursively();
        writeFile(assets + "becomes-file", "file");
        QFile::remove(assets + "link");
        ::symlink("new.raw", QFile::encodeName(assets + "link").constData());
        writeFile(assets + "added/z.raw", "z");
        // Taken as the last step of the hook, when the folder is as the swap will find it.
        expected = treeOf(assets);
    };
    DocumentPackage::Written written;
    written.keepOldTree = true;
    const DocumentSnapshot s = snapshot("new");
    ASSERT_TRUE(DocumentPackage::write(s, path, path, nullptr, &hooks, &written));
    expectHolds(path, s);
    // Before the old tree is drained into it, which would hide a file missed.
    EXPECT_EQ(treeOf(assets), expected);
    EXPECT_EQ(inode(assets + "a1.raw"), kept);
    EXPECT_EQ(inode(assets + "sub/kept.raw"), keptInFolder);
    // The tree is compared again after the drain, which must neither bring back what was removed
    // nor change what is there.
    DocumentPackage::removeOldTree(written.oldTree, path, written.carriedFiles);
    EXPECT_EQ(treeOf(assets), expected);
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());

    // The whole folder removed meanwhile, or made where there was none.
    hooks.whileEncoding = [&] { QDir(assets).removeRecursively(); };
    // The links made before the folder vanished have to go as well, and the new package gets an
    // assets folder with only an empty index.
    ASSERT_TRUE(DocumentPackage::write(s, path, path, nullptr, &hooks));
    EXPECT_EQ(QDir(assets).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"assets.plist"});
    EXPECT_EQ(KeyedArchive::unarchiveFile(assets + "assets.plist"), QVariant(QVariantList()));
    QDir(assets).removeRecursively();
    hooks.whileEncoding = [&] { writeFile(assets + "made.raw", "made"); };
    // There was no folder when the save began, but there is one by the swap. It is taken as it
    // stands, so only made.raw arrives and no index is added.
    ASSERT_TRUE(DocumentPackage::write(s, path, path, nullptr, &hooks));
    EXPECT_EQ(treeOf(assets), (std::map<QString, QByteArray>{{"made.raw", "made"}}));
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
}

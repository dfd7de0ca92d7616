/*
 * Tests the file and string helpers: renaming, moving, copying, listing and deleting by URL, the
 * data folders, four-character codes, lossy ASCII, search and natural ordering. File tests work in
 * a temporary folder and check what is on disk as well as the returned error, so a refused call
 * must also leave the files alone. The folder tests redirect XDG_DATA_HOME and restore it at the
 * end, since the environment is shared by the whole process. The string helpers are checked
 * against tables of inputs and results.
 */
#include "project/core/QBLExtension.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using namespace QBLExtension;

namespace {

// GoogleTest builds a new fixture for every test, so each one starts with an empty folder, which
// is deleted along with it.
class URLHelpers : public ::testing::Test {
protected:
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    // Hidden entries are included, so a leftover temporary file would show up too. Sorting by name
    // lets tests compare with a fixed list.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(URLHelpers, RenameKeepsTheExtensionUnlessANewOneIsGiven)
{
    writeFile(dir.filePath("Take.wav"), "audio");
    // "Keep" has no extension and takes over .wav from the source. In the next rename "Keep.aif"
    // brings its own, which replaces the old one instead of being added to it.
    ASSERT_TRUE(renameTo(url("Take.wav"), "Keep"));
    EXPECT_EQ(entries(), QStringList{"Keep.wav"});
    ASSERT_TRUE(renameTo(url("Keep.wav"), "Keep.aif"));
    EXPECT_EQ(entries(), QStringList{"Keep.aif"});
    EXPECT_EQ(readFile(dir.filePath("Keep.aif")), "audio");
    // Renaming to its own name touches nothing.
    EXPECT_TRUE(renameTo(url("Keep.aif"), "Keep"));
    EXPECT_EQ(entries(), QStringList{"Keep.aif"});
}

TEST_F(URLHelpers, RenameRefusesNamesThatLeaveTheFolder)
{
    // The file sits one level down, so a rename to "../x" that got through would appear in the
    // fixture's folder and change entries().
    ASSERT_TRUE(QDir(dir.path()).mkpath("a"));
    writeFile(dir.filePath("a/Take.wav"), "audio");
    const QStringList before = entries();
    // The last name has a NUL in its middle. Handed to a C call, the path would end there and the
    // item would be named "x", so such a name is refused, not shortened.
    for (const QString& name : {QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("."),
                                QStringLiteral(""), QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y")}) {
        QBLErrorRef error;
        EXPECT_FALSE(renameTo(url("a/Take.wav"), name, &error)) << name.toStdString();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "QBLFileErrorDomain");
        EXPECT_EQ(error->code(), EINVAL);
        // The message names the item without its extension, and all refused names share EINVAL and
        // this one text.
        EXPECT_EQ(error->localizedDescription(), "“Take” could not be moved because the name is not valid.");
    }
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(readFile(dir.filePath("a/Take.wav")), "audio");
}

TEST_F(URLHelpers, SafeComponentsAreNamesRenameTakes)
{
    writeFile(dir.filePath("Take.wav"), "audio");
    // Slashes become underscores, and a NUL is dropped. Names that are empty or consist only of
    // "." or ".." have nothing usable and turn into "_".
    const std::pair<QString, QString> cases[] = {
        {"../x", ".._x"}, {"a/b", "a_b"}, {"..", "_"}, {".", "_"}, {"", "_"},
        {QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y"), "xy"}, {"Take 2", "Take 2"},
    };
    QString current = "Take.wav";
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(safeComponent(name), safe) << name.toStdString();
        // Each pass renames the file left by the one before, so current must follow along. Three
        // cases in a row give "_.wav", and those repeats succeed as renames to the item's own
        // name.
        ASSERT_TRUE(renameTo(url(current), safeComponent(name) + ".wav")) << name.toStdString();
        current = safe + ".wav";
    }
    EXPECT_EQ(readFile(dir.filePath("Take 2.wav")), "audio");
}

TEST_F(URLHelpers, MoveAndCopyNeverOverwriteAndSkipTheSameURL)
{
    writeFile(dir.filePath("Take 1.wav"), "new");
    writeFile(dir.filePath("Other.wav"), "old");

    // The URL itself: success, even for an item that does not exist.
    EXPECT_TRUE(moveTo(url("Take 1.wav"), url("Take 1.wav")));
    // The "./" makes the two URLs differ as text, so they have to be normalised before they are
    // compared. Otherwise the copy would fail because the target exists.
    EXPECT_TRUE(copyTo(url("Take 1.wav"), url("./Take 1.wav")));
    EXPECT_TRUE(moveTo(url("missing"), url("missing")));

    QBLErrorRef error;
    // An existing target is refused with EEXIST, and both files keep their contents, as the reads
    // further down confirm. Move and copy differ only in the verb of the message.
    EXPECT_FALSE(moveTo(url("Take 1.wav"), url("Other.wav"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->className(), "QBLFileError");
    EXPECT_EQ(error->code(), EEXIST);
    EXPECT_EQ(error->localizedDescription(), "“Take 1” could not be moved because an item with that name already exists.");
    error.reset();
    EXPECT_FALSE(copyTo(url("Take 1.wav"), url("Other.wav"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "“Take 1” could not be copied because an item with that name already exists.");
    EXPECT_EQ(readFile(dir.filePath("Other.wav")), "old");
    EXPECT_EQ(readFile(dir.filePath("Take 1.wav")), "new");
    EXPECT_FALSE(moveTo(url("Take 1.wav"), url("Other.wav")));  // no out-parameter: no crash

    ASSERT_TRUE(copyTo(url("Take 1.wav"), url("Copy.wav")));
    ASSERT_TRUE(moveTo(url("Take 1.wav"), url("Moved.wav")));
    // The copy left its source in place for the move, and the move then removed it, so "Take
    // 1.wav" is gone.
    EXPECT_EQ(entries(), (QStringList{"Copy.wav", "Moved.wav", "Other.wav"}));
    EXPECT_EQ(readFile(dir.filePath("Moved.wav")), "new");
}

TEST_F(URLHelpers, CreateDeleteListAndMeasure)
{
    writeFile(dir.filePath("file"), "contents");
    // Creating a file that exists succeeds without truncating it: the contents are still there.
    ASSERT_TRUE(createFile(url("file")));
    EXPECT_EQ(readFile(dir.filePath("file")), "contents");
    ASSERT_TRUE(createFile(url("empty")));
    EXPECT_TRUE(existsAsFile(url("empty")));

    QBLErrorRef error;
    // Missing parent folders are not made for a file, so this is ENOENT. createDirectory does make
    // them, and succeeds again when the folder is already there.
    EXPECT_FALSE(createFile(url("no/such/file"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->className(), "QBLFileError");
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_TRUE(error->localizedDescription().startsWith("The file could not be created because"));

    ASSERT_TRUE(createDirectory(url("x.dir/y/z")));
    ASSERT_TRUE(createDirectory(url("x.dir/y/z")));
    EXPECT_TRUE(existsAsDirectory(url("x.dir/y")));
    EXPECT_FALSE(existsAsFile(url("x.dir/y")));
    // Only regular files: opening a FIFO or device to read it could block or never end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0644), 0);
    // The link is followed to its target, a device, so it does not count as a file. exists() is
    // less strict and accepts the FIFO.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir.filePath("zero")).constData()), 0);
    EXPECT_FALSE(existsAsFile(url("fifo")));
    EXPECT_FALSE(existsAsFile(url("zero")));
    EXPECT_TRUE(exists(url("fifo")));
    // Both must go before the folder is listed below, where exactly three entries are expected.
    // Removing the link leaves its target alone.
    ASSERT_TRUE(QFile::remove(dir.filePath("fifo")) && QFile::remove(dir.filePath("zero")));
    EXPECT_FALSE(exists(url("nothing")));
    error.reset();
    // A regular file stands where a parent folder is needed, which gives ENOTDIR, not ENOENT.
    EXPECT_FALSE(createDirectory(url("file/sub"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOTDIR);

    const auto listing = contentsOfDirectory(QUrl::fromLocalFile(dir.path()));
    ASSERT_TRUE(listing);
    // The listing is sorted by name and does not descend: x.dir appears, the folders inside it do
    // not.
    EXPECT_EQ(*listing, (QList<QUrl>{url("empty"), url("file"), url("x.dir")}));
    error.reset();
    EXPECT_FALSE(contentsOfDirectory(url("gone.dir"), &error));
    ASSERT_TRUE(error);
    // Here the full name, extension included, is quoted. The delete message further down drops the
    // extension and says only "x".
    EXPECT_TRUE(error->localizedDescription().startsWith("The contents of “gone.dir” could not be listed because"));

    quint64 size = 0;
    ASSERT_TRUE(getSizeOfFile(url("file"), &size));
    EXPECT_EQ(size, 8u);
    error.reset();
    EXPECT_FALSE(getSizeOfFile(url("nothing"), &size, &error));
    ASSERT_TRUE(error);
    // Unlike its neighbours, getSizeOfFile passes the platform error on as it is, so callers see
    // the Cocoa domain and no QBLFileError.
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");  // not wrapped
    EXPECT_EQ(error->code(), ENOENT);

    // The folder still contains y/z, so deleting has to take its contents along. A second delete
    // finds nothing and is an error, not a silent success.
    ASSERT_TRUE(deleteItem(url("x.dir")));
    EXPECT_FALSE(exists(url("x.dir")));
    error.reset();
    EXPECT_FALSE(deleteItem(url("x.dir"), &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->localizedDescription().startsWith("“x” could not be deleted because"));
}

TEST(URLHelpersNames, FilenameDropsOnlyTheLastExtension)
{
    // Only the part after the last dot goes, so archive.tar.gz keeps ".tar". A leading dot starts
    // a name, not an extension, and a trailing slash does not hide the folder's name.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/Take 1.wav", "Take 1"}, {"/a/archive.tar.gz", "archive.tar"}, {"/a/Folder", "Folder"},
        {"/a/.hidden", ".hidden"},     {"/a/b/dir/", "dir"},                  {"/a/Keep.", "Keep"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(filename(QUrl::fromLocalFile(path)), name) << path;
}

TEST(URLHelpersFolders, SupportFolderIsCreatedOnceAndRemembered)
{
    // The folder is remembered for the process, so it lives as long: a
    // repeated run finds the one the first made.
    static QTemporaryDir home;
    // qgetenv returns an empty array for an unset variable too, so whether it was set is kept
    // separately. The end of the test can then unset it instead of leaving it empty.
    const bool hadHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // The list has its full size before any thread starts, and each thread writes only its own
    // element, so it does not grow while they run.
    QList<QUrl> seen(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&seen, i] { seen[i] = supportDirectory(); });
    for (auto& t : threads)
        t.join();
    // Restored only after all threads have joined, since changing the environment while another
    // thread reads it is a data race.
    if (hadHome)
        qputenv("XDG_DATA_HOME", previousHome);
    else
        qunsetenv("XDG_DATA_HOME");
    const QUrl first = seen.first();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(existsAsDirectory(first));
    // All six calls run at once for the first time, so they must agree on one folder even when
    // several arrive before it has been created.
    for (const QUrl& u : seen)
        EXPECT_EQ(u, first);
    EXPECT_EQ(supportDirectory(), first);  // remembered, whatever the environment says now
    EXPECT_EQ(temporaryDirectory(), QUrl::fromLocalFile(QDir::tempPath()));
}

TEST(URLHelpersFolders, OldDataFolderMovesUpOneLevel)
{
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    const bool hadHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // Organization and application get the same name, so the old layout, one folder inside the
    // other, has a subfolder named like its parent. Both names are put back at the end.
    QCoreApplication::setOrganizationName("Sonavel");
    QCoreApplication::setApplicationName("Sonavel");
    // ASSERT_TRUE returns from this lambda only. A failed write is recorded, but the test itself
    // goes on.
    auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // A file that cannot be opened reads as "(none)", so a missing file differs from an empty one
    // in the comparisons.
    auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    const QString data = home.path() + "/Sonavel";
    const QString old = data + "/Sonavel";
    // The old folder holds entries that are missing above, one that exists on both sides, and a
    // file named like the old folder itself. That file can only take its place once the folder has
    // given up the path.
    write(old + "/Autosave/A.sonavel/document.plist", "autosaved");
    write(old + "/Presets/Maker/Unit/One.aupreset", "preset");
    write(old + "/Actions/Both", "old");
    write(old + "/Sonavel", "named like its folder");
    write(data + "/Actions/Both", "new");
    write(data + "/Actions/New", "new only");

    EXPECT_EQ(dataFolderPath(), data);
    moveOldDataFolder();
    EXPECT_EQ(read(data + "/Autosave/A.sonavel/document.plist"), "autosaved");
    EXPECT_EQ(read(data + "/Presets/Maker/Unit/One.aupreset"), "preset");
    EXPECT_EQ(read(data + "/Sonavel"), "named like its folder");
    // Actions exists on both sides, so it is merged entry by entry: "New" stays untouched and only
    // "Both" is in conflict.
    EXPECT_EQ(read(data + "/Actions/New"), "new only");
    // Where both have an entry, the new one stays and the old one is kept aside.
    EXPECT_EQ(read(data + "/Actions/Both"), "new");
    EXPECT_EQ(read(data + "/Sonavel.old/Actions/Both"), "old");
    // What could be moved is not kept aside as well; the ".old" folder holds just the conflicts.
    EXPECT_FALSE(QFileInfo::exists(data + "/Sonavel.old/Autosave"));
    // Once the conflict is gone, the next start brings the rest up.
    QFile::remove(data + "/Actions/Both");
    // The old path is a plain file by now, so this call has to pick up the rest from the ".old"
    // folder, which it removes once that is empty.
    moveOldDataFolder();
    EXPECT_EQ(read(data + "/Actions/Both"), "old");
    EXPECT_FALSE(QFileInfo::exists(data + "/Sonavel.old"));

    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    if (hadHome)
        qputenv("XDG_DATA_HOME", previousHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

TEST(StringHelpers, FourCharCodes)
{
    // A last byte of 01 or 7F turns the whole code into four spaces, while 01 as the first byte is
    // passed through. Bytes from 80 up follow Mac OS Roman: 80 is Ä, A5 a bullet, CA a no-break
    // space.
    const std::pair<quint32, QString> toString[] = {
        {0x666D7420, "fmt "},
        {0x41424301, "    "},                                // last byte not printable
        {0x4142437F, "    "},
        {0x01424344, QChar(1) + QStringLiteral("BCD")},       // only the last byte is tested
        {0x80A5CA41, QStringLiteral("Ä•\u00A0A")},          // Mac OS Roman
        {0xDBF0FF20, QStringLiteral("€\uF8FFˇ ")},
    };
    for (const auto& [code, text] : toString)
        EXPECT_EQ(stringWithFourCharCode(code), text) << std::hex << code;

    // Up to four bytes are shifted in from the right, so "ab" gives 0x6162 without padding, and
    // anything after the fourth is cut. Text goes in as UTF-8, so for letters beyond ASCII this
    // does not undo the table above.
    const std::pair<QString, quint32> toCode[] = {
        {"ab", 0x00006162}, {"abc", 0x00616263}, {"", 0}, {"fmt ", 0x666D7420}, {"abcdef", 0x61626364},
        {"é", 0x0000C3A9},  // UTF-8 bytes
    };
    for (const auto& [text, code] : toCode)
        EXPECT_EQ(fourCharCode(text), code) << text.toStdString();
}

TEST(StringHelpers, LossyASCII)
{
    // Accents are stripped, while the dash and ß have no ASCII base letter and vanish, leaving the
    // two spaces around the dash. That makes 13 characters, and the 14th byte is the terminating
    // NUL, which belongs to the result.
    EXPECT_EQ(lossyASCIICString("Café Zürich – ß"), QByteArray("Cafe Zurich  ", 14));
    EXPECT_EQ(lossyASCIICString(""), QByteArray(1, '\0'));
    EXPECT_EQ(lossyASCIICString("日本"), QByteArray(1, '\0'));

    // The limit of 255 applies to the converted text: 255 accented letters become 255 plain ones
    // and just fit the single length byte. One more gives no result instead of a cut string.
    const auto p255 = lossyASCIIPascalString(QString(255, u'é'));  // accents do not count
    ASSERT_TRUE(p255);
    EXPECT_EQ(p255->size(), 256);
    // The cast matters where char is signed, as 0xFF would otherwise compare as -1.
    EXPECT_EQ(quint8(p255->at(0)), 0xFF);
    EXPECT_EQ(p255->mid(1), QByteArray(255, 'e'));
    EXPECT_FALSE(lossyASCIIPascalString(QString(256, u'x')));
    EXPECT_EQ(lossyASCIIPascalString(""), QByteArray(1, '\0'));
}

TEST(StringHelpers, SearchWordsKeepEveryEmptyWordAndMatchNothingWithIt)
{
    EXPECT_EQ(searchWords("mix take"), QStringList({"mix", "take"}));
    EXPECT_EQ(searchWords("mix "), QStringList({"mix", ""}));
    // Each space separates, so leading and doubled spaces give empty words, which are kept in
    // their places.
    EXPECT_EQ(searchWords(" a  b"), QStringList({"", "a", "", "b"}));

    // Both sides are folded, so "é" as the word finds a plain E in the text. The empty word finds
    // nothing, even in empty text, whereas QString::contains would report a match.
    const std::tuple<QString, QString, bool> cases[] = {
        {"Café Mix", "cafe", true},       {"CAFE", "é", true},     {"Ångström", "angstrom", true},
        {"Zürich", "zur", true},          {"Mix", "", false},      {"", "", false},
        {"Take 2", "take 3", false},      {"naïve", "NAI", true},
    };
    for (const auto& [text, word, found] : cases)
        EXPECT_EQ(containsCaseDiacriticInsensitive(text, word), found) << text.toStdString() << " / " << word.toStdString();
}

TEST(StringHelpers, NaturalCompareTakesDigitRunsByValueAndIgnoresCase)
{
    // Digit runs compare as numbers, so 2 comes before 10 and 007 equals 7. When a10 ties, b2
    // against b10 decides. The last pair has 20 and 21 digits, too many for a 64-bit integer.
    const std::tuple<QString, QString, int> cases[] = {
        {"Take 2", "take 10", -1}, {"mix", "Mix", 0},    {"a10b2", "a10b10", -1}, {"007", "7", 0},
        {"x", "x1", -1},           {"b", "A", 1},        {"Take 10", "Take 9", 1}, {"", "", 0},
        {"99999999999999999999", "100000000000000000000", -1},
    };
    for (const auto& [a, b, sign] : cases) {
        const int result = naturalCompare(a, b);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 first. Swapping
        // the arguments must flip it, as sorting depends on a consistent order.
        EXPECT_EQ((result > 0) - (result < 0), sign) << a.toStdString() << " vs " << b.toStdString();
        EXPECT_EQ((naturalCompare(b, a) > 0) - (naturalCompare(b, a) < 0), -sign);
    }
}

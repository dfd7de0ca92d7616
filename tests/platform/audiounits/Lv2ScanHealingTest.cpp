// The LV2 scan where a user's machine meets it: bundles that stall ahead of
// the others, a cache whose descriptions no longer fit the plug-ins, files
// reached through links or named outside a bundle, a cache folder that
// cannot be written, a file dated in the future, and folders that never
// answer. Each start is a process of its own over one private home.
#include "platform/audiounits/Lv2Units.h"
#include "tests/platform/audiounits/AudioUnitTestSupport.h"
#include "tests/platform/audiounits/Lv2TestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/MappedLibraries.h"
#include "tests/support/TestProcess.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

Q_CORE_EXPORT void qt_call_post_routines();

namespace {

const QByteArray kDelayUri = "urn:sonavel:test-delay";

// A bundle whose manifest is a FIFO no one writes: lilv stalls as it loads
// it, past any limit.
void plantStallingBundle(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path + "/manifest.ttl").constData(), 0644), 0);
}

void replaceInFile(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QByteArray text = file.readAll();
    file.close();
    ASSERT_TRUE(text.contains(from)) << path.toStdString();
    text.replace(from, to);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
}

// Where the port count of `uri`'s description sits in the cache's bytes:
// after its URI, its bundle's and its name. -1 when it is not there.
qsizetype cachedPortCountAt(const QByteArray& cache, const QByteArray& uri)
{
    QByteArray prefixed;
    {
        QDataStream out(&prefixed, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << uri;
    }
    const qsizetype at = cache.indexOf(prefixed);
    if (at < 0)
        return -1;
    const QByteArray rest = cache.mid(at + prefixed.size());
    QDataStream in(rest);
    in.setVersion(QDataStream::Qt_6_0);
    QByteArray bundle;
    QString name;
    in >> bundle >> name;
    return in.status() == QDataStream::Ok ? at + prefixed.size() + qsizetype(in.device()->pos()) : -1;
}

void putUint32(QByteArray& bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

quint32 uint32At(const QByteArray& bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

bool configures(AudioUnitInstance& unit, uint32_t channels)
{
    SignalSource source;
    source.signal = std::vector<std::vector<float>>(channels, std::vector<float>(64, 0.25f));
    source.install(unit);
    return configure(unit, 48000, 48000, channels, 256) == noErr;
}

// Log lines of this start that contain `text`, counted; the rest go on to
// stderr.
int g_logged = 0;
QString g_watched;
void countLogLines(const QString& text)
{
    g_watched = text;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
        if (line.contains(g_watched))
            ++g_logged;
        std::fprintf(stderr, "%s\n", qPrintable(line));
    });
}

}  // namespace

// Bundles that stall ahead of Debian's run a short scan out of time: the
// bundles not reached count no strike and, read first at the next start
// (the stalling ones after them), are listed from then on; no bundle of
// Debian's is ever refused, for good or for now, after the first start.
TEST(Lv2ScanHealing, BundlesNotReachedCountNoStrikeAndStallingOnesAreReadLast)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_NOT_REACHED", dir);
    const QString alone = root + "/alone";
    if (!inDeathTestChild()) {
        plantStallingBundle(root + "/lv2/aaa-stalls-1.lv2");
        plantStallingBundle(root + "/lv2/aaa-stalls-2.lv2");
        ageFiles(root + "/lv2");
        QDir().mkpath(alone + "/lv2");
    }
    EXPECT_EXIT(
        {
            scanFrom(alone, kDebianFolders);
            std::exit(saveListing(alone + "/found") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const auto planted = [](const QString& line) { return line.startsWith("LV2: aaa-stalls-"); };
    // Debian's bundles scan in a few seconds here, none near the bundle's
    // limit; the two stalling ones outlast the scan's.
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EXIT(
            {
                scanFrom(root, kDebianFolders);
                qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "5");
                qputenv("SONAVEL_LV2_SCAN_SECONDS", "9");
                bool ok = true;
                if (start == 1) {
                    ok = listedLv2Names().isEmpty();
                    if (!ok)
                        std::fprintf(stderr, "the scan reached Debian's bundles: the limits are too wide here\n");
                } else {
                    ok = sameListingAs(alone + "/found", {}, planted);
                }
                for (const QString& line : refusedLines())
                    if (!planted(line) && line.contains("three starts in a row")) {
                        std::fprintf(stderr, "refused for good: %s\n", qPrintable(line));
                        ok = false;
                    }
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A cache that still matches the bundles but whose description of a plug-in
// does not fit it (a port count past what a plug-in holds, ports given the
// wrong roles) never reaches the plug-in: the count drops the cache (the
// bundles are scanned again), the roles refuse the unit with why before
// anything is connected and have the bundle scanned again at the next
// start, which lists the plug-in as it is.
TEST(Lv2ScanHealing, ADescriptionIsCheckedAgainstThePlugInBeforeItIsUsed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct Case {
        const char* name;
        std::function<void(QByteArray&, qsizetype)> damage;
        bool cacheDropped;
    } cases[] = {
        {"a huge port count", [](QByteArray& cache, qsizetype at) { putUint32(cache, at, 0xFFFFFFF0u); }, true},
        // Port count, latency and free-wheel ports, the state flag, then
        // the audio inputs and outputs, each a count and the indices.
        {"audio input and output swapped",
         [](QByteArray& cache, qsizetype at) {
             const qsizetype ins = at + 4 + 4 + 4 + 1;
             const qsizetype outs = ins + 4 + 4;
             ASSERT_EQ(uint32At(cache, ins), 1u);
             ASSERT_EQ(uint32At(cache, outs), 1u);
             const quint32 in = uint32At(cache, ins + 4);
             putUint32(cache, ins + 4, uint32At(cache, outs + 4));
             putUint32(cache, outs + 4, in);
         },
         false},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        QTemporaryDir dir;
        const QString root = sharedFolder(("SONAVEL_TEST_LV2_DESCRIPTION_" + QByteArray::number(qulonglong(c))).constData(), dir);
        if (!inDeathTestChild())
            plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
        EXPECT_EXIT(
            {
                scanFrom(root);
                auto unit = lv2Unit(kDelayUri);
                std::exit(unit && configures(*unit, 1) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        if (!inDeathTestChild()) {
            QFile file(cacheFile(root));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            QByteArray cache = file.readAll();
            const qsizetype at = cachedPortCountAt(cache, kDelayUri);
            ASSERT_GT(at, 0);
            ASSERT_EQ(uint32At(cache, at), 4u);
            cases[c].damage(cache, at);
            ASSERT_TRUE(file.seek(0));
            ASSERT_EQ(file.write(cache), cache.size());
        }
        // The damaged cache as a start finds it: a huge count is no
        // cache (scanned again, in the helper); the swapped roles read.
        EXPECT_EXIT(
            {
                scanFrom(root);
                if (!cases[c].cacheDropped)
                    withoutHelper();
                auto unit = lv2Unit(kDelayUri);
                bool ok = unit != nullptr;
                if (unit && cases[c].cacheDropped) {
                    ok = configures(*unit, 1);
                } else if (unit) {
                    ok = !configures(*unit, 1)
                        && unit->failureReason()
                               == "its port 0 is not what its description says; its bundle is scanned again at the "
                                  "next start";
                    if (!ok)
                        std::fprintf(stderr, "the unit: %s\n", qPrintable(unit->failureReason()));
                }
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        // The next start scans that bundle again and runs the plug-in; the
        // one after lists it from the cache without the helper.
        for (const bool helper : {true, false}) {
            EXPECT_EXIT(
                {
                    scanFrom(root);
                    if (!helper)
                        withoutHelper();
                    auto unit = lv2Unit(kDelayUri);
                    bool ok = unit && configures(*unit, 1) && !refusedByName().contains("Sonavel Tests: Test Delay");
                    if (unit && !ok)
                        std::fprintf(stderr, "the unit: %s\n", qPrintable(unit->failureReason()));
                    std::exit(ok ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        }
    }
}

// A bundle's key sees a file changed under a linked subfolder (a link back
// up the bundle read once), and a library outside its folder that its
// description names, installed after the scan refused its plug-in for it,
// then replaced: the changed bundle is scanned again, and a unit of the
// replaced library is checked in the helper before the program loads it.
TEST(Lv2ScanHealing, ABundleKeySeesLinkedFoldersAndFilesNamedOutsideIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_OUTSIDE", dir);
    const QString testBundle = root + "/lv2/sonavel-test.lv2";
    const QString replaced = root + "/lv2/sonavel-faulty-replaced.lv2";
    const QString elsewhere = root + "/elsewhere";
    const QByteArray replacedUri = "urn:sonavel:faulty-replaced";
    if (!inDeathTestChild()) {
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-replaced.lv2"});
        // The delay's data under a linked folder, and a link to the bundle
        // itself inside it.
        ASSERT_TRUE(QDir().mkpath(elsewhere + "/data"));
        ASSERT_TRUE(QFile::rename(testBundle + "/delay.ttl", elsewhere + "/data/delay.ttl"));
        ASSERT_TRUE(QFile::link(elsewhere + "/data", testBundle + "/data"));
        ASSERT_TRUE(QFile::link(testBundle, elsewhere + "/data/loop"));
        replaceInFile(testBundle + "/manifest.ttl", "<delay.ttl>", "<data/delay.ttl>");
        // The library outside the bundle, named by its path, and not
        // installed there yet.
        ASSERT_TRUE(QFile::rename(replaced + "/sonavel_faulty_replaced.so", elsewhere + "/aside.so"));
        replaceInFile(replaced + "/manifest.ttl", "<sonavel_faulty_replaced.so>",
                      "<file://" + QFile::encodeName(elsewhere) + "/sonavel_faulty_replaced.so>");
        ageFiles(root);
    }
    EXPECT_EXIT(
        {
            scanFrom(root);
            std::exit(refusedOnceFor("LV2: Faulty Replaced",
                                     "its binary " + elsewhere + "/sonavel_faulty_replaced.so is missing")
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (!inDeathTestChild()) {
        ASSERT_TRUE(QFile::rename(elsewhere + "/aside.so", elsewhere + "/sonavel_faulty_replaced.so"));
        ageFiles(elsewhere + "/sonavel_faulty_replaced.so", 5400);
    }
    EXPECT_EXIT(
        {
            scanFrom(root);
            std::exit(passesThrough(replacedUri) && listedLv2Names().contains("Sonavel Tests: Test Delay") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Renamed in place, the linked folder's own dates untouched.
    if (!inDeathTestChild()) {
        replaceInFile(elsewhere + "/data/delay.ttl", "\"Test Delay\"", "\"Test Dealy\"");
        ageFiles(elsewhere + "/data/delay.ttl", 7200);
    }
    EXPECT_EXIT(
        {
            scanFrom(root);
            const QStringList names = listedLv2Names();
            const bool ok = names.contains("Sonavel Tests: Test Dealy") && !names.contains("Sonavel Tests: Test Delay");
            if (!ok)
                std::fprintf(stderr, "listed: %s\n", qPrintable(names.join(", ")));
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (!inDeathTestChild()) {
        int code = -1;
        runToolForOutput("cp", {SONAVEL_TEST_LV2_FAULTY_DIR "/replacement/sonavel-faulty-replaced.lv2/"
                                "sonavel_faulty_replaced.so",
                                elsewhere + "/sonavel_faulty_replaced.so"},
                         &code);
        ASSERT_EQ(code, 0);
        ageFiles(elsewhere + "/sonavel_faulty_replaced.so", 7200);
    }
    EXPECT_EXIT(
        {
            scanFrom(root);
            holdBackgroundScan();
            auto unit = lv2Unit(replacedUri);
            bool ok = unit && !configures(*unit, 1) && unit->failureReason().contains("SIGABRT");
            if (unit && !ok)
                std::fprintf(stderr, "the unit: %s\n", qPrintable(unit->failureReason()));
            ok = startHeldScan()
                && refusedOnceFor("LV2: Faulty Replaced", "its bundle stopped the plug-in scan (SIGABRT)") && ok;
            if (libraryMapped("sonavel_faulty")) {
                std::fprintf(stderr, "the faulty library is mapped\n");
                ok = false;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A cache folder that cannot be written (a file in its place) is said
// once a start, with the folder and the error, in the log and beside the
// refused plug-ins; the plug-ins are listed and run all the same, at every
// start.
TEST(Lv2ScanHealing, AnUnwritableCacheIsSaidOnceAndTheScanStillLists)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_UNWRITABLE", dir);
    const QString folder = root + "/cache/" + QCoreApplication::applicationName();
    if (!inDeathTestChild()) {
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
        QDir().mkpath(root + "/cache");
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    for (int start = 0; start < 2; ++start) {
        EXPECT_EXIT(
            {
                scanFrom(root);
                countLogLines("the plug-in scan's cache cannot be written in " + folder + " (");
                auto unit = lv2Unit(kTestUri);
                bool ok = unit && configures(*unit, 2) && g_logged == 1;
                const QStringList notice = refusedByName().value("LV2: the plug-in scan's cache");
                ok = notice.size() == 1 && notice[0].startsWith("it cannot be written in " + folder + " (") && ok;
                if (!ok)
                    std::fprintf(stderr, "said %d times; notice: %s\n", g_logged, qPrintable(notice.join(" | ")));
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A file dated in the future never looks settled, but a key read twice the
// same is: the second start scans again, the third lists the cache without
// the helper.
TEST(Lv2ScanHealing, AKeyReadTwiceTheSameIsSettledWhateverTheDates)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_FUTURE", dir);
    if (!inDeathTestChild()) {
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
        ageFiles(root + "/lv2/sonavel-test.lv2/presets.ttl", -86400);
    }
    for (const bool helper : {true, true, false}) {
        EXPECT_EXIT(
            {
                scanFrom(root);
                if (!helper)
                    withoutHelper();
                watchForScanFailure();
                auto unit = lv2Unit(kTestUri);
                std::exit(unit && !g_scanFailed ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A folder whose reading never returns, its stat included (as on a dead
// mount; a test hook stands in for it), costs the bundles in it alone: a
// bundle folder beside good ones leaves them listed at the first start, it
// is refused for now, later starts need no helper for it; a unit of a
// bundle that stopped answering since fails at the key reading's limit
// instead of hanging, and quitting does not wait for a scan stuck there.
TEST(Lv2ScanHealing, AFolderThatNeverAnswersCostsOnlyItsBundles)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_STALLED", dir);
    const QString stalledBundle = root + "/lv2/aaa-dead.lv2";
    const QString stalledFolder = root + "/dead";
    if (!inDeathTestChild()) {
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
        QDir().mkpath(stalledBundle);
        QDir().mkpath(stalledFolder);
        ageFiles(root);
    }
    const auto listsAround = [&root](const QString& stalled, const QString& name) {
        scanFrom(root, root + "/dead");
        qputenv("SONAVEL_LV2_KEY_SECONDS", "1");
        qputenv("SONAVEL_LV2_TEST_STALLED_FOLDER", QFile::encodeName(stalled));
        auto unit = lv2Unit(kTestUri);
        return unit && configures(*unit, 2)
            && refusedOnceFor(name, "its folder did not answer within 1 s; it is read again at the next start");
    };
    for (const auto& [stalled, name] : {std::pair{stalledBundle, QString("LV2: aaa-dead.lv2")},
                                        std::pair{stalledFolder, QString("LV2: dead")}}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EXIT(std::exit(listsAround(stalled, name) ? 0 : 1), ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(
            {
                withoutHelper();
                std::exit(listsAround(stalled, name) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // The test bundle listed from the cache, then stalled: its unit fails
    // within the limit, and the application ends with the scan stuck.
    EXPECT_EXIT(
        {
            scanFrom(root, root + "/dead");
            withoutHelper();
            qputenv("SONAVEL_LV2_KEY_SECONDS", "1");
            qputenv("SONAVEL_LV2_TEST_STALLED_FOLDER", QFile::encodeName(root + "/lv2/sonavel-test.lv2"));
            holdBackgroundScan();
            auto unit = lv2Unit(kTestUri);
            bool ok = unit && !configures(*unit, 2) && unit->failureReason() == "its folder did not answer within 1 s";
            if (unit && !ok)
                std::fprintf(stderr, "the unit: %s\n", qPrintable(unit->failureReason()));
            qputenv("SONAVEL_LV2_KEY_SECONDS", "600");
            ok = startHeldScan(false) && ok;
            QThread::msleep(300);
            QElapsedTimer quitting;
            quitting.start();
            qt_call_post_routines();
            if (quitting.elapsed() > 2000) {
                std::fprintf(stderr, "quitting took %lld ms\n", quitting.elapsed());
                ok = false;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A program killed outright while its helper is held in a bundle that
// never returns leaves no helper behind: nothing would end it otherwise.
TEST(Lv2ScanHealing, AKilledProgramLeavesNoHelperBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_KILLED", dir);
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-descriptor-hangs.lv2"});
    const QString pidFile = root + "/helper";
    EXPECT_EXIT(
        {
            qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
            qputenv("LV2_PATH", QFile::encodeName(root + "/lv2"));
            qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "600");
            AudioComponentRegistry& registry = AudioComponentRegistry::shared();
            registry.setScansInBackground(true);
            registry.count();
            if (!waitUntil([] { return scanHelperPid() > 0; }))
                std::exit(1);
            QFile file(pidFile);
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(scanHelperPid())) <= 0 || !file.flush())
                std::exit(1);
            file.close();
            // Held in the bundle by now.
            QThread::msleep(500);
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t helper = pid_t(file.readAll().toInt());
    ASSERT_GT(helper, 0);
    // Gone, or a zombie its new parent has yet to reap.
    const auto gone = [helper] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(helper));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const qsizetype end = text.lastIndexOf(')');
        return end > 0 && text.mid(end + 2, 1) == "Z";
    };
    EXPECT_TRUE(waitUntil(gone)) << "the helper " << helper << " outlived the program";
    if (!gone())
        ::kill(helper, SIGKILL);
}

namespace {

const QByteArray kNeedsLibUri = "urn:sonavel:faulty-needs-lib";
const QString kNeededLibrary = SONAVEL_TEST_LV2_FAULTY_DIR "/needed/libsonavel_test_needed.so";

// A start over `root` whose plug-ins' libraries may load theirs from the
// `libraryPath` folders and the linker's cache the test keeps in `root`.
void scanWithLibraries(const QString& root, const QString& libraryPath, const QString& more = {})
{
    scanFrom(root, more);
    if (libraryPath.isEmpty())
        qunsetenv("LD_LIBRARY_PATH");
    else
        qputenv("LD_LIBRARY_PATH", QFile::encodeName(libraryPath));
    qputenv("SONAVEL_LV2_TEST_LINKER_CACHE", QFile::encodeName(root + "/ld.so.cache"));
    watchForScanFailure();
}

void copyFile(const QString& from, const QString& to)
{
    int code = -1;
    runToolForOutput("cp", {from, to}, &code);
    ASSERT_EQ(code, 0) << to.toStdString();
}

}  // namespace

// A plug-in installed twice, the newer copy's library needing a library not
// installed: the older copy serves. Once the library is installed, the
// newer serves from the next start on, whichever copy is found first, and
// the start after lists it so without the helper.
TEST(Lv2ScanHealing, APlugInInstalledTwiceIsChosenAgainWhenACopyChanges)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool newerFirst : {true, false}) {
        SCOPED_TRACE(newerFirst ? "the newer found first" : "the older found first");
        QTemporaryDir dir;
        const QString root =
            sharedFolder(newerFirst ? "SONAVEL_TEST_LV2_TWICE_NEWER_FIRST" : "SONAVEL_TEST_LV2_TWICE_OLDER_FIRST", dir);
        const QString newer = root + (newerFirst ? "/lv2/a.lv2" : "/lv2/b.lv2");
        const QString older = root + (newerFirst ? "/lv2/b.lv2" : "/lv2/a.lv2");
        if (!inDeathTestChild()) {
            ASSERT_TRUE(QDir().mkpath(root + "/lv2"));
            ASSERT_TRUE(QDir().mkpath(root + "/libs"));
            int code = -1;
            runToolForOutput("cp", {"-r", SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-needs-lib.lv2", newer}, &code);
            ASSERT_EQ(code, 0);
            runToolForOutput("cp", {"-r", SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-older-copy.lv2", older}, &code);
            ASSERT_EQ(code, 0);
            ageFiles(root);
        }
        EXPECT_EXIT(
            {
                scanWithLibraries(root, root + "/libs");
                const QStringList names = listedLv2Names();
                const QStringList refused = refusedByName().value("LV2: Faulty Needs Lib");
                bool ok = names.contains("LV2: Faulty Older Copy") && !names.contains("LV2: Faulty Needs Lib")
                    && passesThrough(kNeedsLibUri);
                ok = refused.size() == 1
                    && refused[0].startsWith("its library cannot be loaded: libsonavel_test_needed.so")
                    && refused[0].endsWith("; the copy in " + older + " serves in its place") && ok;
                if (!ok)
                    std::fprintf(stderr, "listed: %s\nrefused: %s\n", qPrintable(names.join(", ")),
                                 qPrintable(refusedLines().join("\n")));
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        if (!inDeathTestChild())
            copyFile(kNeededLibrary, root + "/libs/libsonavel_test_needed.so");
        for (const bool helper : {true, false}) {
            EXPECT_EXIT(
                {
                    scanWithLibraries(root, root + "/libs");
                    if (!helper)
                        withoutHelper();
                    const QStringList names = listedLv2Names();
                    const QStringList refused = refusedByName().value("LV2: Faulty Older Copy");
                    bool ok = names.contains("LV2: Faulty Needs Lib") && !names.contains("LV2: Faulty Older Copy")
                        && !g_scanFailed;
                    ok = refused.size() == 1 && refused[0].startsWith("set aside: ")
                        && refused[0].endsWith(newer + " serves in its place") && ok;
                    if (!ok)
                        std::fprintf(stderr, "listed: %s\nrefused: %s\n", qPrintable(names.join(", ")),
                                     qPrintable(refusedLines().join("\n")));
                    std::exit(ok ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        }
    }
}

// A library that does not load is tried again only once what it may load
// its own libraries from changed. Beside Debian's bundles (whose own
// include such libraries), a start on unchanged bundles needs no helper; a
// rewritten linker's cache has the next start try them again; a library
// LD_LIBRARY_PATH names from then on is listed at the next start.
TEST(Lv2ScanHealing, ARefusedLibraryIsTriedAgainOnceTheLibrariesChange)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_LIBRARIES", dir);
    if (!inDeathTestChild()) {
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-needs-lib.lv2"});
        ASSERT_TRUE(QDir().mkpath(root + "/libs"));
        ASSERT_TRUE(QDir().mkpath(root + "/other"));
        ASSERT_TRUE(QDir().mkpath(root + "/working"));
        copyFile(kNeededLibrary, root + "/other/libsonavel_test_needed.so");
        QFile cache(root + "/ld.so.cache");
        ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    }
    const struct Start {
        const char* what;
        const char* libraryPath;
        bool helper;
        bool needsHelper;
        bool listed;
    } starts[] = {
        // Unset, it names no folder: not even the working one, whose
        // files change at will.
        {"the first", "", true, true, false},
        {"unset, the working folder changed", "", false, false, false},
        {"LD_LIBRARY_PATH set", "/libs", true, true, false},
        {"nothing changed", "/libs", false, false, false},
        {"the linker's cache rewritten", "/libs", false, true, false},
        {"tried again with the helper", "/libs", true, true, false},
        {"nothing changed since", "/libs", false, false, false},
        {"LD_LIBRARY_PATH names it", "/libs:/other", true, true, true},
        {"and nothing changed", "/libs:/other", false, false, true},
    };
    for (size_t i = 0; i < std::size(starts); ++i) {
        const Start& start = starts[i];
        SCOPED_TRACE(start.what);
        if (!inDeathTestChild() && i == 1)
            copyFile(kNeededLibrary, root + "/working/notes.txt");
        if (!inDeathTestChild() && i == 4) {
            // As ldconfig writes it: a new file in its place.
            QFile cache(root + "/ld.so.cache.new");
            ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
            ASSERT_TRUE(cache.write("rewritten") > 0);
            cache.close();
            ASSERT_EQ(::rename(QFile::encodeName(root + "/ld.so.cache.new").constData(),
                               QFile::encodeName(root + "/ld.so.cache").constData()),
                      0);
        }
        EXPECT_EXIT(
            {
                QString libraryPath = QString::fromLatin1(start.libraryPath);
                libraryPath.replace("/", root + "/");
                QDir::setCurrent(root + "/working");
                scanWithLibraries(root, libraryPath, kDebianFolders);
                if (!start.helper)
                    withoutHelper();
                const QStringList names = listedLv2Names();
                // Without the helper, a start that needs it says it could
                // not scan.
                bool ok = g_scanFailed == (start.needsHelper && !start.helper)
                    && names.contains("LV2: Faulty Needs Lib") == start.listed;
                if (!start.listed)
                    ok = refusedByName().value("LV2: Faulty Needs Lib").value(0).startsWith(
                             "its library cannot be loaded: libsonavel_test_needed.so")
                        && ok;
                if (!ok)
                    std::fprintf(stderr, "scan failed: %d; listed: %d\n", int(g_scanFailed),
                                 int(names.contains("LV2: Faulty Needs Lib")));
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A stalling bundle that only every other start reads (the scan's time
// runs out before it, or its folder does not answer) is refused for good at
// its third strike: a start that does not read it counts neither a strike
// nor a reset.
TEST(Lv2ScanHealing, AStartThatDoesNotReachABundleLeavesItsStrikes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_STRIKES", dir);
    const QString bundle = root + "/lv2/stalls.lv2";
    if (!inDeathTestChild()) {
        plantStallingBundle(bundle);
        ageFiles(root);
    }
    const QString stalled = "its bundle took longer than the plug-in scan's limit of 1 s";
    const struct Start {
        const char* scanSeconds;
        bool answers;
        QString reason;
    } starts[] = {
        {"30", true, stalled + "; it is tried again at the next start"},
        {"1e-12", true,
         "the plug-in scan ran past its limit of 1e-12 s before this bundle; it is tried again at the next start"},
        {"30", true, stalled + "; it is tried again at the next start"},
        {"30", false, "its folder did not answer within 1 s; it is read again at the next start"},
        {"30", true, stalled + " at three starts in a row; it is tried again once it changes"},
    };
    for (size_t i = 0; i <= std::size(starts); ++i) {
        SCOPED_TRACE(i);
        // The last start, without the helper: refused for good, it needs none.
        const Start& start = starts[std::min(i, std::size(starts) - 1)];
        EXPECT_EXIT(
            {
                scanFrom(root);
                qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "1");
                qputenv("SONAVEL_LV2_KEY_SECONDS", "1");
                qputenv("SONAVEL_LV2_SCAN_SECONDS", start.scanSeconds);
                if (!start.answers)
                    qputenv("SONAVEL_LV2_TEST_STALLED_FOLDER", QFile::encodeName(bundle));
                if (i == std::size(starts))
                    withoutHelper();
                watchForScanFailure();
                std::exit(refusedOnceFor("LV2: stalls.lv2", start.reason) && !g_scanFailed ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The scan's failure boundary where lilv reads one bundle's files for
// another's sake, where a plug-in is installed twice, where the helper's
// messages come out of its run's order, where a plug-in floods or closes
// the helper's pipe, and where a helper started again must still see the
// bundles done before. Each start a process of its own.

#include "tests/platform/audiounits/Lv2TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

const QString kLspBundle = "/usr/lib/lv2/lsp-plugins.lv2";
const QByteArray kLspDelayUri = "http://lsp-plug.in/plugins/lv2/comp_delay_mono";

QStringList factoryPresetNames(const QByteArray& uri)
{
    auto unit = lv2Unit(uri);
    AUPresetList presets;
    uint32_t size = sizeof presets;
    QStringList names;
    if (unit && unit->getProperty(kAudioUnitProperty_FactoryPresets, 0, 0, &presets, &size) == noErr)
        for (const auto& preset : presets)
            names.append(preset.presetName);
    return names;
}

bool runsMono(const QByteArray& uri)
{
    auto unit = lv2Unit(uri);
    const bool ok = unit && configure(*unit, 48000, 48000, 1, 256) == noErr;
    if (!ok)
        std::fprintf(stderr, "%s does not run: %s\n", uri.constData(), unit ? qPrintable(unit->failureReason()) : "unlisted");
    return ok;
}

// How the planted bundle is reached: in the search folder, through a link
// to the search folder (as LV2_PATH may name one), or as a link in it to
// the bundle's folder elsewhere (as `ln -s` into ~/.lv2 makes).
enum class Layout { Direct, LinkedFolder, LinkedBundle };

void eachFileUnderItsOwnBundle(const char* variable, Layout layout);

}  // namespace

// Beside Debian's bundles, one planted bundle at a time, each a file lilv
// would read while another bundle is announced: an ontology's data, an
// extension's data declared again, a preset for Debian's amplifier, a second
// copy of the amplifier found first, data naming more of the amplifier (a
// FIFO each, which stalls whoever reads it); and a plug-in installed twice:
// a newer copy of one of LSP's plug-ins without a library, a stale older
// copy beside a plug-in that works. At the first start and the three after
// it, the same plug-ins are listed as without the planted bundle, and only
// the planted bundle is refused (the stalling ones until their third start
// in a row, then for good); of a plug-in installed twice, the copy that can
// be used serves, the other is named with the one in its place, and both
// bundles' plug-ins run. The same where the search folder, or the planted
// bundle, is reached through a link: a stalled read is blamed on the bundle
// that holds the file, whatever path it was opened by.
TEST(Lv2ScanBoundary, EachFileIsReadUnderItsOwnBundleAndATwinServesFromTheCopyThatRuns)
{
    eachFileUnderItsOwnBundle("SONAVEL_TEST_LV2_BOUNDARY", Layout::Direct);
}

TEST(Lv2ScanBoundary, LinkedSearchFolderReadsEachFileUnderItsOwnBundle)
{
    eachFileUnderItsOwnBundle("SONAVEL_TEST_LV2_LINKED_FOLDER", Layout::LinkedFolder);
}

TEST(Lv2ScanBoundary, LinkedBundleReadsEachFileUnderItsOwnBundle)
{
    eachFileUnderItsOwnBundle("SONAVEL_TEST_LV2_LINKED_BUNDLE", Layout::LinkedBundle);
}

namespace {

void eachFileUnderItsOwnBundle(const char* variable, Layout layout)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder(variable, dir);
    const QString alone = root + "/alone";
    // The planted bundle's refusal at each start: a stall is tried again at
    // the next start, and kept once it held at three in a row.
    const auto stalls = [](const QString& read = {}) {
        return [read](int start, const QString& planted) {
            const QString why = "its bundle took longer than the plug-in scan's limit of 8 s"
                + (read.isEmpty() ? QString() : QStringLiteral(" (reading its file %1/%2 for another bundle)").arg(planted, read));
            return why + (start < 2 ? QStringLiteral("; it is tried again at the next start")
                                    : QStringLiteral(" at three starts in a row; it is tried again once it changes"));
        };
    };
    const auto servedBy = [](const QString& why) {
        return [why](int, const QString& planted) {
            return QString(why).replace("PLANTED", planted) + "; the copy in " + kLspBundle + " serves in its place";
        };
    };
    struct Case {
        const char* bundle;
        const char* fifo;  // a file of it made a FIFO nothing writes
        QString name;
        std::function<QString(int start, const QString& planted)> reason;
        QStringList alsoListed;
        std::function<bool()> runs;
    };
    const std::vector<Case> cases{
        {"sonavel-faulty-ontology.lv2", "data.ttl", "LV2: sonavel-faulty-ontology.lv2", stalls(), {}, {}},
        {"sonavel-faulty-extension-again.lv2", "data.ttl", "LV2: sonavel-faulty-extension-again.lv2", stalls(), {}, {}},
        {"sonavel-faulty-foreign-preset.lv2", "data.ttl", "LV2: sonavel-faulty-foreign-preset.lv2", stalls(), {},
         [] { return runsMono(kAmpUri); }},
        {"sonavel-faulty-second-copy.lv2", "data.ttl", "LV2: http://lv2plug.in/plugins/eg-amp", stalls(), {},
         [] { return runsMono(kAmpUri); }},
        // Read in the amplifier's turn: its file names the bundle.
        {"sonavel-faulty-deep-data.lv2", "deep.ttl", "LV2: sonavel-faulty-deep-data.lv2", stalls("deep.ttl"), {},
         [] { return runsMono(kAmpUri); }},
        {"sonavel-faulty-newer-lsp.lv2", nullptr, "LV2: " + QString::fromLatin1(kLspDelayUri),
         servedBy("its description is incomplete"), {}, [] { return runsMono(kLspDelayUri); }},
        // Both bundles' plug-ins run, the stale copy's bundle loaded first.
        {"sonavel-faulty-stale-twin.lv2", nullptr, "LV2: Stale Delay Compensator",
         servedBy("its library PLANTED/sonavel_faulty_stale_twin.so does not provide it"), {"LV2: Faulty Stale Twin"},
         [] { return passesThrough("urn:sonavel:faulty-stale-twin") && runsMono(kLspDelayUri); }},
    };
    // Debian's bundles alone, once. The limit leaves LSP's bundle (two
    // seconds here) room on a busy machine.
    if (!inDeathTestChild())
        QDir().mkpath(alone + "/lv2");
    EXPECT_EXIT(
        {
            scanFrom(alone, kDebianFolders);
            qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "8");
            std::exit(saveListing(alone + "/found") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& planted = cases[c];
        SCOPED_TRACE(planted.bundle);
        const QString home = root + QStringLiteral("/%1").arg(c);
        // The bundle's files, and the search folder as LV2_PATH names it.
        const QString files = (layout == Layout::LinkedBundle ? home + "/elsewhere/" : home + "/lv2/") + planted.bundle;
        const QString searched = layout == Layout::LinkedFolder ? home + "/link" : home + "/lv2";
        const QString plantedPath = searched + "/" + planted.bundle;
        if (!inDeathTestChild()) {
            plantBundles(QFileInfo(files).path(), {QStringLiteral(SONAVEL_TEST_LV2_FAULTY_DIR "/") + planted.bundle});
            if (planted.fifo) {
                const QString fifo = files + "/" + planted.fifo;
                ASSERT_TRUE(QFile::remove(fifo));
                ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
            }
            QDir().mkpath(home + "/lv2");
            if (layout == Layout::LinkedFolder) {
                ASSERT_TRUE(QFile::link(home + "/lv2", searched));
            } else if (layout == Layout::LinkedBundle) {
                ASSERT_TRUE(QFile::link(files, plantedPath));
            }
            ageFiles(home);
        }
        for (int start = 0; start < 4; ++start) {
            SCOPED_TRACE(start);
            EXPECT_EXIT(
                {
                    scanFrom(home, kDebianFolders);
                    qputenv("LV2_PATH", QFile::encodeName(searched + ":" + kDebianFolders));
                    qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "8");
                    const QStringList refused{planted.name + ": " + planted.reason(start, plantedPath)};
                    bool ok = sameListingAs(alone + "/found", refused, {}, planted.alsoListed);
                    ok = (!planted.runs || planted.runs()) && ok;
                    std::exit(ok ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        }
    }
}

}  // namespace

// A plug-in's constructor writes one of the helper's own messages where the
// helper sends them: "finished" before its bundle is done, a second
// "hello", "loaded" while its bundle is checked, and its bundle's "done"
// before its plug-in is described (the last two then abort); or it
// signals its process group. Each refuses that bundle alone, the test
// plug-in is listed and runs, and the listing is cached as it is (a start
// without the helper lists the same); the signal never reaches the
// program, which started the helper in a group of its own.
TEST(Lv2ScanBoundary, MessagesOutOfTheRunsOrderRefuseTheBundleThatWroteThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_FORGED", dir);
    const QString damaged = "the scan gave a damaged description";
    const struct {
        const char* forge;
        QString reason;
    } cases[] = {
        {"finished", damaged},
        {"hello", damaged},
        {"loaded", damaged},
        {"done", damaged},
        {"kill-group",
         "the plug-in scan was ended from outside (SIGTERM) in this bundle; it is tried again at the next start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forge);
        const QString home = root + "/" + c.forge;
        if (!inDeathTestChild())
            plantBundles(home + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                         SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-forges.lv2"});
        for (const bool helper : {true, false}) {
            EXPECT_EXIT(
                {
                    // Its own group: without the helper's, a signal to the
                    // group would stop here, not reach the test's parent.
                    ::setpgid(0, 0);
                    scanFrom(home);
                    qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "10");
                    qputenv("SONAVEL_TEST_LV2_FORGE", c.forge);
                    if (!helper)
                        withoutHelper();
                    watchForScanFailure();
                    auto unit = lv2Unit(kTestUri);
                    bool ok = unit && configure(*unit, 48000, 48000, 2, 256) == noErr && !g_scanFailed;
                    ok = refusedOnceFor("LV2: Faulty Forges", c.reason) && ok;
                    std::exit(ok ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
            // A refusal that may pass is tried again: the next start needs the helper.
            if (QString(c.forge) == "kill-group")
                break;
        }
    }
}

// A helper of another build: one that sends no greeting, or one of
// another version. The scan says it could not run and why, lists nothing
// and caches nothing.
TEST(Lv2ScanBoundary, AHelperOfAnotherBuildIsRefusedWithItsReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_OTHER_BUILD", dir);
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
    const struct {
        const char* name;
        const char* frame;  // printf's escapes: kind and length in the machine's order, then the fields
        QString why;
    } helpers[] = {
        // An announcement first, as a build before greetings sent.
        {"no-greeting", "\\001\\000\\000\\000\\004\\000\\000\\000\\000\\000\\000\\000",
         "it does not speak this program's scan messages"},
        {"version-1", "\\012\\000\\000\\000\\004\\000\\000\\000\\000\\000\\000\\001",
         "it speaks version 1 of the scan's messages, this program version 2"},
    };
    for (const auto& h : helpers) {
        SCOPED_TRACE(h.name);
        const QString program = root + "/" + h.name;
        if (!inDeathTestChild()) {
            QFile script(program);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("#!/bin/sh\nprintf '%1' >&3\nexec sleep 30\n").arg(h.frame).toUtf8());
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        EXPECT_EXIT(
            {
                scanFrom(root + "/home-" + h.name);
                qputenv("LV2_PATH", QFile::encodeName(root + "/lv2"));
                qputenv("SONAVEL_LV2_SCAN_HELPER", QFile::encodeName(program));
                static QString* said = nullptr;
                said = new QString;
                qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                    *said += text + "\n";
                    std::fprintf(stderr, "%s\n", qPrintable(text));
                });
                const bool listed = lv2Unit(kTestUri) != nullptr;
                const QString expected = "LV2: the plug-in scan could not run: the helper " + program
                    + " is of another build: " + h.why;
                const bool ok = !listed && said->contains(expected) && refusedLines().isEmpty()
                    && !QFileInfo::exists(cacheFile(root + "/home-" + h.name));
                if (!said->contains(expected))
                    std::fprintf(stderr, "not said: %s\n", qPrintable(expected));
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A helper started again after a bundle crashed it loads the bundles done
// before for their data: the test plug-in keeps the preset a bundle read
// before the crash adds to it, as a start without the crashing bundle
// lists it.
TEST(Lv2ScanBoundary, AHelperStartedAgainStillReadsTheDoneBundlesData)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_DONE_DATA", dir);
    // By name: the presets, the crashing bundle, the plug-in they are for.
    if (!inDeathTestChild()) {
        plantBundles(root + "/without/lv2", {SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-extra-presets.lv2",
                                             SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
        plantBundles(root + "/with/lv2", {SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-extra-presets.lv2",
                                          SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-constructor.lv2",
                                          SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
    }
    const QStringList presets{"My Own", "Quiet"};
    EXPECT_EXIT(
        {
            scanFrom(root + "/without");
            std::exit(factoryPresetNames(kTestUri) == presets && saveListing(root + "/found") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            scanFrom(root + "/with");
            const QStringList found = factoryPresetNames(kTestUri);
            if (found != presets)
                std::fprintf(stderr, "presets: %s\n", qPrintable(found.join(", ")));
            const bool ok = sameListingAs(root + "/found",
                                          {"LV2: Faulty Constructor: its bundle stopped the plug-in scan (SIGABRT)"});
            std::exit(found == presets && ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Of a plug-in installed twice, both copies usable, the newer one found
// later serves, as lilv prefers it: the earlier is named set aside, and the
// earlier bundle's other plug-in is still refused for its own reason. The
// next start lists the same from the cache.
TEST(Lv2ScanBoundary, ANewerCopyThatRunsTakesTheEarlierOnesPlace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_NEWER_TWIN", dir);
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-stale-twin.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-twin-newer.lv2"});
    for (const bool helper : {true, false}) {
        EXPECT_EXIT(
            {
                scanFrom(root);
                if (!helper)
                    withoutHelper();
                const QString stale = root + "/lv2/sonavel-faulty-stale-twin.lv2";
                bool ok = listedLv2Names().filter("Twin") == QStringList{"LV2: Faulty Newer Twin"};
                ok = refusedOnceFor("LV2: Faulty Stale Twin", "set aside: the newer copy in " + root
                                        + "/lv2/sonavel-faulty-twin-newer.lv2 serves in its place")
                    && ok;
                ok = refusedOnceFor("LV2: Stale Delay Compensator",
                                    "its library " + stale + "/sonavel_faulty_stale_twin.so does not provide it")
                    && ok;
                ok = passesThrough("urn:sonavel:faulty-stale-twin") && lv2Unit(kTestUri) && ok;
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A plug-in that takes the helper's message descriptor for a log of its
// own, written from several threads as fast as the pipe takes it: its
// bundle alone is refused, every other plug-in is listed, and the program
// holds no more of the log than a message's worth (its peak memory within
// a few megabytes of a start without the bundle).
TEST(Lv2ScanBoundary, APlugInFloodingTheHelpersPipeIsRefusedWithinBoundedMemory)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_FLOOD", dir);
    if (!inDeathTestChild()) {
        QDir().mkpath(root + "/alone/lv2");
        plantBundles(root + "/flood/lv2", {SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-floods-pipe.lv2"});
    }
    const auto peakKilobytes = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return qint64(usage.ru_maxrss);
    };
    EXPECT_EXIT(
        {
            scanFrom(root + "/alone", kDebianFolders);
            qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "8");
            const bool saved = saveListing(root + "/found");
            QFile peak(root + "/peak");
            const bool written = peak.open(QIODevice::WriteOnly)
                && peak.write(QByteArray::number(peakKilobytes())) > 0 && peak.flush();
            std::exit(saved && written ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            scanFrom(root + "/flood", kDebianFolders);
            qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "8");
            bool ok = sameListingAs(root + "/found", {"LV2: Faulty Floods Pipe: the scan gave a damaged description"});
            QFile peak(root + "/peak");
            const qint64 alone = peak.open(QIODevice::ReadOnly) ? peak.readAll().toLongLong() : 0;
            const qint64 flood = peakKilobytes();
            std::fprintf(stderr, "peak memory: %lld kB, %lld kB without the bundle\n", flood, alone);
            ok = alone > 0 && flood < alone + 8 * 1024 && ok;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A plug-in that closes the helper's message descriptor and then never
// returns has its bundle refused at once, the rest listed, where the
// system gives a descriptor for the helper's end and where it does not
// (the helper then asked for at each turn, and ended before it is waited
// for).
TEST(Lv2ScanBoundary, APipeClosedByAPlugInThatStallsEndsTheRunWithOrWithoutPidfd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_CLOSED_STALLS", dir);
    for (const bool pidfd : {true, false}) {
        SCOPED_TRACE(pidfd);
        const QString home = root + (pidfd ? "/pidfd" : "/without");
        if (!inDeathTestChild())
            plantBundles(home + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                         SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-closes-pipe-stalls.lv2"});
        EXPECT_EXIT(
            {
                // A wait for ever fails here, not at the suite's limit.
                ::alarm(120);
                scanFrom(home);
                qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "20");
                if (!pidfd)
                    qputenv("SONAVEL_LV2_TEST_WITHOUT_PIDFD", "1");
                QElapsedTimer timer;
                timer.start();
                bool ok = lv2Unit(kTestUri) != nullptr;
                ok = refusedOnceFor("LV2: Faulty Closes Pipe And Stalls",
                                    "its bundle closed the plug-in scan's pipe; it is tried again at the next start")
                    && ok;
                // Half the bundle's limit: the run ended on the pipe's close.
                if (timer.elapsed() >= 10000) {
                    std::fprintf(stderr, "the start took %lld ms\n", qlonglong(timer.elapsed()));
                    ok = false;
                }
                std::exit(ok && scanHelperPid() == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

#pragma once
// What the LV2 tests share: planted bundles in a private home (a cache and
// search path of a start's own), starts in processes of their own, and what
// a start lists and refuses, to compare with a start over the machine's own
// bundles alone.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/Lv2Units.h"
#include "tests/platform/audiounits/AudioUnitTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

// Before any test searches the component list (the scan runs once).
inline const bool lv2PathSet = [] {
    setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR ":/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2", 1);
    return true;
}();

inline const QByteArray kTestUri = "urn:sonavel:test-gain-delay";
inline const QByteArray kAmpUri = "http://lv2plug.in/plugins/eg-amp";

inline std::unique_ptr<AudioUnitInstance> lv2Unit(const QByteArray& uri)
{
    return makeUnit(kAudioUnitType_Effect, Lv2Units::subtypeForURI(uri), Lv2Units::kManufacturer);
}

// Whether this process is a death test's child, which runs the test again
// up to its statement: state the children share is made by the parent.
inline bool inDeathTestChild()
{
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

// A folder of the parent test's own, made afresh by each run of it (a
// repeated or shuffled run included), that its children find through
// `variable`.
inline QString sharedFolder(const char* variable, const QTemporaryDir& fresh)
{
    if (!inDeathTestChild())
        qputenv(variable, QFile::encodeName(fresh.path()));
    return qEnvironmentVariable(variable);
}

// Every file and folder under `path` an hour old (or `seconds`), as
// installed bundles are: a scan trusts its cache only for files older than
// the timestamp resolution. A file replaced by one of the same size gets
// another age, or its bundle's key would not change.
inline void ageFiles(const QString& path, int seconds = 3600)
{
    int code = -1;
    const QString old = "@" + QString::number(QDateTime::currentSecsSinceEpoch() - seconds);
    runToolForOutput("find", {path, "-exec", "touch", "-h", "-d", old, "{}", "+"}, &code);
    ASSERT_EQ(code, 0);
}

// The bundles copied into `folder`, aged.
inline void plantBundles(const QString& folder, const QStringList& bundles)
{
    QDir().mkpath(folder);
    for (const QString& bundle : bundles) {
        int code = -1;
        runToolForOutput("cp", {"-r", bundle, folder}, &code);
        ASSERT_EQ(code, 0) << bundle.toStdString();
    }
    ageFiles(folder);
}

// A helper that is not there: a start that lists without it never started it.
inline void withoutHelper()
{
    qputenv("SONAVEL_LV2_SCAN_HELPER", "/nonexistent/sonavel-lv2-scan");
}

inline QHash<QString, QStringList> refusedByName()
{
    QHash<QString, QStringList> refused;
    for (const RefusedComponent& component : AudioComponentRegistry::shared().refusedComponents())
        refused[component.name].append(component.reason);
    return refused;
}

// Debian's plug-in folders, which the scan reads beside ours.
inline const QString kDebianFolders = "/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2";

// A start's cache in `root`, and the folders it scans: `root`/lv2, then
// `more`.
inline void scanFrom(const QString& root, const QString& more = {})
{
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
    qputenv("LV2_PATH", QFile::encodeName(more.isEmpty() ? root + "/lv2" : root + "/lv2:" + more));
}

inline QString cacheFile(const QString& root)
{
    return root + "/cache/" + QCoreApplication::applicationName() + "/lv2-plugins";
}

// Whether this start said the scan could not run, as one does that needs a
// helper it cannot find. The rest of the log goes on to stderr, for a
// failing death test to show.
inline bool g_scanFailed = false;
inline void watchForScanFailure()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        g_scanFailed = g_scanFailed || text.contains("the plug-in scan could not run");
        std::fprintf(stderr, "%s\n", qPrintable(text));
    });
}

inline QStringList listedLv2Names()
{
    const AudioComponentDescription lv2{kAudioUnitType_Effect, 0, Lv2Units::kManufacturer, 0, 0};
    QStringList names;
    for (AudioComponent c = AudioComponentFindNext(nullptr, &lv2); c; c = AudioComponentFindNext(c, &lv2)) {
        QString name;
        AudioComponentCopyName(c, &name);
        names.append(name);
    }
    names.sort();
    return names;
}

// Every refusal as "name: reason", sorted.
inline QStringList refusedLines()
{
    QStringList lines;
    for (const RefusedComponent& component : AudioComponentRegistry::shared().refusedComponents())
        lines.append(component.name + ": " + component.reason);
    lines.sort();
    return lines;
}

// Whether `name` is refused once, for `reason`; what it is instead goes to
// stderr.
inline bool refusedOnceFor(const QString& name, const QString& reason)
{
    const QStringList reasons = refusedByName().value(name);
    if (reasons == QStringList{reason})
        return true;
    std::fprintf(stderr, "%s: refused for [%s], not [%s]\n", qPrintable(name), qPrintable(reasons.join(" | ")),
                 qPrintable(reason));
    return false;
}

// Whether the planted mono pass-through `uri` is listed and passes its
// input on.
inline bool passesThrough(const QByteArray& uri)
{
    auto unit = lv2Unit(uri);
    if (!unit) {
        std::fprintf(stderr, "%s is not listed\n", uri.constData());
        return false;
    }
    SignalSource source;
    source.signal = {{0.5f, -0.25f, 1.0f, 0.125f}};
    source.install(*unit);
    if (configure(*unit, 48000, 48000, 1, 256) != noErr) {
        std::fprintf(stderr, "%s does not run: %s\n", uri.constData(), qPrintable(unit->failureReason()));
        return false;
    }
    const auto out = renderAll(*unit, 1, 4, 4);
    if (out.size() == 1 && out[0] == source.signal[0])
        return true;
    std::fprintf(stderr, "%s does not pass its input on\n", uri.constData());
    return false;
}

// The scan helper this process started, if one runs.
inline pid_t scanHelperPid()
{
    QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + "/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile command("/proc/" + QString::fromLatin1(pid.trimmed()) + "/cmdline");
            if (!pid.trimmed().isEmpty() && command.open(QIODevice::ReadOnly)
                && command.readAll().contains("sonavel-lv2-scan"))
                return pid_t(pid.trimmed().toInt());
        }
    }
    return 0;
}

// What a start lists and refuses, written to `path` for a later start to
// compare with (see sameListingAs).
inline bool saveListing(const QString& path)
{
    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly);
    QDataStream out(&file);
    out << listedLv2Names() << refusedLines();
    return written && file.flush();
}

// Whether this start lists what the start that saved `path` listed and the
// `alsoListed` names, and refuses what it refused and the `alsoRefused`
// lines ("name: reason"), leaving out of the comparison the refusals
// `ignored` names; the differences go to stderr.
inline bool sameListingAs(const QString& path, const QStringList& alsoRefused = {},
                          const std::function<bool(const QString&)>& ignored = {},
                          const QStringList& alsoListed = {})
{
    QFile file(path);
    QStringList listed, refused;
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream in(&file);
        in >> listed >> refused;
    }
    listed += alsoListed;
    listed.sort();
    refused += alsoRefused;
    refused.sort();
    const auto same = [](const char* what, const QStringList& found, const QStringList& expected) {
        for (const QString& line : found)
            if (!expected.contains(line))
                std::fprintf(stderr, "%s, and should not be: %s\n", what, qPrintable(line));
        for (const QString& line : expected)
            if (!found.contains(line))
                std::fprintf(stderr, "not %s: %s\n", what, qPrintable(line));
        return found == expected;
    };
    const bool listedSame = !listed.isEmpty() && same("listed", listedLv2Names(), listed);
    QStringList found = refusedLines();
    if (ignored)
        found.removeIf(ignored);
    return same("refused", found, refused) && listedSame;
}

// A start as the program makes it: the cache listed at once, the scan in
// the background held (as the program holds it until its first window
// shows) until startHeldScan.
inline std::function<void()>& heldScan()
{
    static std::function<void()> held;
    return held;
}

inline void holdBackgroundScan()
{
    AudioComponentRegistry& registry = AudioComponentRegistry::shared();
    registry.setBackgroundStart([](std::function<void()> scan) { heldScan() = std::move(scan); });
    registry.setScansInBackground(true);
}

// Starts the held scan; with `toItsEnd`, waits for it to end. False when
// none was held, or it did not end.
inline bool startHeldScan(bool toItsEnd = true)
{
    if (!heldScan()) {
        std::fprintf(stderr, "no background scan\n");
        return false;
    }
    heldScan()();
    return !toItsEnd || waitUntil([] { return !AudioComponentRegistry::shared().isScanning(); });
}

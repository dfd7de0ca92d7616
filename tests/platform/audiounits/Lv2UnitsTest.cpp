#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/audiounits/Lv2Units.h"
#include "tests/platform/audiounits/AudioUnitTestSupport.h"
#include "tests/platform/audiounits/Lv2TestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/MappedLibraries.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

// The application's end runs these (Qt Core exports it): a child calls
// it to end as the application would, without tearing the test's down.
Q_CORE_EXPORT void qt_call_post_routines();

namespace {

struct PortInfo {
    QString name;
    double minimum = 0;
    double maximum = 0;
    double defaultValue = 0;
};

// Control input ports as lv2info prints them, by index.
std::map<uint32_t, PortInfo> lv2infoControls(const QByteArray& uri)
{
    int code = -1;
    const QString text = QString::fromUtf8(runToolForOutput("lv2info", {QString::fromLatin1(uri)}, &code));
    std::map<uint32_t, PortInfo> ports;
    const QStringList blocks = text.split(QRegularExpression("\\n\\s*Port "));
    for (qsizetype b = 1; b < blocks.size(); ++b) {
        const QString& block = blocks[b];
        if (!block.contains("#ControlPort") || !block.contains("#InputPort") || block.contains("freeWheeling"))
            continue;
        auto field = [&block](const char* name) {
            const auto m = QRegularExpression(QString("%1:\\s*(.*)\\n").arg(name)).match(block);
            return m.captured(1).trimmed();
        };
        PortInfo info{field("Name"), field("Minimum").toDouble(), field("Maximum").toDouble(),
                      field("Default").toDouble()};
        ports[block.section(':', 0, 0).toUInt()] = info;
    }
    return ports;
}

// The samples of a 32-bit float WAVE file, read directly (sox would pass
// them through its 32-bit integers and lose low bits).
std::vector<std::vector<float>> readAudio(const QString& path, uint32_t channels)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (bytes.mid(at, 4) == "data") {
            const size_t frames = std::min<size_t>(size, size_t(bytes.size() - at - 8)) / 4 / channels;
            const char* data = bytes.constData() + at + 8;
            std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c)
                    std::memcpy(&out[c][i], data + (i * channels + c) * 4, 4);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

TEST(Lv2Units, TheListAgreesWithLv2infoAndSkipsWhatCannotBeHosted)
{
    for (const QByteArray& uri : {kTestUri, kAmpUri}) {
        SCOPED_TRACE(uri.toStdString());
        auto unit = lv2Unit(uri);
        ASSERT_TRUE(unit);
        const auto ports = lv2infoControls(uri);
        ASSERT_FALSE(ports.empty());
        uint32_t size = 0;
        ASSERT_EQ(unit->getPropertyInfo(kAudioUnitProperty_ParameterList, 0, 0, &size, nullptr), noErr);
        EXPECT_EQ(size / sizeof(AudioUnitParameterID), ports.size());
        for (const auto& [index, port] : ports) {
            AudioUnitParameterInfo info;
            uint32_t infoSize = sizeof info;
            ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ParameterInfo, 0, index, &info, &infoSize), noErr);
            EXPECT_EQ(info.cfNameString, port.name);
            EXPECT_FLOAT_EQ(info.minValue, float(port.minimum));
            EXPECT_FLOAT_EQ(info.maxValue, float(port.maximum));
            EXPECT_FLOAT_EQ(info.defaultValue, float(port.defaultValue));
            EXPECT_EQ(info.unit, uint32_t(kAudioUnitParameterUnit_Decibels));
        }
    }
    AudioComponentDescription d{kAudioUnitType_Effect, Lv2Units::subtypeForURI(kTestUri), Lv2Units::kManufacturer,
                                0, 0};
    QString name;
    AudioComponentCopyName(AudioComponentFindNext(nullptr, &d), &name);
    EXPECT_EQ(name, "Sonavel Tests: Test Gain Delay");
    // No description, no binary; MIDI ports; no audio; a required feature
    // the host lacks; a full description without its binary; a library that
    // does not load.
    for (const char* skipped : {"urn:sonavel:broken", "http://lv2plug.in/plugins/eg-fifths",
                                "http://lv2plug.in/plugins/eg-metro", "urn:sonavel:test-needs-feature",
                                "urn:sonavel:no-binary", "urn:sonavel:unloadable"})
        EXPECT_FALSE(lv2Unit(skipped)) << skipped;
    EXPECT_TRUE(lv2Unit("urn:sonavel:test-delay"));
    // Each is listed apart with its name and reason, for the effect library.
    QHash<QString, QString> refused;
    for (const RefusedComponent& component : AudioComponentRegistry::shared().refusedComponents())
        refused.insert(component.name, component.reason);
    EXPECT_EQ(refused.value("LV2: Test Needs Feature"),
              "it requires the feature urn:sonavel:a-feature-no-host-offers, which this host does not offer");
    EXPECT_TRUE(refused.value("LV2: Test Unloadable").startsWith("its library cannot be loaded: "))
        << refused.value("LV2: Test Unloadable").toStdString();
    EXPECT_TRUE(refused.contains("LV2: urn:sonavel:broken"));
}

TEST(Lv2Units, RenderEqualsLv2apply)
{
    const struct {
        QByteArray uri;
        uint32_t channels;
    } cases[] = {{kTestUri, 2}, {kAmpUri, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.toStdString());
        QTemporaryDir dir;
        const QString in = dir.filePath("in.wav");
        const QString out = dir.filePath("out.wav");
        int code = -1;
        runToolForOutput("sox", {"-n", "-r", "48000", "-c", QString::number(c.channels), "-e", "floating-point",
                                 "-b", "32", in, "synth", "0.5", "sine", "300", "sine", "450", "gain", "-6"},
                         &code);
        ASSERT_EQ(code, 0);
        runToolForOutput("lv2apply", {"-i", in, "-o", out, "-c", "gain", "-7.5", QString::fromLatin1(c.uri)}, &code);
        ASSERT_EQ(code, 0);
        const auto theirs = readAudio(out, c.channels);
        const auto input = readAudio(in, c.channels);
        ASSERT_FALSE(theirs.empty());

        auto unit = lv2Unit(c.uri);
        ASSERT_TRUE(unit);
        ASSERT_EQ(unit->setParameter(c.uri == kTestUri ? 4 : 0, 0, 0, -7.5f, 0), noErr);
        SignalSource source;
        source.signal = input;
        source.install(*unit);
        ASSERT_EQ(configure(*unit, 48000, 48000, c.channels, 512), noErr);
        const auto ours = renderAll(*unit, c.channels, input[0].size(), 500);
        ASSERT_EQ(ours.size(), theirs.size());
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(ours[ch], theirs[ch]);
    }
}

TEST(Lv2Units, LatencyPresetsAndClassInfo)
{
    auto unit = lv2Unit(kTestUri);
    SignalSource source;
    source.signal = {{0}, {0}};
    source.install(*unit);
    ASSERT_EQ(configure(*unit, 48000, 48000, 2, 256), noErr);
    double latency = 0;
    uint32_t size = 8;
    unit->getProperty(kAudioUnitProperty_Latency, 0, 0, &latency, &size);
    EXPECT_DOUBLE_EQ(latency * 48000, 32.0);

    AUPresetList presets;
    size = sizeof presets;
    ASSERT_EQ(unit->getProperty(kAudioUnitProperty_FactoryPresets, 0, 0, &presets, &size), noErr);
    ASSERT_EQ(presets.size(), 1);
    EXPECT_EQ(presets[0].presetName, "Quiet");
    std::vector<AudioUnitParameterID> heard;
    AudioUnitParameterListener listener([&](AudioUnitInstance*, AudioUnitParameterID id) { heard.push_back(id); });
    listener.addParameter(unit.get(), 4);
    ASSERT_EQ(unit->setProperty(kAudioUnitProperty_PresentPreset, 0, 0, &presets[0], sizeof(AUPreset)), noErr);
    float gain = 0;
    unit->getParameter(4, 0, 0, &gain);
    EXPECT_EQ(gain, -12.0f);
    EXPECT_EQ(heard, std::vector<AudioUnitParameterID>{kAUParameterListener_AnyParameter});

    QVariantMap info;
    size = sizeof info;
    ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ClassInfo, 0, 0, &info, &size), noErr);
    EXPECT_EQ(info.value("ports").toMap().value("gain").toFloat(), -12.0f);
    EXPECT_TRUE(info.value("state").toString().contains("test-gain-delay#tag"));
    auto copy = lv2Unit(kTestUri);
    info["ports"] = QVariantMap{{"gain", 3.0}};
    ASSERT_EQ(copy->setProperty(kAudioUnitProperty_ClassInfo, 0, 0, &info, sizeof info), noErr);
    copy->getParameter(4, 0, 0, &gain);
    EXPECT_EQ(gain, 3.0f);
}

// Values are copied into the plug-in only when a set happened, and the
// latency is published only when its port moves: a set between blocks must
// still land at the next block, a re-initialization must apply values set
// while uninitialized, and a new rate must give new latency seconds.
TEST(Lv2Units, SetsBetweenBlocksAndReinitializationReachThePlugin)
{
    auto unit = lv2Unit(kTestUri);
    SignalSource source;
    source.signal = {std::vector<float>(4096, 1.0f), std::vector<float>(4096, 1.0f)};
    source.install(*unit);
    ASSERT_EQ(unit->setParameter(4, 0, 0, 0.0f, 0), noErr);
    ASSERT_EQ(configure(*unit, 48000, 48000, 2, 64), noErr);
    // The delay line is 32 frames: the second block is the input times the gain.
    auto gainOfBlock = [&] {
        const auto out = renderAll(*unit, 2, 64, 64);
        return out.empty() ? -1.0f : out[1][63];
    };
    gainOfBlock();
    EXPECT_FLOAT_EQ(gainOfBlock(), 1.0f);
    EXPECT_FLOAT_EQ(gainOfBlock(), 1.0f);
    ASSERT_EQ(unit->setParameter(4, 0, 0, -20.0f, 0), noErr);
    EXPECT_FLOAT_EQ(gainOfBlock(), 0.1f);

    ASSERT_EQ(unit->uninitialize(), noErr);
    ASSERT_EQ(unit->setParameter(4, 0, 0, 0.0f, 0), noErr);
    ASSERT_EQ(configure(*unit, 96000, 96000, 2, 64), noErr);
    double latency = 0;
    uint32_t size = 8;
    unit->getProperty(kAudioUnitProperty_Latency, 0, 0, &latency, &size);
    EXPECT_DOUBLE_EQ(latency * 96000, 32.0);
    gainOfBlock();
    EXPECT_FLOAT_EQ(gainOfBlock(), 1.0f);
}

TEST(Lv2Units, PortPropertiesChooseHowAParameterIsShown)
{
    auto unit = lv2Unit("urn:sonavel:test-controls");
    ASSERT_TRUE(unit);
    constexpr uint32_t kinds = kAudioUnitParameterFlag_IsInteger | kAudioUnitParameterFlag_ValuesHaveStrings
                               | kAudioUnitParameterFlag_DisplayLogarithmic;
    const struct {
        AudioUnitParameterID id;
        uint32_t unit;
        uint32_t flags;
    } cases[] = {
        {4, kAudioUnitParameterUnit_Generic, kAudioUnitParameterFlag_IsInteger | kAudioUnitParameterFlag_ValuesHaveStrings},
        {5, kAudioUnitParameterUnit_Hertz, kAudioUnitParameterFlag_DisplayLogarithmic},
        {6, kAudioUnitParameterUnit_Boolean, 0},
        {7, kAudioUnitParameterUnit_Generic, kAudioUnitParameterFlag_IsInteger},
        {8, kAudioUnitParameterUnit_Generic, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        AudioUnitParameterInfo info;
        uint32_t size = sizeof info;
        ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ParameterInfo, 0, c.id, &info, &size), noErr);
        EXPECT_EQ(info.unit, c.unit);
        EXPECT_EQ(info.flags & kinds, c.flags);
        AudioUnitParameterValueNames names;
        size = sizeof names;
        EXPECT_EQ(unit->getProperty(kAudioUnitProperty_ParameterValueStrings, 0, c.id, &names, &size) == noErr,
                  c.id == 4);
    }
    AudioUnitParameterValueNames names;
    uint32_t size = sizeof names;
    ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ParameterValueStrings, 0, 4, &names, &size), noErr);
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[2].name, "Brickwall");
    EXPECT_EQ(names[2].value, 2.0f);
}

// lilv and the RDF libraries under it are mapped when a plug-in is first
// instantiated, not when a program linking the audio units starts, nor when
// it scans (the helper reads the bundles). The threadsafe style runs the
// check in a fresh process, before any scan.
TEST(Lv2Units, LilvIsMappedOnFirstInstantiationOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto mapped = [] {
                return libraryMapped("liblilv") || libraryMapped("libserd") || libraryMapped("libsord")
                    || libraryMapped("libsratom");
            };
            const bool atStart = mapped();
            // The child shares the test program's home: a cache of its own, so
            // this scan reads the plug-ins rather than the listing.
            qputenv("XDG_CACHE_HOME", qgetenv("HOME") + "/.cache-" + QByteArray::number(getpid()));
            auto unit = lv2Unit(kTestUri);
            const bool scanned = unit && !mapped();
            const bool runs = unit && configure(*unit, 48000, 48000, 2, 256) == noErr;
            std::exit(!atStart && scanned && runs && libraryMapped("liblilv") && libraryMapped("libserd") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each run in a process of its own, as each start of the program is: the
// plug-ins the host cannot run are counted in one line at the first start
// with an installed set, and named one by one only at debug level.
TEST(Lv2Units, SkippedPlugInsAreReportedOncePerInstalledSet)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir cache;
    sharedFolder("SONAVEL_TEST_LV2_CACHE", cache);
    struct Lines {
        int summaries = 0;  // at info: the one line a user sees
        int infoSkips = 0;
        int debugSkips = 0;
    };
    static Lines lines;
    auto scanned = [](const char* lv2Path) {
        qputenv("XDG_CACHE_HOME", qgetenv("SONAVEL_TEST_LV2_CACHE"));
        setenv("LV2_PATH", lv2Path, 1);
        // Debug lines are off unless asked for: counted here to see the level.
        QLoggingCategory::setFilterRules(QStringLiteral("sonavel.lv2.debug=true"));
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            static const QRegularExpression summary(
                "^LV2: ([1-9][0-9]*) of ([1-9][0-9]*) plug-ins cannot be used here; the effect library shows why$");
            if (type == QtInfoMsg && summary.match(text).hasMatch())
                ++lines.summaries;
            else if (text.startsWith(QLatin1String("LV2: skipping")))
                ++(type == QtDebugMsg ? lines.debugSkips : lines.infoSkips);
        });
        lv2Unit(kTestUri);
        return lines;
    };
    const char* everything = SONAVEL_TEST_LV2_DIR ":/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2";
    const auto listed = [](const Lines& l) { return l.summaries == 1 && l.infoSkips == 0 && l.debugSkips > 0; };
    const auto quiet = [](const Lines& l) { return l.summaries == 0 && l.infoSkips == 0 && l.debugSkips > 0; };
    EXPECT_EXIT(std::exit(listed(scanned(everything)) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(quiet(scanned(everything)) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    // Another set (the test bundles alone): listed again, then quiet.
    EXPECT_EXIT(std::exit(listed(scanned(SONAVEL_TEST_LV2_DIR)) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(quiet(scanned(SONAVEL_TEST_LV2_DIR)) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Each start in a process of its own, over one cache folder and a copy of
// the test bundle: a start with the bundles of the last scan lists them from
// the cache without the helper or lilv, and its plug-ins still render and
// keep their presets; an edited bundle is scanned again, at once where scans
// are not in the background, and otherwise after the old listing has served
// the first search, the list's observers told when the new one is in. A
// scan of files changed within the timestamp resolution is not trusted: the
// next start scans again.
TEST(Lv2Units, TheCachedScanListsWithoutLilvUntilABundleChanges)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_CACHED", dir);
    const QString bundle = root + "/lv2/sonavel-test.lv2";
    if (!inDeathTestChild()) {
        QDir().mkpath(root + "/lv2");
        int code = -1;
        runToolForOutput("cp", {"-r", SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2", root + "/lv2"}, &code);
        ASSERT_EQ(code, 0);
    }
    static const auto start = [](const QString& folder, bool background, bool helper) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder + "/cache"));
        qputenv("LV2_PATH", QFile::encodeName(folder + "/lv2"));
        if (!helper)
            withoutHelper();
        AudioComponentRegistry::shared().setScansInBackground(background);
    };
    static const auto listedName = [] {
        AudioComponentDescription d{kAudioUnitType_Effect, Lv2Units::subtypeForURI(kTestUri), Lv2Units::kManufacturer,
                                    0, 0};
        QString name;
        AudioComponent first = AudioComponentFindNext(nullptr, &d);
        AudioComponentCopyName(first, &name);
        // One listing per plug-in, however often it was scanned.
        return first && !AudioComponentFindNext(first, &d) ? name : QString();
    };
    static const auto lilvMapped = [] { return libraryMapped("liblilv") || libraryMapped("libserd"); };
    static bool scanFailed = false;
    const QString oldName = "Sonavel Tests: Test Gain Delay";
    const QString newName = "Sonavel Tests: Test Gain Delay II";

    // A start of its own: the listing, then what `check` says of it.
    const auto startAnd = [&root](bool background, bool helper, const std::function<bool()>& check) {
        start(root, background, helper);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            scanFailed = scanFailed || text.contains("the plug-in scan could not run");
        });
        std::exit(check() ? 0 : 1);
    };
    const auto scanned = [&] { return listedName() == oldName && !scanFailed; };
    // The old listing stays when the scan cannot run.
    const auto rescanned = [&] { return listedName() == oldName && scanFailed; };
    const auto cachedAndRenders = [&] {
        const bool fromCache = listedName() == oldName && !lilvMapped() && !scanFailed;
        auto unit = lv2Unit(kTestUri);
        if (!unit)
            return false;
        SignalSource source;
        source.signal = {{1, 1, 1, 1}, {1, 1, 1, 1}};
        source.install(*unit);
        const bool renders = configure(*unit, 48000, 48000, 2, 512) == noErr && renderAll(*unit, 2, 4, 4).size() == 2
            && lilvMapped();
        AUPresetList presets;
        uint32_t size = sizeof presets;
        return fromCache && renders && unit->getProperty(kAudioUnitProperty_FactoryPresets, 0, 0, &presets, &size) == noErr
            && presets.size() == 1 && presets[0].presetName == "Quiet";
    };
    const auto oldThenNew = [&] {
        int changes = 0;
        AudioComponentRegistry::shared().addObserver([&changes] { ++changes; });
        const bool oldFirst = listedName() == oldName;
        return oldFirst && waitUntil([&] { return changes > 0; }) && listedName() == newName;
    };
    const auto newFromCache = [&] { return listedName() == newName && !scanFailed; };

    // Just copied: scanned, and scanned again by the next start (which
    // finds no helper and says so).
    EXPECT_EXIT(startAnd(false, true, scanned), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(startAnd(false, false, rescanned), ::testing::ExitedWithCode(0), "");
    if (!inDeathTestChild())
        ageFiles(root + "/lv2");
    EXPECT_EXIT(startAnd(false, true, scanned), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(startAnd(false, false, cachedAndRenders), ::testing::ExitedWithCode(0), "");

    // Edited once, by the parent.
    if (!inDeathTestChild()) {
        QFile ttl(bundle + "/plugin.ttl");
        ASSERT_TRUE(ttl.open(QIODevice::ReadOnly));
        QByteArray text = ttl.readAll();
        ttl.close();
        ASSERT_TRUE(text.contains("\"Test Gain Delay\""));
        text.replace("\"Test Gain Delay\"", "\"Test Gain Delay II\"");
        ASSERT_TRUE(ttl.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ttl.write(text);
        ttl.close();
        ageFiles(root + "/lv2");
    }

    EXPECT_EXIT(startAnd(true, true, oldThenNew), ::testing::ExitedWithCode(0), "");
    // The background scan left its listing for the next start.
    EXPECT_EXIT(startAnd(false, false, newFromCache), ::testing::ExitedWithCode(0), "");
}

namespace {

// A unit's parameter, by the ID its port index is.
AudioUnitParameterInfo parameterInfo(AudioUnitInstance& unit, AudioUnitParameterID id)
{
    AudioUnitParameterInfo info;
    uint32_t size = sizeof info;
    EXPECT_EQ(unit.getProperty(kAudioUnitProperty_ParameterInfo, 0, id, &info, &size), noErr);
    return info;
}

std::vector<float> ramp(size_t frames)
{
    std::vector<float> signal(frames);
    for (size_t i = 0; i < frames; ++i)
        signal[i] = float(int(i % 200) - 100) / 128.0f;
    return signal;
}

}  // namespace

// The probe asks what a careful host must do: a port whose range is given
// as a fraction of the rate is shown and handed over in Hz, its range at the
// rate the unit runs at; no run of nothing before the first block; required event
// ports given an empty sequence in and room out; two ports of one name
// reached by their symbols; scale points of a port that is no choice shown
// as labels; a block with NaN or infinity silenced and reported.
TEST(Lv2Units, TheProbeMeetsACarefulHost)
{
    auto unit = lv2Unit("urn:sonavel:test-probe");
    ASSERT_TRUE(unit);
    const std::vector<float> input = ramp(4096);
    SignalSource source;
    source.signal = {input};
    source.install(*unit);
    ASSERT_EQ(configure(*unit, 44100, 44100, 1, 256), noErr);

    const AudioUnitParameterInfo gain = parameterInfo(*unit, 2);
    EXPECT_EQ(gain.unit, uint32_t(kAudioUnitParameterUnit_Hertz));
    EXPECT_FLOAT_EQ(gain.maxValue, 44100.0f);
    EXPECT_FLOAT_EQ(gain.defaultValue, 22050.0f);
    const AudioUnitParameterInfo fault = parameterInfo(*unit, 3);
    EXPECT_EQ(gain.cfNameString, fault.cfNameString);
    EXPECT_EQ(gain.identifier, "gain");
    EXPECT_EQ(fault.identifier, "fault");
    EXPECT_EQ(fault.flags & (kAudioUnitParameterFlag_ValuesHaveLabels | kAudioUnitParameterFlag_ValuesHaveStrings),
              kAudioUnitParameterFlag_ValuesHaveLabels);
    AudioUnitParameterValueNames labels;
    uint32_t size = sizeof labels;
    ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ParameterValueStrings, 0, 3, &labels, &size), noErr);
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[1].name, "NaN");

    // A quarter of the rate: the plug-in multiplies by the port over the rate.
    ASSERT_EQ(unit->setParameter(2, 0, 0, 11025.0f, 0), noErr);
    auto out = renderAll(*unit, 1, 1024, 256);
    ASSERT_EQ(out.size(), 1u);
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ(out[0][i], input[i] * 0.25f) << "frame " << i;
    EXPECT_FALSE(unit->silencedNonFiniteOutput());

    for (const float mode : {1.0f, 2.0f, 3.0f}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(unit->setParameter(3, 0, 0, mode, 0), noErr);
        out = renderAll(*unit, 1, 256, 256);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float x) { return x == 0.0f; }));
        EXPECT_TRUE(unit->silencedNonFiniteOutput());
    }
    ASSERT_EQ(unit->setParameter(3, 0, 0, 0.0f, 0), noErr);
    out = renderAll(*unit, 1, 256, 256);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][10], input[source.position - 256 + 10] * 0.25f);

    // Saved and opened at another rate: the same Hz, the range at that rate.
    QVariantMap info;
    size = sizeof info;
    ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ClassInfo, 0, 0, &info, &size), noErr);
    EXPECT_FLOAT_EQ(info.value("ports").toMap().value("gain").toFloat(), 11025.0f);
    auto reopened = lv2Unit("urn:sonavel:test-probe");
    ASSERT_EQ(reopened->setProperty(kAudioUnitProperty_ClassInfo, 0, 0, &info, sizeof info), noErr);
    SignalSource again;
    again.signal = {input};
    again.install(*reopened);
    ASSERT_EQ(configure(*reopened, 96000, 96000, 1, 256), noErr);
    float hz = 0;
    reopened->getParameter(2, 0, 0, &hz);
    EXPECT_FLOAT_EQ(hz, 11025.0f);
    EXPECT_FLOAT_EQ(parameterInfo(*reopened, 2).maxValue, 96000.0f);
    out = renderAll(*reopened, 1, 256, 256);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][7], input[7] * (11025.0f / 96000.0f));
    // One never set follows the rate: the default is half of it.
    auto fresh = lv2Unit("urn:sonavel:test-probe");
    SignalSource third;
    third.signal = {input};
    third.install(*fresh);
    ASSERT_EQ(configure(*fresh, 96000, 96000, 1, 256), noErr);
    fresh->getParameter(2, 0, 0, &hz);
    EXPECT_FLOAT_EQ(hz, 48000.0f);
}

// Debian's plug-ins against lv2apply, which runs one frame a block: plug-ins
// with optional and event ports (Calf, LSP), one-to-two and two-to-one
// plug-ins on the layer that fits them. Plug-ins not installed are named
// and skipped.
TEST(Lv2Units, DebianPlugInsRenderAsLv2applyDoes)
{
    const struct {
        QByteArray uri;
        uint32_t ins;
        uint32_t outs;
    } cases[] = {
        {"http://calf.sourceforge.net/plugins/Compressor", 2, 2},
        {"http://lsp-plug.in/plugins/lv2/compressor_stereo", 2, 2},
        {"http://invadarecords.com/plugins/lv2/phaser/mono", 1, 2},
        {"http://plugin.org.uk/swh-plugins/ringmod_2i1o", 2, 1},
    };
    QStringList missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.toStdString());
        auto unit = lv2Unit(c.uri);
        if (!unit) {
            int code = -1;
            runToolForOutput("lv2info", {QString::fromLatin1(c.uri)}, &code);
            // Installed but not listed is a fault; not installed, a skip.
            EXPECT_NE(code, 0) << "installed but not listed";
            missing.append(QString::fromLatin1(c.uri));
            continue;
        }
        constexpr size_t frames = 3000;
        // The layer is the wider side; where the sides differ, its channels
        // carry one signal, so a mix of them is that signal.
        const uint32_t channels = std::max(c.ins, c.outs);
        std::vector<std::vector<float>> signal(channels, std::vector<float>(frames));
        for (uint32_t ch = 0; ch < channels; ++ch)
            for (size_t i = 0; i < frames; ++i)
                signal[ch][i] = 0.5f * std::sin(float(i) * (c.ins == c.outs ? 0.05f + 0.03f * float(ch) : 0.05f));
        QTemporaryDir dir;
        const QString in = dir.filePath("in.wav");
        const QString out = dir.filePath("out.wav");
        QFile file(in);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x03\0", 22);
        const auto put = [&bytes](uint32_t v, int n) { bytes.append(reinterpret_cast<const char*>(&v), n); };
        put(c.ins, 2);
        put(48000, 4);
        put(48000 * 4 * c.ins, 4);
        put(4 * c.ins, 2);
        put(32, 2);
        bytes.append("data");
        put(uint32_t(frames * 4 * c.ins), 4);
        for (size_t i = 0; i < frames; ++i)
            for (uint32_t ch = 0; ch < c.ins; ++ch)
                bytes.append(reinterpret_cast<const char*>(&signal[ch][i]), 4);
        const uint32_t riff = uint32_t(bytes.size() - 8);
        std::memcpy(bytes.data() + 4, &riff, 4);
        file.write(bytes);
        file.close();
        int code = -1;
        runToolForOutput("lv2apply", {"-i", in, "-o", out, QString::fromLatin1(c.uri)}, &code);
        ASSERT_EQ(code, 0);
        const auto theirs = readAudio(out, c.outs);
        ASSERT_EQ(theirs.size(), c.outs);

        SignalSource source;
        source.signal = signal;
        source.install(*unit);
        ASSERT_EQ(configure(*unit, 48000, 48000, channels, 512), noErr);
        const auto ours = renderAll(*unit, channels, frames, 1);
        ASSERT_EQ(ours.size(), channels);
        for (uint32_t ch = 0; ch < channels; ++ch)
            EXPECT_EQ(ours[ch], theirs[std::min(ch, c.outs - 1)]) << "channel " << ch;

        // Saved and opened again: the settings come back.
        const AudioUnitParameterID first = 0;
        uint32_t size = 0;
        ASSERT_EQ(unit->getPropertyInfo(kAudioUnitProperty_ParameterList, 0, 0, &size, nullptr), noErr);
        std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
        ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ParameterList, 0, 0, ids.data(), &size), noErr);
        ASSERT_FALSE(ids.empty());
        const AudioUnitParameterInfo info = parameterInfo(*unit, ids.back());
        const float chosen = info.minValue + (info.maxValue - info.minValue) * 0.25f;
        ASSERT_EQ(unit->setParameter(ids.back(), 0, 0, chosen, 0), noErr);
        QVariantMap saved;
        size = sizeof saved;
        ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ClassInfo, 0, 0, &saved, &size), noErr);
        auto reopened = lv2Unit(c.uri);
        ASSERT_EQ(reopened->setProperty(kAudioUnitProperty_ClassInfo, 0, 0, &saved, sizeof saved), noErr);
        float value = 0;
        reopened->getParameter(ids.back(), 0, 0, &value);
        EXPECT_FLOAT_EQ(value, chosen);
        Q_UNUSED(first);
    }
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.join(", ").toStdString();
}

// swh's Decimator gives its rate's range as fractions of the host's: at its
// defaults (the full rate, 24 bits) it keeps the sine, and its rate port is
// shown in Hz.
TEST(Lv2Units, RatePortsAreInHzWithTheirRangeAtTheRate)
{
    const QByteArray uri = "http://plugin.org.uk/swh-plugins/decimator";
    auto unit = lv2Unit(uri);
    if (!unit)
        GTEST_SKIP() << "swh-lv2's Decimator is not installed";
    const auto ports = lv2infoControls(uri);
    ASSERT_EQ(ports.count(1), 1u);
    std::vector<float> sine(9600);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * std::sin(float(2 * M_PI * 439.0 * double(i) / 48000.0));
    SignalSource source;
    source.signal = {sine};
    source.install(*unit);
    ASSERT_EQ(configure(*unit, 48000, 48000, 1, 512), noErr);
    const AudioUnitParameterInfo fs = parameterInfo(*unit, 1);
    EXPECT_EQ(fs.unit, uint32_t(kAudioUnitParameterUnit_Hertz));
    EXPECT_FLOAT_EQ(fs.minValue, float(ports.at(1).minimum) * 48000.0f);
    EXPECT_FLOAT_EQ(fs.maxValue, float(ports.at(1).maximum) * 48000.0f);
    EXPECT_FLOAT_EQ(fs.defaultValue, float(ports.at(1).defaultValue) * 48000.0f);
    const auto out = renderAll(*unit, 1, sine.size(), 512);
    ASSERT_EQ(out.size(), 1u);
    for (size_t i = 0; i < sine.size(); ++i)
        ASSERT_NEAR(out[0][i], sine[i], 1.0 / (1 << 22)) << "frame " << i;
}

// A library that does not load is found out by the scan, with its own
// error, and the finding kept with the cache: a later start lists the
// plug-in as unavailable without the helper. Each start a process of its
// own.
TEST(Lv2Units, ALibraryThatDoesNotLoadIsSkippedWithItsErrorOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_UNLOADABLE", dir);
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-unloadable.lv2"});
    static QString line;
    const auto start = [&root] {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
        qputenv("LV2_PATH", QFile::encodeName(root + "/lv2"));
        QLoggingCategory::setFilterRules(QStringLiteral("sonavel.lv2.debug=true"));
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.contains(QLatin1String("urn:sonavel:unloadable")))
                line = text;
        });
        const bool listed = lv2Unit("urn:sonavel:unloadable") != nullptr;
        return !listed && line.contains("its library cannot be loaded: ")
            && line.contains("undefined symbol: sonavel_function_nowhere")
            && refusedByName().value("LV2: Test Unloadable").size() == 1;
    };
    EXPECT_EXIT(std::exit(start() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            withoutHelper();
            std::exit(start() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Bundles that crash or stall whoever reads them, as they load, as their
// plug-ins' data is read (a dynamic manifest's too) and as their libraries
// are checked: each alone, and together beside the test bundle and beside
// Debian's plug-ins. The scan (in the helper) refuses each once with its
// reason and no other bundle (beside Debian's, a start lists what one
// without them lists, and refuses the same and them), lists the good
// plug-in, which runs, and the program never loads a faulty library; the
// next start lists the same from the cache without the helper. A scan past its whole limit refuses the
// bundle it was in and those it did not reach. Each start a process of its
// own.
TEST(Lv2Units, FaultyBundlesAreRefusedAndNeverLoadedInTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString crashed = "its bundle stopped the plug-in scan (SIGABRT)";
    const QString tooLong =
        "its bundle took longer than the plug-in scan's limit of 1 s; it is tried again at the next start";
    struct Fault {
        const char* bundle;
        const char* name;
        QString reason;
        const char* fifo = nullptr;  // a file of the bundle made a FIFO nothing writes
    };
    // Refused before naming a plug-in, a bundle goes by its folder; once its
    // plug-ins are named but not yet described, they go by their URIs.
    const Fault dyn{"sonavel-faulty-dyn-manifest.lv2", "LV2: sonavel-faulty-dyn-manifest.lv2", crashed};
    const Fault dynSubjects{"sonavel-faulty-dyn-subjects-aborts.lv2", "LV2: sonavel-faulty-dyn-subjects-aborts.lv2",
                            crashed};
    const Fault dynDataAborts{"sonavel-faulty-dyn-data-aborts.lv2", "LV2: urn:sonavel:faulty-dyn-data-aborts", crashed};
    const Fault dynDataHangs{"sonavel-faulty-dyn-data-hangs.lv2", "LV2: urn:sonavel:faulty-dyn-data-hangs", tooLong};
    const Fault constructor{"sonavel-faulty-constructor.lv2", "LV2: Faulty Constructor", crashed};
    // The same steps never returning, and lilv reading a file that never ends.
    const Fault dynHangs{"sonavel-faulty-dyn-manifest-hangs.lv2", "LV2: sonavel-faulty-dyn-manifest-hangs.lv2", tooLong};
    const Fault dynSubjectsHang{"sonavel-faulty-dyn-subjects-hangs.lv2", "LV2: sonavel-faulty-dyn-subjects-hangs.lv2",
                                tooLong};
    const Fault constructorHangs{"sonavel-faulty-constructor-hangs.lv2", "LV2: Faulty Constructor Hangs", tooLong};
    const Fault fifoData{"sonavel-faulty-fifo-data.lv2", "LV2: urn:sonavel:faulty-fifo-data", tooLong, "plugin.ttl"};
    const Fault fifoManifest{"sonavel-faulty-fifo-data.lv2", "LV2: sonavel-faulty-fifo-data.lv2", tooLong,
                             "manifest.ttl"};
    const Fault aborts{"sonavel-faulty-descriptor-aborts.lv2", "LV2: Faulty Descriptor Aborts", crashed};
    const Fault hangs{"sonavel-faulty-descriptor-hangs.lv2", "LV2: Faulty Descriptor Hangs", tooLong};
    // A plug-in that writes where the helper's messages go.
    const Fault damaged{"sonavel-faulty-writes-damaged.lv2", "LV2: Faulty Writes Damaged",
                        "the scan gave a damaged description"};
    const Fault outOfTime{
        "sonavel-faulty-descriptor-hangs.lv2", "LV2: Faulty Descriptor Hangs",
        "the plug-in scan ran past its limit of 1 s in this bundle; it is tried again at the next start"};
    const Fault notReached{
        nullptr, "LV2: sonavel-test.lv2",
        "the plug-in scan ran past its limit of 1 s before this bundle; it is tried again at the next start"};
    // Whether this lilv runs dynamic manifests at all: lv2ls dies on the
    // bundle when it does.
    if (!inDeathTestChild()) {
        QTemporaryDir probe;
        plantBundles(probe.path(), {SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-dyn-manifest.lv2"});
        int code = -1;
        runToolForOutput("env", {"LV2_PATH=" + probe.path(), "lv2ls"}, &code, {}, true);
        qputenv("SONAVEL_TEST_LV2_DYN_MANIFEST", code != 0 ? "runs" : "ignored");
    }
    const bool dynamicManifests = qgetenv("SONAVEL_TEST_LV2_DYN_MANIFEST") == "runs";
    // Beside Debian's bundles, at a limit they fit in (LSP's takes a second
    // or two here).
    const auto longerThan = [](const char* seconds) {
        return QStringLiteral("its bundle took longer than the plug-in scan's limit of %1 s; it is tried again at the "
                              "next start")
            .arg(QLatin1String(seconds));
    };
    const std::vector<Fault> besideDebian{dyn,
                                          dynSubjects,
                                          dynDataAborts,
                                          {dynDataHangs.bundle, dynDataHangs.name, longerThan("10")},
                                          constructor,
                                          aborts,
                                          {hangs.bundle, hangs.name, longerThan("10")},
                                          damaged};
    const std::vector<Fault> all{dyn,       dynHangs,         dynSubjects, dynSubjectsHang, dynDataAborts, dynDataHangs,
                                 constructor, constructorHangs, aborts,      hangs,           fifoData,      damaged};
    const struct Case {
        std::vector<Fault> faults;
        const char* bundleSeconds;
        const char* scanSeconds;
        bool besideDebian = false;
    } cases[] = {
        {{dyn}, "1", "60"},
        {{dynSubjects}, "1", "60"},
        {{dynDataAborts}, "1", "60"},
        {{dynDataHangs}, "1", "60"},
        {{constructor}, "1", "60"},
        {{aborts}, "1", "60"},
        {{hangs}, "1", "60"},
        {{dynHangs}, "1", "60"},
        {{dynSubjectsHang}, "1", "60"},
        {{constructorHangs}, "1", "60"},
        {{fifoData}, "1", "60"},
        {{fifoManifest}, "1", "60"},
        {{damaged}, "1", "60"},
        {all, "1", "60"},
        {besideDebian, "10", "120", true},
        // The hanging bundle comes before the test bundle by name.
        {{outOfTime, notReached}, "600", "1"},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        std::vector<Fault> faults = cases[c].faults;
        if (!dynamicManifests)
            std::erase_if(faults, [](const Fault& f) { return f.bundle && std::strstr(f.bundle, "-dyn-"); });
        if (faults.empty())
            continue;
        SCOPED_TRACE(c);
        QTemporaryDir dir;
        const QString root = sharedFolder(("SONAVEL_TEST_LV2_FAULTY_" + QByteArray::number(qulonglong(c))).constData(), dir);
        const QString more = cases[c].besideDebian ? kDebianFolders : QString();
        const QString without = root + "/without";
        if (!inDeathTestChild()) {
            QStringList bundles{SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"};
            for (const Fault& fault : faults)
                if (fault.bundle)
                    bundles.append(QStringLiteral(SONAVEL_TEST_LV2_FAULTY_DIR "/") + fault.bundle);
            plantBundles(root + "/lv2", bundles);
            for (const Fault& fault : faults) {
                if (!fault.fifo)
                    continue;
                const QByteArray file = QFile::encodeName(root + "/lv2/" + fault.bundle + "/" + fault.fifo);
                ASSERT_TRUE(QFile::remove(QFile::decodeName(file)));
                ASSERT_EQ(::mkfifo(file.constData(), 0644), 0);
                ageFiles(root + "/lv2");
            }
            if (cases[c].besideDebian)
                plantBundles(without + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
        }
        // What a start without the faulty bundles lists and refuses.
        if (cases[c].besideDebian) {
            EXPECT_EXIT(
                {
                    scanFrom(without, more);
                    std::exit(saveListing(without + "/found") ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        }
        const bool goodListed = std::none_of(faults.begin(), faults.end(), [](const Fault& f) { return !f.bundle; });
        const auto start = [&root, &faults, &cases, c, goodListed, &more, &without] {
            scanFrom(root, more);
            qputenv("SONAVEL_LV2_BUNDLE_SECONDS", cases[c].bundleSeconds);
            qputenv("SONAVEL_LV2_SCAN_SECONDS", cases[c].scanSeconds);
            auto unit = lv2Unit(kTestUri);
            bool ok = goodListed ? unit && configure(*unit, 48000, 48000, 2, 256) == noErr : !unit;
            if (!ok)
                std::fprintf(stderr, "the test plug-in is %slisted or does not run\n", goodListed ? "not " : "");
            for (const Fault& fault : faults)
                ok = refusedOnceFor(fault.name, fault.reason) && ok;
            if (cases[c].besideDebian) {
                QStringList planted;
                for (const Fault& fault : faults)
                    planted.append(QString(fault.name) + ": " + fault.reason);
                ok = sameListingAs(without + "/found", planted) && ok;
            }
            if (libraryMapped("sonavel_faulty")) {
                std::fprintf(stderr, "a faulty library is mapped\n");
                ok = false;
            }
            return ok;
        };
        EXPECT_EXIT(std::exit(start() ? 0 : 1), ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(
            {
                withoutHelper();
                std::exit(start() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    if (!dynamicManifests)
        GTEST_SKIP() << "this lilv does not run dynamic manifests (lv2ls reads the bundle unharmed): those cases "
                        "are not planted";
}

// A background scan whose helper is stuck in a bundle does not hold up the
// application's end: the routine that waits for pending scans ends the
// helper, and the scan is dropped rather than cached (the next start scans
// again). Dropped, not finished: a wait for the bundle's limit would have
// cached its refusal.
TEST(Lv2Units, QuittingEndsAStuckScanHelper)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_STUCK", dir);
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-descriptor-hangs.lv2"});
    const auto helperRuns = [] { return scanHelperPid() > 0; };
    EXPECT_EXIT(
        {
            qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
            qputenv("LV2_PATH", QFile::encodeName(root + "/lv2"));
            qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "600");
            AudioComponentRegistry::shared().setScansInBackground(true);
            AudioComponentRegistry::shared().count();
            const bool started = waitUntil(helperRuns);
            qt_call_post_routines();
            std::exit(started && !helperRuns() && !QFileInfo::exists(root + "/cache/" + QCoreApplication::applicationName()
                                                                     + "/lv2-plugins")
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A helper started again after a bundle ended it loads only the bundles
// not yet done (and the extension bundles): a dynamic manifest that was read
// before the crash is not run again.
TEST(Lv2Units, AHelperStartedAgainDoesNotLoadFinishedBundlesAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_AGAIN", dir);
    // By name, the counting bundle is done before the crashing one is read.
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-dyn-counts.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/replacement/sonavel-faulty-replaced.lv2"});
    EXPECT_EXIT(
        {
            scanFrom(root);
            const QString count = root + "/opened";
            qputenv("SONAVEL_TEST_LV2_DYN_COUNT", QFile::encodeName(count));
            bool ok = lv2Unit(kTestUri) != nullptr
                && refusedOnceFor("LV2: Faulty Replaced", "its bundle stopped the plug-in scan (SIGABRT)");
            QFile opened(count);
            const int opens = opened.open(QIODevice::ReadOnly) ? int(opened.readAll().count('\n')) : 0;
            if (opens != 1) {
                std::fprintf(stderr, "the dynamic manifest was opened %d times\n", opens);
                ok = false;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A helper that fails before it reads any bundle is the helper's own
// fault, not a bundle's: it starts again once, and a second such failure
// says the scan could not run, refusing nothing and caching nothing.
TEST(Lv2Units, AHelperThatFailsWithNoBundleUnderWayStartsAgainOnceThenSaysSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_OWN_FAULT", dir);
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
    // A helper that fails at its first `failures` starts, then is the real one.
    const auto start = [&root](int failures) {
        Dl_info library{};
        dladdr(reinterpret_cast<void*>(&Lv2Units::subtypeForURI), &library);
        const QString real = QFileInfo(QFile::decodeName(library.dli_fname)).path() + "/sonavel-lv2-scan";
        const QString wrapper = root + QStringLiteral("/helper-%1").arg(failures);
        QFile script(wrapper);
        if (!script.open(QIODevice::WriteOnly))
            return false;
        script.write(QStringLiteral("#!/bin/sh\nn=$(cat '%1/runs-%2' 2>/dev/null || echo 0)\necho $((n + 1)) > "
                                    "'%1/runs-%2'\n[ \"$n\" -lt %2 ] && exit 1\nexec '%3' \"$@\"\n")
                         .arg(root)
                         .arg(failures)
                         .arg(real)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        scanFrom(root + QStringLiteral("/start-%1").arg(failures));
        qputenv("LV2_PATH", QFile::encodeName(root + "/lv2"));
        qputenv("SONAVEL_LV2_SCAN_HELPER", QFile::encodeName(wrapper));
        watchForScanFailure();
        const bool listed = lv2Unit(kTestUri) != nullptr;
        const bool refusedNone = refusedLines().filter("Test Gain Delay").isEmpty();
        const bool cached = QFileInfo::exists(cacheFile(root + QStringLiteral("/start-%1").arg(failures)));
        return failures < 2 ? listed && refusedNone && cached && !g_scanFailed
                            : !listed && refusedLines().isEmpty() && !cached && g_scanFailed;
    };
    EXPECT_EXIT(std::exit(start(1) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(start(2) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A helper ended from outside (the out-of-memory killer, a user's kill)
// while a bundle is under way is not that bundle's doing: it is refused for
// now with the signal, the rest are read, and the next start tries it again.
TEST(Lv2Units, AHelperEndedFromOutsideHasItsBundleTriedAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_OUTSIDE", dir);
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-stalls-once.lv2",
                                     SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
    const auto start = [&root](bool killHelper) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
        qputenv("LV2_PATH", QFile::encodeName(root + "/lv2"));
        qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "600");
        qputenv("SONAVEL_TEST_LV2_ONCE", QFile::encodeName(root + "/asked-once"));
        AudioComponentRegistry& registry = AudioComponentRegistry::shared();
        registry.setScansInBackground(true);
        bool ended = false;
        registry.addObserver([&ended, &registry] { ended = ended || !registry.isScanning(); });
        registry.count();
        if (killHelper) {
            // The stalling plug-in holds the helper until it is killed.
            if (!waitUntil([] { return scanHelperPid() > 0 && QFileInfo::exists(qEnvironmentVariable("SONAVEL_TEST_LV2_ONCE")); }))
                return false;
            ::kill(scanHelperPid(), SIGTERM);
        }
        if (!waitUntil([&ended] { return ended; }))
            return false;
        const QStringList reasons = refusedByName().value("LV2: Faulty Stalls Once");
        const bool listed = lv2Unit("urn:sonavel:faulty-stalls-once") != nullptr;
        return lv2Unit(kTestUri) != nullptr
            && (killHelper ? !listed && reasons == QStringList{"the plug-in scan was ended from outside (SIGTERM) in this "
                                                               "bundle; it is tried again at the next start"}
                           : listed && reasons.isEmpty());
    };
    EXPECT_EXIT(std::exit(start(true) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(start(false) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A failure that may pass (a stall past the limit) is tried again at the
// next start; one that held at three starts in a row is kept until its
// bundle changes, as a crash is from the first, and a start whose cache
// holds only such refusals needs no helper. A crashed bundle that changes
// is scanned again. Each start a process of its own.
TEST(Lv2Units, PassingFailuresAreTriedAgainAndLastingOnesKeptUntilTheirBundleChanges)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_RETRY", dir);
    const QString replaced = root + "/lv2/sonavel-faulty-replaced.lv2";
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-stalls-once.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-descriptor-hangs.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/replacement/sonavel-faulty-replaced.lv2"});
    const QString crashed = "its bundle stopped the plug-in scan (SIGABRT)";
    const QString tooLong =
        "its bundle took longer than the plug-in scan's limit of 1 s; it is tried again at the next start";
    const QString forGood = "its bundle took longer than the plug-in scan's limit of 1 s at three starts in a row; "
                            "it is tried again once it changes";
    // What a start finds of each plug-in: listed and running where no
    // reason is given.
    struct Start {
        bool helper;
        QString stallsOnce;
        QString hangs;
        QString replaced;
    };
    const auto startAnd = [&root](const Start& s) {
        scanFrom(root);
        qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "1");
        qputenv("SONAVEL_TEST_LV2_ONCE", QFile::encodeName(root + "/asked-once"));
        if (!s.helper)
            withoutHelper();
        watchForScanFailure();
        const auto found = [](const char* name, const QByteArray& uri, const QString& reason) {
            return reason.isEmpty() ? passesThrough(uri) : refusedOnceFor(name, reason);
        };
        bool ok = lv2Unit(kTestUri) != nullptr;
        ok = found("LV2: Faulty Stalls Once", "urn:sonavel:faulty-stalls-once", s.stallsOnce) && ok;
        ok = found("LV2: Faulty Descriptor Hangs", "urn:sonavel:faulty-descriptor-hangs", s.hangs) && ok;
        ok = found("LV2: Faulty Replaced", "urn:sonavel:faulty-replaced", s.replaced) && ok;
        std::exit(ok && !g_scanFailed ? 0 : 1);
    };
    const Start starts[] = {
        {true, tooLong, tooLong, crashed},
        {true, {}, tooLong, crashed},
        {true, {}, forGood, crashed},
        // Nothing to try again.
        {false, {}, forGood, crashed},
    };
    for (const Start& start : starts)
        EXPECT_EXIT(startAnd(start), ::testing::ExitedWithCode(0), "");
    // The crashing library updated to a working one; the other bundles
    // left as they were.
    if (!inDeathTestChild()) {
        int code = -1;
        runToolForOutput("cp", {SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-replaced.lv2/sonavel_faulty_replaced.so",
                                replaced + "/sonavel_faulty_replaced.so"},
                         &code);
        ASSERT_EQ(code, 0);
        ageFiles(replaced, 7200);
    }
    EXPECT_EXIT(startAnd({true, {}, forGood, {}}), ::testing::ExitedWithCode(0), "");
}

// The helper holds only its standard descriptors and its pipe, which is
// close-on-exec (no child a plug-in starts keeps it), whatever the program
// holds open, and reads the bundles from its input, not its command line. A
// plug-in that closes the pipe ends the helper's run at once, not at the
// bundle's limit, and has only its own bundle refused.
TEST(Lv2Units, TheScanHelperHoldsOnlyItsOwnDescriptorsAndAClosedPipeEndsItsRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_DESCRIPTORS", dir);
    const QString report = root + "/descriptors";
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-closes-pipe.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-reports-descriptors.lv2"});
    EXPECT_EXIT(
        {
            scanFrom(root);
            qputenv("SONAVEL_LV2_BUNDLE_SECONDS", "20");
            qputenv("SONAVEL_TEST_LV2_FD_REPORT", QFile::encodeName(report));
            // Open across an exec, as a careless library's descriptor is.
            const int held = ::open("/dev/null", O_RDONLY);
            QElapsedTimer timer;
            timer.start();
            bool ok = held >= 0 && lv2Unit(kTestUri) && lv2Unit("urn:sonavel:faulty-reports-descriptors");
            ok = refusedOnceFor("LV2: Faulty Closes Pipe",
                                "its bundle closed the plug-in scan's pipe; it is tried again at the next start")
                && ok;
            // Half the bundle's limit: the run ended on the pipe's close.
            if (timer.elapsed() >= 10000) {
                std::fprintf(stderr, "the start took %lld ms\n", qlonglong(timer.elapsed()));
                ok = false;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the plug-in was never checked";
    const QString text = QString::fromUtf8(file.readAll());
    std::map<int, QString> descriptors;
    QStringList words;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("fd "))
            descriptors[line.section(' ', 1, 1).toInt()] = line.section(' ', 2);
        else if (line.startsWith("arg "))
            words.append(line.mid(4));
    }
    std::set<int> open;
    for (const auto& [fd, target] : descriptors)
        open.insert(fd);
    EXPECT_EQ(open, (std::set<int>{0, 1, 2, 3})) << text.toStdString();
    EXPECT_TRUE(descriptors[3].startsWith("pipe:")) << text.toStdString();
    EXPECT_TRUE(text.contains("cloexec 3 yes\n")) << text.toStdString();
    EXPECT_FALSE(words.isEmpty());
    for (const QString& word : words)
        EXPECT_FALSE(word.contains(root)) << word.toStdString();
}

// A bundle changed since the scan listed its plug-in (an update that
// crashes, while the cache still lists the old one) is checked in the
// helper before the program loads it: the unit's initialization fails with
// the check's reason, and the library never reaches the program. The scan,
// once it runs, refuses the plug-in for the same.
TEST(Lv2Units, ABundleChangedSinceTheScanIsCheckedAgainBeforeItIsLoaded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_CHANGED", dir);
    const QString bundle = root + "/lv2/sonavel-faulty-replaced.lv2";
    const QByteArray uri = "urn:sonavel:faulty-replaced";
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2",
                                     SONAVEL_TEST_LV2_FAULTY_DIR "/sonavel-faulty-replaced.lv2"});
    EXPECT_EXIT(
        {
            scanFrom(root);
            std::exit(passesThrough(uri) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (!inDeathTestChild()) {
        int code = -1;
        runToolForOutput("cp", {SONAVEL_TEST_LV2_FAULTY_DIR "/replacement/sonavel-faulty-replaced.lv2/"
                                "sonavel_faulty_replaced.so",
                                bundle + "/sonavel_faulty_replaced.so"},
                         &code);
        ASSERT_EQ(code, 0);
        ageFiles(bundle, 7200);
    }
    EXPECT_EXIT(
        {
            scanFrom(root);
            holdBackgroundScan();
            auto unit = lv2Unit(uri);
            bool ok = unit != nullptr;
            if (unit) {
                SignalSource source;
                source.signal = {{0.5f}};
                source.install(*unit);
                const OSStatus status = configure(*unit, 48000, 48000, 1, 256);
                ok = status != noErr && unit->failureReason().contains("SIGABRT");
                if (!ok)
                    std::fprintf(stderr, "initialized with %d: %s\n", int(status), qPrintable(unit->failureReason()));
            }
            ok = startHeldScan()
                && refusedOnceFor("LV2: Faulty Replaced", "its bundle stopped the plug-in scan (SIGABRT)") && ok;
            if (libraryMapped("sonavel_faulty")) {
                std::fprintf(stderr, "the faulty library is mapped\n");
                ok = false;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // A bundle whose files changed but whose plug-in did not (an update
    // that rewrote them): checked, then loaded and run.
    if (!inDeathTestChild())
        ageFiles(root + "/lv2/sonavel-test.lv2", 5400);
    EXPECT_EXIT(
        {
            scanFrom(root);
            AudioComponentRegistry& registry = AudioComponentRegistry::shared();
            registry.setBackgroundStart([](std::function<void()>) {});
            registry.setScansInBackground(true);
            auto unit = lv2Unit(kTestUri);
            std::exit(unit && configure(*unit, 48000, 48000, 2, 256) == noErr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A folder the search path names twice, or reaches again through a link,
// and a bundle linked into a second folder, are read once: each plug-in is
// listed once, nothing is refused for it, and the next start lists the
// cache without the helper.
TEST(Lv2Units, AFolderOrBundleReachedTwiceIsReadOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_TWICE", dir);
    if (!inDeathTestChild()) {
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
        QDir().mkpath(root + "/other");
        ASSERT_TRUE(QFile::link(root + "/lv2", root + "/linked"));
        ASSERT_TRUE(QFile::link(root + "/lv2/sonavel-test.lv2", root + "/other/sonavel-test-again.lv2"));
        ageFiles(root);
    }
    const auto start = [&root](bool helper) {
        scanFrom(root, root + "/lv2/:" + root + "/linked:" + root + "/other");
        if (!helper)
            withoutHelper();
        watchForScanFailure();
        AudioComponentDescription d{kAudioUnitType_Effect, Lv2Units::subtypeForURI(kTestUri), Lv2Units::kManufacturer,
                                    0, 0};
        const AudioComponent first = AudioComponentFindNext(nullptr, &d);
        return first && !AudioComponentFindNext(first, &d) && refusedLines().filter("collides").isEmpty() && !g_scanFailed;
    };
    EXPECT_EXIT(std::exit(start(true) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(start(false) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A cache cut short or damaged is dropped, never trusted nor read past its
// end (a huge count reserves nothing): the start scans again, lists the
// plug-ins and writes the cache as it was.
TEST(Lv2Units, ADamagedCacheIsScannedAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString root = sharedFolder("SONAVEL_TEST_LV2_DAMAGED", dir);
    if (!inDeathTestChild())
        plantBundles(root + "/lv2", {SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"});
    const auto lists = [&root] {
        scanFrom(root);
        return lv2Unit(kTestUri) && lv2Unit("urn:sonavel:test-delay");
    };
    EXPECT_EXIT(std::exit(lists() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    const QByteArray cache = inDeathTestChild() ? QByteArray() : readFile(cacheFile(root));
    // The count of bundles follows the magic, the version, the key and
    // whether its files had settled.
    const auto countAt = [](const QByteArray& bytes) {
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_6_0);
        quint32 magic = 0, version = 0;
        QByteArray key;
        bool settled = false;
        in >> magic >> version >> key >> settled;
        return qsizetype(in.device()->pos());
    };
    const struct {
        const char* damage;
        std::function<QByteArray(QByteArray)> made;
    } damages[] = {
        {"cut in half", [](QByteArray b) { return b.left(b.size() / 2); }},
        {"one byte short", [](QByteArray b) { return b.chopped(1); }},
        {"its bundle count flipped", [&](QByteArray b) {
             b[countAt(b) + 3] = char(~b[countAt(b) + 3]);
             return b;
         }},
        {"a huge bundle count", [&](QByteArray b) {
             std::memset(b.data() + countAt(b), 0xff, 4);
             return b;
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.damage);
        if (!inDeathTestChild()) {
            ASSERT_GT(cache.size(), countAt(cache) + 4);
            ASSERT_TRUE(writeFile(cacheFile(root), d.made(cache)));
        }
        EXPECT_EXIT(std::exit(lists() ? 0 : 1), ::testing::ExitedWithCode(0), "");
        if (!inDeathTestChild()) {
            EXPECT_EQ(readFile(cacheFile(root)), cache) << "the start did not scan again";
        }
    }
}

// The worker plug-in counts what a host must never do (see the test
// bundle): work on the render thread in live play, answers off it, an
// instance deactivated or freed while its work is under way. Offline, work
// is done at once, so the block after the one that asked always has the
// answer; live, the answer comes at the start of a later run.
TEST(Lv2Units, TheWorkerRunsOffTheRenderThreadAndStopsBeforeItsInstance)
{
    void* library = dlopen(SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2/sonavel_test_lv2.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
    const auto faults = reinterpret_cast<int (*)()>(dlsym(library, "sonavel_test_worker_faults"));
    const auto started = reinterpret_cast<int (*)()>(dlsym(library, "sonavel_test_worker_started"));
    ASSERT_TRUE(faults && started);
    const std::vector<float> input(8192, 0.5f);
    const auto gainOf = [](const std::vector<std::vector<float>>& out, size_t block) {
        return out.size() == 1 && out[0].size() >= (block + 1) * 256 ? out[0][block * 256 + 7] / 0.5f : -1.0f;
    };
    {
        SCOPED_TRACE("offline");
        auto unit = lv2Unit("urn:sonavel:test-worker");
        ASSERT_TRUE(unit);
        const uint32_t offline = 1;
        ASSERT_EQ(unit->setProperty(kAudioUnitProperty_OfflineRender, 0, 0, &offline, sizeof offline), noErr);
        SignalSource source;
        source.signal = {input};
        source.install(*unit);
        ASSERT_EQ(configure(*unit, 48000, 48000, 1, 256), noErr);
        ASSERT_EQ(unit->setParameter(2, 0, 0, 0.5f, 0), noErr);
        const auto out = renderAll(*unit, 1, 512, 256);
        EXPECT_EQ(gainOf(out, 0), 1.0f);
        EXPECT_EQ(gainOf(out, 1), 0.5f);
    }
    {
        SCOPED_TRACE("live");
        auto unit = lv2Unit("urn:sonavel:test-worker");
        SignalSource source;
        source.signal = {input};
        source.install(*unit);
        ASSERT_EQ(configure(*unit, 48000, 48000, 1, 256), noErr);
        ASSERT_EQ(unit->setParameter(2, 0, 0, 0.25f, 0), noErr);
        EXPECT_EQ(gainOf(renderAll(*unit, 1, 256, 256), 0), 1.0f);
        // The answer reaches a later block (each a fresh run of the input).
        EXPECT_TRUE(waitUntil([&] {
            source.position = 0;
            return gainOf(renderAll(*unit, 1, 256, 256), 0) == 0.25f;
        }));
        EXPECT_EQ(faults(), 0);

        // Work under way when the unit goes: it ends before the instance does.
        const int before = started();
        ASSERT_EQ(unit->setParameter(2, 0, 0, 0.75f, 0), noErr);
        source.position = 0;
        renderAll(*unit, 1, 256, 256);
        ASSERT_TRUE(waitUntil([&] { return started() > before; }));
        unit->uninitialize();
        unit.reset();
    }
    EXPECT_EQ(faults(), 0);
    dlclose(library);
}

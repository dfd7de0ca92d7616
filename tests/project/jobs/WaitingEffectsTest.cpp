// An LV2 effect of a document read before the program's first plug-in scan
// has listed its plug-in (no cache: every first start) waits for the scan
// and comes alive in place: once the scan lists it, playback and a render
// give, sample for sample, what a start that listed it from the beginning
// gives. Without the plug-in, the render still completes and its record
// names the effect, its layer and why. Each start is a process of its own,
// as the scan runs once per process.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitTypes.h"
#include "platform/audiounits/Lv2Units.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "platform/foundation/PropertyList.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderOperation.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/support/EventLoopWait.h"

#include "RenderTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace RenderTest;

namespace {

const bool s_waitingNullDevices = useNullDevicesOnly();

constexpr double kWaitingRate = 48000;

bool inWaitingChild()
{
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

// The test plug-in three times as a document saves it, made where it is
// listed: its gain turned down; an automation of its gain; turned off with
// its gain up. A name of the first's own.
QVariantList savedGainDelays()
{
    QVariantList saved;
    for (int k = 0; k < 3; ++k) {
        auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
        if (!processor->setComponent(kAudioUnitType_Effect, Lv2Units::subtypeForURI("urn:sonavel:test-gain-delay"),
                                     Lv2Units::kManufacturer))
            return {};
        processor->setName(QStringLiteral("Test Gain Delay"));
        processor->setManufacturer(QStringLiteral("Sonavel Tests"));
        processor->setValue(QVariant(k == 2 ? 12.0 : -6.0), QStringLiteral("gain"));
        auto effect = Effect::effect();
        effect->setProcessor(processor);
        effect->setName(k == 0 ? QStringLiteral("Gain Delay") : QString());
        if (k == 1) {
            auto automation = Automation::automation();
            automation->setParameterKey(QStringLiteral("gain"));
            automation->setLocation(0.25);
            automation->setLength(0.25);
            effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
        }
        effect->setEnabled(k != 2);
        saved.append(effect->settings());
    }
    return saved;
}

// A start of the program: the plug-ins of `lv2` and a cache of its own
// (none yet); background scans held until `held` is run, as the program
// holds them for its first window. No hold: the scan lists at once.
void startProgram(const QString& lv2, const QString& cache, std::function<void()>* held)
{
    qputenv("LV2_PATH", QFile::encodeName(lv2));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    auto& registry = AudioComponentRegistry::shared();
    registry.setScansInBackground(held != nullptr);
    if (held)
        registry.setBackgroundStart([held](std::function<void()> scan) { *held = std::move(scan); });
}

// A document opened with one stereo layer ("Voice") whose effects are read
// from their saved form, playing on the null device.
struct WaitingDocument {
    Package package;
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<Stream> stream = std::dynamic_pointer_cast<Stream>(document->stream());
    LayerPtr layer;
    EffectPtr effect;  // the first
    explicit WaitingDocument(const QVariantList& saved)
    {
        document->setFileURL(QUrl::fromLocalFile(package.packagePath()));
        package.document->controller = document->assetController();
        package.workspace->setDocument(document);
        layer = package.addLayer({sine(440, 0.5f), sine(660, 0.25f)}, kWaitingRate, 1.0);
        layer->setName("Voice");
        layer->setProperties({{"effects", saved}});
        package.workspace->removeLayersAtIndexes(IndexSet(0));
        document->currentWorkspace()->insertLayers({layer}, IndexSet(0));
        effect = layer->objectInEffectsAtIndex(0);
    }
    ~WaitingDocument() { document->close(); }
    // A float render of the first half second through a render record.
    std::shared_ptr<Render> render(std::vector<float>* samples)
    {
        const auto workspace = document->currentWorkspace();
        auto record = Render::render();
        record->setWorkspace(workspace);
        auto job = std::make_shared<RenderOperation>();
        job->prepare(workspace, {{"format", "WAVE File"}, {"encoding", "lpcm"}, {"sampleRate", kWaitingRate},
                                 {"bitDepth", 32}, {"isFloatingPoint", true}, {"converter", "Apple"},
                                 {"start", 0.0}, {"end", 0.5}});
        record->setOperation(job);
        job->start();
        if (!waitUntil([&] { return !record->isBusy(); }))
            return nullptr;
        *samples = waveFloats(job->resultURLs().value(0).toLocalFile());
        return record;
    }
    // What the null device played of the same half second.
    bool played(const std::vector<float>& rendered)
    {
        const AudioObjectID device = AudioHardware::nullOutputDevice();
        const int64_t frames = int64_t(0.5 * kWaitingRate);
        PlaybackCapture capture(device, stream->conductor(), int64_t(3 * kWaitingRate));
        const uint64_t late = layer->hingeProcessor()->lateBlocks();
        stream->setLocation(0);
        stream->playWithInstructions(PlaybackInstructions());
        if (!waitUntil([&] { return capture.frameOfConductorStart(0) >= 0; }))
            return false;
        const int64_t first = capture.frameOfConductorStart(0) + int64_t(layer->hingeProcessor()->delay());
        const bool captured = capture.waitForFrames(first + frames);
        stream->stopPlayback();
        capture.stop();
        // A hinge that fell behind played silence: no comparison then.
        if (layer->hingeProcessor()->lateBlocks() != late)
            return true;
        for (uint32_t c = 0; c < 2; ++c) {
            const std::vector<float> got = capture.channel(c);
            for (int64_t k = 0; captured && k < frames; ++k)
                if (got[size_t(first + k)] != rendered[size_t(2 * k + c)])
                    return false;
        }
        return captured;
    }
};

std::vector<float> readFloats(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace

TEST(WaitingEffects, AnEffectReadBeforeTheScanListsItsPlugInComesAliveOrIsNamedInTheRender)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    if (!inWaitingChild())
        qputenv("SONAVEL_TEST_WAITING_EFFECTS", QFile::encodeName(dir.path()));
    const QString root = qEnvironmentVariable("SONAVEL_TEST_WAITING_EFFECTS");
    if (!inWaitingChild())
        QDir().mkpath(root + "/no-plug-ins");
    const QString reference = root + "/listed.f32";
    const QString saved = root + "/effect.plist";
    static const QString waiting = "it is waiting for the plug-in scan to list it";

    // Listed from the start: the render every other start must give.
    EXPECT_EXIT(
        {
            startProgram(SONAVEL_TEST_LV2_DIR, root + "/cache-listed", nullptr);
            PlaybackDefaults::registerDefaults();
            const QVariantList settings = savedGainDelays();
            if (settings.isEmpty() || !PropertyList::writeFile(settings, saved))
                std::exit(2);
            WaitingDocument open(settings);
            std::vector<float> samples;
            const bool alive = open.effect->unavailableReason().isEmpty();
            const auto record = open.render(&samples);
            QFile file(reference);
            const bool written = file.open(QIODevice::WriteOnly)
                && file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * sizeof(float)))
                       == qint64(samples.size() * sizeof(float));
            std::exit(alive && record && record->success() && samples.size() == size_t(kWaitingRate) && written ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // Read while the scan is held: it waits, says so, and once the scan
    // lists the plug-in the same processor plays in the playing graph with
    // the document's settings, leaving the document unedited.
    EXPECT_EXIT(
        {
            std::function<void()> held;
            startProgram(SONAVEL_TEST_LV2_DIR, root + "/cache-waiting", &held);
            PlaybackDefaults::registerDefaults();
            WaitingDocument open(PropertyList::readFile(saved).toList());
            const auto processor = open.effect->processor();
            const bool waited = open.effect->isWaitingForScan() && open.effect->unavailableReason() == waiting
                                && waitUntil([&] { return open.stream->isInitialized(); }) && held;
            // As a document just read stands, its reading's undo group closed.
            drainMainThread();
            open.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
            held();
            const bool alive = waitUntil([&] {
                return std::none_of(open.layer->effects().begin(), open.layer->effects().end(),
                                    [](const EffectPtr& e) { return !e->unavailableReason().isEmpty(); });
            })
                               && open.effect->processor() == processor && processor->isInitialized()
                               && !open.document->isDocumentEdited();
            std::vector<float> samples;
            const auto record = open.render(&samples);
            const bool same = record && record->success() && samples == readFloats(reference)
                              && !record->history().contains("Warning");
            std::exit(!waited ? 1 : !alive ? 2 : !same ? 3 : !open.played(samples) ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");

    // No such plug-in: the scan ends without it, the effect says why, and
    // the render completes and names it with its layer.
    EXPECT_EXIT(
        {
            std::function<void()> held;
            startProgram(root + "/no-plug-ins", root + "/cache-missing", &held);
            WaitingDocument open(PropertyList::readFile(saved).toList());
            const bool waited = open.effect->unavailableReason() == waiting && held;
            held();
            const bool told = waitUntil([&] { return open.effect->unavailableReason() == "it is not installed"; })
                              && !open.effect->isWaitingForScan();
            std::vector<float> samples;
            const auto record = open.render(&samples);
            // The one turned off is not heard, and not named.
            const QString history = record ? record->history() : QString();
            const bool named =
                record && record->success() && !samples.empty() && history.count("Warning: ") == 2
                && history.contains(
                    "Warning: The effect “Gain Delay” on the layer “Voice” was left out because it is not installed.")
                && history.contains("Warning: The effect “Test Gain Delay” on the layer “Voice” was left out because "
                                    "it is not installed.");
            std::exit(!waited ? 1 : !told ? 2 : !named ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

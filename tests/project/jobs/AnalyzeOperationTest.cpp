// The analyze job on workspaces, layers and effects built from in-memory
// assets: what it measures, how it names the channels and roles, where it
// taps, and its loudness against libebur128 and ffmpeg; then the analysis
// record that takes its results.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/scripting/ScriptValue.h"
#include "platform/services/UserNotifications.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/AssetJob.h"
#include "project/document/Effect.h"
#include "project/document/MasterLayer.h"
#include "project/jobs/Analysis.h"
#include "project/jobs/AnalyzeOperation.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/jobs/JobsTestSupport.h"
#include "tests/support/ScopedSetting.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace DocumentTest;
using namespace JobsTest;

namespace {

using Channels = std::vector<std::vector<float>>;

// Builds one vector per channel, not interleaved, by calling sample(channel, frame) for each
// position. The tests pass formulas, so expected levels and times can be worked out by hand.
Channels makeChannels(size_t count, size_t frames, const std::function<float(size_t, size_t)>& sample)
{
    Channels ch(count, std::vector<float>(frames));
    for (size_t c = 0; c < count; ++c)
        for (size_t i = 0; i < frames; ++i)
            ch[c][i] = sample(c, i);
    return ch;
}

// Holds a fake document and a workspace, and runs analyze jobs on layers made from sample vectors.
// addLayer() stores the audio and builds the layer, job() prepares an operation without starting
// it, and analyze() runs one to its end and returns its results.
struct Analyses : ::testing::Test {
    std::shared_ptr<FakeDocument> document = std::make_shared<FakeDocument>();
    WorkspacePtr workspace = Workspace::workspace();
    double masterRate = 48000;
    // The lambda captures the fixture and reads masterRate when it is called, so a test can change
    // the rate after construction. The connection is found by its identifier, which therefore has
    // to stay as written.
    ScopedSetting<MasterLayer::StreamLookup> lookup{MasterLayer::setStreamLookup, [this](const WorkspaceDocument&) {
        // The output device's rate, as the playback stream's last connection has it.
        auto stream = std::make_shared<QBLAudioStream>();
        auto output = std::make_shared<QBLAudioConnection>();
        output->setIdentifier(QStringLiteral("routerToOutput"));
        output->setSampleRate(masterRate);
        stream->addConnectionsObject(output);
        return stream;
    }};

    void SetUp() override
    {
        // The controller has to be in place before addLayer() runs, since that stores its audio
        // through document->controller.
        document->controller = std::make_shared<QBLAudioArrangementAssetController>();
        workspace->setDocument(document);
    }

    // A layer whose channel c plays ch[c] from 0, routed to output c.
    LayerPtr addLayer(const Channels& ch, double rate, const QStringList& abbreviations = {})
    {
        auto layer = makeLayer(int(ch.size()), QStringLiteral("Layer %1").arg(workspace->countOfLayers() + 1));
        for (size_t c = 0; c < ch.size(); ++c) {
            QString key;
            // The controller hands back the new asset's key, and the edit refers to the audio by
            // that key alone. The sample vectors are passed as raw float bytes, so the byte count
            // is frames times sizeof(float).
            document->controller->addAssetData(
                QByteArray(reinterpret_cast<const char*>(ch[c].data()), qsizetype(ch[c].size() * sizeof(float))), rate,
                &key);
            // The edit covers the whole asset: 4800 frames at 48000 give a length of 0.1 s.
            auto edit = makeEdit(0, double(ch[c].size()) / rate);
            edit->setAssetKey(key);
            const auto channel = layer->objectInChannelsAtIndex(qsizetype(c));
            channel->insertEdits({edit}, IndexSet(0));
            channel->setOutputChannelIndexes({qint64(c)});
            channel->setName(QStringLiteral("Channel name %1").arg(c));
            // The abbreviation list may be shorter than the channel list; channels past its end
            // keep the abbreviation they were made with.
            if (qsizetype(c) < abbreviations.size())
                channel->setAbbreviation(abbreviations[qsizetype(c)]);
        }
        // Inserting the layer must not leave an undo step, because a later test expects canUndo()
        // to be false after a rename that changes nothing.
        workspace->undoManager()->disableUndoRegistration();
        workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
        workspace->undoManager()->enableUndoRegistration();
        return layer;
    }

    std::shared_ptr<AnalyzeOperation> job(const ScriptableObjectPtr& source, QVariantMap instructions)
    {
        auto job = std::make_shared<AnalyzeOperation>();
        // The map is taken by value, so adding the source leaves the caller's instructions
        // untouched. A null source is stored as well, which is how the failure test reaches the
        // job's own check.
        instructions.insert("source", QVariant::fromValue(source));
        job->setInstructions(instructions);
        return job;
    }

    // Runs on this thread; the graph is taken apart on the next turn.
    QVariantMap analyze(const ScriptableObjectPtr& source, const QVariantMap& instructions)
    {
        // A failed run is recorded as a test failure but doesn't stop the test: the empty map
        // returned then makes later lookups yield default values.
        auto operation = job(source, instructions);
        operation->start();
        QCoreApplication::processEvents();
        EXPECT_FALSE(operation->error()) << (operation->error() ? operation->error()->localizedDescription().toStdString() : "");
        return operation->results().value_or(QVariantMap{});
    }
};

// An index past the end gives an empty map, so a missing channel shows up as a failed comparison
// and not as an out-of-range access.
QVariantMap channelOf(const QVariantMap& results, int i)
{
    return results.value("channels").toList().value(i).toMap();
}

// Integrated loudness of the same samples as the library measures it, used as the reference value.
// roles[c] is the speaker position of channel c; ch must hold at least one channel, since its
// first vector gives the frame count.
double libebur128(const Channels& ch, double rate, const std::vector<int>& roles)
{
    ebur128_state* st = ebur128_init(unsigned(ch.size()), unsigned(rate), EBUR128_MODE_I);
    for (size_t c = 0; c < roles.size(); ++c)
        ebur128_set_channel(st, unsigned(c), roles[c]);
    std::vector<float> interleaved(ch[0].size() * ch.size());
    for (size_t i = 0; i < ch[0].size(); ++i)
        for (size_t c = 0; c < ch.size(); ++c)
            interleaved[i * ch.size() + c] = ch[c][i];
    // The length counts frames, not single samples, so it is the size of one channel's vector.
    ebur128_add_frames_float(st, interleaved.data(), ch[0].size());
    double loudness = 0;
    ebur128_loudness_global(st, &loudness);
    ebur128_destroy(&st);
    return loudness;
}

}  // namespace

TEST_F(Analyses, ChannelCountsTitlesAndIndexes)
{
    // Channel count 0: the most channels of any layer, at least 2.
    const Channels mono = makeChannels(1, 4800, [](size_t, size_t i) { return 0.1f * float(i % 7); });
    addLayer(mono, 48000);
    // The widest layer has one channel here, so the minimum of 2 applies; after the six-channel
    // layer is added the same request gives 6.
    EXPECT_EQ(job(workspace, {{"start", 0.0}, {"end", 0.1}})->numberOfChannels(), 2u);
    addLayer(makeChannels(6, 4800, [](size_t c, size_t) { return 0.01f * float(c); }), 48000);
    EXPECT_EQ(job(workspace, {{"start", 0.0}, {"end", 0.1}})->numberOfChannels(), 6u);

    // The master's channels are numbered.
    const QVariantMap whole = analyze(workspace, {{"start", 0.0}, {"end", 0.1}});
    ASSERT_EQ(whole.value("channels").toList().size(), 6);
    // The localized title carries a %ld placeholder, filled here with the number counted from 1,
    // so the check holds in whichever language is loaded.
    EXPECT_EQ(channelOf(whole, 0).value("title"), QBLLocalizedString("AnalyzeOperation_masterLayerChannel").replace("%ld", "1"));
    EXPECT_EQ(channelOf(whole, 1).value("abbreviation"), "2");
    EXPECT_FALSE(whole.contains("difference"));
    EXPECT_TRUE(whole.contains("lufs"));

    // One stereo layer: titles from its channels; index 1 alone has no
    // "difference", 0 and 1 keep it, 5 is past the channels and skipped.
    const Channels stereo = makeChannels(2, 9600, [](size_t c, size_t i) {
        return float((c ? -0.5 : 0.5) * std::sin(0.05 * double(i)));
    });
    // This layer is the exact negative of itself across its two channels, which gives "difference"
    // a predictable sign. The channel selection is passed as an IndexSet first and as a plain list
    // later, and both forms must work.
    const auto layer = addLayer(stereo, 48000);
    const QVariantMap second = analyze(layer, {{"start", 0.0}, {"end", 0.2}, {"channelIndexes", QVariant::fromValue(IndexSet(1))}});
    ASSERT_EQ(second.value("channels").toList().size(), 1);
    // Results are packed: source channel 1 is the first and sole entry, yet keeps its own title.
    EXPECT_EQ(channelOf(second, 0).value("title"), "Channel name 1");
    EXPECT_FALSE(second.contains("difference"));
    const QVariantMap both = analyze(layer, {{"start", 0.0}, {"end", 0.2}, {"channelIndexes", QVariantList{0, 1, 5}}});
    ASSERT_EQ(both.value("channels").toList().size(), 2);
    EXPECT_TRUE(both.contains("difference"));
    // Opposite channels read just below 0 (their shared zeros agree).
    EXPECT_LT(both.value("difference").toFloat(), 0.0f);
    EXPECT_GT(both.value("difference").toFloat(), -1.0f);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The 9600 frames hold some
    // 76 periods and a fraction, which the tolerance of 0.01 absorbs.
    EXPECT_NEAR(channelOf(both, 0).value("rms").toDouble(), 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(Analyses, TapsAndSensitivity)
{
    // A layer without effects is measured after its converter: its level and
    // switch change nothing.
    const Channels burst = makeChannels(2, 48000, [](size_t, size_t i) { return i >= 12000 && i < 13000 ? 0.45f : 0.0f; });
    const auto layer = addLayer(burst, 48000);
    const QVariantMap before = analyze(layer, {{"start", 0.0}, {"end", 1.0}});
    // Were the tap behind the level, the peak would fall from 0.45 to 0.045; behind the switch, it
    // would be 0.
    layer->setLevel(0.1f);
    layer->setEnabled(false);
    const QVariantMap after = analyze(layer, {{"start", 0.0}, {"end", 1.0}});
    EXPECT_EQ(before.value("rms"), after.value("rms"));
    EXPECT_FLOAT_EQ(after.value("peak").toFloat(), 0.45f);

    // Without a sensitivity the threshold is -6 dBFS: 0.45 is no beat, but
    // it is one at the default 0.5 a layer's handler passes.
    EXPECT_TRUE(channelOf(after, 0).value("beats").toList().isEmpty());
    // -6 dBFS is 10^(-6/20), about 0.501, just above the burst's 0.45. The burst is one unbroken
    // run of 1000 frames, so it must count as a single beat.
    const QVariantMap sensitive = analyze(layer, {{"start", 0.0}, {"end", 1.0}, {"beatDetectionSensitivity", 0.5}});
    EXPECT_EQ(channelOf(sensitive, 0).value("beats").toList().size(), 1);

    // The master's effects are measured through; an effect of the master
    // reads as numbered channels.
    auto master = workspace->masterLayer();
    auto effect = Effect::effect();
    effect->setProcessor(QBLAudioProcessor::processorOfClass("InvertPhaseAudioProcessor"));
    master->insertEffects({effect}, IndexSet(0));
    // The switch and level turned down above must be restored first: the master's effect sits
    // behind them, so the burst has to get through at full height.
    layer->setEnabled(true);
    layer->setLevel(1.0f);
    const QVariantMap afterEffect = analyze(effect, {{"start", 0.0}, {"end", 1.0}});
    EXPECT_EQ(channelOf(afterEffect, 1).value("abbreviation"), "2");
    EXPECT_FLOAT_EQ(afterEffect.value("peak").toFloat(), 0.45f);
    // The burst has no sample below zero, so a negative maximum of -0.45 can come only from the
    // inverting effect. It shows that the tap lies after the effect.
    EXPECT_FLOAT_EQ(channelOf(afterEffect, 0).value("negativeMaximums").toList()[0].toMap().value("value").toFloat(), -0.45f);
}

TEST_F(Analyses, AnalogSimulationKeepsTheTimeLine)
{
    // An impulse on the range's last frame is reported at its second; one
    // just before the start is not counted.
    const double rate = 44100;
    // At 44100 the range 0.5 to 1.5 s covers frames 22050 to 66149. Frame 22049 is thus the last
    // one before it and 66149 the last one inside it.
    const Channels ch = makeChannels(2, 44100 * 2, [](size_t, size_t i) {
        return i == 22049 ? 0.9f : i == 66149 ? 0.8f : 0.0f;
    });
    const auto layer = addLayer(ch, rate);
    auto operation = job(layer, {{"start", 0.5}, {"end", 1.5}, {"analogSimulation", true}});
    // The simulation analyses at four times the layer's rate, 4 * 44100 = 176400, so times found
    // there have to be brought back to the layer's time line.
    EXPECT_EQ(operation->analysisSampleRate(), 176400);
    operation->start();
    QCoreApplication::processEvents();
    ASSERT_TRUE(operation->results());
    const QVariantMap peak = channelOf(*operation->results(), 0).value("peaks").toList()[0].toMap();
    // The allowance is two frames at the analysis rate, about 11 microseconds, which is less than
    // one frame of the source.
    EXPECT_NEAR(peak.value("location").toDouble(), 66149.0 / rate, 2.0 / 176400);
    EXPECT_NEAR(peak.value("value").toDouble(), 0.8, 0.1);
    // The impulse before the range is the higher one at 0.9, so a peak below 0.85 shows that it
    // was left out.
    EXPECT_LT(operation->results()->value("peak").toFloat(), 0.85f);
}

TEST_F(Analyses, LoudnessAgreesWithLibebur128AndFfmpeg)
{
    // 5.1 as L R C LFE LS RS: the LFE plays no role.
    const double rate = 48000;
    const Channels surround = makeChannels(6, size_t(rate * 12), [](size_t c, size_t i) {
        // The fourth level, the LFE's, is by far the highest. If that channel were counted, the
        // loudness would rise by several LU and miss the 0.2 tolerance.
        const double levels[] = {0.1, 0.08, 0.12, 0.5, 0.05, 0.03};
        return float(levels[c] * std::sin(2 * M_PI * (300.0 + 150.0 * double(c)) * double(i) / 48000.0));
    });
    workspace->setNumberOfChannels(6);
    // The abbreviations follow the same order as the role list given to the reference below;
    // changing one list means changing the other.
    const auto layer = addLayer(surround, rate, {"L", "R", "C", "LFE", "LS", "RS"});
    const QVariantMap r = analyze(layer, {{"start", 0.0}, {"end", 12.0}});
    const double reference = libebur128(surround, rate,
                                        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                                         EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND});
    EXPECT_NEAR(r.value("lufs").toDouble(), reference, 0.2);
    // "lu" is the distance from the -23 LUFS target: a reading of -30 LUFS gives -7 LU.
    EXPECT_NEAR(r.value("lu").toDouble(), r.value("lufs").toDouble() + 23, 1e-4);

    // A sox-made stereo programme: the job's "lufs" against ffmpeg's ebur128.
    QTemporaryDir dir;
    const QString file = dir.filePath("programme.wav");
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                      {"-V1", "-n", "-r", "48000", "-c", "2", "-b", "24", file, "synth", "20", "pinknoise", "sine",
                       "440", "tremolo", "0.5", "60", "gain", "-12"}),
              0);
    Channels stereo(2);
    for (int c = 0; c < 2; ++c) {
        // remix picks one channel, numbered from 1, so the output is already a plain run of floats
        // and needs no de-interleaving.
        const QByteArray raw = runToolForOutput("sox", {file, "-t", "f32", "-", "remix", QString::number(c + 1)});
        stereo[size_t(c)].resize(size_t(raw.size()) / sizeof(float));
        std::memcpy(stereo[size_t(c)].data(), raw.constData(), size_t(raw.size()));
    }
    // The workspace was set to six channels for the surround part and has to go back to two before
    // the stereo layer is measured.
    workspace->setNumberOfChannels(2);
    const auto programme = addLayer(stereo, 48000, {"L", "R"});
    const QVariantMap measured = analyze(programme, {{"start", 0.0}, {"end", 20.0}});
    int code = -1;
    // ffmpeg writes its log to standard error, so the shell redirects it into the output that is
    // read here.
    const QString log = QString::fromUtf8(runToolForOutput(
        "/bin/sh", {"-c", "ffmpeg -nostats -hide_banner -i '" + file + "' -af ebur128 -f null - 2>&1"}, &code));
    ASSERT_EQ(code, 0);
    const QRegularExpression integrated(R"(I:\s+(-?[0-9.]+) LUFS)");
    QRegularExpressionMatch match;
    // The filter prints running values before its summary, and the last match is the final
    // integrated loudness.
    for (auto it = integrated.globalMatch(log); it.hasNext();)
        match = it.next();
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    EXPECT_NEAR(measured.value("lufs").toDouble(), match.captured(1).toDouble(), 0.2);
}

TEST_F(Analyses, AShortItemsLoudnessIsItsOwn)
{
    // One second of sox's repeatable pink noise: no block of the silence
    // before it counts.
    QTemporaryDir dir;
    const QString file = dir.filePath("short.wav");
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-R", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "24", file,
                                                               "synth", "1", "pinknoise", "gain", "-12"}),
              0);
    const QByteArray raw = runToolForOutput("sox", {file, "-t", "f32", "-"});
    // Bytes divided by the float size and by two channels give frames: 384000 bytes are 48000
    // frames, one second.
    Channels stereo(2, std::vector<float>(size_t(raw.size()) / sizeof(float) / 2));
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    for (size_t i = 0; i < stereo[0].size(); ++i)
        for (size_t c = 0; c < 2; ++c)
            stereo[c][i] = samples[2 * i + c];
    workspace->setNumberOfChannels(2);
    const auto layer = addLayer(stereo, 48000, {"L", "R"});
    const QVariantMap r = analyze(layer, {{"start", 0.0}, {"end", 1.0}});
    // One second holds just seven 400 ms loudness blocks at 100 ms steps. A block reaching into
    // the silence before the item would lower the mean noticeably, hence the tight tolerance of
    // 0.05.
    EXPECT_NEAR(r.value("lufs").toDouble(), libebur128(stereo, 48000, {EBUR128_LEFT, EBUR128_RIGHT}), 0.05);
}

TEST_F(Analyses, FailuresAndCancellation)
{
    // No sample rate (a layer without audio) and no source are errors of the run.
    const auto empty = addLayer({}, 48000);
    auto silent = job(empty, {{"start", 0.0}, {"end", 1.0}});
    silent->start();
    ASSERT_TRUE(silent->error());
    EXPECT_EQ(silent->error()->code(), AnalyzeOperation::NoSampleRate);
    EXPECT_FALSE(silent->results());
    auto none = job(nullptr, {});
    none->start();
    ASSERT_TRUE(none->error());
    EXPECT_EQ(none->error()->code(), AnalyzeOperation::NoSource);

    // Cancelled while running: no results, no error.
    const auto layer = addLayer(makeChannels(2, 48000 * 5, [](size_t, size_t i) { return float(i % 100) / 200.0f; }), 48000);
    auto cancelled = job(layer, {{"start", 0.0}, {"end", 5.0}});
    // The cancel comes before start() on the same thread, so the outcome doesn't depend on timing.
    // A cancelled job leaves both results and error unset, and code that reads results must check
    // them even when there is no error.
    cancelled->cancel();
    cancelled->start();
    QCoreApplication::processEvents();
    EXPECT_FALSE(cancelled->results());
    EXPECT_FALSE(cancelled->error());
}

namespace {

// Collects notifications while it lives and puts the earlier hook back when destroyed. The hook
// captures this, so the object must stay where it was made; list is declared before old so that it
// exists once the hook is installed.
struct Notified {
    QList<UserNotification> list;
    UserNotifications::Hook old = UserNotifications::setRecordingHook([this](const UserNotification& n) {
        EXPECT_TRUE(isMainThread());
        list.append(n);
    });
    ~Notified() { UserNotifications::setRecordingHook(old); }
};

// The script's outcome: the object it was resumed with, or the error number.
std::pair<ScriptableObjectPtr, int> outcome(const std::shared_ptr<ScriptCommand>& command)
{
    // A script resumed with an error surfaces as a ScriptException from the wait. The caller gets
    // either an object with error 0, or null with the error number.
    try {
        return {command->waitState()->wait(5).objectValue(), 0};
    } catch (const ScriptException& e) {
        return {nullptr, e.error.number};
    }
}

}  // namespace

TEST_F(Analyses, RecordsTakeResultsResumeOnceAndNotify)
{
    const auto layer = addLayer(makeChannels(2, 48000, [](size_t c, size_t i) {
        return float((c ? 0.3 : 0.6) * std::sin(0.02 * double(i)));
    }), 48000);
    OperationQueue queue;
    Notified notified;
    struct Case {
        const char* name;
        ScriptableObjectPtr source;
        bool cancel;
        int error;
    };
    // The list is built before the loop starts, so the layer without audio is already in the
    // workspace during the first case.
    for (const Case& c : {Case{"done", layer, false, 0}, Case{"cancelled", layer, true, 1280},
                          Case{"failed", addLayer({}, 48000), false, 1201}}) {
        SCOPED_TRACE(c.name);
        notified.list.clear();
        auto command = std::make_shared<ScriptCommand>();
        // The command is suspended before the job gets it, so the wait in outcome() ends by the
        // job's doing.
        command->suspendExecution();
        const Analysis::Started started =
            Analysis::start(c.source, {{"start", 0.0}, {"end", 1.0}, {"scriptCommand", AssetJob::scriptCommandValue(command)}},
                            {{"name", "Created"}, {"rangeLocation", 0.0}, {"rangeLength", 1.0}, {"sampleRate", 48000.0}});
        const auto record = started.record;
        const auto operation = started.operation;
        EXPECT_EQ(record->operation(), operation);
        EXPECT_EQ(record->length(), 1.0);
        // start() returns a linked pair but doesn't queue the operation. That leaves room to put
        // the record into the workspace, and to cancel, before the job can run.
        workspace->insertRecords(Workspace::Kind::Analysis, {record}, IndexSet(workspace->countOfRecords(Workspace::Kind::Analysis)));
        if (c.cancel)
            operation->cancel();
        queue.addOperation(operation);
        // The record lets go of its operation once the outcome has reached it, so a null operation
        // is the sign to wait for. Events must be pumped meanwhile, as delivery needs this thread.
        pumpUntil([&] { return !record->operation(); });
        const auto [object, error] = outcome(command);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(object, c.error ? nullptr : record);
        // A failure notifies the user just as a success does; a cancelled job stays silent.
        EXPECT_EQ(notified.list.size(), c.cancel ? 0 : 1);
        if (c.error) {
            // The creation values stay.
            EXPECT_EQ(record->countOfChannels(), 0);
            EXPECT_EQ(record->rms(), 0.0f);
            EXPECT_EQ(record->name(), "Created");
            continue;
        }
        EXPECT_EQ(notified.list[0].title, QBLLocalizedString("Analysis_notification_title"));
        ASSERT_EQ(record->countOfChannels(), 2);
        EXPECT_EQ(record->objectInChannelsAtIndex(1)->title(), "Channel name 1");
        // Amplitude 0.6 gives an RMS of 0.6 / sqrt(2), about 0.424, and proves that the louder
        // first channel kept its place.
        EXPECT_NEAR(record->objectInChannelsAtIndex(0)->rms(), 0.6 / std::sqrt(2.0), 0.01);
        EXPECT_NEAR(record->peak(), 0.6, 0.001);
        EXPECT_GT(record->difference(), -1.0f);
        EXPECT_LT(record->lufs(), 0.0f);

        // Saved form round trip, through a workspace reopened from it.
        const QVariantMap saved = record->properties();
        auto reopened = Workspace::workspace();
        // The saved map goes in under "analyses", and reading it back must give an equal map, so
        // no key may be lost or added on the way.
        reopened->setProperties(QVariantMap{{"analyses", QVariantList{saved}}});
        ASSERT_EQ(reopened->countOfRecords(Workspace::Kind::Analysis), 1);
        const auto copy = std::dynamic_pointer_cast<Analysis>(reopened->records(Workspace::Kind::Analysis)[0]);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->properties(), saved);
        EXPECT_FALSE(saved.contains("description"));  // never set: left out, not null

        // Results without "difference" keep the record's.
        QVariantMap results = saved;
        results.remove("difference");
        results.insert("rms", 0.25);
        copy->setProperties(results);
        EXPECT_EQ(copy->difference(), record->difference());
        EXPECT_EQ(copy->rms(), 0.25f);
        // Wrong types are skipped.
        const quint64 clips = copy->totalClipEvents();
        // 1e30 doesn't fit into 64 bits, so the old count stays and isn't clamped to the largest
        // value.
        copy->setProperties({{"name", 5}, {"sampleRate", "fast"}, {"channels", "none"}, {"totalClipEvents", 1e30}});
        EXPECT_EQ(copy->name(), "Created");
        EXPECT_EQ(copy->totalClipEvents(), clips);
        EXPECT_EQ(copy->countOfChannels(), 2);

        // Specifiers: the record among the workspace's analyses, a negative
        // maximum in its own list.
        const auto channel = record->objectInChannelsAtIndex(1);
        // objectIn() counts from 0 and specifiers count from 1, so the element at 3 reports index
        // 4.
        const auto negative = channel->objectIn(AnalysisChannel::NegativeMaximums, 3);
        const ScriptSpecifierRef specifier = negative->objectSpecifier();
        ASSERT_TRUE(specifier);
        EXPECT_EQ(specifier->key(), "negativeMaximums");
        EXPECT_EQ(specifier->index(), 4);
        EXPECT_EQ(record->objectSpecifier()->key(), "analyses");

        // Renaming is undoable; the same name records nothing.
        endTurn();
        record->setName("Created");
        EXPECT_FALSE(workspace->undoManager()->canUndo());
        record->setName("Renamed");
        endTurn();
        workspace->undoManager()->undo();
        EXPECT_EQ(record->name(), "Created");
    }

    // A record removed from its workspace lets go of its job: the script
    // waits on, and the record keeps its creation values.
    auto command = std::make_shared<ScriptCommand>();
    command->suspendExecution();
    auto record = Analysis::analysis();
    workspace->insertRecords(Workspace::Kind::Analysis, {record}, IndexSet(0));
    auto operation = job(layer, {{"start", 0.0}, {"end", 1.0}, {"scriptCommand", AssetJob::scriptCommandValue(command)}});
    // The order matters: the record is in the workspace and holds the job before it is removed, so
    // it is the removal that must cut the link.
    record->setOperation(operation);
    workspace->removeRecordsAtIndexes(Workspace::Kind::Analysis, IndexSet(0));
    EXPECT_FALSE(record->operation());
    queue.addOperation(operation);
    // Waiting blocks this thread, so anything the job posted to it is still pending. The event
    // pass then gives a late delivery its chance before the record is checked.
    operation->waitUntilFinished();
    QCoreApplication::processEvents();
    EXPECT_EQ(record->countOfChannels(), 0);
}

// The thread sanitizer's test: three analyses on one queue while this thread
// edits their layers, polls progress, cancels one and removes a record.
TEST_F(Analyses, ThreeOnOneQueueWhileTheMainThreadWorks)
{
    // The layers differ in amplitude, 0.2, 0.4 and 0.6, and are all in place before a job is
    // queued.
    QList<LayerPtr> layers;
    for (int i = 0; i < 3; ++i)
        layers.append(addLayer(makeChannels(2, 48000 * 3, [i](size_t c, size_t t) {
            return float(0.2 * (i + 1) * std::sin(0.001 * double(t * (c + 1))));
        }), 48000));
    OperationQueue queue;
    QList<std::shared_ptr<Analysis>> records;
    QList<std::shared_ptr<AnalyzeOperation>> jobs;
    for (int i = 0; i < 3; ++i) {
        auto record = Analysis::analysis();
        workspace->insertRecords(Workspace::Kind::Analysis, {record}, IndexSet(i));
        jobs.append(job(layers[i], {{"start", 0.0}, {"end", 3.0}}));
        // The record gets its job before the queue does, so no job can finish without a record to
        // take its results.
        record->setOperation(jobs.back());
        records.append(record);
    }
    for (const auto& j : jobs)
        queue.addOperation(j);
    float progress = 0;
    // A finished job isn't enough to stop: its results still have to reach the record on this
    // thread. The loop therefore also waits until no record holds an operation.
    for (int turn = 0; !std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->isFinished(); })
                       || std::any_of(records.begin(), records.end(), [](const auto& r) { return r->operation(); });
         ++turn) {
        for (const auto& j : jobs)
            progress += j->progress();
        if (turn == 0) {
            // The jobs are already queued, so this cancel races with the run and job 1 may still
            // complete.
            jobs[1]->cancel();
            workspace->removeRecordsAtIndexes(Workspace::Kind::Analysis, IndexSet(2));
        }
        // The live layers change under the copies.
        layers[turn % 3]->setLevel(float(turn % 10) / 10.0f);
        layers[0]->objectInChannelsAtIndex(0)->setName(QString("Turn %1").arg(turn));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Bounds the loop, so a job that hangs or a record that keeps its operation fails the test
        // instead of blocking it.
        ASSERT_LT(turn, 100000);
    }
    EXPECT_GE(progress, 0);
    EXPECT_EQ(records[0]->countOfChannels(), 2);
    // Either outcome of the race is accepted, but record and job must agree: two channels if the
    // job has results, none otherwise.
    EXPECT_EQ(records[1]->countOfChannels(), jobs[1]->results() ? 2 : 0);
    EXPECT_EQ(records[2]->countOfChannels(), 0);  // removed before it finished
    QCoreApplication::processEvents();
}

TEST_F(Analyses, TheRecordsMakerStartsAnalyses)
{
    const auto layer = addLayer(makeChannels(2, 4800, [](size_t, size_t i) { return 0.1f * float(i % 5); }), 48000);
    // The maker is looked up by kind, which lets callers start a job without naming the Analysis
    // class.
    const auto maker = WorkspaceRecord::jobMaker(WorkspaceRecord::Kind::Analysis);
    ASSERT_TRUE(maker);
    WorkspaceRecord::JobRequest request;
    request.source = layer;
    // Instructions go to the job and fields to the record, as its values until results arrive.
    request.instructions = {{"start", 0.0}, {"end", 0.1}};
    request.fields = {{"name", "Layer 1"}, {"rangeLength", 0.1}};
    const WorkspaceRecord::Job made = maker(request);
    const auto record = std::dynamic_pointer_cast<Analysis>(made.record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name(), "Layer 1");
    EXPECT_EQ(record->operation(), made.operation);
    // The maker leaves starting to its caller. Run directly on this thread, the job still hands
    // over its results through the event loop, so the pump is needed here too.
    made.operation->start();
    pumpUntil([&] { return !record->operation(); });
    EXPECT_EQ(record->countOfChannels(), 2);
}

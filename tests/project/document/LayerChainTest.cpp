/*
 * Checks how a layer's processors are joined into a stream and what comes out of it. Samples
 * synthesised by the sox tool become assets of a layer, LayerChain::assemble links that layer to
 * one mixer input, and an offline head pulls blocks through generator, converter, effects, fader,
 * router, hinge and mixer. Levels and sums are compared with sox's rendering of the same samples
 * to within one 24-bit step, a rate conversion by onset and RMS. Wiring is checked on its own, bus
 * by bus, from both the connection's side and the processor's. Rendering tests need sox to be
 * runnable on the machine.
 */
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "platform/audiounits/AudioUnitTypes.h"
#include "platform/audiounits/Lv2Units.h"
#include "platform/foundation/PropertyList.h"
#include "project/document/Effect.h"
#include "project/document/LayerChain.h"
#include "project/document/Shape.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/processors/TNZConverterAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace DocumentTest;

namespace {

// Before the first search of the unit registry.
const bool lv2PathSet = [] {
    // Runs while the globals are initialized, ahead of main and so ahead of every test body. The
    // last argument replaces an LV2_PATH already in the environment, so the plug-ins found don't
    // depend on the user's own setup.
    setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR, 1);
    return true;
}();

// Both ends of a connection.
struct Ends {
    // Plain pointers used only for comparison; they own nothing. A null one means that this end of
    // the connection is not attached.
    QBLAudioOutputBus* from;
    QBLAudioInputBus* to;
};

Ends endsOf(const std::shared_ptr<QBLAudioConnection>& connection)
{
    return {connection->outputBus().get(), connection->inputBus().get()};
}

// A null `from` or `to` demands that this end is open, not that it is ignored. For an attached end
// both directions must agree: the connection names the processor's first bus and that bus names
// the connection. The ASSERT comes before the bus is dereferenced, so a null bus ends this helper
// with a failure instead of a crash; the calling test still goes on.
void expectWired(const std::shared_ptr<QBLAudioConnection>& connection, QBLAudioProcessor* from, QBLAudioProcessor* to)
{
    const Ends ends = endsOf(connection);
    if (from) {
        ASSERT_EQ(ends.from, from->outputBuses().at(0).get());
        EXPECT_EQ(ends.from->connection(), connection);
    } else {
        EXPECT_EQ(ends.from, nullptr);
    }
    if (to) {
        ASSERT_EQ(ends.to, to->inputBuses().at(0).get());
        EXPECT_EQ(ends.to->connection(), connection);
    } else {
        EXPECT_EQ(ends.to, nullptr);
    }
}

QByteArray sox(const QStringList& arguments, const QByteArray& input = {})
{
    // Starts at -1 so that a run that never stores an exit code fails the check below too. The
    // check is not fatal, and the caller gets whatever output there was.
    int code = -1;
    const QByteArray out = runToolForOutput(QStringLiteral("sox"), arguments, &code, input);
    EXPECT_EQ(code, 0) << arguments.join(QLatin1Char(' ')).toStdString();
    return out;
}

// Raw data has no header, so sox must be told rate, channels, encoding and width for each raw
// file. These options apply to the file name that follows them, which is why callers put the list
// directly before "-" or a path. QString::number keeps six significant digits, enough for 44100
// and 48000.
const QStringList RawFloat(double rate)
{
    return {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QString::number(rate),
            QStringLiteral("-c"), QStringLiteral("1"),   QStringLiteral("-e"), QStringLiteral("floating-point"),
            QStringLiteral("-b"), QStringLiteral("32")};
}

// Mono float samples made by sox's synth: `effects` after "synth".
QByteArray synth(double rate, const QStringList& effects)
{
    // With -n sox reads no input and synth supplies the signal; the "-" after the format sends the
    // raw floats to standard output, where they are collected.
    QStringList arguments{QStringLiteral("-n")};
    arguments += RawFloat(rate);
    arguments += QStringLiteral("-");
    arguments += QStringLiteral("synth");
    arguments += effects;
    return sox(arguments);
}

// Unpacks little-endian 24-bit samples, three bytes each; one or two bytes left over at the end
// are dropped.
std::vector<int32_t> int24(const QByteArray& bytes)
{
    std::vector<int32_t> out(size_t(bytes.size() / 3));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (size_t i = 0; i < out.size(); ++i) {
        int32_t v = int32_t(p[3 * i]) | int32_t(p[3 * i + 1]) << 8 | int32_t(p[3 * i + 2]) << 16;
        // Bit 23 is the sign, so values with it set move down by 2^24. Bytes FF FF FF give
        // 16777215 - 16777216 = -1, and 00 00 80 give -8388608, while FF FF 7F stays 8388607.
        out[i] = v & 0x800000 ? v - 0x1000000 : v;
    }
    return out;
}

// As sox writes 24-bit integers without dither: scaled, rounded, clipped.
int32_t toInt24(float x)
{
    // Scales by 2^23 in double, where the product of a float is exact, so the only rounding is the
    // one asked for here. 0.5 becomes 4194304, and 1.0 becomes 8388608, which the clamp lowers to
    // 8388607 because the positive range is one step shorter than the negative one.
    const double v = std::nearbyint(double(x) * 8388608.0);
    return int32_t(std::clamp(v, -8388608.0, 8388607.0));
}

std::vector<float> floats(const QByteArray& bytes)
{
    // Whole samples only: the division drops an incomplete last float. Copying the bytes avoids
    // reading floats through a pointer that may not be aligned for them.
    std::vector<float> out(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

// A mono layer of one edit playing the samples from 0 s, routed to output 0.
LayerPtr layerOver(const std::shared_ptr<QBLAudioArrangementAssetController>& controller, const QByteArray& samples,
                   double rate)
{
    auto layer = makeLayer(1);
    layer->arrangement()->setAssetController(controller);
    QString key;
    // The controller holds the samples and hands back a key; the edit finds them by that key
    // alone. Several layers can therefore share one controller, each with its own key.
    controller->addAssetData(samples, rate, &key);
    // The edit lasts exactly as long as its samples, at four bytes per float: 48000 bytes at 48000
    // Hz are 12000 frames, or 0.25 s. A layer at another rate has to divide by its own rate, not
    // by the graph's.
    auto edit = makeEdit(0, double(samples.size() / 4) / rate);
    edit->setAssetKey(key);
    layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    layer->objectInChannelsAtIndex(0)->setOutputChannelIndexes({0});
    return layer;
}

// Layers -> layer mixer -> offline head at 48 kHz, mono.
struct OfflineGraph {
    std::shared_ptr<QBLAudioStream> stream = std::make_shared<QBLAudioStream>();
    std::shared_ptr<QBLMixerAudioProcessor> mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
    std::shared_ptr<GraphTestOfflineHead> head = QBLAudioProcessor::create<GraphTestOfflineHead>();
    QList<LayerPtr> layers;

    uint64_t channels;

    // Builds the graph from the output back to the layers: mixer and head are joined first, then
    // each layer's chain is assembled onto the mixer input with the layer's own index. `outputs`
    // sets the channel count of the head and of each chain. The stream is not initialized here but
    // in the render methods.
    explicit OfflineGraph(const QList<LayerPtr>& list, uint64_t outputs = 1)
        : layers(list)
        , channels(outputs)
    {
        head->sampleRate = 48000;
        head->channels = channels;
        stream->addProcessorsObject(mixer);
        stream->addProcessorsObject(head);
        auto out = std::make_shared<QBLAudioConnection>();
        stream->addConnectionsObject(out);
        stream->connectOutputBus(mixer->outputBuses().at(0), out);
        stream->connectInputBus(head->inputBuses().at(0), out);
        stream->setRenderHeadProcessor(head);
        // The input buses have to exist before the loop below asks for bus i.
        EXPECT_TRUE(mixer->setNumberOfInputBuses(uint64_t(layers.size())));
        for (qsizetype i = 0; i < layers.size(); ++i) {
            QBLErrorRef error;
            EXPECT_TRUE(LayerChain::assemble(*stream, *layers[i], mixer->inputBuses().at(size_t(i)), channels, &error));
        }
    }
    // Returns channel 0 only. Frames are pulled in blocks of at most 512, the last one shorter:
    // 12000 frames take 23 full blocks and one of 224.
    std::vector<float> render(uint64_t frames)
    {
        EXPECT_TRUE(stream->initialize());
        std::vector<float> out;
        while (out.size() < frames) {
            const uint64_t n = std::min<uint64_t>(frames - out.size(), 512);
            const QBLAudioBufferList& buffer = head->pull(n);
            out.insert(out.end(), buffer.channel(0), buffer.channel(0) + n);
        }
        return out;
    }
    // Every channel, one block after another.
    std::vector<float> renderAll(uint64_t frames)
    {
        EXPECT_TRUE(stream->initialize());
        std::vector<float> out;
        // Counts frames, not stored values, because each block adds n values per channel. With two
        // channels the result holds 512 samples of channel 0, then 512 of channel 1, then the next
        // block, so 24000 frames give 48000 values. Two results can be compared only if both were
        // made with the same channel count and block size.
        for (uint64_t done = 0; done < frames;) {
            const uint64_t n = std::min<uint64_t>(frames - done, 512);
            const QBLAudioBufferList& buffer = head->pull(n);
            for (uint64_t c = 0; c < channels; ++c)
                out.insert(out.end(), buffer.channel(size_t(c)), buffer.channel(size_t(c)) + n);
            done += n;
        }
        return out;
    }
};

std::vector<int32_t> asInt24(const std::vector<float>& samples)
{
    std::vector<int32_t> out;
    for (const float x : samples)
        out.push_back(toInt24(x));
    return out;
}

void expectSameInt24(const std::vector<int32_t>& ours, const std::vector<int32_t>& reference)
{
    ASSERT_EQ(ours.size(), reference.size());
    // Remembers the frame with the largest difference, so a bad render gives one failure that
    // names its worst frame instead of one per sample. A difference of 1 is accepted because the
    // two sides may round a sample to neighbouring steps.
    size_t worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (std::abs(ours[i] - reference[i]) > std::abs(ours[worst] - reference[worst]))
            worst = i;
    EXPECT_LE(std::abs(ours[worst] - reference[worst]), 1) << "frame " << worst;
}

}  // namespace

TEST(LayerChain, ANewLayerIsWiredEndToEndAndANewConverterTakesTheGeneratorsSide)
{
    const auto layer = Layer::layer();
    QBLAudioProcessor* const generator = layer->arrangementGenerator().get();
    // The hinge output, the router output and the fader input each have one open end in a new
    // layer. They are closed only by assembling, which supplies the mixer bus and knows which
    // effects stand before the fader.
    expectWired(layer->hingeOutputConnection(), layer->hingeProcessor().get(), nullptr);
    expectWired(layer->routerOutputConnection(), layer->routerProcessor().get(), nullptr);
    expectWired(layer->faderToRouterConnection(), layer->faderProcessor().get(), layer->routerProcessor().get());
    expectWired(layer->faderInputConnection(), nullptr, layer->faderProcessor().get());
    expectWired(layer->arrangementToConverterConnection(), generator, layer->converterProcessor().get());
    const auto* builtIn = dynamic_cast<APLConverterAudioProcessor*>(layer->converterProcessor().get());
    ASSERT_TRUE(builtIn);
    EXPECT_TRUE(builtIn->isLatencyCompensationEnabled());
    EXPECT_EQ(layer->arrangementGenerator()->arrangement(), layer->arrangement());

    // A processor that converts no rate is refused; a converter takes the slot.
    EXPECT_FALSE(layer->setConverterProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>()));
    auto converter = QBLAudioProcessor::create<TNZConverterAudioProcessor>();
    ASSERT_TRUE(layer->setConverterProcessor(converter));
    EXPECT_EQ(layer->converterProcessor(), converter);
    // The new converter must be attached to the same layer link the built-in one used, and
    // exchanging it must leave the links further down the chain alone.
    expectWired(layer->arrangementToConverterConnection(), generator, converter.get());
    expectWired(layer->faderToRouterConnection(), layer->faderProcessor().get(), layer->routerProcessor().get());

    // Neither the master layer nor a copy shares the chain.
    EXPECT_EQ(MasterLayer::masterLayer()->converterProcessor(), nullptr);
    const auto copy = layer->copy();
    EXPECT_NE(copy->faderProcessor(), layer->faderProcessor());
    EXPECT_NE(copy->arrangementToConverterConnection(), layer->arrangementToConverterConnection());
    // The copied generator has to play the copied arrangement; if it still pointed at the
    // original's, edits to one layer would be heard in the other.
    EXPECT_EQ(copy->arrangementGenerator()->arrangement(), copy->arrangement());
}

TEST(LayerChain, OutputChannelsComeFromTheWorkspaceElseTheWidestLayerButAtLeastTwo)
{
    WorkspaceFixture f;
    const auto mono = f.addLayer(1);
    // One channel is raised to the minimum of two. The five-channel layer then widens the result
    // even though the question is asked for the mono layer, and the workspace's own setting of 3
    // wins over that wider layer. With neither workspace nor layer the minimum remains.
    EXPECT_EQ(LayerChain::outputChannelCount(f.workspace.get(), mono.get()), 2u);
    f.addLayer(5);
    EXPECT_EQ(LayerChain::outputChannelCount(f.workspace.get(), mono.get()), 5u);
    f.workspace->setNumberOfChannels(3);
    EXPECT_EQ(LayerChain::outputChannelCount(f.workspace.get(), mono.get()), 3u);
    EXPECT_EQ(LayerChain::outputChannelCount(nullptr, nullptr), 2u);
}

TEST(LayerChain, LevelAndSumOfLayersMatchSox)
{
    // Peaks of 0.6 and 0.3 add up to at most 0.9, so the sum of both layers stays below full scale
    // and clipping can't hide a wrong level.
    const QByteArray a = synth(48000, {QStringLiteral("0.25"), QStringLiteral("sine"), QStringLiteral("997"),
                                       QStringLiteral("vol"), QStringLiteral("0.6")});
    const QByteArray b = synth(48000, {QStringLiteral("0.25"), QStringLiteral("square"), QStringLiteral("200"),
                                       QStringLiteral("vol"), QStringLiteral("0.3")});
    const uint64_t frames = uint64_t(a.size() / 4);
    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    // Ends with "-" for standard output, so effects such as "vol" must be appended after this
    // list. Rate and channel count are left out, which makes sox take them from its input.
    const QStringList toInt24Args{QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"), QStringLiteral("signed"),
                                  QStringLiteral("-b"), QStringLiteral("24"),  QStringLiteral("-")};

    {
        auto layer = layerOver(controller, a, 48000);
        layer->setLevel(0.5f);
        OfflineGraph graph({layer});
        // -D turns off sox's dither. Its random noise would otherwise change the lowest bits and
        // make the one-step comparison meaningless.
        const QByteArray reference =
            sox(QStringList{QStringLiteral("-D")} + RawFloat(48000) + QStringList{QStringLiteral("-")} + toInt24Args
                    + QStringList{QStringLiteral("vol"), QStringLiteral("0.5")},
                a);
        expectSameInt24(asInt24(graph.render(frames)), int24(reference));
    }

    // Mixing needs two inputs and standard input can carry only one, so both signals go to files.
    // Each QFile closes at the end of its loop pass, which flushes the data before sox opens it,
    // and the directory is deleted with `dir`.
    QTemporaryDir dir;
    const QString fileA = dir.filePath(QStringLiteral("a.f32")), fileB = dir.filePath(QStringLiteral("b.f32"));
    for (const auto& [path, bytes] : {std::pair{fileA, a}, std::pair{fileB, b}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // When mixing with -m, sox lowers each input to 1/n of its level unless a volume is given. The
    // explicit "-v 1" before each input keeps the plain sum that the layer mixer is expected to
    // produce.
    auto mixed = [&](const QStringList& inputs) {
        QStringList arguments{QStringLiteral("-D"), QStringLiteral("-m")};
        for (const QString& path : inputs)
            arguments += QStringList{QStringLiteral("-v"), QStringLiteral("1")} + RawFloat(48000) + QStringList{path};
        return int24(sox(arguments + toInt24Args));
    };
    // The disabled layer is still assembled onto its mixer bus, so the first pass shows that its
    // presence neither adds signal nor changes the other layer. The expected result is then simply
    // `a`, converted without sox.
    for (const bool enabled : {false, true}) {
        auto first = layerOver(controller, a, 48000);
        auto second = layerOver(controller, b, 48000);
        second->setEnabled(enabled);
        OfflineGraph graph({first, second});
        const auto ours = asInt24(graph.render(frames));
        if (enabled)
            expectSameInt24(ours, mixed({fileA, fileB}));
        else
            expectSameInt24(ours, asInt24(floats(a)));
    }
}

TEST(LayerChain, A44100LayerInA48000GraphMatchesSoxRateAndReportsItsLatency)
{
    // 0.1 s of silence, then a 1 kHz sine.
    const QByteArray samples = synth(44100, {QStringLiteral("0.4"), QStringLiteral("sine"), QStringLiteral("1000"),
                                             QStringLiteral("vol"), QStringLiteral("0.5"), QStringLiteral("pad"),
                                             QStringLiteral("0.1"), QStringLiteral("0")});
    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    auto layer = layerOver(controller, samples, 44100);
    EXPECT_EQ(layer->sampleRate(), 44100.0);
    OfflineGraph graph({layer});
    // The 0.1 s of padding and 0.4 s of sine make 22050 frames at 44100 Hz, which become 24000 at
    // 48000 Hz.
    const auto ours = graph.render(48000 / 2);
    EXPECT_EQ(layer->converter()->inSampleRate(), 44100.0);
    // The reported latency is the sum of what converter and hinge report. It must not be zero
    // here, otherwise the onset check below would say nothing about its compensation.
    EXPECT_EQ(layer->latencyOfEffects(), layer->converterProcessor()->latency() + layer->hingeProcessor()->latency());
    EXPECT_GT(layer->latencyOfEffects(), 0u);

    const auto reference =
        floats(sox(RawFloat(44100) + QStringList{QStringLiteral("-")} + RawFloat(48000)
                       + QStringList{QStringLiteral("-"), QStringLiteral("rate"), QStringLiteral("-v"), QStringLiteral("48k")},
                   samples));
    // First frame louder than 0.01, or -1 if there is none. The sine starts near frame 4800 and
    // climbs by about 0.065 in its first step at 48 kHz, so it passes the threshold almost at
    // once. Agreement within one frame shows that the converter's delay doesn't shift the layer in
    // time.
    auto onset = [](const std::vector<float>& x) {
        for (size_t i = 0; i < x.size(); ++i)
            if (std::abs(x[i]) > 0.01f)
                return int64_t(i);
        return int64_t(-1);
    };
    EXPECT_NEAR(double(onset(ours)), double(onset(reference)), 1.0);
    // Level of the steady part of the sine.
    auto rms = [](const std::vector<float>& x, size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += double(x[i]) * double(x[i]);
        return std::sqrt(sum / double(to - from));
    };
    // Frames 9600 to 19200 cover 0.2 s to 0.4 s, clear of both the onset at 0.1 s and the end at
    // 0.5 s. They hold 200 whole periods of 48 frames, so a small phase difference doesn't affect
    // the RMS. The limit of 0.01 dB is a level error of about 0.12 %.
    const double ratio = rms(ours, 9600, 19200) / rms(reference, 9600, 19200);
    EXPECT_NEAR(20 * std::log10(ratio), 0.0, 0.01);
}

namespace {

EffectPtr effectWithSettings(const QVariantMap& settings)
{
    // The "class" entry selects the processor the effect runs. Refused settings are reported as a
    // failure, but the effect is returned all the same.
    auto effect = Effect::effect();
    EXPECT_TRUE(effect->setSettings(settings));
    return effect;
}

// The LV2 test plug-in (a gain behind a delay that it reports as latency).
EffectPtr lv2Effect()
{
    // The subtype is computed from the plug-in's URI instead of being written as a number. Finding
    // the plug-in depends on the LV2_PATH set at the top.
    return effectWithSettings(
        {{QStringLiteral("class"), QStringLiteral("APLAudioUnitAudioProcessor")},
         {QStringLiteral("componentType"), int32_t(kAudioUnitType_Effect)},
         {QStringLiteral("componentSubType"), int32_t(Lv2Units::subtypeForURI("urn:sonavel:test-gain-delay"))},
         {QStringLiteral("componentManufacturer"), int32_t(Lv2Units::kManufacturer)}});
}

}  // namespace

TEST(LayerChain, EffectsSitBetweenConverterAndFaderAfterEveryReassembly)
{
    const auto layer = makeLayer(1);
    const auto first = effectWithSettings({{QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")}});
    const auto second = effectWithSettings({{QStringLiteral("class"), QStringLiteral("QBLFaderAudioProcessor")}});
    auto stream = std::make_shared<QBLAudioStream>();
    auto mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
    stream->addProcessorsObject(mixer);
    // Taken once and compared after every reassembly, so the checks also prove that the layer
    // keeps the same processors and only the links move.
    auto* const converter = layer->converterProcessor().get();
    auto* const fader = layer->faderProcessor().get();
    auto* const hinge = layer->hingeProcessor().get();
    // The links that no effect may disturb, from the generator to the converter and from the fader
    // on to the mixer.
    auto checkFixedLinks = [&] {
        expectWired(layer->routerOutputConnection(), layer->routerProcessor().get(), hinge);
        ASSERT_EQ(layer->hingeOutputConnection()->inputBus(), mixer->inputBuses().at(0));
        expectWired(layer->faderToRouterConnection(), fader, layer->routerProcessor().get());
        expectWired(layer->arrangementToConverterConnection(), layer->arrangementGenerator().get(), converter);
    };
    // Disassembling first takes the previous chain out of the stream. Without it the counts at the
    // end could include processors of effects that have left the layer.
    auto reassemble = [&] {
        LayerChain::disassemble(*stream, *layer);
        ASSERT_TRUE(LayerChain::assemble(*stream, *layer, mixer->inputBuses().at(0), 1));
    };
    ASSERT_TRUE(LayerChain::assemble(*stream, *layer, mixer->inputBuses().at(0), 1));

    layer->insertEffects({first, second}, IndexSet(IndexSet::Range{0, 2}));
    reassemble();
    checkFixedLinks();
    expectWired(first->connection(), converter, first->processor().get());
    expectWired(second->connection(), first->processor().get(), second->processor().get());
    expectWired(layer->faderInputConnection(), second->processor().get(), fader);
    EXPECT_TRUE(stream->memberOfProcessors(first->processor().get()));
    EXPECT_TRUE(stream->memberOfConnections(second->connection().get()));

    // The first leaves: it is out of the graph, its own link stays.
    layer->removeEffectsAtIndexes(IndexSet(0));
    reassemble();
    checkFixedLinks();
    // The second effect keeps its own connection; only the source end moves, from the removed
    // effect to the converter.
    expectWired(second->connection(), converter, second->processor().get());
    expectWired(layer->faderInputConnection(), second->processor().get(), fader);
    expectWired(first->connection(), nullptr, first->processor().get());
    EXPECT_FALSE(stream->memberOfProcessors(first->processor().get()));
    EXPECT_FALSE(stream->memberOfConnections(first->connection().get()));

    // Removing the first effect moved the second down, so index 0 now names `second`.
    layer->removeEffectsAtIndexes(IndexSet(0));
    reassemble();
    checkFixedLinks();
    expectWired(layer->faderInputConnection(), converter, fader);
    expectWired(second->connection(), nullptr, second->processor().get());
    EXPECT_EQ(stream->countOfProcessors(), 6u);  // mixer + the fixed five
    // Generator to converter, converter to fader, fader to router, router to hinge and hinge to
    // mixer. The links of both removed effects are gone.
    EXPECT_EQ(stream->countOfConnections(), 5u);
}

TEST(LayerChain, AnInvertingEffectAtHalfLevelMatchesSoxVolMinusHalf)
{
    const QByteArray a = synth(48000, {QStringLiteral("0.25"), QStringLiteral("sine"), QStringLiteral("997"),
                                       QStringLiteral("vol"), QStringLiteral("0.6")});
    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    auto layer = layerOver(controller, a, 48000);
    layer->setLevel(0.5f);
    layer->insertEffects({effectWithSettings({{QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")}})},
                         IndexSet(0));
    OfflineGraph graph({layer});
    // Inverting and then halving equals one gain of -0.5, so a single sox effect checks that the
    // inserted processor is heard and that the level still applies behind it.
    const QByteArray reference = sox(QStringList{QStringLiteral("-D")} + RawFloat(48000)
                                         + QStringList{QStringLiteral("-"), QStringLiteral("-t"), QStringLiteral("raw"),
                                                       QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"),
                                                       QStringLiteral("24"), QStringLiteral("-"), QStringLiteral("vol"),
                                                       QStringLiteral("-0.5")},
                                     a);
    expectSameInt24(asInt24(graph.render(uint64_t(a.size() / 4))), int24(reference));
}

TEST(LayerChain, ALayerWithAFadeAndAPlugInReadsBackAndItsCopyRendersTheSame)
{
    const QByteArray left = synth(48000, {QStringLiteral("0.5"), QStringLiteral("sine"), QStringLiteral("440"),
                                          QStringLiteral("vol"), QStringLiteral("0.5")});
    const QByteArray right = synth(48000, {QStringLiteral("0.5"), QStringLiteral("sine"), QStringLiteral("660"),
                                           QStringLiteral("vol"), QStringLiteral("0.5")});
    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    auto layer = makeLayer(2);
    layer->arrangement()->setAssetController(controller);
    // Each channel has its own asset, 440 Hz on output 0 and 660 Hz on output 1. With different
    // tones, a copy that swapped its outputs would not match the original.
    for (int c = 0; c < 2; ++c) {
        const QByteArray& samples = c ? right : left;
        QString key;
        controller->addAssetData(samples, 48000, &key);
        auto edit = makeEdit(0, double(samples.size() / 4) / 48000);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        layer->objectInChannelsAtIndex(c)->setOutputChannelIndexes({c});
    }
    const auto shapes = Shape::shapesFromResource();
    ASSERT_FALSE(shapes.isEmpty());
    // The shape adds the effect to the layer itself, starting at 0 s, and returns it; the check
    // below finds it at index 0. The plug-in therefore goes in at index 1, behind the fade.
    const auto fade = std::dynamic_pointer_cast<Effect>(shapes.first()->handleAdd(layer, 0.0));
    ASSERT_TRUE(fade);
    ASSERT_EQ(layer->objectInEffectsAtIndex(0), fade);
    EXPECT_TRUE(fade->isFade());
    ASSERT_EQ(fade->countOfAutomations(), 1);
    const auto plugIn = lv2Effect();
    // Stops here if the plug-in could not be loaded, since its latency is read at the end.
    ASSERT_TRUE(plugIn->processor());
    plugIn->setName(QStringLiteral("Gain delay"));
    layer->insertEffects({plugIn}, IndexSet(1));

    // Read back; a second write is byte for byte the first.
    const QByteArray written = PropertyList::write(layer->properties());
    const auto read = Layer::layer();
    read->setProperties(PropertyList::read(written).toMap());
    ASSERT_EQ(read->countOfEffects(), 2);
    EXPECT_EQ(read->objectInEffectsAtIndex(1)->name(), QStringLiteral("Gain delay"));
    EXPECT_EQ(read->objectInEffectsAtIndex(0)->countOfAutomations(), 1);
    // Comparing the whole output also catches a property that reading drops or alters and that the
    // checks above don't name.
    EXPECT_EQ(PropertyList::write(read->properties()), written);

    // The copy has processors of its own and sounds the same.
    const auto copy = layer->copy();
    // The copied edits refer to their samples by key, so the copy needs the controller that holds
    // those keys.
    copy->arrangement()->setAssetController(controller);
    ASSERT_EQ(copy->countOfEffects(), 2);
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_NE(copy->objectInEffectsAtIndex(i)->processor(), layer->objectInEffectsAtIndex(i)->processor());
    const uint64_t frames = 24000;
    // Each temporary graph is destroyed at the end of its statement, so the two layers are
    // rendered one after the other in separate streams.
    const auto original = OfflineGraph({layer}, 2).renderAll(frames);
    const auto copied = OfflineGraph({copy}, 2).renderAll(frames);
    ASSERT_EQ(original.size(), copied.size());
    // Compares bits, not values: even 0.0 against -0.0 would fail. The size check above keeps the
    // read inside both vectors.
    EXPECT_EQ(std::memcmp(original.data(), copied.data(), original.size() * sizeof(float)), 0);
    // The fade starts at 0 and the plug-in delays: not silence throughout, not the input.
    EXPECT_NE(*std::max_element(original.begin(), original.end()), 0.0f);
    // The plug-in's own latency is now part of the sum, while the fade adds none.
    EXPECT_EQ(layer->latencyOfEffects(), layer->converterProcessor()->latency() + layer->hingeProcessor()->latency()
                                             + plugIn->processor()->latency());
}

/*
 * Makes test samples, builds layers that play them, and renders such layers through an offline
 * graph so that a test can compare the result. The sample bytes go into the asset controller under
 * a key, an edit carries that key, and the edit sits in a layer's channel. The render copies the
 * layers and pulls blocks from the head at the end of the mixer and fader. It needs the controller
 * that was filled with the samples, because the copies' edits hold keys and not data.
 */
#include "tests/project/document/OfflinePlayback.h"

#include "DocumentTestSupport.h"

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/document/LayerChain.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace DocumentTest;

namespace OfflinePlayback {

QByteArray soxSamples(const QTemporaryDir& dir, double rate, double seconds, const QStringList& effect)
{
    // A sine of 440 at rate 44100 goes to "ssine_440_44100.raw". The length is not in the name, so
    // a call that differs just in seconds overwrites the file, which is harmless as each call
    // reads it back at once.
    const QString path = dir.filePath(QStringLiteral("s%1_%2.raw").arg(effect.join(QLatin1Char('_'))).arg(rate));
    int exitCode = -1;
    runToolForOutput(QStringLiteral("sox"),
                     QStringList{"-n", "-r", QString::number(rate), "-c", "1", "-b", "32", "-e", "floating-point", "-t",
                                 "raw", path, "synth", QString::number(seconds)}
                         + effect,
                     &exitCode);
    if (exitCode != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

QByteArray sineSamples(double rate, double seconds, const QStringList& effect)
{
    // For {"sine", "440", "vol", "0.5"} entry 1 is the frequency and entry 3 the level; a list
    // without a fourth entry plays at level 1.
    const double frequency = effect.value(1).toDouble();
    const float level = effect.value(3, QStringLiteral("1")).toFloat();
    std::vector<float> samples(size_t(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = level * float(std::sin(2 * M_PI * frequency * double(i) / rate));
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
}

}  // namespace

LayerPtr makePlayingLayer(const LayerSpec& spec, QBLAudioArrangementAssetController& controller,
                          const QTemporaryDir* soxDir, double rate, double seconds)
{
    auto layer = makeLayer(int(spec.channels.size()));
    for (qsizetype c = 0; c < spec.channels.size(); ++c) {
        const QByteArray samples = soxDir ? soxSamples(*soxDir, rate, seconds, spec.channels[c])
                                          : sineSamples(rate, seconds, spec.channels[c]);
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. The layer is
        // still built after a failure.
        EXPECT_FALSE(samples.isEmpty()) << "sox made nothing";
        QString key;
        controller.addAssetData(samples, rate, &key);
        auto edit = makeEdit(0, seconds);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        // outputs is indexed by channel, so it needs an entry for each of the spec's channels.
        layer->objectInChannelsAtIndex(c)->setOutputChannelIndexes(spec.outputs[c]);
    }
    return layer;
}

Channels renderOffline(const QList<LayerPtr>& layers,
                       const std::shared_ptr<QBLAudioArrangementAssetController>& controller, float masterScalar,
                       double rate, uint32_t block, int64_t start, int64_t frames)
{
    QList<LayerPtr> copies;
    for (const auto& layer : layers) {
        copies.append(layer->copy());
        copies.back()->arrangement()->setAssetController(controller);
    }
    auto graph = std::make_shared<QBLAudioStream>();
    auto mixer = QBLAudioProcessor::create<LayerMixerAudioProcessor>();
    auto master = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    auto head = QBLAudioProcessor::create<GraphTestOfflineHead>();
    head->sampleRate = rate;
    head->channels = 2;
    head->maxFrames = block;
    master->setScalar(masterScalar);
    const std::vector<std::shared_ptr<QBLAudioProcessor>> chain{mixer, master, head};
    for (const auto& p : chain)
        graph->addProcessorsObject(p);
    // Links bus 0 of each processor to bus 0 of the next: mixer to master, then master to head.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        auto c = std::make_shared<QBLAudioConnection>();
        graph->addConnectionsObject(c);
        graph->connectOutputBus(chain[i]->outputBuses().at(0), c);
        graph->connectInputBus(chain[i + 1]->inputBuses().at(0), c);
    }
    graph->setRenderHeadProcessor(head);
    // The mixer needs one input bus per layer before the chains below can be attached to them.
    EXPECT_TRUE(mixer->setNumberOfInputBuses(uint64_t(copies.size())));
    mixer->setLayerCollection(LayerCollection::ofLayers(copies));
    for (qsizetype i = 0; i < copies.size(); ++i)
        EXPECT_TRUE(LayerChain::assemble(*graph, *copies[i], mixer->inputBuses().at(size_t(i)), 2));
    EXPECT_TRUE(graph->initialize());
    // The output of these eight blocks is dropped. The sample time is set after them, so the kept
    // audio begins at start.
    head->info().setRunning(false);
    for (int i = 0; i < 8; ++i)
        head->pull(block);
    head->info().setRunning(true);
    head->info().setSampleTime(start);
    Channels out(2);
    // Whole blocks are pulled, so block must be above zero. For 1000 frames in blocks of 512, two
    // pulls give 1024 and the resize below cuts the last 24.
    for (int64_t done = 0; done < frames; done += block) {
        const QBLAudioBufferList& buffer = head->pull(block);
        for (size_t c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), buffer.channel(c), buffer.channel(c) + block);
    }
    EXPECT_TRUE(graph->uninitialize());
    for (auto& channel : out)
        channel.resize(size_t(frames));
    return out;
}

}  // namespace OfflinePlayback

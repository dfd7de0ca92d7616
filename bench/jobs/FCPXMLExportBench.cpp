// Eight stereo five-minute 48 kHz layers exported to 24-bit WAVE stems by
// the exchange-file export, beside libsndfile writing the same samples as
// eight 24-bit WAVE files, in the same run. Prints both times and their
// ratio.

#include "bench/jobs/JobBenchSupport.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ExportFCPXMLOperation.h"

#include <sndfile.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int Layers = 8;
constexpr double Rate = 48000;
constexpr double Seconds = 300;
constexpr int Block = 4096;

std::vector<float> signalOf(int layer, int channel) { return JobBench::tone(layer, channel, Rate, Seconds, 0.25f); }

using JobBench::seconds;

double writeWithSndfile(const std::vector<std::vector<float>>& layerSamples, const QString& folder)
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<float> interleaved(size_t(Block) * 2);
    for (int l = 0; l < Layers; ++l) {
        SF_INFO info{};
        info.samplerate = int(Rate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(QDir(folder).filePath(QStringLiteral("%1.wav").arg(l)).toLocal8Bit().constData(),
                                SFM_WRITE, &info);
        if (!file)
            return -1;
        const auto& left = layerSamples[size_t(l * 2)];
        const auto& right = layerSamples[size_t(l * 2 + 1)];
        for (size_t at = 0; at < left.size(); at += Block) {
            const size_t n = std::min<size_t>(Block, left.size() - at);
            for (size_t k = 0; k < n; ++k) {
                interleaved[2 * k] = left[at + k];
                interleaved[2 * k + 1] = right[at + k];
            }
            sf_writef_float(file, interleaved.data(), sf_count_t(n));
        }
        sf_close(file);
    }
    return seconds(started);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    auto document = Document::document();
    bool saved = false;
    document->saveToURL(QUrl::fromLocalFile(QDir(dir.path()).filePath("Bench.sonavel")),
                        DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
    const QDeadlineTimer deadline(60000);
    while (!saved && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    if (!saved || !document->assetController()) {
        std::fprintf(stderr, "the document could not be saved\n");
        return 1;
    }
    const auto controller = document->assetController();
    const auto workspace = document->currentWorkspace();
    std::vector<std::vector<float>> layerSamples;
    for (int l = 0; l < Layers; ++l) {
        auto layer = Layer::layer();
        layer->setName(QStringLiteral("Layer %1").arg(l + 1));
        QList<ChannelPtr> channels;
        for (int c = 0; c < 2; ++c) {
            layerSamples.push_back(signalOf(l, c));
            const auto& samples = layerSamples.back();
            QString key;
            controller->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()),
                                                qsizetype(samples.size() * sizeof(float))),
                                     Rate, &key);
            auto channel = Channel::channel();
            auto edit = Edit::edit();
            edit->setLength(Seconds);
            edit->setAssetKey(key);
            channel->insertEdits({edit}, IndexSet(0));
            channel->setOutputChannelIndexes({c});
            channels.append(channel);
        }
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
        layer->arrangement()->setAssetController(controller);
        workspace->insertLayers({layer}, IndexSet(l));
    }

    QDir(dir.path()).mkpath("ours");
    QDir(dir.path()).mkpath("sndfile");
    const auto started = std::chrono::steady_clock::now();
    auto job = std::make_shared<ExportFCPXMLOperation>();
    job->setDocument(document);
    job->setDestinationURL(QUrl::fromLocalFile(QDir(dir.path()).filePath("ours")));
    job->start();
    const double ours = seconds(started);
    if (job->error()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(job->error()->localizedDescription()));
        return 1;
    }
    const double theirs = writeWithSndfile(layerSamples, QDir(dir.path()).filePath("sndfile"));
    std::printf("FCPXML export: %.2f s, libsndfile: %.2f s, ratio %.2f\n", ours, theirs, ours / theirs);
    QCoreApplication::processEvents();
    document->close();
    return 0;
}

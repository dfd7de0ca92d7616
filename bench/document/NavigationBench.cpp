// Next and previous interesting location with every identifier on, over two
// hours of eight stereo layers (10,000 edits, 10,000 labels on the current
// layer) playing one sample file, beside libsndfile reading the same file
// (RAW float, sf_readf_float) from the same places with a plain sign scan.
// Goals: under 2 ms a press; "zero_cross_over_scan" (the zero-crossing
// searches of a press over the scan of the same spans) within 1.5.

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Workspace.h"

#include "bench/support/BenchSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr double kAssetSeconds = 30;
constexpr double kSeconds = 7200;
constexpr int kLayers = 8;
constexpr int kEdits = 10000;
constexpr int kLabels = 10000;
constexpr int kPresses = 64;

struct Session {
    QTemporaryDir folder;
    QString file;
    // Arrangements hold their asset controller weakly: the session keeps it.
    std::shared_ptr<QBLAudioArrangementAssetController> assets;
    DocumentPtr document;
    LayerPtr current;
    std::vector<double> playheads;

    Session()
    {
        // A 5 Hz sine: a crossing every 0.1 s, so a search reads a few blocks.
        std::vector<float> samples(size_t(kRate * kAssetSeconds));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * float(std::sin(2 * M_PI * 5 * (double(i) + 0.5) / kRate));
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".00");
        file = folder.filePath(key);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write the sample file");
        out.write(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
        out.close();

        document = Document::document();
        Workspace& w = *document->currentWorkspace();
        assets = std::make_shared<QBLAudioArrangementAssetController>();
        // A folder is taken only with its index: an empty one to begin.
        KeyedArchive::archiveFile(QVariantList{}, folder.filePath(QStringLiteral("assets.plist")));
        if (!assets->setAssetDirectory(QUrl::fromLocalFile(folder.path())))
            qFatal("no asset folder");
        QString assetKey;
        if (!assets->addAssetAtURL(QUrl::fromLocalFile(file), kRate, 32, true, 1, &assetKey))
            qFatal("sample file not registered");

        const int perChannel = kEdits / (kLayers * 2);
        const double editLength = kSeconds / perChannel;
        w.undoManager()->disableUndoRegistration();
        for (int l = 0; l < kLayers; ++l) {
            auto layer = Layer::layer();
            layer->arrangement()->setAssetController(assets);
            layer->insertChannels({Channel::channel(), Channel::channel()}, IndexSet(IndexSet::Range{0, 2}));
            for (int c = 0; c < 2; ++c) {
                QList<EditPtr> edits;
                for (int e = 0; e < perChannel; ++e) {
                    auto edit = Edit::edit();
                    edit->setAssetKey(assetKey);
                    edit->setLocation(e * editLength);
                    edit->setLength(editLength);
                    edit->setAssetStart(std::fmod(e * 7.31 + l + c * 0.013, kAssetSeconds - editLength - 1));
                    edits.append(edit);
                }
                layer->objectInChannelsAtIndex(c)->insertEdits(edits, IndexSet(IndexSet::Range{0, edits.size()}));
            }
            w.insertLayers({layer}, IndexSet(l));
        }
        current = w.objectInLayersAtIndex(0);
        QList<std::shared_ptr<Label>> labels;
        for (int i = 0; i < kLabels; ++i) {
            auto label = Label::labelOfType(i % 2 ? QStringLiteral("region") : QStringLiteral("marker"));
            label->setLocation(kSeconds * (i + 0.37) / kLabels);
            label->setLength(i % 2 ? 0.2 : 0);
            labels.append(label);
        }
        current->insertLabels(labels, IndexSet(IndexSet::Range{0, labels.size()}));
        w.undoManager()->enableUndoRegistration();
        w.setCurrentLayer(current);
        for (const char* identifier : {"marker", "region", "slice", "track", "zeroCross", "smartEdit"})
            document->addInterestingLocationIdentifiersObject(QString::fromLatin1(identifier));
        for (int i = 0; i < kPresses; ++i)
            playheads.push_back(kSeconds * (i + 0.5) / kPresses + 0.0123);
        // A search that cannot read the audio answers at once: measure none.
        const double after = current->objectInChannelsAtIndex(0)->locationOfZeroCrossingAfter(playheads[0]);
        if (!(after > playheads[0] && after < playheads[0] + 1))
            qFatal("the zero-crossing search does not read the sample file");
    }
};

Session& session()
{
    static Session* s = new Session;
    return *s;
}

double seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every press of one direction at every playhead; seconds per press.
double presses(bool next)
{
    Session& s = session();
    const auto start = std::chrono::steady_clock::now();
    for (const double p : s.playheads) {
        s.document->setPlaybackLocation(p);
        benchmark::DoNotOptimize(s.document->interestingLocation(next));
    }
    return seconds(start) / double(s.playheads.size());
}

// The zero-crossing searches of the presses alone: previous on the current
// layer's channels, next on every channel.
double zeroCrossSearches()
{
    Session& s = session();
    Workspace& w = *s.document->currentWorkspace();
    const auto start = std::chrono::steady_clock::now();
    for (const double p : s.playheads) {
        for (qsizetype c = 0; c < s.current->countOfChannels(); ++c)
            benchmark::DoNotOptimize(s.current->objectInChannelsAtIndex(c)->locationOfZeroCrossingBefore(p));
        for (const auto& layer : w.layers())
            for (qsizetype c = 0; c < layer->countOfChannels(); ++c)
                benchmark::DoNotOptimize(layer->objectInChannelsAtIndex(c)->locationOfZeroCrossingAfter(p));
    }
    return seconds(start);
}

// The file frame that plays at time `t` on a channel.
sf_count_t fileFrame(const Channel& channel, double t)
{
    for (const auto& edit : channel.edits())
        if (t >= edit->location() && t < edit->location() + edit->length())
            return sf_count_t((t - edit->location() + edit->assetStart()) * kRate);
    return 0;
}

// The same spans with libsndfile: read 1024-frame blocks from the file
// frame under the playhead until the sign changes (backwards for the
// current layer's "previous", forwards for every channel's "next").
double scans()
{
    Session& s = session();
    Workspace& w = *s.document->currentWorkspace();
    SF_INFO info{};
    info.samplerate = int(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    SNDFILE* file = sf_open(s.file.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        qFatal("libsndfile cannot open the sample file");
    std::vector<float> block(1024);
    const auto scan = [&](sf_count_t frame, bool forward) {
        for (int n = 0; n < 4096; ++n) {
            const sf_count_t from = forward ? frame : std::max<sf_count_t>(0, frame - 1024);
            sf_seek(file, from, SEEK_SET);
            const sf_count_t got = sf_readf_float(file, block.data(), 1024);
            if (got < 2)
                return from;
            if (forward) {
                for (sf_count_t i = 1; i < got; ++i)
                    if ((block[i - 1] < 0) != (block[i] < 0))
                        return from + i;
            } else {
                for (sf_count_t i = got - 1; i > 0; --i)
                    if ((block[i - 1] < 0) != (block[i] < 0))
                        return from + i;
            }
            frame = forward ? frame + got : from;
            if (!forward && from == 0)
                return sf_count_t(0);
        }
        return frame;
    };
    const auto start = std::chrono::steady_clock::now();
    for (const double p : s.playheads) {
        for (qsizetype c = 0; c < s.current->countOfChannels(); ++c)
            benchmark::DoNotOptimize(scan(fileFrame(*s.current->objectInChannelsAtIndex(c), p), false));
        for (const auto& layer : w.layers())
            for (qsizetype c = 0; c < layer->countOfChannels(); ++c)
                benchmark::DoNotOptimize(scan(fileFrame(*layer->objectInChannelsAtIndex(c), p), true));
    }
    const double t = seconds(start);
    sf_close(file);
    return t;
}

double best(const std::function<double()>& f)
{
    double t = f();
    for (int i = 0; i < 4; ++i)
        t = std::min(t, f());
    return t;
}

void BM_NextPress(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(presses(true));
}

void BM_PreviousPress(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(presses(false));
}

void BM_ZeroCrossOverScan(benchmark::State& state)
{
    for (auto _ : state) {
        const double searches = best(zeroCrossSearches);
        const double scan = best(scans);
        state.counters["zero_cross_s"] = searches;
        state.counters["sndfile_scan_s"] = scan;
        state.counters["zero_cross_over_scan"] = searches / scan;
        state.SetIterationTime(searches);
    }
}

}  // namespace

BENCHMARK(BM_NextPress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PreviousPress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZeroCrossOverScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    // Only null devices play: a benchmark needs no sound card.
    qputenv("SONAVEL_AUDIO_BACKEND", "null");
    return runBenchmarks(argc, argv);
}

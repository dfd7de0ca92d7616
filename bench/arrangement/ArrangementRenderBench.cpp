// Ten minutes of a stereo arrangement of 1,000 edits per lane (crossfades of
// every shape, some reversed) rendered offline in 1 s windows, timed beside
// a plain copy-and-add of the same samples in the same run. Reports the
// ratio and the extra cost per edit boundary (goal: within 3x of the copy).

#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

// Builds one two-lane scene and runs two loops over it, reading a steady clock around each. Scene
// holds every edit twice: as an object in the arrangement, which the lanes render through
// getAudio, and as a triple of frame numbers in pieces, which the plain loop uses to read source
// directly. Both loops run back to back in each iteration, so the ratio compares times taken
// moments apart.
constexpr double kRate = 48000;
constexpr int kSeconds = 600;
constexpr int kEdits = 1000;

struct Scene {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<QBLAudioArrangement> arrangement = QBLAudioArrangement::arrangement();
    std::vector<float> source;
    // Per lane: (time-line frame, asset frame, frames) of every edit.
    std::vector<std::vector<std::array<size_t, 3>>> pieces;

    Scene()
    {
        source.resize(size_t(60 * kRate));
        uint32_t x = 7;
        for (float& s : source) {
            x = x * 1664525u + 1013904223u;
            // The top 24 bits of x, centred on zero and divided by 2^25, give noise from -0.25 to
            // just under 0.25, so two overlapping edits stay within 0.5 in the plain sum.
            s = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 25);
        }
        QString key;
        // QByteArray copies the floats, so source stays available to the plain loop on its own.
        controller->addAssetData(QByteArray(reinterpret_cast<const char*>(source.data()), qsizetype(source.size() * 4)),
                                 kRate, &key);
        arrangement->setAssetController(controller);
        const QStringList fades = QBLAudioArrangementFadeTables::names();
        const double step = double(kSeconds) / kEdits;
        const double crossfade = 0.02;
        for (int c = 0; c < 2; ++c) {
            auto lane = QBLAudioArrangementChannel::channel();
            arrangement->insertObjectInChannelsAtIndex(lane, c);
            pieces.emplace_back();
            for (int i = 0; i < kEdits; ++i) {
                auto edit = QBLAudioArrangementEdit::edit();
                edit->setAssetKey(key);
                lane->insertObjectInEditsAtIndex(edit, i);
                const double location = i * step;
                // Edits start 0.6 s apart and last 0.62 s, so neighbours overlap by one crossfade.
                // The last starts at 599.4 s and is cut to 0.6 s.
                const double length = std::min(step + crossfade, kSeconds - location);
                // Starts fall between 0 and 49.999 s, so an edit of 0.62 s ends inside the 60 s
                // source and the plain loop can index it without a check. For i = 7 in lane 0,
                // 55433 % 50000 gives 5.433 s.
                const double assetStart = double((i * 7919 + c * 104729) % 50000) / 1000.0;
                edit->setLocation(location);
                edit->setLength(length);
                edit->setAssetStart(assetStart);
                edit->setReversed(i % 5 == 0);
                edit->setStartFadeType(fades[i % fades.size()]);
                edit->setEndFadeType(fades[(i + 3) % fades.size()]);
                edit->setStartFadeLength(crossfade);
                edit->setEndFadeLength(crossfade);
                // Read back after the setters, so the plain loop follows the values the edit
                // really holds. Edit 1 of lane 0 gives 28800, 380112 and 29760; fades and reversal
                // are left out.
                pieces.back().push_back({size_t(std::llround(edit->location() * kRate)),
                                         size_t(std::llround(edit->assetStart() * kRate)),
                                         size_t(std::llround(edit->length() * kRate))});
            }
        }
    }
};

void BM_RenderArrangement(benchmark::State& state)
{
    // Static, so the scene is built once, outside the timed stretches.
    static Scene scene;
    const size_t window = size_t(kRate);
    std::vector<float> out(window), mixed(size_t(kSeconds * kRate));
    double renderSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& lane : scene.arrangement->channels())
            for (int s = 0; s < kSeconds; ++s) {
                lane->getAudio(out.data(), window, {double(s), 1.0});
                benchmark::DoNotOptimize(out.data());
            }
        const auto t1 = std::chrono::steady_clock::now();
        for (const auto& lane : scene.pieces) {
            // Clearing the lane counts towards the copy time.
            std::fill(mixed.begin(), mixed.end(), 0.0f);
            for (const auto& [at, from, frames] : lane)
                for (size_t i = 0; i < frames && at + i < mixed.size(); ++i)
                    mixed[at + i] += scene.source[from + i];
            benchmark::DoNotOptimize(mixed.data());
        }
        const auto t2 = std::chrono::steady_clock::now();
        const double render = std::chrono::duration<double>(t1 - t0).count();
        renderSeconds += render;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(render);
    }
    const double iterations = double(state.iterations());
    state.counters["vs_copy_add"] = renderSeconds / copySeconds;
    // Two lanes of 1,000 edits make 2,000 boundaries: a total difference of 0.04 s over two
    // iterations comes to 10 microseconds each.
    state.counters["us_per_boundary"] = (renderSeconds - copySeconds) / iterations / (2.0 * kEdits) * 1e6;
}

}  // namespace

BENCHMARK(BM_RenderArrangement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

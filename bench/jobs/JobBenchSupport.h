#pragma once
// What the job benches share: a document that only lends its asset
// controller, the tone each layer plays, and wall-clock and CPU stopwatches.

#include "platform/scripting/ScriptSpecifier.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

namespace JobBench {

struct Document : ScriptableObject, WorkspaceDocument {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    ScriptSpecifierRef objectSpecifier() const override { return nullptr; }
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return controller; }
    qsizetype indexOfObjectInWorkspaces(const Workspace*) const override { return 0; }
};

// A stereo layer whose channels each play one asset of `samples[0]` and
// `samples[1]` (stored with the controller at `rate`) for `seconds`.
inline LayerPtr stereoLayer(QBLAudioArrangementAssetController& controller, const std::vector<float>* samples,
                            double rate, double seconds)
{
    auto layer = Layer::layer();
    QList<ChannelPtr> channels;
    for (int c = 0; c < 2; ++c) {
        QString key;
        controller.addAssetData(QByteArray(reinterpret_cast<const char*>(samples[c].data()),
                                           qsizetype(samples[c].size() * sizeof(float))),
                                rate, &key);
        auto channel = Channel::channel();
        auto edit = Edit::edit();
        edit->setLength(seconds);
        edit->setAssetKey(key);
        channel->insertEdits({edit}, IndexSet(0));
        channel->setOutputChannelIndexes({c});
        channels.append(channel);
    }
    layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
    return layer;
}

// A sine apart for each layer and channel, so a mix that drops or swaps one
// changes the result.
inline std::vector<float> tone(int layer, int channel, double rate, double seconds, float level)
{
    std::vector<float> samples(size_t(rate * seconds));
    const double step = 2 * M_PI * (110.0 * (layer + 1) + 3 * channel) / rate;
    for (size_t k = 0; k < samples.size(); ++k)
        samples[k] = level * float(std::sin(step * double(k)));
    return samples;
}

// The bench's own positional arguments. These benches time themselves, so
// the options every benchmark runner passes ("--benchmark_...") are skipped.
inline std::vector<const char*> positionalArguments(int argc, char** argv)
{
    std::vector<const char*> arguments;
    for (int k = 1; k < argc; ++k)
        if (std::string_view(argv[k]).substr(0, 2) != "--")
            arguments.push_back(argv[k]);
    return arguments;
}

inline double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The process's CPU time, all threads: on a loaded machine it shows the work
// done where the wall clock also shows the waiting.
inline double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace JobBench

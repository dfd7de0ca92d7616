/*
 * Builds a saved document in a temporary folder and fills its workspace with layers whose samples
 * are computed from functions of the frame number. Each signal becomes a float asset, each asset
 * an edit, and each edit a channel of the layer. The sample tools then work from the other end:
 * they turn an exported file and the expected float values into 24-bit integers, so that the two
 * can be compared as whole numbers.
 */
#pragma once
// A saved document whose current workspace gets layers of computed samples,
// for the exchange-file export and import tests, and the tools that read
// what an export wrote.

#include "platform/foundation/OperationQueue.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"

#include "JobsTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace FCPXMLTest {

using Signal = std::function<float(int64_t frame)>;

inline Signal sine(double cyclesPerFrame, float level)
{
    return [=](int64_t k) { return level * float(std::sin(2 * M_PI * cyclesPerFrame * double(k))); };
}

// The folder is declared before the document, so it is destroyed after it and the saved files
// outlast the document's last use here.
struct SavedDocument {
    QTemporaryDir dir;
    std::shared_ptr<Document> document = Document::document();

    explicit SavedDocument(const QString& name = QStringLiteral("Film"))
    {
        bool saved = false;
        document->saveToURL(QUrl::fromLocalFile(dir.filePath(name + QStringLiteral(".sonavel"))),
                            DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
        // The completion writes to a local variable through a reference, so the constructor waits
        // for it here before going on.
        JobsTest::pumpUntil([&] { return saved; });
        EXPECT_TRUE(saved);
    }
    ~SavedDocument() { document->close(); }
    WorkspacePtr workspace() const { return document->currentWorkspace(); }
    std::shared_ptr<QBLAudioArrangementAssetController> controller() const { return document->assetController(); }

    QString addSamples(const Signal& signal, double rate, double seconds) const
    {
        // Rounding keeps the last frame when rate times seconds falls just below a whole number.
        std::vector<float> samples(size_t(std::llround(rate * seconds)));
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = signal(int64_t(k));
        QString key;
        controller()->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), rate,
            &key);
        return key;
    }
    // One channel per signal, each one edit at `location`, channel i to output i.
    LayerPtr addLayer(const QString& name, const std::vector<Signal>& sources, double rate, double seconds,
                      double location = 0) const
    {
        auto layer = Layer::layer();
        layer->setName(name);
        QList<ChannelPtr> channels;
        for (size_t c = 0; c < sources.size(); ++c) {
            auto channel = Channel::channel();
            auto edit = Edit::edit();
            edit->setLocation(location);
            edit->setLength(seconds);
            edit->setAssetKey(addSamples(sources[c], rate, seconds));
            channel->insertEdits({edit}, IndexSet(0));
            channel->setOutputChannelIndexes({qulonglong(c)});
            channels.append(channel);
        }
        // An empty source list gives a layer without channels, and no empty range is passed on.
        if (!channels.isEmpty())
            layer->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        layer->arrangement()->setAssetController(controller());
        workspace()->insertLayers({layer}, IndexSet(workspace()->countOfLayers()));
        return layer;
    }
};

// The interleaved samples of a file as sox reads them, as 24-bit integers.
inline std::vector<int32_t> samples24(const QString& path)
{
    const QByteArray data = runToolForOutput(QStringLiteral("sox"), {path, "-t", "s32", "-"});
    std::vector<int32_t> samples(size_t(data.size()) / sizeof(int32_t));
    std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(int32_t));
    // A 24-bit sample sits in the upper bits of the 32-bit word; the shift brings it down and
    // keeps its sign, so -256 becomes -1.
    for (int32_t& s : samples)
        s >>= 8;
    return samples;
}

// Full scale is 2^23, so 0.5 gives 4194304. The positive side has one step less: 1.0 would give
// 8388608 and is clamped to 8388607, while -1.0 fits exactly.
inline int32_t quantized24(float x)
{
    return int32_t(std::clamp(std::lround(double(x) * 8388608.0), -8388608L, 8388607L));
}

}  // namespace FCPXMLTest

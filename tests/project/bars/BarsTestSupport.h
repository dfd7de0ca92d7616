#pragma once
// The bars over a real document: sox-made files imported through the
// document, layers made of the imported assets, the window offscreen.

#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ContentArea.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace BarsTest {

// Runs a fixture tool that must succeed; its standard output.
inline QByteArray run(const char* tool, const QStringList& arguments)
{
    int code = -1;
    const QByteArray output = runToolForOutput(QString::fromLatin1(tool), arguments, &code);
    EXPECT_EQ(code, 0) << tool << " " << arguments.join(' ').toStdString();
    return output;
}

// The files, made before any test starts a thread (a fork from a threaded
// process is more than the thread sanitizer follows):
// sine.wav    mono 44.1 kHz float, 2 s of 441 Hz at -6 dBFS (peak 0.5)
// stereo.wav  2 s, left that sine, right one shifted up (peaks 0.8 and -0.32)
// six.wav     six channels, 1 s of the sine
// square.wav  mono 16-bit 44.1 kHz, 0.1 s of a 100 Hz square at peak 0.5
struct Files : ::testing::Environment {
    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        run("sox", {"-R", "-n", "-r", "44100", "-c", "1", "-e", "float", "-b", "32", path("sine.wav"), "synth", "2",
                    "sine", "441", "vol", "0.5"});
        run("sox", {"-R", "-n", "-r", "44100", "-c", "2", "-e", "float", "-b", "32", path("stereo.wav"), "synth", "2",
                    "sine", "441", "sine", "441", "30", "remix", "1v0.5", "2v0.8"});
        run("sox", {"-R", "-n", "-r", "44100", "-c", "6", "-e", "float", "-b", "32", path("six.wav"), "synth", "1",
                    "sine", "441", "vol", "0.5"});
        run("sox", {"-R", "-n", "-r", "44100", "-c", "1", "-b", "16", path("square.wav"), "synth", "0.1", "square",
                    "100", "vol", "0.5"});
    }
    void TearDown() override { dir.reset(); }
    static QString path(const QString& name) { return dir->filePath(name); }
    static inline std::unique_ptr<QTemporaryDir> dir;
};

// The samples of one channel as sox decodes them.
inline std::vector<float> samples(const QString& file, int channel = 0, int channels = 1)
{
    const QByteArray raw = run("sox", {file, "-t", "f32", "-"});
    const auto* v = reinterpret_cast<const float*>(raw.constData());
    const qsizetype frames = raw.size() / qsizetype(sizeof(float)) / channels;
    std::vector<float> out(static_cast<size_t>(frames));
    for (qsizetype i = 0; i < frames; ++i)
        out[size_t(i)] = v[i * channels + channel];
    return out;
}

struct Fixture : WindowFixture {
    Fixture()
    {
        // The imports run as jobs the jobs library registers when it loads.
        EXPECT_TRUE(std::make_shared<ImportOperation>());
    }
    std::shared_ptr<Workspace> workspace() const { return document->currentWorkspace(); }

    // The files imported through the document, in order, once settled.
    QList<std::shared_ptr<Asset>> import(const QStringList& names)
    {
        QVariantList sources;
        for (const QString& name : names)
            sources.append(QUrl::fromLocalFile(Files::path(name)));
        const qsizetype before = document->countOfAssets();
        document->importItems(sources, {});
        const qsizetype count = before + names.size();
        EXPECT_TRUE(waitUntil(
            [&] {
                if (document->countOfAssets() < count)
                    return false;
                for (qsizetype i = 0; i < document->countOfAssets(); ++i)
                    if (document->objectInAssetsAtIndex(i)->operation())
                        return false;
                return true;
            },
            60000));
        QList<std::shared_ptr<Asset>> assets;
        for (qsizetype i = before; i < document->countOfAssets(); ++i)
            assets.append(document->objectInAssetsAtIndex(i));
        return assets;
    }

    // A new layer at the end holding the asset from `location`.
    std::shared_ptr<Layer> addLayer(const std::shared_ptr<Asset>& asset, double location = 0)
    {
        auto layer = Layer::layer();
        workspace()->insertLayers({layer}, IndexSet(workspace()->countOfLayers()));
        if (asset)
            layer->addAsset(asset, location);
        return layer;
    }

    template <class T>
    T& bar(const char* name)
    {
        return *dynamic_cast<T*>(window->contentArea()->barForClassName(QString::fromLatin1(name)));
    }
};

}  // namespace BarsTest

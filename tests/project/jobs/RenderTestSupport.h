/*
 * Builds the input of a render job, runs the job and reads the result back. A Package lays out the
 * folders and ties controller, document and workspace together; addLayer then turns Signal
 * functions into float samples held by the controller and wraps them in edits, channels and a
 * layer. The workspace goes with an instruction map to a RenderOperation, which render() starts
 * and prepared() leaves for the caller to start. Output is read from disk, either as exact floats
 * or through the sox tool. The Package has to outlive its jobs, since its temporary folder is
 * deleted with it.
 */
#pragma once
// A document package in a temporary folder ("Doc.sonavel" with its "assets"
// folder and asset controller), a workspace of that document, and layers
// whose channels are samples computed here, for the render, flatten and
// process tests.

#include "platform/foundation/KeyedArchive.h"
#include "platform/scripting/ScriptSpecifier.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/RenderOperation.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <vector>

namespace RenderTest {

// The least a workspace needs of its document: the asset controller is real, while the specifier
// is null, change counts are ignored and every workspace reports index 0.
struct PackageDocument : ScriptableObject, WorkspaceDocument {
    std::shared_ptr<QBLAudioArrangementAssetController> controller;
    ScriptSpecifierRef objectSpecifier() const override { return nullptr; }
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return controller; }
    qsizetype indexOfObjectInWorkspaces(const Workspace*) const override { return 0; }
};

using Signal = std::function<float(int64_t frame, double rate)>;

inline Signal sine(double frequency, float level)
{
    // The phase is computed from the frame number each time, in double, so no error builds up over
    // long signals. At 48000 a 1000 Hz sine reaches `level` at frame 12, a quarter of its 48-frame
    // period.
    return [=](int64_t k, double rate) { return level * float(std::sin(2 * M_PI * frequency * double(k) / rate)); };
}

struct Package {
    QTemporaryDir dir;
    std::shared_ptr<PackageDocument> document = std::make_shared<PackageDocument>();
    WorkspacePtr workspace = Workspace::workspace();

    Package()
    {
        QDir(dir.path()).mkpath(QStringLiteral("Doc.sonavel/assets"));
        // Needs the assets folder made above, and puts an empty list in place before the
        // controller is pointed at that folder.
        KeyedArchive::archiveFile(QVariantList{}, assetsPath(QStringLiteral("assets.plist")));
        document->controller = std::make_shared<QBLAudioArrangementAssetController>();
        document->controller->setAssetDirectory(QUrl::fromLocalFile(assetsPath()));
        workspace->setDocument(document);
    }
    QString packagePath() const { return QDir(dir.path()).filePath(QStringLiteral("Doc.sonavel")); }
    QString assetsPath(const QString& name = {}) const
    {
        const QString folder = QDir(packagePath()).filePath(QStringLiteral("assets"));
        return name.isEmpty() ? folder : QDir(folder).filePath(name);
    }
    // The constructor does not create this folder; until something does, renders() returns an
    // empty list.
    QString rendersPath(const QString& name = {}) const
    {
        const QString folder = QDir(packagePath()).filePath(QStringLiteral("renders"));
        return name.isEmpty() ? folder : QDir(folder).filePath(name);
    }
    // Hidden entries count too, so a stray dot file shows up, and sorting by name lets tests
    // compare the list directly.
    QStringList renders() const { return QDir(rendersPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); }
    // Everything beside the package but the package: job folders left behind.
    QStringList leftovers() const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("Doc.sonavel"));
        return names;
    }
    // A registered in-memory asset of `seconds` of `signal`.
    QString addAsset(const Signal& signal, double rate, double seconds)
    {
        // Rounded, not truncated: 100 * 0.29 comes out just below 29 in double and would lose a
        // sample.
        std::vector<float> samples(size_t(std::llround(rate * seconds)));
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = signal(int64_t(k), rate);
        QString key;
        // The byte array copies the samples, so the vector may go away on return. The controller
        // chooses the key and hands it back through the pointer.
        document->controller->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), rate,
            &key);
        return key;
    }
    // A layer with one channel per signal, each one edit from 0, routed to
    // `outputs` (channel i to output i when empty).
    LayerPtr addLayer(const std::vector<Signal>& sources, double rate, double seconds,
                      const QList<QVariantList>& outputs = {})
    {
        auto layer = Layer::layer();
        QList<ChannelPtr> channels;
        for (size_t c = 0; c < sources.size(); ++c) {
            auto channel = Channel::channel();
            auto edit = Edit::edit();
            edit->setLocation(0);
            edit->setLength(seconds);
            edit->setAssetKey(addAsset(sources[c], rate, seconds));
            channel->insertEdits({edit}, IndexSet(0));
            // Without `outputs`, two signals go to {0} and {1}. If the list is given but shorter
            // than `sources`, value() yields an empty list for the remaining channels.
            channel->setOutputChannelIndexes(outputs.isEmpty() ? QVariantList{qulonglong(c)} : outputs.value(qsizetype(c)));
            channels.append(channel);
        }
        if (!channels.isEmpty())
            layer->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        // Edits carry just an asset key; the arrangement needs the controller that holds the
        // samples behind it.
        layer->arrangement()->setAssetController(document->controller);
        workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
        return layer;
    }
};

// Lets jobs hand their graphs back to the main thread.
inline void drainMainThread()
{
    // Several passes, because handling one event can post another. Nothing here waits for a thread
    // that has yet to post its result.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The interleaved samples of a 32-bit float WAVE file, read exactly (sox
// passes floats through 32-bit integers, which rounds small values).
inline std::vector<float> waveFloats(const QString& path)
{
    const QByteArray file = readFile(path);
    // Chunks start after the 12-byte RIFF header, each with a 4-byte name and a 4-byte size. The
    // bound guarantees a complete chunk header before it is read.
    for (qsizetype at = 12; at + 8 <= file.size();) {
        quint32 size = 0;
        std::memcpy(&size, file.constData() + at + 4, 4);
        if (file.mid(at, 4) == "data") {
            // A size larger than what is left in the file is cut to the bytes present, and a
            // partial last sample is dropped.
            const qsizetype bytes = std::min<qsizetype>(size, file.size() - at - 8);
            std::vector<float> samples(size_t(bytes) / sizeof(float));
            std::memcpy(samples.data(), file.constData() + at + 8, samples.size() * sizeof(float));
            return samples;
        }
        // Chunks are padded to even length: one of 5 bytes at offset 12 puts the next at 12 + 8 +
        // 5 + 1 = 26.
        at += 8 + qsizetype(size) + (size & 1);
    }
    return {};
}

// The samples of a file as sox reads them, as 32-bit integers.

inline std::vector<int32_t> soxIntegers(const QString& path)
{
    // Raw output has no header, so the bytes are the interleaved samples themselves; no output
    // gives an empty vector.
    const QByteArray data = runToolForOutput(QStringLiteral("sox"), {path, "-t", "s32", "-"});
    std::vector<int32_t> samples(size_t(data.size()) / sizeof(int32_t));
    std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(int32_t));
    return samples;
}

// Pass 32 bits with `floatingPoint` true for a file that waveFloats can read; it does not check
// the sample format.
inline QVariantMap waveInstructions(double rate, int bits, bool floatingPoint)
{
    return {{"format", "WAVE File"}, {"encoding", "lpcm"},       {"sampleRate", rate},
            {"bitDepth", bits},      {"isFloatingPoint", floatingPoint}, {"converter", "Apple Standard"}};
}

// The job is returned so the test can inspect it, and it stays alive while its posted work runs.
inline std::shared_ptr<RenderOperation> render(Package& package, const QVariantMap& instructions)
{
    auto job = std::make_shared<RenderOperation>();
    job->prepare(package.workspace, instructions);
    job->start();
    drainMainThread();
    return job;
}

// The caller starts this one, and has to call drainMainThread itself afterwards.
inline std::shared_ptr<RenderOperation> prepared(Package& package, const QVariantMap& instructions)
{
    auto job = std::make_shared<RenderOperation>();
    job->prepare(package.workspace, instructions);
    return job;
}

inline int soxChannels(const QString& file)
{
    // Trimmed because the tool ends its line with a newline; output that is not a number gives 0.
    return runToolForOutput(QStringLiteral("sox"), {"--i", "-c", file}).trimmed().toInt();
}

}  // namespace RenderTest

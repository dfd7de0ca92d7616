// The bytes as an FCPXML file beside one small WAVE ("a.wav" in a fixed
// folder of the temporary folder, so the seeds' src and bookmarks resolve
// to it), imported into one document: the job ends with or without an
// error and never crashes or hangs; assets are made on this (main) thread
// and the layers built from them. Everything imported is removed again, so
// every input starts from the same document.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/jobs/ImportFCPXMLOperation.h"

#include "platform/foundation/KeyedArchive.h"

#include "fuzz/support/FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include <unistd.h>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// 200 frames of 16-bit mono at 8 kHz.
QByteArray smallWave()
{
    const quint32 frames = 200;
    QByteArray wave;
    auto u32 = [&](quint32 v) { wave.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { wave.append(reinterpret_cast<const char*>(&v), 2); };
    wave.append("RIFF");
    u32(36 + frames * 2);
    wave.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    wave.append("data");
    u32(frames * 2);
    for (quint32 k = 0; k < frames; ++k)
        u16(quint16(qint16((k % 40) * 400 - 8000)));
    return wave;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static const QString folder = [] {
        qInstallMessageHandler(quiet);
        const QString path = QDir::temp().filePath(QStringLiteral("sonavel-fuzz-fcpxml"));
        QDir().mkpath(path);
        const QString wave = QDir(path).filePath(QStringLiteral("a.wav"));
        const QString temporary = wave + QStringLiteral(".%1").arg(getpid());
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly) || file.write(smallWave()) < 0)
            std::abort();
        file.close();
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(wave).constData());
        return path;
    }();
    static QTemporaryDir packages;
    static const std::shared_ptr<Document> document = [] {
        const QString package = QDir(packages.path()).filePath(QStringLiteral("Fuzz.sonavel"));
        QDir().mkpath(package + QStringLiteral("/assets"));
        KeyedArchive::archiveFile(QVariantList{}, package + QStringLiteral("/assets/assets.plist"));
        auto made = Document::document();
        made->setFileURL(QUrl::fromLocalFile(package));
        return made;
    }();

    const QString input = QDir(folder).filePath(QStringLiteral("in-%1.fcpxml").arg(getpid()));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();

    auto job = std::make_shared<ImportFCPXMLOperation>();
    job->setSourceURL(QUrl::fromLocalFile(input));
    job->setDocument(document);
    job->start();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const auto layers = job->layers();
    for (const auto& layer : layers)
        if (!std::isfinite(layer->location()) || !std::isfinite(layer->length()))
            std::abort();

    if (document->countOfAssets() > 0)
        document->removeAssetsAtIndexes(IndexSet(IndexSet::Range{0, document->countOfAssets()}));
    const auto controller = document->assetController();
    const auto keys = controller->assetKeys();
    controller->deleteAssets(QStringList(keys.begin(), keys.end()));
    QDir assets(controller->assetDirectory().toLocalFile());
    for (const QString& name : assets.entryList(QDir::Files | QDir::Hidden))
        if (name != QLatin1String("assets.plist"))
            assets.remove(name);
    return 0;
}

// The bytes as a render instructions property list (the keys a script may
// pass), then a tiny render of a two-layer workspace with a track label:
// the job succeeds or reports an error; it never crashes, never hangs and
// leaves no file outside its job folder and "renders" (and none at all
// when it fails). Ranges are cut to 0.1 s so each input stays quick.

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/DocumentPackage.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/RenderOperation.h"

#include "fuzz/support/FuzzInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Document : ScriptableObject, WorkspaceDocument {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    ScriptSpecifierRef objectSpecifier() const override { return nullptr; }
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return controller; }
    qsizetype indexOfObjectInWorkspaces(const Workspace*) const override { return 0; }
};

QStringList entries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static bool once = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)once;
    QVariantMap instructions =
        PropertyList::read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))).toMap();
    // At most 0.1 s: a missing or larger range is cut down.
    for (const char* key : {"start", "end", "maximumTailLength"}) {
        const double value = instructions.value(key).toDouble();
        if (instructions.contains(key) && std::isfinite(value))
            instructions.insert(key, std::clamp(value, -1.0, 1.0) * 0.1);
    }
    if (!instructions.contains("end") || instructions.value("end").toDouble() > 0.1)
        instructions.insert("end", 0.1);
    const double rate = instructions.value("sampleRate").toDouble();
    if (rate > 192000)
        instructions.insert("sampleRate", 192000.0);

    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Doc.sonavel/assets");
    const QString package = QDir(dir.path()).filePath("Doc.sonavel");
    KeyedArchive::archiveFile(QVariantList{}, QDir(package).filePath("assets/assets.plist"));
    auto document = std::make_shared<Document>();
    document->controller->setAssetDirectory(QUrl::fromLocalFile(QDir(package).filePath("assets")));
    auto workspace = Workspace::workspace();
    workspace->setDocument(document);
    for (int l = 0; l < 2; ++l) {
        QByteArray samples(int(sizeof(float)) * 4410, 0);
        auto* floats = reinterpret_cast<float*>(samples.data());
        for (int k = 0; k < 4410; ++k)
            floats[k] = 0.5f * float(std::sin(0.05 * k * (l + 1)));
        QString key;
        document->controller->addAssetData(samples, 44100, &key);
        auto layer = Layer::layer();
        for (int c = 0; c <= l; ++c) {
            auto channel = Channel::channel();
            auto edit = Edit::edit();
            edit->setLength(0.1);
            edit->setAssetKey(key);
            channel->insertEdits({edit}, IndexSet(0));
            channel->setOutputChannelIndexes({c});
            layer->insertChannels({channel}, IndexSet(c));
        }
        auto label = Label::labelOfType(l ? "index" : "track");
        label->setLocation(0.01 * l);
        label->setLength(0.05);
        layer->insertLabels({label}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(l));
    }

    auto job = std::make_shared<RenderOperation>();
    job->prepare(workspace, instructions);
    job->start();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QStringList beside = entries(dir.path());
    if (beside != QStringList{"Doc.sonavel"})
        std::abort();
    QStringList inside = entries(package);
    inside.removeAll("assets");
    inside.removeAll("renders");
    // The job record notes the files a render placed; a failed one's note goes with them.
    inside.removeAll(DocumentPackage::jobRecordName);
    if (!inside.isEmpty() || entries(QDir(package).filePath("assets")) != QStringList{"assets.plist"})
        std::abort();
    const QStringList renders = entries(QDir(package).filePath("renders"));
    if (job->error() && (!renders.isEmpty() || !DocumentPackage::recordedStems(package, DocumentPackage::JobFolder::Renders).isEmpty()))
        std::abort();
    if (!job->error() && renders.size() != job->resultURLs().size())
        std::abort();
    return 0;
}

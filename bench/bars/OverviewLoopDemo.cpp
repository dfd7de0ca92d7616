// The overview and loop bars over three sox-made layers with labels in a
// document window: overview_loop_demo <folder> [--dark] writes <folder>/<scene>.png
// for each scene and quits. Run it under Xvfb (xvfb-run -a) with
// QT_SCALE_FACTOR=1 or 2 to look at both densities.
#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/OperationQueue.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/bars/LoopBar.h"
#include "project/bars/OverviewBar.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ColorTable.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// Makes 20 seconds of stereo by putting the caller's waveform and effects after the synth length,
// so the list must begin with the waveform type. Returns false both when sox fails and when it
// cannot be started.
bool makeTone(const QString& file, const QStringList& synth)
{
    QStringList arguments{"-R", "-n", "-r", "48000", "-c", "2", "-b", "24", file, "synth", "20"};
    arguments += synth;
    return QProcess::execute(QStringLiteral("sox"), arguments) == 0;
}

// The default length of 0 serves the labels that mark a single point, such as "marker" and "cue";
// "region", "loop" and "track" pass their own.
std::shared_ptr<Label> label(const QString& type, double location, double length = 0)
{
    return Label::labelWithProperties({{"type", type}, {"location", location}, {"length", length}});
}

}  // namespace

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // Wrong usage exits with 2, a failure later on with 1, so a calling script can tell them
    // apart.
    if (args.size() < 2) {
        qCritical("usage: overview_loop_demo <folder> [--dark]");
        return 2;
    }
    const QDir out(args.at(1));
    QDir().mkpath(out.path());
    // Style and palette are set before the window exists, so its widgets are built with them from
    // the start.
    if (args.contains(QStringLiteral("--dark"))) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(demoDarkPalette());
    }

    QTemporaryDir dir;
    const QString files[] = {dir.filePath("sine.wav"), dir.filePath("square.wav"), dir.filePath("sweep.wav")};
    // The || chain stops at the first tone that fails, and nothing has been opened at that point.
    if (!makeTone(files[0], {"sine", "220", "vol", "0.4", "tremolo", "0.2", "80"})
        || !makeTone(files[1], {"square", "110", "vol", "0.2", "fade", "q", "2", "20", "4"})
        || !makeTone(files[2], {"sine", "20-2000", "vol", "0.3", "fade", "q", "6", "20", "1"})) {
        qCritical("sox could not make the tones");
        return 1;
    }

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1200, 900);
    window->show();

    // Imported as the program imports, so the assets have their summaries.
    QTemporaryDir folder;
    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    KeyedArchive::archiveFile(QVariantList{}, folder.filePath(QStringLiteral("assets.plist")));
    assets->setAssetDirectory(QUrl::fromLocalFile(folder.path()));
    OperationQueue queue;
    QList<std::shared_ptr<ImportOperation>> jobs;
    for (const QString& file : files) {
        auto job = std::make_shared<ImportOperation>();
        job->setAssetController(assets);
        job->setSource(QUrl::fromLocalFile(file));
        queue.addOperation(job);
        // Keeping the jobs in the order of the files fixes which layer gets which tone, whichever
        // import finishes first.
        jobs.append(job);
    }
    queue.waitUntilAllOperationsAreFinished();
    const auto workspace = document->currentWorkspace();
    // One offset for each file; a fourth file needs a fourth entry. With 20-second tones the
    // layers cover 0 to 20, 12 to 32 and 25 to 45, so neighbours overlap for 8 and then 7 seconds.
    const double offsets[] = {0, 12, 25};
    for (qsizetype n = 0; n < jobs.size(); ++n) {
        if (jobs[n]->error()) {
            qCritical("%s", qPrintable(jobs[n]->error()->localizedDescription()));
            return 1;
        }
        auto imported = Arrangement::arrangement();
        imported->setProperties(jobs[n]->arrangement());
        const auto channels = imported->documentChannels();
        // The channels leave the temporary arrangement before they enter the layer, and the list
        // taken above keeps hold of them in between.
        imported->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, channels.size()}));
        auto layer = Layer::layer();
        layer->arrangement()->setAssetController(assets);
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        layer->setLocation(offsets[n]);
        // Inserting at n keeps the layers in file order, which the label calls below rely on when
        // they pick layers by number.
        workspace->insertLayers({layer}, IndexSet(n));
    }
    const auto layers = workspace->layers();
    workspace->setCurrentLayer(layers.at(0));
    // The index set holds one position for each label in the list, so the two have to grow
    // together.
    layers.at(0)->insertLabels({label("marker", 3), label("region", 5, 4), label("loop", 1.02, 2.5)}, IndexSet{0, 1, 2});
    layers.at(1)->insertLabels({label("cue", 20), label("chapter", 28)}, IndexSet{0, 1});
    layers.at(2)->insertLabels({label("track", 30, 10), label("note", 42)}, IndexSet{0, 1});
    // Ten seconds from 8 shows 8 to 18, while the playhead set below at 22 lies outside that
    // stretch.
    workspace->setWaveformDisplayLength(10);
    workspace->setWaveformDisplayLocation(8);
    workspace->setSelectionRange({14, 6});
    if (const auto stream = std::dynamic_pointer_cast<Stream>(document->stream()))
        stream->setLocation(22);
    auto* overview = dynamic_cast<OverviewBar*>(window->contentArea()->barForClassName(QStringLiteral("OverviewBar")));
    auto* loop = dynamic_cast<LoopBar*>(window->contentArea()->barForClassName(QStringLiteral("LoopBar")));
    if (!overview || !loop)
        return 1;
    loop->setExpanded(true);

    // The name becomes the file name of the picture, and set() changes the bars just before it is
    // taken.
    struct Scene {
        QString name;
        std::function<void()> set;
    };
    // Scenes build on each other because nothing is put back between them: the first takes the
    // bars as they stand, and one added at the end would inherit the separate, rectified display
    // and the zoom.
    const QList<Scene> scenes{
        {QStringLiteral("overview-and-loop"), [] {}},
        {QStringLiteral("separate-rectified-zoomed"),
         [&] {
             overview->setChannelsDisplay(QStringLiteral("separate"));
             overview->setRectified(true);
             overview->setWaveformStyle(QStringLiteral("filled"));
             loop->setZoom(0.5f);
         }},
    };
    int index = 0;
    // Named as a std::function so that the lambda can call itself through the timer. It and the
    // timer's lambda capture by reference, which holds because these locals live until app.exec()
    // returns. With two scenes index goes 0, 1, 2, and at 2 the application quits.
    std::function<void()> next = [&] {
        if (index == scenes.size()) {
            app.quit();
            return;
        }
        scenes.at(index).set();
        // The delay gives the event loop time to lay out and draw the change. index moves on only
        // after the save, so the name still belongs to the scene in the picture.
        QTimer::singleShot(300, [&] {
            window->grab().save(out.filePath(scenes.at(index).name + QStringLiteral(".png")));
            ++index;
            next();
        });
    };
    QTimer::singleShot(500, next);
    const int result = app.exec();
    // Closed after the event loop has ended, while the window and the asset folder still exist.
    document->close();
    return result;
}

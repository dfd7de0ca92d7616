// A document window with three analyses (one still running) in the
// analysis pane: analysis_demo <folder> [--dark] writes the pane, the
// report of a finished stereo analysis and the selection-range popover as
// <folder>/<scene>.png and quits. Run it under Xvfb (xvfb-run -a) with
// QT_SCALE_FACTOR=1 or 2 to look at both densities.

#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/PopoverButton.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/jobs/AnalyzeOperation.h"
#include "project/panes/AnalysisPane.h"
#include "project/panes/AnalysisPaneTableCellView.h"
#include "project/popovers/SelectionRangePopoverContent.h"
#include "project/shell/ApplicationDefaults.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTimeZone>
#include <QTimer>

#include <functional>

namespace {

// Fills a document window with fixed analysis data and photographs three scenes of it. The records
// go into the workspace first; the last one carries a job that does nothing and reports a constant
// progress, so it looks unfinished. A chain of single-shot timers then sets up a scene, waits,
// saves the picture and moves on, and quits the application after the last one. The job is
// detached and the popover and document are closed once the event loop has returned.
class StillJob : public AnalyzeOperation {
public:
    // A constant value keeps the running analysis the same in every picture.
    float progress() const override { return 0.35f; }

protected:
    void main() override {}
};

// Both channels get the same figures and differ only in title and abbreviation. The clip event's
// length, 0.0000625 s, is 3 samples at 48 kHz.
QVariantMap channel(const QString& title, const QString& abbreviation)
{
    return {{"title", title},
            {"abbreviation", abbreviation},
            {"rms", 0.2},
            {"average", -0.001},
            {"peakToPeak", 1.2},
            {"dcOffset", 0.0004},
            {"crestFactor", 3.1},
            {"formFactor", 1.13},
            {"totalClipEvents", quint64(1)},
            {"positiveMaximums", QVariantList{QVariantMap{{"location", 1.25}, {"value", 0.6}}}},
            {"peaks", QVariantList{QVariantMap{{"location", 3.5}, {"value", 0.7}}}},
            {"clipEvents", QVariantList{QVariantMap{{"location", 2.0}, {"length", 0.0000625}}}}};
}

}  // namespace

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // The folder must come first, since the argument at index 1 is taken as the path whatever it
    // is; without one the program ends with code 2.
    if (args.size() < 2) {
        qCritical("usage: analysis_demo <folder> [--dark]");
        return 2;
    }
    const QDir out(args.at(1));
    QDir().mkpath(out.path());
    if (args.contains(QStringLiteral("--dark"))) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(demoDarkPalette());
    }
    ApplicationDefaults::registerDefaults();
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1200, 800);
    window->show();
    const auto workspace = document->currentWorkspace();
    workspace->setSelectionRange({1.5, 2.25});
    const auto job = std::make_shared<StillJob>();
    QList<std::shared_ptr<Analysis>> analyses;
    const char* const names[] = {"Final Master", "Chorus", "Album Mixdown"};
    for (int i = 0; i < 3; ++i) {
        auto analysis = Analysis::analysis();
        // Name, time and location change with i, giving locations of 0, 10 and 20; the rest is
        // equal. The time is fixed in UTC, so the machine's clock and time zone do not alter the
        // data.
        analysis->setProperties({{"name", QString::fromLatin1(names[i])},
                                 {"description", "Mix of the workspace"},
                                 {"date", QDateTime(QDate(2026, 3, 4), QTime(10, 20 + i), QTimeZone::utc())},
                                 {"location", 10.0 * i},
                                 {"length", 2.5},
                                 {"sampleRate", 48000.0},
                                 {"peak", 0.7},
                                 {"rms", 0.2},
                                 {"difference", 3.25},
                                 {"lufs", -20.5},
                                 {"channels", QVariantList{channel("Left", "L"), channel("Right", "R")}}});
        // Only the third record, "Album Mixdown", gets the job; the other two stand as finished.
        if (i == 2)
            analysis->setOperation(job);
        workspace->insertRecords(WorkspaceRecord::Kind::Analysis, {analysis}, IndexSet(i));
        analyses.append(analysis);
    }
    auto* pane = dynamic_cast<AnalysisPane*>(window->detailsArea()->paneForIdentifier("analysis"));

    struct Scene {
        QString name;
        std::function<void()> set;
    };
    // Declared outside the scenes so that the controller returned by togglePopover is still held
    // when the picture is taken, after the scene's function has ended.
    std::shared_ptr<ViewController> selection;
    const QList<Scene> scenes{
        {QStringLiteral("analysis-pane"), [&] { pane->table()->selectRowIndexes(IndexSet(1), false); }},
        {QStringLiteral("analysis-report"),
         [&] {
             // If row 0 has no view of this type the cast gives null and nothing is clicked; the
             // scene is still saved, but without the report.
             if (auto* row = dynamic_cast<AnalysisPaneTableCellView*>(pane->table()->viewAtRow(0)))
                 row->popoverButton()->click();
         }},
        {QStringLiteral("selection-range-popover"),
         [&] {
             // The window's popover is used again here, so whatever the scene before left in it is
             // closed first.
             window->popover()->close();
             PopoverRequest request;
             request.popover = window->popover();
             request.className = QStringLiteral("SelectionRangePopoverContent");
             // The cast is to a reference, so a controller of another class throws std::bad_cast
             // rather than going on without a document.
             request.configure = [&](ViewController& c) {
                 dynamic_cast<SelectionRangePopoverContent&>(c).setDocument(document);
             };
             request.view = window->contentView();
             request.rect = QRectF(400, 200, 40, 20);
             selection = togglePopover(request);
         }},
    };
    int index = 0;
    // Calls itself through the captured reference, so this variable and index must live until the
    // event loop ends, which they do as locals of main.
    std::function<void()> next = [&] {
        if (index == scenes.size()) {
            app.quit();
            return;
        }
        scenes.at(index).set();
        // The 300 ms go back to the event loop, which needs them to lay out and paint the scene.
        // The index moves on only after saving, because the file name is read from it.
        QTimer::singleShot(300, [&] {
            window->grab().save(out.filePath(scenes.at(index).name + QStringLiteral(".png")));
            ++index;
            next();
        });
    };
    // Fires only once exec is running, so the quit call inside has a loop to end. With three
    // scenes the run takes about 500 + 3 * 300 = 1400 ms.
    QTimer::singleShot(500, next);
    const int result = app.exec();
    // Takes the job off the last record before the document closes, so no analysis still counts as
    // running at that point.
    analyses.last()->setOperation(nullptr);
    window->popover()->close();
    document->close();
    return result;
}

// Bytes as an analysis's saved dictionary (a property list; anything else
// is given as the analysis's name) through Analysis::setProperties, the
// record put into a workspace, then its report (HTML, plain text, RTF), its
// row's texts and its property-list export to memory, read back. The
// report must end its document, and an export either says it cannot be
// written or reads back to the same bytes.

#include "platform/foundation/PropertyList.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/panes/AnalysisPaneTableCellView.h"
#include "project/popovers/AnalysisPopoverContent.h"
#include "project/popovers/AnalysisReport.h"

#include <QApplication>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

std::shared_ptr<Document> document()
{
    static int argc = 1;
    static char name[] = "fuzz_analysis_report";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UiClock::setDurationsZeroed(true);
        qInstallMessageHandler(quiet);
        return new QApplication(argc, argv);
    }();
    (void)app;
    static std::shared_ptr<Document> document = Document::document();
    return document;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto doc = document();
    const auto workspace = doc->currentWorkspace();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariant read = PropertyList::read(bytes);
    auto analysis = Analysis::analysis();
    if (read.typeId() == QMetaType::QVariantMap)
        analysis->setProperties(read.toMap());
    else
        analysis->setName(QString::fromUtf8(bytes));
    workspace->insertRecords(WorkspaceRecord::Kind::Analysis, {analysis}, IndexSet(0));

    const QString html = AnalysisReport::html(*analysis);
    check(html.endsWith(QLatin1String("</body></html>")));
    (void)AnalysisReport::plainText(html);
    (void)AnalysisReport::richText(html);

    static AnalysisPaneTableCellView* row = new AnalysisPaneTableCellView;
    row->setDocument(doc);
    row->setWorkspace(workspace);
    row->setAnalysis(analysis);
    row->setAnalysis(nullptr);

    static auto* content = new AnalysisPopoverContent;
    content->setAnalysis(analysis);
    content->view();
    content->update();
    content->setAnalysis(nullptr);
    check(content->observationCount() == 0);

    // A record the format cannot hold says so; otherwise the bytes are
    // stable through a read (NaN values compare unequal to themselves).
    bool ok = false;
    const QByteArray exported = AnalysisReport::exportBytes(QStringLiteral("propertyList"), *analysis, &ok);
    check(ok != exported.isEmpty());
    check(!ok || PropertyList::write(PropertyList::read(exported)) == exported);

    workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Analysis, IndexSet(0));
    return 0;
}

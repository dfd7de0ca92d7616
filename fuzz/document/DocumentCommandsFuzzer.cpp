// The input as a property list of arguments handed to every import and job
// command of the document, a workspace and a layer, with fake jobs behind
// them: each command either errs at once or, once suspended, ends exactly
// once. Files named by the input are replaced by files of a scratch folder
// (keeping the extension), so nothing outside it is read or written.

#include "platform/foundation/PropertyList.h"

#include "fuzz/support/FuzzInput.h"
#include "tests/project/document_commands/CommandsTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

using namespace CommandsTest;

namespace {

// Catches every Qt message and prints none. The phrase is matched by its text, so it must stay the
// same as the wording that is logged; a hit raises the counter that the entry point checks after
// the last command.
void quiet(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains(QStringLiteral("resumed after its wait ended")))
        ++DroppedResumes::count();
}

// Built once and kept for the whole process, so assets, records and changes left by one input are
// still there for the next.
struct Model {
    QTemporaryDir scratch;
    DocumentPtr document = Document::document();
    LayerPtr layer, other;
    FakeMakers makers;

    Model()
    {
        DocumentController::shared().addDocument(document);
        bool done = false;
        // The callback writes to a local variable by reference, so events are pumped here until it
        // has run and before the layers go in.
        document->autosave([&](const PlatformError*) { done = true; });
        pumpUntil([&] { return done; });
        layer = layerWith(2, 3, QStringLiteral("KEY.00"));
        other = layerWith(1, 2, QStringLiteral("KEY.00"));
        document->currentWorkspace()->insertLayers({layer, other}, IndexSet(IndexSet::Range{0, 2}));
        // Gives paths ending in "mov" a file that exists. Its content is five plain bytes, not a
        // real movie.
        QFile movie(scratch.filePath(QStringLiteral("movie.mov")));
        if (movie.open(QIODevice::WriteOnly))
            movie.write("movie");
    }

    // Objects and files the input may name by the strings "@layer",
    // "@other", "@channel", "@foreign" and any path.
    QVariant resolve(const QVariant& value, int depth = 0) const
    {
        // Bounds the recursion on lists nested by the input: the top value has depth 0, and
        // whatever sits at depth 5 becomes an invalid variant.
        if (depth > 4)
            return {};
        if (value.typeId() == QMetaType::QVariantList) {
            QVariantList out;
            for (const QVariant& item : value.toList())
                out.append(resolve(item, depth + 1));
            return out;
        }
        if (value.typeId() != QMetaType::QString)
            return value;
        const QString s = value.toString();
        if (s == QLatin1String("@layer"))
            return QVariant::fromValue<ScriptableObjectPtr>(layer);
        if (s == QLatin1String("@other"))
            return QVariant::fromValue<ScriptableObjectPtr>(other);
        if (s == QLatin1String("@channel"))
            return QVariant::fromValue<ScriptableObjectPtr>(layer->objectInChannelsAtIndex(0));
        // A channel that belongs to the second layer, so a command sent to the first can be handed
        // one it does not own.
        if (s == QLatin1String("@foreign"))
            return QVariant::fromValue<ScriptableObjectPtr>(other->objectInChannelsAtIndex(0));
        // Just the last extension survives, cut to 8 characters, and it cannot hold a slash, so
        // the result lies directly in the scratch folder. "/a/b.mov" becomes movie.mov,
        // "/a/b.tar.gz" becomes out.gz and "/a/b" becomes "out.". The match is case-sensitive, so
        // "/a/b.MOV" becomes out.MOV.
        if (s.startsWith(QLatin1Char('/'))) {
            const QString suffix = QFileInfo(s).suffix().left(8);
            return QUrl::fromLocalFile(scratch.filePath(suffix == QLatin1String("mov") ? QStringLiteral("movie.mov")
                                                                                      : QStringLiteral("out.") + suffix));
        }
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    // The handler goes in before the model is built, so messages from its constructor are filtered
    // too.
    static Model* model = [] {
        qInstallMessageHandler(quiet);
        return new Model;
    }();
    const QVariant root = PropertyList::read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (root.typeId() != QMetaType::QVariantMap)
        return 0;
    QVariantMap arguments;
    const QVariantMap given = root.toMap();
    for (auto it = given.cbegin(); it != given.cend(); ++it)
        arguments.insert(it.key(), model->resolve(it.value()));
    // Chosen per input, before any command runs. A missing "@fail" reads as false, which makes the
    // jobs succeed.
    JobLog::shared().reset(arguments.value(QStringLiteral("@fail")).toBool() ? Ending::Fail : Ending::Succeed);

    Document& d = *model->document;
    Workspace& w = *d.currentWorkspace();
    Layer& l = *model->layer;
    // Each receiver must be the object its lambda calls, since the command is made for that
    // receiver. The lambdas hold the locals above by reference and must not outlive this call.
    const std::pair<ScriptableObjectPtr, std::function<void(ScriptCommand&)>> handlers[] = {
        {model->document, [&](ScriptCommand& c) { d.importWithScriptCommand(c); }},
        {model->document, [&](ScriptCommand& c) { d.importRawWithScriptCommand(c); }},
        {model->document, [&](ScriptCommand& c) { d.importVideoWithScriptCommand(c); }},
        {d.currentWorkspace(), [&](ScriptCommand& c) { w.handleAnalyzeScriptCommand(c); }},
        {d.currentWorkspace(), [&](ScriptCommand& c) { w.handleFlattenScriptCommand(c); }},
        {d.currentWorkspace(), [&](ScriptCommand& c) { w.handleRenderScriptCommand(c); }},
        {d.currentWorkspace(), [&](ScriptCommand& c) { w.handleExportPQSheetScriptCommand(c); }},
        {model->layer, [&](ScriptCommand& c) { l.handleProcessScriptCommand(c); }},
        {model->layer, [&](ScriptCommand& c) { l.handleAnalyzeScriptCommand(c); }},
        {model->layer, [&](ScriptCommand& c) { l.handleFlattenScriptCommand(c); }},
    };
    for (const auto& [receiver, handler] : handlers) {
        auto c = command(receiver, arguments);
        handler(*c);
        // A command that is not suspended was settled inside its handler, so there is nothing to
        // wait for.
        if (!c->isSuspended())
            continue;
        // A suspended command that has not ended when pumping gives up counts as a hang.
        if (!pumpUntil([&] { return ended(*c); }))
            std::abort();
    }
    // Late ends would show now.
    QCoreApplication::processEvents();
    if (DroppedResumes::count() != 0)
        std::abort();
    // Keep the model small across runs.
    if (d.countOfAssets() > 64)
        d.removeAssetsAtIndexes(IndexSet(IndexSet::Range{0, d.countOfAssets()}));
    // The limit decides when to clear, not how many to keep: 64 records stay, while 65 are all
    // removed.
    for (const auto kind : {WorkspaceRecord::Kind::Analysis, WorkspaceRecord::Kind::Render})
        if (w.countOfRecords(kind) > 64)
            w.removeRecordsAtIndexes(kind, IndexSet(IndexSet::Range{0, w.countOfRecords(kind)}));
    return 0;
}

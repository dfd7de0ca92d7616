// The input bytes dropped on the asset library of a live window: once as
// text/uri-list (only local files may become an import script) and once as
// arrangement data on the drag pasteboard (any arrangement decoded becomes
// assets). Scripts are recorded, never run; each import script must hold
// only the files given, each as one quoted string. Nothing may crash, hang
// or touch freed memory.

#include "platform/foundation/Pasteboard.h"
#include "platform/ui/DragBridge.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/LibraryPane.h"
#include "project/window/SourcesArea.h"

#include "fuzz/support/FuzzWindow.h"

#include <QMimeData>

#include <cstdlib>
#include <memory>

namespace {

struct Model : FuzzDocumentWindow {
    AssetLibrary* library = nullptr;

    Model()
    {
        auto* pane = fuzzRequire<LibraryPane>(window->sourcesArea()->libraryPane());
        library = fuzzRequire<AssetLibrary>(pane->libraryForIdentifier(QStringLiteral("asset")));
    }
    ~Model()
    {
        Pasteboard::drag()->clearContents();
        close();
    }
};

QStringList& recorded()
{
    static QStringList texts;
    return texts;
}

Model& model()
{
    static const bool ready = [] {
        fuzzWidgetApplication("fuzz_asset_drop");
        AssetLibrary::setScriptRunner([](const QString& text, bool) {
            recorded().append(text);
            return QString();
        });
        return true;
    }();
    (void)ready;
    static Model made;
    return made;
}

// Every line of an import script is one of the fixed lines, or one import
// of a quoted path whose inside has no bare quote and no backslash that
// escapes nothing.
void checkImportScript(const QString& text, qsizetype files)
{
    const QString prefix = QStringLiteral("set end of theAssets to import into aDocument file POSIX file \"");
    qsizetype imports = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(prefix, at)) >= 0) {
        at += prefix.size();
        ++imports;
        // The string ends at the first quote no backslash escapes.
        while (at < text.size() && text[at] != u'"') {
            if (text[at] == u'\\') {
                if (at + 1 >= text.size() || (text[at + 1] != u'\\' && text[at + 1] != u'"'))
                    std::abort();
                ++at;
            }
            ++at;
        }
        if (at >= text.size() || text.mid(at, 2) != QStringLiteral("\"\n"))
            std::abort();
    }
    // A URL Qt cannot write back (one holding NULs) is refused, never added.
    if (imports == 0 || imports > files)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Model& m = model();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), bytes);
    qsizetype files = 0;
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            ++files;
    DropInfo info = DragBridge::dropInfo(&mime, nullptr, {});
    recorded().clear();
    if (m.library->validateDrop(info) != DragOperation::None) {
        m.library->acceptDrop(info);
        if (recorded().size() > 1)
            std::abort();
        if (!recorded().isEmpty())
            checkImportScript(recorded().first(), files);
    }

    const auto board = Pasteboard::drag();
    board->clearContents();
    board->addItem({{QString::fromLatin1(Arrangement::pasteboardType), bytes}});
    DropInfo arrangements{board, nullptr, DragOperation::Every, {}};
    if (m.library->validateDrop(arrangements) != DragOperation::None)
        m.library->acceptDrop(arrangements);
    QCoreApplication::processEvents();
    // Keep the list small.
    if (m.document->countOfAssets() > 32)
        m.document->removeAssetsAtIndexes(IndexSet(IndexSet::Range{0, IndexSet::Index(m.document->countOfAssets())}));
    board->clearContents();
    return 0;
}

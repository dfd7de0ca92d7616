// The input bytes as the data of every model pasteboard type, read into
// every model class, on the drag and on a private pasteboard, with an open
// document for index paths to resolve against. Whatever a class reads by
// content must write back a form that reads back to the same bytes. Nothing
// may crash, hang or touch freed memory.

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UndoManager.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/ModelPasteboard.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"

#include "fuzz/support/FuzzInput.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Document : ScriptableObject, WorkspaceDocument {
    WorkspacePtr workspace;
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return nullptr; }
    qsizetype indexOfObjectInWorkspaces(const Workspace* w) const override { return w == workspace.get() ? 0 : -1; }
};

// One document of one workspace with a layer of two channels of two edits.
struct Documents : DocumentLookup {
    std::shared_ptr<Document> document = std::make_shared<Document>();
    Documents()
    {
        document->workspace = Workspace::workspace();
        document->workspace->setDocument(document);
        document->workspace->undoManager()->disableUndoRegistration();
        auto layer = Layer::layer();
        QList<ChannelPtr> channels{Channel::channel(), Channel::channel()};
        for (const auto& channel : channels) {
            channel->insertObjectInEditsAtIndex(Edit::edit(), 0);
            channel->insertObjectInEditsAtIndex(Edit::edit(), 1);
        }
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
        document->workspace->insertLayers({layer}, IndexSet(0));
    }
    qsizetype indexOfDocument(const WorkspaceDocument* d) const override { return d == document.get() ? 0 : -1; }
    WorkspacePtr workspaceAt(qsizetype d, qsizetype w) const override
    {
        return d == 0 && w == 0 ? document->workspace : nullptr;
    }
};

const char* const types[] = {Asset::pasteboardType,       Arrangement::pasteboardType, Shape::pasteboardType,
                             Label::pasteboardType,       Channel::propertiesType,     Channel::indexPathType,
                             Automation::propertiesType,  Automation::indexPathType,   Edit::indexPathType,
                             Layer::propertiesType,       Layer::indexPathType,        Effect::settingsType,
                             Effect::indexPathType};

// Read by content, written, read again: the second writing repeats the first.
template <class T>
void check(const Pasteboard& board)
{
    for (const auto& object : board.readObjects<T>()) {
        for (const QString& type : object->writableTypesForPasteboard(board)) {
            const QByteArray written = object->pasteboardPropertyListForType(type);
            if (written.isEmpty())
                continue;
            // A reference must name the object that was read through it.
            const auto again = T::objectWithPasteboardPropertyList(written, type, board, object);
            if (!again || again->pasteboardPropertyListForType(type) != written)
                std::abort();
        }
    }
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
    static Documents documents;
    ModelPasteboard::setDocumentLookup(&documents);

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const auto& board : {Pasteboard::drag(), Pasteboard::general()}) {
        board->clearContents();
        QList<std::pair<QString, QByteArray>> item;
        for (const char* type : types)
            item.append({QString::fromLatin1(type), bytes});
        // Once without a writer, once as if the document's first edit wrote it.
        board->addItem(item);
        const auto edit = documents.document->workspace->objectInLayersAtIndex(0)->objectInChannelsAtIndex(0)->editAt(0);
        board->addItem(item, edit);
        check<Asset>(*board);
        check<Arrangement>(*board);
        check<Shape>(*board);
        check<Label>(*board);
        check<QBLAudioLabel>(*board);
        check<Channel>(*board);
        check<Automation>(*board);
        check<Edit>(*board);
        check<Layer>(*board);
        check<Effect>(*board);
        board->clearContents();
    }
    return 0;
}

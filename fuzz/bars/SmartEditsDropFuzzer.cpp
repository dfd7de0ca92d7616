// The input bytes as an assets info list, asset data, arrangement data or an
// edit's index path dropped between the rows of the smart-edits bar of a
// live window, on a stereo layer whose effect takes two channels only. Each
// drop is validated, accepted when allowed, and undone. Nothing may crash
// or hang; no edit may hold a time that is not finite, and no drop may give
// the layer a channel count its effect refuses.
//
// Input: byte 0 picks the current channel (bit 0), "edit all channels"
// (bit 1), the master layer as current (bit 2) and the copy mask (bit 3);
// byte 1 the drop row; byte 2 what the drag holds (below); the rest is the
// data.

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/DragBridge.h"
#include "project/bars/SmartEditsBar.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"

#include "fuzz/support/FuzzWindow.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

const QString AssetsInfoType = QStringLiteral("com.kestrelle.sonavel.assets.info");

// A document in its window with one current stereo layer of four edits a
// channel, an effect taking [2, 2] only, and the bytes of a well-formed
// asset and info list to pair with fuzzed ones.
struct Model : FuzzDocumentWindow {
    SmartEditsBar* bar = nullptr;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Layer> layer;
    QByteArray assetData;
    QByteArray infoData;

    Model()
    {
        bar = fuzzRequire<SmartEditsBar>(window->contentArea()->barForClassName(QStringLiteral("SmartEditsBar")));
        bar->setExpanded(true);
        workspace = document->currentWorkspace();
        layer = Layer::layer();
        while (layer->countOfChannels() < 2)
            layer->insertChannels({Channel::channel()}, IndexSet(IndexSet::Index(layer->countOfChannels())));
        for (qsizetype c = 0; c < 2; ++c)
            for (int i = 0; i < 4; ++i) {
                auto edit = Edit::edit();
                edit->setLocation(i * 2.0);
                edit->setLength(i == 1 ? 3.0 : 1.5);
                layer->objectInChannelsAtIndex(c)->insertObjectInEditsAtIndex(edit, i);
            }
        auto effect = Effect::effect();
        effect->setSettings({{QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")},
                             {QStringLiteral("channelConfigurations"), QVariantList{QVariant(QVariantList{2, 2})}}});
        layer->insertEffects({effect}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);

        auto asset = Asset::asset();
        auto lane = Channel::channel();
        auto edit = Edit::edit();
        edit->setLength(2);
        lane->insertObjectInEditsAtIndex(edit, 0);
        asset->insertChannels({lane}, IndexSet(0));
        assetData = asset->pasteboardPropertyListForType(QString::fromLatin1(Asset::pasteboardType));
        infoData = PropertyList::write(QVariantMap{{QStringLiteral("sampleRate"), 0.0},
                                                   {QStringLiteral("maximumNumberOfChannels"), 1}});
        workspace->undoManager()->removeAllActions();
        QCoreApplication::processEvents();
    }
};

Model& model()
{
    fuzzWidgetApplication("fuzz_smart_edits_drop");
    // Never destroyed: the window would outlive the caches it draws from.
    static Model* made = new Model;
    return *made;
}

bool sound(const Layer& layer)
{
    if (!layer.supportsNumberOfChannels(uint64_t(layer.countOfChannels())))
        return false;
    for (qsizetype c = 0; c < layer.countOfChannels(); ++c)
        for (const auto& edit : layer.objectInChannelsAtIndex(c)->documentEdits())
            if (!std::isfinite(edit->location()) || !std::isfinite(edit->length()))
                return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    Model& m = model();
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));
    const uint8_t flags = data[0];
    m.bar->setCurrentChannel(m.layer->objectInChannelsAtIndex(flags & 1));
    m.bar->setEditAllChannels(flags & 2);
    if (flags & 4)
        m.workspace->setCurrentLayer(m.workspace->masterLayer());

    const auto board = Pasteboard::withUniqueName();
    const QString asset = QString::fromLatin1(Asset::pasteboardType);
    const QString arrangement = QString::fromLatin1(Arrangement::pasteboardType);
    const QString edit = QString::fromLatin1(Edit::indexPathType);
    const QList<std::shared_ptr<Edit>> rows = m.bar->displayedEdits();
    std::shared_ptr<const void> source;
    if (!rows.isEmpty())
        source = rows[qsizetype(data[1]) % rows.size()];
    switch (data[2] % 5) {
    case 0:
        board->addItem({{asset, bytes}});
        board->addItem({{AssetsInfoType, m.infoData}});
        break;
    case 1:
        board->addItem({{asset, m.assetData}});
        board->addItem({{AssetsInfoType, bytes}});
        break;
    case 2: board->addItem({{arrangement, bytes}}); break;
    case 3: board->addItem({{asset, bytes}, {AssetsInfoType, bytes}}); break;
    default: board->addItem({{edit, bytes}}, source); break;
    }
    DropInfo info;
    info.pasteboard = board;
    info.source = m.bar->table();
    info.operationMask = flags & 8 ? DragOperation::Copy : DragOperation::Every;
    const int row = int(data[1] % 6);
    const auto [proposed, onto] = m.bar->proposedDrop(QPointF(10, row * SmartEditsBar::rowHeight() + 2));
    if (m.bar->validateDrop(info, proposed, onto) != DragOperation::None)
        m.bar->acceptDrop(info, proposed);
    m.bar->dragEnded();
    QCoreApplication::processEvents();
    for (const auto& layer : m.workspace->layers())
        if (!sound(*layer))
            std::abort();
    UndoManager* undo = m.workspace->undoManager();
    fuzzUndoAll(undo);
    if (m.workspace->currentLayer() != m.layer)
        m.workspace->setCurrentLayer(m.layer);
    undo->removeAllActions();
    return 0;
}

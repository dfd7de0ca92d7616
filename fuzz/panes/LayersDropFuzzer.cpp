// The input bytes as each type the layers pane takes, on the drag pasteboard
// as written by one of the document's objects (so index paths may resolve)
// or by none, dropped from a live view of the document's window onto a row
// or between rows chosen by the first bytes: validation, then acceptance of
// whatever validation allowed. Each accepted drop is undone, and the model
// is built again when undoing did not bring it back. Nothing may crash, hang
// or touch freed memory.
//
// Input: byte 0 picks the target row (or the root), byte 1 the child index,
// byte 2 the operation mask, the writer and the source; the rest is the data.

#include "platform/foundation/Pasteboard.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/panes/LayersPane.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/window/SourcesArea.h"

#include "fuzz/support/FuzzWindow.h"

#include <array>
#include <memory>

namespace {

// A document in its window: two layers (stereo, mono), the first with a
// fade and an automated effect taking only stereo, and one asset.
struct Model : FuzzDocumentWindow {
    LayersPane* pane = nullptr;
    std::shared_ptr<Workspace> workspace;
    std::vector<std::shared_ptr<const void>> writers;

    Model()
    {
        pane = fuzzRequire<LayersPane>(window->sourcesArea()->layersPane());
        workspace = document->currentWorkspace();
        workspace->undoManager()->disableUndoRegistration();

        auto asset = Asset::asset();
        asset->setName(QStringLiteral("Song"));
        document->insertObjectInAssetsAtIndex(asset, 0);

        QList<LayerPtr> layers;
        for (int channels : {2, 1}) {
            auto layer = Layer::layer();
            QList<ChannelPtr> list;
            for (int i = 0; i < channels; ++i)
                list.append(Channel::channel());
            layer->insertChannels(list, IndexSet(IndexSet::Range{0, IndexSet::Index(channels)}));
            layers.append(layer);
        }
        workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, 2}));

        auto fade = Effect::effect();
        auto fader = std::make_shared<QBLFaderAudioProcessor>();
        fader->init();
        fade->setProcessor(fader);
        auto plain = Effect::effect();
        auto processor = std::make_shared<QBLAudioProcessor>();
        processor->setParameters({{QStringLiteral("gain"), QVariantMap{{QStringLiteral("isSettable"), true},
                                                                       {QStringLiteral("minimum"), -1.0},
                                                                       {QStringLiteral("maximum"), 1.0},
                                                                       {QStringLiteral("name"), QStringLiteral("Gain")}}}});
        processor->setChannelConfigurations({QVariantList{2, 2}});
        plain->setProcessor(processor);
        auto automation = Automation::automation();
        automation->setParameterKey(QStringLiteral("gain"));
        plain->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
        layers[0]->insertEffects({fade, plain}, IndexSet(IndexSet::Range{0, 2}));

        writers = {layers[0], layers[1], workspace->masterLayer(), fade, plain, automation, asset};
        QCoreApplication::processEvents();
        workspace->undoManager()->enableUndoRegistration();
    }
    ~Model()
    {
        Pasteboard::drag()->clearContents();
        close();
    }
    bool intact() const
    {
        return document->countOfAssets() == 1 && workspace->countOfLayers() == 2
            && workspace->objectInLayersAtIndex(0)->countOfEffects() == 2
            && workspace->objectInLayersAtIndex(1)->countOfEffects() == 0;
    }
};

std::unique_ptr<Model>& model()
{
    fuzzWidgetApplication("fuzz_layers_drop");
    static std::unique_ptr<Model> made = std::make_unique<Model>();
    return made;
}

const QString types[] = {
    QString::fromLatin1(Layer::indexPathType),      QString::fromLatin1(Effect::indexPathType),
    QString::fromLatin1(Effect::settingsType),      QString::fromLatin1(Shape::pasteboardType),
    QString::fromLatin1(Automation::indexPathType), QString::fromLatin1(Asset::pasteboardType),
};

constexpr std::array<quint64, 4> masks{DragOperation::Every, DragOperation::Copy, DragOperation::Generic,
                                       DragOperation::Copy | DragOperation::Generic};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    std::unique_ptr<Model>& m = model();
    LayersTable* table = m->pane->table();
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));
    const int rows = table->numberOfRows();
    const int pick = data[0] % (rows + 1);
    QObject* item = pick == rows ? nullptr : table->itemAtRow(pick);
    const int childIndex = int(data[1] % 6) - 1;
    const quint64 mask = masks[data[2] & 3];
    const std::size_t writer = (data[2] >> 2) % (m->writers.size() + 1);
    const bool live = (data[2] & 0x80) == 0;

    for (const QString& type : types) {
        const auto board = Pasteboard::drag();
        board->clearContents();
        QList<std::pair<QString, QByteArray>> entry{{type, bytes}};
        // The side lists that go with effects and assets, from the same bytes.
        if (type == QString::fromLatin1(Effect::indexPathType) || type == QString::fromLatin1(Effect::settingsType))
            entry.append({QString::fromLatin1(LayersPane::channelConfigurationsType), bytes});
        if (type == QString::fromLatin1(Asset::pasteboardType))
            entry.append({QString::fromLatin1(LayersPane::assetsInfoType), bytes});
        board->addItem(entry, writer < m->writers.size() ? m->writers[writer] : std::shared_ptr<const void>());

        DropInfo info{board, live ? static_cast<QWidget*>(table) : nullptr, mask, {}};
        if (table->validateDrop(info, item, childIndex) != DragOperation::None) {
            table->acceptDrop(info);
            QCoreApplication::processEvents();
            fuzzUndoAll(m->workspace->undoManager());
        }
        if (!m->intact()) {
            m.reset();
            m = std::make_unique<Model>();
            table = m->pane->table();
            // The rows were chosen in the old model.
            break;
        }
    }
    Pasteboard::drag()->clearContents();
    return 0;
}

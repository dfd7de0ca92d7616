// The input bytes as a label description, a shape or an arrangement (or all
// three as items) on the drag pasteboard, dropped on the waveform bar of a
// live window at a point and with modifier keys chosen by the first bytes:
// entry, feedback, the drop and the end, optionally while the bar drags two
// of its own edits out, so that a move takes its originals away. Afterwards
// every time of the layer is finite, the layer keeps its two channels and
// every channel index held stays below two. Each drop is undone, and the
// model is built again when undoing did not bring it back.
//
// Input: byte 0 picks the type (bits 0-1), Shift, Option and Command (bits
// 2-4) and a drag of the bar's own edits (bit 5); bytes 1 and 2 the point
// (a few points beyond the view on every side); the rest is the data.

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/MouseEvent.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"

#include "fuzz/support/FuzzWindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// The asset folder, with one file "FUZZ" of four seconds of 8 kHz floats, so
// that arrangements in the corpus can name audio the document has.
const QString& assetFolder()
{
    static QTemporaryDir* dir = [] {
        auto* made = new QTemporaryDir;
        QFile file(made->filePath(QStringLiteral("FUZZ")));
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        std::vector<float> samples(32000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(0.5 * std::sin(double(i) * 2 * M_PI * 100 / 8000));
        file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * sizeof(float)));
        if (!KeyedArchive::archiveFile(QVariantList{}, made->filePath(QStringLiteral("assets.plist"))))
            std::abort();
        return made;
    }();
    static const QString path = dir->path();
    return path;
}

// A document in its window with one stereo layer of the asset in edits
// 0-1 s and 1-4 s per channel, a marker, a region and a fade; four seconds
// shown.
struct Model : FuzzDocumentWindow {
    WaveformBar* bar = nullptr;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Layer> layer;
    // Arrangements hold their controller weakly.
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    QVariantMap built;

    Model()
    {
        bar = fuzzRequire<WaveformBar>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
        QString key;
        if (!assets->setAssetDirectory(QUrl::fromLocalFile(assetFolder()))
            || (!assets->assetForKey(QStringLiteral("FUZZ"))
                && !assets->addAssetAtURL(QUrl::fromLocalFile(assetFolder() + QStringLiteral("/FUZZ")), 8000, 32, true, 0, &key)))
            std::abort();
        workspace = document->currentWorkspace();
        layer = Layer::layer();
        layer->arrangement()->setAssetController(assets);
        layer->insertChannels({Channel::channel(), Channel::channel()}, IndexSet(IndexSet::Range{0, 2}));
        for (qsizetype c = 0; c < 2; ++c) {
            QList<std::shared_ptr<Edit>> edits;
            for (const auto& [start, end] : {std::pair{0.0, 1.0}, std::pair{1.0, 4.0}}) {
                auto edit = Edit::edit();
                edit->setAssetKey(QStringLiteral("FUZZ"));
                edit->setLocation(start);
                edit->setLength(end - start);
                edit->setAssetStart(start);
                edits.append(edit);
            }
            layer->objectInChannelsAtIndex(c)->insertEdits(edits, IndexSet(IndexSet::Range{0, 2}));
        }
        layer->insertLabels({Label::labelWithProperties({{"type", "marker"}, {"location", 2.0}}),
                             Label::labelWithProperties({{"type", "region"}, {"location", 0.5}, {"length", 1.0}})},
                            IndexSet(IndexSet::Range{0, 2}));
        layer->insertEffects({Shape::shape()->fadeEffect(1.5, 1)}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);
        bar->setShowEdits(true);
        bar->setSnap(QStringLiteral("soft"));
        bar->addSnapIdentifiersObject(QStringLiteral("marker"));
        bar->addSnapIdentifiersObject(QStringLiteral("zeroCross"));
        bar->waveformView()->setFixedSize(430, 200);
        QCoreApplication::processEvents();
        workspace->setWaveformDisplayLength(4);
        workspace->setWaveformDisplayLocation(0);
        bar->waveformView()->commit();
        workspace->undoManager()->removeAllActions();
        built = layer->properties();
    }
    ~Model() { close(); }
};

std::unique_ptr<Model>& model()
{
    fuzzWidgetApplication("fuzz_waveform_drop");
    // Never destroyed at exit: the window would outlive the caches it draws from.
    static auto* made = new std::unique_ptr<Model>(std::make_unique<Model>());
    return *made;
}

bool finite(double v) { return std::isfinite(v); }

bool sound(const Layer& layer, const WaveformBar& bar)
{
    if (layer.countOfChannels() != 2)
        return false;
    for (qsizetype c = 0; c < layer.countOfChannels(); ++c)
        for (const auto& edit : layer.objectInChannelsAtIndex(c)->edits())
            if (!finite(edit->location()) || !finite(edit->length()) || !finite(edit->assetStart()))
                return false;
    for (const auto& label : layer.labels())
        if (!finite(label->location()) || !finite(label->length()))
            return false;
    for (const auto& effect : layer.effects())
        for (qsizetype i = 0; i < effect->countOfAutomations(); ++i) {
            const auto automation = effect->objectInAutomationsAtIndex(i);
            if (!finite(automation->location()) || !finite(automation->length()))
                return false;
        }
    const auto* dropBar = dynamic_cast<const WaveformDropBar*>(bar.dropBarLayer().get());
    if (!dropBar)
        return false;
    for (const auto i : dropBar->channelIndexes())
        if (i >= 2)
            return false;
    for (const auto i : layer.selectionRangeChannelIndexes())
        if (i >= 2)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    Model& m = *model();
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));
    Qt::KeyboardModifiers modifiers;
    if (data[0] & 4)
        modifiers |= Qt::ShiftModifier;
    if (data[0] & 8)
        modifiers |= Qt::AltModifier;
    if (data[0] & 16)
        modifiers |= Qt::ControlModifier;
    WaveformWaveformView& view = *m.bar->waveformView();
    const QPointF point(double(data[1]) / 255 * (view.width() + 20) - 10, double(data[2]) / 255 * (view.height() + 20) - 10);

    const auto drop = [&] {
        const auto board = Pasteboard::drag();
        board->clearContents();
        const QString label = QStringLiteral("com.kestrelle.sonavel.labelDescription");
        const QString shape = QString::fromLatin1(Shape::pasteboardType);
        const QString arrangement = QString::fromLatin1(Arrangement::pasteboardType);
        switch (data[0] & 3) {
        case 0: board->addItem({{label, bytes}}); break;
        case 1: board->addItem({{shape, bytes}}); break;
        case 2: board->addItem({{arrangement, bytes}}); break;
        default:
            board->addItem({{label, bytes}});
            board->addItem({{shape, bytes}});
            board->addItem({{arrangement, bytes}});
            break;
        }
        DropInfo info;
        info.pasteboard = board;
        info.point = point;
        info.modifiers = modifiers;
        info.operationMask = DragBridge::operationMaskForModifiers(modifiers);
        m.bar->draggingEntered(info);
        if (m.bar->draggingUpdated(info) != DragOperation::None && m.bar->prepareForDragOperation(info))
            m.bar->performDragOperation(info);
        m.bar->draggingEnded();
    };
    if (data[0] & 32) {
        // The bar's own drag of the second edit of each channel, with the
        // input in place of what it wrote.
        const auto previous = WaveformBar::setEditDragStarter([&](WaveformBar&, const WaveformBar::EditDrag&) { drop(); });
        MouseEvent press;
        press.type = MouseEvent::Type::LeftMouseDown;
        press.point = QPointF(15 + m.bar->positionForLocation(2), 150);
        press.buttons = Qt::LeftButton;
        press.clickCount = 1;
        m.bar->beginDragWithEdits({m.layer->objectInChannelsAtIndex(0)->editAt(1), m.layer->objectInChannelsAtIndex(1)->editAt(1)},
                                  press);
        WaveformBar::setEditDragStarter(previous);
    } else {
        drop();
    }
    view.commit();
    if (!sound(*m.layer, *m.bar))
        std::abort();

    fuzzUndoAll(m.workspace->undoManager());
    // A layer takes its effects' rows open, which no undo closes.
    QVariantMap now = m.layer->properties();
    now.insert(QStringLiteral("expanded"), m.built.value(QStringLiteral("expanded")));
    if (now != m.built) {
        model().reset();
        model() = std::make_unique<Model>();
    }
    return 0;
}

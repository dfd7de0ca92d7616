// The input bytes as a label description and as shape data dropped on the
// overview bar of a live window, at a column and with a view width chosen
// by the first bytes: drag feedback, the drop, the exit. Each drop is
// undone. Nothing may crash or hang, and no label or automation may hold a
// time that is not finite.
//
// Input: byte 0 picks the view width (0 among them), byte 1 the column,
// byte 2 which items the drag holds; the rest is the data.

#include "platform/foundation/Pasteboard.h"
#include "platform/ui/DragBridge.h"
#include "project/bars/OverviewBar.h"
#include "project/bars/OverviewLayers.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"

#include "fuzz/support/FuzzWindow.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// A document in its window with one current layer holding a marker at 20 s.
struct Model : FuzzDocumentWindow {
    OverviewBar* bar = nullptr;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Layer> layer;

    Model()
    {
        bar = fuzzRequire<OverviewBar>(window->contentArea()->barForClassName(QStringLiteral("OverviewBar")));
        workspace = document->currentWorkspace();
        layer = Layer::layer();
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);
        layer->insertLabels({Label::labelWithProperties({{"type", "marker"}, {"location", 20.0}})}, IndexSet(0));
        workspace->setWaveformDisplayLength(8);
        workspace->undoManager()->removeAllActions();
    }
};

Model& model()
{
    fuzzWidgetApplication("fuzz_overview_drop");
    // Never destroyed: the window would outlive the caches it draws from.
    static Model* made = new Model;
    return *made;
}

bool finite(const Layer& layer)
{
    for (const auto& label : layer.labels())
        if (!std::isfinite(label->location()) || !std::isfinite(label->length()))
            return false;
    for (const auto& effect : layer.effects())
        for (qsizetype i = 0; i < effect->countOfAutomations(); ++i) {
            const auto automation = effect->objectInAutomationsAtIndex(i);
            if (!std::isfinite(automation->location()) || !std::isfinite(automation->length()))
                return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    Model& m = model();
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));
    const int widths[] = {0, 1, 300, 800};
    OverviewWaveformView& view = *m.bar->waveformView();
    view.resize(widths[data[0] & 3], 60);
    const double x = double(data[1]) * 4 - 100;

    const auto board = Pasteboard::withUniqueName();
    const QString label = QStringLiteral("com.kestrelle.sonavel.labelDescription");
    const QString shape = QString::fromLatin1(Shape::pasteboardType);
    switch (data[2] % 4) {
    case 0: board->addItem({{label, bytes}}); break;
    case 1: board->addItem({{shape, bytes}}); break;
    case 2: board->addItem({{label, bytes}, {shape, bytes}}); break;
    default:
        board->addItem({{label, bytes}});
        board->addItem({{shape, bytes}});
        break;
    }
    DropInfo info{board, &view, DragOperation::Every, QPointF(x, 10)};
    if (m.bar->draggingUpdated(info) != DragOperation::None)
        m.bar->performDragOperation(info);
    m.bar->draggingExited();
    view.commit();
    if (!finite(*m.layer))
        std::abort();
    fuzzUndoAll(m.workspace->undoManager());
    return 0;
}

// Bytes as two property lists, split at the first zero byte: the labels
// pane's saved layout, and a list of label dictionaries (type, extent,
// metadata) put on the layers of a window's workspace. The pane refreshes,
// then the label popover shows each listed label (the first eight), and the
// display-option and description popovers update. The labels leave again,
// so every run starts from the same document.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/panes/LabelsPane.h"
#include "project/popovers/LabelOptionsPopoverContents.h"
#include "project/popovers/LabelPopoverContent.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QApplication>

namespace {

// Keeps one offscreen window alive for the whole process and pushes arbitrary layouts and labels
// through it. window() builds the application, document, window controller and three layers on its
// first call and returns the same objects afterwards, so each run has to take back what it did to
// them. A run spreads the parsed labels over the layers, refreshes the pane, and passes the labels
// the pane then displays to popover contents that are also kept between runs. It ends by emptying
// the layers, restoring the default layout and clearing the undo stack.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Window {
    std::shared_ptr<Document> document;
    std::shared_ptr<WindowController> window;
    LabelsPane* pane = nullptr;
};

Window& window()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static rather than locals of the first call.
    static int argc = 1;
    static char name[] = "fuzz_labels_pane";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The platform plugin is picked while QApplication is being constructed, so the variable
        // has to be set before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UiClock::setDurationsZeroed(true);
        AudioHardware::setPortAudioEnabled(false);
        qInstallMessageHandler(quiet);
        return new QApplication(argc, argv);
    }();
    (void)app;
    static Window* w = [] {
        auto* made = new Window;
        made->document = Document::document();
        DocumentController::shared().addDocument(made->document);
        made->window = std::shared_ptr<WindowController>(new WindowController);
        made->document->addWindowController(made->window);
        made->window->show();
        const auto workspace = made->document->currentWorkspace();
        for (int i = 0; i < 3; ++i)
            workspace->insertLayers({Layer::layer()}, IndexSet(IndexSet::Index(i)));
        made->pane = dynamic_cast<LabelsPane*>(made->window->detailsArea()->paneForIdentifier(QStringLiteral("labels")));
        if (!made->pane)
            __builtin_trap();
        made->pane->table()->resize(240, 400);
        return made;
    }();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Window& w = window();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    // Without a zero byte the whole input is the layout, and labels stays an invalid QVariant
    // whose toList() is empty. With a zero byte at index 5, bytes 0 to 4 are the layout and the
    // labels start at byte 6.
    const QVariant layout = PropertyList::read(split < 0 ? bytes : bytes.left(split));
    const QVariant labels = split < 0 ? QVariant() : PropertyList::read(bytes.mid(split + 1));

    const auto workspace = w.document->currentWorkspace();
    QList<LayerPtr> layers = workspace->layers();
    // Appending the master layer puts labels on it too, lets the cleanup loop below reach it, and
    // keeps the list from being empty, which the modulo in the next loop relies on.
    layers.append(workspace->masterLayer());
    qsizetype next = 0;
    for (const QVariant& entry : labels.toList().mid(0, 64)) {
        // Labels are dealt out in turn: with four layers in the list, entries 0 to 5 go to layers
        // 0, 1, 2, 3, 0, 1. The insertion index is the layer's current count, so each label is
        // appended.
        const LayerPtr& layer = layers[next++ % layers.size()];
        layer->insertLabels({Label::labelWithProperties(entry.toMap())}, IndexSet(IndexSet::Index(layer->countOfLabels())));
    }
    w.pane->setLayout(layout.toMap());
    w.pane->updateWithAnimation(false);
    w.pane->updateLayersPopup();
    w.pane->updateControls();

    static auto* labelContent = new LabelPopoverContent;  // lives as long as the run
    labelContent->setDocument(w.document);
    labelContent->setWorkspace(workspace);
    for (const auto& label : w.pane->displayedLabels().toList().mid(0, 8)) {
        labelContent->setLabel(label);
        labelContent->update();
        labelContent->updateLocationTexts();
        labelContent->updateAccessory();
    }
    // The content outlives this run, so it is detached here and does not carry this run's labels
    // into the next one.
    labelContent->setLabel(nullptr);
    labelContent->setWorkspace(nullptr);
    labelContent->setDocument(nullptr);

    static auto* options = new LabelsPaneDisplayOptionsPopoverContent;
    options->setLabelsPane(w.pane);
    options->update();
    options->setLabelsPane(nullptr);
    static auto* library = new LabelLibraryDisplayOptionsPopoverContent;
    library->update();
    static auto* description = new LabelDescriptionPopoverContent;
    description->setLabelDescription(layout.toMap());
    description->update();

    for (const LayerPtr& layer : layers) {
        // An empty layer is skipped so that no zero-length range is passed to the removal.
        if (layer->countOfLabels() > 0)
            layer->removeLabelsAtIndexes(IndexSet(IndexSet::Range{0, IndexSet::Index(layer->countOfLabels())}));
    }
    w.pane->setLayout(LabelsPane::defaultLayout());
    w.pane->updateWithAnimation(false);
    // Cleared after the last change to the labels, so that no undo action from this run is left
    // for the next.
    workspace->undoManager()->removeAllActions();
    QCoreApplication::processEvents();
    return 0;
}

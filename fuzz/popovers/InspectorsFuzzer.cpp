// Bytes as a layer's saved dictionary (the property list after an 8-byte
// double that the controls are given as their value), the layer put into a
// workspace and shown in the inspector contents; every editing control of
// each content sends its action, and the value control (the level slider)
// is dragged to the double. No value written may be non-finite, and a
// content given no model again must observe nothing. The flatten and
// analyze commands start jobs and are left out.

#include "platform/foundation/ObservationSet.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/LayerPopoverContent.h"

#include <QApplication>

#include <cmath>
#include <cstring>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

std::shared_ptr<Document> document()
{
    static int argc = 1;
    static char name[] = "fuzz_inspectors";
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

void checkLayer(const Layer& layer)
{
    check(std::isfinite(layer.level()));
    check(std::isfinite(layer.preSpacing()));
    check(std::isfinite(layer.postSpacing()));
}

// Each editing control of the layer content, with the value where it takes one.
void driveLayerContent(LayerPopoverContent& content, Layer& layer, double value, const QString& text)
{
    content.view()->show();
    content.enabledButton()->click();
    content.nameText()->setText(text);
    content.nameText()->setModified(true);
    content.itemChanged(content.nameText());
    for (int i = -1; i <= content.colorPopup()->count(); ++i) {
        content.colorPopup()->setCurrentIndex(i);
        content.itemChanged(content.colorPopup());
    }
    for (int i = 0; i < content.layeringTypePopup()->count(); ++i) {
        content.layeringTypePopup()->setCurrentIndex(i);
        content.itemChanged(content.layeringTypePopup());
    }
    for (TimeField* field : {content.preSpacingText(), content.postSpacingText()}) {
        for (const QString& typed : {text, QString::number(value, 'g', 17)}) {
            field->setText(typed);
            field->setModified(true);
            field->commit();
        }
        checkLayer(layer);
    }
    QBLSlider* slider = content.levelSlider();
    slider->setDoubleValue(value);
    content.sliderMoved(slider);
    content.sliderDidEndMoving(slider);
    (void)content.tipTextForSlider(slider);
    check(!layer.suspendUndo());
    checkLayer(layer);
    content.update();
}

}  // namespace

// Fontconfig keeps what it reads at the first font load for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto doc = document();
    if (size < 8)
        return 0;
    double value;
    std::memcpy(&value, data, sizeof value);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 8, qsizetype(size - 8));
    const QVariant root = PropertyList::read(bytes);
    if (root.typeId() != QMetaType::QVariantMap)
        return 0;
    QVariantMap saved = root.toMap();
    if (const auto it = saved.constFind(QStringLiteral("layer")); it != saved.constEnd() && it->typeId() == QMetaType::QVariantMap)
        saved = it->toMap();
    const QString text = QString::fromUtf8(bytes.left(64));

    const auto workspace = doc->currentWorkspace();
    UndoManager& undo = *workspace->undoManager();
    auto layer = Layer::layer();
    undo.disableUndoRegistration();
    workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    layer->setProperties(saved);
    undo.enableUndoRegistration();
    checkLayer(*layer);

    for (const LayerPtr& shown : {LayerPtr(layer), LayerPtr(workspace->masterLayer())}) {
        auto content = std::dynamic_pointer_cast<LayerPopoverContent>(ViewController::create(QStringLiteral("LayerPopoverContent")));
        check(content != nullptr);
        content->setDocument(doc);
        content->setWorkspace(workspace);
        content->setLayer(shown);
        driveLayerContent(*content, *shown, value, text);
        content->setLayer(nullptr);
        content->setWorkspace(nullptr);
        content->setDocument(nullptr);
        check(content->observations().count() == 0);
    }

    while (undo.canUndo())
        undo.undo();
    undo.disableUndoRegistration();
    workspace->removeLayersAtIndexes(IndexSet(workspace->indexOfObjectInLayers(layer.get())));
    undo.enableUndoRegistration();
    undo.removeAllActions();
    return 0;
}

// Bytes as a layer's saved dictionary (the property list after an 8-byte
// double that the controls are given as their value), the layer put into a
// workspace and shown in the inspector contents (the layer, its fades, its
// automations, and its first eight edits as action edits); every editing
// control of each content sends its action, and the value controls (the
// level slider, the gain, bound and time fields) take the double. No value written may be non-finite, and a
// content given no model again must observe nothing. The flatten and
// analyze commands start jobs and are left out.

#include "platform/foundation/ObservationSet.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/UiClock.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/popovers/EditPopoverContent.h"
#include "project/popovers/FadePopoverContent.h"
#include "project/popovers/LayerPopoverContent.h"

#include <QApplication>

#include <cmath>
#include <cstring>

namespace {

// Acts as a user of the inspector popovers, putting arbitrary text and an arbitrary double through
// their controls and trapping when a model value stops being finite. A layer is built from the
// input and added to a document shared by all runs; the drive functions then work the layer, fade,
// automation and edit contents, and the check functions read the models back. Each content is
// given its models, driven, and detached again, after which its observation count must be zero.
// Finally the recorded edits are undone and the layer is removed, so the document can be used
// again.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

std::shared_ptr<Document> document()
{
    // QApplication keeps a reference to argc and uses argv throughout its life, so they must
    // outlive this call.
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
    // Also called right after the saved dictionary is applied, so non-finite numbers must be
    // stopped on loading as well as on editing.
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
    // QLineEdit::setText clears the modified flag, so it is set again afterwards to make the text
    // look typed by a user.
    content.nameText()->setModified(true);
    content.itemChanged(content.nameText());
    // Runs one step past both ends: a popup with three items is given -1, 0, 1, 2, 3. The outer
    // two leave it without a selection, and the handler has to cope with that.
    for (int i = -1; i <= content.colorPopup()->count(); ++i) {
        content.colorPopup()->setCurrentIndex(i);
        content.itemChanged(content.colorPopup());
    }
    // Only the valid indexes are tried here, unlike the colours above.
    for (int i = 0; i < content.layeringTypePopup()->count(); ++i) {
        content.layeringTypePopup()->setCurrentIndex(i);
        content.itemChanged(content.layeringTypePopup());
    }
    for (TimeField* field : {content.preSpacingText(), content.postSpacingText()}) {
        // Each field takes the raw text first and then the double. Seventeen significant digits
        // are enough to read back the same double, and NaN or infinity arrive as the words "nan"
        // and "inf".
        for (const QString& typed : {text, QString::number(value, 'g', 17)}) {
            field->setText(typed);
            field->setModified(true);
            field->commit();
        }
        checkLayer(layer);
    }
    // Follows the course of a drag: the value changes, the move is reported, then the end of the
    // move.
    QBLSlider* slider = content.levelSlider();
    slider->setDoubleValue(value);
    content.sliderMoved(slider);
    content.sliderDidEndMoving(slider);
    (void)content.tipTextForSlider(slider);
    // The end of a drag must not leave undo suspended on the layer, or later edits could not be
    // taken back.
    check(!layer.suspendUndo());
    checkLayer(layer);
    content.update();
}

void checkAutomation(const Automation& a)
{
    check(std::isfinite(a.minimum()));
    check(std::isfinite(a.maximum()));
    check(std::isfinite(a.location()));
    check(std::isfinite(a.length()));
}

void checkEdit(const Edit& e)
{
    check(std::isfinite(e.gain()));
    check(std::isfinite(e.location()));
    check(std::isfinite(e.length()));
    check(std::isfinite(e.assetStart()));
    check(std::isfinite(e.startFadeLength()));
    check(std::isfinite(e.endFadeLength()));
}

// Types into a field as the user does: edited text, then the edit ends.
void type(QLineEdit* field, const QString& text)
{
    // setText neither keeps the modified flag nor emits editingFinished, so both are supplied by
    // hand, and the flag has to come after the text.
    field->setText(text);
    field->setModified(true);
    emit field->editingFinished();
}

void typeTimes(const QList<TimeField*>& fields, double value, const QString& text)
{
    // Time fields end an edit through commit() instead of the editingFinished signal that type()
    // uses.
    for (TimeField* field : fields)
        for (const QString& typed : {text, QString::number(value, 'g', 17)}) {
            field->setText(typed);
            field->setModified(true);
            field->commit();
        }
}

void choose(QComboBox* popup, const std::function<void()>& changed)
{
    // Includes -1 and count, so the handler also runs with no selection. The callback is called by
    // hand for each index, even when the popup's index did not change.
    for (int i = -1; i <= popup->count(); ++i) {
        popup->setCurrentIndex(i);
        changed();
    }
}

void driveFadeContent(FadePopoverContent& content, Effect& fade, double value, const QString& text)
{
    content.view()->show();
    content.enabledButton()->click();
    type(content.nameText(), text);
    choose(content.typePopup(), [&] { content.itemChanged(content.typePopup()); });
    // The maximum is typed before the minimum here, while driveAutomationContent takes them the
    // other way round, so each bound is also entered while the other still has its earlier value.
    for (QLineEdit* field : {content.maximumText(), content.minimumText()})
        for (const QString& typed : {text, QString::number(value, 'g', 17)})
            type(field, typed);
    // The second click meets the state the first one left behind.
    content.negativeInfinityButton()->click();
    content.negativeInfinityButton()->click();
    typeTimes({content.locationText(), content.lengthText(), content.endTimeText()}, value, text);
    content.tapButton()->click();
    // Checks the values stored in the fade's automations, not what the fields display. Objects
    // that are not an Automation are passed over.
    for (qsizetype i = 0; i < fade.countOfAutomations(); ++i)
        if (const auto a = std::dynamic_pointer_cast<Automation>(fade.objectInAutomationsAtIndex(i)))
            checkAutomation(*a);
    content.update();
}

void driveAutomationContent(AutomationPopoverContent& content, Automation& automation, double value, const QString& text)
{
    content.view()->show();
    content.enabledButton()->click();
    type(content.nameText(), text);
    for (int i = -1; i <= content.parameterPopup()->count(); ++i) {
        content.parameterPopup()->setCurrentIndex(i);
        content.parameterChanged();
    }
    for (QLineEdit* field : {content.minimumText(), content.maximumText()})
        for (const QString& typed : {text, QString::number(value, 'g', 17)})
            type(field, typed);
    // Location, length and end time depend on one another, so each is typed while the others hold
    // whatever the previous entry left.
    typeTimes({content.locationText(), content.lengthText(), content.endTimeText()}, value, text);
    choose(content.curveTypePopup(), [&] { content.itemChanged(content.curveTypePopup()); });
    checkAutomation(automation);
    content.update();
}

void driveEditContent(EditPopoverContent& content, const QList<std::shared_ptr<Edit>>& edits, double value,
                      const QString& text)
{
    content.view()->show();
    // Each box is clicked once, so the remaining controls are driven with all four settings
    // flipped.
    for (QCheckBox* box : {content.enabledButton(), content.lockedButton(), content.phaseInvertedButton(),
                           content.reversedButton()})
        box->click();
    type(content.nameText(), text);
    for (const QString& typed : {text, QString::number(value, 'g', 17)})
        type(content.gainText(), typed);
    for (QComboBox* popup : {content.colorPopup(), content.assetPopup(), content.startFadeTypePopup(),
                             content.endFadeTypePopup()})
        choose(popup, [&] { content.itemChanged(popup); });
    typeTimes({content.assetStartText(), content.locationText(), content.lengthText(), content.endTimeText(),
               content.startFadeLengthText(), content.endFadeLengthText()},
              value, text);
    // The content works on the whole list of action edits, so a bad value could land in any of
    // them and not just in the one shown.
    for (const auto& edit : edits)
        checkEdit(*edit);
    content.update();
}

template <class T>
std::shared_ptr<T> make(const char* name)
{
    // The content is created by its registered name, as a string. An unknown name or one that
    // yields another class gives a null pointer after the cast and traps at once.
    auto content = std::dynamic_pointer_cast<T>(ViewController::create(QString::fromLatin1(name)));
    check(content != nullptr);
    return content;
}

// The layer's fades, automations and up to eight edits shown and driven.
void driveInspectors(const std::shared_ptr<Workspace>& workspace, Layer& layer, double value, const QString& text)
{
    // A fade gets its own inspector first, and then its automations are shown one by one like
    // those of any other effect.
    for (const auto& effect : layer.effects()) {
        if (effect->isFade()) {
            auto content = make<FadePopoverContent>("FadePopoverContent");
            content->setFade(effect);
            content->setWorkspace(workspace);
            driveFadeContent(*content, *effect, value, text);
            // The content is still alive when it is counted, so an observation left over must come
            // from the detaching itself and is not hidden by the destructor.
            content->setWorkspace(nullptr);
            content->setFade(nullptr);
            check(content->observations().count() == 0);
        }
        for (qsizetype i = 0; i < effect->countOfAutomations(); ++i) {
            const auto automation = std::dynamic_pointer_cast<Automation>(effect->objectInAutomationsAtIndex(i));
            if (!automation)
                continue;
            auto content = make<AutomationPopoverContent>("AutomationPopoverContent");
            content->setAutomation(automation);
            driveAutomationContent(*content, *automation, value, text);
            content->setAutomation(nullptr);
            check(content->observations().count() == 0);
        }
    }
    QList<std::shared_ptr<Edit>> edits;
    // Collects across channels until eight are found: with five edits in the first channel and six
    // in the second, it takes five and then three.
    for (qsizetype c = 0; c < layer.countOfChannels() && edits.size() < 8; ++c)
        for (const auto& edit : layer.objectInChannelsAtIndex(c)->edits())
            if (auto e = std::dynamic_pointer_cast<Edit>(edit); e && edits.size() < 8)
                edits.append(e);
    if (!edits.isEmpty()) {
        auto content = make<EditPopoverContent>("EditPopoverContent");
        content->setWorkspace(workspace);
        // The first edit is the one shown, and the whole list, including it, is what the controls
        // act on.
        content->setEdit(edits.first());
        content->setActionEdits(edits);
        driveEditContent(*content, edits, value, text);
        content->setEdit(nullptr);
        content->setWorkspace(nullptr);
        check(content->observations().count() == 0);
    }
    // Shown after its owner let it go: the commands find no owner.
    for (const auto& effect : layer.effects())
        if (effect->isFade()) {
            auto content = make<FadePopoverContent>("FadePopoverContent");
            content->setFade(effect);
            content->setWorkspace(workspace);
            content->view();
            // The deletion comes first, so the second deleteFade, flatten and analyzeFade all meet
            // a fade that has already been given up. The loop ends after this one fade and does
            // not go on through effects that the deletion may have changed.
            content->deleteFade();
            content->deleteFade();
            content->flatten();
            content->analyzeFade();
            content->setWorkspace(nullptr);
            content->setFade(nullptr);
            break;
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto doc = document();
    if (size < 8)
        return 0;
    // Copied byte by byte because the input need not be aligned for a double. Any bit pattern can
    // result, including NaN, infinities and denormals.
    double value;
    std::memcpy(&value, data, sizeof value);
    // fromRawData does not copy, so this array is valid only while the input buffer is, that is,
    // during this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 8, qsizetype(size - 8));
    const QVariant root = PropertyList::read(bytes);
    // Input without a dictionary is dropped before the shared document is touched, so there is
    // nothing to clean up.
    if (root.typeId() != QMetaType::QVariantMap)
        return 0;
    QVariantMap saved = root.toMap();
    // Takes either the layer's dictionary itself or an outer one that holds it under "layer". If
    // that key is missing or is not a dictionary, the outer one is used as it is.
    if (const auto it = saved.constFind(QStringLiteral("layer")); it != saved.constEnd() && it->typeId() == QMetaType::QVariantMap)
        saved = it->toMap();
    // The text typed into the fields is the start of the property-list data, at most 64 bytes,
    // with invalid UTF-8 replaced.
    const QString text = QString::fromUtf8(bytes.left(64));

    const auto workspace = doc->currentWorkspace();
    UndoManager& undo = *workspace->undoManager();
    auto layer = Layer::layer();
    // Registration is off while the layer is added and filled, so undoing everything later takes
    // back only what the controls did and leaves the layer in place to be removed explicitly.
    undo.disableUndoRegistration();
    workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    layer->setProperties(saved);
    undo.enableUndoRegistration();
    checkLayer(*layer);

    // The master layer goes through the same controls. It belongs to the shared workspace and
    // outlives the run, so it depends on the undo loop below to get its values back.
    for (const LayerPtr& shown : {LayerPtr(layer), LayerPtr(workspace->masterLayer())}) {
        auto content = std::dynamic_pointer_cast<LayerPopoverContent>(ViewController::create(QStringLiteral("LayerPopoverContent")));
        check(content != nullptr);
        content->setDocument(doc);
        content->setWorkspace(workspace);
        content->setLayer(shown);
        driveLayerContent(*content, *shown, value, text);
        // Models are released in the reverse of the order they were set, and the count then shows
        // whether any observation stayed behind.
        content->setLayer(nullptr);
        content->setWorkspace(nullptr);
        content->setDocument(nullptr);
        check(content->observations().count() == 0);
    }

    driveInspectors(workspace, *layer, value, text);

    // Undoing every step also exercises the undo actions that the controls recorded.
    while (undo.canUndo())
        undo.undo();
    undo.disableUndoRegistration();
    // The index is looked up again instead of being remembered from the insertion. Registration is
    // off so that the removal cannot itself become an undo step.
    workspace->removeLayersAtIndexes(IndexSet(workspace->indexOfObjectInLayers(layer.get())));
    undo.enableUndoRegistration();
    // Drops what the undo loop left for redo, so the next run starts with an empty history.
    undo.removeAllActions();
    return 0;
}

// The layers pane's commands, its drags and drops and the effect editors it
// opens.

#include "project/panes/AssetLibrary.h"
#include "project/panes/LayersPane.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/ModelPasteboard.h"
#include "project/document/ModelValues.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"
#include "project/window/PopoverContent.h"
#include "project/window/WindowController.h"

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// Casts across from QObject to ScriptableObject, whose shared_from_this joins the ownership that
// already exists; a second shared_ptr made from the raw pointer would delete the object twice.
// Null, a non-scriptable object or one of another type gives null. The object must already be held
// by a shared_ptr.
template <class T>
std::shared_ptr<T> sharedOf(QObject* object)
{
    auto* scriptable = dynamic_cast<ScriptableObject*>(object);
    return scriptable ? std::dynamic_pointer_cast<T>(scriptable->shared_from_this()) : nullptr;
}

// The indexes a block of new objects takes in a list: from 3 with count 2 gives 3 and 4. A count
// of 0 gives an empty set, and a negative start is held at 0, so -1 with count 2 gives 0 and 1.
IndexSet consecutive(qsizetype from, qsizetype count)
{
    IndexSet indexes;
    if (count > 0)
        indexes.addIndexesInRange({IndexSet::Index(std::max<qsizetype>(0, from)), IndexSet::Index(count)});
    return indexes;
}

// A function-local static, made at first use and handed out by reference so that setAnalyzeHook
// can swap it in place. An empty function means the real analysis runs.
LayersPane::AnalyzeHook& analyzeHook()
{
    static LayersPane::AnalyzeHook hook;
    return hook;
}

// A set hook replaces the analysis entirely and the item is not touched. Without one, layers and
// effects analyze themselves and an item of another kind is ignored.
void analyzeItem(QObject* item, const QVariantMap& instructions)
{
    if (analyzeHook()) {
        analyzeHook()(item, instructions);
        return;
    }
    if (auto* layer = qobject_cast<Layer*>(item))
        layer->analyzeWithInstructions(instructions);
    else if (auto* effect = qobject_cast<Effect*>(item))
        effect->analyzeWithInstructions(instructions);
}

// The first settable parameter of an effect, with its description's name.
std::optional<std::pair<QString, QString>> firstSettableParameter(const Effect& effect)
{
    const auto processor = effect.processor();
    if (!processor)
        return std::nullopt;
    // The processor's own key order decides which parameter counts as first.
    for (const QString& key : processor->parameterKeys()) {
        const QVariantMap description = processor->descriptionOfParameterWithKey(key);
        bool settable = false;
        // The flag has to be readable as well as true; a description without a usable one is
        // passed over. A missing name does not disqualify the parameter, since the result of
        // reading it is not tested.
        if (ModelValues::flag(description.value(QStringLiteral("isSettable")), &settable) && settable) {
            QString name;
            ModelValues::string(description.value(QStringLiteral("name")), &name);
            return std::make_pair(key, name);
        }
    }
    return std::nullopt;
}

// Automations that do not fit the target take its first settable parameter.
void fitAutomations(const QList<AutomationPtr>& automations, const Effect& effect)
{
    // The target's keys and its fallback parameter are looked up once for the whole list. An
    // automation whose key the target knows stays as it is; one with a foreign key takes both key
    // and name of the fallback, so the two keep matching. If the target has no settable parameter,
    // foreign keys are left alone.
    const QStringList keys = effect.parameterKeys();
    const auto first = firstSettableParameter(effect);
    for (const auto& automation : automations)
        if (!keys.contains(automation->parameterKey()) && first) {
            automation->setParameterKey(first->first);
            automation->setName(first->second);
        }
}

// Gathers what the pasteboard can read as T into the QList form the pane's move, copy and insert
// methods take. An empty list means nothing readable was there, which callers test before they
// act.
template <class T>
QList<std::shared_ptr<T>> readAll(const Pasteboard& pasteboard)
{
    QList<std::shared_ptr<T>> list;
    for (auto& object : pasteboard.readObjects<T>())
        list.append(object);
    return list;
}

// Looks through the items one by one and not just at the first: writeItems adds the channel
// configurations as an item of their own behind the effects.
bool hasType(const Pasteboard& pasteboard, const QString& type)
{
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i)
        if (pasteboard.types(i).contains(type))
            return true;
    return false;
}

// The first item that offers the type wins. Without one the result is a null array, which
// channelCheck tells apart from data that is present but malformed.
QByteArray firstData(const Pasteboard& pasteboard, const QString& type)
{
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i)
        if (pasteboard.types(i).contains(type))
            return pasteboard.dataForType(i, type);
    return {};
}

// The time span a shape is laid over. A selection that is only a cursor has no length and gets
// 3.0: location 12 with length 0 becomes 12 with length 3. Without a workspace the span is 0 with
// length 3.
_NSDoubleRange shapeSpan(const Workspace* workspace)
{
    _NSDoubleRange range = workspace ? workspace->selectionRange() : _NSDoubleRange{0, 0};
    if (range.length <= 0)
        range.length = 3.0;
    return range;
}

// The interface's editor as the effect keeps it.
class PaneEffectEditor final : public EffectEditor {
public:
    // An adapter: the effect knows the EffectEditor interface, and the calls are passed on to the
    // editor held here. The static functions of the pane cast the effect's editor back to this
    // class to reach the real one.
    explicit PaneEffectEditor(std::shared_ptr<QBLAudioProcessorEditor> editor)
        : m_editor(std::move(editor))
    {
    }
    void setEffect(const std::shared_ptr<EditedEffect>& effect) override { m_editor->setEffect(effect); }
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override { m_editor->setProcessor(processor); }
    void close() override { m_editor->close(); }
    // Tells of a panel alone; an editor without one, such as one in a popover, answers false.
    bool isInWindow() const override { return m_editor->panel() != nullptr; }
    // Hands out the wrapped editor and not this adapter, which is replaced by a new one whenever
    // the editor is opened again.
    const QObject* noticeObject() const override { return m_editor.get(); }
    const std::shared_ptr<QBLAudioProcessorEditor>& editor() const { return m_editor; }

private:
    // Shared ownership: the editor lives at least as long as the effect keeps this adapter, even
    // after the panel or popover has let go of it.
    std::shared_ptr<QBLAudioProcessorEditor> m_editor;
};

// Reports an editor window's moves to its effect (the top-left of its
// inside, y up from the primary screen's bottom, as saved frames are).
class PanelMoveWatcher final : public QObject {
public:
    // The window becomes the QObject parent and so deletes the watcher with itself. The effect is
    // held weakly: an open window does not keep a deleted effect alive, and later moves are then
    // ignored.
    PanelMoveWatcher(QWidget* window, std::weak_ptr<Effect> effect)
        : QObject(window), m_effect(std::move(effect))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            if (const auto effect = m_effect.lock()) {
                // The cast holds because the filter is installed on the window alone.
                auto* window = static_cast<QWidget*>(watched);
                const QScreen* primary = QGuiApplication::primaryScreen();
                const double height = primary ? primary->geometry().height() : 0;
                // Qt counts y downwards, saved places count it upwards. On a primary screen 1080
                // high, a window whose inside starts at y 200 is reported as 880;
                // openEditorInPanel turns that back with the same subtraction, so the two must
                // change together.
                effect->editorWindowDidMove(QPointF(window->geometry().x(), height - window->geometry().y()));
            }
        // The event is only observed; returning true would keep the move from the window itself.
        return false;
    }

private:
    std::weak_ptr<Effect> m_effect;
};

// Roughly a window manager's title bar and borders.
constexpr int kFrameAllowance = 40;

// The editor the effect keeps is used again if it sits in no container and still belongs to the
// effect's present processor. One that is shown somewhere, or was made for an earlier processor,
// is left alone and a new one is asked for. Callers check the result for null.
std::shared_ptr<QBLAudioProcessorEditor> editorOf(Effect& effect)
{
    if (auto kept = std::dynamic_pointer_cast<PaneEffectEditor>(effect.editor()))
        if (!kept->editor()->hasContainer() && kept->editor()->processor() == effect.processor())
            return kept->editor();
    return QBLAudioProcessorEditor::editorForProcessor(effect.processor());
}

}  // namespace

// Returns the hook that was in force, so that a test can put it back when it ends.
LayersPane::AnalyzeHook LayersPane::setAnalyzeHook(AnalyzeHook hook)
{
    return std::exchange(analyzeHook(), std::move(hook));
}

// ---- editors

std::shared_ptr<Panel> LayersPane::editorPanel(const Effect& effect)
{
    // The cast fails for an effect without an editor and for one kept in another class, and both
    // give no panel.
    const auto kept = std::dynamic_pointer_cast<PaneEffectEditor>(effect.editor());
    return kept ? kept->editor()->panel() : nullptr;
}

// Builds the panel in a fixed order: content, size limits, container, attachment to the effect,
// then the place, which depends on the panel's final size. Null is returned before anything is
// changed if the effect has no editor to show.
std::shared_ptr<Panel> LayersPane::openEditorInPanel(Effect& effect, QWidget* window)
{
    const auto editor = editorOf(effect);
    if (!editor)
        return nullptr;
    auto panel = std::make_shared<Panel>(window ? window->window() : nullptr);
    panel->setTitle(effect.name());
    panel->setContentViewController(editor);
    // The editor's own size, never less than its controls need; a view
    // whose layout can grow makes the window resizable down to that need.
    QWidget* view = editor->view();
    // Equal minimum and maximum sizes mark a view of fixed size; its size hints are then ignored.
    const bool fixed = view->minimumSize() == view->maximumSize();
    // The larger, per direction, of what the layout asks for and what was set by hand. An explicit
    // minimum of 300 by 0 with a hint of 200 by 150 gives 300 by 150.
    const QSize least = fixed ? view->minimumSize() : view->minimumSizeHint().expandedTo(view->minimumSize());
    QSize wanted = fixed ? view->minimumSize() : view->sizeHint();
    // WA_Resized is set by Qt once a widget was given a size explicitly. Such a size can enlarge
    // the hint but not shrink it.
    if (!fixed && view->testAttribute(Qt::WA_Resized))
        wanted = wanted.expandedTo(view->size());
    // The minimum is applied first and the maximum last, so the maximum wins if the two should
    // conflict.
    wanted = wanted.expandedTo(least).boundedTo(view->maximumSize());
    // Either the editor says it can be resized, or its layout leaves room between the wanted size
    // and the maximum in at least one direction. A view without a layout does not count, as its
    // controls would not follow the window.
    const bool grows = editor->isUserResizable()
                       || (!fixed && view->layout() && (view->maximumWidth() > wanted.width() || view->maximumHeight() > wanted.height()));
    // The screen of the window the panel belongs to, else the primary one; the fixed rectangle
    // below stands in when there is no screen.
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // An editor that can be made smaller opens no larger than the screen,
    // leaving room for the frame's title bar.
    if (grows)
        wanted = wanted.boundedTo(available.size() - QSize(0, kFrameAllowance)).expandedTo(least);
    // Worked through for a work area of 1280 by 800: a growing editor that wants 900 by 1000 and
    // needs 600 by 500 opens at 900 by 760. If it needs 900 in height it gets 900, because the
    // minimum is applied after the screen's limit.
    panel->setContentSize(QSizeF(wanted));
    if (grows) {
        panel->setContentMinSize(QSizeF(least.isValid() ? least : QSize(1, 1)));
        panel->setContentMaxSize(QSizeF(view->maximumSize()));
    }
    panel->setResizable(grows);
    // The editor must know its panel before the effect gets it: isInWindow and editorPanel both
    // ask the editor for its panel.
    editor->setContainer(panel);
    effect.attachEditor(std::make_shared<PaneEffectEditor>(editor));
    QWidget* panelWindow = panel->window();
    const QPointF saved = effect.editorWindowTopLeft();
    // The frame's size, so that the clamping below leaves room for whatever margins are known at
    // this moment.
    const QSize size = panelWindow->frameGeometry().size();
    QPoint topLeft;
    // A place of exactly 0, 0 counts as none saved. Infinite or NaN coordinates are caught here
    // too, since clamping NaN would let it through to the conversion to int.
    if (saved.isNull() || !std::isfinite(saved.x()) || !std::isfinite(saved.y())) {
        topLeft = available.center() - QPoint(size.width() / 2, size.height() / 2);
    } else {
        const QScreen* primary = QGuiApplication::primaryScreen();
        const double height = primary ? primary->geometry().height() : 0;
        // With a work area from 0 to 1279 and a window 400 wide, x is held within 0 and 879, so a
        // saved 1500 becomes 879. The inner max keeps the upper limit from falling below the lower
        // one, which std::clamp does not allow; a window wider than the screen thus starts at its
        // left edge.
        const double x = std::clamp(saved.x(), double(available.left()), double(std::max(available.left(), available.right() - size.width())));
        // Turns the saved height above the primary screen's bottom back into Qt's y: 1080 less a
        // saved 880 is 200. The primary screen is the reference even if the panel opens on another
        // one.
        const double y = std::clamp(height - saved.y(), double(available.top()),
                                    double(std::max(available.top(), available.bottom() - size.height())));
        topLeft = QPoint(int(x), int(y));
    }
    // The inside of the window, not its frame: the frame's margins are
    // known only once it shows, and a place read back must match.
    panelWindow->setGeometry(QRect(topLeft, panelWindow->geometry().size()));
    // No one holds the pointer: the panel's window owns the watcher as its parent. From here on
    // the user's moves reach the effect.
    new PanelMoveWatcher(panelWindow, sharedOf<Effect>(&effect));
    return panel;
}

// Needs an anchor inside a project window, as the popover belongs to that window's controller.
// Without the popover or an editor it returns false and the effect keeps the editor it had.
bool LayersPane::openEditorInPopover(Effect& effect, PopoverDelegate* opener, QWidget* anchor)
{
    auto* controller = anchor ? qobject_cast<WindowController*>(anchor->window()) : nullptr;
    Popover* popover = controller ? controller->popover() : nullptr;
    const auto editor = editorOf(effect);
    if (!popover || !editor)
        return false;
    // The window owns its popover; the editor only points at it.
    editor->setContainer(std::shared_ptr<Popover>(popover, [](Popover*) {}));
    // A new adapter around the editor, as for a panel; editorPanel then finds the editor but no
    // panel.
    effect.attachEditor(std::make_shared<PaneEffectEditor>(editor));
    PopoverRequest request;
    request.popover = popover;
    request.opener = opener;
    request.content = editor;
    request.view = anchor;
    request.edge = Popover::RightEdge;
    // How the request meets a popover that is already in use is set by this mode; the result is
    // false when no popover comes back from the call.
    request.mode = PopoverMode::Replace;
    return togglePopover(request) != nullptr;
}

// ---- commands

bool LayersPane::respondsToAction(const QString& action) const
{
    // Exact names including the colon. A command added here also needs its branch in
    // performAction, and one in validateAction unless the default validation suits it.
    static const QStringList actions{QStringLiteral("addNewLayer:"), QStringLiteral("addShape:"), QStringLiteral("copy:"),
                                     QStringLiteral("cut:"), QStringLiteral("paste:"), QStringLiteral("duplicate:"),
                                     QStringLiteral("delete:"), QStringLiteral("flatten:"), QStringLiteral("analyze:"),
                                     QStringLiteral("analyzeSelection:")};
    return actions.contains(action);
}

// Judges by the same rows the commands act on. The actions for a new layer and for a shape have no
// branch here and keep the default validation.
ActionValidation LayersPane::validateAction(const QString& action, const ActionSender&)
{
    ActionValidation validation;
    // No value means that rows of different levels are selected, an empty list that there is
    // nothing to act on. The branches treat these two differently from one another only where they
    // say so.
    const auto items = itemsForAction();
    // True for at least one row, with the kind of the first shared by the rest and the master
    // layer not among them.
    auto sameKind = [&] {
        if (!items || items->isEmpty())
            return false;
        const QString kind = kindOf(items->first());
        for (QObject* item : *items)
            if (isMaster(item) || kindOf(item) != kind)
                return false;
        return true;
    };
    if (action == QLatin1String("copy:")) {
        validation.enabled = sameKind();
    } else if (action == QLatin1String("cut:") || action == QLatin1String("duplicate:")) {
        // Stricter than copying: two effects from different layers can be copied, but not cut or
        // duplicated. Duplicating puts its copies behind the last row in one parent, so a common
        // parent is required.
        bool enabled = sameKind();
        if (enabled) {
            QObject* parent = parentRowObject(items->first());
            for (QObject* item : *items)
                if (parentRowObject(item) != parent)
                    enabled = false;
        }
        validation.enabled = enabled;
    } else if (action == QLatin1String("paste:")) {
        const auto document = this->document();
        const auto board = document ? document->pasteboard() : nullptr;
        // Answers false while there is no document or no pasteboard, which disables pasting
        // whatever is selected.
        auto holds = [&](const QString& type) { return board && hasType(*board, type); };
        const bool layers = holds(QString::fromLatin1(Layer::propertiesType)) || holds(QString::fromLatin1(Layer::indexPathType));
        const bool arrangements = holds(QString::fromLatin1(Arrangement::pasteboardType));
        const bool effects = holds(QString::fromLatin1(Effect::settingsType)) || holds(QString::fromLatin1(Effect::indexPathType));
        const bool automations = holds(QString::fromLatin1(Automation::propertiesType))
                                 || holds(QString::fromLatin1(Automation::indexPathType));
        // Rows of mixed levels are treated like no selection here, and paste does the same: layers
        // and arrangements can still go into the workspace.
        const QList<QObject*> list = items.value_or(QList<QObject*>());
        // The target decides what fits: the workspace takes layers and arrangements, a layer also
        // effects, an effect takes effects as its siblings or automations as its own, and an
        // automation takes automations as siblings. With several rows there is no single target.
        if (list.isEmpty())
            validation.enabled = layers || arrangements;
        else if (list.size() > 1)
            validation.enabled = false;
        else if (qobject_cast<Layer*>(list.first()))
            validation.enabled = layers || arrangements || effects;
        else if (qobject_cast<Effect*>(list.first()))
            validation.enabled = effects || automations;
        else
            validation.enabled = automations;
    } else if (action == QLatin1String("delete:")) {
        // Works on the selection without the level test, so an effect and a layer can go together.
        // A master layer among the rows disables the command for the whole selection, as
        // deleteItems would refuse it.
        const QList<QObject*> selected = selectedItems();
        validation.enabled = !selected.isEmpty() && std::none_of(selected.begin(), selected.end(), [this](QObject* item) { return isMaster(item); });
    } else if (action == QLatin1String("flatten:") || action == QLatin1String("analyze:")
               || action == QLatin1String("analyzeSelection:")) {
        // One row, either a layer or an effect. The master layer is allowed, unlike for copying
        // and deleting.
        validation.enabled = items && items->size() == 1 && !qobject_cast<Automation*>(items->first());
    }
    return validation;
}

// The counterpart of the list in respondsToAction; an unknown name does nothing. The shape comes
// with the sender, and a sender carrying something else yields null, which addShape ignores.
void LayersPane::performAction(const QString& action, const ActionSender& sender)
{
    if (action == QLatin1String("addNewLayer:"))
        addNewLayer();
    else if (action == QLatin1String("addShape:"))
        addShape(qobject_cast<Shape*>(sender.representedObject.value<QObject*>()));
    else if (action == QLatin1String("copy:"))
        copy();
    else if (action == QLatin1String("cut:"))
        cut();
    else if (action == QLatin1String("paste:"))
        paste();
    else if (action == QLatin1String("duplicate:"))
        duplicate();
    else if (action == QLatin1String("delete:"))
        deleteItems();
    else if (action == QLatin1String("flatten:"))
        flatten();
    else if (action == QLatin1String("analyze:"))
        analyze();
    else if (action == QLatin1String("analyzeSelection:"))
        analyzeSelection();
}

void LayersPane::addNewLayer()
{
    const auto workspace = currentWorkspace();
    if (!workspace)
        return;
    auto layer = Layer::layer();
    // The name is asked for while the new layer is still outside the workspace, so it is not
    // counted itself.
    layer->setName(workspace->nameForNewLayer());
    // Without a selection the layer goes to the end.
    qsizetype index = workspace->countOfLayers();
    // Several selected rows count by the lowest one, so the new layer appears beneath the
    // selection.
    if (m_table && !m_table->selectedRowIndexes().isEmpty()) {
        QObject* item = m_table->itemAtRow(int(m_table->selectedRowIndexes().lastIndex()));
        // Climbs from automation to effect and from effect to layer. The order of the two tests
        // matters: an automation passes through both, an effect through the second alone.
        if (qobject_cast<Automation*>(item))
            item = parentRowObject(item);
        if (qobject_cast<Effect*>(item))
            item = parentRowObject(item);
        // The master layer is no member of the layer list; below it means index 0. Below a layer
        // at index 2 means index 3.
        if (isMaster(item))
            index = 0;
        else if (auto* selectedLayer = qobject_cast<Layer*>(item))
            index = workspace->indexOfObjectInLayers(selectedLayer) + 1;
    }
    // Inserted before it is made current, so the current layer is one the workspace already holds.
    workspace->insertLayers({layer}, IndexSet(index));
    workspace->setCurrentLayer(layer);
}

// Goes by the selection itself and asks for exactly one row; a clicked row outside the selection
// is not considered. On a layer the shape becomes a fade effect at the end of its effects, on an
// effect an automation at the end of its automations, and on an automation row nothing happens.
void LayersPane::addShape(const Shape* shape)
{
    if (!shape || !m_table || m_table->selectedRowIndexes().count() != 1)
        return;
    QObject* item = m_table->itemAtRow(m_table->selectedRow());
    const auto workspace = currentWorkspace();
    const _NSDoubleRange span = shapeSpan(workspace.get());
    if (auto* layer = qobject_cast<Layer*>(item)) {
        if (const auto effect = shape->fadeEffect(span.location, span.length))
            layer->insertEffects({effect}, IndexSet(layer->countOfEffects()));
    } else if (auto* effect = qobject_cast<Effect*>(item)) {
        // A fade or an effect that cannot be automated is left unchanged here, whereas a drop of a
        // shape on such a row is redirected to the layer by validateDrop.
        if (effect->isFade() || !effect->isAutomatable())
            return;
        if (const auto automation = shape->automationForEffect(*effect, span.location, span.length))
            effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(effect->countOfAutomations()));
    }
}

void LayersPane::copy()
{
    const auto document = this->document();
    const auto items = itemsForAction();
    if (!document || !items || items->isEmpty())
        return;
    const auto board = document->pasteboard();
    // Cleared only after the checks above: a copy with nothing to copy leaves the earlier contents
    // in place.
    board->clearContents();
    // One list per kind, because the objects are written as a list of one type.
    std::vector<std::shared_ptr<Layer>> layers;
    std::vector<std::shared_ptr<Effect>> effects;
    std::vector<std::shared_ptr<Automation>> automations;
    for (QObject* item : *items) {
        if (auto layer = qobject_cast<Layer*>(item))
            layers.push_back(sharedOf<Layer>(layer));
        else if (auto effect = qobject_cast<Effect*>(item))
            effects.push_back(sharedOf<Effect>(effect));
        else if (auto automation = qobject_cast<Automation*>(item))
            automations.push_back(sharedOf<Automation>(automation));
    }
    // One kind is written, layers before effects before automations. As itemsForAction gives rows
    // of one level, normally one list at most is filled.
    if (!layers.empty())
        board->writeObjects(layers);
    else if (!effects.empty())
        board->writeObjects(effects);
    else if (!automations.empty())
        board->writeObjects(automations);
}

// The copy has to come first, while the rows are still in the model. The two steps choose their
// rows by different methods; validateAction enables the command only for rows of one kind under
// one parent, where both choose the same.
void LayersPane::cut()
{
    copy();
    deleteItems();
}

void LayersPane::paste()
{
    const auto document = this->document();
    const auto workspace = currentWorkspace();
    if (!document || !workspace)
        return;
    const auto board = document->pasteboard();
    const auto items = itemsForAction();
    const QList<QObject*> list = items.value_or(QList<QObject*>());
    // Several rows give no place to paste at, matching the validation.
    if (list.size() > 1)
        return;
    // Null stands for the workspace itself.
    QObject* target = list.isEmpty() ? nullptr : list.first();
    // The first item's kind decides what the whole list is.
    QString first;
    // Tested from the outermost kind inwards. If no type matches, the string stays empty and none
    // of the branches below inserts anything.
    if (board->itemCount() > 0) {
        const QStringList types = board->types(0);
        if (types.contains(QString::fromLatin1(Layer::propertiesType)))
            first = QStringLiteral("layer");
        else if (types.contains(QString::fromLatin1(Arrangement::pasteboardType)))
            first = QStringLiteral("arrangement");
        else if (types.contains(QString::fromLatin1(Effect::settingsType)))
            first = QStringLiteral("effect");
        else if (types.contains(QString::fromLatin1(Automation::propertiesType)))
            first = QStringLiteral("automation");
    }
    // Makes the layers without inserting them, so that they can be checked for missing audio
    // first. Each arrangement on the pasteboard is wrapped in a new layer of its own.
    auto layersFromBoard = [&] {
        QList<LayerPtr> layers;
        if (first == QLatin1String("layer")) {
            layers = readAll<Layer>(*board);
            // A layer copied while it was current would arrive still marked so, next to the
            // workspace's own current layer.
            for (const auto& layer : layers)
                layer->setCurrent(false);
        } else {
            QStringList names;
            const auto arrangements = readAll<Arrangement>(*board);
            for (const auto& arrangement : arrangements) {
                auto layer = Layer::layer();
                layer->setProperties({{QStringLiteral("name"), workspace->nameForNewLayer()},
                                      {QStringLiteral("arrangement"), arrangement->properties()}});
                layers.append(layer);
            }
        }
        return layers;
    };
    // Layers whose sample files the document no longer holds would play
    // silence: nothing is pasted, and the user is told what is missing.
    auto audioIsHere = [&](const QList<LayerPtr>& layers) {
        // Stops at the first layer with something missing, so one alert appears even if several
        // layers are affected.
        for (const auto& layer : layers) {
            const QStringList missing =
                ModelPasteboard::missingAssetKeys({layer->arrangement()}, document->assetController().get());
            if (missing.isEmpty())
                continue;
            // The layer's name is passed for copied layers only; for arrangements the name was
            // just made up here and would mean nothing to the user.
            const auto told =
                ModelPasteboard::missingAudio(first == QLatin1String("layer") ? layer->name() : QString(), missing);
            Alert alert;
            alert.messageText = told.message;
            alert.informativeText = told.informative;
            AlertPresenter::shared().present(alert, m_table ? m_table->window() : nullptr, [](int) {});
            return false;
        }
        return true;
    };
    if (!target || qobject_cast<Layer*>(target)) {
        if (first == QLatin1String("layer") || first == QLatin1String("arrangement")) {
            const auto layers = layersFromBoard();
            if (!audioIsHere(layers))
                return;
            // Without a target or on the master layer the layers go to the top. Onto a layer at
            // index 2, two pasted layers take 3 and 4.
            qsizetype at = 0;
            if (auto* layer = qobject_cast<Layer*>(target); layer && !isMaster(layer))
                at = workspace->indexOfObjectInLayers(layer) + 1;
            if (!layers.isEmpty())
                workspace->insertLayers(layers, consecutive(at, layers.size()));
        } else if (first == QLatin1String("effect") && target) {
            // On a layer, the master included, the effects go before the existing ones. Without a
            // target there is no layer to hold them and nothing happens.
            const auto effects = readAll<Effect>(*board);
            if (!effects.isEmpty())
                qobject_cast<Layer*>(target)->insertEffects(effects, consecutive(0, effects.size()));
        }
    } else if (auto* effect = qobject_cast<Effect*>(target)) {
        // Effects pasted on an effect become its siblings: with the target at index 0 the first
        // lands at 1.
        if (first == QLatin1String("effect")) {
            const auto layer = effect->layer();
            const auto effects = readAll<Effect>(*board);
            if (layer && !effects.isEmpty())
                layer->insertEffects(effects, consecutive(layer->indexOfObjectInEffects(effect) + 1, effects.size()));
        } else if (first == QLatin1String("automation")) {
            const auto automations = readAll<Automation>(*board);
            // Before the insertion, so the effect receives automations whose keys it knows, as far
            // as it has a settable parameter.
            fitAutomations(automations, *effect);
            if (!automations.isEmpty())
                effect->insertAutomations(automations, consecutive(0, automations.size()));
        }
    } else if (auto* automation = qobject_cast<Automation*>(target)) {
        // The automation names its owner by a more general type; the cast gives null if that owner
        // is not an Effect or is gone.
        const auto effect = std::dynamic_pointer_cast<Effect>(automation->effect());
        const auto automations = readAll<Automation>(*board);
        if (effect && first == QLatin1String("automation") && !automations.isEmpty())
            effect->insertAutomations(automations,
                                      consecutive(effect->indexOfObjectInAutomations(automation) + 1, automations.size()));
    }
}

// The first row decides the kind, the last one the place. The copies go as one block behind the
// last row: layers at 1 and 3 give copies at 4 and 5, not one behind each original.
void LayersPane::duplicate()
{
    const auto workspace = currentWorkspace();
    const auto items = itemsForAction();
    if (!workspace || !items || items->isEmpty())
        return;
    QObject* last = items->last();
    if (qobject_cast<Layer*>(items->first())) {
        QList<LayerPtr> copies;
        for (QObject* item : *items) {
            auto* layer = qobject_cast<Layer*>(item);
            // Leaves before anything was inserted, so a master layer among the rows means no
            // copies at all.
            if (!layer || isMaster(layer))
                return;
            auto copy = layer->copy();
            copy->setName(workspace->nameForDuplicateOfLayer(*layer));
            copies.append(copy);
        }
        workspace->insertLayers(copies, consecutive(workspace->indexOfObjectInLayers(qobject_cast<Layer*>(last)) + 1, copies.size()));
    } else if (auto* firstEffect = qobject_cast<Effect*>(items->first())) {
        // The parent of the first effect receives the copies; this relies on the rows sharing it,
        // which validateAction demands.
        const auto layer = firstEffect->layer();
        QList<EffectPtr> copies;
        for (QObject* item : *items)
            if (auto* effect = qobject_cast<Effect*>(item))
                if (auto copy = effect->copy())
                    copies.append(copy);
        // The block is counted by the copies made and not by the rows, since an effect whose copy
        // is null is left out.
        if (layer && !copies.isEmpty())
            layer->insertEffects(copies, consecutive(layer->indexOfObjectInEffects(qobject_cast<Effect*>(last)) + 1, copies.size()));
    } else if (auto* firstAutomation = qobject_cast<Automation*>(items->first())) {
        const auto effect = std::dynamic_pointer_cast<Effect>(firstAutomation->effect());
        QList<AutomationPtr> copies;
        for (QObject* item : *items)
            if (auto* automation = qobject_cast<Automation*>(item))
                copies.append(automation->copy());
        if (effect && !copies.isEmpty())
            effect->insertAutomations(copies, consecutive(effect->indexOfObjectInAutomations(qobject_cast<Automation*>(last)) + 1,
                                                          copies.size()));
    }
}

void LayersPane::deleteItems()
{
    const auto workspace = currentWorkspace();
    const QList<QObject*> items = selectedItems();
    if (!workspace || items.isEmpty())
        return;
    // One master layer among the rows stops the whole deletion, not just its own part.
    for (QObject* item : items)
        if (isMaster(item))
            return;
    // Children before their parents; objects are kept alive across the passes.
    QList<std::shared_ptr<ScriptableObject>> keep;
    // The list from the outline holds bare pointers, and removing an object from its parent may
    // release the last owner. These references keep the pointers used in the later passes valid.
    for (QObject* item : items)
        if (auto* scriptable = dynamic_cast<ScriptableObject*>(item))
            keep.append(scriptable->shared_from_this());
    // The index is looked up right before each removal because earlier ones shift it: deleting the
    // automations at 0 and 1 removes index 0 twice. An automation that has no parent or is no
    // longer in it is skipped.
    for (const auto& object : keep)
        if (auto* automation = qobject_cast<Automation*>(object.get()))
            if (const auto effect = std::dynamic_pointer_cast<Effect>(automation->effect()))
                if (const qsizetype index = effect->indexOfObjectInAutomations(automation); index >= 0)
                    effect->removeAutomationsAtIndexes(IndexSet(index));
    for (const auto& object : keep)
        if (auto* effect = qobject_cast<Effect*>(object.get()))
            if (const auto layer = effect->layer())
                if (const qsizetype index = layer->indexOfObjectInEffects(effect); index >= 0)
                    layer->removeEffectsAtIndexes(IndexSet(index));
    // Layers share one parent, so their indexes are gathered while nothing moves and removed in a
    // single change, which observers see as one.
    IndexSet layers;
    for (const auto& object : keep)
        if (auto* layer = qobject_cast<Layer*>(object.get()))
            if (const qsizetype index = workspace->indexOfObjectInLayers(layer); index >= 0)
                layers.addIndex(index);
    if (!layers.isEmpty())
        workspace->removeLayersAtIndexes(layers);
}

void LayersPane::flatten()
{
    // Asked anew and not taken from the validation, so a direct call with no row, several rows or
    // mixed levels does nothing.
    const auto items = itemsForAction();
    if (!items || items->size() != 1)
        return;
    if (auto* layer = qobject_cast<Layer*>(items->first()))
        layer->flatten();
    else if (auto* effect = qobject_cast<Effect*>(items->first()))
        effect->flatten();
}

void LayersPane::analyze()
{
    const auto items = itemsForAction();
    // Empty instructions stand for the default analysis.
    if (items && items->size() == 1 && !qobject_cast<Automation*>(items->first()))
        analyzeItem(items->first(), {});
}

void LayersPane::analyzeSelection()
{
    const auto items = itemsForAction();
    const auto workspace = currentWorkspace();
    if (!workspace || !items || items->size() != 1 || qobject_cast<Automation*>(items->first()))
        return;
    // The selection is kept as location and length but passed as start and end: location 2 with
    // length 3 gives 2 and 5.
    const _NSDoubleRange range = workspace->selectionRange();
    analyzeItem(items->first(), {{QStringLiteral("start"), range.location}, {QStringLiteral("end"), range.location + range.length}});
}

// ---- moves and copies

void LayersPane::moveLayers(const QList<LayerPtr>& layers, qsizetype index)
{
    // The index is a gap in the list as it stands before the move, while the layers are placed in
    // the list without them. Those lying above the gap are therefore subtracted: moving A and C of
    // A B C D to gap 3 counts two, places them at 1 and 2 and gives B A C D.
    const auto workspace = currentWorkspace();
    if (!workspace || layers.isEmpty())
        return;
    qsizetype below = 0;
    for (const auto& layer : layers)
        if (workspace->indexOfObjectInLayers(layer.get()) < index)
            ++below;
    workspace->moveLayers(layers, consecutive(index - below, layers.size()));
}

void LayersPane::duplicateLayers(const QList<LayerPtr>& layers, qsizetype index)
{
    const auto workspace = currentWorkspace();
    if (!workspace || layers.isEmpty())
        return;
    // Nothing leaves the list, so the gap is used as it is.
    QList<LayerPtr> copies;
    for (const auto& layer : layers) {
        auto copy = layer->copy();
        // Within the same workspace the copy needs a name that tells it from its original; a layer
        // from another workspace keeps the name its copy has.
        if (layer->workspace() == workspace)
            copy->setName(workspace->nameForDuplicateOfLayer(*layer));
        copies.append(copy);
    }
    workspace->insertLayers(copies, consecutive(index, copies.size()));
}

void LayersPane::moveEffects(const QList<EffectPtr>& effects, Layer& layer, qsizetype index)
{
    if (effects.isEmpty())
        return;
    // The layer of the first effect is taken as the source of them all, which holds for a drag
    // because writeItems refuses rows of different parents.
    const auto source = effects.first()->layer();
    if (!source)
        return;
    IndexSet indexes;
    qsizetype below = 0;
    for (const auto& effect : effects) {
        const qsizetype at = source->indexOfObjectInEffects(effect.get());
        if (at < 0)
            continue;
        indexes.addIndex(at);
        // A gap shifts only if effects are taken from above it in the same layer. Moving the first
        // of three effects to gap 3 counts one and places it at 2; coming from another layer it
        // goes in at the gap itself.
        if (source.get() == &layer && at < index)
            ++below;
    }
    // One removal for the whole set, since the indexes were all read from the unchanged list. The
    // caller's list owns the effects while they belong to no layer.
    source->removeEffectsAtIndexes(indexes);
    layer.insertEffects(effects, consecutive(index - below, effects.size()));
}

void LayersPane::duplicateEffects(const QList<EffectPtr>& effects, Layer& layer, qsizetype index)
{
    // Effects that give no copy are left out, and the block is sized by what remains. The
    // originals are not touched.
    QList<EffectPtr> copies;
    for (const auto& effect : effects)
        if (auto copy = effect->copy())
            copies.append(copy);
    if (!copies.isEmpty())
        layer.insertEffects(copies, consecutive(index, copies.size()));
}

// For moves inside one effect: the automations above the gap are counted and subtracted as in
// moveEffects. Gap 2 with the automation at 0 becomes index 1.
void LayersPane::moveAutomations(const QList<AutomationPtr>& automations, qsizetype index)
{
    if (automations.isEmpty())
        return;
    const auto effect = std::dynamic_pointer_cast<Effect>(automations.first()->effect());
    if (!effect)
        return;
    IndexSet indexes;
    qsizetype below = 0;
    for (const auto& automation : automations) {
        const qsizetype at = effect->indexOfObjectInAutomations(automation.get());
        if (at < 0)
            continue;
        indexes.addIndex(at);
        if (at < index)
            ++below;
    }
    // Taken out before they go back in; the index passed below is one of the shortened list.
    effect->removeAutomationsAtIndexes(indexes);
    effect->insertAutomations(automations, consecutive(index - below, automations.size()));
}

// For moves to another effect. The removal does not change the target's list, so the index needs
// no correction; for the same effect it would be wrong, which is why acceptDrop chooses between
// the two.
void LayersPane::moveAutomations(const QList<AutomationPtr>& automations, Effect& target, qsizetype index)
{
    if (automations.isEmpty())
        return;
    if (const auto source = std::dynamic_pointer_cast<Effect>(automations.first()->effect())) {
        // Automations that have no effect as owner skip this part and are just inserted.
        IndexSet indexes;
        for (const auto& automation : automations)
            if (const qsizetype at = source->indexOfObjectInAutomations(automation.get()); at >= 0)
                indexes.addIndex(at);
        source->removeAutomationsAtIndexes(indexes);
    }
    target.insertAutomations(automations, consecutive(index, automations.size()));
}

void LayersPane::duplicateAutomations(const QList<AutomationPtr>& automations, Effect& effect, qsizetype index)
{
    QList<AutomationPtr> copies;
    for (const auto& automation : automations)
        copies.append(automation->copy());
    // The copies are fitted and not the originals, which stay with their own effect and parameter.
    fitAutomations(copies, effect);
    if (!copies.isEmpty())
        effect.insertAutomations(copies, consecutive(index, copies.size()));
}

bool LayersPane::arrangeLayers()
{
    // The script addresses the document by this reference; without one it could not name the right
    // document, so nothing runs.
    const QString reference = WindowController::referenceForDocument(document().get());
    if (reference.isEmpty())
        return false;
    // The cursor runs through the layers in their order. With spacings of 1 before and 2 after and
    // a length of 4, the first layer goes to 1 and the cursor to 7; a second layer with 0 before
    // starts at 7. Earlier locations have no influence.
    const QString text = QStringLiteral("set cursor to 0\n"
                                        "repeat with aLayer in every layer of current workspace of %1\n"
                                        "set cursor to cursor + (pre spacing of aLayer)\n"
                                        "set location of aLayer to cursor\n"
                                        "set cursor to cursor + (length of aLayer) + (post spacing of aLayer)\n"
                                        "end repeat")
                             .arg(reference);
    const auto script = Script::scriptWithSource(text);
    PlatformError error;
    if (!script)
        return false;
    // Waits for the script, so the layers are in place on return. Its result is not used; success
    // is judged by the error alone.
    script->executeSynchronously(&error);
    return error.isNull();
}

// ---- drags and drops

bool LayersPane::writeItems(OutlineView&, const QList<QObject*>& items)
{
    const auto workspace = currentWorkspace();
    if (items.isEmpty() || !workspace)
        return false;
    QObject* parent = nullptr;
    for (qsizetype i = 0; i < items.size(); ++i) {
        QObject* item = items[i];
        // The master layer stays where it is: one such row in the selection refuses the whole
        // drag.
        if (isMaster(item))
            return false;
        // Layers are compared by their workspace, effects and automations by the object of their
        // parent row. The moves rely on this: they read the source from the first object and apply
        // it to the rest.
        QObject* itemParent = qobject_cast<Layer*>(item) ? static_cast<QObject*>(qobject_cast<Layer*>(item)->workspace().get())
                                                         : parentRowObject(item);
        if (i == 0)
            parent = itemParent;
        else if (itemParent != parent)
            return false;
    }
    // One entry per effect that has a processor, read by channelCheck while the drag hovers over a
    // target.
    QVariantList configurations;
    const auto board = Pasteboard::drag();
    bool written = false;
    if (qobject_cast<Layer*>(items.first())) {
        std::vector<LayerPtr> layers;
        for (QObject* item : items)
            layers.push_back(sharedOf<Layer>(item));
        written = board->writeObjects(layers);
    } else if (qobject_cast<Effect*>(items.first())) {
        std::vector<EffectPtr> effects;
        for (QObject* item : items) {
            effects.push_back(sharedOf<Effect>(item));
            if (const auto processor = effects.back()->processor())
                configurations.append(QVariant(processor->channelConfigurations()));
        }
        written = board->writeObjects(effects);
    } else {
        std::vector<AutomationPtr> automations;
        for (QObject* item : items)
            automations.push_back(sharedOf<Automation>(item));
        written = board->writeObjects(automations);
    }
    // Added behind the objects and only once these are written, as a separate item that carries no
    // object itself. Drags of layers and automations leave the list empty and add nothing.
    if (written && !configurations.isEmpty())
        board->addItem({{QString::fromLatin1(channelConfigurationsType),
                         PropertyList::write(QVariantMap{{QStringLiteral("channelConfigurations"), configurations}})}});
    return written;
}

quint64 LayersPane::targetChannelCount(const Layer& layer) const
{
    // The master layer is measured by its workspace: the number set there if it is above 0,
    // otherwise the widest layer but at least 2. Layers with 1 and 6 channels give 6, mono layers
    // alone give 2.
    if (qobject_cast<const MasterLayer*>(&layer)) {
        const auto workspace = layer.workspace();
        if (!workspace)
            return 2;
        if (workspace->numberOfChannels() > 0)
            return workspace->numberOfChannels();
        quint64 most = 2;
        for (const auto& other : workspace->layers())
            most = std::max(most, quint64(other->countOfChannels()));
        return most;
    }
    // Other layers count their own channels.
    return quint64(layer.countOfChannels());
}

bool LayersPane::channelCheck(const DropInfo& info, quint64 channels) const
{
    const QByteArray data = firstData(*info.pasteboard, QString::fromLatin1(channelConfigurationsType));
    // A drag that says nothing about channels is let through; one that says something unreadable
    // is refused by the tests below.
    if (data.isNull())
        return true;
    const QVariant root = PropertyList::read(data);
    if (root.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant entries = root.toMap().value(QStringLiteral("channelConfigurations"));
    if (entries.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant& entry : entries.toList()) {
        if (entry.typeId() != QMetaType::QVariantList)
            return false;
        // An effect fits if at least one of its pairs does, and an empty list of pairs fits
        // nothing. The outer loop needs this for each effect of the drag, so one misfit refuses
        // them all.
        bool fits = false;
        for (const QVariant& pair : entry.toList()) {
            const QVariantList values = pair.toList();
            double in = 0, out = 0;
            // A malformed pair refuses the drop at once, even after a pair that fitted.
            if (pair.typeId() != QMetaType::QVariantList || values.size() != 2 || !ModelValues::finite(values[0], &in)
                || !ModelValues::finite(values[1], &out))
                return false;
            // Each pair is input and output count, and -1 matches whatever the target has. For a
            // target of 2 channels the pairs 2, 2 and -1, 2 fit, while 1, 2 does not.
            const auto matches = [channels](double v) { return qint64(v) == -1 || (v >= 0 && quint64(v) == channels); };
            if (matches(in) && matches(out))
                fits = true;
        }
        if (!fits)
            return false;
    }
    return true;
}

bool LayersPane::assetCheck(const DropInfo& info, const Layer& layer) const
{
    const QVariant root = PropertyList::read(firstData(*info.pasteboard, QString::fromLatin1(assetsInfoType)));
    // What cannot be read as a map refuses the drop: without the rate and the channels nothing can
    // be said about the fit.
    if (root.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = root.toMap();
    double rate = 0, channels = 0;
    // Negative channel counts are turned away before the conversion to an unsigned number below,
    // where they would not survive as such.
    if (!ModelValues::finite(map.value(QStringLiteral("sampleRate")), &rate)
        || !ModelValues::finite(map.value(QStringLiteral("maximumNumberOfChannels")), &channels) || channels < 0)
        return false;
    // A layer with a sample rate of 0 has no rate to match and takes assets of any; otherwise the
    // rates must be equal.
    if (layer.sampleRate() != 0 && layer.sampleRate() != rate)
        return false;
    // The layer must support the larger count, as it has to hold both: 2 channels and a mono asset
    // ask for 2, a six-channel asset asks for 6.
    return layer.supportsNumberOfChannels(std::max<quint64>(quint64(layer.countOfChannels()), quint64(channels)));
}

// Goes through the kinds of content in a fixed order and lets the first match decide. acceptDrop
// tests the same types in the same order; the two must stay in step, or a drop would be carried
// out by other rules than it was approved by.
quint64 LayersPane::validateDrop(OutlineView& outline, DropInfo& info, QObject* item, int childIndex)
{
    const auto workspace = currentWorkspace();
    const auto document = this->document();
    if (!info.pasteboard || !workspace || !document)
        return DragOperation::None;
    const Pasteboard& board = *info.pasteboard;
    const quint64 mask = info.operationMask;
    if (hasType(board, QString::fromLatin1(Layer::indexPathType))) {
        // Only this document's layers: another's refer to assets it lacks.
        const auto layers = readAll<Layer>(board);
        if (layers.isEmpty())
            return DragOperation::None;
        // One foreign or ownerless layer refuses the whole drag. Layers from another workspace of
        // this document pass and are copied by acceptDrop.
        for (const auto& layer : layers) {
            const auto owner = layer->workspace();
            if (!owner || owner->document() != std::static_pointer_cast<WorkspaceDocument>(document))
                return DragOperation::None;
        }
        if (auto* layer = qobject_cast<Layer*>(item)) {
            // A drop on a layer is redirected to the gap below it. Root row 0 is the master layer,
            // so the layer at index 2 is row 3 and its lower gap is 4, hence the 2 added; below
            // the master the gap is 1.
            outline.setDropItem(nullptr, isMaster(layer) ? 1 : int(workspace->indexOfObjectInLayers(layer)) + 2);
            return mask;
        }
        // Gaps among the effects are refused, as are gap 0 above the master layer and a drop on no
        // particular place (-1).
        if (item || childIndex < 1)
            return DragOperation::None;
        return mask;
    }
    const bool effectPath = hasType(board, QString::fromLatin1(Effect::indexPathType));
    if (effectPath || hasType(board, QString::fromLatin1(Effect::settingsType))) {
        Layer* target = nullptr;
        if (auto* effect = qobject_cast<Effect*>(item)) {
            const auto layer = effect->layer();
            if (!layer)
                return DragOperation::None;
            // On an effect row the drop goes to the gap below that effect in its layer: index 0
            // gives gap 1. The channel test then applies to this layer.
            outline.setDropItem(layer.get(), int(layer->indexOfObjectInEffects(effect)) + 1);
            target = layer.get();
        } else if (auto* layer = qobject_cast<Layer*>(item)) {
            target = layer;
        } else {
            return DragOperation::None;
        }
        if (!channelCheck(info, targetChannelCount(*target)))
            return DragOperation::None;
        // Effects dragged from a layer can be moved or copied as the mask says. Effects that come
        // as settings have no place to be moved from, so they are offered as a copy.
        if (effectPath) {
            if (readAll<Effect>(board).isEmpty())
                return DragOperation::None;
            info.animatesToDestination = true;
            return mask;
        }
        return DragOperation::Copy;
    }
    if (hasType(board, QString::fromLatin1(Shape::pasteboardType))) {
        if (!item)
            return DragOperation::None;
        // A fade or an effect without automation cannot hold the shape, so a drop right on its row
        // goes below it in the layer, where the shape becomes a fade of its own.
        if (auto* effect = qobject_cast<Effect*>(item); effect && childIndex == -1 && (effect->isFade() || !effect->isAutomatable())) {
            const auto layer = effect->layer();
            if (!layer)
                return DragOperation::None;
            outline.setDropItem(layer.get(), int(layer->indexOfObjectInEffects(effect)) + 1);
        } else if (auto* automation = qobject_cast<Automation*>(item)) {
            const auto effect = std::dynamic_pointer_cast<Effect>(automation->effect());
            if (!effect)
                return DragOperation::None;
            // An automation row has no children; the new automation goes below it within the same
            // effect.
            outline.setDropItem(effect.get(), int(effect->indexOfObjectInAutomations(automation)) + 1);
        }
        return DragOperation::Copy;
    }
    if (hasType(board, QString::fromLatin1(Automation::indexPathType))) {
        auto* effect = qobject_cast<Effect*>(item);
        // The effect itself has to be the target: automation rows and layers are refused, and so
        // are effects that could not hold an automation.
        if (effect && !effect->isFade() && effect->isAutomatable() && !readAll<Automation>(board).isEmpty())
            return mask;
        return DragOperation::None;
    }
    if (hasType(board, QString::fromLatin1(Asset::pasteboardType))) {
        // The drag must start in a window of this very document, since assetDropScript looks the
        // assets up in its list. A drag without a source widget is refused.
        auto* controller = info.source ? qobject_cast<WindowController*>(info.source->window()) : nullptr;
        if (!controller || controller->document() != document)
            return DragOperation::None;
        // Between root rows the assets become new layers; gap 0 would lie above the master layer.
        // A drop on the empty area (-1) is accepted and goes to the end.
        if (!item)
            return childIndex == 0 ? DragOperation::None : DragOperation::Copy;
        auto* layer = qobject_cast<Layer*>(item);
        // Only the row of an ordinary layer takes assets, not a gap among its effects.
        if (!layer || isMaster(layer) || childIndex != -1)
            return DragOperation::None;
        return assetCheck(info, *layer) ? DragOperation::Copy : DragOperation::None;
    }
    if (!AssetLibrary::droppedFiles(board).isEmpty()) {
        // Files become new layers: onto a layer they go right below it.
        if (auto* layer = qobject_cast<Layer*>(item)) {
            outline.setDropItem(nullptr, isMaster(layer) ? 1 : int(workspace->indexOfObjectInLayers(layer)) + 2);
            return DragOperation::Copy;
        }
        // The same places as for assets between root rows. Gaps and rows below a layer are
        // refused.
        return !item && childIndex != 0 ? DragOperation::Copy : DragOperation::None;
    }
    return DragOperation::None;
}

// Receives the target as validateDrop may have redirected it, so gaps here are already those of
// the list that takes the objects. The objects are read from the pasteboard again, as nothing is
// carried over from the validation.
bool LayersPane::acceptDrop(OutlineView&, DropInfo& info, QObject* item, int childIndex)
{
    const auto workspace = currentWorkspace();
    if (!info.pasteboard || !workspace)
        return false;
    const Pasteboard& board = *info.pasteboard;
    const quint64 mask = info.operationMask;
    if (hasType(board, QString::fromLatin1(Layer::indexPathType))) {
        const auto layers = readAll<Layer>(board);
        if (layers.isEmpty())
            return false;
        // From root gaps to layer indexes: the master layer takes up the first row, so gap 4 is
        // index 3. validateDrop lets no gap below 1 through.
        const qsizetype destination = childIndex - 1;
        // Layers of another workspace are copied even when a move was asked for, because
        // moveLayers works inside the current workspace. The mask is compared as a whole, so a
        // mask with several operations counts as a move.
        if (mask == DragOperation::Copy || layers.first()->workspace() != workspace)
            duplicateLayers(layers, destination);
        else
            moveLayers(layers, destination);
        // After the layers are in their new order, since the arranging follows that order.
        if (mask == DragOperation::Generic)
            arrangeLayers();
        return true;
    }
    const bool effectPath = hasType(board, QString::fromLatin1(Effect::indexPathType));
    if (effectPath || hasType(board, QString::fromLatin1(Effect::settingsType))) {
        auto* layer = qobject_cast<Layer*>(item);
        const auto effects = readAll<Effect>(board);
        if (!layer || effects.isEmpty())
            return false;
        // -1 means dropped on the row itself: the effects go to the end.
        const qsizetype index = childIndex >= 0 ? childIndex : layer->countOfEffects();
        // Effects read from settings are new objects without a former layer and can be inserted
        // directly. The others stand for existing effects, which have to be moved or copied.
        if (!effectPath) {
            layer->insertEffects(effects, consecutive(index, effects.size()));
        } else {
            const auto source = effects.first()->layer();
            if (mask == DragOperation::Copy || !source || source->workspace() != workspace)
                duplicateEffects(effects, *layer, index);
            else
                moveEffects(effects, *layer, index);
        }
        return true;
    }
    if (hasType(board, QString::fromLatin1(Shape::pasteboardType))) {
        const auto shapes = readAll<Shape>(board);
        const _NSDoubleRange span = shapeSpan(workspace.get());
        if (auto* layer = qobject_cast<Layer*>(item)) {
            // Shapes that yield no fade are skipped; if none is left the drop counts as failed and
            // the layer stays unchanged.
            QList<EffectPtr> effects;
            for (const auto& shape : shapes)
                if (auto effect = shape->fadeEffect(span.location, span.length))
                    effects.append(effect);
            if (effects.isEmpty())
                return false;
            layer->insertEffects(effects, consecutive(childIndex >= 0 ? childIndex : layer->countOfEffects(), effects.size()));
            return true;
        }
        if (auto* effect = qobject_cast<Effect*>(item)) {
            // The same on an effect, with an automation made for this effect from each shape that
            // can give one.
            QList<AutomationPtr> automations;
            for (const auto& shape : shapes)
                if (auto automation = shape->automationForEffect(*effect, span.location, span.length))
                    automations.append(automation);
            if (automations.isEmpty())
                return false;
            effect->insertAutomations(automations,
                                      consecutive(childIndex >= 0 ? childIndex : effect->countOfAutomations(), automations.size()));
            return true;
        }
        return false;
    }
    if (hasType(board, QString::fromLatin1(Automation::indexPathType))) {
        auto* effect = qobject_cast<Effect*>(item);
        const auto automations = readAll<Automation>(board);
        if (!effect || automations.isEmpty())
            return false;
        const qsizetype index = childIndex >= 0 ? childIndex : effect->countOfAutomations();
        // Three ways: copies for another or the same effect, a move inside the effect, which must
        // correct the gap for the automations taken out, and a move from another effect, which
        // must not.
        if (mask == DragOperation::Copy)
            duplicateAutomations(automations, *effect, index);
        else if (automations.first()->effect().get() == effect)
            moveAutomations(automations, index);
        else
            moveAutomations(automations, *effect, index);
        return true;
    }
    if (hasType(board, QString::fromLatin1(Asset::pasteboardType))) {
        if (auto* layer = qobject_cast<Layer*>(item)) {
            // The end of the layer is worked out anew for each asset, so an asset that lengthens
            // the layer is followed by the next one at the new end.
            const auto assets = readAll<Asset>(board);
            for (const auto& asset : assets)
                layer->addAsset(asset, layer->location() + layer->length());
            return !assets.isEmpty();
        }
        // With no item the assets become new layers. Another kind of item goes on to the test for
        // files, which also demands no item, and so ends in false.
        if (!item)
            return addDroppedAssets(info, childIndex);
    }
    // Gaps turn into layer indexes as above, and -1 into the end of the list. Success means that a
    // script was made and started.
    if (const QList<QUrl> files = AssetLibrary::droppedFiles(board); !files.isEmpty() && !item) {
        // The imports take a while: the script runs on, as the importing
        // assets show.
        const QString text = AssetLibrary::importScript(WindowController::referenceForDocument(document().get()), files, true,
                                                        childIndex >= 0 ? childIndex - 1 : workspace->countOfLayers());
        return !text.isEmpty() && AssetLibrary::runScript(text, true, isViewLoaded() ? view()->window() : nullptr);
    }
    return false;
}

QString LayersPane::assetDropScript(const QList<std::shared_ptr<Asset>>& assets, qsizetype base) const
{
    const auto document = this->document();
    // The document by its place, not "front document": a drop does not
    // bring its window to the front. Positions are integers: an index
    // written as a real ("1.000000") names no element.
    const QString reference = WindowController::referenceForDocument(document.get());
    // An empty text tells the caller that there is nothing to run, be it for lack of a document or
    // because no asset was found in it.
    if (!document || reference.isEmpty())
        return {};
    QString text;
    for (qsizetype i = 0; i < assets.size(); ++i) {
        // What the pasteboard gives is a copy: the document's equal asset.
        qsizetype position = document->indexOfObjectInAssets(assets[i].get());
        // Runs only if the lookup by identity failed, and stops at the first equal asset, as a
        // position of 0 or more ends the loop.
        for (qsizetype j = 0; position < 0 && j < document->countOfAssets(); ++j)
            if (document->objectInAssetsAtIndex(j)->isEqual(*assets[i]))
                position = j;
        if (position < 0)
            continue;
        // Scripts count elements from 1, so the asset at position 4 is asset 5. The layer's index
        // is passed as it is: with a base of 2 the first asset goes in at 2, the second at 3.
        text += QStringLiteral("set aNewLayer to add asset %1 of %2 to current workspace of %2 at %3\n")
                    .arg(QString::number(position + 1), reference, QString::number(base + i));
    }
    return text;
}

bool LayersPane::addDroppedAssets(DropInfo& info, int childIndex)
{
    const auto document = this->document();
    const auto workspace = currentWorkspace();
    const QString reference = WindowController::referenceForDocument(document.get());
    if (!document || !workspace || reference.isEmpty())
        return false;
    const auto assets = readAll<Asset>(*info.pasteboard);
    // Gap 3 between root rows is layer index 2 because of the master's row; a drop on the empty
    // area appends.
    const qsizetype base = childIndex >= 0 ? childIndex - 1 : workspace->countOfLayers();
    const QString text = assetDropScript(assets, base);
    // None of the dropped assets belongs to the document, so no layer would be made.
    if (text.isEmpty())
        return false;
    const auto script = Script::scriptWithSource(text);
    if (!script)
        return false;
    PlatformError error;
    // Run to its end here, because the new layer is needed from its result; an import of files, by
    // contrast, is left running.
    const auto result = script->executeSynchronously(&error);
    if (!error.isNull())
        return false;
    // The last line of the script assigns the last new layer, which makes it the result and
    // thereby the current layer. A result that is no layer changes nothing.
    if (!result.empty())
        if (const auto layer = std::dynamic_pointer_cast<Layer>(result.back()))
            workspace->setCurrentLayer(layer);
    // Comes after the layers were added, so they are arranged along with the rest. The drop counts
    // as done even if the arranging does not succeed.
    if (info.operationMask == DragOperation::Generic)
        arrangeLayers();
    return true;
}

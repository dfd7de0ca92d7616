// The labels pane's commands, clicks, drags and its options popover.

#include "project/panes/LabelsPane.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DragBridge.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/popovers/LabelPopoverContent.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

namespace {

// Turns rows of the table into work on labels. A row number is an index into m_displayedLabels,
// checked against its size before use, so a row past the end is passed over. Menu items, the
// delete keys and responder actions share one path: labelsForAction gathers the labels, validateOn
// decides, and performOn changes the model, expecting the decision to have been made. Selection
// changes are first written to the labels, and only then reveal the span or set the workspace's
// range. Span carries the joint start and end of several labels for both kinds of click.
struct Span {
    double start = 0;
    double end = 0;
    double length() const { return end - start; }
};

// Labels from 2 to 5 and from 4 to 9 give 2 to 9, length 7. An empty list leaves the two extremes
// in place, an inverted span, so callers return early when nothing is selected.
Span spanOf(const QList<std::shared_ptr<Label>>& labels)
{
    // lowest() is needed for the end: min() of a double is the smallest positive number, and an
    // end at or below zero would lose against it.
    Span span{std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
    for (const auto& label : labels) {
        span.start = std::min(span.start, label->start());
        span.end = std::max(span.end, label->end());
    }
    return span;
}

// An invalid variant reads as false, so a label with no such value counts as unlocked.
bool locked(const Label& label)
{
    return label.valueForUndefinedKey(QStringLiteral("locked")).toBool();
}

// A label without a layer casts to null and counts as not on the master, so code that goes on to
// use the layer has to test it separately.
bool onMaster(const Label& label)
{
    return std::dynamic_pointer_cast<MasterLayer>(label.layer()) != nullptr;
}

}  // namespace

// The order is also the order of the context menu, which places its separators by name and cuts
// the final colon off each entry. A new action needs its colon here, a branch in validateOn and
// performOn, and a menu title.
QStringList LabelsPane::actions()
{
    return {QStringLiteral("lock:"),     QStringLiteral("unlock:"),          QStringLiteral("cut:"),
            QStringLiteral("copy:"),     QStringLiteral("paste:"),           QStringLiteral("delete:"),
            QStringLiteral("splice:"),   QStringLiteral("join:"),            QStringLiteral("intersect:"),
            QStringLiteral("justify:"),  QStringLiteral("quantizeToZeroes:"), QStringLiteral("quantizeToTimeUnits:"),
            QStringLiteral("quantizeToGrid:"), QStringLiteral("convertTo:")};
}

// With rows 2 and 3 selected, a click on row 3 gives both labels and a click on row 7 gives that
// one alone. A negative clicked row means the selection is used.
QList<std::shared_ptr<Label>> LabelsPane::labelsForAction() const
{
    QList<std::shared_ptr<Label>> labels;
    if (!m_table)
        return labels;
    const int clicked = m_table->clickedRow();
    if (clicked >= 0 && !m_table->isRowSelected(clicked)) {
        // A clicked row past the end of the list gives no labels; it does not fall back to the
        // selection.
        if (clicked < m_displayedLabels.size())
            labels.append(m_displayedLabels[clicked]);
        return labels;
    }
    for (const IndexSet::Index row : m_table->selectedRowIndexes())
        if (qsizetype(row) < m_displayedLabels.size())
            labels.append(m_displayedLabels[qsizetype(row)]);
    return labels;
}

// AllLayers matches no case here and ends in null, as does a current layer that is not set.
std::shared_ptr<Layer> LabelsPane::pasteTarget() const
{
    if (!m_currentWorkspace)
        return nullptr;
    if (m_layerIndex == MasterLayer)
        return m_currentWorkspace->masterLayer();
    if (m_layerIndex == CurrentLayer)
        return m_currentWorkspace->currentLayer();
    // Indexes from 0 count in the workspace's own layer order. The range test covers an index left
    // over from a longer list of layers.
    const auto layers = m_currentWorkspace->layers();
    if (m_layerIndex >= 0 && m_layerIndex < layers.size())
        return layers[m_layerIndex];
    return nullptr;
}

// Answers by name alone; whether the action can run now is for validateAction to say.
bool LabelsPane::respondsToAction(const QString& action) const
{
    return actions().contains(action);
}

ActionValidation LabelsPane::validateAction(const QString& action, const ActionSender& sender)
{
    return validateOn(action, labelsForAction(), sender.representedObject);
}

// Takes the labels as an argument, so the menu can test the ones it caught when it opened instead
// of the present selection. For convertTo: the data holds the type to convert to.
ActionValidation LabelsPane::validateOn(const QString& action, const QList<std::shared_ptr<Label>>& labels,
                                        const QVariant& data) const
{
    ActionValidation validation;
    const bool any = !labels.isEmpty();
    if (action == QLatin1String("lock:")) {
        // One unlocked label is enough, so a mixed selection enables both lock and unlock.
        validation.enabled = std::any_of(labels.begin(), labels.end(), [](const auto& l) { return !locked(*l); });
    } else if (action == QLatin1String("unlock:")) {
        validation.enabled = std::any_of(labels.begin(), labels.end(), [](const auto& l) { return locked(*l); });
    } else if (action == QLatin1String("copy:") || action == QLatin1String("cut:") || action == QLatin1String("delete:")
               || action.startsWith(QLatin1String("quantize"))) {
        validation.enabled = any;
    } else if (action == QLatin1String("paste:")) {
        // No target layer (all layers, or no current one): nothing to paste into.
        const auto document = m_document.lock();
        const auto board = document ? document->pasteboard() : nullptr;
        validation.enabled = board && m_layerIndex != AllLayers && pasteTarget() && !board->readObjects<Label>().empty();
    } else if (action == QLatin1String("splice:")) {
        // One label off the master is enough; performOn passes over the others.
        validation.enabled = std::any_of(labels.begin(), labels.end(), [](const auto& l) { return !onMaster(*l); });
    } else if (action == QLatin1String("join:")) {
        validation.enabled = Label::canJoinLabels(labels);
    } else if (action == QLatin1String("intersect:")) {
        validation.enabled = Label::canIntersectLabels(labels);
    } else if (action == QLatin1String("justify:")) {
        validation.enabled = Label::canJustifyLabels(labels);
    } else if (action == QLatin1String("convertTo:")) {
        validation.enabled = Label::canConvertLabels(labels, data.toString());
    }
    return validation;
}

// The labels are gathered once, so the ones tested are the ones acted on.
void LabelsPane::performAction(const QString& action, const ActionSender& sender)
{
    const auto labels = labelsForAction();
    if (!validateOn(action, labels, sender.representedObject).enabled)
        return;
    performOn(action, labels, sender.representedObject);
}

// Does not ask validateOn itself; callers do so first. The labels come in a list of their own,
// apart from m_displayedLabels, so the rows can change while a loop here is still running.
void LabelsPane::performOn(const QString& action, const QList<std::shared_ptr<Label>>& labels, const QVariant& data)
{
    const auto document = m_document.lock();
    if (action == QLatin1String("lock:") || action == QLatin1String("unlock:")) {
        const bool lock = action == QLatin1String("lock:");
        for (const auto& label : labels)
            label->setValueForUndefinedKey(lock, QStringLiteral("locked"));
    } else if (action == QLatin1String("copy:") || action == QLatin1String("cut:")) {
        if (!document || !document->pasteboard())
            return;
        // Cut writes the labels to the board while they are still in their layers, then runs the
        // delete branch on the same list. Without a board the return above keeps cut from deleting
        // anything.
        document->pasteboard()->writeObjects(std::vector<std::shared_ptr<Label>>(labels.begin(), labels.end()));
        if (action == QLatin1String("cut:"))
            performOn(QStringLiteral("delete:"), labels, data);
    } else if (action == QLatin1String("delete:")) {
        for (const auto& label : labels) {
            const auto layer = label->layer();
            // The index is looked up again for each label because a removal shifts those behind
            // it: once index 2 is gone, the label that was at 5 is at 4. A label no longer in a
            // layer is skipped.
            const qsizetype index = layer ? layer->indexOfObjectInLabels(label.get()) : -1;
            if (index >= 0)
                layer->removeLabelsAtIndexes(IndexSet(IndexSet::Index(index)));
        }
    } else if (action == QLatin1String("paste:")) {
        const auto target = pasteTarget();
        if (!document || !target)
            return;
        const auto objects = document->pasteboard()->readObjects<Label>();
        QList<std::shared_ptr<Label>> pasted(objects.begin(), objects.end());
        if (pasted.isEmpty())
            return;
        // Pasted labels go behind the existing ones: with 5 in the target and 3 pasted, the range
        // starts at 5 with a length of 3 and covers indexes 5 to 7.
        const IndexSet::Index first = IndexSet::Index(target->countOfLabels());
        target->insertLabels(pasted, IndexSet(IndexSet::Range{first, IndexSet::Index(pasted.size())}));
    } else if (action == QLatin1String("splice:")) {
        for (const auto& label : labels) {
            const auto layer = label->layer();
            if (!layer || onMaster(*label))
                continue;
            for (qsizetype i = 0; i < layer->countOfChannels(); ++i) {
                const auto channel = layer->objectInChannelsAtIndex(i);
                // A label from 3 to 5 cuts each channel of its layer at 3 and at 5. A point label
                // has no length and gives a single cut.
                channel->spliceAtLocation(label->location());
                if (label->length() > 0)
                    channel->spliceAtLocation(label->end());
            }
        }
    } else if (action == QLatin1String("join:")) {
        Label::joinLabels(labels);
    } else if (action == QLatin1String("intersect:")) {
        Label::intersectLabels(labels);
    } else if (action == QLatin1String("justify:")) {
        Label::justifyLabels(labels);
    } else if (action == QLatin1String("quantizeToZeroes:")) {
        for (const auto& label : labels)
            label->quantizeToZeroes();
    } else if (action == QLatin1String("quantizeToTimeUnits:")) {
        for (const auto& label : labels)
            label->quantizeToTimeUnits();
    } else if (action == QLatin1String("quantizeToGrid:")) {
        for (const auto& label : labels)
            label->quantizeToGrid();
    } else if (action == QLatin1String("convertTo:")) {
        Label::convertLabels(labels, data.toString());
    }
}

// ---- the table

int LabelsPane::numberOfRows(RowTableView&)
{
    return int(m_displayedLabels.size());
}

QString LabelsPane::identifierForRow(RowTableView&, int)
{
    return QStringLiteral("labelCell");
}

// The label goes in last: setting it shows the row at once, and the time format and workspace must
// be in place by then.
void LabelsPane::didAddRow(RowTableView&, QWidget* view, int row)
{
    auto* cell = qobject_cast<LabelsPaneTableCellView*>(view);
    if (!cell || row < 0 || row >= m_displayedLabels.size())
        return;
    cell->setDocument(m_document.lock());
    cell->setWorkspace(m_currentWorkspace);
    cell->setLabel(m_displayedLabels[row]);
}

// Undoes didAddRow in reverse, so the cell never holds a label after its workspace or document has
// been taken away.
void LabelsPane::didRemoveRow(RowTableView&, QWidget* view, int)
{
    auto* cell = qobject_cast<LabelsPaneTableCellView*>(view);
    if (!cell)
        return;
    cell->setLabel(nullptr);
    cell->setWorkspace(nullptr);
    cell->setDocument(nullptr);
}

void LabelsPane::reveal(Workspace& workspace, double start, double end)
{
    const double length = end - start;
    const double location = workspace.waveformDisplayLocation();
    const double shown = workspace.waveformDisplayLength();
    // One edge outside is enough to move the display. With 10 to 20 shown, a span from 18 to 24
    // passes the right edge, so the display is centred on 21 and shows 16 to 26.
    if (!(location > start || end > location + shown))
        return;
    // A span longer than the display widens it, with a margin of a twentieth of the span on each
    // side: a length of 40 shows 44. A shorter span keeps the present zoom.
    if (shown < length)
        workspace.setWaveformDisplayLength(1.1 * length);
    // Read again after the possible change above; centring with the old length would put the span
    // off the middle.
    const double now = workspace.waveformDisplayLength();
    workspace.setWaveformDisplayLocation(start + length / 2 - now / 2);
}

void LabelsPane::selectionDidChange(RowTableView& table)
{
    // The rows' labels follow the table: only the rows the change turned
    // when the table knows them (the labels' state matched the table's
    // before), else every row.
    m_inSelectionUpdate = true;
    // Sets a label only when its state differs, so labels that already agree with the table are
    // not set again.
    const auto follow = [&](qsizetype i) {
        const bool on = table.isRowSelected(int(i));
        if (m_displayedLabels[i]->isSelected() != on)
            m_displayedLabels[i]->setSelected(on);
    };
    if (const std::optional<IndexSet> changed = table.changedSelection()) {
        for (const IndexSet::Index row : *changed)
            if (qsizetype(row) < m_displayedLabels.size())
                follow(qsizetype(row));
    } else {
        for (qsizetype i = 0; i < m_displayedLabels.size(); ++i)
            follow(i);
    }
    // Lowered once the labels are written, so the reveal and range changes below run outside the
    // update.
    m_inSelectionUpdate = false;
    QList<std::shared_ptr<Label>> selected;
    for (const IndexSet::Index row : table.selectedRowIndexes())
        if (qsizetype(row) < m_displayedLabels.size())
            selected.append(m_displayedLabels[qsizetype(row)]);
    // Clearing the selection leaves the waveform display and the workspace's range as they were.
    // It also keeps an empty list from spanOf.
    if (selected.isEmpty() || !m_currentWorkspace)
        return;
    const Span span = spanOf(selected);
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.boolForKey(QStringLiteral("LabelsPane_revealOnSingleClick")))
        reveal(*m_currentWorkspace, span.start, span.end);
    // The range is a start and a length, not an end. Labels from 2 to 3 and from 8 to 9 select 2
    // with length 7, the gap included.
    if (defaults.boolForKey(QStringLiteral("LabelsPane_setSelectionOnSingleClick")))
        m_currentWorkspace->setSelectionRange({span.start, span.length()});
}

void LabelsPane::doubleClicked(RowTableView&, int)
{
    doubleClick();
}

// Works on the selected rows only, without the clicked-row rule of labelsForAction. Reveal, range
// and playback are three separate defaults and run in that order.
void LabelsPane::doubleClick()
{
    if (!m_table)
        return;
    QList<std::shared_ptr<Label>> selected;
    for (const IndexSet::Index row : m_table->selectedRowIndexes())
        if (qsizetype(row) < m_displayedLabels.size())
            selected.append(m_displayedLabels[qsizetype(row)]);
    if (selected.isEmpty())
        return;
    // The workspace is reached through the first selected label, so a label that has left its
    // layer ends the double-click here.
    const auto layer = selected.first()->layer();
    const auto workspace = layer ? layer->workspace() : nullptr;
    if (!workspace)
        return;
    const Span span = spanOf(selected);
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.boolForKey(QStringLiteral("LabelsPane_revealOnDoubleClick")))
        reveal(*workspace, span.start, span.end);
    if (defaults.boolForKey(QStringLiteral("LabelsPane_setSelectionOnDoubleClick")))
        workspace->setSelectionRange({span.start, span.length()});
    if (defaults.boolForKey(QStringLiteral("LabelsPane_playOnDoubleClick"))) {
        const auto document = m_document.lock();
        const auto stream = document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr;
        if (!stream)
            return;
        PlaybackInstructions instructions = PlaybackInstructions::instructions();
        instructions.setStartIdentifier(span.start);
        // Only a span with a length gets a stop. For a single point the stop would fall on the
        // start, so playback is left without one.
        if (span.length() > 0) {
            instructions.setStopAtStopLocation(true);
            instructions.setStopLocation(span.end);
        }
        stream->playWithInstructions(instructions);
    }
}

bool LabelsPane::keyPressed(RowTableView&, QKeyEvent* event)
{
    // Backspace reaches the pane as delete: through the commands; the
    // forward Delete key is left unbound there.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        // The key counts as handled even when validation refuses the delete, for instance with no
        // row selected.
        performAction(QStringLiteral("delete:"), {});
        return true;
    }
    return false;
}

bool LabelsPane::writeLabelsAsArrangements(const QList<std::shared_ptr<Label>>& labels, Pasteboard& pasteboard)
{
    if (labels.isEmpty())
        return false;
    // Checked for the whole list before anything is built, so a single point label refuses the
    // drag and leaves the pasteboard untouched.
    for (const auto& label : labels)
        if (!label->isRangeLabel())
            return false;
    std::vector<std::shared_ptr<Arrangement>> arrangements;
    for (const auto& label : labels) {
        auto arrangement = Arrangement::arrangement();
        arrangement->setName(label->valueForUndefinedKey(QStringLiteral("name")).toString());
        // Each channel of the label's layer gets a counterpart with the same name, abbreviation
        // and outputs, in the same order. A label without a layer gives a named arrangement with
        // no channels.
        if (const auto layer = label->layer()) {
            for (qsizetype i = 0; i < layer->countOfChannels(); ++i) {
                const auto source = layer->objectInChannelsAtIndex(i);
                auto channel = Channel::channel();
                arrangement->insertObjectInChannelsAtIndex(channel, arrangement->countOfChannels());
                channel->setName(source->name());
                channel->setAbbreviation(source->abbreviation());
                channel->setOutputChannelIndexes(source->outputChannelIndexes());
                const auto edits = source->editsForRange({label->location(), label->length()});
                // A channel with no edits under the label stays in the arrangement, empty, so the
                // channel count still matches the layer. Three edits go in at places 0 to 2.
                if (!edits.isEmpty())
                    static_cast<QBLAudioArrangementChannel&>(*channel).insertEdits(
                        edits, IndexSet(IndexSet::Range{0, IndexSet::Index(edits.size())}));
            }
        }
        arrangements.push_back(arrangement);
    }
    return pasteboard.writeObjects(arrangements);
}

// The pasteboard is filled before the drag starts, and a refusal returns before any drag image is
// made.
bool LabelsPane::beginDrag(RowTableView& table, const IndexSet& rows)
{
    QList<std::shared_ptr<Label>> labels;
    for (const IndexSet::Index row : rows)
        if (qsizetype(row) < m_displayedLabels.size())
            labels.append(m_displayedLabels[qsizetype(row)]);
    const auto board = Pasteboard::drag();
    if (!writeLabelsAsArrangements(labels, *board))
        return false;
    const QRect first = table.rectOfRow(int(rows.firstIndex()));
    const QPoint pointer = table.viewport()->mapFromGlobal(QCursor::pos());
    // The offset keeps the image under the pointer where it was grabbed: a pointer at (50, 72)
    // over a first row starting at (0, 60) gives (50, 12).
    DragBridge::runDrag(&table, table.dragImageForRows(rows), pointer - first.topLeft());
    return true;
}

void LabelsPane::contextMenuRequested(RowTableView&, int, const QPoint& globalPos)
{
    QMenu menu;
    // Caught once as the menu opens and copied into each item, so a command acts on these labels
    // even if the selection changes meanwhile.
    const auto labels = labelsForAction();
    auto add = [&](QMenu& into, const QString& action, const QString& title, const QVariant& data = {}) {
        QAction* item = into.addAction(title);
        item->setEnabled(validateOn(action, labels, data).enabled);
        // Tested again when chosen, because the labels or the pasteboard may have changed while
        // the menu was open. With the pane as context, the connection ends if the pane goes away.
        QObject::connect(item, &QAction::triggered, this, [this, action, labels, data] {
            if (validateOn(action, labels, data).enabled)
                performOn(action, labels, data);
        });
    };
    for (const QString& action : actions()) {
        if (action == QLatin1String("convertTo:"))
            continue;
        // Drops the colon, so "lock:" takes its title from the key LabelsPane_menu_lock.
        const QString name = action.chopped(1);
        add(menu, action, QBLLocalizedString(QStringLiteral("LabelsPane_menu_") + name));
        // These names each end a group: locking, editing, splicing, and the commands that combine
        // labels. Moving an action in actions() can move its separator too.
        if (name == QLatin1String("unlock") || name == QLatin1String("delete") || name == QLatin1String("splice")
            || name == QLatin1String("justify"))
            menu.addSeparator();
    }
    QMenu* convert = menu.addMenu(QBLLocalizedString(QStringLiteral("LabelsPane_menu_convertTo")));
    // Each type is passed as the item's data and validated by itself, so some conversions can be
    // enabled while others are not.
    for (const QString& type : LabelPopoverContent::rangeTypes() + LabelPopoverContent::pointTypes())
        add(*convert, QStringLiteral("convertTo:"), QBLLocalizedString(QStringLiteral("LabelPopoverContent_typeMenu_") + type), type);
    menu.exec(globalPos);
}

// ---- the options popover

void LabelsPane::openDisplayOptionsPopover()
{
    WindowController* controller = detailsArea() ? detailsArea()->windowController() : nullptr;
    if (!controller || !m_optionsButton)
        return;
    PopoverRequest request;
    request.popover = controller->popover();
    request.opener = this;
    request.className = QStringLiteral("LabelsPaneDisplayOptionsPopoverContent");
    // The content is created from its class name and arrives as a plain ViewController, hence the
    // cast before it is given the pane.
    request.configure = [this](ViewController& content) {
        if (auto* options = dynamic_cast<LabelsPaneDisplayOptionsPopoverContent*>(&content))
            options->setLabelsPane(this);
    };
    request.view = m_optionsButton;
    request.edge = Popover::RightEdge;
    togglePopover(request);
}

// Takes back the plain pointer that the configure step handed to the content, so the content does
// not keep the pane after closing.
void LabelsPane::popoverWillClose(Popover& popover)
{
    if (auto* options = dynamic_cast<LabelsPaneDisplayOptionsPopoverContent*>(popover.contentViewController().get()))
        options->setLabelsPane(nullptr);
    // The popover belongs to the window controller, so its delegate may be another object by now;
    // only the pane's own entry is cleared.
    if (popover.delegate() == this)
        popover.setDelegate(nullptr);
}

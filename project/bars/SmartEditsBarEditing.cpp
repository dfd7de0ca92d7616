// The smart-edits bar's editing: rows dragged as index paths, drops between
// rows (the bar's own edits moved or copied, assets and arrangements of the
// same document placed), and the edit commands on the rows' edits. A moved
// block closes and reopens its gap by the span it covers, not by the sum of
// its edits' lengths, so an inner gap or overlap never shifts the edits
// after it. A drop that would give the layer a channel count its effects
// refuse is refused.

#include "project/bars/SmartEditsBar.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "project/bars/RowDropIndicator.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLRanges.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/ModelValues.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <unordered_set>

// While a drop or command runs, the table's updates wait and come once at
// its end, so a move of thousands of edits re-sorts the rows once.
class SmartEditsEditingScope {
public:
    // Scopes nest through the counter: acceptDrop opens one and moveEdits opens another inside it,
    // so the count goes 1, 2, 1, 0 and the table is refreshed when the outer scope ends.
    explicit SmartEditsEditingScope(SmartEditsBar& bar) : m_bar(bar) { ++m_bar.m_editing; }
    ~SmartEditsEditingScope()
    {
        // The count drops before the test, so this sees zero at the outermost scope. An early
        // return inside a scope still passes through here, so a pending update is not lost.
        if (--m_bar.m_editing == 0 && m_bar.m_tableUpdatePending) {
            m_bar.m_tableUpdatePending = false;
            m_bar.updateTableWithAnimation(true);
        }
    }
    // A copy would lower the counter a second time without having raised it.
    SmartEditsEditingScope(const SmartEditsEditingScope&) = delete;
    SmartEditsEditingScope& operator=(const SmartEditsEditingScope&) = delete;

private:
    // Held by reference, so the bar must outlive the scope.
    SmartEditsBar& m_bar;
};

namespace {

using EditRef = std::shared_ptr<Edit>;
using EditList = QList<EditRef>;

// A property list that validateDrop reads for the sample rate and channel count, so a drag can be
// judged without reading the assets themselves.
const QString AssetsInfoType = QStringLiteral("com.kestrelle.sonavel.assets.info");
// Seconds: an edit's end is a sum of frame-rounded times, a neighbour's start
// one rounded time; they may differ in the last bits.
constexpr double Tolerance = 1e-7;

// One item carrying the type is enough; the other items may hold something else.
bool hasType(const Pasteboard& board, const QString& type)
{
    for (qsizetype i = 0; i < board.itemCount(); ++i)
        if (board.types(i).contains(type))
            return true;
    return false;
}

// The data comes from the first item that offers the type, and is empty when none does.
QByteArray firstData(const Pasteboard& board, const QString& type)
{
    for (qsizetype i = 0; i < board.itemCount(); ++i)
        if (board.types(i).contains(type))
            return board.dataForType(i, type);
    return {};
}

// The indexes at which a block of new objects goes in: from 5 with count 3 gives 5, 6 and 7. A
// count of zero or less gives the empty set.
IndexSet smartEditsBarEditingConsecutive(qsizetype from, qsizetype count)
{
    return count > 0 ? IndexSet(IndexSet::Range{IndexSet::Index(from), IndexSet::Index(count)}) : IndexSet();
}

// In order, each edit once.
EditList unique(const EditList& edits)
{
    // Null entries are dropped here too, so callers can use the result without testing each edit.
    EditList out;
    std::unordered_set<const Edit*> seen;
    for (const auto& edit : edits)
        if (edit && seen.insert(edit.get()).second)
            out.append(edit);
    return out;
}

// The span from the earliest start to the latest end. Edits at 2–5 and 7–9 give location 2 and
// length 7, though their lengths add up to 5. The list must not be empty, since its first edit
// seeds the union.
_NSDoubleRange unionOf(const EditList& edits)
{
    _NSDoubleRange u{edits.first()->location(), edits.first()->length()};
    for (const auto& edit : edits)
        u = NSUnionDoubleRange(u, {edit->location(), edit->length()});
    return u;
}

// The indexes of the edits themselves in the lane: an equal edit elsewhere
// is another edit, and the lane is walked once, not once per edit.
IndexSet indexesOf(const Channel& channel, const EditList& edits)
{
    std::unordered_set<const QBLAudioArrangementEdit*> wanted;
    for (const auto& edit : edits)
        wanted.insert(edit.get());
    // Edits that are not in this lane add nothing, so the result can be smaller than the list, or
    // empty.
    IndexSet indexes;
    const auto lane = channel.edits();
    for (qsizetype i = 0; i < lane.size(); ++i)
        if (wanted.count(lane[i].get()))
            indexes.addIndex(IndexSet::Index(i));
    return indexes;
}

// The edits of the first one's channel, each once.
EditList sameChannel(const EditList& edits, std::shared_ptr<Channel>* channel)
{
    // The channel is set to null when there are no edits or the first one has no channel, and the
    // list is then empty. Callers therefore test only the list before using the channel.
    EditList out;
    const EditList all = unique(edits);
    *channel = all.isEmpty() ? nullptr : all.first()->documentChannel();
    if (!*channel)
        return out;
    for (const auto& edit : all)
        if (edit->documentChannel() == *channel)
            out.append(edit);
    return out;
}

}  // namespace

// ---- set-up

void SmartEditsBar::setUpEditing()
{
    new DragBridge::DropTarget(
        m_table->viewport(), [this](DropInfo& info) { return dragMoved(info); },
        [this](DropInfo& info) {
            // The drop is worked out and validated again from its own point, not from the last
            // move, so acceptDrop runs only for what validateDrop allows at that moment.
            dragEnded();
            const auto [row, onto] = proposedDrop(info.point);
            return validateDrop(info, row, onto) != DragOperation::None && acceptDrop(info, row);
        },
        [this] { dragEnded(); });
}

// ---- drags

bool SmartEditsBar::writeRows(const IndexSet& rows, Pasteboard& pasteboard) const
{
    // Only an unbroken run of rows can be dragged. Rows 3, 4, 5 pass, as 3 + 3 equals 5 + 1; rows
    // 3 and 5 fail, as 3 + 2 is not 6. Rows past the displayed edits are refused too.
    if (rows.isEmpty() || rows.firstIndex() + rows.count() != rows.lastIndex() + 1
        || qsizetype(rows.lastIndex()) >= m_displayedEdits.size())
        return false;
    std::vector<EditRef> edits;
    for (IndexSet::Index row : rows)
        edits.push_back(m_displayedEdits[qsizetype(row)]);
    return pasteboard.writeObjects(edits);
}

// The pasteboard is filled before the drag starts; if writeRows refuses, no drag begins.
bool SmartEditsBar::beginDrag(RowTableView& table, const IndexSet& rows)
{
    if (!writeRows(rows, *Pasteboard::drag()))
        return false;
    // The rows are consecutive, so the first row's corner serves as the corner of the whole image,
    // and the pointer's distance from it is handed over with the image.
    const QRect first = table.rectOfRow(int(rows.firstIndex()));
    const QPoint pointer = table.viewport()->mapFromGlobal(QCursor::pos());
    DragBridge::runDrag(&table, table.dragImageForRows(rows), pointer - first.topLeft());
    return true;
}

// ---- drops

std::pair<int, bool> SmartEditsBar::proposedDrop(QPointF viewportPoint) const
{
    // Gives the row to insert before, and whether the pointer is on the row itself rather than
    // between rows.
    if (!m_table)
        return {0, false};
    const int row = m_table->rowAtPoint(viewportPoint.toPoint());
    // Off the rows, a point above the viewport means before the first row, and any other point
    // means after the last.
    if (row < 0)
        return {viewportPoint.y() < 0 ? 0 : m_table->numberOfRows(), false};
    const QRect rect = m_table->rectOfRow(row);
    const double y = viewportPoint.y() - rect.top();
    // The outer quarters of a row count as the gaps beside it. In a row 20 high, y below 5 inserts
    // before it, y above 15 inserts after it, and the middle is a drop onto it, which validateDrop
    // refuses.
    if (y < rect.height() / 4.0)
        return {row, false};
    if (y > rect.height() * 3 / 4.0)
        return {row + 1, false};
    return {row, true};
}

// Turns a gap between rows into a time: the start of the edit below the gap or, past the last row,
// the end of the last one. With starts 0, 4, 9 and a last end of 12, row 1 gives 4 and row 3 gives
// 12. An empty table gives 0.
double SmartEditsBar::dropLocation(int row) const
{
    if (m_displayedEdits.isEmpty())
        return 0;
    if (row < 0)
        row = 0;
    if (row >= m_displayedEdits.size())
        return m_displayedEdits.last()->end();
    return m_displayedEdits[row]->location();
}

// Decides without changing anything, as it runs on each move of the drag as well as on the drop.
// The row plays no part; only the gap or onto flag does.
quint64 SmartEditsBar::validateDrop(const DropInfo& info, int, bool onto) const
{
    if (onto || !info.pasteboard || !m_workspace)
        return DragOperation::None;
    const Pasteboard& board = *info.pasteboard;
    // Edits are tested first, as in acceptDrop, so a board that also carries another type is
    // treated as edits. They are taken only from this very table, with the operations the drag
    // offers.
    if (hasType(board, QString::fromLatin1(Edit::indexPathType)))
        return m_table && info.source == m_table.data() ? info.operationMask : DragOperation::None;
    const bool assets = hasType(board, QString::fromLatin1(Asset::pasteboardType));
    if (!assets && !hasType(board, QString::fromLatin1(Arrangement::pasteboardType)))
        return DragOperation::None;
    // Only from this document's window: another's audio is not ours to play.
    auto* controller = info.source ? qobject_cast<WindowController*>(info.source->window()) : nullptr;
    const auto document = m_document.lock();
    const auto layer = m_workspace->currentLayer();
    if (!controller || !document || controller->document() != document || !layer)
        return DragOperation::None;
    // The master layer takes assets alone, and only while the workspace has no layers; dropAssets
    // then makes a new layer for them.
    const bool master = layer == std::static_pointer_cast<Layer>(m_workspace->masterLayer());
    if (master)
        return assets && m_workspace->countOfLayers() == 0 ? DragOperation::Copy : DragOperation::None;
    // The channels the drop would reach, counted from the first it fills.
    quint64 reach = 0;
    if (assets) {
        const QVariant root = PropertyList::read(firstData(board, AssetsInfoType));
        if (root.typeId() != QMetaType::QVariantMap)
            return DragOperation::None;
        double rate = 0, channels = 0;
        // The channel count is held to 0 through 65536 before it is cast, because converting a
        // negative or oversized double to quint64 is undefined.
        if (!ModelValues::finite(root.toMap().value(QStringLiteral("sampleRate")), &rate)
            || !ModelValues::finite(root.toMap().value(QStringLiteral("maximumNumberOfChannels")), &channels)
            || channels < 0 || channels > 1 << 16)
            return DragOperation::None;
        // A layer whose rate is 0 has none to defend and takes any rate; otherwise the two must be
        // equal.
        if (layer->sampleRate() != 0 && layer->sampleRate() != rate)
            return DragOperation::None;
        reach = quint64(channels);
    } else {
        bool any = false;
        for (const auto& arrangement : board.readObjects<Arrangement>())
            for (qsizetype j = 0; j < arrangement->countOfChannels(); ++j)
                if (const auto channel = arrangement->channelAt(j); channel && channel->countOfEdits() > 0) {
                    // Reach is one past the highest channel that holds edits: with edits in
                    // channels 0 and 2 it is 3. Empty channels after that do not count, as
                    // placeArrangement makes no channel for them.
                    reach = std::max(reach, quint64(j) + 1);
                    any = true;
                }
        // Arrangements without a single edit have nothing to place.
        if (!any)
            return DragOperation::None;
    }
    // The first channel is chosen as in placeArrangement, and the two must stay in step or the
    // check would cover other channels than the drop fills. With 2 channels, the current one at
    // index 1 and a reach of 2, the drop needs 1 + 2 = 3 channels, so the layer is asked whether
    // it supports 3.
    const qsizetype current = m_currentChannel ? layer->indexOfObjectInChannels(m_currentChannel.get()) : -1;
    const quint64 first = m_editAllChannels || current < 0 ? 0 : quint64(current);
    const quint64 count = quint64(layer->countOfChannels());
    // A count the layer's effects refuse would leave a chain that cannot play it.
    if (first + reach > count && !layer->supportsNumberOfChannels(first + reach))
        return DragOperation::None;
    return DragOperation::Copy;
}

quint64 SmartEditsBar::dragMoved(DropInfo& info)
{
    const auto [row, onto] = proposedDrop(info.point);
    const quint64 operation = validateDrop(info, row, onto);
    if (!m_table)
        return operation;
    // A refused position hides the line, so it never marks a gap that would not take the drop.
    if (operation == DragOperation::None) {
        dragEnded();
        return operation;
    }
    // Made at the first accepted move and then reused, since dragEnded only hides it. It lets
    // mouse events through to the rows under it.
    if (!m_dropLine) {
        m_dropLine = new RowDropIndicator(m_table->viewport());
        m_dropLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const int rows = m_table->numberOfRows();
    // The line sits at the top of the row below the gap. After the last row it sits one past that
    // row's bottom, as QRect::bottom() is the last pixel inside the rectangle; an empty table puts
    // it at 0.
    const int y = row < rows ? m_table->rectOfRow(row).top() : (rows > 0 ? m_table->rectOfRow(rows - 1).bottom() + 1 : 0);
    // Above the first row the line would be cut in half: it comes down.
    m_dropLine->setGeometry(0, std::max(y - RowDropIndicator::Height / 2, 0), m_table->viewport()->width(),
                            RowDropIndicator::Height);
    m_dropLine->raise();
    m_dropLine->show();
    return operation;
}

// Runs when the drag leaves, when it drops and when a position is refused, so it must cope with a
// line that was never made.
void SmartEditsBar::dragEnded()
{
    if (m_dropLine)
        m_dropLine->hide();
}

bool SmartEditsBar::acceptDrop(const DropInfo& info, int row)
{
    if (!info.pasteboard)
        return false;
    SmartEditsEditingScope scope(*this);
    const Pasteboard& board = *info.pasteboard;
    // The time is read before any edit moves, because the displayed edits it comes from may be the
    // ones about to shift.
    const double location = dropLocation(row);
    if (hasType(board, QString::fromLatin1(Edit::indexPathType))) {
        EditList edits;
        for (const auto& edit : board.readObjects<Edit>())
            edits.append(edit);
        std::shared_ptr<Channel> channel;
        edits = sameChannel(edits, &channel);
        if (edits.isEmpty())
            return false;
        // In the lines below, the placing call stands left of the "or", so it runs even when an
        // earlier one has already changed something. The other way round, the first success would
        // skip the rest.
        bool changed = false;
        // The twins are found before anything moves.
        if (m_editAllChannels && channel == m_currentChannel)
            if (const auto twins = matchingEditChannelsForEdits(edits))
                for (const auto& twin : *twins)
                    changed = placeEdits(twin, location, info) || changed;
        return placeEdits(edits, location, info) || changed;
    }
    if (hasType(board, QString::fromLatin1(Asset::pasteboardType)))
        return dropAssets(info, location);
    if (hasType(board, QString::fromLatin1(Arrangement::pasteboardType))) {
        bool changed = false;
        // Several arrangements are laid end to end: dropped at 10 with lengths 4 and 6, they start
        // at 10 and 14.
        double at = location;
        for (const auto& arrangement : board.readObjects<Arrangement>()) {
            changed = placeArrangement(*arrangement, at) || changed;
            at += arrangement->range().length;
        }
        return changed;
    }
    return false;
}

// Copies only when Copy is the sole operation in the mask; a mask that also allows a move ends in
// a move.
bool SmartEditsBar::placeEdits(const EditList& edits, double location, const DropInfo& info)
{
    if (edits.isEmpty())
        return false;
    if (info.operationMask == DragOperation::Copy)
        duplicateEdits(edits, location);
    else
        moveEdits(edits, location);
    return true;
}

// Works on one channel, that of the first edit; edits of other channels are left out. An empty
// list or a time that is not finite changes nothing.
void SmartEditsBar::duplicateEdits(const EditList& given, double location)
{
    std::shared_ptr<Channel> channel;
    const EditList edits = sameChannel(given, &channel);
    if (edits.isEmpty() || !std::isfinite(location))
        return;
    SmartEditsEditingScope scope(*this);
    const _NSDoubleRange u = unionOf(edits);
    EditList copies;
    for (const auto& edit : edits)
        copies.append(edit->copy());
    channel->insertRange({location, u.length});
    for (qsizetype i = 0; i < copies.size(); ++i)
        copies[i]->setLocation(edits[i]->location() - u.location + location);
    channel->insertEdits(copies, smartEditsBarEditingConsecutive(0, copies.size()));
}

// Takes the block out, closes its span, then opens a gap of the same length at the target. With
// edits at 0–4, 4–7, 7–9 and 9–12, moving the second to time 12 brings the last two to 4 and 6,
// and the target becomes 12 - 3 = 9.
void SmartEditsBar::moveEdits(const EditList& given, double location)
{
    std::shared_ptr<Channel> channel;
    const EditList edits = sameChannel(given, &channel);
    if (edits.isEmpty() || !std::isfinite(location))
        return;
    SmartEditsEditingScope scope(*this);
    const _NSDoubleRange u = unionOf(edits);
    // The block leaves the channel first, so neither the closing loop nor insertRange finds its
    // edits there and shifts them along with the others.
    channel->removeEditsAtIndexes(indexesOf(*channel, edits));
    // The span closes: what starts at or after its end comes back by its
    // length; what starts inside it stays.
    for (const auto& edit : channel->documentEdits())
        if (const double at = edit->location(); at >= u.end() - Tolerance)
            edit->setLocation(at - u.length);
    // The drop time in the closed channel.
    const double target = location <= u.location ? location : location >= u.end() ? location - u.length : u.location;
    // A drop inside the block's own span has the span's old start as its target, so the block goes
    // back where it was.
    channel->insertRange({target, u.length});
    QList<double> starts;
    for (const auto& edit : edits)
        starts.append(edit->location());
    channel->insertEdits(edits, smartEditsBarEditingConsecutive(0, edits.size()));
    // Each edit keeps its distance from the start of the span, so gaps and overlaps inside the
    // block survive the move.
    for (qsizetype i = 0; i < edits.size(); ++i)
        edits[i]->setLocation(starts[i] - u.location + target);
}

bool SmartEditsBar::dropAssets(const DropInfo& info, double location)
{
    const auto layer = m_workspace ? m_workspace->currentLayer() : nullptr;
    if (!layer)
        return false;
    // Assets without an arrangement have nothing to place and are passed over; if none is left,
    // the drop fails.
    QList<std::shared_ptr<Asset>> assets;
    for (const auto& asset : info.pasteboard->readObjects<Asset>())
        if (asset->arrangement())
            assets.append(asset);
    if (assets.isEmpty())
        return false;
    if (layer == std::static_pointer_cast<Layer>(m_workspace->masterLayer())) {
        // Only an empty workspace takes audio on its master: as a new layer.
        if (m_workspace->countOfLayers() != 0)
            return false;
        // The new layer is named and filled before it enters the workspace, and becomes current
        // only once it is in there.
        const auto made = Layer::layer();
        made->setName(m_workspace->nameForNewLayer());
        for (const auto& asset : assets)
            made->addAsset(asset, 0);
        m_workspace->insertLayers({made}, IndexSet(0));
        m_workspace->setCurrentLayer(made);
        return true;
    }
    bool changed = false;
    double at = location;
    for (const auto& asset : assets) {
        changed = placeArrangement(*asset->arrangement(), at) || changed;
        at += asset->arrangement()->range().length;
    }
    return changed;
}

// Puts source channel j into layer channel first + j, opening a gap in channels that exist and
// making channels past the last one. The source is left as it is; the layer gets copies. The
// result tells whether anything changed.
bool SmartEditsBar::placeArrangement(const Arrangement& arrangement, double location)
{
    const auto layer = m_workspace ? m_workspace->currentLayer() : nullptr;
    if (!layer || layer == std::static_pointer_cast<Layer>(m_workspace->masterLayer()) || !std::isfinite(location))
        return false;
    const _NSDoubleRange range = arrangement.range();
    // A range that is not finite would spread into the location of each copy.
    if (!std::isfinite(range.location) || !std::isfinite(range.length))
        return false;
    const qsizetype current = m_currentChannel ? layer->indexOfObjectInChannels(m_currentChannel.get()) : -1;
    const qsizetype first = m_editAllChannels || current < 0 ? 0 : current;
    bool changed = false;
    for (qsizetype j = 0; j < arrangement.countOfChannels(); ++j) {
        const auto source = arrangement.channelAt(j);
        if (!source)
            continue;
        const qsizetype k = first + j;
        auto target = k < layer->countOfChannels() ? layer->objectInChannelsAtIndex(k) : nullptr;
        const bool made = !target;
        if (made) {
            // An empty source channel does not add an empty channel to the layer.
            if (source->countOfEdits() == 0)
                continue;
            target = Channel::channel();
            target->setName(source->name());
            target->setAbbreviation(source->abbreviation());
            target->setOutputChannelIndexes(source->outputChannelIndexes());
        }
        EditList copies;
        for (const auto& edit : source->documentEdits()) {
            auto copy = edit->copy();
            // Times are taken from the arrangement's own start: with a range starting at 3, an
            // edit at 5 dropped at 10 lands at 12. The offset is the same for all channels, which
            // keeps them in step.
            copy->setLocation(edit->location() - range.location + location);
            copies.append(copy);
        }
        if (!made) {
            // The range is read before the gap opens, to tell whether the gap pushed anything: it
            // did only if it has length and the channel's edits ended after the drop time. The gap
            // is opened even for an empty source channel, so this channel shifts with the others.
            const _NSDoubleRange before = target->range();
            target->insertRange({location, range.length});
            changed = changed || (range.length > 0 && target->countOfEdits() > 0 && before.end() > location);
        }
        if (!copies.isEmpty()) {
            // The gap is open by now, so the copies go in after it and are not pushed by it.
            target->insertEdits(copies, smartEditsBarEditingConsecutive(target->countOfEdits(), copies.size()));
            changed = true;
        }
        if (made) {
            // The new channel joins the layer already filled, after the last one.
            layer->insertChannels({target}, IndexSet(IndexSet::Index(layer->countOfChannels())));
            changed = true;
        }
    }
    return changed;
}

// ---- commands

QStringList SmartEditsBar::editActions()
{
    // These names serve three places: respondsToAction accepts exactly this list, the context menu
    // builds its titles from it, and performEditAction has a branch for each. A name added here
    // needs a branch there, or it does nothing.
    return {QStringLiteral("cut:"),       QStringLiteral("cutInPlace:"),   QStringLiteral("copy:"),
            QStringLiteral("duplicate:"), QStringLiteral("remove:"),       QStringLiteral("removeOthers:"),
            QStringLiteral("delete:"),    QStringLiteral("deleteOthers:")};
}

bool SmartEditsBar::respondsToAction(const QString& action) const { return editActions().contains(action); }

void SmartEditsBar::performAction(const QString& action, const ActionSender&)
{
    performEditAction(action, editsForAction());
}

// The two flags passed to removeEdits say whether to take the other edits instead, and whether to
// close the gaps. So "cut:" and "delete:" close up, while "cutInPlace:" and "remove:" leave the
// time empty.
void SmartEditsBar::performEditAction(const QString& action, const EditList& edits)
{
    SmartEditsEditingScope scope(*this);
    if (action == QLatin1String("copy:")) {
        copyEdits(edits);
    } else if (action == QLatin1String("cut:")) {
        // Copying comes first because copyEdits places each edit by the channel it is in.
        copyEdits(edits);
        removeEdits(edits, false, true);
    } else if (action == QLatin1String("cutInPlace:")) {
        copyEdits(edits);
        removeEdits(edits, false, false);
    } else if (action == QLatin1String("duplicate:")) {
        duplicateAfterSpan(edits);
    } else if (action == QLatin1String("remove:")) {
        removeEdits(edits, false, false);
    } else if (action == QLatin1String("removeOthers:")) {
        removeEdits(edits, true, false);
    } else if (action == QLatin1String("delete:")) {
        removeEdits(edits, false, true);
    } else if (action == QLatin1String("deleteOthers:")) {
        removeEdits(edits, true, true);
    }
}

// Writes a single arrangement that mirrors the layer, so the channel each edit came from is kept
// along with its time.
void SmartEditsBar::copyEdits(const EditList& edits)
{
    const auto layer = m_currentChannel ? m_currentChannel->layer() : nullptr;
    const auto document = m_document.lock();
    const auto board = document ? document->pasteboard() : nullptr;
    if (!layer || !board)
        return;
    const auto arrangement = Arrangement::arrangement();
    // Each layer channel gets a counterpart, even one with no copied edits; otherwise the layer's
    // index would not find the right channel in the arrangement below.
    for (qsizetype i = 0; i < layer->countOfChannels(); ++i) {
        const auto source = layer->objectInChannelsAtIndex(i);
        const auto channel = Channel::channel();
        arrangement->insertObjectInChannelsAtIndex(channel, arrangement->countOfChannels());
        channel->setName(source->name());
        channel->setAbbreviation(source->abbreviation());
        channel->setOutputChannelIndexes(source->outputChannelIndexes());
    }
    // Each copy goes first in the channel of its edit's index.
    auto put = [&](const EditRef& edit) {
        const auto channel = edit ? edit->documentChannel() : nullptr;
        // An edit without a channel, or whose channel is not in this layer, gets index -1 and is
        // left out.
        const qsizetype index = channel ? layer->indexOfObjectInChannels(channel.get()) : -1;
        if (const auto into = index >= 0 ? arrangement->channelAt(index) : nullptr)
            into->insertObjectInEditsAtIndex(edit->copy(), 0);
    };
    for (const auto& edit : edits)
        put(edit);
    if (m_editAllChannels)
        if (const auto twins = matchingEditChannelsForEdits(edits))
            for (const auto& twin : *twins)
                for (const auto& edit : twin)
                    put(edit);
    board->writeObjects(std::vector<std::shared_ptr<Arrangement>>{arrangement});
}

// Places copies straight after the span without opening a gap, unlike a dropped copy. Edits at 2–5
// and 7–9 have a span ending at 9, so their copies start at 9 and 14.
void SmartEditsBar::duplicateAfterSpan(const EditList& edits)
{
    EditList list;
    const auto layer = m_currentChannel ? m_currentChannel->layer() : nullptr;
    if (m_editAllChannels && layer && layer->arrangement()) {
        // Whatever matches, channel by channel; a channel without a twin
        // does not stop the others.
        const EditList all = layer->arrangement()->documentEdits();
        for (const auto& edit : edits)
            for (const auto& other : all)
                if (editMatchesEdit(*other, *edit))
                    list.append(other);
    } else {
        list = edits;
    }
    // One edit may match several of the given ones and be listed twice; without this it would be
    // copied twice to the same place.
    list = unique(list);
    if (list.isEmpty())
        return;
    // The span covers the edits of all channels together, so each copy moves by the same amount
    // and the channels stay aligned.
    const _NSDoubleRange u = unionOf(list);
    for (const auto& edit : list) {
        const auto channel = edit->documentChannel();
        if (!channel)
            continue;
        auto copy = edit->copy();
        copy->setLocation(edit->location() - u.location + u.end());
        channel->insertObjectInEditsAtIndex(copy, channel->countOfEdits());
    }
}

// With others set, everything in the current channel except the given edits goes, so an empty list
// then means the whole channel. Edits are told apart by identity, not by equal values.
void SmartEditsBar::removeEdits(const EditList& edits, bool others, bool closeGaps)
{
    const auto channel = m_currentChannel;
    if (!channel)
        return;
    EditList list;
    if (others) {
        for (const auto& edit : channel->documentEdits())
            if (!std::any_of(edits.cbegin(), edits.cend(), [&](const EditRef& e) { return e.get() == edit.get(); }))
                list.append(edit);
    } else {
        list = unique(edits);
    }
    if (list.isEmpty())
        return;
    // Found while every edit still has the fades it matches by.
    const auto twins = m_editAllChannels ? matchingEditChannelsForEdits(list) : std::nullopt;
    // Does the same for the current channel and for each twin's. Edits not in the lane are
    // ignored, and a lane with none of them is left alone.
    auto apply = [closeGaps](Channel& lane, const EditList& taken) {
        const IndexSet indexes = indexesOf(lane, taken);
        if (indexes.isEmpty())
            return;
        // Crossfades are reset while the indexes still point at these edits; after the removal
        // they would point at their neighbours.
        lane.resetCrossfadesForEditsAtIndexes(indexes);
        if (closeGaps)
            lane.deleteEditsAtIndexes(indexes);
        else
            lane.removeEditsAtIndexes(indexes);
    };
    apply(*channel, list);
    if (twins)
        for (const auto& twin : *twins)
            if (!twin.isEmpty())
                if (const auto lane = twin.first()->documentChannel())
                    apply(*lane, unique(twin));
}

void SmartEditsBar::contextMenuRequested(RowTableView& table, int, const QPoint& globalPos)
{
    // The edits are taken now, while the clicked row is known.
    const EditList edits = editsForAction();
    // The menu deletes itself on closing, as popup returns at once and nothing here waits for it.
    auto* menu = new QMenu(&table);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& action : editActions()) {
        // The key is the action without its colon: "copy:" looks up "Commands_copy".
        QAction* item = menu->addAction(QBLLocalizedString(QStringLiteral("Commands_") + action.chopped(1)));
        // The list is captured by value, so its shared pointers keep the edits alive while the
        // menu is open. With the bar as context, the connection ends if the bar is destroyed
        // first.
        connect(item, &QAction::triggered, this, [this, action, edits] { performEditAction(action, edits); });
    }
    menu->popup(globalPos);
}

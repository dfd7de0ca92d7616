// The mouse on an edit: the corner handles' trim and fade drags, the title
// bars' press (click, move or hold to drag out) and context menu, the popover
// button, and the bar's drag of edits out of the waveform.

#include "project/waveform/WaveformEditLayers.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Responder.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/EditPopoverContent.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/WaveformWaveform.h"
#include "project/window/PopoverContent.h"

#include <QDrag>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

using EditList = QList<std::shared_ptr<Edit>>;

// The dynamic property that holds a menu item's action name. menu() writes it, while validation on
// opening and validateMenuItem read it; separators and submenu entries lack it.
const char* const ActionProperty = "sonavelAction";

// Compares by pointer, so a copy of an edit does not count as the edit itself.
bool contains(const EditList& list, const Edit* edit)
{
    return std::any_of(list.begin(), list.end(), [edit](const auto& e) { return e.get() == edit; });
}

bool anyLocked(const EditList& list)
{
    return std::any_of(list.begin(), list.end(), [](const auto& e) { return e->isLocked(); });
}

// Neighbours once each, none of them among the action edits: an edit next
// to two action edits changes once, and an action edit meeting another is
// moved only as an action edit.
EditList cleanedNeighbours(const EditList& neighbours, const EditList& actionEdits)
{
    // Order of first appearance is kept: neighbours [B, B, A, D] with the action edits [A] give
    // [B, D].
    EditList cleaned;
    for (const auto& n : neighbours)
        if (!contains(cleaned, n.get()) && !contains(actionEdits, n.get()))
            cleaned.append(n);
    return cleaned;
}

std::shared_ptr<Layer> layerOf(const Edit& edit)
{
    // An edit that sits in no channel has no layer here, and callers must handle the null result.
    const auto channel = edit.documentChannel();
    return channel ? channel->layer() : nullptr;
}

// Forwards the shared menu's actions to the bar it was last shown for.
class MenuTarget : public QObject, public Responder {
public:
    // A plain pointer is enough: the bar owns this target through m_menuTarget, so the target goes
    // away with its bar.
    explicit MenuTarget(WaveformEditBar* bar) : m_bar(bar) {}
    bool respondsToAction(const QString&) const override { return true; }
    ActionValidation validateAction(const QString&, const ActionSender& sender) override
    {
        ActionValidation v;
        // Without a menu item there is nothing to look up, so the action counts as enabled.
        v.enabled = sender.menuItem ? m_bar->validateMenuItem(*sender.menuItem) : true;
        return v;
    }
    void performAction(const QString& action, const ActionSender& sender) override
    {
        m_bar->performMenuAction(action, sender.menuItem);
    }

private:
    WaveformEditBar* m_bar;
};

WaveformBar::EditDragStarter& editDragStarter()
{
    // Empty until setEditDragStarter fills it; while it is empty, beginDragWithEdits runs a QDrag
    // itself.
    static WaveformBar::EditDragStarter starter;
    return starter;
}

}  // namespace

// ---- handles

namespace {

// One step of a handle drag. The action and neighbour edits, the offset and
// the centre are fixed at the press; Shift is read in every step.
struct HandleDrag {
    WaveformEditHandle::Corner corner;
    // Guarded, since the drag loop holds a copy of this struct: once the bar is gone, step() does
    // nothing.
    QPointer<WaveformBar> bar;
    std::shared_ptr<Edit> clicked;
    EditList A;
    // Filled at the press only with Command down; empty, it leaves the neighbour loops below
    // without effect.
    EditList N;
    // The middle of the clicked edit's fade at the press, around which a crossfade grows. The
    // trims do not read it, and it stays 0 for the bottom handles.
    double C = 0;

    // Edits out of view have no box.
    double maxFadeInEnd(const Edit& e) const
    {
        const auto box = bar->waveformEditForEdit(&e);
        return box ? box->maximumStartFadeEndLocation()
                   : WaveformEdit::maximumStartFadeEndLocation(e, bar->currentWorkspace().get());
    }
    double minFadeOutStart(const Edit& e) const
    {
        const auto box = bar->waveformEditForEdit(&e);
        return box ? box->minimumEndFadeStartLocation()
                   : WaveformEdit::minimumEndFadeStartLocation(e, bar->currentWorkspace().get());
    }
    bool narrow(const Edit& e) const
    {
        const auto box = bar->waveformEditForEdit(&e);
        // An edit without a box counts as narrow too. A narrow neighbour makes a crossfade step
        // change nothing and sets a trim's shift to 0.
        return !box || box->bounds().width() <= WaveformEdit::FadeGap;
    }

    void step(double x, bool shift) const
    {
        if (!bar)
            return;
        switch (corner) {
        case WaveformEditHandle::Corner::TopLeft: shift ? fadeInCrossfade(x) : fadeIn(x); break;
        case WaveformEditHandle::Corner::TopRight: shift ? fadeOutCrossfade(x) : fadeOut(x); break;
        case WaveformEditHandle::Corner::BottomLeft: trimStart(x, shift); break;
        case WaveformEditHandle::Corner::BottomRight: trimEnd(x, shift); break;
        }
    }

    void fadeIn(double x) const
    {
        // Measured from the fade's present end, not its end at the press, because each step
        // already changes the edits. With start 10 and fade 2, x = 15 gives d = 3 and a fade of 5;
        // a next step at x = 14 gives d = -1 and a fade of 4.
        double d = x - (clicked->start() + clicked->startFadeLength());
        for (const auto& a : A) {
            // One d serves the whole group, so the tightest limit wins: no fade may pass its
            // latest end or become shorter than 0. With fades of 2 and 0.5, a d of -1 becomes -0.5
            // for both.
            d = std::min(d, maxFadeInEnd(*a) - (a->start() + a->startFadeLength()));
            d = std::max(d, -a->startFadeLength());
        }
        // A second loop, so that no edit changes before the limits of the whole group are known.
        for (const auto& a : A)
            a->setStartFadeLength(a->startFadeLength() + d);
        for (const auto& n : N) {
            // End and fade length change by the same d, so the point where the neighbour's
            // fade-out begins (end minus length) stays where it was.
            n->setEnd(n->end() + d);
            n->setEndFadeLength(n->endFadeLength() + d);
        }
    }

    void fadeInCrossfade(double x) const
    {
        // Keeps the half length h between 0 and C, so that the new start C - h cannot fall below
        // 0. With C = 10, x = 13 gives h = 3, a start of 7 and a fade of 6; x = 25 is held at 20,
        // which gives a start of 0.
        double y = std::min(std::max(x, C), 2 * C);
        for (const auto& a : A)
            y = std::min(y, maxFadeInEnd(*a));
        for (const auto& n : N) {
            // Returns before anything is set, so one narrow neighbour leaves the action edits
            // unchanged in this step as well.
            if (narrow(*n))
                return;
            // The neighbour's fade-out will begin at C - h, which is 2C - y. Keeping that at or
            // after its earliest start means y may be at most 2C minus that start.
            y = std::min(y, 2 * C - minFadeOutStart(*n));
        }
        const double h = y - C;
        for (const auto& a : A) {
            // Taken before setStart changes the start. The asset start moves by the same amount,
            // so the audio keeps its place in time under the new edge.
            const double s = (C - h) - a->start();
            a->setStartFadeLength(2 * h);
            a->setStart(C - h);
            a->setAssetStart(a->assetStart() + s);
        }
        for (const auto& n : N) {
            // The neighbour ends where the action edits' fade-in ends and its fade has the same
            // length, so both fades cover C - h to C + h.
            n->setEnd(C + h);
            n->setEndFadeLength(2 * h);
        }
    }

    void fadeOut(double x) const
    {
        // Here a positive d moves the fade's start to the right and shortens the fade. With end 20
        // and fade 4, x = 13 gives d = -3 and a fade of 7.
        double d = x - (clicked->end() - clicked->endFadeLength());
        for (const auto& a : A) {
            // The fade may not begin before its earliest start, nor shrink below a length of 0,
            // which d reaches when it equals the present length.
            d = std::max(d, minFadeOutStart(*a) - (a->end() - a->endFadeLength()));
            d = std::min(d, a->endFadeLength());
        }
        for (const auto& a : A)
            a->setEndFadeLength(a->endFadeLength() - d);
        for (const auto& n : N) {
            // The old start is kept because the asset start must follow the move that really took
            // place. Start and fade length change in opposite directions, so the end of the
            // neighbour's fade-in stays put.
            const double old = n->start();
            n->setStart(old + d);
            n->setStartFadeLength(n->startFadeLength() - d);
            n->setAssetStart(n->assetStart() + (n->start() - old));
        }
    }

    void fadeOutCrossfade(double x) const
    {
        // The mirror of fadeInCrossfade: y is the fade-out's start, at or left of C. With C = 10
        // and x = 7, h is 3: the action edits end at 13, the neighbours start at 7, and both fades
        // are 6 long.
        double y = std::min(x, C);
        for (const auto& a : A)
            y = std::max(y, minFadeOutStart(*a));
        for (const auto& n : N) {
            if (narrow(*n))
                return;
            // The neighbour's fade-in will end at C + h, which is 2C - y, and that may not pass
            // its latest end.
            y = std::max(y, 2 * C - maxFadeInEnd(*n));
        }
        const double h = C - y;
        for (const auto& a : A) {
            a->setEndFadeLength(2 * h);
            a->setEnd(C + h);
        }
        for (const auto& n : N) {
            // Worked out before setStart, as in fadeInCrossfade: afterwards the difference would
            // be lost and the neighbour's audio would shift in time.
            const double s = (C - h) - n->start();
            n->setStart(C - h);
            n->setStartFadeLength(2 * h);
            n->setAssetStart(n->assetStart() + s);
        }
    }

    void trimStart(double x, bool shift) const
    {
        // The shift from the clicked edit's present start, applied alike to the group. The loops
        // below narrow it before anything is set.
        double d = x - clicked->start();
        for (const auto& a : A) {
            // No start may go below 0. The fade-in's end moves along with the start in a plain
            // trim, so it has to keep its limit too.
            d = std::max(d, -a->start());
            d = std::min(d, maxFadeInEnd(*a) - (a->start() + a->startFadeLength()));
            // With Shift the fade's end stays fixed and the start moves towards it; beyond the
            // fade's length the fade would become negative.
            if (shift)
                d = std::min(d, a->startFadeLength());
        }
        // The neighbour's fade-out start moves by d with or without Shift, so its earliest start
        // limits the trim in both cases.
        for (const auto& n : N)
            d = narrow(*n) ? 0 : std::max(d, minFadeOutStart(*n) - (n->end() - n->endFadeLength()));
        for (const auto& a : A) {
            const double old = a->start();
            if (shift) {
                // The length is set first and the start is worked out from the length read back,
                // so the fade's end holds even if the setter adjusts the value. With start 10,
                // fade 4 and d = 3, the fade becomes 1 and the start 13; the fade still ends at
                // 14.
                const double fadeEnd = old + a->startFadeLength();
                a->setStartFadeLength(fadeEnd - (old + d));
                a->setStart(fadeEnd - a->startFadeLength());
            } else {
                a->setStart(old + d);
            }
            // The audio stays in place: only the beginning is trimmed.
            a->setAssetStart(a->assetStart() + (a->start() - old));
        }
        for (const auto& n : N) {
            // With Shift the neighbour keeps its end and its fade-out starts d later, in step with
            // the action edit's start: a crossfade from 10 to 14 with d = 3 becomes 13 to 14.
            // Without Shift the neighbour's end moves by d, so the crossfade shifts as a whole.
            if (shift)
                n->setEndFadeLength(n->endFadeLength() - d);
            else
                n->setEnd(n->end() + d);
        }
    }

    void trimEnd(double x, bool shift) const
    {
        // The mirror of trimStart. Moving the end does not touch the action edits' asset start,
        // since the beginning of the audio remains the same.
        double d = x - clicked->end();
        for (const auto& a : A) {
            // In a plain trim the fade-out keeps its length and moves with the end, so its start
            // must not pass the limit on the left. With Shift, the fade also may not shrink below
            // 0.
            d = std::max(d, minFadeOutStart(*a) - (a->end() - a->endFadeLength()));
            if (shift)
                d = std::max(d, -a->endFadeLength());
        }
        for (const auto& n : N)
            d = narrow(*n) ? 0 : std::min(d, maxFadeInEnd(*n) - (n->start() + n->startFadeLength()));
        for (const auto& a : A) {
            if (shift) {
                // The fade's start is held fixed: with end 20, fade 5 and d = -2 it stays at 15,
                // the fade becomes 3 and the end 18. As in trimStart, the end follows the length
                // read back.
                const double fadeStart = a->end() - a->endFadeLength();
                a->setEndFadeLength((a->end() + d) - fadeStart);
                a->setEnd(fadeStart + a->endFadeLength());
            } else {
                a->setEnd(a->end() + d);
            }
        }
        for (const auto& n : N) {
            if (shift) {
                // The neighbour's start stays and its fade-in ends d later, together with the
                // action edit's end, so the two fades still cover the same span.
                n->setStartFadeLength(n->startFadeLength() + d);
            } else {
                const double old = n->start();
                // A plain trim moves the neighbour's start along with the action edit's end; its
                // asset start follows the move read back, so its audio stays in place.
                n->setStart(old + d);
                n->setAssetStart(n->assetStart() + (n->start() - old));
            }
        }
    }
};

}  // namespace

void WaveformEditHandle::mouseDown(const MouseEvent& event)
{
    // Collects what stays fixed for the whole drag (edits, location, offset, centre), then leaves
    // the steps to the bar's drag loop. Nothing happens for a handle without a bar, box or edit.
    WaveformEdit* box = m_bar ? m_bar->waveformEdit() : nullptr;
    WaveformBar* bar = box ? box->bar() : nullptr;
    if (!bar || !m_edit)
        return;
    const bool top = m_corner == Corner::TopLeft || m_corner == Corner::TopRight;
    const bool left = m_corner == Corner::TopLeft || m_corner == Corner::BottomLeft;
    HandleDrag drag{m_corner, bar, m_edit, bar->actionEditsForEdit(m_edit), {}, 0};
    // A crossfade gives all its action edits the same start or end around one centre, so edits
    // that do not match the clicked one are dropped from the group first.
    if (top && event.isShiftKeyDown()) {
        const EditList matching = bar->editsMatchingEdit(*m_edit);
        EditList kept;
        for (const auto& a : drag.A)
            if (contains(matching, a.get()))
                kept.append(a);
        drag.A = kept;
    }
    // One locked edit stops the drag for the whole group; moving the others alone would pull the
    // group apart. Locked neighbours stop it likewise below.
    if (drag.A.isEmpty() || anyLocked(drag.A))
        return;
    // Command counts at the press, unlike Shift. A left handle shares its edge with the edits
    // before, a right handle with those after.
    if (event.isCommandKeyDown()) {
        drag.N = cleanedNeighbours(left ? bar->editsImmediatelyPrecedingEdits(drag.A)
                                        : bar->editsImmediatelyFollowingEdits(drag.A),
                                   drag.A);
        if (anyLocked(drag.N))
            return;
    }
    const Edit& e = *m_edit;
    double location = 0;
    // The location is the edge that this handle drags. For a top-left handle with start 10 and
    // fade 4 it is 14, and the crossfade's centre is 12.
    switch (m_corner) {
    case Corner::TopLeft:
        location = e.start() + e.startFadeLength();
        drag.C = e.start() + e.startFadeLength() / 2;
        break;
    case Corner::TopRight:
        location = e.end() - e.endFadeLength();
        drag.C = e.end() - e.endFadeLength() / 2;
        break;
    case Corner::BottomLeft: location = e.start(); break;
    case Corner::BottomRight: location = e.end(); break;
    }
    // Where in the handle the press fell, so that the edge does not jump to the pointer. Right
    // handles count from their right side: a press at 7 in a handle 10 wide gives -3.
    double offset = bar->convertPointToLayer(event.point, this).x();
    if (!left)
        offset -= bounds().width();
    const quint64 options = top ? (WaveformBar::SnapToLandmarks | WaveformBar::SnapNotToStart | WaveformBar::NoZeroCrossingSnap)
                                : (WaveformBar::SnapToLandmarks | WaveformBar::NoZeroCrossingSnap);
    // The callback holds the drag by value, which keeps its edits alive while the loop runs. It
    // passes on the step's own Shift state, not that of the press.
    bar->dragHandleAtLocation(
        location, 0, offset, options, false, [drag](double x, const MouseEvent& step) { drag.step(x, step.isShiftKeyDown()); },
        {}, weak_from_this());
}

// ---- the title bars' press

void WaveformEditBar::mouseDown(const MouseEvent& press)
{
    WaveformBar* bar = waveformBar();
    WaveformWaveformView* view = bar ? bar->waveformView() : nullptr;
    if (!bar || !view || !m_edit)
        return;
    // Fixed at the press, so a change of the selection while the button is down does not change
    // what gets moved or dragged out.
    const EditList A = bar->actionEditsForEdit(m_edit);
    const bool locked = anyLocked(A);
    // Pending until the first event after the press decides: a release
    // clicks, a drag moves, the first periodic event drags out.
    auto decided = std::make_shared<bool>(false);
    // The callbacks may run after this bar or the view is gone, so they hold weak references and
    // check them before use.
    const std::weak_ptr<GraphicsLayer> weak = weak_from_this();
    QPointer<WaveformWaveformView> host(view);
    TrackingSession session;
    session.layer = weak;
    session.dragged = [weak, host, decided, press, A, locked](const MouseEvent&) {
        if (*decided)
            return;
        *decided = true;
        // Ends the wait for the hold, so that a drag already decided as a move is not followed by
        // periodic events.
        if (host)
            host->stopPeriodicEvents();
        const auto layer = weak.lock();
        // The decision has been taken by now, so dragging locked edits moves nothing and the later
        // release does not count as a click either.
        if (!layer || locked)
            return;
        // Starting the move ends this session: nothing captured is used after.
        static_cast<WaveformEditBar*>(layer.get())->move(press, A);
    };
    session.periodic = [weak, host, decided, press, A](const MouseEvent&) {
        if (*decided)
            return;
        *decided = true;
        const auto layer = weak.lock();
        auto* self = static_cast<WaveformEditBar*>(layer.get());
        QPointer<WaveformBar> bar = self ? self->waveformBar() : nullptr;
        // Local copies, because cancelTracking ends the session that owns this callback; the call
        // after it then uses nothing captured.
        const EditList edits = A;
        const MouseEvent event = press;
        // The platform's drag takes the button from here on.
        if (host)
            host->cancelTracking();
        if (bar)
            bar->beginDragWithEdits(edits, event);
    };
    // The click gets the press event, so the modifiers and the click count are those at the press,
    // not at the release.
    session.released = [weak, decided, press](const MouseEvent&) {
        if (*decided)
            return;
        *decided = true;
        if (const auto layer = weak.lock())
            static_cast<WaveformEditBar*>(layer.get())->click(press);
    };
    bar->beginTracking(std::move(session));
    // The first periodic event is the one that matters: it sets the shared flag, and later ones
    // return at once.
    view->startPeriodicEvents(HoldDelay, 1.0);
}

void WaveformEditBar::click(const MouseEvent& press)
{
    WaveformBar* bar = waveformBar();
    const auto layer = m_edit ? layerOf(*m_edit) : nullptr;
    if (!bar || !layer)
        return;
    // A plain click clears the selection across the edit's own layer. The clicked edit is left
    // out, so that it is not deselected and selected again.
    if (!press.isShiftKeyDown() && !press.isCommandKeyDown())
        for (const auto& channel : layer->arrangement()->documentChannels())
            for (const auto& e : channel->documentEdits())
                if (e != m_edit && e->isSelected())
                    e->setSelected(false);
    // False only for a Command-click on a selected edit, which deselects it; Shift, Command on an
    // unselected edit and a plain click select.
    const bool state = !(press.isCommandKeyDown() && m_edit->isSelected());
    // With separate channel selection a single click stays with the one edit, while a double click
    // still reaches the edits that match it.
    if (bar->allowSeparateChannelSelection() && press.clickCount != 2) {
        m_edit->setSelected(state);
        return;
    }
    for (const auto& e : bar->editsMatchingEdit(*m_edit))
        e->setSelected(state);
}

void WaveformEditBar::move(const MouseEvent& press, const EditList& actionEdits)
{
    WaveformBar* bar = waveformBar();
    if (!bar || !m_edit)
        return;
    // Held here as well, so the drag goes on with the pressed edit even if the bar is given
    // another one meanwhile.
    const std::shared_ptr<Edit> clicked = m_edit;
    // The distance in points from the edit's start to the press: a start at 100 and a press at 130
    // give 30, and the edit keeps that distance under the pointer.
    const double offset = bar->positionForLocation(bar->locationForEvent(press)) - bar->positionForLocation(clicked->location());
    bar->dragHandleAtLocation(
        clicked->location(), clicked->length(), offset, WaveformBar::SnapToLandmarks | WaveformBar::NoZeroCrossingSnap, false,
        [clicked, actionEdits](double x, const MouseEvent&) {
            // The group stops together at 0.
            double d = x - clicked->location();
            // With edits at 2 and 5, a d of -3 is raised to -2 and they land at 0 and 3. Finding
            // the limit in a loop of its own keeps their distances.
            for (const auto& a : actionEdits)
                d = std::max(d, -a->location());
            for (const auto& a : actionEdits)
                a->setLocation(a->location() + d);
        },
        {}, weak_from_this());
}

// ---- the context menu

QMenu* WaveformEditBar::menu()
{
    // Made once and kept for the program's life.
    static QPointer<QMenu> menu;
    if (menu)
        return menu;
    menu = new QMenu;
    QMenu* m = menu;
    const auto add = [](QMenu* to, const QString& title, const QString& action, const QVariant& data = {}) {
        QAction* item = to->addAction(title);
        item->setProperty(ActionProperty, action);
        item->setData(data);
        // The target is looked up when the item fires, not when it is made, because one menu
        // serves all the bars and menuForEvent sets its target anew.
        QObject::connect(item, &QAction::triggered, item, [item, action] {
            auto* target = dynamic_cast<Responder*>(QBLExtension::target(*item));
            const ActionSender sender{nullptr, item, 0, item->data()};
            // Validated once more just before performing, as the state may have changed since the
            // menu opened.
            if (target && target->validateAction(action, sender).enabled)
                target->performAction(action, sender);
        });
        return item;
    };
    const auto title = [](const char* action) {
        // Drops the colon at the end, so "lock:" looks up the key WaveformEditBar_menu_lock.
        return QBLLocalizedString(QStringLiteral("WaveformEditBar_menu_") + QString::fromLatin1(action).chopped(1));
    };
    // A null entry stands for a separator; the last one divides these items from the submenus.
    const char* const plain[] = {"lock:",   "unlock:",  "enable:",       "disable:", nullptr,  "cut:",
                                 "cutInPlace:", "copy:", "duplicate:",   nullptr,    "remove:", "removeOthers:",
                                 "delete:", "deleteOthers:", nullptr};
    for (const char* action : plain) {
        if (!action)
            m->addSeparator();
        else
            add(m, title(action), QString::fromLatin1(action));
    }
    QMenu* colors = m->addMenu(title("changeColor:"));
    const QVariantList titles = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
    // The number of colour items is settled here, when the menu is made; validateMenuItem
    // refreshes their titles later. The index travels as the item's data and becomes the edit's
    // colour index.
    for (qsizetype i = 0; i < titles.size(); ++i)
        add(colors, titles.at(i).toString(), QStringLiteral("changeColor:"), QVariant(qint64(i)));
    for (const char* action : {"changeStartFadeType:", "changeEndFadeType:"}) {
        QMenu* fades = m->addMenu(title(action));
        // The shown title is localized, but the data keeps the type's own name, since that is what
        // performMenuAction hands to the edits.
        for (const QString& type : QBLAudioArrangementFadeTables::names())
            add(fades, QBLLocalizedString(QStringLiteral("EditPopover_fade_") + type), QString::fromLatin1(action), type);
    }
    // Validates at each opening, because the target and its edits differ from one opening to the
    // next. The walk enters submenus itself, so their items are ready before they open.
    QObject::connect(m, &QMenu::aboutToShow, m, [m] {
        const std::function<void(QMenu*)> validate = [&validate](QMenu* menu) {
            for (QAction* item : menu->actions()) {
                if (item->menu()) {
                    validate(item->menu());
                    continue;
                }
                const QString name = item->property(ActionProperty).toString();
                if (name.isEmpty())
                    continue;
                auto* target = dynamic_cast<Responder*>(QBLExtension::target(*item));
                // An item without a target that can respond is disabled.
                item->setEnabled(target && target->validateAction(name, ActionSender{nullptr, item, 0, item->data()}).enabled);
            }
        };
        validate(m);
    });
    return menu;
}

bool WaveformEditBar::showsMenu() const
{
    // The target is checked first, so a bar that has never opened its menu does not cause the
    // shared menu to be made. The check for an empty menu guards front() below.
    if (!m_menuTarget || !menu()->isVisible() || menu()->actions().isEmpty())
        return false;
    // The menu is shared, so being visible is not enough: its target tells whether it was opened
    // for this bar.
    return QBLExtension::target(*menu()->actions().front()) == m_menuTarget.get();
}

QMenu* WaveformEditBar::menuForEvent(const MouseEvent&)
{
    if (!waveformBar() || !m_edit)
        return nullptr;
    if (!m_menuTarget)
        m_menuTarget = std::make_unique<MenuTarget>(this);
    QMenu* m = menu();
    // Has to be set before the menu shows, since the validation on opening asks the target. It
    // also takes the menu over from the bar that used it last.
    QBLExtension::setTarget(*m, m_menuTarget.get());
    return m;
}

bool WaveformEditBar::validateMenuItem(QAction& item)
{
    const WaveformBar* bar = waveformBar();
    const QString action = item.property(ActionProperty).toString();
    // Empty without a bar or an edit, which disables both locking and unlocking. A group with
    // locked and unlocked edits enables both.
    const EditList A = bar && m_edit ? bar->actionEditsForEdit(m_edit) : EditList();
    if (action == QLatin1String("lock:"))
        return std::any_of(A.begin(), A.end(), [](const auto& e) { return !e->isLocked(); });
    if (action == QLatin1String("unlock:"))
        return anyLocked(A);
    // Validation doubles as a refresh of the title, so names stored after the menu was made appear
    // at its next opening.
    if (action == QLatin1String("changeColor:")) {
        // A short stored list leaves the item its own title.
        const QVariantList titles = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
        const qint64 tag = item.data().toLongLong();
        if (tag >= 0 && tag < titles.size())
            item.setText(titles.at(tag).toString());
    }
    return true;
}

void WaveformEditBar::performMenuAction(const QString& action, const QAction* item)
{
    WaveformBar* bar = waveformBar();
    if (!bar || !m_edit || !m_layer)
        return;
    // One list for the whole action: the edits removed, copied or changed are those found before
    // anything changes.
    const EditList A = bar->actionEditsForEdit(m_edit);
    const QVariant data = item ? item->data() : QVariant();
    const auto each = [&A](auto&& f) {
        for (const auto& e : A)
            f(*e);
    };
    const auto removeEdits = [this, &A](bool others, bool closeGaps) {
        for (const auto& channel : m_layer->arrangement()->documentChannels()) {
            IndexSet indexes;
            const EditList edits = channel->documentEdits();
            // Picks the action edits, or with others the rest of the channel. For edits [a, b, c]
            // and the action edit b, the indexes are {1} without others and {0, 2} with it.
            for (qsizetype i = 0; i < edits.size(); ++i)
                if (contains(A, edits.at(i).get()) != others)
                    indexes.addIndex(IndexSet::Index(i));
            if (indexes.isEmpty())
                continue;
            // Must come before the removal, as the indexes refer to the list with the edits still
            // in it.
            channel->resetCrossfadesForEditsAtIndexes(indexes);
            if (closeGaps)
                channel->deleteEditsAtIndexes(indexes);
            else
                channel->removeEditsAtIndexes(indexes);
        }
    };
    // Writes nothing when the layer has no workspace, its document is of another kind or there is
    // no pasteboard.
    const auto copy = [this, &A] {
        const auto doc = std::dynamic_pointer_cast<Document>(m_layer->workspace() ? m_layer->workspace()->document() : nullptr);
        if (!doc || !doc->pasteboard())
            return;
        // No range item: a paste takes the arrangement's own range.
        doc->pasteboard()->writeObjects(std::vector{WaveformEditArrangement::arrangementForEdits(*m_layer, A)});
    };
    if (action == QLatin1String("lock:"))
        each([](Edit& e) { e.setLocked(true); });
    else if (action == QLatin1String("unlock:"))
        each([](Edit& e) { e.setLocked(false); });
    else if (action == QLatin1String("enable:"))
        each([](Edit& e) { e.setEnabled(true); });
    else if (action == QLatin1String("disable:"))
        each([](Edit& e) { e.setEnabled(false); });
    else if (action == QLatin1String("changeColor:"))
        each([&data](Edit& e) { e.setColorIndex(data.toLongLong()); });
    else if (action == QLatin1String("changeStartFadeType:"))
        each([&data](Edit& e) { e.setStartFadeType(data.toString()); });
    else if (action == QLatin1String("changeEndFadeType:"))
        each([&data](Edit& e) { e.setEndFadeType(data.toString()); });
    else if (action == QLatin1String("copy:"))
        copy();
    else if (action == QLatin1String("cut:")) {
        // Copying comes first: arrangementForEdits places each copy by the edit's channel, so the
        // edits must still be in their channels.
        copy();
        removeEdits(false, true);
    } else if (action == QLatin1String("cutInPlace:")) {
        copy();
        removeEdits(false, false);
    } else if (action == QLatin1String("remove:"))
        removeEdits(false, false);
    else if (action == QLatin1String("delete:"))
        removeEdits(false, true);
    else if (action == QLatin1String("removeOthers:"))
        removeEdits(true, false);
    else if (action == QLatin1String("deleteOthers:"))
        removeEdits(true, true);
    else if (action == QLatin1String("duplicate:")) {
        // The copies keep their distances; the first starts where the
        // originals end.
        double start = m_edit->location(), end = m_edit->end();
        // Finds the span of the group from its earliest start to its latest end, across channels.
        for (const auto& a : A) {
            start = std::min(start, a->location());
            end = std::max(end, a->end());
        }
        for (const auto& a : A) {
            const auto channel = a->documentChannel();
            if (!channel)
                continue;
            auto c = a->copy();
            c->setSelected(false);
            // Edits at 2 to 4 and 5 to 9 give a span of 2 to 9, so their copies start at 9 and 12.
            c->setLocation(a->location() - start + end);
            channel->insertObjectInEditsAtIndex(c, channel->countOfEdits());
        }
    }
}

// ---- the popover button

void WaveformEditPopoverButton::mouseDown(const MouseEvent&)
{
    const WaveformEdit* box = m_bar ? m_bar->waveformEdit() : nullptr;
    WaveformBar* bar = box ? box->bar() : nullptr;
    Popover* p = popover();
    if (!bar || !p || !m_edit || !bar->waveformView())
        return;
    // A click while this button's popover shows closes it instead of opening it again.
    if (showsPopover()) {
        p->performClose(nullptr);
        return;
    }
    PopoverRequest request;
    request.popover = p;
    request.opener = this;
    request.className = QStringLiteral("EditPopoverContent");
    const auto workspace = m_workspace;
    const auto edit = m_edit;
    const EditList actionEdits = bar->actionEditsForEdit(m_edit);
    // Captures its own references instead of the button, so setting up the content does not depend
    // on the button's later state. Content of another class is left untouched.
    request.configure = [workspace, edit, actionEdits](ViewController& content) {
        if (auto* c = qobject_cast<EditPopoverContent*>(&content)) {
            c->setWorkspace(workspace);
            c->setEdit(edit);
            c->setActionEdits(actionEdits);
        }
    };
    request.view = bar->waveformView();
    request.rect = bar->waveformView()->widgetRectFromLayer(bounds(), this);
    request.edge = Popover::RightEdge;
    // Another opener's popover stays: the click does nothing.
    request.mode = PopoverMode::WhenNoneShown;
    togglePopover(request);
}

void WaveformEditPopoverButton::popoverWillClose(Popover& popover)
{
    // Makes the content let go of the edit and the workspace, so a closed popover does not hold on
    // to them.
    if (auto* c = qobject_cast<EditPopoverContent*>(popover.contentViewController().get())) {
        c->setEdit(nullptr);
        c->setWorkspace(nullptr);
    }
    popover.setDelegate(nullptr);
    // The button stays visible if the pointer is still over the bottom bar; otherwise it hides
    // along with its popover.
    if (!m_bar || !m_bar->isMouseOver())
        setOpacity(0);
}

// ---- dragging edits out

std::shared_ptr<Arrangement> WaveformEditArrangement::arrangementForEdits(const Layer& layer, const EditList& edits)
{
    auto arrangement = Arrangement::arrangement();
    // Channels are made in the layer's order, because the edits below find theirs by index alone.
    for (qsizetype i = 0; i < layer.countOfChannels(); ++i) {
        const auto source = layer.objectInChannelsAtIndex(i);
        auto channel = Channel::channel();
        arrangement->insertObjectInChannelsAtIndex(channel, arrangement->countOfChannels());
        channel->setName(source->name());
        channel->setAbbreviation(source->abbreviation());
        channel->setOutputChannelIndexes(source->outputChannelIndexes());
    }
    for (const auto& edit : edits) {
        const auto channel = edit->documentChannel();
        const auto from = channel ? channel->arrangement() : nullptr;
        // The index comes from the arrangement the edit is in, which need not be that of the given
        // layer. It is -1 for an edit without a channel or arrangement.
        const qsizetype i = from ? from->indexOfObjectInChannels(channel.get()) : -1;
        // An edit of a channel the layer lacks is left out.
        const auto to = i >= 0 && i < arrangement->countOfChannels() ? arrangement->channelAt(i) : nullptr;
        if (!to)
            continue;
        auto copy = edit->copy();
        copy->setSelected(false);
        // Inserting at the front turns the order round: a then b ends up as b, a.
        to->insertObjectInEditsAtIndex(copy, 0);
    }
    return arrangement;
}

quint64 WaveformBar::draggingSourceOperationMask(bool withinApplication)
{
    return withinApplication ? DragOperation::Generic : DragOperation::None;
}

WaveformBar::EditDragStarter WaveformBar::setEditDragStarter(EditDragStarter starter)
{
    // The earlier starter is handed back, so a caller can put it in place again afterwards.
    EditDragStarter old = std::move(editDragStarter());
    editDragStarter() = std::move(starter);
    return old;
}

WaveformBar::EditDrag WaveformBar::editDragForEdits(const EditList& edits, const MouseEvent& event) const
{
    EditDrag drag;
    if (edits.isEmpty() || !m_waveformView)
        return drag;
    // The first edit's layer decides the channels of the new arrangement for all the edits.
    // Without it the result has no arrangement, and beginDragWithEdits stops there.
    const auto layer = layerOf(*edits.first());
    if (!layer)
        return drag;
    drag.arrangement = WaveformEditArrangement::arrangementForEdits(*layer, edits);

    QRectF U;
    for (const auto& edit : edits)
        if (const auto box = waveformEditForEdit(edit.get()))
            U = U.isNull() ? box->frame() : U.united(box->frame());
    // Cuts the image to the area of the edits layer, as boxes can reach past it. Edits without a
    // box add nothing to the union.
    U = U.intersected(m_editsLayer->bounds());
    // The pointer sits 6 points below the image's top, at its left edge.
    const QPointF p = event.point;
    const double height = 64;
    // Keeps the proportions at a height of 64: an area of 300 by 150 points becomes 128 by 64. A
    // height of 0 gives width 0 instead of a division by zero.
    const double width = U.height() > 0 ? U.width() * height / U.height() : 0;
    // The y axis points up: a press at y = 200 gives a frame from 142 to 206, whose top lies 6
    // above the pointer.
    drag.frame = QRectF(p.x(), p.y() - height + 6, width, height);
    // The arrangement and frame are already set, so a drag with nothing in view goes on without an
    // image.
    if (U.isEmpty())
        return drag;

    const GraphicsLayer* waveform = nullptr;
    // Layers' waveforms are WaveformWaveform; the master's is a model layer.
    for (const auto& l : m_waveformLayers) {
        std::shared_ptr<Layer> layer;
        if (const auto* w = dynamic_cast<const WaveformWaveform*>(l.get()))
            layer = w->layer();
        else if (const auto* model = dynamic_cast<const WaveformModelLayer*>(l.get()))
            layer = model->layer();
        if (layer && layer->isCurrent())
            waveform = l.get();
    }
    const double scale = m_waveformView->contentsScale();
    // Rounded up, so that a part of a pixel at the edge is not lost: 100.3 points at scale 2 take
    // 201 pixels.
    QImage image(QSize(int(std::ceil(U.width() * scale)), int(std::ceil(U.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter q(&image);
        q.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        // Turns the y-up layer coordinates into the image's y-down pixels. With a height of 50 at
        // scale 2, y = 0 lands on row 100 and y = 50 on row 0.
        q.setTransform(QTransform(scale, 0, 0, -scale, 0, U.height() * scale));
        Painter painter(q, scale);
        for (const auto& edit : edits) {
            const auto box = waveformEditForEdit(edit.get());
            if (!box)
                continue;
            const QRectF f = box->frame();
            painter.save();
            painter.translate(-U.x(), -U.y());
            QPainterPath clip;
            clip.addRoundedRect(f, 7, 7);
            // Limits the white ground and the current layer's waveform to this box's rounded
            // shape, so the space between boxes stays transparent.
            painter.clipToPath(clip);
            painter.fillRect(f, Qt::white);
            if (waveform)
                waveform->renderInContext(painter);
            painter.restore();
            painter.save();
            // The box draws from its own corner, so the origin moves there; the waveform above
            // needed only the corner of the whole area taken off. The restore before this also
            // lifts the clip.
            painter.translate(f.x() - U.x(), f.y() - U.y());
            box->renderInContext(painter);
            painter.restore();
        }
    }
    // Set after painting: QPainter would otherwise apply the ratio on top of the scale in the
    // transform above.
    image.setDevicePixelRatio(scale);
    drag.image = image;
    return drag;
}

void WaveformBar::beginDragWithEdits(const EditList& edits, const MouseEvent& event)
{
    if (edits.isEmpty() || !m_waveformView)
        return;
    EditDrag drag = editDragForEdits(edits, event);
    // Nothing starts unless the pasteboard took the arrangement, since the drag's data is made
    // from it.
    if (!drag.arrangement || !Pasteboard::drag()->writeObjects(std::vector{drag.arrangement}))
        return;
    // A drop onto the waveform moves these very edits.
    m_draggedEdits = edits;
    // A starter that has been set takes the place of the platform's drag; the pasteboard and
    // m_draggedEdits are ready for it by then.
    if (editDragStarter()) {
        editDragStarter()(*this, drag);
    } else {
        QPointer<WaveformWaveformView> view = m_waveformView;
        auto* qdrag = new QDrag(view.data());
        qdrag->setMimeData(DragBridge::mimeDataForDragPasteboard());
        if (!drag.image.isNull()) {
            // The image is reduced to the frame's size in pixels: 128 by 64 points at ratio 2 make
            // 256 by 128, and the pixmap's ratio shows them as 128 by 64 again.
            const QSize pixels = (drag.frame.size() * drag.image.devicePixelRatio()).toSize();
            QPixmap pixmap = QPixmap::fromImage(drag.image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(drag.image.devicePixelRatio());
            qdrag->setPixmap(pixmap);
            // The same point as in the frame: the left edge, 6 points below the top, here counted
            // downwards.
            qdrag->setHotSpot(QPoint(0, 6));
        }
        // Only our own views take it (the marker); Qt cannot tell a drop
        // outside, which the targets refuse by the marker.
        const Qt::DropAction allowed = DragBridge::dropActionForOperation(draggingSourceOperationMask(true));
        // Blocks until the drop or the cancel, so m_draggedEdits is still set while a drop is
        // handled and is cleared only afterwards.
        qdrag->exec(allowed, allowed);
    }
    m_draggedEdits.clear();
}

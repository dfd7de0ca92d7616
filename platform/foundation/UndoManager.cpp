/*
 * Records closures that reverse changes and replays them as undo and redo steps. Registered
 * closures gather in the innermost open group, a nested group folds into its parent when it
 * closes, and an outermost group that has actions becomes one step on a stack. Undoing takes the
 * newest step and runs its closures; whatever they register meanwhile is collected as the opposite
 * step, which is how redo comes about. With grouping by event, a registration outside a group
 * opens one that a queued call closes once control is back in the event loop.
 */
#include "platform/foundation/UndoManager.h"

#include "platform/foundation/NotificationCenter.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <iterator>
#include <utility>

UndoManager::UndoManager() : m_eventContext(std::make_unique<QObject>()) {}

// Destroying the context drops a pending end-of-turn close.
UndoManager::~UndoManager() = default;

void UndoManager::post(const char* name)
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(name), this);
}

void UndoManager::registerUndo(const void* target, std::function<void()> action)
{
    // Counted before the checks, so a registration that is then ignored still moves the count.
    ++m_changeCount;
    if (!action || !isUndoRegistrationEnabled())
        return;
    if (m_open.empty()) {
        if (!m_groupsByEvent) {
            qWarning("UndoManager: registerUndo outside a group while groupsByEvent is off; ignored");
            return;
        }
        openGroup(true);
        scheduleEventClose();
    }
    std::vector<Group> dropped;  // destroyed last: see removeAllActions
    // A fresh change makes the redo steps obsolete. Registrations made by a running undo or redo
    // must leave them alone, as further steps may still be waiting there.
    if (!m_undoing && !m_redoing)
        dropped.swap(m_redoStack);
    m_open.back().actions.push_back(Action{target, std::move(action)});
}

void UndoManager::beginUndoGrouping()
{
    openGroup(false);
}

void UndoManager::endUndoGrouping()
{
    if (m_open.empty()) {
        qWarning("UndoManager: endUndoGrouping without an open group");
        return;
    }
    closeGroup();
}

// Undo and redo run their closures inside a group of their own; its opening
// and closing are not announced, so observers counting changes (a document's
// edited state) see only the undo/redo notifications for them.
void UndoManager::openGroup(bool byEvent)
{
    const bool announce = !m_undoing && !m_redoing;
    if (announce && !m_open.empty())
        post(NSUndoManagerCheckpointNotification);
    m_open.push_back(Group{QString(), {}, byEvent});
    if (announce)
        post(NSUndoManagerDidOpenUndoGroupNotification);
}

// Needs an open group, since it takes the back of m_open unchecked; its callers test first.
void UndoManager::closeGroup()
{
    const bool announce = !m_undoing && !m_redoing;
    if (announce)
        post(NSUndoManagerCheckpointNotification);
    Group group = std::move(m_open.back());
    m_open.pop_back();
    if (!m_open.empty()) {
        // Only whole top-level groups are ever undone, so a nested group
        // simply joins its parent.
        Group& parent = m_open.back();
        if (parent.name.isEmpty())
            parent.name = group.name;
        std::move(group.actions.begin(), group.actions.end(), std::back_inserter(parent.actions));
        // An event close that came too early is queued again here, once only the event's own group
        // is left open.
        if (m_closeWhenOutermost && m_open.size() == 1 && m_open.front().openedByEvent) {
            m_closeWhenOutermost = false;
            scheduleEventClose();
        }
    } else if (!group.actions.empty()) {
        // An empty group would be an undo step that does nothing.
        auto& stack = m_undoing ? m_redoStack : m_undoStack;
        stack.push_back(std::move(group));
        trim(stack);
    }
    if (announce)
        post(NSUndoManagerDidCloseUndoGroupNotification);
}

void UndoManager::scheduleEventClose()
{
    // The number ties the queued call to this group. If undo closes group 7 early and a new
    // registration opens group 8 in the same turn, the call carrying 7 finds 8 and does nothing.
    const quint64 generation = ++m_eventGroupGeneration;
    m_closeWhenOutermost = false;
    QMetaObject::invokeMethod(
        m_eventContext.get(), [this, generation] { closeEventGroup(generation); }, Qt::QueuedConnection);
}

void UndoManager::closeEventGroup(quint64 generation)
{
    if (generation != m_eventGroupGeneration || m_open.empty() || !m_open.front().openedByEvent)
        return;
    if (m_open.size() > 1 || m_undoing || m_redoing) {
        // Explicit groups still open inside it: close once they are.
        m_closeWhenOutermost = true;
        return;
    }
    closeGroup();
}

void UndoManager::trim(std::vector<Group>& stack)
{
    if (m_levels <= 0 || stack.size() <= size_t(m_levels))
        return;
    // The oldest steps are at the front: with 5 steps and 3 levels, the first two go. They are
    // moved out first so that their closures are destroyed only after the stack is consistent
    // again.
    const auto end = stack.end() - m_levels;
    std::vector<Group> dropped(std::make_move_iterator(stack.begin()), std::make_move_iterator(end));
    stack.erase(stack.begin(), end);
}

bool UndoManager::openHasActions() const
{
    // During undo or redo the open group holds reverse actions, which cannot be undone yet.
    if (m_undoing || m_redoing)
        return false;
    return std::any_of(m_open.begin(), m_open.end(), [](const Group& g) { return !g.actions.empty(); });
}

bool UndoManager::canUndo() const
{
    return !m_undoStack.empty() || openHasActions();
}

bool UndoManager::canRedo() const
{
    return !m_redoStack.empty();
}

void UndoManager::undo()
{
    if (m_undoing || m_redoing)
        return;
    if (m_open.size() > 1) {
        qWarning("UndoManager: undo with nested undo groups open; ignored");
        return;
    }
    // The open group's actions become the newest step and so are what gets undone; an empty group
    // leaves the stack as it was.
    if (m_open.size() == 1)
        closeGroup();
    if (m_undoStack.empty())
        return;
    post(NSUndoManagerWillUndoChangeNotification);
    perform(true);
    post(NSUndoManagerDidUndoChangeNotification);
}

void UndoManager::redo()
{
    if (m_undoing || m_redoing)
        return;
    if (m_open.size() > 1) {
        qWarning("UndoManager: redo with nested undo groups open; ignored");
        return;
    }
    if (m_open.size() == 1)
        closeGroup();
    if (m_redoStack.empty())
        return;
    post(NSUndoManagerWillRedoChangeNotification);
    perform(false);
    post(NSUndoManagerDidRedoChangeNotification);
}

void UndoManager::perform(bool undoing)
{
    ++m_changeCount;
    auto& source = undoing ? m_undoStack : m_redoStack;
    // Taken off the stack before any closure runs, since closures may change the stacks.
    Group group = std::move(source.back());
    source.pop_back();

    bool& flag = undoing ? m_undoing : m_redoing;
    flag = true;
    // Runs at scope exit, after the loop at the end has closed the groups, because closeGroup and
    // registerUndo depend on the flag until then.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{flag};

    const size_t base = m_open.size();
    openGroup(false);
    // The reverse group keeps the action's name unless its closures set one.
    m_open.back().name = group.name;
    // Newest first: actions A, B run as B, A. If each registers its reverse, the opposite group
    // holds B', A' and later runs A' before B', the original order.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it)
        it->run();
    // Groups a closure left open are closed with it; the counterpart group
    // lands on the other stack (closeGroup looks at m_undoing).
    while (m_open.size() > base)
        closeGroup();
}

QString UndoManager::undoActionName() const
{
    if (openHasActions()) {
        // Outermost first, because a parent's own name wins when the groups fold together.
        for (const Group& g : m_open)
            if (!g.name.isEmpty())
                return g.name;
        return {};
    }
    return m_undoStack.empty() ? QString() : m_undoStack.back().name;
}

QString UndoManager::redoActionName() const
{
    return m_redoStack.empty() ? QString() : m_redoStack.back().name;
}

void UndoManager::setActionName(const QString& name)
{
    if (!m_open.empty())
        m_open.back().name = name;
    else if (!m_undoStack.empty())
        m_undoStack.back().name = name;
}

void UndoManager::setLevelsOfUndo(int levels)
{
    // Zero means no limit, and negative values become zero.
    m_levels = std::max(0, levels);
    trim(m_undoStack);
    trim(m_redoStack);
}

void UndoManager::enableUndoRegistration()
{
    if (m_disabled > 0)
        --m_disabled;
}

void UndoManager::removeAllActions()
{
    // Closures may own the last reference to objects whose destruction calls
    // back into the manager: detach everything first, destroy it last.
    std::vector<std::vector<Action>> openActions;
    // Open groups lose their actions but stay open, so that a later endUndoGrouping still finds
    // its group.
    for (Group& g : m_open)
        openActions.push_back(std::exchange(g.actions, {}));
    std::vector<Group> undoStack, redoStack;
    undoStack.swap(m_undoStack);
    redoStack.swap(m_redoStack);
    m_disabled = 0;
}

void UndoManager::removeAllActionsWithTarget(const void* target)
{
    std::vector<Action> removed;  // destroyed last, see removeAllActions
    auto strip = [&](Group& g) {
        // Stable, because the remaining actions must keep their order for the replay in reverse.
        auto keep = std::stable_partition(g.actions.begin(), g.actions.end(),
                                          [target](const Action& a) { return a.target != target; });
        std::move(keep, g.actions.end(), std::back_inserter(removed));
        g.actions.erase(keep, g.actions.end());
    };
    for (auto* stack : {&m_undoStack, &m_redoStack}) {
        for (Group& g : *stack)
            strip(g);
        // Steps left without actions would undo nothing, so they go; open groups stay even when
        // emptied, for their later close.
        stack->erase(std::remove_if(stack->begin(), stack->end(), [](const Group& g) { return g.actions.empty(); }),
                     stack->end());
    }
    for (Group& g : m_open)
        strip(g);
}

#pragma once
// Undo manager in the register-the-inverse model: a change registers the
// closure that reverts it. Registrations are collected in groups; undo() runs
// the top group's closures in reverse order, and what they register while
// undoing becomes the redo group (and the other way round for redo()).
// Closures may hold shared_ptrs, which keep removed objects alive for as long
// as the action can be undone or redone.
//
// Main thread only (the thread that created the manager): per-event groups
// close on that thread's event loop, and nothing here is locked.

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QObject;

// Posted to NotificationCenter::defaultCenter() with the manager as object.
inline constexpr char NSUndoManagerCheckpointNotification[] = "NSUndoManagerCheckpointNotification";
inline constexpr char NSUndoManagerDidUndoChangeNotification[] = "NSUndoManagerDidUndoChangeNotification";
inline constexpr char NSUndoManagerDidRedoChangeNotification[] = "NSUndoManagerDidRedoChangeNotification";
inline constexpr char NSUndoManagerDidOpenUndoGroupNotification[] = "NSUndoManagerDidOpenUndoGroupNotification";
inline constexpr char NSUndoManagerDidCloseUndoGroupNotification[] = "NSUndoManagerDidCloseUndoGroupNotification";
inline constexpr char NSUndoManagerWillUndoChangeNotification[] = "NSUndoManagerWillUndoChangeNotification";
inline constexpr char NSUndoManagerWillRedoChangeNotification[] = "NSUndoManagerWillRedoChangeNotification";

class UndoManager {
public:
    UndoManager();
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Registers the inverse of a change. Ignored while registration is
    // disabled. Outside undo/redo it clears the redo stack; with no open group
    // and groupsByEvent() it opens a group that closes at the end of the
    // current event-loop turn (or at the next undo/redo when no loop runs).
    void registerUndo(const void* target, std::function<void()> action);
    // Counts every registerUndo call (also while registration is disabled)
    // and every undo and redo: an owner that saw the same count saw no
    // change recorded through this manager.
    quint64 changeCount() const { return m_changeCount; }
    // Counts a change its owner made without registering undo (a suspended
    // drag step), so a saved copy of the owner is known to be stale.
    void noteChange() { ++m_changeCount; }

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return int(m_open.size()); }
    bool groupsByEvent() const { return m_groupsByEvent; }
    void setGroupsByEvent(bool groupsByEvent) { m_groupsByEvent = groupsByEvent; }

    bool canUndo() const;
    bool canRedo() const;
    // Closes a per-event (or other outermost) group first; does nothing while
    // nested groups are open or while undoing/redoing.
    void undo();
    void redo();
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }

    QString undoActionName() const;
    QString redoActionName() const;
    // Names the innermost open group, else the last group on the undo stack.
    void setActionName(const QString& name);

    // 0 = unlimited; the oldest groups beyond the limit are dropped.
    int levelsOfUndo() const { return m_levels; }
    void setLevelsOfUndo(int levels);

    // Nesting count: registration is enabled again after as many enables.
    void disableUndoRegistration() { ++m_disabled; }
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }

    // Like Cocoa, also re-enables registration. Open groups stay open (so
    // their begin/end calls stay paired) but lose their actions.
    void removeAllActions();
    // Drops the target's actions from every group; groups left empty go too.
    void removeAllActionsWithTarget(const void* target);

private:
    struct Action {
        const void* target;
        std::function<void()> run;
    };
    struct Group {
        QString name;
        std::vector<Action> actions;
        bool openedByEvent = false;
    };

    void post(const char* name);
    void openGroup(bool byEvent);
    void closeGroup();
    void scheduleEventClose();
    void closeEventGroup(quint64 generation);
    void trim(std::vector<Group>& stack);
    void perform(bool undoing);
    bool openHasActions() const;

    std::vector<Group> m_undoStack;
    std::vector<Group> m_redoStack;
    std::vector<Group> m_open;
    int m_levels = 0;
    int m_disabled = 0;
    bool m_groupsByEvent = true;
    bool m_undoing = false;
    bool m_redoing = false;
    bool m_closeWhenOutermost = false;
    quint64 m_eventGroupGeneration = 0;
    quint64 m_changeCount = 0;
    std::unique_ptr<QObject> m_eventContext;  // receives the queued end-of-turn close
};

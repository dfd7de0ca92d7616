#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"

#include <QCoreApplication>
#include <QMap>

#include <gtest/gtest.h>

namespace {

// A model whose setter registers its own inverse, so undoing a change
// registers the redo through the same path.
struct Model {
    UndoManager* undoManager;
    QMap<QString, int> values;

    void set(const QString& key, int value)
    {
        const int old = values.value(key);
        undoManager->registerUndo(this, [this, key, old] { set(key, old); });
        values[key] = value;
    }
};

void finishEventTurn()
{
    QCoreApplication::processEvents();
}

}  // namespace

TEST(UndoManager, UndoOfAGroupRestoresAllOfItAndRedoReappliesIt)
{
    UndoManager um;
    Model m{&um, {}};
    um.beginUndoGrouping();
    m.set("a", 1);
    m.set("b", 2);
    m.set("a", 3);
    um.setActionName("Change");
    um.endUndoGrouping();
    EXPECT_EQ(um.groupingLevel(), 0);
    EXPECT_TRUE(um.canUndo());
    EXPECT_EQ(um.undoActionName(), "Change");

    um.undo();
    EXPECT_EQ(m.values, (QMap<QString, int>{{"a", 0}, {"b", 0}}));
    EXPECT_FALSE(um.canUndo());
    ASSERT_TRUE(um.canRedo());
    EXPECT_EQ(um.redoActionName(), "Change");

    um.redo();
    EXPECT_EQ(m.values, (QMap<QString, int>{{"a", 3}, {"b", 2}}));
    EXPECT_FALSE(um.canRedo());
    EXPECT_EQ(um.undoActionName(), "Change");

    // A new change outside undo/redo drops what could be redone.
    um.undo();
    EXPECT_TRUE(um.canRedo());
    m.set("c", 1);
    EXPECT_FALSE(um.canRedo());
    um.redo();
    EXPECT_EQ(m.values.value("a"), 0);
}

TEST(UndoManager, GroupsByEventTurn)
{
    UndoManager um;
    Model m{&um, {}};
    m.set("a", 1);
    m.set("b", 2);
    EXPECT_EQ(um.groupingLevel(), 1);
    EXPECT_TRUE(um.canUndo());
    finishEventTurn();
    EXPECT_EQ(um.groupingLevel(), 0);

    m.set("c", 3);
    // An explicit group inside the per-event group joins it, and the
    // per-event group waits for it to close.
    um.beginUndoGrouping();
    m.set("d", 4);
    finishEventTurn();
    EXPECT_EQ(um.groupingLevel(), 2);
    um.endUndoGrouping();
    finishEventTurn();
    EXPECT_EQ(um.groupingLevel(), 0);

    um.undo();
    EXPECT_EQ(m.values, (QMap<QString, int>{{"a", 1}, {"b", 2}, {"c", 0}, {"d", 0}}));
    um.undo();
    EXPECT_EQ(m.values, (QMap<QString, int>{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}));

    // Without an event-loop turn, undo closes the open group itself; the
    // close queued for it then finds nothing to do.
    m.values.clear();
    m.set("x", 1);
    um.undo();
    EXPECT_EQ(m.values.value("x"), 0);
    m.set("y", 2);
    finishEventTurn();
    EXPECT_EQ(um.groupingLevel(), 0);
    m.set("z", 3);
    finishEventTurn();
    um.undo();
    EXPECT_EQ(m.values.value("y"), 2);
    EXPECT_EQ(m.values.value("z"), 0);
}

TEST(UndoManager, NestedGroupsAndNoEventGrouping)
{
    UndoManager um;
    um.setGroupsByEvent(false);
    Model m{&um, {}};
    m.set("lost", 1);  // no open group: nothing to record it in
    EXPECT_FALSE(um.canUndo());

    um.beginUndoGrouping();
    m.set("a", 1);
    um.beginUndoGrouping();
    um.setActionName("Inner");
    m.set("b", 2);
    um.undo();  // refused while nested groups are open
    EXPECT_EQ(m.values.value("b"), 2);
    um.endUndoGrouping();
    EXPECT_EQ(um.groupingLevel(), 1);
    um.undo();  // closes the outermost group, then undoes it whole
    EXPECT_EQ(um.groupingLevel(), 0);
    EXPECT_EQ(m.values.value("a"), 0);
    EXPECT_EQ(m.values.value("b"), 0);
    EXPECT_EQ(um.redoActionName(), "Inner");

    um.beginUndoGrouping();
    um.endUndoGrouping();  // an empty group is no undo step
    EXPECT_FALSE(um.canUndo());
}

TEST(UndoManager, LevelsDropTheOldestGroups)
{
    UndoManager um;
    um.setGroupsByEvent(false);
    Model m{&um, {}};
    auto change = [&](int v) {
        um.beginUndoGrouping();
        m.set("a", v);
        um.endUndoGrouping();
    };
    for (int v = 1; v <= 4; ++v)
        change(v);
    um.setLevelsOfUndo(2);
    EXPECT_EQ(um.levelsOfUndo(), 2);
    um.undo();
    um.undo();
    EXPECT_EQ(m.values.value("a"), 2);
    EXPECT_FALSE(um.canUndo());
    um.redo();
    um.redo();
    EXPECT_EQ(m.values.value("a"), 4);

    um.setLevelsOfUndo(0);
    for (int v = 5; v <= 9; ++v)
        change(v);
    for (int i = 0; i < 5; ++i)
        um.undo();
    EXPECT_EQ(m.values.value("a"), 4);
}

TEST(UndoManager, RemoveAllActionsWithTarget)
{
    UndoManager um;
    um.setGroupsByEvent(false);
    Model a{&um, {}}, b{&um, {}};
    auto kept = std::make_shared<int>(1);
    std::weak_ptr<int> watch = kept;
    um.beginUndoGrouping();
    a.set("v", 1);
    b.set("v", 1);
    um.registerUndo(&b, [kept] {});
    um.endUndoGrouping();
    um.beginUndoGrouping();
    b.set("v", 2);
    um.endUndoGrouping();
    kept.reset();
    EXPECT_FALSE(watch.expired());  // the closure keeps it alive

    um.removeAllActionsWithTarget(&b);
    EXPECT_TRUE(watch.expired());
    um.undo();  // the group of b alone is gone; a's change is undone
    EXPECT_EQ(a.values.value("v"), 0);
    EXPECT_EQ(b.values.value("v"), 2);
    EXPECT_FALSE(um.canUndo());
}

TEST(UndoManager, DestroyingAClosureMayCallBackIntoTheManager)
{
    // An object removes its own actions when it dies; the last reference to
    // it may sit in a closure that the manager is dropping.
    struct Removable {
        UndoManager* um;
        ~Removable() { um->removeAllActionsWithTarget(this); }
    };
    UndoManager um;
    um.setGroupsByEvent(false);
    Model m{&um, {}};
    auto once = [&](auto body) {
        um.beginUndoGrouping();
        body();
        um.endUndoGrouping();
    };
    auto holder = [&] {
        auto r = std::make_shared<Removable>(Removable{&um});
        um.registerUndo(r.get(), [r] {});
    };
    once([&] { holder(); m.set("a", 1); });
    once([&] { holder(); });
    um.setLevelsOfUndo(1);  // drops the oldest group
    um.removeAllActions();
    EXPECT_FALSE(um.canUndo());
    once([&] { m.set("a", 2); um.registerUndo(&m, [&] { holder(); }); });
    um.undo();   // the redo group now holds a Removable
    once([&] { m.set("b", 1); });  // clears the redo stack
    EXPECT_FALSE(um.canRedo());
}

TEST(UndoManager, DisabledRegistrationNests)
{
    UndoManager um;
    Model m{&um, {}};
    um.disableUndoRegistration();
    um.disableUndoRegistration();
    m.set("a", 1);
    um.enableUndoRegistration();
    EXPECT_FALSE(um.isUndoRegistrationEnabled());
    m.set("a", 2);
    EXPECT_FALSE(um.canUndo());
    EXPECT_EQ(um.groupingLevel(), 0);
    um.enableUndoRegistration();
    um.enableUndoRegistration();  // never below zero
    EXPECT_TRUE(um.isUndoRegistrationEnabled());
    um.disableUndoRegistration();
    EXPECT_FALSE(um.isUndoRegistrationEnabled());
    um.removeAllActions();  // re-enables, as Cocoa's does
    EXPECT_TRUE(um.isUndoRegistrationEnabled());
}

TEST(UndoManager, PostsNotificationsWithItselfAsObject)
{
    UndoManager um, other;
    Model m{&um, {}};
    QStringList names;
    ScopedObserver observer("", &um, [&](const Notification& n) {
        names << QString(n.name).remove("NSUndoManager").remove("Notification");
    });
    Model o{&other, {}};
    o.set("x", 1);  // another manager's notifications do not reach us

    m.set("a", 1);
    um.beginUndoGrouping();
    m.set("b", 1);
    um.endUndoGrouping();
    finishEventTurn();
    EXPECT_EQ(names, (QStringList{"DidOpenUndoGroup", "Checkpoint", "DidOpenUndoGroup", "Checkpoint",
                                  "DidCloseUndoGroup", "Checkpoint", "DidCloseUndoGroup"}));
    names.clear();
    um.undo();
    um.redo();
    EXPECT_EQ(names, (QStringList{"WillUndoChange", "DidUndoChange", "WillRedoChange", "DidRedoChange"}));
}

TEST(UndoManager, FlagsDuringUndoAndRedo)
{
    UndoManager um;
    bool undoing = false, redoing = false;
    std::function<void()> flip = [&] {
        undoing = um.isUndoing();
        redoing = um.isRedoing();
        um.registerUndo(&um, flip);
    };
    um.registerUndo(&um, flip);
    um.undo();
    EXPECT_TRUE(undoing);
    EXPECT_FALSE(redoing);
    um.redo();
    EXPECT_FALSE(undoing);
    EXPECT_TRUE(redoing);
    EXPECT_TRUE(um.canUndo());
}

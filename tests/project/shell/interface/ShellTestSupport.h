#pragma once
// The one launch of the application the tests share, and helpers.

#include "platform/foundation/UserDefaults.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "tests/support/EventLoopWait.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

inline void launchOnce()
{
    static const bool launched = [] {
        UserDefaults::standard().setValue(QStringLiteral("midiEnabled"), true);
        QBLApplication::instance()->finishLaunching();
        return true;
    }();
    (void)launched;
}

// The item at `path` of the main menu ("View", "Waveform", "Grid"), its
// menus validated as they are when they open.
inline QAction* menuItem(const QStringList& path)
{
    QList<QAction*> items;
    for (QMenu* menu : QBLApplication::instance()->mainMenu())
        if (menu->title() == path.first()) {
            QBLApplication::instance()->validateMenu(*menu);
            items = menu->actions();
        }
    for (const QString& title : path.mid(1)) {
        QAction* found = nullptr;
        for (QAction* item : items)
            if (item->text().section(u'\t', 0, 0) == title)
                found = item;
        if (!found || title == path.last())
            return found;
        if (!found->menu())
            return nullptr;
        QBLApplication::instance()->validateMenu(*found->menu());
        items = found->menu()->actions();
    }
    return nullptr;
}

/*
 * Launches the program, lays a small table over its document window and remembers shortcuts so
 * that they can be put back. A test calls frontWindow first, because the launch has to come before
 * the rest, then builds a RowHost on that window, adds rows and reloads. The table calls back into
 * the host for the row count, for the identifier that selects a factory, and to fill the new view.
 * ShortcutsScope saves a command's keys at look-up, so a test looks a command up before changing
 * it.
 */
#pragma once
// What the library row and popover tests share: the launched program's
// document window, a RowTableView on it hosting rows made by class name,
// and the shortcuts of the commands a test changes, put back afterwards.

#include "platform/ui/RowTableView.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/panes/LayersTableCells.h"
#include "project/panes/LibraryRows.h"
#include "project/shell/QBLCommand.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/window/WindowController.h"
#include "tests/support/UiTestSupport.h"

#include "../interface/ShellTestSupport.h"

#include <QCoreApplication>

#include <functional>
#include <map>

// Null when there is no open document or when none of the first document's controllers is a
// WindowController; callers check for it.
inline WindowController* frontWindow()
{
    launchOnce();
    const auto document = std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
    if (!document)
        return nullptr;
    for (const auto& controller : document->windowControllers())
        if (auto* window = dynamic_cast<WindowController*>(controller.get()))
            return window;
    return nullptr;
}

// Rows of one kind each, made by the libraries' identifiers.
class RowHost : public RowTableDelegate {
public:
    struct Row {
        QString identifier;
        std::function<void(QWidget*)> fill;
    };

    explicit RowHost(WindowController& window, QRect frame = QRect(20, 80, 340, 400)) : table(new RowTableView(&window))
    {
        table->setDelegate(this);
        table->setRowHeight(22);
        table->registerRowFactory(QStringLiteral("labelCell"), LibraryRows::factory(QStringLiteral("LabelLibraryCellView")));
        table->registerRowFactory(QStringLiteral("effectCell"), LibraryRows::factory(QStringLiteral("EffectLibraryCellView")));
        table->registerRowFactory(QStringLiteral("shapeCell"), LibraryRows::factory(QStringLiteral("ShapeLibraryCellView")));
        table->registerRowFactory(QStringLiteral("AutomationCell"),
                                  [] { return LayersTableCells::make(QStringLiteral("LayersTableAutomationCellView")); });
        table->setGeometry(frame);
        table->raise();
        table->show();
    }
    ~RowHost() override
    {
        // The delegate is cut off first, so that deleting the table cannot call back into a host
        // that is being destroyed.
        table->setDelegate(nullptr);
        delete table;
    }
    void add(const QString& identifier, std::function<void(QWidget*)> fill)
    {
        rows.push_back({identifier, std::move(fill)});
    }
    void reload()
    {
        table->reloadData();
        // Lets events queued by the reload run, so that a test reads rows that have settled.
        QCoreApplication::processEvents();
    }
    template <class T>
    T* row(int index)
    {
        // Null when the view at that index is of another class, which the tests assert on.
        return dynamic_cast<T*>(table->viewAtRow(index, true));
    }

    int numberOfRows(RowTableView&) override { return int(rows.size()); }
    QString identifierForRow(RowTableView&, int row) override { return rows[size_t(row)].identifier; }
    void didAddRow(RowTableView&, QWidget* view, int row) override { rows[size_t(row)].fill(view); }
    void didRemoveRow(RowTableView&, QWidget* view, int) override
    {
        // A removed view lets go of its content, so it does not go on following an object the test
        // is about to drop.
        LibraryRows::show(view, nullptr);
        if (auto* cell = dynamic_cast<OutlineCell*>(view))
            cell->setObjectValue(nullptr);
    }

    RowTableView* table;
    std::vector<Row> rows;
};

// The commands' shortcuts as they were, after the test.
class ShortcutsScope {
public:
    QBLCommand* command(const QString& identifier)
    {
        for (const auto& command : QBLApplication::instance()->commandHierarchy().commands())
            if (command->identifier() == identifier) {
                // emplace keeps an existing entry: if 'h' was saved and the key is now 'j', a
                // second look-up still leaves 'h' to be restored.
                m_saved.emplace(command.get(), std::make_pair(command->keyEquivalentCode(), command->keyEquivalentModifiers()));
                return command.get();
            }
        return nullptr;
    }
    ~ShortcutsScope()
    {
        for (const auto& [command, keys] : m_saved) {
            command->setKeyEquivalentCode(keys.first);
            command->setKeyEquivalentModifiers(keys.second);
        }
        // Saved after the loop, so what is stored reflects the restored keys.
        QBLApplication::instance()->saveModifiedCommands();
    }

private:
    std::map<QBLCommand*, std::pair<char16_t, quint64>> m_saved;
};

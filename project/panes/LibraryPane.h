#pragma once
// The lower pane of the sources area: a tab bar over five libraries, made
// by class name in tab order ("asset", "effect", "shape", "label",
// "action"), one shown at a time below the tabs. Which one is part of the
// window layout ("libraryPane"). A library class not in the program is an
// empty stand-in, so every tab stays.

#include "project/window/Panes.h"

#include <QWidget>

#include <memory>
#include <vector>

class LibraryController;
class TabBar;

// The pane's ground: a pale blue gradient while its window is in front,
// grey otherwise; a dark palette keeps its own ground.
class LibraryPaneView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // From the bottom (top false) to the top.
    static QColor gradientColor(bool active, bool top);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

class LibraryPane final : public SourcesPane {
    Q_OBJECT
public:
    QBL_CLASS(LibraryPane)
    static constexpr double TabBarHeight = 28;

    LibraryPane();
    ~LibraryPane() override;

    static const QStringList& identifiers();
    static QVariantMap defaultLayout();
    double minimumHeight() const override { return 150; }

    // Every library is detached before the area changes, then attached to
    // the new area's document.
    void setSourcesArea(SourcesArea* area) override;
    void windowDidLoad() override;

    QString currentLibraryIdentifier() const { return m_current; }
    void setCurrentLibraryIdentifier(const QString& identifier) override;
    // None for an identifier that names no library.
    LibraryController* libraryForIdentifier(const QString& identifier) const;
    TabBar* tabBar();
    void updateTabBar();
    // The tab bar's action: shows the tab chosen and marks the document.
    void tabBarSelectionDidChange();

    // {"libraryPane": the identifier}, without the key before one is set.
    QVariantMap layout() const override;
    // A string under "libraryPane" is shown; anything else keeps the library.
    void setLayout(const QVariantMap& layout) override;

protected:
    QWidget* loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutLibraries();
    // A library's view in the pane, hidden, below the tab bar, once the
    // pane's window is built.
    void place(QWidget* libraryView);

    std::vector<std::shared_ptr<LibraryController>> m_libraries;
    QString m_current;
    TabBar* m_tabBar = nullptr;
    bool m_placed = false;
};

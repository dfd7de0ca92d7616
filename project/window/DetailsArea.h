#pragma once
// The right column of the document window: an icon tab bar over five
// panes, one shown at a time. The shown pane is saved with the workspace.
// The column and its panes' control bars are tinted while their window is
// in front and grey otherwise.

#include "platform/ui/ViewController.h"
#include "project/window/FrameView.h"

#include <QPointer>

class DetailsPane;
class TabBar;
class WindowController;

class DetailsAreaView : public FrameView {
    Q_OBJECT
public:
    using FrameView::FrameView;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
};

// The background of the control bars the panes place.
class DetailsAreaControlBarView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
};

class DetailsArea : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(DetailsArea)
    static constexpr double TabBarHeight = 28;
    static QStringList identifiers();

    DetailsArea();
    ~DetailsArea() override;

    static double minimumWidth() { return 220; }
    static QVariantMap defaultLayout();
    QVariantMap layout() const override;
    void setLayout(const QVariantMap& layout) override;

    void windowDidLoad() override;
    WindowController* windowController() const;
    void setWindowController(WindowController* controller);

    DetailsPane* paneForIdentifier(const QString& identifier) const;
    QString currentPaneIdentifier() const { return m_current; }
    void setCurrentPaneIdentifier(const QString& identifier);
    void updateTabBar();
    void tabBarSelectionDidChange(TabBar& tabBar);

    DetailsAreaView* areaView() { return static_cast<DetailsAreaView*>(view()); }
    TabBar* tabBar() const;

protected:
    QWidget* loadView() override;

private:
    // A pane's view in the area, hidden, above the tab bar, once the
    // window is built; the pane is attached then if the area is.
    void place(DetailsPane& pane, QWidget* paneView);

    QPointer<WindowController> m_windowController;
    QString m_current;
    QList<std::shared_ptr<DetailsPane>> m_panes;
    QPointer<TabBar> m_tabBar;
    bool m_placed = false;
};

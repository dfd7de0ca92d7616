#pragma once
// The workspaces strip along the top of the document window: one tab per
// workspace in the document's order, the current one in front. A click
// selects, a double click opens the settings sheet, a drag reorders, the
// hovered tab's close button deletes, and tabs that do not fit go into the
// menu of a small button inside the last visible tab. Tabs, buttons and the
// background are layers of one host; depth order is sublayer order.

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/ViewController.h"
#include "project/window/WindowController.h"

#include <QMenu>
#include <QPointer>

#include <memory>
#include <vector>

class ViewAnimation;
class WorkspacesArea;

// A small button that pops up its menu below-right of itself and looks
// pressed until the menu hides.
class MoreButton : public GraphicsLayer {
public:
    static constexpr QSizeF Size{14, 10};
    explicit MoreButton(QWidget* menuParent);
    ~MoreButton() override;
    QMenu* menu() const { return m_menu; }
    bool isMouseDown() const { return m_mouseDown; }
    // Pops the menu up (never a nested loop) at the button's top-right corner.
    void mouseDown(LayerHostWidget& host);
    void drawInContext(Painter& painter) override;

private:
    QPointer<QMenu> m_menu;
    bool m_mouseDown = false;
};

class WorkspacesAreaButton : public GraphicsLayer {
public:
    enum class Kind { Close, Add };
    explicit WorkspacesAreaButton(Kind kind);
    bool mouseInBounds() const { return m_mouseInBounds; }
    void setMouseInBounds(bool inside);
    bool isMouseDown() const { return m_mouseDown; }
    void setMouseDown(bool down);
    void drawInContext(Painter& painter) override;

private:
    Kind m_kind;
    bool m_mouseInBounds = false;
    bool m_mouseDown = false;
};

class WorkspacesAreaTab : public GraphicsLayer {
public:
    static constexpr double Height = 22;
    WorkspacesAreaTab();
    ~WorkspacesAreaTab() override;
    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    bool isMoving() const { return m_moving; }
    void setMoving(bool moving) { m_moving = moving; }
    const std::shared_ptr<WorkspacesAreaButton>& closeButton() const { return m_closeButton; }
    // The hover region: the bounds inset by 12 on the left and right.
    QRectF hoverRect() const { return bounds().adjusted(12, 0, -12, 0); }
    // The name as drawn: shortened with "..." to fit `width`.
    static QString titleForWidth(const QString& name, double width);
    static QFont titleFont();
    void drawInContext(Painter& painter) override;
    QRectF drawingBounds() const override;

private:
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<WorkspacesAreaButton> m_closeButton;
    std::vector<QMetaObject::Connection> m_observations;
    bool m_moving = false;
};

class WorkspacesAreaView : public LayerHostWidget {
    Q_OBJECT
public:
    explicit WorkspacesAreaView(WorkspacesArea* area);
    // The grey noise tile, made once per process from a fixed seed.
    static const QImage& noiseImage();

protected:
    void mouseDown(const MouseEvent& event) override;
    void mouseMoved(const MouseEvent& event) override;
    bool event(QEvent* event) override;

private:
    QPointer<WorkspacesArea> m_area;
};

class WorkspacesArea : public ViewController, public WindowArea {
    Q_OBJECT
public:
    QBL_CLASS(WorkspacesArea)
    static constexpr double Overlap = 12;
    static constexpr double LargestTabWidth = 256;
    static constexpr double SmallestTabWidth = 143;
    static constexpr double SlideDuration = 0.25;
    // The add button's room at the strip's right end.
    static constexpr double AddButtonRoom = 30;

    WorkspacesArea();
    ~WorkspacesArea() override;

    WindowController* windowController() const { return m_windowController; }
    void setWindowController(WindowController* controller) override;
    void windowDidLoad() override;

    void updateLayout();
    std::shared_ptr<Document> document() const;

    // Parts, for the view and for tests.
    WorkspacesAreaView* areaView() { return static_cast<WorkspacesAreaView*>(view()); }
    const std::shared_ptr<GraphicsLayer>& tabView() { view(); return m_tabView; }
    const std::vector<std::shared_ptr<WorkspacesAreaTab>>& tabs() const { return m_tabs; }
    const std::shared_ptr<MoreButton>& moreButton() const { return m_moreButton; }
    const std::shared_ptr<WorkspacesAreaButton>& addButton() { view(); return m_addButton; }
    // The tabs in depth order, bottom first.
    std::vector<WorkspacesAreaTab*> tabsInDepthOrder() const;
    // Width of one of `k` tabs across `width` points.
    static double tabWidth(qsizetype k, double width);

    // Events from the view, in its y-up points.
    void mouseDown(const MouseEvent& event);
    void mouseMoved(QPointF point);
    void itemSelected(const std::shared_ptr<Workspace>& workspace);

protected:
    QWidget* loadView() override;

private:
    void observe(const std::shared_ptr<Document>& document);
    void stopObserving();
    void observeWorkspace(const std::shared_ptr<Workspace>& workspace);
    void workspaceCurrentChanged(Workspace* workspace);
    void orderTabs(WorkspacesAreaTab* top);
    void switchLastTab(const std::shared_ptr<Workspace>& workspace);
    void layoutStrip();
    void dragTab(const std::shared_ptr<WorkspacesAreaTab>& tab, double grab, QPointF point);
    void dropTab(const std::shared_ptr<WorkspacesAreaTab>& tab);
    void slide(const std::shared_ptr<WorkspacesAreaTab>& tab, double x);
    void pressCloseButton(const std::shared_ptr<WorkspacesAreaTab>& tab);
    void pressAddButton();
    QPointF tabViewPoint(QPointF hostPoint) const;
    bool menuListsWorkspace(const Workspace* workspace) const;

    QPointer<WindowController> m_windowController;
    std::weak_ptr<Document> m_document;
    std::shared_ptr<GraphicsLayer> m_tabView;
    std::shared_ptr<WorkspacesAreaButton> m_addButton;
    std::vector<std::shared_ptr<WorkspacesAreaTab>> m_tabs;
    std::shared_ptr<MoreButton> m_moreButton;
    QMetaObject::Connection m_workspacesConnection;
    std::vector<QMetaObject::Connection> m_workspaceConnections;
    std::vector<std::unique_ptr<ViewAnimation>> m_animations;
};

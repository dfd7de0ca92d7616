#pragma once
// The left column of the document window: the layers pane over a footer
// strip over the library pane. The footer's right end is the handle of
// the divider between the panes; the library pane's height is saved with
// the workspace.

#include "platform/ui/ViewController.h"
#include "project/window/FrameView.h"

#include <QPointer>

class DrawnWidget;
class SourcesPane;
class WindowController;

// Draws a 1-point separator along its right edge.
class SourcesAreaView : public FrameView {
    Q_OBJECT
public:
    using FrameView::FrameView;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SourcesArea : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(SourcesArea)
    static constexpr double FooterHeight = 22;
    static constexpr double HandleSize = 22;

    SourcesArea();
    ~SourcesArea() override;

    static double minimumWidth() { return 250; }
    static QVariantMap defaultLayout();
    QVariantMap layout() const override;
    void setLayout(const QVariantMap& layout) override;

    void windowDidLoad() override;
    WindowController* windowController() const;
    void setWindowController(WindowController* controller);
    void setCurrentLibraryIdentifier(const QString& identifier);
    QString currentLibraryIdentifier() const;

    SourcesAreaView* areaView() { return static_cast<SourcesAreaView*>(view()); }
    SourcesPane* layersPane() const { return m_layersPane.get(); }
    SourcesPane* libraryPane() const { return m_libraryPane.get(); }
    DrawnWidget* footer() const;

protected:
    QWidget* loadView() override;

private:
    void viewFrameDidChange();
    void footerMouseDown(const struct MouseEvent& event);

    QPointer<WindowController> m_windowController;
    std::shared_ptr<SourcesPane> m_layersPane;
    std::shared_ptr<SourcesPane> m_libraryPane;
    QPointer<DrawnWidget> m_footer;
};

#pragma once
// A floating tool window over a document window, showing one controller's
// view; resizable only on request. Its delegate hears windowWillClose once
// per close, however it was closed. Sizes are content sizes (the window
// manager's frame is not ours to count).

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <vector>

class Panel;
class QWidget;
class ViewController;

class PanelDelegate {
public:
    virtual ~PanelDelegate() = default;
    virtual void windowWillClose(Panel& panel) = 0;
    // A resize the user makes proposes a content size; the answer (held to
    // the content limits) is applied instead.
    virtual QSizeF windowWillResize(Panel& panel, QSizeF proposedSize)
    {
        (void)panel;
        return proposedSize;
    }
    // After every resize, ours or the user's (isInLiveResize() tells which).
    virtual void windowDidResize(Panel& panel) { (void)panel; }
};

class Panel : public QObject {
    Q_OBJECT

public:
    explicit Panel(QWidget* parentWindow = nullptr);
    ~Panel() override;

    std::shared_ptr<ViewController> contentViewController() const { return m_content; }
    void setContentViewController(std::shared_ptr<ViewController> controller);
    QSizeF contentSize() const;
    // Keeps the top edge where it is.
    void setContentSize(QSizeF size);
    // Limits of a resizable panel's content.
    QSizeF contentMinSize() const { return m_minSize; }
    void setContentMinSize(QSizeF size);
    QSizeF contentMaxSize() const { return m_maxSize; }
    void setContentMaxSize(QSizeF size);
    // True while the delegate hears of a resize our code did not start.
    bool isInLiveResize() const { return m_liveResize; }
    bool isResizable() const { return m_resizable; }
    void setResizable(bool resizable);
    QString title() const;
    void setTitle(const QString& title);
    PanelDelegate* delegate() const { return m_delegate; }
    void setDelegate(PanelDelegate* delegate) { m_delegate = delegate; }

    void orderFront();
    bool isVisible() const { return m_open; }
    void close();
    void performClose(QObject* sender);
    // Escape in the panel: the content may handle it, else the panel closes.
    void cancelOperation();

    QWidget* window() const { return m_window; }

private:
    friend class PanelWindow;
    void windowClosing();
    void applySize();
    void windowResized(QSize size);
    QSize bounded(QSizeF size) const;

    QPointer<QWidget> m_window;
    std::shared_ptr<ViewController> m_content;
    PanelDelegate* m_delegate = nullptr;
    QSizeF m_size{200, 100};
    QSizeF m_minSize{1, 1};
    QSizeF m_maxSize{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    std::vector<QSize> m_pendingSizes;  // asked for, not yet seen in a resize event
    bool m_liveResize = false;
    int m_adjusting = 0;
    int m_applying = 0;
    bool m_resizable = false;
    bool m_open = false;
};

// Keeps `held` (a panel or popover let go of from one of its own delegate
// calls, so possibly closing on the stack) until the event loop's next pass.
// What is still held when the application goes is let go of by
// releaseHeldContainers() from its destructor, while the widgets are whole:
// after that Qt drops the pass unrun, and the windows went with the style.
void releaseOnNextPass(std::shared_ptr<void> held);
void releaseHeldContainers();

#pragma once
// A floating tool window over a document window, showing one controller's
// view; resizable only on request. Its delegate hears windowWillClose once
// per close, however it was closed.

#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <memory>

class Panel;
class QWidget;
class ViewController;

class PanelDelegate {
public:
    virtual ~PanelDelegate() = default;
    virtual void windowWillClose(Panel& panel) = 0;
};

class Panel : public QObject {
    Q_OBJECT

public:
    explicit Panel(QWidget* parentWindow = nullptr);
    ~Panel() override;

    std::shared_ptr<ViewController> contentViewController() const { return m_content; }
    void setContentViewController(std::shared_ptr<ViewController> controller);
    QSizeF contentSize() const;
    void setContentSize(QSizeF size);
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

    QPointer<QWidget> m_window;
    std::shared_ptr<ViewController> m_content;
    PanelDelegate* m_delegate = nullptr;
    QSizeF m_size{200, 100};
    bool m_resizable = false;
    bool m_open = false;
};

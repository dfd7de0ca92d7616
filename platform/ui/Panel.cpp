#include "platform/ui/Panel.h"

#include "platform/ui/ViewController.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>

class PanelWindow final : public QWidget {
public:
    PanelWindow(Panel* panel, QWidget* parent) : QWidget(parent, Qt::Tool), m_panel(panel)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        m_panel->windowClosing();
        QWidget::closeEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            m_panel->cancelOperation();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    Panel* m_panel;
};

Panel::Panel(QWidget* parentWindow) : m_window(new PanelWindow(this, parentWindow)) {}

Panel::~Panel()
{
    if (m_content && m_content->isViewLoaded() && m_content->view()->parentWidget() == m_window)
        m_content->view()->setParent(nullptr);
    if (m_window) {
        m_open = false;  // no delegate call from a panel being destroyed
        delete m_window.data();
    }
}

void Panel::setContentViewController(std::shared_ptr<ViewController> controller)
{
    if (m_content && m_content->isViewLoaded() && m_content->view()->parentWidget() == m_window) {
        m_content->view()->hide();
        m_content->view()->setParent(nullptr);
    }
    m_content = std::move(controller);
    if (m_content) {
        QWidget* view = m_content->view();
        m_window->layout()->addWidget(view);
        view->show();
    }
}

QSizeF Panel::contentSize() const { return m_window ? QSizeF(m_window->size()) : m_size; }

void Panel::setContentSize(QSizeF size)
{
    m_size = size.expandedTo(QSizeF(1, 1));
    applySize();
}

void Panel::setResizable(bool resizable)
{
    m_resizable = resizable;
    applySize();
}

void Panel::applySize()
{
    const QSize size = m_size.toSize();
    if (m_resizable) {
        m_window->setMinimumSize(1, 1);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_window->resize(size);
    } else {
        m_window->setFixedSize(size);
    }
}

QString Panel::title() const { return m_window->windowTitle(); }
void Panel::setTitle(const QString& title) { m_window->setWindowTitle(title); }

void Panel::orderFront()
{
    m_open = true;
    applySize();
    m_window->show();
    m_window->raise();
}

void Panel::windowClosing()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_delegate)
        m_delegate->windowWillClose(*this);
}

void Panel::close()
{
    if (!m_open)
        return;
    m_window->close();  // closeEvent tells the delegate
    windowClosing();    // in case the close event was not delivered (never shown)
}

void Panel::performClose(QObject*) { close(); }

void Panel::cancelOperation()
{
    if (m_content && m_content->cancelOperation())
        return;
    close();
}

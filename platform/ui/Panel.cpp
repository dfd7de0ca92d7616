#include "platform/ui/Panel.h"

#include "platform/ui/ViewController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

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
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_panel->windowResized(event->size());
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

void Panel::setContentMinSize(QSizeF size)
{
    m_minSize = size;
    applySize();
}

void Panel::setContentMaxSize(QSizeF size)
{
    m_maxSize = size;
    applySize();
}

QSize Panel::bounded(QSizeF size) const
{
    const auto limit = [](double v, double lo, double hi) {
        if (!std::isfinite(v))
            v = v > 0 ? hi : lo;  // NaN and -inf go to the least
        return std::clamp(v, lo, std::max(lo, hi));
    };
    const QSizeF lo = m_resizable ? m_minSize.expandedTo(QSizeF(1, 1)) : QSizeF(1, 1);
    const QSizeF hi = m_resizable ? m_maxSize.boundedTo(QSizeF(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
                                  : QSizeF(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return QSize(qRound(limit(size.width(), lo.width(), hi.width())),
                 qRound(limit(size.height(), lo.height(), hi.height())));
}

void Panel::windowResized(QSize size)
{
    // Ours: a size we asked for (the events of a windowing system may come
    // late, after further requests, so each pending one is recognised).
    const auto pending = std::find(m_pendingSizes.begin(), m_pendingSizes.end(), size);
    if (m_applying || pending != m_pendingSizes.end()) {
        if (pending != m_pendingSizes.end())
            m_pendingSizes.erase(m_pendingSizes.begin(), pending + 1);
        if (m_delegate)
            m_delegate->windowDidResize(*this);
        return;
    }
    // The user's resize: the delegate may change it, once (a delegate that
    // keeps changing its answer is not followed round).
    if (m_delegate && m_adjusting == 0) {
        const QSize wanted = bounded(m_delegate->windowWillResize(*this, QSizeF(size)));
        if (wanted != size && m_window) {
            ++m_adjusting;
            m_window->resize(wanted);
            --m_adjusting;
            if (m_window->size() == wanted)
                return;  // its own resize event has told the delegate
        }
    }
    m_size = QSizeF(size);
    m_liveResize = true;
    if (m_delegate)
        m_delegate->windowDidResize(*this);
    m_liveResize = false;
}

void Panel::setResizable(bool resizable)
{
    m_resizable = resizable;
    // A window that can grow can also fill the screen; flags change only
    // before it shows (a new flag hides a shown window).
    if (m_window && !m_window->isVisible())
        m_window->setWindowFlag(Qt::WindowMaximizeButtonHint, resizable);
    applySize();
}

void Panel::applySize()
{
    if (!m_window)
        return;
    const QSize size = bounded(m_size);
    if (size != m_window->size()) {
        if (m_pendingSizes.size() >= 8)
            m_pendingSizes.erase(m_pendingSizes.begin());
        m_pendingSizes.push_back(size);
    }
    ++m_applying;
    if (m_resizable) {
        // Limits are loosened first and set after the resize, so that
        // neither clamps the window to a size nobody asked for.
        m_window->setMinimumSize(1, 1);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_window->resize(size);  // a top-level resize keeps the top-left corner
        m_window->setMinimumSize(bounded(QSizeF(0, 0)));
        m_window->setMaximumSize(bounded(QSizeF(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
    } else {
        m_window->setFixedSize(size);
    }
    --m_applying;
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

namespace {
// From a global never freed: what is still held as the process ends stays.
std::vector<std::shared_ptr<void>>& heldContainers()
{
    static auto* held = new std::vector<std::shared_ptr<void>>;
    return *held;
}
}  // namespace

void releaseOnNextPass(std::shared_ptr<void> held)
{
    if (!held)
        return;
    if (!QCoreApplication::instance())
        return;  // freed here, as nothing else runs after
    std::vector<std::shared_ptr<void>>& list = heldContainers();
    const bool passAsked = !list.empty();
    list.push_back(std::move(held));
    if (!passAsked)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &releaseHeldContainers, Qt::QueuedConnection);
}

void releaseHeldContainers()
{
    // Taken out first: a container going may let go of another.
    while (!heldContainers().empty()) {
        std::vector<std::shared_ptr<void>> going;
        going.swap(heldContainers());
    }
}

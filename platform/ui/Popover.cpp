#include "platform/ui/Popover.h"

#include "platform/ui/ViewController.h"
#include "platform/ui/WindowShape.h"

#include <QBackingStore>
#include <QPaintEngine>
#include <QCloseEvent>
#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

constexpr double kMargin = 6;        // between the frame's edge and the content
constexpr double kGap = 4;           // between the positioning rectangle and the frame
constexpr double kWindowMargin = 8;  // kept clear between the frame and the window's edges
constexpr double kCornerRadius = 5;

QPainterPath frameOutline(const QRectF& rect)
{
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    return path;
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// Raised above the window: lighter than its background in either palette,
// so the popover reads as floating even where no shadow shows.
QColor raisedFill(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    if (isDark(palette))
        return window.lighter(140);
    return QColor::fromRgbF(0.7f + 0.3f * window.redF(), 0.7f + 0.3f * window.greenF(),
                            0.7f + 0.3f * window.blueF());
}

// An edge that stands well apart from both the fill and the window.
QColor edgeColor(const QPalette& palette)
{
    return isDark(palette) ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 120);
}

QPalette forcedPalette(bool dark)
{
    QPalette palette;
    const auto set = [&](QPalette::ColorRole role, QColor color) {
        palette.setColor(QPalette::All, role, color);
    };
    if (dark) {
        set(QPalette::Window, QColor(40, 40, 40));
        set(QPalette::WindowText, QColor(235, 235, 235));
        set(QPalette::Base, QColor(28, 28, 28));
        set(QPalette::AlternateBase, QColor(48, 48, 48));
        set(QPalette::Text, QColor(235, 235, 235));
        set(QPalette::Button, QColor(58, 58, 58));
        set(QPalette::ButtonText, QColor(235, 235, 235));
        set(QPalette::PlaceholderText, QColor(150, 150, 150));
        set(QPalette::Highlight, QColor(47, 101, 202));
        set(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    } else {
        set(QPalette::Window, QColor(236, 236, 236));
        set(QPalette::WindowText, Qt::black);
        set(QPalette::Base, Qt::white);
        set(QPalette::AlternateBase, QColor(245, 245, 245));
        set(QPalette::Text, Qt::black);
        set(QPalette::Button, QColor(236, 236, 236));
        set(QPalette::ButtonText, Qt::black);
        set(QPalette::Highlight, QColor(48, 140, 198));
        set(QPalette::HighlightedText, Qt::white);
    }
    return palette;
}

class PopoverFrame final : public QFrame {
public:
    explicit PopoverFrame(Popover* popover) : m_popover(popover)
    {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Stroking the antialiased outline costs more than everything the
        // contents draw; it is drawn once per size, scale and palette.
        const double ratio = devicePixelRatioF();
        const QColor fill = raisedFill(palette());
        const QColor edge = edgeColor(palette());
        if (m_background.isNull() || m_background.size() != (QSizeF(size()) * ratio).toSize()
            || m_background.devicePixelRatio() != ratio || fill != m_fill || edge != m_edge) {
            m_background = QPixmap((QSizeF(size()) * ratio).toSize());
            m_background.setDevicePixelRatio(ratio);
            m_background.fill(Qt::transparent);
            QPainter p(&m_background);
            p.setRenderHint(QPainter::Antialiasing);
            const QPainterPath path = frameOutline(rect());
            p.fillPath(path, fill);
            p.setPen(QPen(edge, 1));
            p.drawPath(path);
            p.end();
            m_fill = fill;
            m_edge = edge;
            m_band = edgeBand(fill, ratio);
        }
        // Only the ring along the edges holds translucent pixels; inside it
        // the fill is opaque and is filled, not blended.
        const int ring = int(std::ceil(kCornerRadius)) + 2;
        const QRect inside = rect().adjusted(ring, ring, -ring, -ring);
        QPainter p(this);
        if (QBackingStore* store = backingStore(); store && p.paintEngine()->paintDevice() == store->paintDevice())
            drawnInWindow = true;
        if (inside.isEmpty() || fill.alpha() != 255 || ratio != std::round(ratio)) {
            p.drawPixmap(0, 0, m_background);
            return;
        }
        // The top and bottom strips hold the corners and are blended whole;
        // down the sides only the band the outline touches is, the rest is
        // the fill.
        const int w = width();
        const int h = height();
        const int band = m_band;
        p.fillRect(QRect(band, ring, w - 2 * band, h - 2 * ring), fill);
        const QRect strips[] = {QRect(0, 0, w, ring), QRect(0, h - ring, w, ring), QRect(0, ring, band, h - 2 * ring),
                                QRect(w - band, ring, band, h - 2 * ring)};
        for (const QRect& strip : strips)
            if (!strip.isEmpty())
                p.drawPixmap(strip, m_background, QRectF(QPointF(strip.topLeft()) * ratio, QSizeF(strip.size()) * ratio).toRect());
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        updateShape();
    }

public:
    // Whether the window's drawing may hold it: it was drawn into the
    // window's backing store (a grab draws it elsewhere), or the window
    // drew anything while it was shown.
    bool drawnInWindow = false;

    // In its own window the corners would show black without compositing.
    void updateShape()
    {
        if (isWindow()) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
            shapeTranslucentWindow(this, shape);
        } else {
            clearMask();
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            m_popover->cancelOperation();
            return;
        }
        QFrame::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // The user closed the tool window.
        if (m_popover->isShown())
            m_popover->close();
        QFrame::closeEvent(event);
    }

private:
    // How far in from each straight edge the background differs from the
    // opaque fill, in whole widget pixels, at most the corner ring.
    int edgeBand(const QColor& fill, double ratio) const
    {
        const int ring = int(std::ceil(kCornerRadius)) + 2;
        const QImage image = m_background.toImage();
        const int w = image.width();
        const int h = image.height();
        const int deep = int(std::round(ring * ratio));
        if (w <= 2 * deep || h <= 2 * deep || ratio != std::round(ratio))
            return ring;
        const QRgb opaque = fill.rgba();
        int band = 0;  // device pixels
        for (int i = 0; i < deep; ++i) {
            const QRgb across[] = {image.pixel(w / 2, i), image.pixel(w / 2, h - 1 - i), image.pixel(i, h / 2),
                                   image.pixel(w - 1 - i, h / 2)};
            for (const QRgb pixel : across)
                if (pixel != opaque)
                    band = i + 1;
        }
        return std::min(ring, int(std::ceil(band / ratio)));
    }

    Popover* m_popover;
    QPixmap m_background;
    int m_band = 0;
    QColor m_fill;
    QColor m_edge;
};

QPointF beside(const QRectF& anchor, QSizeF size, int edge)
{
    switch (edge) {
    case Popover::LeftEdge: return {anchor.left() - kGap - size.width(), anchor.center().y() - size.height() / 2};
    case Popover::RightEdge: return {anchor.right() + kGap, anchor.center().y() - size.height() / 2};
    case Popover::TopEdge: return {anchor.center().x() - size.width() / 2, anchor.top() - kGap - size.height()};
    default: return {anchor.center().x() - size.width() / 2, anchor.bottom() + kGap};
    }
}

bool fits(QPointF p, QSizeF size, int edge, const QRectF& area)
{
    switch (edge) {
    case Popover::LeftEdge: return p.x() >= area.left();
    case Popover::RightEdge: return p.x() + size.width() <= area.right();
    case Popover::TopEdge: return p.y() >= area.top();
    default: return p.y() + size.height() <= area.bottom();
    }
}

// The overlay's parent: the window, or a main window's central widget when
// the frame lies within it. Showing or hiding a child invalidates its
// parent's layout, and a main window lays out and animates every toolbar
// again for it; a central widget without a layout has nothing to redo.
QWidget* overlayParent(QWidget* window, const QRect& frame)
{
    if (auto* main = qobject_cast<QMainWindow*>(window))
        if (QWidget* central = main->centralWidget(); central && !central->layout() && central->isVisible()
                                                      && QRect(central->mapTo(window, QPoint()), central->size())
                                                             .contains(frame))
            return central;
    return window;
}

} // namespace

Popover::Popover(QObject* parent) : QObject(parent) {}

Popover::~Popover()
{
    detachContent();
    delete m_frame.data();
}

void Popover::setContentViewController(std::shared_ptr<ViewController> controller)
{
    if (controller == m_content)
        return;
    detachContent();
    m_content = std::move(controller);
    if (m_shown)
        place();
}

void Popover::setContentSize(QSizeF size)
{
    QSizeF most(4096, 4096);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        most = screen->availableGeometry().size();
    m_contentSize = size.expandedTo(QSizeF(1, 1)).boundedTo(most);
    if (m_shown)
        place();
}

void Popover::setAppearance(Appearance appearance)
{
    m_appearance = appearance;
    applyAppearance();
}

void Popover::applyAppearance()
{
    if (!m_frame)
        return;
    if (m_appearance == Appearance::Inherited) {
        m_frame->setPalette(QPalette());
        m_frame->setAttribute(Qt::WA_SetPalette, false);
    } else {
        m_frame->setPalette(forcedPalette(m_appearance == Appearance::Dark));
    }
}

void Popover::setPassesMouseEvents(bool passes)
{
    m_passesMouseEvents = passes;
    if (m_frame)
        m_frame->setAttribute(Qt::WA_TransparentForMouseEvents, passes);
}

QWidget* Popover::positioningWindow() const { return m_view ? m_view->window() : nullptr; }

QWidget* Popover::frameWidget() const { return m_frame; }

void Popover::showRelativeTo(const QRectF& rect, QWidget* view, int edge)
{
    if (!view)
        return;
    if (m_window && m_window != view->window())
        m_window->removeEventFilter(this);
    if (m_view && m_view != view)
        m_view->removeEventFilter(this);
    m_view = view;
    m_window = view->window();
    m_rect = rect;
    m_edge = edge;
    m_view->installEventFilter(this);
    m_window->installEventFilter(this);
    const bool opening = !m_shown;
    m_shown = true;
    place();
    // Focus moves in when it opens, never when it is only placed again.
    if (opening && !m_passesMouseEvents && m_frame) {
        QWidget* focus = QApplication::focusWidget();
        m_focusBefore = focus && focus != m_frame && !m_frame->isAncestorOf(focus) ? focus : nullptr;
        m_frame->setFocus(Qt::PopupFocusReason);
    }
}

void Popover::setPositioningRect(const QRectF& rect)
{
    m_rect = rect;
    if (m_shown)
        place();
}

void Popover::place()
{
    if (!m_view || !m_window)
        return;
    const QSizeF size = m_contentSize + QSizeF(2 * kMargin, 2 * kMargin);
    const bool tool = size.width() > m_window->width() - 2 * kWindowMargin
                      || size.height() > m_window->height() - 2 * kWindowMargin;
    QRectF anchor(m_view->mapTo(m_window, m_rect.topLeft()), m_rect.size());
    QRectF area = QRectF(QPointF(), m_window->size()).adjusted(kWindowMargin, kWindowMargin, -kWindowMargin,
                                                                  -kWindowMargin);
    if (tool) {
        anchor.moveTopLeft(m_view->mapToGlobal(m_rect.topLeft()));
        const QScreen* screen = m_window->screen();
        area = screen ? QRectF(screen->availableGeometry()) : QRectF(0, 0, 4096, 4096);
    }
    int edge = m_edge;
    QPointF at = beside(anchor, size, edge);
    if (!fits(at, size, edge, area)) {
        const int opposite = (edge + 2) % 4;
        const QPointF other = beside(anchor, size, opposite);
        if (fits(other, size, opposite, area)) {
            edge = opposite;
            at = other;
        }
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    m_shownEdge = edge;

    if (!m_frame) {
        m_frame = new PopoverFrame(this);
        applyAppearance();
    }
    QRect frame = QRectF(at, size).toRect();
    QWidget* parent = tool ? m_window.data() : overlayParent(m_window, frame);
    if (m_frame->parentWidget() != parent || tool != m_inToolWindow) {
        // A field being typed in keeps the focus across the move.
        QPointer<QWidget> focus = QApplication::focusWidget();
        if (focus && !m_frame->isAncestorOf(focus))
            focus = nullptr;
        m_frame->setParent(parent, tool ? Qt::Tool : Qt::Widget);
        m_frame->setAttribute(Qt::WA_TransparentForMouseEvents, m_passesMouseEvents && !tool);
        if (focus && m_shown)
            m_frame->show(), focus->setFocus(Qt::OtherFocusReason);
    }
    if (!tool && parent != m_window)
        frame.translate(-parent->mapTo(m_window, QPoint()));
    m_inToolWindow = tool;
    if (m_content) {
        QWidget* content = m_content->view();
        if (content->parentWidget() != m_frame)
            content->setParent(m_frame);
        content->setGeometry(QRectF(QPointF(kMargin, kMargin), m_contentSize).toRect());
        content->show();
    }
    m_frame->setGeometry(frame);
    static_cast<PopoverFrame*>(m_frame.data())->updateShape();
    m_frame->show();
    m_frame->raise();
}

void Popover::detachContent()
{
    if (m_content && m_content->isViewLoaded() && m_frame && m_content->view()->parentWidget() == m_frame) {
        m_content->view()->hide();
        m_content->view()->setParent(nullptr);
    }
}

void Popover::close()
{
    if (!m_shown)
        return;
    m_shown = false;
    if (m_delegate)
        m_delegate->popoverWillClose(*this);
    if (m_frame) {
        returnFocus();
        auto* frame = static_cast<PopoverFrame*>(m_frame.data());
        if (!frame->drawnInWindow && !m_inToolWindow) {
            // Not drawn into the window yet: the window's pixels under it
            // are still those it shows, with nothing to draw again.
            frame->setUpdatesEnabled(false);
            frame->hide();
            frame->setUpdatesEnabled(true);
        } else {
            frame->hide();
        }
        frame->drawnInWindow = false;
    }
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_view)
        m_view->removeEventFilter(this);
}

// Focus inside goes back to where it was before the popover opened, or
// nowhere: hiding it with the focus inside would hand the focus to the next
// widget of the window's focus chain, found by walking the chain.
void Popover::returnFocus()
{
    QWidget* focus = QApplication::focusWidget();
    if (m_inToolWindow || !focus || (focus != m_frame && !m_frame->isAncestorOf(focus)))
        return;
    QWidget* before = m_focusBefore;
    m_focusBefore = nullptr;
    if (before && before->isVisible() && before->isEnabled() && before->window() == m_frame->window())
        before->setFocus(Qt::OtherFocusReason);
    else
        focus->clearFocus();
}

void Popover::performClose(QObject*) { close(); }

void Popover::cancelOperation()
{
    if (m_content && m_content->cancelOperation())
        return;
    performClose(nullptr);
}

bool Popover::eventFilter(QObject* watched, QEvent* event)
{
    if (m_shown && watched == m_window && event->type() == QEvent::UpdateRequest && m_frame)
        static_cast<PopoverFrame*>(m_frame.data())->drawnInWindow = true;
    if (m_shown && (watched == m_window || watched == m_view)
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return QObject::eventFilter(watched, event);
}

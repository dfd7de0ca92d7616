#include "project/window/SavedFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace SavedFrame {

namespace {

int primaryScreenHeight()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

QMargins decorationMargins(const QWidget& window)
{
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

QRect innerRect(const QRect& frame, const QMargins& margins)
{
    return QRect(frame.x() + margins.left(), frame.y() + margins.top(),
                 std::max(1, frame.width() - margins.left() - margins.right()),
                 std::max(1, frame.height() - margins.top() - margins.bottom()));
}

QRect fittedFrame(QRect frame, const QRect& area)
{
    frame.setSize(frame.size().boundedTo(area.size()));
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - frame.height() + 1));
    return frame;
}

// Waits for the window's decorations, which the window system tells only
// after the window is shown (a window manager some time later), and then
// fits the window inside the saved frame. A window manager that frames the
// window where it stands moves and resizes nothing: its frame is known by
// the time the window is first exposed.
// Without a saved frame it keeps the window's own frame, moved and made
// smaller only as far as puts it whole on its screen's free area.
class FrameCorrection : public QObject {
public:
    FrameCorrection(QWidget& window, const std::optional<QRect>& outer)
        : QObject(&window), m_window(window), m_outer(outer)
    {
        // Only the last frame set counts.
        delete window.findChild<QObject*>(name(), Qt::FindDirectChildrenOnly);
        setObjectName(name());
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QWindow* handle = m_window.windowHandle();
        if (watched != &m_window && (!handle || watched != handle))
            return false;
        switch (event->type()) {
        case QEvent::Show:
            if (handle && m_watchedHandle != handle) {
                handle->installEventFilter(this);
                m_watchedHandle = handle;
            }
            break;
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            break;
        default:
            return false;
        }
        if (!m_window.isVisible())
            return false;
        // A maximized or full-screen window keeps the size it was given.
        if (m_window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            finish();
            return false;
        }
        const QMargins margins = decorationMargins(m_window);
        if (margins.isNull())
            return false;
        if (m_outer) {
            m_window.setGeometry(innerRect(*m_outer, margins));
        } else if (const QScreen* screen = m_window.screen()) {
            const QRect area = screen->availableGeometry();
            if (const QRect frame = m_window.frameGeometry(); !area.contains(frame))
                m_window.setGeometry(innerRect(fittedFrame(frame, area), margins));
        }
        finish();
        return false;
    }

private:
    static QString name() { return QStringLiteral("sonavelFrameCorrection"); }
    void finish()
    {
        m_window.removeEventFilter(this);
        if (m_watchedHandle)
            m_watchedHandle->removeEventFilter(this);
        setObjectName(QString());
        deleteLater();
    }

    QWidget& m_window;
    std::optional<QRect> m_outer;
    QPointer<QWindow> m_watchedHandle;
};

} // namespace

QString string(const QRect& frame, const QRect& screenArea, int primaryHeight)
{
    auto yUp = [primaryHeight](const QRect& r) { return primaryHeight - (r.y() + r.height()); };
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 ")
        .arg(frame.x())
        .arg(yUp(frame))
        .arg(frame.width())
        .arg(frame.height())
        .arg(screenArea.x())
        .arg(yUp(screenArea))
        .arg(screenArea.width())
        .arg(screenArea.height());
}

bool parse(const QString& text, int primaryHeight, QRect* frame)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toDouble(&ok);
        // Far beyond any screen: such numbers would overflow the integer frame.
        if (!ok || !std::isfinite(v[i]) || std::abs(v[i]) > 1e6)
            return false;
    }
    if (v[2] < 1 || v[3] < 1)
        return false;
    const int x = int(std::lround(v[0])), w = int(std::lround(v[2])), h = int(std::lround(v[3]));
    const int y = primaryHeight - int(std::lround(v[1])) - h;
    if (frame)
        *frame = QRect(x, y, w, h);
    return true;
}

QString stringForWindow(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    return string(frame, area, primaryScreenHeight());
}

bool setWindowFrame(QWidget& window, const QString& text)
{
    QRect frame;
    if (!parse(text, primaryScreenHeight(), &frame))
        return false;
    const QScreen* home = nullptr;
    int overlap = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(frame);
        if (!shared.isEmpty() && shared.width() * shared.height() > overlap) {
            overlap = shared.width() * shared.height();
            home = screen;
        }
    }
    if (!home)
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            const QRect area = primary->availableGeometry();
            frame.setSize(frame.size().boundedTo(area.size()));
            frame.moveTopLeft(area.topLeft());
        }
    if (home) {
        // A frame saved on a larger screen (or at a smaller scale) fits its
        // screen and keeps its top edge, with the menus, reachable.
        const QRect area = home->availableGeometry();
        if (frame.width() > area.width() || frame.height() > area.height())
            frame = fittedFrame(frame, area);
        else if (frame.top() < area.top()) {
            frame.moveTop(area.top());
        }
    }
    // The string holds the outer frame; the window's geometry is inside it.
    // A window not yet on the screen has no decorations to measure: it takes
    // the whole frame until the window system tells them.
    const bool measured = window.isVisible();
    const QMargins margins = measured ? decorationMargins(window) : QMargins();
    window.setGeometry(innerRect(frame, margins));
    if (!measured)
        new FrameCorrection(window, frame);
    return true;
}

void keepOnScreen(QWidget& window)
{
    // A saved frame's own correction fits the window already.
    if (window.findChild<QObject*>(QStringLiteral("sonavelFrameCorrection"), Qt::FindDirectChildrenOnly))
        return;
    new FrameCorrection(window, std::nullopt);
}

void moveOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!window.isVisible() || !screen)
        return;
    const QRect area = screen->availableGeometry(), frame = window.frameGeometry();
    if (area.contains(frame))
        return;
    const QRect fitted = fittedFrame(frame, area);
    window.move(window.pos() + (fitted.topLeft() - frame.topLeft()));
}

}  // namespace SavedFrame

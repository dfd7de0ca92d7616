#include "project/window/SavedFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace SavedFrame {

namespace {

int primaryScreenHeight()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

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
        if (frame.width() > area.width() || frame.height() > area.height()) {
            frame.setSize(frame.size().boundedTo(area.size()));
            frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width() + 1));
            frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - frame.height() + 1));
        } else if (frame.top() < area.top()) {
            frame.moveTop(area.top());
        }
    }
    // The string holds the outer frame; the window's geometry is inside it.
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    const int left = inner.x() - outer.x(), top = inner.y() - outer.y();
    const int right = outer.right() - inner.right(), bottom = outer.bottom() - inner.bottom();
    window.setGeometry(frame.x() + left, frame.y() + top, std::max(1, frame.width() - left - right),
                       std::max(1, frame.height() - top - bottom));
    return true;
}

}  // namespace SavedFrame

/*
 * Turns Qt's wheel and pinch events into MouseEvent values, maps modifiers between Qt's bits and
 * the stored flag bits, and writes an event as a text line that can be read back. The flag and
 * text conversions both run over kModifierKeys, so a key added to that table reaches them
 * together. The factories return nothing for an event they don't take, and fromLine returns
 * nothing for a line it can't parse. The event last given to setCurrent is kept as a copy in one
 * static for the whole program.
 */
#include "platform/ui/MouseEvent.h"

#include <QNativeGestureEvent>
#include <QStringList>
#include <QWheelEvent>

#include <array>
#include <utility>

quint64 modifierFlags(Qt::KeyboardModifiers modifiers)
{
    // Modifiers without a row in the table, such as the keypad bit, are dropped. Shift with
    // Command gives bits 17 and 20, that is 131072 + 1048576 = 1179648.
    quint64 flags = 0;
    for (const ModifierKey& key : kModifierKeys)
        if (modifiers & key.qt)
            flags |= key.flag;
    return flags;
}

Qt::KeyboardModifiers modifiersFromFlags(quint64 flags)
{
    Qt::KeyboardModifiers modifiers;
    for (const ModifierKey& key : kModifierKeys)
        if (flags & key.flag)
            modifiers |= key.qt;
    return modifiers;
}

bool MouseEvent::isDrag() const
{
    return type == Type::LeftMouseDragged || type == Type::RightMouseDragged || type == Type::OtherMouseDragged;
}

namespace {

// Empty until the first setCurrent. Nothing locks it, so keep its use to one thread.
std::optional<MouseEvent> s_current;

// Must stay in the order of MouseEvent::Type: toLine indexes it by enumerator and fromLine turns a
// position back into one. Renaming an entry makes lines already written with the old name
// unreadable.
constexpr std::array<const char*, 13> kTypeNames = {
    "down", "up", "dragged", "rightDown", "rightUp", "rightDragged", "otherDown", "otherUp", "otherDragged",
    "moved", "wheel", "magnify", "periodic",
};
// In the order of MouseEvent::Phase, for the same reason.
constexpr std::array<const char*, 4> kPhaseNames = {"none", "began", "changed", "ended"};

// Twelve significant digits, so a third becomes 0.333333333333 and a round trip through text can
// lose the last bits of a double.
QString number(double v) { return QString::number(v, 'g', 12); }

} // namespace

std::optional<MouseEvent> MouseEvent::current() { return s_current; }
void MouseEvent::setCurrent(const MouseEvent& event) { s_current = event; }

std::optional<MouseEvent> MouseEvent::fromWheel(const QWheelEvent& event, QPointF point, double timestamp)
{
    if (event.phase() == Qt::ScrollMomentum)
        return std::nullopt;
    MouseEvent e;
    e.type = Type::ScrollWheel;
    e.point = point;
    e.buttons = event.buttons();
    e.modifiers = event.modifiers();
    e.timestamp = timestamp;
    if (!event.pixelDelta().isNull()) {
        e.hasPreciseScrollingDeltas = true;
        e.deltaX = event.pixelDelta().x();
        e.deltaY = event.pixelDelta().y();
        switch (event.phase()) {
        case Qt::ScrollBegin: e.phase = Phase::Began; break;
        case Qt::ScrollEnd: e.phase = Phase::Ended; break;
        default: e.phase = Phase::Changed; break;
        }
    } else {
        // One notch of a classic wheel is 120 units, so an angle of -240 becomes -2 lines. Finer
        // wheels give fractions.
        e.deltaX = event.angleDelta().x() / 120.0;
        e.deltaY = event.angleDelta().y() / 120.0;
        // X servers send Shift with the wheel as vertical steps; the bars
        // read Shift with the wheel as horizontal scrolling.
        if ((e.modifiers & Modifier::Shift) && e.deltaX == 0)
            std::swap(e.deltaX, e.deltaY);
    }
    return e;
}

std::optional<MouseEvent> MouseEvent::fromGesture(const QNativeGestureEvent& event, QPointF point, double timestamp)
{
    if (event.gestureType() != Qt::ZoomNativeGesture)
        return std::nullopt;
    MouseEvent e;
    e.type = Type::Magnify;
    e.point = point;
    e.modifiers = event.modifiers();
    e.magnification = event.value();
    e.timestamp = timestamp;
    return e;
}

QString MouseEvent::toLine() const
{
    QStringList mods;
    for (const ModifierKey& key : kModifierKeys)
        if (modifiers & key.qt)
            mods << QLatin1String(key.name);
    // A left press might read "12.5 down x=10 y=20 buttons=1 mods=shift+command clicks=1 dx=0
    // dy=0". The time and type come first because fromLine finds them by position.
    QString line = number(timestamp) + QLatin1Char(' ') + QLatin1String(kTypeNames[std::size_t(type)])
                   + QStringLiteral(" x=") + number(point.x()) + QStringLiteral(" y=") + number(point.y())
                   + QStringLiteral(" buttons=") + QString::number(int(buttons))
                   + QStringLiteral(" mods=") + (mods.isEmpty() ? QStringLiteral("none") : mods.join(QLatin1Char('+')))
                   + QStringLiteral(" clicks=") + QString::number(clickCount) + QStringLiteral(" dx=") + number(deltaX)
                   + QStringLiteral(" dy=") + number(deltaY);
    if (type == Type::ScrollWheel)
        line += QStringLiteral(" precise=") + QString::number(int(hasPreciseScrollingDeltas)) + QStringLiteral(" phase=")
                + QLatin1String(kPhaseNames[std::size_t(phase)]);
    if (type == Type::Magnify)
        line += QStringLiteral(" magnification=") + number(magnification);
    return line;
}

std::optional<MouseEvent> MouseEvent::fromLine(const QString& line)
{
    const QStringList parts = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return std::nullopt;
    MouseEvent e;
    bool ok = false;
    e.timestamp = parts[0].toDouble(&ok);
    if (!ok)
        return std::nullopt;
    const auto type = std::find_if(kTypeNames.begin(), kTypeNames.end(),
                                   [&](const char* n) { return parts[1] == QLatin1String(n); });
    if (type == kTypeNames.end())
        return std::nullopt;
    e.type = Type(type - kTypeNames.begin());
    // The fields may come in any order. A missing one keeps its default and an unknown key is
    // skipped, but a part without '=' rejects the whole line. A number that can't be read becomes
    // 0.
    for (qsizetype i = 2; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(QLatin1Char('='));
        if (eq < 0)
            return std::nullopt;
        const QString key = parts[i].left(eq), value = parts[i].mid(eq + 1);
        if (key == QLatin1String("x"))
            e.point.setX(value.toDouble());
        else if (key == QLatin1String("y"))
            e.point.setY(value.toDouble());
        else if (key == QLatin1String("buttons"))
            e.buttons = Qt::MouseButtons(value.toInt());
        else if (key == QLatin1String("mods")) {
            // "none" matches no name in the table and so leaves the modifiers empty.
            for (const QString& name : value.split(QLatin1Char('+')))
                for (const ModifierKey& k : kModifierKeys)
                    if (name == QLatin1String(k.name))
                        e.modifiers |= k.qt;
        } else if (key == QLatin1String("clicks"))
            e.clickCount = value.toInt();
        else if (key == QLatin1String("dx"))
            e.deltaX = value.toDouble();
        else if (key == QLatin1String("dy"))
            e.deltaY = value.toDouble();
        else if (key == QLatin1String("precise"))
            e.hasPreciseScrollingDeltas = value == QLatin1String("1");
        else if (key == QLatin1String("phase")) {
            for (std::size_t p = 0; p < kPhaseNames.size(); ++p)
                if (value == QLatin1String(kPhaseNames[p]))
                    e.phase = Phase(p);
        } else if (key == QLatin1String("magnification"))
            e.magnification = value.toDouble();
    }
    return e;
}

#pragma once
// Pointer events as the interface code reads them: points in the host's y-up
// coordinates, Cocoa's delta signs, click counts 1-3 counted by the host, and
// the one modifier table (Command -> Ctrl, Option -> Alt, Control -> Meta).

#include <QPointF>
#include <QString>

#include <optional>

class QNativeGestureEvent;
class QWheelEvent;

// The modifier keys the interface code names, as Qt reports them.
namespace Modifier {
inline constexpr Qt::KeyboardModifier Shift = Qt::ShiftModifier;
inline constexpr Qt::KeyboardModifier Control = Qt::MetaModifier;
inline constexpr Qt::KeyboardModifier Option = Qt::AltModifier;
inline constexpr Qt::KeyboardModifier Command = Qt::ControlModifier;
} // namespace Modifier

// The table behind the names above and the modifier-flag bits stored data
// and key equivalents use (Shift bit 17, Control 18, Option 19, Command 20).
struct ModifierKey {
    const char* name;
    quint64 flag;
    Qt::KeyboardModifier qt;
};
inline constexpr ModifierKey kModifierKeys[] = {
    {"shift", quint64(1) << 17, Modifier::Shift},
    {"control", quint64(1) << 18, Modifier::Control},
    {"option", quint64(1) << 19, Modifier::Option},
    {"command", quint64(1) << 20, Modifier::Command},
};
quint64 modifierFlags(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers modifiersFromFlags(quint64 flags);

struct MouseEvent {
    enum class Type {
        LeftMouseDown,
        LeftMouseUp,
        LeftMouseDragged,
        RightMouseDown,
        RightMouseUp,
        RightMouseDragged,
        OtherMouseDown,
        OtherMouseUp,
        OtherMouseDragged,
        MouseMoved,
        ScrollWheel,
        Magnify,
        Periodic,
    };
    // Scroll gestures (trackpads) have a phase; classic wheel events none.
    enum class Phase { None, Began, Changed, Ended };

    Type type = Type::MouseMoved;
    QPointF point;  // in the host's y-up coordinates
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    int clickCount = 0;  // 1-3 on presses and releases
    // Drags: the movement since the previous event, x to the right and y
    // downwards. Wheel: scrolling deltas, positive when the wheel turns up or
    // left; pixels for gestures (hasPreciseScrollingDeltas), else lines.
    double deltaX = 0;
    double deltaY = 0;
    bool hasPreciseScrollingDeltas = false;
    Phase phase = Phase::None;
    double magnification = 0;  // pinch: the change of scale in this event
    double timestamp = 0;      // UiClock time

    bool isShiftKeyDown() const { return modifiers & Modifier::Shift; }
    bool isControlKeyDown() const { return modifiers & Modifier::Control; }
    bool isOptionKeyDown() const { return modifiers & Modifier::Option; }
    bool isCommandKeyDown() const { return modifiers & Modifier::Command; }
    bool isDrag() const;

    // The event being handled now, else the last one handled (none before
    // the first); the application's "current event".
    static std::optional<MouseEvent> current();
    static void setCurrent(const MouseEvent& event);

    // Wheel and pinch, normalized once: pixel deltas for gestures, angle / 120
    // lines for wheels, momentum dropped (no event).
    static std::optional<MouseEvent> fromWheel(const QWheelEvent& event, QPointF point, double timestamp);
    static std::optional<MouseEvent> fromGesture(const QNativeGestureEvent& event, QPointF point, double timestamp);

    // The event as one text line, and back (the recorder's format).
    QString toLine() const;
    static std::optional<MouseEvent> fromLine(const QString& line);
};

#pragma once
// Drags between our views go through the in-process drag pasteboard
// (Pasteboard::drag()), never through the bytes of a QMimeData: the model
// writes objects there with their writers kept, and index paths resolve only
// to those writers. The QMimeData a drag carries names the pasteboard's
// types plus a marker (process id and the pasteboard's change count), so a
// drop reads the drag pasteboard only while it still holds what that drag
// wrote; from anywhere else a drop gives only local files (text/uri-list).
//
// Which operations a drop may perform comes from the modifier keys held at
// validation and drop time, never from Qt's proposed action: Option copies,
// Command asks for the generic operation, neither leaves all open.
// Validation and acceptance are plain functions of a DropInfo, so tests and
// fuzzers call them without a drag.

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class Pasteboard;
class QDropEvent;
class QMimeData;

// The Cocoa operation bits.
namespace DragOperation {
inline constexpr quint64 None = 0;
inline constexpr quint64 Copy = 1;
inline constexpr quint64 Link = 2;
inline constexpr quint64 Generic = 4;
inline constexpr quint64 Private = 8;
inline constexpr quint64 Move = 16;
inline constexpr quint64 Delete = 32;
inline constexpr quint64 Every = ~quint64(0);
} // namespace DragOperation

struct DropInfo {
    // The drag pasteboard for our own drags, else a new one holding one item
    // of fileURLType per local file.
    std::shared_ptr<Pasteboard> pasteboard;
    // The widget the drag began in; none for a drag from outside.
    QPointer<QWidget> source;
    // DragOperation bits the modifier keys leave.
    quint64 operationMask = DragOperation::Every;
    // In the target widget's coordinates.
    QPointF point;
    // Set by a validation that wants the dragged image to slide to its place.
    bool animatesToDestination = false;
    // The modifier keys the mask was made from (Shift snaps on some targets).
    Qt::KeyboardModifiers modifiers = {};
};

namespace DragBridge {

// One item per dropped local file: the file's URL as UTF-8.
inline const QString fileURLType = QStringLiteral("public.file-url");
inline const QString markerType = QStringLiteral("application/x-sonavel-drag-marker");

// Option: copy; Command: generic; Option and Command: link; none: every.
quint64 operationMaskForModifiers(Qt::KeyboardModifiers modifiers);
// The Qt action standing for one chosen operation (none for None).
Qt::DropAction dropActionForOperation(quint64 operation);

// The types of the drag pasteboard plus the marker of its present contents.
QMimeData* mimeDataForDragPasteboard();
// Whether the data carries the marker of the drag pasteboard as it is now.
bool isCurrentDrag(const QMimeData* data);
// The drop's pasteboard, source, mask (from the modifiers held now) and point.
DropInfo dropInfo(const QMimeData* data, QObject* source, QPointF point);

// Runs a drag of what the drag pasteboard holds from `source`; the answer is
// the operation the target performed (None when refused or cancelled).
// Blocks in Qt's drag loop, as QDrag::exec does.
quint64 runDrag(QWidget* source, const QPixmap& image, QPoint hotSpot);

// Makes a widget a drop target: `validate` answers an operation (None
// refuses) on every enter and move, `accept` performs the drop and says
// whether the model changed. Both receive the point in the widget's
// coordinates. `exited` runs when a drag leaves or ends elsewhere.
class DropTarget : public QObject {
    Q_OBJECT
public:
    using Validate = std::function<quint64(DropInfo&)>;
    using Accept = std::function<bool(DropInfo&)>;
    DropTarget(QWidget* widget, Validate validate, Accept accept, std::function<void()> exited = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget;
    Validate m_validate;
    Accept m_accept;
    std::function<void()> m_exited;
};

} // namespace DragBridge

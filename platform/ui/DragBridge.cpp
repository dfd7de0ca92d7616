/*
 * Links the drag pasteboard with Qt's drag and drop in both directions. runDrag() offers the
 * pasteboard's type names with a marker and waits for the result, so the pasteboard has to be
 * filled before it. On the receiving side DropTarget filters a widget's drag events. There
 * dropInfo() uses the marker to tell this program's current drag, whose data is read from the
 * pasteboard, from a foreign one, whose local file URLs are put into a new pasteboard.
 */
#include "platform/ui/DragBridge.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/ui/MouseEvent.h"

#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QSet>
#include <QUrl>

namespace DragBridge {

namespace {

// Process id and change count, such as "4242 17": another process, or a later change of the
// pasteboard, gives a different marker.
QByteArray currentMarker()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + ' ' + QByteArray::number(Pasteboard::drag()->changeCount());
}

} // namespace

quint64 operationMaskForModifiers(Qt::KeyboardModifiers modifiers)
{
    const bool option = modifiers & Modifier::Option;
    const bool command = modifiers & Modifier::Command;
    // Both keys come first, or the single tests below would catch the pair.
    if (option && command)
        return DragOperation::Link;
    if (option)
        return DragOperation::Copy;
    if (command)
        return DragOperation::Generic;
    return DragOperation::Every;
}

Qt::DropAction dropActionForOperation(quint64 operation)
{
    if (operation == DragOperation::None)
        return Qt::IgnoreAction;
    // A mask with several bits yields one action, copy before link; what has neither becomes a
    // move.
    if (operation & DragOperation::Copy)
        return Qt::CopyAction;
    if (operation & DragOperation::Link)
        return Qt::LinkAction;
    return Qt::MoveAction;
}

QMimeData* mimeDataForDragPasteboard()
{
    auto* data = new QMimeData;
    const auto board = Pasteboard::drag();
    // Items may share a type, but the mime data holds each name once.
    QSet<QString> seen;
    for (qsizetype i = 0; i < board->itemCount(); ++i)
        for (const QString& type : board->types(i))
            if (!seen.contains(type)) {
                seen.insert(type);
                // The bytes stay on the pasteboard; the name is for the platform.
                data->setData(type, QByteArray());
            }
    data->setData(markerType, currentMarker());
    return data;
}

bool isCurrentDrag(const QMimeData* data)
{
    return data && data->hasFormat(markerType) && data->data(markerType) == currentMarker();
}

DropInfo dropInfo(const QMimeData* data, QObject* source, QPointF point)
{
    DropInfo info;
    info.point = point;
    info.modifiers = QGuiApplication::keyboardModifiers();
    info.operationMask = operationMaskForModifiers(info.modifiers);
    if (isCurrentDrag(data)) {
        info.pasteboard = Pasteboard::drag();
        info.source = qobject_cast<QWidget*>(source);
        return info;
    }
    // Only local files come across, one item each. Other URLs and plain text leave the pasteboard
    // empty, and info.source is not set.
    info.pasteboard = std::make_shared<Pasteboard>(QStringLiteral("drop"));
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                info.pasteboard->addItem({{fileURLType, url.toString(QUrl::FullyEncoded).toUtf8()}});
    return info;
}

quint64 runDrag(QWidget* source, const QPixmap& image, QPoint hotSpot)
{
    auto* drag = new QDrag(source);
    drag->setMimeData(mimeDataForDragPasteboard());
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(hotSpot);
    }
    // Blocks in an event loop of its own until the drag ends. Qt deletes the QDrag, and the QDrag
    // its mime data.
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
    switch (action) {
    case Qt::CopyAction:
        return DragOperation::Copy;
    case Qt::LinkAction:
        return DragOperation::Link;
    case Qt::MoveAction:
        return DragOperation::Move;
    default:
        return DragOperation::None;
    }
}

DropTarget::DropTarget(QWidget* widget, Validate validate, Accept accept, std::function<void()> exited)
    : QObject(widget), m_widget(widget), m_validate(std::move(validate)), m_accept(std::move(accept)), m_exited(std::move(exited))
{
    // The target is the widget's child, so the filter goes when the widget does.
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
        // Always taken, so that the moves keep coming (Qt follows the enter
        // with a move, which decides).
        static_cast<QDragEnterEvent*>(event)->accept();
        return true;
    case QEvent::DragMove: {
        auto* drop = static_cast<QDragMoveEvent*>(event);
        DropInfo info = dropInfo(drop->mimeData(), drop->source(), drop->position());
        const quint64 operation = m_validate ? m_validate(info) : DragOperation::None;
        // accept() keeps the action set here, where acceptProposedAction() would put the proposed
        // one back.
        drop->setDropAction(dropActionForOperation(operation));
        if (operation == DragOperation::None)
            drop->ignore();
        else
            drop->accept();
        return true;
    }
    case QEvent::DragLeave:
        if (m_exited)
            m_exited();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        DropInfo info = dropInfo(drop->mimeData(), drop->source(), drop->position());
        // Validated anew, since the modifiers may have changed since the last move; m_accept runs
        // only when the answer still allows the drop.
        const quint64 operation = m_validate ? m_validate(info) : DragOperation::None;
        const bool changed = operation != DragOperation::None && m_accept && m_accept(info);
        // Qt sends no DragLeave after a drop, so the exit is reported here, after m_accept and
        // also when the drop was refused.
        if (m_exited)
            m_exited();
        // A drop that changed nothing tells its source so.
        drop->setDropAction(changed ? dropActionForOperation(operation) : Qt::IgnoreAction);
        if (changed)
            drop->accept();
        else
            drop->ignore();
        return true;
    }
    default:
        return false;
    }
}

} // namespace DragBridge

/*
 * Stands between a widget and its painter, replaying a stored pixmap in place of the widget's own
 * painting. Event filters and signal connections on the whole widget tree drop the pixmap when
 * something may have changed, while draw() decides each time whether to paint live, count another
 * unchanged drawing, take the pixmap or reuse it. The pixmap and the count are reset together, so
 * each change starts the count again.
 */
#include "platform/ui/SnapshotEffect.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>

#include <cmath>

SnapshotEffect::SnapshotEffect(QWidget* widget) : QGraphicsEffect(widget), m_widget(widget)
{
    watch(widget);
    widget->setGraphicsEffect(this);
}

// Asks for no repaint itself; the next draw() paints the source directly and counts from zero.
void SnapshotEffect::invalidate()
{
    m_picture = QPixmap();
    m_unchangedDrawings = 0;
}

void SnapshotEffect::watch(QWidget* widget)
{
    // A child that is a window of its own is not drawn as part of this widget, so its events don't
    // matter here.
    if (!widget || widget->isWindow())
        return;
    widget->installEventFilter(this);
    // Values set by code repaint their control without an event.
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        connect(field, &QLineEdit::textChanged, this, &SnapshotEffect::invalidate);
        connect(field, &QLineEdit::selectionChanged, this, &SnapshotEffect::invalidate);
        connect(field, &QLineEdit::cursorPositionChanged, this, &SnapshotEffect::invalidate);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        connect(button, &QAbstractButton::toggled, this, &SnapshotEffect::invalidate);
    } else if (auto* popup = qobject_cast<QComboBox*>(widget)) {
        connect(popup, &QComboBox::currentIndexChanged, this, &SnapshotEffect::invalidate);
        connect(popup, &QComboBox::currentTextChanged, this, &SnapshotEffect::invalidate);
        if (QAbstractItemModel* model = popup->model()) {
            connect(model, &QAbstractItemModel::dataChanged, this, &SnapshotEffect::invalidate);
            connect(model, &QAbstractItemModel::rowsInserted, this, &SnapshotEffect::invalidate);
            connect(model, &QAbstractItemModel::rowsRemoved, this, &SnapshotEffect::invalidate);
            connect(model, &QAbstractItemModel::modelReset, this, &SnapshotEffect::invalidate);
            connect(model, &QAbstractItemModel::layoutChanged, this, &SnapshotEffect::invalidate);
        }
    }
    for (QObject* child : widget->children())
        if (child->isWidgetType())
            watch(static_cast<QWidget*>(child));
}

bool SnapshotEffect::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // Drawing the widget sends paint events through this filter; if they counted as changes,
    // taking the picture would itself reset the count.
    case QEvent::Paint:
    case QEvent::InputMethodQuery:
    case QEvent::MetaCall:
    case QEvent::DeferredDelete:
        break;
    case QEvent::Move:
        // The widget itself moving leaves its picture as it is.
        if (watched != m_widget)
            invalidate();
        break;
    case QEvent::ChildAdded:
        if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
            watch(static_cast<QWidget*>(child));
        invalidate();
        break;
    default:
        invalidate();
        break;
    }
    return QGraphicsEffect::eventFilter(watched, event);
}

bool SnapshotEffect::mustDrawLive() const
{
    // A field being edited blinks its cursor without telling anyone, and a
    // pop-up's box shows itself pressed while its list is open.
    const QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == m_widget || m_widget->isAncestorOf(focus)))
        return true;
    if (const QWidget* popup = QApplication::activePopupWidget())
        if (const QWidget* owner = popup->parentWidget(); owner && (owner == m_widget || m_widget->isAncestorOf(owner)))
            return true;
    return false;
}

void SnapshotEffect::draw(QPainter* painter)
{
    // The picture goes on whole device pixels at the device's own scale.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QTransform device = painter->deviceTransform();
    // Only a plain scale equal to the device ratio, at a whole pixel offset, copies without
    // resampling. At ratio 2, a scale of 2 with offset 31 passes, and offset 30.5 is drawn live.
    const bool aligned = device.type() <= QTransform::TxScale && device.m11() == ratio && device.m22() == ratio
                         && device.dx() == std::round(device.dx()) && device.dy() == std::round(device.dy());
    if (!m_widget || !aligned || mustDrawLive()) {
        // Dropped here too, so no picture from before the live phase is shown after it.
        invalidate();
        drawSource(painter);
        return;
    }
    const QSize size = m_widget->size();
    // Compared in logical size, so a resize or a move to a screen of another ratio takes a new
    // picture.
    if (!m_picture.isNull() && (m_picture.devicePixelRatio() != ratio || m_picture.deviceIndependentSize() != QSizeF(size)))
        invalidate();
    if (m_picture.isNull()) {
        // The first drawing finds 0 and the second 1, both painted directly; the third finds 2 and
        // goes on to take the picture. An empty size never gets that far, as there would be no
        // pixels to hold.
        if (m_unchangedDrawings < 2 || size.isEmpty()) {
            ++m_unchangedDrawings;
            drawSource(painter);
            return;
        }
        // While the widget is drawn here its effect is set aside, so it
        // renders itself and its children as they stand.
        QPixmap picture(size * ratio);
        picture.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined, and the render below leaves out the window
        // background, so unpainted parts must start out transparent.
        picture.fill(Qt::transparent);
        m_widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        // Stored only once rendering is done, so an invalidate() set off by the render can't clear
        // the pixmap being painted.
        m_picture = picture;
    }
    painter->drawPixmap(QPointF(0, 0), m_picture);
}

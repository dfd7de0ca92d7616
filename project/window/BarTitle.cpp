#include "project/window/BarTitle.h"

#include "platform/ui/Painter.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

#include <QPainterPath>

#include <optional>

BarTitle::BarTitle(Bar& bar, QWidget* parent) : DrawnWidget(parent), m_bar(bar)
{
    setDrawing([this](Painter& painter, const QRectF& bounds) { draw(painter, bounds); });
    connect(&bar, &Bar::expandedChanged, this, [this] { setNeedsDisplay(); });
}

BarTitle::~BarTitle() = default;

void BarTitle::mouseDown(const MouseEvent& event)
{
    if (event.clickCount == 2 || event.point.x() < TriangleWidth) {
        m_bar.setExpanded(!m_bar.isExpanded());
        return;
    }
    // A drag that follows the press reorders the bar: the area's session
    // takes this press's events from then on.
    auto reorder = std::make_shared<std::optional<TrackingSession>>();
    TrackingSession session;
    session.dragged = [this, reorder](const MouseEvent& drag) {
        if (*reorder) {
            if ((*reorder)->dragged)
                (*reorder)->dragged(drag);
            return;
        }
        if (ContentArea* area = m_bar.contentArea())
            *reorder = area->beginDragForBar(m_bar, drag);
    };
    session.released = [reorder](const MouseEvent& up) {
        if (*reorder && (*reorder)->released)
            (*reorder)->released(up);
    };
    session.cancelled = [reorder] {
        if (*reorder && (*reorder)->cancelled)
            (*reorder)->cancelled();
    };
    beginTracking(std::move(session));
}

void BarTitle::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::PaletteChange)
        setNeedsDisplay();
    DrawnWidget::changeEvent(event);
}

bool BarTitle::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        setNeedsDisplay();
    return DrawnWidget::event(event);
}

void BarTitle::draw(Painter& painter, const QRectF& b)
{
    const QPalette pal = palette();
    const QColor base = pal.color(QPalette::Button);
    QPainterPath rect;
    rect.addRect(b);
    painter.fillLinearGradient(rect, QPointF(0, 0), QPointF(0, b.height()), {base.darker(108), base.lighter(104)});
    const QColor line = pal.color(QPalette::Mid);
    painter.strokeLine(QPointF(0, 0.5), QPointF(b.width(), 0.5), line, 1);
    painter.strokeLine(QPointF(0, b.height() - 0.5), QPointF(b.width(), b.height() - 0.5), line.lighter(115), 1);
    // The disclosure triangle: right when collapsed, down when expanded.
    QPainterPath triangle;
    const double cx = 10, cy = b.height() / 2;
    if (m_bar.isExpanded()) {
        triangle.moveTo(cx - 4, cy + 2.5);
        triangle.lineTo(cx + 4, cy + 2.5);
        triangle.lineTo(cx, cy - 3.5);
    } else {
        triangle.moveTo(cx - 2.5, cy + 4);
        triangle.lineTo(cx + 3.5, cy);
        triangle.lineTo(cx - 2.5, cy - 4);
    }
    triangle.closeSubpath();
    const QColor text = pal.color(QPalette::ButtonText);
    painter.setAntialiasing(true);
    painter.fillPath(triangle, text);
    QFont font = this->font();
    font.setPointSizeF(11);
    font.setBold(true);
    painter.drawText(QPointF(TriangleWidth + 2, 7), QBLLocalizedString(m_bar.className() + QStringLiteral("_title")), font,
                     text);
}

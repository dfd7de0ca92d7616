/*
 * Lays out, paints and tracks a centred row of icon tabs. Painting, hit testing and tool tips read
 * the frames stored in the items, which are recomputed when a tab is added or the bar's own frame
 * changes. A press writes the items' selected flags at once and starts a tracking session that
 * rewrites them during the drag. The owner hears of the result through the action on release,
 * while a cancelled session puts the earlier flags back.
 */
#include "project/window/TabBar.h"

#include "platform/ui/Painter.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace {


// Bottom to top over `rect` (the starting colour at the bottom).
void fillVertical(Painter& painter, const QRectF& rect, const QList<QColor>& colors, const QList<qreal>& locations = {})
{
    QPainterPath path;
    path.addRect(rect);
    painter.fillLinearGradient(path, QPointF(rect.x(), rect.y()), QPointF(rect.x(), rect.y() + rect.height()), colors,
                               locations);
}

bool inRect(const QRectF& r, QPointF p)
{
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() && p.y() < r.y() + r.height();
}

} // namespace

TabBar::TabBar(QWidget* parent) : DrawnWidget(parent)
{
    setDrawing([this](Painter& painter, const QRectF& bounds) { draw(painter, bounds); });
    connect(this, &LayerHostWidget::frameChanged, this, [this] {
        recalculateItemFrames();
        setNeedsDisplay();
    });
}

TabBar::~TabBar() = default;

QSizeF TabBar::pointSize(const QImage& image)
{
    // Turns pixels into points: an image 40 pixels wide with a ratio of 2 is 20 points wide.
    return QSizeF(image.size()) / image.devicePixelRatio();
}

void TabBar::addItem(const std::shared_ptr<TabBarItem>& item)
{
    if (!item)
        return;
    // The layout reads the size of normalImage here, so set that image before adding the item;
    // after a later change call recalculateItemFrames.
    m_items.append(item);
    recalculateItemFrames();
}

std::shared_ptr<TabBarItem> TabBar::itemForIdentifier(const QString& identifier) const
{
    for (const auto& item : m_items)
        if (item->identifier == identifier)
            return item;
    return nullptr;
}

void TabBar::setSelected(bool selected, const std::shared_ptr<TabBarItem>& item)
{
    if (!item)
        return;
    // Touches this one item: the others keep their flags, so an owner moving the selection must
    // also clear the old tab.
    item->selected = selected;
    setNeedsDisplay();
}

void TabBar::recalculateItemFrames()
{
    // Two 20-point icons in a bar 250 wide starting at 0 give a sum of 78, so x starts at
    // round(125 - 39) = 86. The tabs are 40 wide at 86 and 125, sharing the column from 125 to
    // 126.
    const QRectF b = bounds();
    double sum = 0;
    for (const auto& item : m_items)
        sum += pointSize(item->normalImage).width() + 19;
    // Neighbours share a border column, hence 19 in the sum and 20 per item.
    double x = std::round(b.x() + b.width() / 2 - sum / 2);
    int tag = 0;
    for (const auto& item : m_items) {
        const double w = pointSize(item->normalImage).width() + 20;
        // One point is left free below and above for the lines that draw strokes along the edges.
        item->frame = QRectF(x, 1, w, b.height() - 2);
        item->toolTipTag = tag++;
        x = x + w - 1;
    }
}

QString TabBar::stringForToolTip(int tag) const
{
    for (const auto& item : m_items)
        if (item->toolTipTag == tag)
            return QBLLocalizedString(QStringLiteral("TabBar_%1").arg(item->identifier));
    return QString("");
}

void TabBar::selectAlong(double x)
{
    // Only x counts, so the drag may wander above or below the strip. With two or more tabs, the
    // first also takes what lies to its left and the last what lies to its right, so a drag past
    // either end keeps the end tab selected.
    const qsizetype last = m_items.size() - 1;
    for (qsizetype i = 0; i <= last; ++i) {
        const QRectF f = m_items[i]->frame;
        const double right = f.x() + f.width();
        if (i == 0)
            m_items[i]->selected = x < right;
        else if (i == last)
            m_items[i]->selected = x >= f.x();
        else
            m_items[i]->selected = f.x() <= x && x < right;
    }
}

void TabBar::mouseDown(const MouseEvent& event)
{
    const QPointF point = event.point;
    bool onItem = false;
    for (const auto& item : m_items)
        onItem = onItem || inRect(item->frame, point);
    // A press on no tab would clear every selection the owner keeps.
    if (!onItem)
        return;
    // Saved by position for a cancelled press; the lambda below copies the list, since this local
    // is gone by then.
    QList<bool> before;
    for (const auto& item : m_items) {
        before.append(item->selected);
        item->selected = inRect(item->frame, point);
    }
    m_clicking = true;
    setNeedsDisplay();
    TrackingSession session;
    session.dragged = [this](const MouseEvent& e) {
        selectAlong(e.point.x());
        setNeedsDisplay();
    };
    session.released = [this](const MouseEvent&) {
        // Cleared before the action runs, so isClicking is already false for the owner.
        m_clicking = false;
        setNeedsDisplay();
        if (m_action)
            m_action(*this);
    };
    session.cancelled = [this, before] {
        m_clicking = false;
        for (qsizetype i = 0; i < m_items.size() && i < before.size(); ++i)
            m_items[i]->selected = before[i];
        setNeedsDisplay();
    };
    beginTracking(std::move(session));
}

bool TabBar::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The help event counts in widget coordinates and the item frames are y-up, so the point
        // is converted before the test and the frame is converted back for the tip's area.
        const QPointF point = layerPointFromWidget(help->pos());
        for (const auto& item : m_items)
            if (inRect(item->frame, point)) {
                QToolTip::showText(help->globalPos(), stringForToolTip(item->toolTipTag), this,
                                   widgetRectFromLayer(item->frame).toAlignedRect());
                return true;
            }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // A window's activation change reaches its children as these two.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        setNeedsDisplay();
    return DrawnWidget::event(event);
}

void TabBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        setNeedsDisplay();
    DrawnWidget::changeEvent(event);
}

void TabBar::draw(Painter& painter, const QRectF& b)
{
    const QPalette pal = palette();
    const auto white = [&pal](double level, double alpha = 1.0) { return PaletteColors::level(pal, level, alpha); };
    const bool front = window() && QBLExtension::isFrontWindow(*window());
    fillVertical(painter, QRectF(0, 1, b.width(), b.y() + b.height() - 1),
                 front ? QList<QColor>{white(0.71), white(0.85)} : QList<QColor>{white(0.82), white(0.96)});
    for (const auto& item : m_items) {
        const QRectF f = item->frame;
        if (item->selected) {
            // The tint is even over the lower half and fades to nothing at the top; the side lines
            // fade the same way.
            fillVertical(painter, f, {white(1, 0.15), white(1, 0.15), white(1, 0)}, {0, 0.5, 1});
            fillVertical(painter, QRectF(f.x(), f.y(), 1, f.height()), {white(0, 0.2), white(0, 0.2), white(0, 0)},
                         {0, 0.5, 1});
            fillVertical(painter, QRectF(f.x() + f.width() - 1, f.y(), 1, f.height()),
                         {white(0, 0.2), white(0, 0.2), white(0, 0)}, {0, 0.5, 1});
        }
        // A copy, so the recolouring below leaves the item's own image alone.
        QImage image = item->selected ? item->selectedImage : item->normalImage;
        if (PaletteColors::isDark(pal) && !image.isNull()) {
            // The icons are drawn for a light bar: in a dark one they take
            // the glyph colour, and the selected one the highlight's.
            const qreal ratio = image.devicePixelRatio();
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            QPainter p(&image);
            // SourceIn puts the new colour in place of the old and keeps the icon's alpha, so its
            // outline stays.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRect(QPoint(0, 0), image.size()),
                       item->selected ? pal.color(QPalette::Highlight).lighter(150) : PaletteColors::glyph(pal));
        }
        const QSizeF size = pointSize(image);
        const QRectF at(f.x() + f.width() / 2 - size.width() / 2, std::floor(f.y() + f.height() / 2 - size.height() / 2),
                        size.width(), size.height());
        if (item->selected && m_clicking && !image.isNull()) {
            // Darkens the icon's own pixels only.
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            p.fillRect(image.rect(), white(0, 0.25));
        }
        if (!image.isNull())
            painter.drawImage(at, image);
    }
    painter.strokeLine(QPointF(0, 0.5), QPointF(b.x() + b.width(), 0.5), white(0.59), 1);
    painter.strokeLine(QPointF(0, b.height() - 0.5), QPointF(b.x() + b.width(), b.height() - 0.5), white(0.59), 1);
}

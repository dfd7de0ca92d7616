/*
 * Stacks the library pane, a footer and the layers pane in one column, and lets the user drag the
 * footer to share the height between the two panes. Coordinates run upwards: the library starts at
 * 0, the footer sits on its top edge and the layers take the rest. The library's height is thus
 * the one value saved, and the other frames follow from it. Loading a layout, resizing the area
 * and dragging the handle each rebuild the same stack, and the layers' minimum height wins when
 * space is short.
 */
#include "project/window/SourcesArea.h"

#include <QPalette>

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/Painter.h"
#include "project/window/DrawnWidget.h"
#include "project/window/LayoutValues.h"
#include "project/window/Panes.h"
#include "project/window/ResizeCursors.h"
#include "project/window/WindowController.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

QBL_REGISTER_CLASS(SourcesArea, ViewController);

namespace {

// The footer hands its presses to the area.
class SourcesFooter final : public DrawnWidget {
public:
    std::function<void(const MouseEvent&)> pressed;

protected:
    void mouseDown(const MouseEvent& event) override
    {
        if (pressed)
            pressed(event);
    }
    // Tests x alone, over the same right-hand strip that footerMouseDown() accepts; elsewhere the
    // default cursor returns.
    void mouseMoved(const MouseEvent& event) override
    {
        const QRectF b = bounds();
        const bool onHandle = event.point.x() >= b.x() + b.width() - SourcesArea::HandleSize;
        setCursor(onHandle ? ResizeCursors::upDown() : QCursor());
    }
};

} // namespace

void SourcesAreaView::paintEvent(QPaintEvent* event)
{
    // The line is the right edge's column: a repaint away from it (under a
    // closing popover) needs no painter, and a filled column costs less than
    // a stroked line.
    if (event->rect().right() < width() - 1)
        return;
    QPainter p(this);
    // In a view 250 wide this is column 249. The intersection limits the fill to the rows being
    // repainted.
    p.fillRect(QRect(width() - 1, 0, 1, height()) & event->rect(), palette().color(QPalette::Mid));
}

SourcesArea::SourcesArea()
{
    // create() gives null when no such pane can be made. The plain SourcesPane then stands in, so
    // both pointers are set from here on and the other methods use them without a check.
    m_layersPane = ClassRegistry::shared().create<SourcesPane>(QStringLiteral("LayersPane"));
    m_libraryPane = ClassRegistry::shared().create<SourcesPane>(QStringLiteral("LibraryPane"));
    if (!m_layersPane) {
        // The layers pane lives above this library; without it, a blank ground.
        m_layersPane = std::make_shared<SourcesPane>();
        m_layersPane->view()->setAutoFillBackground(true);
        m_layersPane->view()->setBackgroundRole(QPalette::Base);
    }
    if (!m_libraryPane)
        m_libraryPane = std::make_shared<SourcesPane>();
}

SourcesArea::~SourcesArea() = default;

// The library pane's own defaults go in last, so a "libraryPaneHeight" among them would replace
// the 370.
QVariantMap SourcesArea::defaultLayout()
{
    QVariantMap layout{{QStringLiteral("libraryPaneHeight"), double(370.0f)}};
    layout.insert(defaultLayoutOfClass(QStringLiteral("LibraryPane")));
    return layout;
}

QVariantMap SourcesArea::layout() const
{
    // areaView() is called on a non-const object, hence the cast; the method itself changes no
    // frame.
    auto* self = const_cast<SourcesArea*>(this);
    QVariantMap layout{{QStringLiteral("libraryPaneHeight"),
                        double(float(self->areaView()->frame(m_libraryPane->view()).height()))}};
    layout.insert(m_libraryPane->layout());
    return layout;
}

QWidget* SourcesArea::loadView()
{
    auto* view = new SourcesAreaView;
    view->setBoundsSize({250, 600});
    auto* footer = new SourcesFooter;
    // Without tracking, Qt reports moves only while a button is down, and the cursor would not
    // change on hovering over the handle.
    footer->setMouseTracking(true);
    footer->pressed = [this](const MouseEvent& event) { footerMouseDown(event); };
    footer->setDrawing([footer](Painter& painter, const QRectF& b) {
        const QPalette pal = footer->palette();
        QPainterPath rect;
        rect.addRect(b);
        painter.fillLinearGradient(rect, QPointF(0, 0), QPointF(0, b.height()),
                                   {pal.color(QPalette::Button).darker(106), pal.color(QPalette::Button).lighter(103)});
        const QColor line = pal.color(QPalette::Mid);
        painter.strokeLine(QPointF(0, b.height() - 0.5), QPointF(b.width(), b.height() - 0.5), line, 1);
        painter.strokeLine(QPointF(0, 0.5), QPointF(b.width(), 0.5), line, 1);
        // The handle: three grip lines in the right-hand square.
        const double x = b.width() - HandleSize / 2;
        // In a footer 20 high the grips lie at 7, 10 and 13, each 8 wide.
        for (int i = -1; i <= 1; ++i)
            painter.strokeLine(QPointF(x - 4, b.height() / 2 + i * 3), QPointF(x + 4, b.height() / 2 + i * 3),
                               pal.color(QPalette::Dark), 1);
    });
    m_footer = footer;
    return view;
}

void SourcesArea::windowDidLoad()
{
    SourcesAreaView* area = areaView();
    const QSizeF size = area->boundsSize();
    // The last column is left free for the line that SourcesAreaView paints there.
    const double width = size.width() - 1;
    QWidget* library = m_libraryPane->view();
    QWidget* layers = m_layersPane->view();
    // A library view that already has a height keeps it; 370 matches the default layout.
    const double libraryHeight = FrameView::frameOf(library).height() > 0 ? FrameView::frameOf(library).height() : 370;
    area->setFrame(library, QRectF(0, 0, width, libraryHeight));
    // Library and footer keep their height and their distance from the bottom when the area grows;
    // only the layers, sizable in height, take up the difference.
    area->setAutoresizingMask(library, kCALayerWidthSizable | kCALayerMaxYMargin);
    area->setFrame(m_footer, QRectF(0, libraryHeight, width, FooterHeight));
    area->setAutoresizingMask(m_footer, kCALayerWidthSizable | kCALayerMaxYMargin);
    const double top = libraryHeight + FooterHeight;
    area->setFrame(layers, QRectF(0, top, width, size.height() - top));
    area->setAutoresizingMask(layers, kCALayerWidthSizable | kCALayerHeightSizable);
    connect(area, &FrameView::frameChanged, this, &SourcesArea::viewFrameDidChange);
    // The panes hear of the window only after their frames are set, so they can measure themselves
    // here.
    m_layersPane->windowDidLoad();
    m_libraryPane->windowDidLoad();
}

void SourcesArea::setWindowController(WindowController* controller)
{
    if (controller == m_windowController)
        return;
    // Both panes are detached before the controller changes and attached after it, so a pane that
    // looks up the controller through its area while attaching finds the new one. A null
    // controller still leaves them attached to this area.
    m_layersPane->setSourcesArea(nullptr);
    m_libraryPane->setSourcesArea(nullptr);
    m_windowController = controller;
    m_layersPane->setSourcesArea(this);
    m_libraryPane->setSourcesArea(this);
}

QString SourcesArea::currentLibraryIdentifier() const
{
    // Read from the pane's layout rather than kept here; empty when the pane reports no
    // "libraryPane".
    return m_libraryPane->layout().value(QStringLiteral("libraryPane")).toString();
}

void SourcesArea::setCurrentLibraryIdentifier(const QString& identifier)
{
    m_libraryPane->setCurrentLibraryIdentifier(identifier);
}

void SourcesArea::setLayout(const QVariantMap& layout)
{
    // Without a readable height the frames stay as they are, but the library pane still receives
    // the layout below.
    if (const auto height = LayoutValues::number(layout, QStringLiteral("libraryPaneHeight"))) {
        SourcesAreaView* area = areaView();
        QWidget* library = m_libraryPane->view();
        QWidget* layers = m_layersPane->view();
        const QRectF libraryFrame = area->frame(library);
        area->setHeight(library, double(float(*height)));
        const double footerY = libraryFrame.y() + double(float(*height));
        area->setYOrigin(m_footer, footerY);
        const double layersY = footerY + FooterHeight;
        QRectF layersFrame = area->frame(layers);
        // setY() moves one edge and holds the opposite one, which changes the height too, so the
        // height must be set after it.
        layersFrame.setY(layersY);
        layersFrame.setHeight(area->boundsSize().height() - layersY);
        area->setFrame(layers, layersFrame);
        // A height saved in a taller window leaves the layers their least.
        viewFrameDidChange();
    }
    m_libraryPane->setLayout(layout);
}

// Gives the layers their minimum at the top of the area and the library what remains below the
// footer. In an area 300 high with a minimum of 100 the layers start at 200, and the library gets
// 200 less FooterHeight. The library's own minimum is not consulted. Runs on every frame change of
// the area and after a layout sets a height.
void SourcesArea::viewFrameDidChange()
{
    SourcesAreaView* area = areaView();
    QWidget* layers = m_layersPane->view();
    const double minimum = m_layersPane->minimumHeight();
    if (area->frame(layers).height() > minimum)
        return;
    const double layersY = area->boundsSize().height() - minimum;
    QRectF layersFrame = area->frame(layers);
    layersFrame.moveTop(layersY);
    layersFrame.setHeight(minimum);
    area->setFrame(layers, layersFrame);
    const double footerY = layersY - FooterHeight;
    area->setYOrigin(m_footer, footerY);
    area->setHeight(m_libraryPane->view(), footerY);
}

void SourcesArea::footerMouseDown(const MouseEvent& event)
{
    const QRectF b = m_footer->bounds();
    const QRectF handle(b.x() + b.width() - HandleSize, 0, HandleSize, HandleSize);
    const QPointF p = event.point;
    // Not on the handle: nothing here takes the press.
    if (!(p.x() >= handle.x() && p.x() < handle.right() && p.y() >= handle.y() && p.y() < handle.bottom()))
        return;
    // How far up the footer it was pressed, less 1, is taken off each pointer position so the
    // footer does not jump to the pointer: pressed at 10, the grab is 9, and a pointer at 300 asks
    // for a library height of 291.
    const double grab = p.y() - 1;
    QPointer<SourcesArea> self(this);
    TrackingSession session;
    session.dragged = [this, grab](const MouseEvent& e) {
        SourcesAreaView* area = areaView();
        QWidget* layers = m_layersPane->view();
        QWidget* library = m_libraryPane->view();
        // The pointer's y in the area (whose bottom is the window's).
        const QPointF inArea = m_footer->mapTo(area, m_footer->widgetPointFromLayer(e.point));
        const double y = double(float(std::round(area->boundsSize().height() - inArea.y()))) - grab;
        double h = std::max(m_libraryPane->minimumHeight(), y);
        // Applied after the library's minimum, so the layers' minimum prevails when the area
        // cannot hold both.
        h = std::min(h, area->boundsSize().height() - m_layersPane->minimumHeight() - FooterHeight);
        area->setYOrigin(m_footer, h);
        const QRectF layersFrame = area->frame(layers);
        // The layers' upper edge stays fixed during the drag; only their lower edge follows the
        // footer.
        const double layersTop = layersFrame.y() + layersFrame.height();
        const double footerTop = h + FooterHeight;
        area->setFrame(layers, QRectF(layersFrame.x(), footerTop, layersFrame.width(), layersTop - footerTop));
        area->setHeight(library, h);
    };
    // The area may be destroyed before tracking ends, so this holds a guarded pointer. The height
    // is part of the saved layout, hence the document is marked changed, once per drag and not at
    // each move.
    session.finish = [self] {
        if (self && self->m_windowController)
            self->m_windowController->markDocumentChanged();
    };
    m_footer->beginTracking(std::move(session));
}

WindowController* SourcesArea::windowController() const { return m_windowController.data(); }

DrawnWidget* SourcesArea::footer() const { return m_footer.data(); }

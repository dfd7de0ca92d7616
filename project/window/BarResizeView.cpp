/*
 * Passes a press on a bar's lower edge to the content area, which does the resizing, and picks the
 * cursor from the content height. The bar is held by reference and must outlive this view.
 */
#include "project/window/BarResizeView.h"

#include "project/window/Bar.h"
#include "project/window/ContentArea.h"
#include "project/window/ResizeCursors.h"

BarResizeView::BarResizeView(Bar& bar, QWidget* parent) : DrawnWidget(parent), m_bar(bar)
{
    setAttribute(Qt::WA_TranslucentBackground);
    updateCursor();
}

BarResizeView::~BarResizeView() = default;

void BarResizeView::updateCursor()
{
    setCursor(m_bar.contentHeight() == m_bar.minimumHeight() ? ResizeCursors::oneWay(ResizeCursors::Direction::Down)
                                                               : ResizeCursors::upDown());
}

void BarResizeView::enterEvent(QEnterEvent* event)
{
    // The height may have changed since the pointer last came by, so the cursor is chosen again.
    updateCursor();
    DrawnWidget::enterEvent(event);
}

void BarResizeView::mouseDown(const MouseEvent& event)
{
    if (ContentArea* area = m_bar.contentArea())
        area->beginResizeForBar(m_bar, event);
}

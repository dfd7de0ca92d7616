/*
 * Moves a list of records from one document to another: the old rows let go, the follower takes
 * the new document and the list is made again.
 */
#include "project/panes/RecordListPane.h"

#include "project/document/Document.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

void RecordListPane::setDetailsArea(DetailsArea* area)
{
    if (area == detailsArea())
        return;
    detachAll();
    DetailsPane::setDetailsArea(area);
    WindowController* controller = area ? area->windowController() : nullptr;
    m_follower.setDocument(controller ? controller->document() : nullptr);
    // Asking for the view here has it made before listAfresh needs its table.
    view();
    listAfresh();
}

void RecordListPane::setHidden(bool hidden)
{
    DetailsPane::setHidden(hidden);
    closeRowPopover();
}

void RecordListPane::comeForward(const QString& identifier)
{
    if (DetailsArea* area = detailsArea())
        area->setCurrentPaneIdentifier(identifier);
    updateWithAnimation(true);
}

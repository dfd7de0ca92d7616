/*
 * Connects one library to the window around it. The window controller is looked up anew on each
 * call, and the document and shared popover are both taken from it, so they come back null while
 * no controller is found. A view that is set goes on to the placement callback, if there is one.
 */
#include "project/panes/LibraryController.h"

#include "platform/ui/Popover.h"
#include "project/document/Document.h"
#include "project/panes/LibraryPane.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

QBL_REGISTER_CLASS(LibraryController, ViewController);

LibraryController::LibraryController() = default;

LibraryController::~LibraryController() = default;

LibraryPane* LibraryController::libraryPane() const
{
    return static_cast<LibraryPane*>(m_pane.data());
}

void LibraryController::setLibraryPane(LibraryPane* pane)
{
    m_pane = pane;
}

WindowController* LibraryController::windowController() const
{
    if (m_pane)
        if (SourcesArea* area = m_pane->sourcesArea())
            return area->windowController();
    // isViewLoaded() is asked first, so that a mere lookup does not make the view.
    if (!m_pane && isViewLoaded())
        return qobject_cast<WindowController*>(const_cast<LibraryController*>(this)->view()->window());
    return nullptr;
}

std::shared_ptr<Document> LibraryController::document() const
{
    WindowController* controller = windowController();
    return controller ? controller->document() : nullptr;
}

Popover* LibraryController::sharedPopover() const
{
    WindowController* controller = windowController();
    return controller ? controller->popover() : nullptr;
}

void LibraryController::setView(QWidget* view)
{
    ViewController::setView(view);
    if (view && m_place)
        m_place(view);
}

void LibraryController::setHidden(bool hidden)
{
    ViewController::setHidden(hidden);
    Popover* popover = sharedPopover();
    // A popover whose delegate is no QObject, or no row of this library, stays open.
    if (popover && popover->isShown() && isOwnRow(dynamic_cast<QObject*>(popover->delegate())))
        popover->performClose(this);
}

/*
 * Opens a content in a popover and keeps its controls in step with its model. A request first
 * closes or yields to what is shown, then takes a given, reused or new content, hands it the
 * popover, document and model, and only then asks for its view, whose arrival runs the first
 * update(). Closing commits the edit in progress.
 */
#include "project/window/PopoverContent.h"

#include "platform/ui/WidgetExtension.h"

#include <QDebug>

QBL_REGISTER_CLASS(PopoverContent, ViewController);

void PopoverContent::setView(QWidget* view)
{
    ViewController::setView(view);
    if (view)
        update();
}

void PopoverContent::close()
{
    // The edit is committed while the popover is still up; a content whose view was never loaded
    // has no field to commit.
    if (isViewLoaded())
        QBLExtension::commitEditing(view());
    if (m_popover)
        m_popover->performClose(this);
}

void PopoverContent::modelChanged()
{
    if (!m_configuring)
        update();
}

bool PopoverContent::cancelOperation()
{
    // Cancelling does not discard an edit: it takes the same committing path as close().
    close();
    return true;
}

std::shared_ptr<ViewController> togglePopover(const PopoverRequest& request)
{
    Popover* popover = request.popover;
    if (!popover || !request.view)
        return nullptr;
    if (request.mode == PopoverMode::WhenNoneShown && popover->isShown())
        return nullptr;
    if (request.mode == PopoverMode::Toggle && popover->isShown() && popover->delegate() == request.opener) {
        popover->performClose(nullptr);
        return nullptr;
    }
    popover->setAnimates(false);
    popover->close();
    popover->setAnimates(true);
    // Still shown after close(): the request gives up, leaving content and delegate as they are.
    if (popover->isShown())
        return nullptr;
    std::shared_ptr<ViewController> content = request.content;
    bool reused = false;
    if (!content) {
        const auto last = popover->contentViewController();
        const auto* lastContent = qobject_cast<const PopoverContent*>(last.get());
        if (lastContent && lastContent->isReusable() && last->isViewLoaded()
            && last->className() == request.className) {
            content = last;
            reused = true;
        } else {
            content = ViewController::create(request.className);
        }
    }
    if (!content) {
        qWarning().noquote() << "No popover content of class" << request.className;
        return nullptr;
    }
    auto* popoverContent = qobject_cast<PopoverContent*>(content.get());
    if (popoverContent)
        popoverContent->setPopover(popover);
    // If `configure` calls three model setters, their modelChanged() calls do nothing while this
    // is set, and one update() follows.
    if (popoverContent)
        popoverContent->m_configuring = true;
    // Any content may show a document, whatever its base class.
    if (popoverContent && request.document)
        popoverContent->setDocument(request.document);
    if (request.configure)
        request.configure(*content);
    if (popoverContent)
        popoverContent->m_configuring = false;
    // A new content shows its model when its view loads below.
    if (reused)
        popoverContent->update();
    popover->setContentViewController(content);
    popover->setContentSize(content->view()->size());
    // Changed only now, so the former opener was still the delegate during the close above.
    popover->setDelegate(request.opener);
    // An empty rectangle stands for the whole view.
    const QRectF rect = request.rect.isEmpty() ? QRectF(request.view->rect()) : request.rect;
    popover->showRelativeTo(rect, request.view, request.edge);
    return content;
}

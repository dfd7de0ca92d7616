#pragma once
// What the window's one popover shows, and the one way to open it. Every
// content derives from PopoverContent: it knows its popover, runs update()
// once its view exists, and closes committing any edit in progress.
// togglePopover opens a content (made by class name or handed over) next to
// a rectangle of a view, on an edge, after `configure` has given it its
// model (before its view loads); the opener becomes the popover's delegate.

#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>

class Document;
struct PopoverRequest;

class PopoverContent : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(PopoverContent)
    Popover* popover() const { return m_popover; }
    void setPopover(Popover* popover) { m_popover = popover; }
    void setView(QWidget* view) override;
    // Shows the model in the controls; run once the view is set.
    virtual void update() {}
    // Contents that show a document take it here, from the request that
    // opens them; their opener's close hands them nullptr.
    virtual void setDocument(const std::shared_ptr<Document>& document) { (void)document; }
    // Moves the focus off the content (an edit in a field commits), then closes.
    void close();
    // Whether the popover may show this content again for the next request
    // of its class, given its new model by `configure` and refreshed by
    // update(), instead of making a new one (its controls are built once).
    // Only for contents whose update() sets every control.
    virtual bool isReusable() const { return false; }
    bool cancelOperation() override;

protected:
    // For model setters: update() now, or once after togglePopover's
    // configure has handed over the whole model.
    void modelChanged();

private:
    friend std::shared_ptr<ViewController> togglePopover(const PopoverRequest& request);

    QPointer<Popover> m_popover;
    bool m_configuring = false;
};

enum class PopoverMode {
    Toggle,         // the same opener's second request closes
    Replace,        // whatever is shown goes and the content opens
    WhenNoneShown,  // opens only when the popover shows nothing
};

struct PopoverRequest {
    Popover* popover = nullptr;
    PopoverDelegate* opener = nullptr;
    // A registered content class, unless `content` is given.
    QString className;
    std::shared_ptr<ViewController> content;
    // Given to the content (setDocument) before `configure`, when set.
    std::shared_ptr<Document> document;
    // Gives the content its model before its view loads.
    std::function<void(ViewController&)> configure;
    QWidget* view = nullptr;
    // In `view`'s widget coordinates; empty: the whole view.
    QRectF rect;
    int edge = Popover::BottomEdge;
    PopoverMode mode = PopoverMode::Toggle;
};

// The content shown, none when the request closed the popover, found it
// busy, or named no known class. A request by class name shows the closed
// popover's last content again when it is of that class and reusable.
std::shared_ptr<ViewController> togglePopover(const PopoverRequest& request);

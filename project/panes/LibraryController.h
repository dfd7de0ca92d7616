#pragma once
// The base of every library of the library pane. A library reaches its
// document through the pane it is given (setLibraryPane; nullptr detaches
// and ends every observation of the old document), or, without a pane,
// through the window its view stands in. It answers actions after its
// table: the routing finds the controller right after its view, which
// holds the table. Hiding or showing a library closes the window's popover
// when one of the library's own rows opened it.

#include "platform/ui/Responder.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

#include <functional>
#include <memory>

class Document;
class LibraryPane;
class Popover;
class SourcesPane;
class WindowController;

class LibraryController : public ViewController, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(LibraryController)
    LibraryController();
    ~LibraryController() override;

    LibraryPane* libraryPane() const;
    // Subclasses move their observations from the old pane's document to
    // the new one's and call this in between.
    virtual void setLibraryPane(LibraryPane* pane);

    // The pane's window controller, else the one of the window holding the view.
    WindowController* windowController() const;
    std::shared_ptr<Document> document() const;
    Popover* sharedPopover() const;

    // The view goes into the pane that holds this library as soon as it is
    // made, whoever asks for it first.
    void setView(QWidget* view) override;
    void setViewPlacement(std::function<void(QWidget*)> place) { m_place = std::move(place); }

    // ViewController::setHidden is not virtual: the pane calls this one.
    virtual void setHidden(bool hidden);
    // Whether a popover delegate is one of this library's rows (a
    // qobject_cast to the row class); none by default.
    virtual bool isOwnRow(QObject* delegate) const
    {
        (void)delegate;
        return false;
    }

    // Responder: nothing by default.
    bool respondsToAction(const QString& action) const override
    {
        (void)action;
        return false;
    }
    void performAction(const QString& action, const ActionSender& sender) override
    {
        (void)action;
        (void)sender;
    }

private:
    QPointer<SourcesPane> m_pane;
    std::function<void(QWidget*)> m_place;
};

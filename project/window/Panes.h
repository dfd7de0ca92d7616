#pragma once
// What the sources and details areas need of their panes. The areas make
// panes by class name; every pane derives from these. A pane class's
// "defaultLayout" is a registry hook returning its keys.

#include "platform/ui/ViewController.h"

#include <QPointer>

#include <functional>

class DetailsArea;
class SourcesArea;

// The class's "defaultLayout" hook; empty without one.
QVariantMap defaultLayoutOfClass(const QString& className);

class SourcesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(SourcesPane)
    virtual double minimumHeight() const { return 100; }
    SourcesArea* sourcesArea() const { return m_area; }
    // nullptr detaches.
    virtual void setSourcesArea(SourcesArea* area) { m_area = area; }
    // Of the library pane: shows the library ("asset", "effect", "shape",
    // "label", "action").
    virtual void setCurrentLibraryIdentifier(const QString& identifier) { (void)identifier; }

private:
    SourcesArea* m_area = nullptr;  // the area owns the pane
};

class DetailsPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(DetailsPane)
    DetailsArea* detailsArea() const { return m_area; }
    // nullptr detaches.
    virtual void setDetailsArea(DetailsArea* area) { m_area = area; }
    // Shows or hides the pane; a real pane also closes a popover opened
    // from its rows.
    virtual void setHidden(bool hidden) { ViewController::setHidden(hidden); }
    // The area places the view (and attaches the pane) as soon as it is
    // made, whoever asks for it.
    void setView(QWidget* view) override
    {
        ViewController::setView(view);
        if (view && m_place)
            m_place(view);
    }
    void setViewPlacement(std::function<void(QWidget*)> place) { m_place = std::move(place); }

private:
    DetailsArea* m_area = nullptr;  // the area owns the pane
    std::function<void(QWidget*)> m_place;
};

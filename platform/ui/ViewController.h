#pragma once
// A controller of one view built in code. The view is made on first use:
// loadView(), then awakeFromNib(), then setView(). Controllers are created
// by class name through the class registry.

#include "platform/foundation/ClassRegistry.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class ViewController : public QObject, public RegisteredObject {
    Q_OBJECT

public:
    QBL_CLASS(ViewController)

    ViewController();
    ~ViewController() override;

    // Registered subclasses of ViewController only; none for other names.
    static std::shared_ptr<ViewController> create(const QString& className);

    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }
    // Stores the view (the controller owns it and deletes it with itself)
    // and records itself on it, so the action routing finds the controller
    // right after its view.
    virtual void setView(QWidget* view);
    // The controller whose view `view` is; none for other widgets.
    static ViewController* controllerOfView(const QWidget* view);

    // Escape in the view's popover or panel; true when handled here. When
    // not handled, the popover or panel closes.
    virtual bool cancelOperation();

    // Hooks of area and pane controllers: the window controller sends
    // windowDidLoad once; layout is the display state a workspace saves
    // (none by default).
    virtual void windowDidLoad() {}
    bool isHidden() { return view()->isHidden(); }
    void setHidden(bool hidden) { view()->setHidden(hidden); }
    virtual QVariantMap layout() const { return {}; }
    virtual void setLayout(const QVariantMap& layout) { (void)layout; }

protected:
    // Builds the view and its outlets; the default is an empty widget.
    virtual QWidget* loadView();
    // Runs once the outlets exist, before setView().
    virtual void awakeFromNib();

private:
    QPointer<QWidget> m_view;
    QWidget* m_loading = nullptr;
};

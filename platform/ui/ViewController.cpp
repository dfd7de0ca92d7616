/*
 * Makes a controller's view on first request and ties the two together. view() runs loadView(),
 * awakeFromNib() and setView() once, holding the widget in m_loading meanwhile so that a nested
 * call gets it back instead of loading again. setView() leaves a pointer to the controller on the
 * widget, which controllerOfView() reads.
 */
#include "platform/ui/ViewController.h"

QBL_REGISTER_CLASS(ViewController, RegisteredObject);

ViewController::ViewController() = default;

ViewController::~ViewController()
{
    // The QPointer is null if the widget was already destroyed elsewhere, which makes this delete
    // do nothing.
    delete m_view.data();
}

std::shared_ptr<ViewController> ViewController::create(const QString& className)
{
    return ClassRegistry::shared().create<ViewController>(className);
}

QWidget* ViewController::view()
{
    if (m_view)
        return m_view;
    if (m_loading)  // asked again from awakeFromNib
        return m_loading;
    m_loading = loadView();
    awakeFromNib();
    QWidget* loaded = m_loading;
    m_loading = nullptr;
    setView(loaded);
    return m_view;
}

namespace {
constexpr char ControllerProperty[] = "_sonavelViewController";
}

void ViewController::setView(QWidget* view)
{
    // Setting the same view again must not delete it.
    if (m_view && m_view != view)
        delete m_view.data();
    m_view = view;
    if (view)
        view->setProperty(ControllerProperty, QVariant::fromValue(QPointer<QObject>(this)));
}

ViewController* ViewController::controllerOfView(const QWidget* view)
{
    if (!view)
        return nullptr;
    const QVariant value = view->property(ControllerProperty);
    if (!value.isValid())
        return nullptr;
    return qobject_cast<ViewController*>(value.value<QPointer<QObject>>().data());
}

bool ViewController::cancelOperation() { return false; }

QWidget* ViewController::loadView() { return new QWidget; }

void ViewController::awakeFromNib() {}

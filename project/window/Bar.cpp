/*
 * Builds a bar from a class name and a layout map, and writes its state back to such a map. The
 * view is loaded on demand: the content and title accessors call view() first, because loadView
 * fills the members they return. create applies the class's default layout before asking for a
 * view, so the stored content height is there when loadView sizes the frames.
 */
#include "project/window/Bar.h"

#include "project/document/DocumentBase.h"
#include "project/window/BarResizeView.h"
#include "project/window/BarTitle.h"
#include "project/window/ContentArea.h"
#include "project/window/FrameView.h"
#include "project/window/LayoutValues.h"
#include "project/window/WindowController.h"

#include "platform/ui/GraphicsLayer.h"

QBL_REGISTER_CLASS(Bar, ViewController, [](ClassDescriptor& d) { d.hooks.insert(QStringLiteral("minimumHeight"), 100.0); });

Bar::Bar() = default;

Bar::~Bar()
{
    // The resize strip lives in the stack, outside the bar's view.
    delete m_resizeView.data();
}

std::shared_ptr<Bar> Bar::create(const QString& className)
{
    auto bar = ClassRegistry::shared().create<Bar>(className);
    if (bar)
        bar->setLayout(defaultLayoutForClass(className));
    return bar;
}

QVariantMap Bar::defaultLayoutForClass(const QString& className)
{
    QVariantMap layout;
    if (const auto hook = ClassRegistry::shared().hook<std::function<QVariantMap()>>(className, QStringLiteral("defaultLayout")))
        layout = (*hook)();
    // Inserted last, so it replaces any "class" entry the hook's map brought along.
    layout.insert(QStringLiteral("class"), className);
    return layout;
}

double Bar::minimumHeightForClass(const QString& className)
{
    return ClassRegistry::shared().hook<double>(className, QStringLiteral("minimumHeight")).value_or(100.0);
}

FrameView* Bar::barView() { return static_cast<FrameView*>(view()); }

QWidget* Bar::contentView()
{
    view();
    return m_contentView;
}

BarTitle* Bar::title()
{
    view();
    return m_title;
}

BarResizeView* Bar::resizeView()
{
    if (!m_resizeView)
        m_resizeView = new BarResizeView(*this);
    return m_resizeView;
}

QWidget* Bar::loadView()
{
    auto* view = new FrameView;
    view->setBoundsSize({400, TitleHeight + m_contentHeight});
    m_contentView = new QWidget;
    // Y runs upward: with a content height of 100, the content spans 0 to 100 and the title starts
    // at 100, above it.
    view->setFrame(m_contentView, QRectF(0, 0, 400, m_contentHeight));
    view->setAutoresizingMask(m_contentView, kCALayerWidthSizable);
    m_title = BarTitle::make(className() + QStringLiteral("Title"));
    // The view owns its title from the start: a bar whose view is loaded but
    // never shown in a window would otherwise leak it.
    view->setFrame(m_title, QRectF(0, m_contentHeight, 400, TitleHeight));
    // setContentArea stores the area before it asks for the title, so a load started from there
    // already attaches the bar here.
    if (m_contentArea)
        m_title->setBar(this);
    return view;
}

void Bar::windowDidLoad()
{
    FrameView* view = barView();
    const QSizeF size = view->boundsSize();
    // Placed again from the current bounds, whose height may have changed since loadView; the
    // flexible lower margin then keeps the title at the top.
    view->setFrame(m_title, QRectF(0, size.height() - TitleHeight, size.width(), TitleHeight));
    view->setAutoresizingMask(m_title, kCALayerWidthSizable | kCALayerMinYMargin);
    m_title->raise();
}

void Bar::setExpanded(bool expanded)
{
    m_expanded = expanded;
    emit expandedChanged();
    if (m_contentArea && m_contentArea->windowController())
        m_contentArea->windowController()->markDocumentChanged();
}

QVariantMap Bar::layout() const
{
    return {{QStringLiteral("class"), className()},
            {QStringLiteral("expanded"), m_expanded},
            {QStringLiteral("contentHeight"), double(float(m_contentHeight))}};
}

// Missing keys leave the current values alone. The members are set directly, so unlike setExpanded
// this emits no signal and doesn't mark the document changed.
void Bar::setLayout(const QVariantMap& layout)
{
    if (const auto height = LayoutValues::number(layout, QStringLiteral("contentHeight")))
        m_contentHeight = *height;
    if (const auto expanded = LayoutValues::boolean(layout, QStringLiteral("expanded")))
        m_expanded = *expanded;
}

void Bar::setContentArea(ContentArea* area)
{
    if (area == m_contentArea)
        return;
    // Tests the member rather than calling title(), so detaching never loads a view.
    if (m_title)
        m_title->setBar(nullptr);
    m_contentArea = area;
    if (area)
        title()->setBar(this);
}

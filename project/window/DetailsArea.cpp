/*
 * Builds the pane objects up front but their views late, and keeps the tabs, the pane on show and
 * the saved layout in step. A selection comes in through setLayout() or the tab bar's action, and
 * both end in setCurrentPaneIdentifier(), which hides one pane, updates the tabs and unhides the
 * next. Pane views enter the area through place(), which does nothing until windowDidLoad() has
 * filled the tab bar. The two background views repaint when the window's activation changes,
 * because their colours depend on it.
 */
#include "project/window/DetailsArea.h"

#include "platform/ui/FirstWindow.h"
#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/WidgetExtension.h"
#include "project/window/LayoutValues.h"
#include "project/window/Panes.h"
#include "project/window/TabBar.h"
#include "project/window/TabIcons.h"
#include "project/window/WindowController.h"

#include <QLinearGradient>
#include <QPainter>

QBL_REGISTER_CLASS(DetailsArea, ViewController);

namespace {

// Same order as identifiers(): paneForIdentifier() uses a position there as an index into m_panes,
// which the constructor fills from this list. A new pane needs an entry in both, at the same
// place.
const char* const kPaneClasses[] = {"LabelsPane", "MetadataPane", "AnalysisPane", "RendersPane", "BurnsPane"};

bool isFront(const QWidget& widget) { return widget.window() && QBLExtension::isFrontWindow(*widget.window()); }

// The light style's colour; on a dark palette its brightness mirrored as
// the drawn greys mirror theirs, so the strips follow the palette.
QColor hsb(const QPalette& palette, double h, double s, double b)
{
    // Only the brightness follows the palette; hue and saturation pass through, so a saturation of
    // 0 gives a plain grey in both styles.
    const double v = PaletteColors::isDark(palette) ? PaletteColors::level(palette, b).valueF() : b;
    return QColor::fromHsvF(float(h), float(s), float(v));
}

// Bottom to top, as the gradients are drawn.
void fillUpwards(QPainter& p, const QRect& rect, const QColor& bottom, const QColor& top)
{
    QLinearGradient gradient(rect.bottomLeft(), rect.topLeft());
    gradient.setColorAt(0, bottom);
    gradient.setColorAt(1, top);
    p.fillRect(rect, gradient);
}

} // namespace

void DetailsAreaView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    if (isFront(*this))
        fillUpwards(p, rect(), hsb(pal, 0.577, 0.08, 0.88), hsb(pal, 0.577, 0.08, 0.93));
    else
        fillUpwards(p, rect(), hsb(pal, 0.577, 0, 0.88), hsb(pal, 0.577, 0, 0.93));
    p.setPen(QPen(PaletteColors::isDark(pal) ? PaletteColors::level(pal, 0.75) : QColor(Qt::lightGray), 1));
    // A pen of width 1 centred on 0.5 fills the first pixel column; at 0 it would straddle the
    // widget's edge.
    p.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
}

void DetailsAreaView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    FrameView::changeEvent(event);
}

bool DetailsAreaView::event(QEvent* event)
{
    // A window's activation change reaches its children as these two.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    // FrameView::event() forgets the frames of removed children, so events must still go on to it.
    return FrameView::event(event);
}

void DetailsAreaControlBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    if (isFront(*this))
        fillUpwards(p, rect(), hsb(pal, 0.577, 0.08, 0.77), hsb(pal, 0.577, 0.08, 0.93));
    else
        fillUpwards(p, rect(), hsb(pal, 0, 0, 0.85), hsb(pal, 0, 0, 0.95));
    p.setPen(QPen(PaletteColors::isDark(pal) ? PaletteColors::level(pal, 0.59) : QColor::fromRgbF(0.59, 0.59, 0.59), 1));
    // The line's centre lies half a point inside the bottom edge: for a height of 24 it runs at
    // 23.5 and fills the last row.
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

void DetailsAreaControlBarView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QWidget::changeEvent(event);
}

bool DetailsAreaControlBarView::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QWidget::event(event);
}

QStringList DetailsArea::identifiers()
{
    return {QStringLiteral("labels"), QStringLiteral("metadata"), QStringLiteral("analysis"), QStringLiteral("renders"),
            QStringLiteral("burns")};
}

DetailsArea::DetailsArea()
{
    for (const char* name : kPaneClasses) {
        auto pane = ClassRegistry::shared().create<DetailsPane>(QString::fromLatin1(name));
        // A name the registry cannot create still gets a plain pane, so the indexes of the panes
        // after it stay right.
        if (!pane)
            pane = std::make_shared<DetailsPane>();
        // The callback captures a raw pointer: it is handed to the pane itself, and a shared
        // pointer in it could keep the pane alive for ever.
        pane->setViewPlacement([this, p = pane.get()](QWidget* view) { place(*p, view); });
        m_panes.append(pane);
    }
}

DetailsArea::~DetailsArea()
{
    // The callbacks capture this, and a pane held elsewhere by its shared pointer can outlive the
    // area.
    for (const auto& pane : m_panes)
        pane->setViewPlacement({});
}

QVariantMap DetailsArea::defaultLayout()
{
    QVariantMap layout{{QStringLiteral("detailsPane"), QStringLiteral("labels")}};
    for (const char* name : kPaneClasses)
        layout.insert(defaultLayoutOfClass(QString::fromLatin1(name)));
    return layout;
}

QVariantMap DetailsArea::layout() const
{
    QVariantMap layout;
    if (!m_current.isNull())
        layout.insert(QStringLiteral("detailsPane"), m_current);
    for (const auto& pane : m_panes)
        layout.insert(pane->layout());
    return layout;
}

void DetailsArea::setLayout(const QVariantMap& layout)
{
    // Panes take their own values before the selection changes, so the pane about to be shown
    // already has its layout. Without a "detailsPane" string the current pane stays.
    for (const auto& pane : m_panes)
        pane->setLayout(layout);
    if (const auto identifier = LayoutValues::string(layout, QStringLiteral("detailsPane")))
        setCurrentPaneIdentifier(*identifier);
}

QWidget* DetailsArea::loadView()
{
    auto* view = new DetailsAreaView;
    // Its gradient covers it: the window need not fill under it first.
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    // The frames below are worked out for this size, and the masks carry them to the real one. The
    // tab bar starts at y 572; at a height of 700 its flexible bottom margin puts it at 672, still
    // flush with the top.
    view->setBoundsSize({220, 600});
    m_tabBar = new TabBar;
    view->setFrame(m_tabBar, QRectF(0, 600 - TabBarHeight, 220, TabBarHeight));
    view->setAutoresizingMask(m_tabBar, kCALayerWidthSizable | kCALayerMinYMargin);
    return view;
}

void DetailsArea::windowDidLoad()
{
    // Loads the view, and with it m_tabBar, which the loop below fills.
    areaView();
    const QStringList ids = identifiers();
    for (const QString& identifier : ids) {
        auto item = TabBarItem::item();
        item->identifier = identifier;
        item->normalImage = TabIcons::image(QStringLiteral("DetailsArea_%1_normal").arg(identifier));
        item->selectedImage = TabIcons::image(QStringLiteral("DetailsArea_%1_selected").arg(identifier));
        m_tabBar->addItem(item);
    }
    m_tabBar->setAction([this](TabBar& bar) { tabBarSelectionDidChange(bar); });
    // Until now place() turned every view away, so those already loaded are placed here.
    m_placed = true;
    for (const auto& p : m_panes)
        if (p->isViewLoaded())
            place(*p, p->view());
    // The window shows one pane; the others are made once it is on the
    // screen, or before by whoever asks for one.
    FirstWindow::afterShown(this, [this] {
        for (const auto& p : m_panes)
            p->view();
    });
    // A pane chosen before the tab bar had its items is not marked there yet.
    updateTabBar();
}

void DetailsArea::place(DetailsPane& pane, QWidget* paneView)
{
    if (!m_placed)
        return;
    DetailsAreaView* area = areaView();
    if (paneView->parentWidget() != area) {
        paneView->hide();
        area->setFrame(paneView, QRectF(0, 0, area->boundsSize().width(), area->frame(m_tabBar).y()));
        // Hidden again because setFrame() shows a widget when it reparents it.
        paneView->hide();
        area->setAutoresizingMask(paneView, kCALayerWidthSizable | kCALayerHeightSizable);
    }
    if (m_windowController && pane.detailsArea() != this)
        pane.setDetailsArea(this);
}

void DetailsArea::setWindowController(WindowController* controller)
{
    if (controller == m_windowController)
        return;
    // Detached while windowController() still returns the old controller, and attached below once
    // it returns the new one.
    for (const auto& pane : m_panes)
        pane->setDetailsArea(nullptr);
    m_windowController = controller;
    // A pane not made yet is attached when it is.
    if (controller)
        for (const auto& pane : m_panes)
            if (pane->isViewLoaded())
                pane->setDetailsArea(this);
}

DetailsPane* DetailsArea::paneForIdentifier(const QString& identifier) const
{
    // A null or unknown identifier gives nullptr, so m_current can be passed before any pane was
    // chosen.
    const qsizetype index = identifier.isNull() ? -1 : identifiers().indexOf(identifier);
    return index < 0 ? nullptr : m_panes.value(index).get();
}

void DetailsArea::setCurrentPaneIdentifier(const QString& identifier)
{
    if (!m_current.isNull() && identifier == m_current)
        return;
    if (DetailsPane* pane = paneForIdentifier(m_current))
        pane->setHidden(true);
    m_current = identifier;
    updateTabBar();
    if (DetailsPane* pane = paneForIdentifier(m_current))
        pane->setHidden(false);
}

void DetailsArea::updateTabBar()
{
    if (!m_tabBar)
        return;
    for (const auto& item : m_tabBar->items())
        m_tabBar->setSelected(item->identifier == m_current, item);
}

void DetailsArea::tabBarSelectionDidChange(TabBar& tabBar)
{
    for (const auto& item : tabBar.items())
        if (item->selected)
            setCurrentPaneIdentifier(item->identifier);
    if (m_windowController)
        m_windowController->markDocumentChanged();
}

WindowController* DetailsArea::windowController() const { return m_windowController.data(); }

TabBar* DetailsArea::tabBar() const { return m_tabBar.data(); }

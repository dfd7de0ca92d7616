/*
 * Shows a document's workspaces as overlapping tabs, drawn as layers inside one host widget, and
 * turns mouse input into changes of the document. The view hands mouse events to the area, which
 * finds the topmost tab under the pointer and then calls the document or the window controller.
 * Signals from the document and its workspaces come back through updateLayout, which rebuilds the
 * tabs, or workspaceCurrentChanged, which only restacks them. m_tabs holds the left-to-right
 * order, while the sublayers of m_tabView hold the depth order. Because a rebuild replaces the tab
 * objects, tracking sessions keep theirs by shared pointer.
 */
#include "project/window/WorkspacesArea.h"

#include "platform/ui/Painter.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/WidgetExtension.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/window/ViewAnimation.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPen>
#include <QPainterPath>

#include <algorithm>
#include <random>

QBL_REGISTER_CLASS(WorkspacesArea, ViewController);

namespace {

// A null widget counts as not in front, so a tab outside a strip's layer tree draws in the paler
// inactive greys.
bool isFront(const QWidget* widget)
{
    return widget && widget->window() && QBLExtension::isFrontWindow(*widget->window());
}

// The host a layer is shown in (the strip's view), for the window tests.
WorkspacesAreaView* hostOf(const GraphicsLayer& layer);

// The colours a layer draws with: its host's palette.
QPalette paletteOf(const GraphicsLayer& layer)
{
    // The host is null while the layer hangs under no BackgroundLayer, or once the widget is gone;
    // the application palette then stands in.
    const QWidget* host = hostOf(layer);
    return host ? host->palette() : QApplication::palette();
}

// The strip's lines and glyphs.
QColor darkGrey(const QPalette& palette) { return PaletteColors::level(palette, 1.0 / 3); }

}  // namespace

// ---- MoreButton

MoreButton::MoreButton(QWidget* menuParent) : m_menu(new QMenu(menuParent))
{
    setBounds(QRectF(QPointF(0, 0), Size));
    setAnchorPoint({0, 0});
    setNeedsDisplayOnBoundsChange(true);
    setNeedsDisplay();
    // popup() returns at once, so the pressed look cannot end in mouseDown; it ends when the menu
    // hides. The lambda holds a bare this with no context object, which is why the destructor has
    // to disconnect it.
    QObject::connect(m_menu, &QMenu::aboutToHide, [this] {
        m_mouseDown = false;
        setNeedsDisplay();
    });
}

// The menu belongs to the widget given as its parent and can outlive this button, so its
// connections are cut before this goes away. That includes the aboutToShow handler set in
// loadView. If the parent deleted the menu first, the QPointer is null and nothing is left to cut.
MoreButton::~MoreButton()
{
    if (m_menu)
        QObject::disconnect(m_menu, nullptr, nullptr, nullptr);
}

void MoreButton::mouseDown(LayerHostWidget& host)
{
    // Without a menu there would be no aboutToHide to clear m_mouseDown, and the button would stay
    // pressed.
    if (!m_menu)
        return;
    m_mouseDown = true;
    setNeedsDisplay();
    // Top-right corner in y-up is the maximum x and y.
    const QRectF inHost = convertRectToLayer(bounds(), host.rootLayer().get());
    // For the 14 by 10 button the corner is (14, 10) in its own points. It goes through the root
    // layer and the widget to global coordinates, which QMenu::popup expects.
    const QPointF corner = host.widgetPointFromLayer(QPointF(inHost.right(), inHost.bottom()));
    m_menu->popup(host.mapToGlobal(corner.toPoint()));
}

void MoreButton::drawInContext(Painter& painter)
{
    // Our image: two small chevrons pointing right.
    QPainterPath path;
    // The chevrons span x 3 to 6.5 and 8 to 11.5, and y 1.5 to 8.5, so the 1.5 wide stroke with
    // its round caps stays inside the 14 by 10 bounds.
    for (double x : {3.0, 8.0}) {
        path.moveTo(x, 8.5);
        path.lineTo(x + 3.5, 5);
        path.lineTo(x, 1.5);
    }
    const QPalette pal = paletteOf(*this);
    const QColor colour = m_mouseDown ? PaletteColors::level(pal, 0.15) : darkGrey(pal);
    painter.strokePath(path, QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// ---- close and add buttons

WorkspacesAreaButton::WorkspacesAreaButton(Kind kind) : m_kind(kind)
{
    setAnchorPoint({0, 0});
    setBounds(QRectF(0, 0, 16, 16));
    setNeedsDisplayOnBoundsChange(true);
    setNeedsDisplay();
}

void WorkspacesAreaButton::setMouseInBounds(bool inside)
{
    // The area calls this on every pointer move, so an unchanged state must not cause a redraw.
    if (inside == m_mouseInBounds)
        return;
    m_mouseInBounds = inside;
    setNeedsDisplay();
}

void WorkspacesAreaButton::setMouseDown(bool down)
{
    if (down == m_mouseDown)
        return;
    m_mouseDown = down;
    setNeedsDisplay();
}

void WorkspacesAreaButton::drawInContext(Painter& painter)
{
    const QRectF b = bounds();
    const QPalette pal = paletteOf(*this);
    // The pressed shade depends on the pointer being inside: a press dragged off the button loses
    // its background, which shows that releasing there does nothing.
    if (m_mouseInBounds) {
        QPainterPath round;
        round.addRoundedRect(b, 2, 2);
        painter.fillPath(round, PaletteColors::level(pal, 0, m_mouseDown ? 0.14 : 0.09));
    }
    // The 16 point square leaves glyph room from 4 to 12 on both axes, with the plus crossing at
    // 8.
    const QRectF in = b.adjusted(4, 4, -4, -4);
    const QColor grey = darkGrey(pal);
    if (m_kind == Kind::Close) {
        painter.strokeLine(in.topLeft(), in.bottomRight(), grey, 1);
        painter.strokeLine(in.bottomLeft(), in.topRight(), grey, 1);
    } else {
        painter.strokeLine({in.left(), b.center().y()}, {in.right(), b.center().y()}, grey, 1);
        painter.strokeLine({b.center().x(), in.top()}, {b.center().x(), in.bottom()}, grey, 1);
    }
}

// ---- tabs

WorkspacesAreaTab::WorkspacesAreaTab() : m_closeButton(std::make_shared<WorkspacesAreaButton>(WorkspacesAreaButton::Kind::Close))
{
    setAnchorPoint({0, 0});
    setNeedsDisplayOnBoundsChange(true);
    setShadowColor(Qt::black);
    setShadowOpacity(0.33);
    setShadowRadius(7);
    // The button covers x 14 to 30 of the tab, just inside hoverRect, which starts at 12. It stays
    // hidden until mouseMoved finds the pointer over the tab.
    m_closeButton->setPosition({14, 2});
    m_closeButton->setHidden(true);
    addSublayer(m_closeButton);
}

// The observers capture this without a context object, and the workspaces can live on in the
// document, so a later signal would reach a dead tab if they stayed connected.
WorkspacesAreaTab::~WorkspacesAreaTab()
{
    for (const auto& c : m_observations)
        QObject::disconnect(c);
}

// Switches the tab to another workspace, dropping the old observers first so that a former
// workspace no longer redraws it. Null is allowed and leaves a tab without a title. The tab shares
// ownership of the workspace it shows.
void WorkspacesAreaTab::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    for (const auto& c : m_observations)
        QObject::disconnect(c);
    m_observations.clear();
    m_workspace = workspace;
    if (workspace) {
        m_observations.push_back(QObject::connect(workspace.get(), &Workspace::nameChanged, [this] { setNeedsDisplay(); }));
        m_observations.push_back(QObject::connect(workspace.get(), &Workspace::currentChanged, [this] { setNeedsDisplay(); }));
    }
    setNeedsDisplay();
}

QFont WorkspacesAreaTab::titleFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(11);
    font.setBold(true);
    return font;
}

// Shortens from the end until the text fits: "Workspace" becomes "Works...", then "Work...". The
// loop stops at four characters, such as "W...", even if that is still too wide, and names of
// fewer than five characters are returned as they are.
QString WorkspacesAreaTab::titleForWidth(const QString& name, double width)
{
    const QFontMetricsF metrics = Painter::fontMetrics(titleFont());
    QString text = name;
    // Each step drops the "..." of the step before and one more character.
    while (metrics.horizontalAdvance(text) > width && text.size() >= 5) {
        text.chop(4);
        text += QStringLiteral("...");
    }
    return text;
}

// One point is added at the top because the current tab's outline runs along H + 0.5 and its one
// point stroke reaches H + 1. Without it that edge would fall outside the drawn area.
QRectF WorkspacesAreaTab::drawingBounds() const { return bounds().adjusted(0, 0, 0, 1); }

// Builds the outline with y pointing up, from the bottom left corner clockwise. The sides stand
// 5.5 points in and flare out at the top, so the tab seems to hang from the strip's upper edge.
// The current tab rises one point higher than the others.
void WorkspacesAreaTab::drawInContext(Painter& painter)
{
    const double W = bounds().width(), H = bounds().height();
    const bool current = m_workspace && m_workspace->isCurrent();
    const bool front = isFront(hostOf(*this));
    QPainterPath path(QPointF(10.5, -0.5));
    arcTo(path, QRectF(5.5, -0.5, 10, 10), 270, -90);
    path.lineTo(5.5, H - 5.5);
    arcTo(path, QRectF(-4.5, H - 10.5, 10, 10), 0, 90);
    if (current) {
        path.lineTo(0.5, H + 0.5);
        path.lineTo(W - 0.5, H + 0.5);
        path.lineTo(W - 0.5, H - 0.5);
    } else {
        path.lineTo(W - 0.5, H - 0.5);
    }
    arcTo(path, QRectF(W - 5.5, H - 10.5, 10, 10), 90, 90);
    path.lineTo(W - 5.5, 4.5);
    arcTo(path, QRectF(W - 15.5, -0.5, 10, 10), 0, -90);
    path.closeSubpath();
    const QPalette pal = paletteOf(*this);
    // The current tab's 0.79 and 0.96 equal the levels BackgroundLayer fills with, so it merges
    // with the strip, while other tabs are 0.04 darker. Change both places together.
    const double white = front ? (current ? 0.79 : 0.75) : (current ? 0.96 : 0.92);
    painter.fillPath(path, PaletteColors::level(pal, white));
    painter.strokePath(path, darkGrey(pal), 1);
    if (!m_workspace || m_workspace->name().isEmpty())
        return;
    const QFont font = titleFont();
    // The title is centred, so 64 leaves 32 points on each side. That clears the close button,
    // which ends at 30, and the menu button, which starts 26 points from the right edge.
    const QString title = titleForWidth(m_workspace->name(), W - 64);
    const QFontMetricsF metrics = Painter::fontMetrics(font);
    const QSizeF size(metrics.horizontalAdvance(title), metrics.height());
    // The origin is a baseline: the text box is centred first, then the baseline is raised by the
    // descent from the bottom of that box.
    const QPointF origin((W - size.width()) / 2, (H - size.height()) / 2 + metrics.descent());
    const double grey = front ? 0.2 : 0.45;
    // A half-transparent copy one point lower goes first, so the title proper covers it and only
    // its lower edge shows.
    painter.drawText(origin - QPointF(0, 1), title, font, PaletteColors::level(pal, 1, 0.5));
    painter.drawText(origin, title, font, PaletteColors::level(pal, grey));
}

// ---- the background view

namespace {

// The root layer of the strip. Besides painting the background, it is how layers find their
// widget: hostOf climbs to this type and reads host.
class BackgroundLayer final : public GraphicsLayer {
public:
    QPointer<QWidget> host;
    void drawInContext(Painter& painter) override
    {
        const QRectF b = bounds();
        const QPalette pal = host ? host->palette() : QApplication::palette();
        const QColor DarkGrey = darkGrey(pal);
        const double white = isFront(host) ? 0.79 : 0.96;
        painter.fillRect(b, PaletteColors::level(pal, white));
        // Rows one point high on whole points: the same pixels as stroked
        // lines, without stroking a path at every width.
        auto row = [&](double y, const QColor& color) { painter.fillRect(QRectF(b.left(), y, b.width(), 1), color); };
        // Row 0 is the bottom edge, since y points up. The three shadow rows further down darken
        // towards the top line, with alphas 0.5/7, 0.5/5 and 0.5/3, or about 0.07, 0.10 and 0.17.
        row(0, DarkGrey);
        // The top line with its shadow below it.
        for (int i = 3; i >= 1; --i)
            row(b.height() - 1 - i, QColor::fromRgbF(0, 0, 0, 0.5 / (2 * i + 1)));
        row(b.height() - 1, DarkGrey);
        // Converted once: a grey tile as a brush is converted at every fill.
        static const QImage noise = WorkspacesAreaView::noiseImage().convertToFormat(QImage::Format_RGB32);
        QPainter& p = painter.qpainter();
        p.save();
        // Plus adds the tile's values, 0 to 5 out of 255, to the pixels below, so the noise can
        // only lighten them slightly. The save and restore keep this mode from affecting later
        // drawing.
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        p.fillRect(b, QBrush(noise));
        p.restore();
    }
};

// Climbs to the topmost layer and returns null if that is not a BackgroundLayer, as for a tab
// taken out of the strip. The cast from QWidget holds because only the WorkspacesAreaView
// constructor sets host, to itself.
WorkspacesAreaView* hostOf(const GraphicsLayer& layer)
{
    const GraphicsLayer* root = &layer;
    while (root->superlayer())
        root = root->superlayer();
    if (const auto* background = dynamic_cast<const BackgroundLayer*>(root))
        return static_cast<WorkspacesAreaView*>(background->host.data());
    return nullptr;
}

}  // namespace

const QImage& WorkspacesAreaView::noiseImage()
{
    static const QImage image = [] {
        QImage noise(128, 128, QImage::Format_Grayscale8);
        std::mt19937 generator(0x5eed);
        std::uniform_real_distribution<double> random(0, 255);
        // The random number is below 255, so times 0.02 it is below 5.1 and truncates to a whole
        // grey from 0 to 5.
        for (int y = 0; y < noise.height(); ++y) {
            uchar* line = noise.scanLine(y);
            for (int x = 0; x < noise.width(); ++x)
                line[x] = uchar(random(generator) * 0.02);
        }
        return noise;
    }();
    return image;
}

WorkspacesAreaView::WorkspacesAreaView(WorkspacesArea* area) : m_area(area)
{
    auto root = std::make_shared<BackgroundLayer>();
    root->host = this;
    root->setNeedsDisplayOnBoundsChange(true);
    setRootLayer(root);
    // The window need not fill under the strip on every resize.
    setOpaqueOverGround(true);
}

void WorkspacesAreaView::mouseDown(const MouseEvent& event)
{
    // The area is held in a QPointer, so events that arrive after it is deleted are dropped.
    if (m_area)
        m_area->mouseDown(event);
}

void WorkspacesAreaView::mouseMoved(const MouseEvent& event)
{
    if (m_area)
        m_area->mouseMoved(event.point);
}

bool WorkspacesAreaView::event(QEvent* event)
{
    // Colours follow whether the window is in front, and the palette.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate
        || event->type() == QEvent::PaletteChange) {
        // Layers keep what they drew until told otherwise, so the whole tree is marked: tabs and
        // buttons take their colours from the host as well as the background does.
        std::function<void(GraphicsLayer&)> redraw = [&redraw](GraphicsLayer& layer) {
            layer.setNeedsDisplay();
            for (const auto& sublayer : layer.sublayers())
                redraw(*sublayer);
        };
        redraw(*rootLayer());
    } else if (event->type() == QEvent::Leave && m_area) {
        // A point far outside every frame makes mouseMoved treat nothing as hovered, which hides
        // the close buttons and clears the highlights.
        m_area->mouseMoved(QPointF(-1e6, -1e6));
    }
    return LayerHostWidget::event(event);
}

// ---- the area

WorkspacesArea::WorkspacesArea() = default;

WorkspacesArea::~WorkspacesArea()
{
    stopObserving();
    m_animations.clear();
}

QWidget* WorkspacesArea::loadView()
{
    auto* view = new WorkspacesAreaView(this);
    // The size is set before frameChanged is connected, because updateLayout needs the layers
    // created below.
    view->resize(1200, int(WindowController::StripHeight));
    m_tabView = std::make_shared<GraphicsLayer>();
    m_tabView->setAnchorPoint({0, 0});
    view->rootLayer()->addSublayer(m_tabView);
    m_addButton = std::make_shared<WorkspacesAreaButton>(WorkspacesAreaButton::Kind::Add);
    view->rootLayer()->addSublayer(m_addButton);
    // The menu button is created here but joins no layer yet; updateLayout puts it into the last
    // tab only when workspaces do not fit.
    m_moreButton = std::make_shared<MoreButton>(view);
    QMenu* menu = m_moreButton->menu();
    // The check marks are worked out each time the menu opens, because the current workspace can
    // change without the menu being rebuilt.
    QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        const auto document = this->document();
        const auto current = document ? document->currentWorkspace() : nullptr;
        for (QAction* item : menu->actions()) {
            item->setCheckable(true);
            item->setEnabled(true);
            item->setChecked(current && item->data().value<std::shared_ptr<Workspace>>() == current);
        }
    });
    connect(view, &LayerHostWidget::frameChanged, this, &WorkspacesArea::updateLayout);
    layoutStrip();
    return view;
}

void WorkspacesArea::windowDidLoad() { view(); }

std::shared_ptr<Document> WorkspacesArea::document() const
{
    return m_windowController ? m_windowController->document() : nullptr;
}

// Moves the strip to another controller: the old document's signals are cut before the switch, and
// the new document is observed after the layout. A null controller, or one without a document,
// leaves the strip empty and unobserved.
void WorkspacesArea::setWindowController(WindowController* controller)
{
    if (controller == m_windowController)
        return;
    stopObserving();
    m_windowController = controller;
    for (const auto& tab : m_tabs)
        tab->removeFromSuperlayer();
    m_tabs.clear();
    updateLayout();
    if (const auto document = this->document())
        observe(document);
}

// Keeps only a weak reference, so the strip does not prolong the document's life. Each change of
// the workspace list renews all the per-workspace connections and rebuilds the tabs.
void WorkspacesArea::observe(const std::shared_ptr<Document>& document)
{
    m_document = document;
    for (const auto& workspace : document->workspaces())
        observeWorkspace(workspace);
    m_workspacesConnection = connect(document.get(), &Document::workspacesChanged, this, [this] {
        // Observe what is there now: insertions begin, removals end.
        for (const auto& c : m_workspaceConnections)
            disconnect(c);
        m_workspaceConnections.clear();
        if (const auto d = m_document.lock())
            for (const auto& workspace : d->workspaces())
                observeWorkspace(workspace);
        updateLayout();
    });
}

void WorkspacesArea::observeWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    Workspace* w = workspace.get();
    // The raw pointer is good inside the handler, since it runs only when that very workspace
    // emits.
    m_workspaceConnections.push_back(connect(w, &Workspace::currentChanged, this, [this, w] { workspaceCurrentChanged(w); }));
}

// May be called when nothing is observed, as on the first setWindowController: disconnecting an
// empty connection does nothing.
void WorkspacesArea::stopObserving()
{
    disconnect(m_workspacesConnection);
    for (const auto& c : m_workspaceConnections)
        disconnect(c);
    m_workspaceConnections.clear();
    m_document.reset();
}

// Tabs overlap by 12, so k tabs of width w cover k * w - (k - 1) * 12 points; this solves that for
// w and caps it at 256. Across 1170 points, 5 tabs get (48 + 1170) / 5 = 243.6, while 4 would get
// 301.5 and are cut to 256. Zero tabs return early to avoid the division.
double WorkspacesArea::tabWidth(qsizetype k, double width)
{
    return k <= 0 ? 0 : std::min(LargestTabWidth, ((double(k) - 1) * Overlap + width) / double(k));
}

// Needs the tab view already attached, as it measures the superlayer. At 1200 points wide the tabs
// get 1170, and the 16 point add button starts at 1177, with 7 points free on either side of it.
void WorkspacesArea::layoutStrip()
{
    const QRectF b = m_tabView->superlayer()->bounds();
    m_tabView->setFrame(QRectF(0, 0, std::max(0.0, b.width() - AddButtonRoom), b.height()));
    m_addButton->setPosition({b.width() - AddButtonRoom + 7, (b.height() - 16) / 2});
}

// Rebuilds tabs and menu from the document, after a resize, a change in the workspace list or a
// drop. It does nothing before the view is loaded, and leaves an empty strip when there is no
// document or workspace.
void WorkspacesArea::updateLayout()
{
    if (!isViewLoaded())
        return;
    for (const auto& animation : m_animations)
        animation->stopAnimation();
    m_animations.clear();
    layoutStrip();
    for (const auto& tab : m_tabs) {
        // A tracking session may still hold this tab, so it is cut off from its workspace's
        // signals and not merely dropped from the list.
        tab->setWorkspace(nullptr);
        tab->removeFromSuperlayer();
    }
    m_tabs.clear();
    m_moreButton->removeFromSuperlayer();
    m_moreButton->menu()->clear();
    const auto document = this->document();
    const qsizetype n = document ? document->countOfWorkspaces() : 0;
    if (n == 0)
        return;
    const double W = m_tabView->bounds().width();
    qsizetype k = n;
    // Takes away tabs until each is at least 143 wide, but keeps one however narrow the strip is.
    // Across 1170 points, 9 tabs would be about 140.7 wide, so 8 are shown at 156.75.
    while (k > 1 && tabWidth(k, W) < SmallestTabWidth)
        --k;
    const double w = tabWidth(k, W);
    WorkspacesAreaTab* currentTab = nullptr;
    double x = 0;
    for (qsizetype i = 0; i < k; ++i) {
        auto tab = std::make_shared<WorkspacesAreaTab>();
        tab->setFrame(QRectF(x, 1, w, WorkspacesAreaTab::Height));
        tab->setWorkspace(document->objectInWorkspacesAtIndex(i));
        if (tab->workspace()->isCurrent())
            currentTab = tab.get();
        m_tabs.push_back(tab);
        x += w - Overlap;
    }
    if (k < n) {
        const auto current = document->currentWorkspace();
        bool currentListed = false;
        // Starts at the last visible tab's own workspace, not the first hidden one: with 9
        // workspaces and 8 tabs the menu lists indexes 7 and 8. The last tab can show any listed
        // workspace, so the one it displaces must stay reachable.
        for (qsizetype i = k - 1; i < n; ++i) {
            const auto workspace = document->objectInWorkspacesAtIndex(i);
            QAction* item = QBLExtension::menuItem(m_moreButton->menu());
            item->setText(workspace->name());
            item->setData(QVariant::fromValue(workspace));
            std::weak_ptr<Workspace> weak = workspace;
            connect(item, &QAction::triggered, this, [this, weak] {
                if (const auto w = weak.lock())
                    itemSelected(w);
            });
            m_moreButton->menu()->addAction(item);
            currentListed |= workspace == current;
        }
        const auto& last = m_tabs.back();
        // The button ends 12 points before the tab's right edge, in line with hoverRect.
        m_moreButton->setPosition({w - 26, 5});
        last->addSublayer(m_moreButton);
        // A current workspace found in the menu takes over the last tab, so the current one is
        // visible even when its index lies past the shown tabs.
        if (currentListed && current) {
            last->setWorkspace(current);
            currentTab = last.get();
        }
    }
    orderTabs(currentTab);
}

bool WorkspacesArea::menuListsWorkspace(const Workspace* workspace) const
{
    for (QAction* item : m_moreButton->menu()->actions())
        if (item->data().value<std::shared_ptr<Workspace>>().get() == workspace)
            return true;
    return false;
}

// Stacks the tabs so that they fall away on both sides of the top one. With five tabs and index 2
// on top, the sublayers are added as 0, 1, 4, 3, 2. If top is null or unknown, they go left to
// right and each lies over the one before.
void WorkspacesArea::orderTabs(WorkspacesAreaTab* top)
{
    for (const auto& tab : m_tabs)
        tab->removeFromSuperlayer();
    const auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [top](const auto& t) { return t.get() == top; });
    if (it == m_tabs.end()) {
        for (const auto& tab : m_tabs)
            m_tabView->addSublayer(tab);
        return;
    }
    const auto j = std::size_t(it - m_tabs.begin());
    for (std::size_t i = 0; i < j; ++i)
        m_tabView->addSublayer(m_tabs[i]);
    for (std::size_t i = m_tabs.size(); i-- > j + 1;)
        m_tabView->addSublayer(m_tabs[i]);
    m_tabView->addSublayer(m_tabs[j]);
}

std::vector<WorkspacesAreaTab*> WorkspacesArea::tabsInDepthOrder() const
{
    std::vector<WorkspacesAreaTab*> order;
    if (m_tabView)
        for (const auto& layer : m_tabView->sublayers())
            if (auto* tab = dynamic_cast<WorkspacesAreaTab*>(layer.get()))
                order.push_back(tab);
    return order;
}

// Reacts only to the workspace that has become current. One listed in the menu is put into the
// last tab; otherwise the tab already showing it is raised. Nothing is rebuilt, so a tab under the
// pointer stays the same object.
void WorkspacesArea::workspaceCurrentChanged(Workspace* workspace)
{
    if (!workspace->isCurrent() || m_tabs.empty())
        return;
    WorkspacesAreaTab* top = nullptr;
    if (menuListsWorkspace(workspace)) {
        if (const auto document = this->document())
            m_tabs.back()->setWorkspace(document->currentWorkspace());
        top = m_tabs.back().get();
    } else {
        for (const auto& tab : m_tabs)
            if (tab->workspace().get() == workspace)
                top = tab.get();
    }
    orderTabs(top);
}

void WorkspacesArea::switchLastTab(const std::shared_ptr<Workspace>& workspace)
{
    if (!m_tabs.empty() && workspace)
        m_tabs.back()->setWorkspace(workspace);
}

void WorkspacesArea::itemSelected(const std::shared_ptr<Workspace>& workspace)
{
    // Only the document is changed here; the tabs follow through the workspace's currentChanged
    // signal.
    if (const auto document = this->document())
        document->setCurrentWorkspace(workspace);
}

QPointF WorkspacesArea::tabViewPoint(QPointF hostPoint) const
{
    return m_tabView->convertPointFromLayer(hostPoint, m_tabView->superlayer());
}

// ---- the mouse

void WorkspacesArea::mouseMoved(QPointF hostPoint)
{
    const auto document = this->document();
    // With a single workspace the close button stays hidden, so it cannot be closed from the
    // strip.
    const bool several = document && document->countOfWorkspaces() > 1;
    const QPointF p = tabViewPoint(hostPoint);
    // Only the topmost tab under the pointer counts as hovered.
    WorkspacesAreaTab* hovered = nullptr;
    // Neighbouring frames share 12 points, so the search runs from the top of the stack down and
    // stops at the first match.
    const auto order = tabsInDepthOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if ((*it)->frame().contains(p)) {
            hovered = *it;
            break;
        }
    for (const auto& tab : m_tabs) {
        const bool inside = tab.get() == hovered && tab->hoverRect().contains(p - tab->frame().topLeft());
        // A pressed close button is handled by its tracking session; hover must not hide it or
        // change its highlight meanwhile.
        if (tab->closeButton()->isMouseDown())
            continue;
        tab->closeButton()->setHidden(!(inside && several));
        if (!inside)
            tab->closeButton()->setMouseInBounds(false);
        else
            tab->closeButton()->setMouseInBounds(tab->closeButton()->frame().contains(p - tab->frame().topLeft()));
    }
    // The add button lies in the root layer, so it is tested with the host point and not the tab
    // view's.
    m_addButton->setMouseInBounds(m_addButton->frame().contains(hostPoint));
}

void WorkspacesArea::mouseDown(const MouseEvent& event)
{
    const auto document = this->document();
    if (!document)
        return;
    if (m_addButton->frame().contains(event.point)) {
        pressAddButton();
        return;
    }
    const QPointF p = tabViewPoint(event.point);
    std::shared_ptr<WorkspacesAreaTab> hit;
    const auto order = tabsInDepthOrder();
    // Finds the topmost tab, then its shared pointer in m_tabs, so the sessions below can keep the
    // tab alive through a rebuild.
    for (auto it = order.rbegin(); it != order.rend() && !hit; ++it)
        if ((*it)->frame().contains(p))
            for (const auto& tab : m_tabs)
                if (tab.get() == *it)
                    hit = tab;
    if (!hit)
        return;
    const QPointF inTab = p - hit->frame().topLeft();
    // The buttons inside a tab take their own presses.
    if (!hit->closeButton()->isHidden() && hit->closeButton()->frame().contains(inTab)) {
        pressCloseButton(hit);
        return;
    }
    // The menu button's superlayer is null when the tabs fit, and otherwise the last tab, so this
    // matches only where the button is shown.
    if (m_moreButton->superlayer() == hit.get() && m_moreButton->frame().contains(inTab)) {
        m_moreButton->mouseDown(*areaView());
        return;
    }
    // Selecting comes before the double click and drag handling, so both act on a tab whose
    // workspace was just made current.
    document->setCurrentWorkspace(hit->workspace());
    if (event.clickCount == 2) {
        if (m_windowController)
            m_windowController->performAction(QStringLiteral("openWorkspaceSettingsPanel:"), {});
        return;
    }
    const double grab = inTab.x();
    // Shared by both handlers, so that a plain click, released without a drag, does not move the
    // workspace or rebuild the strip.
    auto dragged = std::make_shared<bool>(false);
    TrackingSession session;
    session.dragged = [this, hit, grab, dragged](const MouseEvent& e) {
        *dragged = true;
        dragTab(hit, grab, e.point);
    };
    session.released = [this, hit, dragged](const MouseEvent&) {
        if (*dragged)
            dropTab(hit);
    };
    session.layer = hit;
    areaView()->beginTracking(std::move(session));
}

// Moves the tab with the pointer, keeping the grabbed spot under it, and swaps it with at most one
// neighbour per event. The document is untouched until dropTab.
void WorkspacesArea::dragTab(const std::shared_ptr<WorkspacesAreaTab>& tab, double grab, QPointF point)
{
    const QRectF f = tab->frame();
    // The inner max keeps the upper limit from going below 0, which std::clamp does not permit,
    // when the tab is wider than the strip.
    const double x = std::clamp(tabViewPoint(point).x() - grab, 0.0, std::max(0.0, m_tabView->bounds().right() - f.width()));
    tab->setFrame(QRectF(x, f.y(), f.width(), f.height()));
    auto it = std::find(m_tabs.begin(), m_tabs.end(), tab);
    // The tab is no longer listed if the strip was rebuilt during the drag.
    if (it == m_tabs.end())
        return;
    const auto M = std::size_t(it - m_tabs.begin());
    if (M > 0) {
        const auto L = m_tabs[M - 1];
        const QRectF l = L->frame();
        // With 256 wide tabs and the left one at 0, the swap happens below x = 128 - 12 = 116, and
        // that neighbour slides to 244. A neighbour still sliding is skipped, since its frame is
        // only a passing position and could swap straight back.
        if (x < l.x() + l.width() / 2 - Overlap && !L->isMoving()) {
            std::swap(m_tabs[M - 1], m_tabs[M]);
            m_tabView->insertSublayerBelow(L, tab.get());
            slide(L, l.x() + l.width() - Overlap);
            return;
        }
    }
    if (M + 1 < m_tabs.size()) {
        const auto R = m_tabs[M + 1];
        const QRectF r = R->frame();
        // The mirrored test: with the right neighbour at 244, the dragged tab's right edge must
        // pass 244 + 128 + 12 = 384. The tab holding the menu button is never passed, so it
        // remains last.
        if (x + f.width() > r.x() + r.width() / 2 + Overlap && !R->isMoving() && m_moreButton->superlayer() != R.get()) {
            std::swap(m_tabs[M + 1], m_tabs[M]);
            m_tabView->insertSublayerBelow(R, tab.get());
            slide(R, r.x() - r.width() + Overlap);
        }
    }
}

// Animates a displaced tab to its new place and marks it as moving until the end. The callbacks
// hold the tab weakly, because the animation stays in m_animations until the next updateLayout and
// must not keep the tab alive.
void WorkspacesArea::slide(const std::shared_ptr<WorkspacesAreaTab>& tab, double x)
{
    tab->setMoving(true);
    auto animation = std::make_unique<ViewAnimation>();
    const QRectF start = tab->frame();
    std::weak_ptr<WorkspacesAreaTab> weak = tab;
    animation->addEntry({tab.get(), [weak](const QRectF& frame) {
                             if (const auto t = weak.lock())
                                 t->setFrame(frame);
                         },
                         start, QRectF(x, start.y(), start.width(), start.height())});
    animation->setDuration(SlideDuration);
    animation->setAnimationDidEnd([weak] {
        if (const auto t = weak.lock())
            t->setMoving(false);
    });
    animation->startAnimation();
    m_animations.push_back(std::move(animation));
}

void WorkspacesArea::dropTab(const std::shared_ptr<WorkspacesAreaTab>& tab)
{
    const auto document = this->document();
    auto it = std::find(m_tabs.begin(), m_tabs.end(), tab);
    if (!document || it == m_tabs.end())
        return;
    // The rebuild may put a different workspace into the last tab, so the one it showed is noted
    // and put back afterwards. This is not needed when the dragged tab itself carries the menu
    // button.
    std::shared_ptr<Workspace> remembered;
    if (m_moreButton->superlayer() && m_moreButton->superlayer() != tab.get())
        remembered = m_tabs.back()->workspace();
    document->moveWorkspace(tab->workspace(), qsizetype(it - m_tabs.begin()));
    // Needed even if the index did not change: the dropped tab lies wherever the pointer left it,
    // and the rebuild returns it to its slot.
    updateLayout();
    if (remembered)
        switchLastTab(remembered);
}

// Tracks the press until release. The workspace is closed only if the pointer is still on the
// button then, so dragging off cancels it. The session's lambdas hold both tab and button.
void WorkspacesArea::pressCloseButton(const std::shared_ptr<WorkspacesAreaTab>& tab)
{
    const auto button = tab->closeButton();
    button->setMouseDown(true);
    button->setMouseInBounds(true);
    TrackingSession session;
    auto inButton = [this, tab, button](QPointF hostPoint) {
        const QPointF inTab = tabViewPoint(hostPoint) - tab->frame().topLeft();
        return button->frame().contains(inTab);
    };
    session.dragged = [button, inButton](const MouseEvent& e) { button->setMouseInBounds(inButton(e.point)); };
    session.released = [this, tab, button, inButton](const MouseEvent& e) {
        button->setMouseDown(false);
        // mouseMoved left the pressed button alone, so a release outside the tab has to hide it
        // here.
        const QPointF inView = tabViewPoint(e.point);
        if (!tab->frame().contains(inView))
            button->setHidden(true);
        if (inButton(e.point) && m_windowController)
            m_windowController->closeWorkspace(tab->workspace());
    };
    session.cancelled = [button] { button->setMouseDown(false); };
    areaView()->beginTracking(std::move(session));
}

// Follows the same pattern as the close button, but in host points and without hiding, as this
// button is always shown. A new workspace is requested only when the release lands on it.
void WorkspacesArea::pressAddButton()
{
    m_addButton->setMouseDown(true);
    m_addButton->setMouseInBounds(true);
    TrackingSession session;
    session.dragged = [this](const MouseEvent& e) { m_addButton->setMouseInBounds(m_addButton->frame().contains(e.point)); };
    session.released = [this](const MouseEvent& e) {
        if (m_addButton->frame().contains(e.point) && m_windowController)
            m_windowController->performAction(QStringLiteral("addNewWorkspace:"), {});
    };
    session.finish = [this] { m_addButton->setMouseDown(false); };
    areaView()->beginTracking(std::move(session));
}

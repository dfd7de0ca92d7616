/*
 * Keeps a row of layer buttons in step with a document's current workspace and turns clicks into a
 * change of its current layer. setContentArea() finds the document and observes its workspaces;
 * the current one has its layers observed too. A change of m_buttons is followed by
 * updateLayout(), which shows, places and hides buttons and moves m_hiddenFrom, the boundary that
 * the state pass and the edits by index rely on. Pointer events go from the button view to the
 * bar, which sets the layer on the workspace; the highlight then follows from the layer's
 * notification, not from the click.
 */
#include "project/bars/LayersBar.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/Painter.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/TrackingSession.h"
#include "platform/ui/WidgetExtension.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/window/WindowController.h"
#include "project/window/WorkspacesArea.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

const bool s_layersBarRegistered = [] {
    // Runs during static initialisation, so the class is registered before anything can ask for it
    // by name.
    ClassRegistration<LayersBar, ViewController>();
    return true;
}();

QColor grey(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }

// The button view stands 2 points above the bar's bottom line, as tall as a button.
constexpr double ButtonViewBottom = 2;

}  // namespace

// ---- LayersBarButtonText

QString LayersBarButtonText::truncatedString(const QString& string, const QFont& font, double width)
{
    const QFontMetricsF metrics = Painter::fontMetrics(font);
    // Whole graphemes, so a cut never splits a surrogate pair or leaves a
    // combining mark without its base.
    QStringList graphemes;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype from = 0;
    // toNextBoundary() gives -1 past the end, which ends the loop; an empty string leaves the list
    // empty and comes back as it is.
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        graphemes.append(string.mid(from, at - from));
        from = at;
    }
    QString text = string;
    // The dots count as graphemes, so the first pass loses four letters and later ones the three
    // dots and one letter: "Background" becomes "Backgr...", then "Backg...". At four graphemes,
    // as in "B...", it stops even if the text is still too wide.
    while (metrics.horizontalAdvance(text) > width && graphemes.size() > 4) {
        graphemes.resize(graphemes.size() - 4);
        graphemes << QStringLiteral(".") << QStringLiteral(".") << QStringLiteral(".");
        text = graphemes.join(QString());
    }
    return text;
}

void LayersBarButtonText::drawInContext(Painter& painter)
{
    const QFont font = drawingFont();
    // Leaves 4 points free at each side. A button at its full 172 points gives the text 164.
    const QString text = truncatedString(string(), font, bounds().width() - 8);
    const QFontMetricsF metrics = Painter::fontMetrics(font);
    // Measured on the cut text, since the centring below needs the width that is really drawn.
    const double width = metrics.horizontalAdvance(text);
    painter.drawText(QPointF(bounds().center().x() - width / 2, 2 + metrics.descent()), text, font, foregroundColor());
}

// ---- LayersBarButton

LayersBarButton::LayersBarButton()
{
    // With the anchor in the corner, a position is the button's lower left, so the layout can
    // place buttons by their left edge alone.
    setAnchorPoint({0, 0});
    // The inner shadow layer is made larger than the button; without the mask its outer parts
    // would show around it.
    setMasksToBounds(true);
    m_innerShadowLayer = GraphicsLayer::layer();
    m_innerShadowLayer->setAnchorPoint({0, 0});
    m_innerShadowLayer->setBorderColor(QColor(0, 0, 0, 84));
    addSublayer(m_innerShadowLayer);
    m_textLayer = std::make_shared<LayersBarButtonText>();
    m_textLayer->setAnchorPoint({0, 0});
    m_textLayer->setFont(nameFont());
    m_textLayer->setFontSize(11);
    m_textLayer->setForegroundColor(grey(0.2));
    m_textLayer->setShadowColor(Qt::black);
    m_textLayer->setShadowOffset({0, -1});
    m_textLayer->setShadowRadius(0);
    m_textLayer->setAlignmentMode(TextLayer::Alignment::Center);
    addSublayer(m_textLayer);
    update();
}

QFont LayersBarButton::nameFont()
{
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(11);
    return font;
}

void LayersBarButton::setName(const QString& name)
{
    // The 12 points are more than the 8 that drawing sets aside, so a name that is not capped has
    // room to spare: 100 points of text make a button of 112, with 104 for the text. The
    // neighbours do not move by themselves; a layout must follow.
    const double width = std::min(MaximumWidth, Painter::fontMetrics(nameFont()).horizontalAdvance(name) + 12);
    setBounds(QRectF(0, 0, width, Height));
    setCornerRadius(Height / 2);
    // For a button 100 wide this spans -0.5 to 100.5 across and -2 to 17 upwards. The top edge
    // meets the button's top, while the bottom edge lies below it and is clipped, so the border
    // darkens mainly the top.
    m_innerShadowLayer->setFrame(QRectF(-0.5, -2, width + 1, Height + 2));
    m_innerShadowLayer->setCornerRadius((Height + 2) / 2);
    m_textLayer->setFrame(QRectF(0, 2, width, 13));
    m_textLayer->setString(name);
}

void LayersBarButton::setMouseOver(bool over)
{
    // The bar calls this for every button on every pointer move, so an unchanged value must cost
    // nothing.
    if (over == m_mouseOver)
        return;
    m_mouseOver = over;
    update();
}

void LayersBarButton::setCurrent(bool current)
{
    if (current == m_current)
        return;
    m_current = current;
    update();
}

void LayersBarButton::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    update();
}

void LayersBarButton::setPlainTextColor(const QColor& color)
{
    if (color == m_plainTextColor)
        return;
    m_plainTextColor = color;
    update();
}

void LayersBarButton::setContentsScale(double scale) { m_textLayer->setContentsScale(scale); }

void LayersBarButton::update()
{
    QList<QColor> colours;
    double border = 0;
    // The order of the cases is their priority. A pressed button the pointer has left falls back
    // to its current or plain look, and darkens again when the pointer returns.
    if (m_pressed && m_mouseOver) {
        colours = {grey(0.30), grey(0.35)};
        border = 1.25;
    } else if (m_current) {
        colours = {grey(0.45), grey(0.50)};
        border = 1.25;
    } else if (m_mouseOver) {
        colours = {grey(0.50), grey(0.60)};
    }
    setColors(colours);
    m_innerShadowLayer->setBorderWidth(border);
    // No colours means no gradient behind the name, so it takes the palette's text colour and
    // drops the shadow meant for white text.
    const bool plain = colours.isEmpty();
    m_textLayer->setForegroundColor(plain ? m_plainTextColor : QColor(Qt::white));
    m_textLayer->setShadowOpacity(plain ? 0 : 0.33);
}

// ---- LayersBarView

LayersBarView::LayersBarView(QWidget* parent) : QWidget(parent) {}

void LayersBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const bool front = QBLExtension::isFrontWindow(*window());
    // y-up: the gradient runs from the bottom (first colour) to the top.
    QLinearGradient gradient(0, height(), 0, 0);
    gradient.setColorAt(0, PaletteColors::level(pal, front ? 0.71 : 0.82));
    gradient.setColorAt(1, PaletteColors::level(pal, front ? 0.85 : 0.96));
    // Widget coordinates run down, so the last row is the bottom line. The two fills must together
    // cover every pixel, because Qt does not erase the background of a widget with
    // WA_OpaquePaintEvent.
    p.fillRect(QRectF(0, 0, width(), height() - 1), gradient);
    p.fillRect(QRectF(0, height() - 1, width(), 1), PaletteColors::level(pal, 0.59));
}

bool LayersBarView::event(QEvent* event)
{
    // A window's activation change reaches its children as these two, not
    // as ActivationChange.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        QWidget::update();
    return QWidget::event(event);
}

void LayersBarView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        QWidget::update();
    // The gradient reads the palette as it paints, but the buttons hold their text colour as a
    // value and must be given the new one.
    if (event->type() == QEvent::PaletteChange && m_layersBar)
        m_layersBar->updatePalette();
}

void LayersBarView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_layersBar)
        m_layersBar->updateLayout();
}

// ---- LayersBarButtonView

LayersBarButtonView::LayersBarButtonView(LayersBar* bar, QWidget* parent) : LayerHostWidget(parent), m_bar(bar)
{
    // Without tracking, Qt reports moves only while a mouse button is down, and hovering would
    // highlight nothing.
    setMouseTracking(true);
}

void LayersBarButtonView::mouseDown(const MouseEvent& event)
{
    if (m_bar)
        m_bar->mouseDown(event);
}

void LayersBarButtonView::mouseMoved(const MouseEvent& event)
{
    if (m_bar)
        m_bar->mouseMoved(event.point);
}

bool LayersBarButtonView::event(QEvent* event)
{
    // During a drag the highlight belongs to the tracking session, whose finish step looks again
    // whether the pointer is still inside.
    if (event->type() == QEvent::Leave && m_bar && !isTracking())
        m_bar->mouseExited();
    return LayerHostWidget::event(event);
}

// ---- the more button's host

namespace {

// Pops the menu on a press anywhere on its strip while the button shows.
class LayersBarMoreButtonView : public LayerHostWidget {
public:
    using LayerHostWidget::LayerHostWidget;

protected:
    void mouseDown(const MouseEvent&) override
    {
        // loadView() puts the more button in as the first sublayer. It is hidden while all buttons
        // fit, and a press on the empty strip then does nothing.
        const auto& layers = rootLayer()->sublayers();
        if (layers.empty() || layers.front()->isHidden())
            return;
        if (auto* more = dynamic_cast<MoreButton*>(layers.front().get()))
            more->mouseDown(*this);
    }
};

}  // namespace

// ---- LayersBar

LayersBar::LayersBar() = default;

LayersBar::~LayersBar()
{
    // The observers capture this, so they are dropped before any member is torn down.
    m_observations.clear();
    if (m_moreButton)
        m_moreButton->removeFromSuperlayer();
}

QWidget* LayersBar::loadView()
{
    auto* view = new LayersBarView;
    // Its gradient and bottom line cover it.
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    view->setLayersBar(this);
    view->resize(600, int(ContentArea::LayersBarHeight));
    m_buttonView = new LayersBarButtonView(this, view);
    m_moreButtonView = new LayersBarMoreButtonView(view);
    m_moreButton = std::make_shared<MoreButton>(view);
    m_moreButtonView->rootLayer()->addSublayer(m_moreButton);
    // Stays hidden until a layout finds a button that does not fit.
    m_moreButton->setHidden(true);
    // Filling here is enough for a closed menu, as changes of the list only mark it stale.
    connect(m_moreButton->menu(), &QMenu::aboutToShow, this, [this] { fillMoreMenu(); });
    connect(m_buttonView, &LayerHostWidget::contentsScaleChanged, this, [this] { applyContentsScale(); });
    return view;
}

LayersBarButtonView* LayersBar::buttonView()
{
    // m_buttonView is set in loadView(), so the view has to be loaded before the pointer is read.
    view();
    return m_buttonView;
}

LayerHostWidget* LayersBar::moreButtonView()
{
    view();
    return m_moreButtonView;
}

QMenu* LayersBar::moreMenu() const { return m_moreButton ? m_moreButton->menu() : nullptr; }

std::shared_ptr<Document> LayersBar::document() const
{
    WindowController* controller = m_contentArea ? m_contentArea->windowController() : nullptr;
    return controller ? controller->document() : nullptr;
}

std::shared_ptr<Workspace> LayersBar::currentWorkspace() const { return m_currentWorkspace; }

void LayersBar::setContentArea(ContentArea* area)
{
    // m_contentArea turns null by itself when the area is destroyed. A call with null then looks
    // like no change, yet the old document may still be observed, so it goes on as long as that
    // document lives. The same living area again does nothing.
    if (area == m_contentArea && (area || !m_document.lock()))
        return;
    view();
    // Comes before the members are reset, since it walks m_layers and the workspace to find what
    // to stop observing.
    if (m_currentWorkspace)
        endObservingCurrentWorkspace(m_currentWorkspace);
    m_observations.clear();
    m_workspaces.clear();
    m_document.reset();
    m_contentArea = area;
    const auto document = this->document();
    m_document = document;
    if (document) {
        // The observer locks the weak pointer instead of capturing the document, so the bar does
        // not keep it alive.
        m_observations.connect(document.get(), &Document::workspacesChanged, [this](const ToManyChange& change) {
            const auto document = m_document.lock();
            if (!document)
                return;
            const auto delta = m_workspaces.apply(change, document->workspaces());
            // A removed workspace that is still the current one stays observed, so its later
            // notice of no longer being current can still end the observation of its layers.
            for (const auto& workspace : delta.removed)
                if (workspace != m_currentWorkspace)
                    m_observations.removeAll(workspace.get());
            for (const auto& workspace : delta.inserted)
                observeWorkspaceCurrent(workspace);
        });
        m_workspaces.reset(document->workspaces());
        for (const auto& workspace : document->workspaces())
            observeWorkspaceCurrent(workspace);
        if (const auto current = document->currentWorkspace())
            beginObservingCurrentWorkspace(current);
    }
    // Also needed without a document, to take away the buttons of the previous one.
    update();
}

void LayersBar::observeWorkspaceCurrent(const std::shared_ptr<Workspace>& workspace)
{
    // Held weakly, so that the observer does not keep its own workspace alive.
    std::weak_ptr<Workspace> weak = workspace;
    m_observations.connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto workspace = weak.lock())
            workspaceCurrentChanged(workspace);
    });
}

void LayersBar::workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace)
{
    // Works in whichever order the two notices of a switch from A to B arrive. If B reports first,
    // A is ended here and its own notice finds it no longer held; if A reports first, there is no
    // current workspace until B reports.
    if (workspace->isCurrent()) {
        if (m_currentWorkspace && m_currentWorkspace != workspace)
            endObservingCurrentWorkspace(m_currentWorkspace);
        if (m_currentWorkspace != workspace)
            beginObservingCurrentWorkspace(workspace);
    } else if (workspace == m_currentWorkspace) {
        endObservingCurrentWorkspace(workspace);
    }
    update();
}

void LayersBar::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    Layer* raw = layer.get();
    // The layer's address is the key of its scope, by which endObservingLayer() drops both
    // connections at once.
    ObservationScope& scope = m_observations.scope(raw);
    scope.connect(raw, &Layer::currentChanged, [this] { updateState(); });
    scope.connect(raw, &Layer::nameChanged, [this, raw] { layerNameChanged(raw); });
}

void LayersBar::endObservingLayer(const std::shared_ptr<Layer>& layer) { m_observations.removeAll(layer.get()); }

void LayersBar::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_currentWorkspace = workspace;
    beginObservingLayer(workspace->masterLayer());
    for (const auto& layer : workspace->layers())
        beginObservingLayer(layer);
    // The mirror records which layers are observed; later changes are worked out against it.
    m_layers.reset(workspace->layers());
    // The workspace's own scope also holds its "current": layers go in a
    // scope of their own key.
    m_observations.scope(&m_layers).connect(workspace.get(), &Workspace::layersChanged,
                                             [this](const ToManyChange& change) { layersChanged(change); });
}

void LayersBar::endObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_observations.removeAll(&m_layers);
    // Goes through the mirror, not the workspace's present list, so that exactly the layers
    // observed earlier are released.
    for (const auto& layer : m_layers.objects())
        endObservingLayer(layer);
    endObservingLayer(workspace->masterLayer());
    m_layers.clear();
    // Must stay last: callers pass m_currentWorkspace itself by reference, so the parameter is
    // null after the reset.
    if (m_currentWorkspace == workspace)
        m_currentWorkspace.reset();
}

std::shared_ptr<Layer> LayersBar::layerOfButton(qsizetype index) const
{
    if (!m_currentWorkspace)
        return nullptr;
    if (index == 0)
        return m_currentWorkspace->masterLayer();
    return m_currentWorkspace->objectInLayersAtIndex(index - 1);
}

std::shared_ptr<LayersBarButton> LayersBar::makeButton(const std::shared_ptr<Layer>& layer)
{
    auto button = LayersBarButton::button();
    button->setName(layer->name());
    // The scale signal comes only on a change, so a new button has to be given the present value.
    button->setContentsScale(m_buttonView->contentsScale());
    button->setPlainTextColor(PaletteColors::level(view()->palette(), 0.2));
    return button;
}

void LayersBar::updatePalette()
{
    const QColor plain = PaletteColors::level(view()->palette(), 0.2);
    for (const auto& button : m_buttons)
        button->setPlainTextColor(plain);
}

void LayersBar::applyContentsScale()
{
    for (const auto& button : m_buttons)
        button->setContentsScale(m_buttonView->contentsScale());
}

void LayersBar::update()
{
    view();
    for (const auto& button : m_buttons)
        button->removeFromSuperlayer();
    m_buttons.clear();
    if (m_currentWorkspace) {
        m_buttons.append(makeButton(m_currentWorkspace->masterLayer()));
        for (const auto& layer : m_currentWorkspace->layers())
            m_buttons.append(makeButton(layer));
        for (const auto& button : m_buttons)
            m_buttonView->rootLayer()->addSublayer(button);
    }
    // Counts all new buttons as shown, so that the layout hides those that do not fit. With 10
    // buttons of which 4 fit, it hides 4 to 9; an old boundary of 4 would leave them visible and
    // unplaced.
    m_hiddenFrom = m_buttons.size();
    updateMoreMenu();
    updateLayout();
}

void LayersBar::layersChanged(const ToManyChange& change)
{
    if (!m_currentWorkspace)
        return;
    const auto now = m_currentWorkspace->layers();
    const bool matches = (change.kind == ToManyChange::Kind::Removal || change.kind == ToManyChange::Kind::Insertion);
    const qsizetype before = m_layers.objects().size();
    const auto delta = m_layers.apply(change, now);
    for (const auto& layer : delta.removed)
        endObservingLayer(layer);
    for (const auto& layer : delta.inserted)
        beginObservingLayer(layer);
    // Editing by index is right only if the buttons matched the old list, plus one for the master
    // layer, and the mirror found as many layers changed as the notice has indexes. Otherwise the
    // row is rebuilt.
    const bool byIndex = matches && m_buttons.size() == before + 1
                         && (change.kind == ToManyChange::Kind::Removal ? delta.removed.size() : delta.inserted.size())
                                == qsizetype(change.indexes.count());
    if (!byIndex) {
        update();
        return;
    }
    if (change.kind == ToManyChange::Kind::Removal) {
        // From the highest index down, so the lower indexes stay valid.
        QList<IndexSet::Index> indexes(change.indexes.begin(), change.indexes.end());
        for (auto it = indexes.crbegin(); it != indexes.crend(); ++it) {
            // Button 0 is the master layer's. Removing layers 1 and 3 takes away button 4, then
            // button 2.
            const qsizetype at = qsizetype(*it) + 1;
            m_buttons[at]->removeFromSuperlayer();
            m_buttons.removeAt(at);
            // A shown button has gone, so the boundary moves down with it: from 5, removing
            // buttons 4 and 2 leaves 3.
            if (at < m_hiddenFrom)
                --m_hiddenFrom;
        }
    } else {
        for (IndexSet::Index i : change.indexes) {
            const auto button = makeButton(now.at(qsizetype(i)));
            // Button i is the left neighbour of the new button i + 1; for layer 0 that is the
            // master's. The reference is used only before the insert below, which may move the
            // list's storage.
            const auto& previous = m_buttons.at(qsizetype(i));
            button->setPosition({previous->frame().right() + Spacing, 0});
            // Shown by the layout if it comes into view.
            button->setHidden(true);
            button->textLayer()->setHidden(true);
            m_buttonView->rootLayer()->addSublayer(button);
            const qsizetype at = qsizetype(i) + 1;
            m_buttons.insert(at, button);
            // A button put in at or past the boundary joins the hidden ones, which is why it
            // starts hidden.
            if (at < m_hiddenFrom)
                ++m_hiddenFrom;
        }
    }
    updateMoreMenu();
    updateLayout();
}

void LayersBar::layerNameChanged(Layer* layer)
{
    if (!m_currentWorkspace)
        return;
    qsizetype index = -1;
    if (layer == m_currentWorkspace->masterLayer().get())
        index = 0;
    else if (const qsizetype i = m_currentWorkspace->indexOfObjectInLayers(layer); i >= 0)
        index = i + 1;
    if (index < 0 || index >= m_buttons.size())
        return;
    // The width changes with the name, so buttons to the right may move, or come into or out of
    // view.
    m_buttons[index]->setName(layer->name());
    updateMoreMenu();
    updateLayout();
}

void LayersBar::updateMoreMenu()
{
    // Built when it opens: thousands of layers made a menu of thousands of
    // items on every change of the list, mostly never opened.
    m_moreMenuStale = true;
    if (QMenu* menu = moreMenu(); menu && menu->isVisible())
        fillMoreMenu();
}

void LayersBar::fillMoreMenu()
{
    QMenu* menu = moreMenu();
    if (!menu)
        return;
    // Items are rebuilt only when the list or a name has changed; their visibility and check marks
    // are set on each call.
    if (m_moreMenuStale) {
        m_moreMenuStale = false;
        menu->clear();
        if (m_currentWorkspace) {
            const auto layers = m_currentWorkspace->layers();
            for (qsizetype i = 0; i < layers.size(); ++i) {
                QAction* item = QBLExtension::menuItem(menu);
                item->setText(layers[i]->name());
                item->setData(qint64(i));
                item->setCheckable(true);
                connect(item, &QAction::triggered, this, [this, item] { didSelectLayerItem(item); });
                menu->addAction(item);
            }
        }
    }
    // Only the layers whose buttons are hidden; the check mark on the current one.
    const auto current = m_currentWorkspace ? m_currentWorkspace->currentLayer() : nullptr;
    const qsizetype index = current ? m_currentWorkspace->indexOfObjectInLayers(current.get()) : -1;
    const QList<QAction*> items = menu->actions();
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Item i belongs to button i + 1. The master layer has no item.
        items[i]->setVisible(i + 1 < m_buttons.size() && m_buttons[i + 1]->isHidden());
        // Set on every item, because Qt toggles a checkable action by itself when it is chosen.
        // With an index of -1 none is checked.
        items[i]->setChecked(i == index);
    }
}

void LayersBar::didSelectLayerItem(QAction* item)
{
    const qint64 index = item->data().toLongLong();
    // Checked against the list as it is now, which may differ from the one the item was made for.
    if (m_currentWorkspace && index >= 0 && index < m_currentWorkspace->countOfLayers())
        m_currentWorkspace->setCurrentLayer(m_currentWorkspace->objectInLayersAtIndex(index));
}

void LayersBar::updateLayout()
{
    // Null until loadView() has made it, and again once the widget is destroyed.
    if (!m_buttonView)
        return;
    QWidget* bar = view();
    // A bar 600 wide gives the buttons 580 and puts the more button's strip at 580.
    const double width = std::max(0.0, bar->width() - MoreButtonWidth);
    const double top = ContentArea::LayersBarHeight - ButtonViewBottom - LayersBarButton::Height;
    m_buttonView->setGeometry(0, int(top), int(width), int(LayersBarButton::Height));
    m_moreButtonView->setGeometry(int(width), 0, int(MoreButtonWidth), int(ContentArea::LayersBarHeight));
    m_moreButton->setPosition({(MoreButtonWidth - MoreButton::Size.width()) / 2,
                               (ContentArea::LayersBarHeight - MoreButton::Size.height()) / 2});
    // Buttons 60 and 80 wide go to 4 and 68, and the next would start at 152. Only the position is
    // rounded, not x, so rounding errors do not add up along the row.
    double x = Spacing;
    qsizetype shown = 0;
    for (; shown < m_buttons.size(); ++shown) {
        const auto& button = m_buttons[shown];
        button->setPosition({std::round(x), 0});
        if (button->frame().right() > m_buttonView->width())
            break;
        button->setHidden(false);
        button->textLayer()->setHidden(false);
        x += button->bounds().width() + Spacing;
    }
    // Past the first that does not fit none does; those hidden already
    // stay where they were until they come into view. The name too: the
    // sublayers of a hidden layer still draw, and thousands of names out
    // of view held their pixels.
    for (qsizetype i = shown; i < std::min(m_hiddenFrom, m_buttons.size()); ++i) {
        m_buttons[i]->setHidden(true);
        m_buttons[i]->textLayer()->setHidden(true);
    }
    // If the boundary was 6 and 4 fit now, the loop has hidden 4 and 5. If 8 fit, it had nothing
    // to do, as 6 and 7 were shown above.
    m_hiddenFrom = shown;
    m_moreButton->setHidden(shown == m_buttons.size());
    // The items follow the buttons' hidden flags, which may just have changed under an open menu.
    if (QMenu* menu = moreMenu(); menu && menu->isVisible())
        fillMoreMenu();
    // Comes after the boundary is moved, so that buttons just come into view learn whether their
    // layer is current.
    updateState();
}

void LayersBar::updateState()
{
    // The hidden are told as they come into view.
    for (qsizetype i = 0; i < std::min(m_hiddenFrom, m_buttons.size()); ++i)
        if (const auto layer = layerOfButton(i))
            m_buttons[i]->setCurrent(layer->isCurrent());
}

QList<std::shared_ptr<LayersBarButton>> LayersBar::visibleButtonsAt(QPointF point) const
{
    QList<std::shared_ptr<LayersBarButton>> hits;
    // Hidden buttons keep their old positions and could lie under the point, so they are ruled out
    // first.
    for (const auto& button : m_buttons)
        if (!button->isHidden() && button->frame().contains(point))
            hits.append(button);
    return hits;
}

void LayersBar::mouseMoved(QPointF point)
{
    // One hit test in place of one tracking area per button.
    const auto hits = visibleButtonsAt(point);
    // Every button is told, so the one the pointer has left loses its highlight.
    for (const auto& button : m_buttons)
        button->setMouseOver(hits.contains(button));
}

void LayersBar::mouseExited()
{
    for (const auto& button : m_buttons)
        button->setMouseOver(false);
}

void LayersBar::mouseDown(const MouseEvent& event)
{
    // The pressed mark stays on this button through the drag, and only a release over it selects
    // its layer.
    for (const auto& button : visibleButtonsAt(event.point))
        button->setPressed(true);
    // A press may come without a move before it, and the pressed look also needs the pointer to be
    // over the button.
    mouseMoved(event.point);
    TrackingSession session;
    session.dragged = [this](const MouseEvent& drag) { mouseMoved(drag.point); };
    session.released = [this](const MouseEvent& release) { mouseReleased(release.point); };
    session.finish = [this] {
        for (const auto& button : m_buttons)
            button->setPressed(false);
        // The view ignores a Leave while tracking, so a highlight left behind by a drag out of it
        // is cleared here.
        if (m_buttonView && !m_buttonView->underMouse())
            mouseExited();
    };
    m_buttonView->beginTracking(std::move(session));
}

void LayersBar::mouseReleased(QPointF point)
{
    // A copy, because setCurrentLayer() notifies observers, which could change m_buttons during
    // the loop.
    const auto buttons = m_buttons;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const auto& button = buttons[i];
        if (button->isHidden())
            continue;
        // A release over a button other than the pressed one selects nothing, nor does one over
        // the layer that is already current.
        if (button->frame().contains(point) && button->isPressed() && !button->isCurrent() && m_currentWorkspace)
            m_currentWorkspace->setCurrentLayer(layerOfButton(i));
        button->setPressed(false);
    }
}

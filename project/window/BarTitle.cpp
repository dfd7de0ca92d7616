/*
 * Builds a bar's title strip as a small layer tree and turns presses on it into actions on the
 * bar. setBar is the hub: it closes a settings popover opened for the old bar, then points text,
 * triangle and gear at the new one. A press is matched against the two buttons first, then taken
 * as a double click, and otherwise starts a tracking session that may become a reorder. Palette
 * and scale changes recolour the layers or fetch their images again without touching the bar.
 */
#include "project/window/BarTitle.h"

#include "platform/ui/GradientLayer.h"
#include "platform/ui/Painter.h"
#include "platform/ui/PaletteColors.h"
#include "project/core/QBLLocalizedString.h"
#include "project/window/Bar.h"
#include "project/window/BarPopoverContent.h"
#include "project/window/ContentArea.h"
#include "project/window/NamedImages.h"
#include "project/window/PopoverContent.h"
#include "project/window/WindowController.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <optional>

namespace {

// Runs during static initialisation. The factory is emptied, so the class can be made only through
// the "makeTitle" hook, which yields a plain pointer for a parent widget to own.
const bool s_registered = [] {
    ClassRegistration<BarTitle, RegisteredObject>([](ClassDescriptor& d) {
        d.factory = {};
        d.hooks.insert(QStringLiteral("makeTitle"), std::function<BarTitle*()>([] { return new BarTitle; }));
    });
    return true;
}();

QColor grey(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }

void setImage(GraphicsLayer& layer, const QString& name, double scale)
{
    const QImage image = namedImage(name, scale);
    // The layer takes the scale of the image found, not the one asked for: a 1x image on a 2x
    // screen then keeps its size in points.
    layer.setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    layer.setContents(image);
}

}  // namespace

// ---- the strip

BarTitle::BarTitle(QWidget* parent)
    : DrawnWidget(parent), m_strip(GradientLayer::layer()), m_titleLayer(std::make_shared<BarTitleTitle>()),
      m_disclosureButton(std::make_shared<BarDisclosureButton>()), m_settingsButton(std::make_shared<BarSettingsButton>())
{
    resize(400, 22);
    GraphicsLayer& root = *rootLayer();
    root.setDelegate(this);
    // As tall as the title, not as the root layer, which takes the height
    // just given only with the resize event: a strip made from the widget's
    // first size was drawn and shadowed hundreds of pixels taller than the
    // title. Its top edge and shadow stay above the title, out of sight.
    const QRectF bounds = root.bounds();
    m_strip->setFrame(QRectF(0, 2, bounds.width(), height()));
    m_strip->setAutoresizingMask(kCALayerWidthSizable);
    m_strip->setShadowOpacity(1.0);
    m_strip->setShadowRadius(0.7);
    m_strip->setShadowOffset(QPointF(0, -1));
    root.addSublayer(m_strip);
    root.addSublayer(m_titleLayer);
    root.addSublayer(m_disclosureButton);
    root.addSublayer(m_settingsButton);
    // Stays hidden until setBar finds a settings class for the bar.
    m_settingsButton->setHidden(true);
    updateColors();
    updateImages();
    connect(this, &LayerHostWidget::contentsScaleChanged, this, [this] { updateImages(); });
}

BarTitle::~BarTitle()
{
    // The layers are held by shared pointers and could outlive this widget, so the links from them
    // back to it are cut first.
    m_disclosureButton->setTitleBar(nullptr);
    rootLayer()->setDelegate(nullptr);
}

BarTitle* BarTitle::make(const QString& className)
{
    const ClassRegistry& registry = ClassRegistry::shared();
    // The hook is looked up only for names that derive from BarTitle. Any other name, or a class
    // without the hook, ends at the plain strip below.
    if (registry.isSubclass(className, staticClassName()))
        if (const auto make = registry.hook<std::function<BarTitle*()>>(className, QStringLiteral("makeTitle")))
            return (*make)();
    return new BarTitle;
}

QString BarTitle::popoverContentClassName(const Bar& bar) { return bar.className() + QStringLiteral("PopoverContent"); }

void BarTitle::setBar(Bar* bar)
{
    if (bar == m_bar)
        return;
    // A settings popover of the bar that leaves must not outlive its bar.
    if (WindowController* window = m_bar && m_bar->contentArea() ? m_bar->contentArea()->windowController() : nullptr)
        if (Popover* popover = window->popover(); popover && popover->isShown() && popover->delegate() == this)
            popover->close();
    // Drops the connection to the old bar's expandedChanged. The second call, after m_bar has
    // changed, connects to the new bar and picks the image for its state, so the order around the
    // assignment matters.
    m_disclosureButton->setTitleBar(nullptr);
    m_bar = bar;
    m_titleLayer->setString(bar ? QBLLocalizedString(bar->className() + QStringLiteral("_title")) : QString());
    m_disclosureButton->setTitleBar(this);
    m_settingsButton->setHidden(
        !bar || !ClassRegistry::shared().isSubclass(popoverContentClassName(*bar), BarPopoverContent::staticClassName()));
}

void BarTitle::layoutSublayersOfLayer(GraphicsLayer& layer)
{
    const QRectF bounds = layer.bounds();
    m_titleLayer->setFrame(QRectF(0, 5, bounds.width(), 14));
    m_disclosureButton->setPosition(QPointF(4, 4));
    // In a strip 400 points wide the gear starts at 379 and, being 13 wide, leaves 8 points free
    // at the right.
    m_settingsButton->setPosition(QPointF(bounds.right() - 21, 6));
}

void BarTitle::mouseDown(const MouseEvent& event)
{
    if (!m_bar)
        return;
    // The buttons come before the click count, so the second press of a double click on the
    // triangle flips the bar once, not twice.
    GraphicsLayer* hit = rootLayer()->hitTest(event.point);
    if (hit == m_disclosureButton.get()) {
        m_bar->setExpanded(!m_bar->isExpanded());
        return;
    }
    if (hit == m_settingsButton.get()) {
        toggleSettings();
        return;
    }
    if (event.clickCount == 2) {
        m_bar->setExpanded(!m_bar->isExpanded());
        return;
    }
    // A drag that follows the press reorders the bar: the area's session
    // takes this press's events from then on.
    auto reorder = std::make_shared<std::optional<TrackingSession>>();
    TrackingSession session;
    // Weak, since the bar may be deleted between the press and a later drag; the drag then finds
    // no area.
    QPointer<Bar> bar = m_bar;
    // The first drag only opens the area's session and is handed to it as the starting event; the
    // drags after it are forwarded. While the shared slot is empty each drag tries again, and a
    // release or cancel without a session does nothing.
    session.dragged = [bar, reorder](const MouseEvent& drag) {
        if (*reorder) {
            if ((*reorder)->dragged)
                (*reorder)->dragged(drag);
            return;
        }
        if (ContentArea* area = bar ? bar->contentArea() : nullptr)
            *reorder = area->beginDragForBar(*bar, drag);
    };
    session.released = [reorder](const MouseEvent& up) {
        if (*reorder && (*reorder)->released)
            (*reorder)->released(up);
    };
    session.cancelled = [reorder] {
        if (*reorder && (*reorder)->cancelled)
            (*reorder)->cancelled();
    };
    beginTracking(std::move(session));
}

void BarTitle::toggleSettings()
{
    // Uses m_bar unchecked: mouseDown has already returned when there is none.
    WindowController* window = m_bar->contentArea() ? m_bar->contentArea()->windowController() : nullptr;
    if (!window)
        return;
    PopoverRequest request;
    request.popover = window->popover();
    request.opener = this;
    request.className = popoverContentClassName(*m_bar);
    request.view = this;
    request.rect = widgetRectFromLayer(m_settingsButton->frame());
    request.edge = Popover::RightEdge;
    QPointer<Bar> bar = m_bar;
    // The content gets its bar here, through a weak pointer that passes on null if the bar has
    // gone by then.
    request.configure = [bar](ViewController& content) {
        if (auto* settings = qobject_cast<BarPopoverContent*>(&content))
            settings->setBar(bar);
    };
    togglePopover(request);
}

void BarTitle::popoverWillClose(Popover& popover)
{
    // Taking the bar away lets the content's setBar override drop its observations. Giving up the
    // delegate afterwards matters to setBar above, which takes a shown popover for its own only
    // while this strip is the delegate.
    if (auto* content = qobject_cast<BarPopoverContent*>(popover.contentViewController().get()))
        content->setBar(nullptr);
    popover.setDelegate(nullptr);
}

void BarTitle::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        updateColors();
    DrawnWidget::changeEvent(event);
}

void BarTitle::updateColors()
{
    const bool dark = PaletteColors::isDark(palette());
    m_strip->setColors(dark ? QList<QColor>{grey(0.25), grey(0.24)} : QList<QColor>{grey(0.94), grey(0.95)});
    m_strip->setShadowColor(dark ? grey(0.05) : grey(0.52));
    // The same two greys as the strip, so that the title's own ground blends into it.
    m_titleLayer->setGradient(dark ? QList<QColor>{grey(0.25), grey(0.24)} : QList<QColor>{grey(0.94), grey(0.95)});
    m_titleLayer->setForegroundColor(dark ? grey(0.9) : grey(0.1));
    m_disclosureButton->setFalseColor(templateTint(palette()));
    m_settingsButton->setFalseColor(templateTint(palette()));
}

void BarTitle::updateImages()
{
    m_disclosureButton->updateImage();
    setImage(*m_settingsButton, QStringLiteral("Bar_action"), contentsScale());
}

// ---- the title text

BarTitleTitle::BarTitleTitle()
{
    setFontSize(12);
    setAlignmentMode(Alignment::Center);
    setAutoresizingMask(kCALayerWidthSizable);
    setForegroundColor(grey(0.1));
    m_gradient = {grey(0.94), grey(0.95)};
}

void BarTitleTitle::setGradient(const QList<QColor>& colors)
{
    if (colors == m_gradient)
        return;
    m_gradient = colors;
    setNeedsDisplay();
}

void BarTitleTitle::drawInContext(Painter& painter)
{
    if (string().isEmpty())
        return;
    const QRectF b = bounds();
    QPainterPath all;
    all.addRect(b);
    painter.fillLinearGradient(all, QPointF(0, b.top()), QPointF(0, b.bottom()), m_gradient);
    painter.setAntialiasing(true);
    const QFont font = drawingFont();
    // Measured in the font it is drawn with, to centre it: 60 points of text in a layer 200 wide
    // start at x 70.
    const double width = Painter::fontMetrics(font).horizontalAdvance(string());
    painter.drawText(QPointF(b.center().x() - width / 2, 3), string(), font, foregroundColor());
}

// ---- the buttons

BarDisclosureButton::BarDisclosureButton()
{
    setContentsGravity(ContentsGravity::Center);
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, 17, 17));
    setOpacity(0.33);
}

// The connection's context object is the title, not this layer, so it would survive the layer and
// call a lambda holding a dead `this`.
BarDisclosureButton::~BarDisclosureButton() { QObject::disconnect(m_expanded); }

void BarDisclosureButton::setTitleBar(BarTitle* title)
{
    // The old connection goes first, or the former bar would keep refreshing this image.
    QObject::disconnect(m_expanded);
    m_titleBar = title;
    if (title && title->bar())
        m_expanded = QObject::connect(title->bar(), &Bar::expandedChanged, title, [this] { updateImage(); });
    updateImage();
}

QString BarDisclosureButton::imageName() const
{
    // Without a title or a bar the state counts as collapsed.
    const bool expanded = m_titleBar && m_titleBar->bar() && m_titleBar->bar()->isExpanded();
    return expanded ? QStringLiteral("Bar_disclosure_up") : QStringLiteral("Bar_disclosure_down");
}

void BarDisclosureButton::updateImage()
{
    setImage(*this, imageName(), m_titleBar ? m_titleBar->contentsScale() : 1);
}

BarSettingsButton::BarSettingsButton()
{
    setContentsGravity(ContentsGravity::Center);
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, 13, 13));
    // Only the left margin stretches, which keeps the gear at its distance from the right edge.
    setAutoresizingMask(kCALayerMinXMargin);
    setOpacity(0.33);
}

/*
 * Shows the waveform of the document's destination layer in a timeline bar, with rulers, selection
 * handles and a footer of location texts and zoom controls. The destination layer is not kept here
 * but asked from the document on each use, so the methods that need it cope with its absence.
 * Construction only sets the layout, the cursor mode and an observer; awakeFromNib() then makes
 * the two views, sizes them and builds the graphics layers inside them. Layout, colours, tracking
 * and mouse handling work on that tree. The sets of label types and snap identifiers come from the
 * layout and are then edited one member at a time, with a signal for each change.
 */
#include "project/bars/DestinationBar.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/LayerMouseResponder.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/QBLSlider.h"
#include "project/bars/DestinationLayers.h"
#include "project/bars/DestinationRulers.h"
#include "project/bars/DestinationViews.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/timeline/TimelineLayerTree.h"
#include "project/window/ContentArea.h"
#include "project/window/LayoutValues.h"
#include "project/window/NamedImages.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The initialiser runs during static initialisation, so the class is registered without an
// explicit call. The two hooks are static members and need no bar instance.
const bool s_destinationBarRegistered = [] {
    ClassRegistration<DestinationBar, Bar>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("minimumHeight"), DestinationBar::MinimumHeight);
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&DestinationBar::defaultLayout));
    });
    return true;
}();

// Snap targets beside the label types.
const QStringList OtherSnapIdentifiers{QStringLiteral("smartEdit"), QStringLiteral("timeUnit"), QStringLiteral("grid"),
                                       QStringLiteral("zeroCross")};

// Also removes duplicates and loses the order: {"grid", "other", "grid"} checked against the snap
// identifiers gives just {"grid"}.
QSet<QString> knownMembers(const QStringList& values, const QStringList& known)
{
    QSet<QString> set;
    for (const QString& v : values)
        if (known.contains(v))
            set.insert(v);
    return set;
}

// The name must be registered, have a factory and descend from the waveform base class. An unknown
// name gives a null descriptor and so false, and a class that cannot be created is refused too.
bool isWaveformClass(const QString& name)
{
    const auto descriptor = ClassRegistry::shared().descriptor(name);
    return descriptor && descriptor->factory && ClassRegistry::shared().isSubclass(name, QStringLiteral("QBLWaveform"));
}

using namespace timelinetree;

}  // namespace

DestinationBar::DestinationBar() : TimelineBar(0.001)
{
    // The sets exist before any layout (Bar::create applies the default one
    // again after construction).
    setLayout(defaultLayout());
    // Assigned directly, since setCursorMode() would also update the cursor and emit a signal
    // while the bar is still being constructed.
    m_cursorMode = QStringLiteral("normal");
    // The callback captures this, so the observer must be removed before the bar is gone; the
    // destructor does that.
    m_flagsObserver = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("flagsChanged"), nullptr, [this](const Notification& n) { flagsChangedNotification(n); });
}

DestinationBar::~DestinationBar()
{
    // Detached here, while the members of this class still exist; by the time the base destructor
    // runs they are already destroyed.
    setContentArea(nullptr);
    NotificationCenter::defaultCenter().removeObserver(m_flagsObserver);
}

QStringList DestinationBar::allLabelTypes() { return labelTypesInOrder(LabelTypeOrder::SliceFirst); }

// Static, because both the registration hook and the constructor use it. A new bar shows every
// label type and starts with no snap identifiers.
QVariantMap DestinationBar::defaultLayout()
{
    return {{QStringLiteral("expanded"), false},
            {QStringLiteral("contentHeight"), 180.0},
            {QStringLiteral("waveformType"), QStringLiteral("QBLMinMaxWaveform")},
            {QStringLiteral("waveformStyle"), QStringLiteral("solid")},
            {QStringLiteral("rectified"), false},
            {QStringLiteral("showRuler"), true},
            {QStringLiteral("showGrid"), true},
            {QStringLiteral("showBackgroundLayers"), true},
            {QStringLiteral("autoscroll"), QStringLiteral("paged")},
            {QStringLiteral("zoomSliderVertical"), false},
            {QStringLiteral("labelTypes"), LayoutValues::sortedSet(allLabelTypes())},
            {QStringLiteral("snap"), QStringLiteral("soft")},
            {QStringLiteral("snapToAllLayers"), false},
            {QStringLiteral("snapIdentifiers"), QVariantList()}};
}

QVariantMap DestinationBar::layout() const { return TimelineBar::layout(); }

void DestinationBar::setLayout(const QVariantMap& layout)
{
    TimelineBar::setLayout(layout);
    // Set members the bar does not know are dropped; the sets are replaced
    // in place, silently.
    using namespace LayoutValues;
    // If stringSet() yields nothing, the present set is kept; an empty list that it does yield
    // empties the set.
    if (const auto v = stringSet(layout, QStringLiteral("labelTypes")))
        m_labelTypes = knownMembers(*v, allLabelTypes());
    // A label type is itself a valid snap identifier, so the known names are the label types plus
    // the four extra ones.
    if (const auto v = stringSet(layout, QStringLiteral("snapIdentifiers")))
        m_snapIdentifiers = knownMembers(*v, allLabelTypes() + OtherSnapIdentifiers);
}

// ---- settings

bool DestinationBar::acceptsWaveformType(const QString& type) const { return isWaveformClass(type); }

void DestinationBar::setCursorMode(const QString& mode)
{
    if (mode == m_cursorMode)
        return;
    // Stored before the cursor update and the signal, so both find the new mode in place.
    m_cursorMode = mode;
    updateCursor();
    emit cursorModeChanged();
}

void DestinationBar::addLabelTypesObject(const QString& type) { addLabelTypes({type}); }

void DestinationBar::addLabelTypes(const QSet<QString>& types)
{
    for (const QString& type : types)
        if (!m_labelTypes.contains(type)) {
            // Inserted before the signal, so a listener already finds the type in the set. Adding
            // two types of which one is present emits one signal, yet the document is marked
            // changed once in either case.
            m_labelTypes.insert(type);
            emit labelTypesAdded(type);
        }
    markDocumentChanged();
}

void DestinationBar::removeLabelTypesObject(const QString& type) { removeLabelTypes({type}); }

void DestinationBar::removeLabelTypes(const QSet<QString>& types)
{
    // remove() reports whether the type was present, so types that were not shown are passed over
    // without a signal.
    for (const QString& type : types)
        if (m_labelTypes.remove(type))
            emit labelTypesRemoved(type);
    markDocumentChanged();
}

void DestinationBar::addSnapIdentifiersObject(const QString& identifier)
{
    // The signal is for a real addition only, while the document is marked changed even if the
    // identifier was already there.
    if (!m_snapIdentifiers.contains(identifier)) {
        m_snapIdentifiers.insert(identifier);
        emit snapIdentifiersAdded(identifier);
    }
    markDocumentChanged();
}

void DestinationBar::removeSnapIdentifiersObject(const QString& identifier)
{
    if (m_snapIdentifiers.remove(identifier))
        emit snapIdentifiersRemoved(identifier);
    markDocumentChanged();
}

// ---- model

std::shared_ptr<Layer> DestinationBar::destinationLayer() const
{
    const auto doc = document();
    return doc ? doc->destinationLayer() : nullptr;
}

std::shared_ptr<Workspace> DestinationBar::destinationWorkspace() const
{
    // Null at either step, no document or no destination layer, gives a null workspace.
    const auto layer = destinationLayer();
    return layer ? layer->workspace() : nullptr;
}

// ---- coordinates

GraphicsLayer* DestinationBar::timeRulerFrameLayer() const { return m_horizontalRulerLayer.get(); }

// Maps a position along the ruler to a location in the workspace. With a display location of 10, a
// display length of 4 and a ruler 800 wide, position 200 gives 10 + 4 * 200 / 800 = 11. Positions
// outside the ruler are not clamped: -200 gives 9.
std::optional<double> DestinationBar::locationForPosition(double position) const
{
    const auto ws = destinationWorkspace();
    const double width = m_horizontalRulerLayer ? m_horizontalRulerLayer->frame().width() : 0;
    // Written as !(width > 0) so that a NaN width is refused along with zero. Before the layer
    // tree exists the ruler is null and the width counts as 0.
    if (!ws || !(width > 0) || !std::isfinite(position))
        return std::nullopt;
    return ws->waveformDisplayLocation() + ws->waveformDisplayLength() * position / width;
}

std::optional<double> DestinationBar::locationForEvent(const MouseEvent& event) const
{
    // The point is first converted to the ruler's own coordinates, so that x is measured from the
    // ruler's left edge as locationForPosition() expects.
    return locationForPosition(convertPointToLayer(event.point, m_horizontalRulerLayer.get()).x());
}

// ---- zoom

std::vector<double> DestinationBar::zoomFocusCandidates(const Workspace& workspace) const
{
    // Adds both ends of each label whose type is shown to the base class's candidates: a label at
    // 3 with length 2 adds 3 and 5. A label of zero length adds the same location twice.
    std::vector<double> candidates = TimelineBar::zoomFocusCandidates(workspace);
    if (const auto layer = destinationLayer())
        for (const auto& label : layer->labels())
            if (m_labelTypes.contains(label->type())) {
                candidates.push_back(label->location());
                candidates.push_back(label->location() + label->length());
            }
    return candidates;
}

void DestinationBar::setWaveformDisplayLength(double length, double focus)
{
    // A NaN or infinite value is dropped here, so the zoom stays as it was.
    if (std::isfinite(length) && std::isfinite(focus))
        TimelineBar::setWaveformDisplayLength(length, focus);
}

// ---- views

QBLSlider* DestinationBar::zoomSlider() const { return m_footerView ? m_footerView->zoomSlider() : nullptr; }

QToolButton* DestinationBar::destinationPulldown() const
{
    return m_footerView ? m_footerView->destinationPulldown() : nullptr;
}

DestinationZoomOrientation* DestinationBar::zoomOrientationButton() const
{
    return m_footerView ? m_footerView->zoomOrientationButton() : nullptr;
}

void DestinationBar::awakeFromNib()
{
    TimelineBar::awakeFromNib();
    QWidget* content = contentView();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_waveformView = new DestinationWaveformView(this);
    m_footerView = new DestinationFooterView;
    // The slider belongs to the footer, so the footer has to exist before this connection is made.
    connect(zoomSlider(), &QSlider::valueChanged, this, [this] { zoomSliderChanged(); });
    // The stretch of 1 gives the spare height to the waveform; the footer has none.
    stack->addWidget(m_waveformView, 1);
    stack->addWidget(m_footerView);
    // The tree is laid out at a size any later one autoresizes from without
    // a length going below zero.
    m_waveformView->resize(1000, 500);
    m_footerView->resize(1000, int(DestinationFooterView::Height));
    // Comes after both resizes, because the layers take their frames from the bounds of the root
    // layers.
    buildLayerTree();
    updateDestinationPulldown();
    updateZoomSlider();
}

QRectF DestinationBar::itemsFrame() const { return waveformArea(m_waveformView->rootLayer()->bounds()); }

void DestinationBar::buildLayerTree()
{
    GraphicsLayer& v = *m_waveformView->rootLayer();
    const double h = v.bounds().height();
    const QRectF inner = itemsFrame();

    m_waveformBackgroundLayer = addGround(v);
    addRulers(v, m_horizontalRulerLayer, m_verticalRulerLayer);
    // Loops over the addresses of the two members so that both get the same frame, corner radius
    // and clipping.
    for (auto* items : {&m_backgroundItemsLayer, &m_foregroundItemsLayer}) {
        *items = fixed<DestinationItemsLayer>(v, inner, Both);
        (*items)->setCornerRadius(3);
        (*items)->setMasksToBounds(true);
    }
    m_foregroundRangesLayer = fixed<DestinationForegroundRangesLayer>(v, inner, Both);
    m_foregroundRangesLayer->setCornerRadius(3);
    m_foregroundRangesLayer->setMasksToBounds(true);
    // A child of the ranges layer, so its frame starts at 0, 0 and not at the origin of the items
    // area. The parent's rounded bounds clip it, as they do the zoom range below.
    m_selectionRangeLayer = fixed<DestinationSelectionRange>(
        *m_foregroundRangesLayer, QRectF(0, 0, inner.width(), inner.height()), kCALayerHeightSizable);
    m_zoomRangeLayer = GraphicsLayer::layer();
    // In the tree from the start but invisible until its opacity is raised.
    m_zoomRangeLayer->setOpacity(0);
    m_zoomRangeLayer->setBackgroundColor(white(0.5, 0.5));
    m_foregroundRangesLayer->addSublayer(m_zoomRangeLayer);
    m_waveformInnerShadowLayer = addInnerShadow<DestinationInnerShadow>(v);
    m_selectionStartBarLayer = std::make_shared<DestinationSelectionStartBar>();
    m_selectionEndBarLayer = std::make_shared<DestinationSelectionEndBar>();
    for (const auto& handle : {m_selectionStartBarLayer, m_selectionEndBarLayer}) {
        // The frame first, then the anchor at the bottom middle.
        handle->setFrame(QRectF(0, 6, 29, h - 31));
        // Only the height follows the view; at the initial height of 500 a handle is 500 - 31 =
        // 469 high.
        handle->setAutoresizingMask(kCALayerHeightSizable);
        // With the anchor at half the width, the layer's x position is the centre line of the
        // handle, 14.5 from either edge.
        handle->setAnchorPoint(QPointF(0.5, 0));
        // Redraws the handle at its new height instead of stretching the old image.
        handle->setNeedsDisplayOnBoundsChange(true);
        v.addSublayer(handle);
    }

    GraphicsLayer& footer = *m_footerView->rootLayer();
    m_selectionStartText = std::make_shared<DestinationSelectionStartText>();
    m_selectionEndText = std::make_shared<DestinationSelectionEndText>();
    m_selectionLengthText = std::make_shared<DestinationSelectionLengthText>();
    // The three texts have different types, and the braced list needs one, hence the casts to the
    // shared base.
    for (const std::shared_ptr<GraphicsLayer>& text :
         {std::static_pointer_cast<GraphicsLayer>(m_selectionStartText),
          std::static_pointer_cast<GraphicsLayer>(m_selectionEndText),
          std::static_pointer_cast<GraphicsLayer>(m_selectionLengthText)})
        footer.addSublayer(text);
    // The footer's width decides whether the length text still fits, so the texts are placed again
    // whenever the frame changes.
    m_footerFrameChange = connect(m_footerView, &LayerHostWidget::frameChanged, this, [this] { layoutLocationTexts(); });
    connect(m_waveformView, &DestinationWaveformView::paletteChanged, this, [this] { updateColors(); });
    updateColors();
}

// White under the waveforms; on a dark palette the palette's own ground.
void DestinationBar::updateColors()
{
    const QPalette palette = m_waveformView->palette();
    const bool dark = isDark(palette);
    m_horizontalRulerLayer->setStripColor(dark ? white(0.2) : white(0.94));
    // A static call: these colours belong to the ruler class, not to this bar's ruler, so a change
    // here reaches beyond this bar.
    DestinationVerticalRuler::setStripColors(dark ? white(0.17) : white(0.83), dark ? white(0.22) : white(0.92));
    colorGroundAndRulers(palette, *m_waveformBackgroundLayer, *m_horizontalRulerLayer, *m_verticalRulerLayer);
    colorReadOuts(palette, {m_selectionStartText.get(), m_selectionEndText.get(), m_selectionLengthText.get()});
    for (const auto& handle : {m_selectionStartBarLayer, m_selectionEndBarLayer})
        handle->headLayer()->setFalseColor(templateTint(palette));
}

// Places start, end and length from left to right. The offsets use each text's maximum width, not
// its current one, so a changing value does not push its neighbours about. With maximum widths of
// 80, the end text starts at 92 and the length text at 184.
void DestinationBar::layoutLocationTexts()
{
    if (!m_footerView || !m_selectionStartText)
        return;
    const QRectF footer = m_footerView->rootLayer()->bounds();
    // Centres by font size and rounds down to a whole coordinate: a footer 24 high with a font
    // size of 10 gives 12 - 5 = 7.
    const double y = std::floor(footer.y() + footer.height() / 2 - m_selectionStartText->fontSize() / 2);
    const auto place = [y](LocationTextLayer& text, double x) {
        text.setPosition(QPointF(x, y));
        // Wide enough for its longest text.
        const double width = std::max(100.0, std::ceil(text.maximumWidth()));
        // Bounds are set and a redraw requested only on a different width, since this runs for
        // every frame change of the footer.
        if (text.bounds().width() != width) {
            text.setBounds(QRectF(0, 0, width, text.bounds().height()));
            text.setNeedsDisplay();
        }
    };
    place(*m_selectionStartText, 0);
    const double endX = std::round(m_selectionStartText->maximumWidth() + 12);
    place(*m_selectionEndText, endX);
    const double lengthX = endX + std::round(m_selectionEndText->maximumWidth() + 12);
    place(*m_selectionLengthText, lengthX);
    const QWidget* button = zoomOrientationButton();
    // Hidden when the text and its gap of 12 would pass the left edge of the zoom orientation
    // button. With the widths above that is 184 + 92 = 276, so a button at 276 still leaves it
    // visible and one at 275 does not. Without a button the limit is 0 and the text is hidden.
    m_selectionLengthText->setHidden(lengthX + std::round(m_selectionLengthText->maximumWidth() + 12)
                                     > (button ? button->x() : 0));
}

void DestinationBar::updateTrackingAreas()
{
    // Does nothing until both the view and the ranges layer exist, so an early call is harmless.
    if (m_waveformView && m_foregroundRangesLayer)
        m_waveformView->setTrackingRect(m_foregroundRangesLayer->frame());
}

// ---- the pointer

void DestinationBar::mouseDown(const MouseEvent& event)
{
    if (!m_waveformView)
        return;
    // The focus moves to the waveform view whichever layer goes on to take the press.
    m_waveformView->setFocus(Qt::MouseFocusReason);
    // Walks from the deepest layer hit towards the root and stops at the first one that handles
    // the mouse. A press on a plain child layer thus reaches its nearest responding ancestor, and
    // that one alone.
    for (GraphicsLayer* hit = m_waveformView->rootLayer()->hitTest(event.point); hit; hit = hit->superlayer())
        if (auto* target = dynamic_cast<LayerMouseResponder*>(hit)) {
            target->mouseDown(event);
            return;
        }
    // Reached when nothing was hit or no layer in the chain responds; the bar then treats the
    // press as one on the waveform itself.
    mouseDownInWaveform(event);
}

/*
 * Joins a stack of graphics layers, a saved layout, and mouse and drop input to the current
 * workspace. The workspace is not stored: it is looked up at each use through content area, window
 * controller and document, and a gap in that chain makes the methods return early or give zero.
 * awakeFromNib builds the view and its layers, and setContentArea attaches or detaches them;
 * either may come first, as each checks for the other's work. Pointer and drop positions become
 * times through locationForPosition, which scales the view's width to the workspace's length.
 */
#include "project/bars/OverviewBar.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/DragBridge.h"
#include "project/bars/OverviewLayers.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Shape.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/LayoutValues.h"
#include "project/window/WindowController.h"

#include <QEvent>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Runs during static initialisation, so the class is registered before anyone asks for it by name
// once main has started. The returned value serves just to give the constant an initialiser.
const bool s_overviewBarRegistered = [] {
    ClassRegistration<OverviewBar, Bar>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("minimumHeight"), 100.0);
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&OverviewBar::defaultLayout));
    });
    return true;
}();

const QString LabelDescriptionType = QStringLiteral("com.kestrelle.sonavel.labelDescription");

// A grey rather than plain white: level 0 is black, so white(0, 0.12) is a faint black and
// white(1, 0.08) a faint white.
QColor white(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }

// The label description of item `i` of the drag ({"type", "part"}); empty
// when the item carries none.
QVariantMap labelDescription(const Pasteboard& pasteboard, qsizetype i)
{
    // Data that does not read as a map also gives an empty one, as toMap does for other variants;
    // callers then find no known "type" and pass the item over.
    const QByteArray data = pasteboard.dataForType(i, LabelDescriptionType);
    return data.isNull() ? QVariantMap() : PropertyList::read(data).toMap();
}

// One fitting item is enough, and just the type names are looked at, not the data. A mixed drag is
// therefore accepted, and performDragOperation skips the items it cannot use.
bool carriesDroppable(const Pasteboard& pasteboard)
{
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i) {
        const QStringList types = pasteboard.types(i);
        if (types.contains(LabelDescriptionType) || types.contains(QString::fromLatin1(Shape::pasteboardType)))
            return true;
    }
    return false;
}

}  // namespace

// ---- view

OverviewWaveformView::OverviewWaveformView(OverviewBar* bar, QWidget* parent) : LayerHostWidget(parent), m_bar(bar)
{
    // Passes a new scale on to the direct sublayers of the root, which are looked up when the
    // signal comes, so layers added after construction are included.
    connect(this, &LayerHostWidget::contentsScaleChanged, this, [this](double scale) {
        for (const auto& layer : rootLayer()->sublayers())
            layer->setContentsScale(scale);
    });
}

// Null once the bar is gone, since QPointer clears itself. The cast from QObject holds because the
// constructor, the one place that sets m_bar, takes an OverviewBar.
OverviewBar* OverviewWaveformView::bar() const { return static_cast<OverviewBar*>(m_bar.data()); }

void OverviewWaveformView::mouseDown(const MouseEvent& event)
{
    if (OverviewBar* bar = this->bar())
        bar->mouseDown(event);
}

void OverviewWaveformView::changeEvent(QEvent* event)
{
    LayerHostWidget::changeEvent(event);
    // The layers hold fixed colours that do not follow the palette by themselves; the bar answers
    // this signal by setting them again.
    if (event->type() == QEvent::PaletteChange)
        emit paletteChanged();
}

// ---- bar

OverviewBar::OverviewBar()
{
    // Starts with the full set, in agreement with defaultLayout, so a bar that is given no layout
    // shows labels of any known type.
    const QStringList& all = allLabelTypes();
    m_labelTypes = QSet<QString>(all.cbegin(), all.cend());
}

// Detaches the layers while the bar's members still exist. Called from a destructor, the virtual
// call resolves to this class's version, which returns at once if there is no content area.
OverviewBar::~OverviewBar() { setContentArea(nullptr); }

// The list that layouts and drops are checked against: a type missing here is dropped by setLayout
// and refused by performDragOperation.
const QStringList& OverviewBar::allLabelTypes()
{
    static const QStringList types{QStringLiteral("marker"), QStringLiteral("slice"), QStringLiteral("region"),
                                   QStringLiteral("loop"),   QStringLiteral("track"), QStringLiteral("index"),
                                   QStringLiteral("cue"),    QStringLiteral("chapter"), QStringLiteral("take"),
                                   QStringLiteral("note"),   QStringLiteral("sync"),  QStringLiteral("event")};
    return types;
}

bool OverviewBar::isWaveformType(const QString& name)
{
    // The base class itself is turned down by name, leaving the registered classes below it.
    return name != QLatin1String("QBLWaveform") && ClassRegistry::shared().isSubclass(name, QStringLiteral("QBLWaveform"));
}

QVariantMap OverviewBar::defaultLayout()
{
    // The display values repeat the member initialisers in the header, and the two have to be
    // changed together. "expanded" and "contentHeight" are not read in this class but go to
    // Bar::setLayout with the rest.
    return {{QStringLiteral("expanded"), true},
            {QStringLiteral("contentHeight"), 120.0},
            {QStringLiteral("channelsDisplay"), QStringLiteral("combined")},
            {QStringLiteral("waveformType"), QStringLiteral("QBLMinMaxWaveform")},
            {QStringLiteral("waveformStyle"), QStringLiteral("solid")},
            {QStringLiteral("rectified"), false},
            {QStringLiteral("labelTypes"), LayoutValues::sortedSet(allLabelTypes())}};
}

QVariantMap OverviewBar::layout() const
{
    QVariantMap layout = Bar::layout();
    layout.insert(QStringLiteral("channelsDisplay"), m_channelsDisplay);
    layout.insert(QStringLiteral("waveformType"), m_waveformType);
    layout.insert(QStringLiteral("waveformStyle"), m_waveformStyle);
    layout.insert(QStringLiteral("rectified"), m_rectified);
    // A QSet has no fixed order, so it is sorted to make equal sets give equal layouts.
    layout.insert(QStringLiteral("labelTypes"), LayoutValues::sortedSet(m_labelTypes.values()));
    return layout;
}

// A key that is absent or of the wrong kind leaves the present value alone. The waveform type is
// checked here because setWaveformType takes any name.
void OverviewBar::setLayout(const QVariantMap& layout)
{
    Bar::setLayout(layout);
    using namespace LayoutValues;
    if (const auto v = string(layout, QStringLiteral("channelsDisplay")))
        setChannelsDisplay(*v);
    if (const auto v = string(layout, QStringLiteral("waveformType")); v && isWaveformType(*v))
        setWaveformType(*v);
    if (const auto v = string(layout, QStringLiteral("waveformStyle")))
        setWaveformStyle(*v);
    if (const auto v = boolean(layout, QStringLiteral("rectified")))
        setRectified(*v);
    // In place and silently: neither observers nor the document hear of it.
    if (const auto v = stringSet(layout, QStringLiteral("labelTypes"))) {
        // Replaces the set rather than adding to it: {"marker", "other"} leaves just "marker", and
        // an empty set leaves no type to draw.
        m_labelTypes.clear();
        for (const QString& type : *v)
            if (allLabelTypes().contains(type))
                m_labelTypes.insert(type);
        // Without labelTypesChanged nothing else asks for the redraw. The layer is null until
        // awakeFromNib has run.
        if (m_labelsLayer)
            m_labelsLayer->setNeedsDisplay();
    }
}

// A bar that is not yet in a window marks nothing, so a layout applied before it gets its content
// area leaves the document as it was.
void OverviewBar::markDocumentChanged()
{
    if (ContentArea* area = contentArea())
        if (WindowController* window = area->windowController())
            window->markDocumentChanged();
}

// The pattern of the four display setters: an equal value returns before the signal, so it neither
// marks the document nor sends a bound control round in a loop. The new value is stored before the
// signal, so observers read it.
void OverviewBar::setChannelsDisplay(const QString& value)
{
    if (value == m_channelsDisplay)
        return;
    m_channelsDisplay = value;
    emit channelsDisplayChanged();
    markDocumentChanged();
}

void OverviewBar::setWaveformType(const QString& value)
{
    if (value == m_waveformType)
        return;
    m_waveformType = value;
    emit waveformTypeChanged();
    markDocumentChanged();
}

void OverviewBar::setWaveformStyle(const QString& value)
{
    if (value == m_waveformStyle)
        return;
    m_waveformStyle = value;
    emit waveformStyleChanged();
    markDocumentChanged();
}

void OverviewBar::setRectified(bool value)
{
    if (value == m_rectified)
        return;
    m_rectified = value;
    emit rectifiedChanged();
    markDocumentChanged();
}

QStringList OverviewBar::labelTypes() const
{
    QStringList types = m_labelTypes.values();
    types.sort();
    return types;
}

// Unlike the display setters, this signals and marks the document even if the type is already in
// the set, and it does not check the name against allLabelTypes.
void OverviewBar::addLabelTypesObject(const QString& type)
{
    m_labelTypes.insert(type);
    emit labelTypesChanged();
    markDocumentChanged();
}

void OverviewBar::removeLabelTypesObject(const QString& type)
{
    m_labelTypes.remove(type);
    emit labelTypesChanged();
    markDocumentChanged();
}

std::shared_ptr<Document> OverviewBar::document() const
{
    ContentArea* area = contentArea();
    WindowController* window = area ? area->windowController() : nullptr;
    return window ? window->document() : nullptr;
}

std::shared_ptr<Workspace> OverviewBar::currentWorkspace() const
{
    const auto doc = document();
    return doc ? doc->currentWorkspace() : nullptr;
}

// Zero before awakeFromNib and after the view is destroyed, which callers treat as having no scale
// to work with.
double OverviewBar::viewWidth() const { return m_waveformView ? double(m_waveformView->width()) : 0; }

double OverviewBar::locationForPosition(double x) const
{
    const auto ws = currentWorkspace();
    const double width = viewWidth();
    // Written as !(width > 0) to refuse zero and negative widths alike before the division.
    if (!ws || !(width > 0) || !std::isfinite(x))
        return 0;
    // In a view 400 wide over a workspace of 60 seconds, x = 100 gives 15. The result is not
    // clamped: x = -20 gives -3.
    return x / width * ws->length();
}

double OverviewBar::positionForLocation(double t) const
{
    const auto ws = currentWorkspace();
    if (!ws || !(ws->length() > 0) || !std::isfinite(t))
        return 0;
    // The inverse of locationForPosition: 15 of 60 seconds in a view 400 wide gives 100. The
    // length is tested above because it is the divisor here.
    return t / ws->length() * viewWidth();
}

// ---- layers

void OverviewBar::awakeFromNib()
{
    Bar::awakeFromNib();
    QWidget* content = contentView();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(4, 4, 4, 4);
    m_waveformView = new OverviewWaveformView(this);
    stack->addWidget(m_waveformView);
    // Laid out at a size later ones autoresize from.
    m_waveformView->resize(400, 100);
    GraphicsLayer& host = *m_waveformView->rootLayer();
    host.setFrame(QRectF(0, 0, 400, 100));
    host.setCornerRadius(3);
    host.setBorderWidth(1);
    host.setMasksToBounds(true);
    const QRectF bounds = host.bounds();

    // The order of the list below is the order of adding, from back to front: the waveform lies
    // under the selection, the shade, the labels and the playhead. setContentArea uses the same
    // order.
    m_waveformLayer = std::make_shared<OverviewWaveform>();
    m_selectionAreaLayer = std::make_shared<OverviewSelectionArea>();
    m_displayAreaLayer = std::make_shared<OverviewWaveformDisplayArea>();
    m_labelsLayer = std::make_shared<OverviewLabels>();
    m_playbackLayer = std::make_shared<OverviewPlayback>();
    for (GraphicsLayer* layer : std::initializer_list<GraphicsLayer*>{m_waveformLayer.get(), m_selectionAreaLayer.get(),
                                                                      m_displayAreaLayer.get(), m_labelsLayer.get(),
                                                                      m_playbackLayer.get()}) {
        layer->setFrame(bounds);
        layer->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
        layer->setNeedsDisplayOnBoundsChange(true);
        layer->setCornerRadius(3);
        layer->setMasksToBounds(true);
        // The list holds plain pointers, so shared_from_this recovers the shared ownership that
        // make_shared set up instead of starting a second one.
        host.addSublayer(layer->shared_from_this());
    }
    m_frameLayer = GraphicsLayer::layer();
    // Inset by one point to lie inside the host's border: 398 by 98 at (1, 1) in the 400 by 100
    // host. The sizable width and height keep that inset as the host grows.
    m_frameLayer->setFrame(bounds.adjusted(1, 1, -1, -1));
    m_frameLayer->setCornerRadius(2);
    m_frameLayer->setBorderColor(white(0, 0.12));
    m_frameLayer->setBorderWidth(1.25);
    m_frameLayer->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    host.addSublayer(m_frameLayer);

    m_dropBarLayer = std::make_shared<OverviewDropBar>();
    m_dropBarLayer->setNeedsDisplayOnBoundsChange(true);
    // Makes the position the middle of the bar's edge at y = 0, so draggingUpdated can place it by
    // x alone: at 100.5 the bar, 5 wide, covers 98 to 103. Set before the frame, which is then
    // worked out with this anchor.
    m_dropBarLayer->setAnchorPoint(QPointF(0.5, 0));
    m_dropBarLayer->setFrame(QRectF(0, 0, 5, bounds.height()));
    // Just the height follows the view; the bar stays 5 wide.
    m_dropBarLayer->setAutoresizingMask(kCALayerHeightSizable);
    m_dropBarLayer->setHidden(true);
    host.addSublayer(m_dropBarLayer);

    new DragBridge::DropTarget(
        m_waveformView, [this](DropInfo& info) { return draggingUpdated(info); },
        [this](DropInfo& info) { return performDragOperation(info); }, [this] { draggingExited(); });
    connect(m_waveformView, &OverviewWaveformView::paletteChanged, this, [this] { updateColors(); });
    // Called once by hand, as the signal comes only with later palette changes. It uses the
    // waveform, display area and frame layers, so they have to exist by now.
    updateColors();
    // If the content area was set before this point, setContentArea found no layers to attach, so
    // it is made up for here. Otherwise setContentArea attaches them later.
    if (contentArea()) {
        for (OverviewAttachment* layer : std::initializer_list<OverviewAttachment*>{
                 m_waveformLayer.get(), m_selectionAreaLayer.get(), m_displayAreaLayer.get(), m_labelsLayer.get(),
                 m_playbackLayer.get()})
            layer->setBar(this);
    }
}

// White under the waveform; on a dark palette the palette's own ground.
void OverviewBar::updateColors()
{
    const QPalette palette = m_waveformView->palette();
    // Judged from the lightness of the window colour, so a custom dark palette counts as dark too.
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    GraphicsLayer& host = *m_waveformView->rootLayer();
    host.setBackgroundColor(dark ? palette.color(QPalette::Base) : QColor(Qt::white));
    host.setBorderColor(dark ? white(0.1) : white(0.69));
    m_frameLayer->setBorderColor(dark ? white(1, 0.08) : white(0, 0.12));
    QColor waveform = dark ? QColor::fromRgbF(0.55f, 0.6f, 0.9f) : QColor::fromRgbF(0.15f, 0.15f, 0.5f);
    m_waveformLayer->setColor(waveform);
    // The shade is black in both cases and needs more strength on a dark ground to show.
    m_displayAreaLayer->setShadeColor(dark ? white(0, 0.4) : white(0, 0.1));
}

void OverviewBar::setContentArea(ContentArea* area)
{
    if (area == contentArea())
        return;
    // Detached while the old area still leads to the old document.
    const std::initializer_list<OverviewAttachment*> backToFront{m_waveformLayer.get(), m_selectionAreaLayer.get(),
                                                                 m_displayAreaLayer.get(), m_labelsLayer.get(),
                                                                 m_playbackLayer.get()};
    // Testing one layer is enough, as the five are made together in awakeFromNib; before that the
    // list holds null pointers. Detaching runs in the reverse of the attaching order.
    if (m_waveformLayer)
        for (auto it = std::rbegin(backToFront); it != std::rend(backToFront); ++it)
            (*it)->setBar(nullptr);
    // Stands between the two loops because document() goes through the content area: from here on
    // the layers attached below are led to the new document.
    Bar::setContentArea(area);
    if (area && m_waveformLayer)
        for (OverviewAttachment* layer : backToFront)
            layer->setBar(this);
}

// ---- mouse

void OverviewBar::centreOn(double x)
{
    const auto ws = currentWorkspace();
    if (!ws || !(viewWidth() > 0))
        return;
    // The location is the start of the visible range, so half its length is taken off. With 60
    // seconds over 400 points and 10 seconds visible, x = 100 means 15 and the range starts at 10.
    // The value is passed on unclamped: x = 0 gives -5.
    ws->setWaveformDisplayLocation(locationForPosition(x) - 0.5 * ws->waveformDisplayLength());
}

void OverviewBar::mouseDown(const MouseEvent& event)
{
    const auto doc = document();
    if (!doc || !m_waveformView || !(viewWidth() > 0))
        return;
    const double x = event.point.x();
    if (event.isCommandKeyDown()) {
        // With no stream, or one of another class, a Command-click does nothing; it does not fall
        // through to centring.
        const auto stream = std::dynamic_pointer_cast<Stream>(doc->stream());
        if (!stream)
            return;
        // Starts from the document's chosen instructions and overrides the start and the pre-roll,
        // so that playback begins at the clicked time itself.
        PlaybackInstructions instructions = PlaybackInstructions::instructionsForKey(doc->playbackInstructionsKey());
        instructions.setStartIdentifier(locationForPosition(x));
        instructions.setStartWithPreRoll(false);
        stream->playWithInstructions(instructions);
        return;
    }
    // Centres on the press itself, so a click without a drag also works. While dragging, centreOn
    // looks the workspace up again for each event, so one that goes away during the drag just
    // stops the centring.
    centreOn(x);
    TrackingSession session;
    session.dragged = [this](const MouseEvent& e) { centreOn(e.point.x()); };
    m_waveformView->beginTracking(std::move(session));
}

// ---- drops

quint64 OverviewBar::draggingUpdated(DropInfo& info)
{
    if (!info.pasteboard || !m_waveformView || !carriesDroppable(*info.pasteboard) || !(viewWidth() > 0))
        return DragOperation::None;
    // The first label description's type gives the pattern; shapes none.
    std::optional<QString> pattern;
    // Stops at the first known type, so a drag of several labels shows the pattern of the first of
    // them.
    for (qsizetype i = 0; i < info.pasteboard->itemCount() && !pattern; ++i) {
        const QString type = labelDescription(*info.pasteboard, i).value(QStringLiteral("type")).toString();
        if (allLabelTypes().contains(type))
            pattern = type;
    }
    m_dropBarLayer->setPatternType(pattern);
    const double x = m_waveformView->layerPointFromWidget(info.point).x();
    // Put on a half point so that the bar's edges fall on whole points: 123.7 becomes 123.5, and
    // the bar covers 121 to 126. Going to a time and back leaves x as it is, but gives 0 without a
    // workspace or a length, which puts the bar at the left edge.
    m_dropBarLayer->setPosition(QPointF(std::floor(positionForLocation(locationForPosition(x))) + 0.5, 0));
    m_dropBarLayer->setHidden(false);
    return DragOperation::Copy;
}

void OverviewBar::draggingExited()
{
    if (!m_dropBarLayer)
        return;
    m_dropBarLayer->setHidden(true);
    // Dropped with the bar so that the pattern of one drag is not carried into the next.
    m_dropBarLayer->setPatternType(std::nullopt);
}

// Turns each usable item into a label or a fade and passes over the rest; the result is true if at
// least one was added.
bool OverviewBar::performDragOperation(DropInfo& info)
{
    const auto ws = currentWorkspace();
    const double width = viewWidth();
    if (!ws || !info.pasteboard || !(width > 0))
        return false;
    // One time serves for the whole drop, so several items land at the same place.
    const double t = locationForPosition(m_waveformView->layerPointFromWidget(info.point).x());
    const Pasteboard& pasteboard = *info.pasteboard;
    const QString shapeType = QString::fromLatin1(Shape::pasteboardType);
    bool changed = false;
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i) {
        const auto layer = ws->currentLayer();
        // Shapes are tested first, and the continue below ends the item either way, so one that
        // carries both types is never also read as a label.
        if (pasteboard.types(i).contains(shapeType)) {
            const QByteArray data = pasteboard.dataForType(i, shapeType);
            const auto shape = data.isNull() ? nullptr
                                             : Shape::objectWithPasteboardPropertyList(data, shapeType, pasteboard, pasteboard.source(i));
            // A fader that cannot be made adds nothing.
            const auto effect = shape ? shape->fadeEffect(t, 3.0) : nullptr;
            if (effect && layer) {
                // An index equal to the count appends the effect after the existing ones.
                layer->insertEffects({effect}, IndexSet(layer->countOfEffects()));
                changed = true;
            }
            continue;
        }
        const QVariantMap description = labelDescription(pasteboard, i);
        const QString type = description.value(QStringLiteral("type")).toString();
        // Also catches items without a description, whose type is not in the list.
        if (!allLabelTypes().contains(type) || !layer)
            continue;
        const auto label = Label::labelOfType(type);
        if (!label)
            continue;
        if (label->isRangeLabel()) {
            const QString part = description.value(QStringLiteral("part")).toString();
            // A dropped range gets the time that 32 points would span if the waveform bar's
            // visible range filled this view's width: 10 visible seconds over 400 points give 0.8.
            const double length = ws->waveformDisplayLength() * 32 / width;
            // The dropped part is the end that lands on t. With t = 15 and a length of 0.8,
            // "start" gives a range from 15 to 15.8, and "end" one from 14.2 to 15.
            if (part == QLatin1String("start")) {
                label->setLocation(t);
                label->setLength(length);
            } else if (part == QLatin1String("end")) {
                label->setLength(length);
                label->setLocation(t - length);
            }
        } else {
            label->setLocation(t);
        }
        // Named before it is inserted, so that observers of the layer's labels meet it complete.
        label->setValueForUndefinedKey(layer->nameForNewLabelOfType(type), QStringLiteral("name"));
        // Appended by index, whatever its time; the list is not ordered by location here.
        layer->insertLabels({label}, IndexSet(layer->countOfLabels()));
        changed = true;
    }
    return changed;
}

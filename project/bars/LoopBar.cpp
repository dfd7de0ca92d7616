/*
 * Builds the bar's controls and layers and keeps one loop label, m_loop, as the state they share.
 * The model follower reports changes of the current layer and its labels, which lead to setLoop();
 * that emits loopChanged for the strips and rebuilds the selector. Edits go the other way: buttons
 * and drags compute a new edge and write it to the label through setEdge(). The content area may
 * arrive before or after awakeFromNib() has built the widgets, so attachStrips() and
 * updateLoopSelector() accept missing ones.
 */
#include "project/bars/LoopBar.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/QBLSlider.h"
#include "project/bars/LoopBarWaveform.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/WindowController.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace {

// Runs during static initialization, so the class and its hooks are registered without a call from
// elsewhere; the bool only gives the lambda an initializer to run in.
const bool s_loopBarRegistered = [] {
    ClassRegistration<LoopBar, Bar>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("minimumHeight"), LoopBar::MinimumHeight);
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&LoopBar::defaultLayout));
    });
    return true;
}();

bool isLoop(const Label& label) { return label.type() == QLatin1String("loop"); }

// The segment buttons' images, drawn here: a triangle pointing the way the
// edge moves, with a zero-crossing tick for the searches.
QIcon segmentIcon(int segment, const QColor& color)
{
    // 32 device pixels at a ratio of 2 give a 16 by 16 drawing area, so the coordinates below run
    // from 0 to 16.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const bool left = segment == LoopBar::PreviousZeroCrossing || segment == LoopBar::SampleEarlier;
    QPainterPath triangle;
    if (left) {
        triangle.moveTo(12, 3);
        triangle.lineTo(5, 8);
        triangle.lineTo(12, 13);
    } else {
        triangle.moveTo(4, 3);
        triangle.lineTo(11, 8);
        triangle.lineTo(4, 13);
    }
    triangle.closeSubpath();
    p.drawPath(triangle);
    if (segment == LoopBar::PreviousZeroCrossing || segment == LoopBar::NextZeroCrossing) {
        // The tick stands just beyond the triangle's tip: the left tip is at x = 5 and its tick at
        // 3, the right tip at 11 and its tick at 13.
        const double x = left ? 3 : 13;
        p.setPen(QPen(color, 1.5));
        p.drawLine(QPointF(x, 2), QPointF(x, 14));
    }
    return QIcon(pixmap);
}

QString segmentTip(int segment)
{
    switch (segment) {
    case LoopBar::PreviousZeroCrossing: return QStringLiteral("Previous zero crossing");
    case LoopBar::SampleEarlier: return QStringLiteral("One sample earlier");
    case LoopBar::SampleLater: return QStringLiteral("One sample later");
    default: return QStringLiteral("Next zero crossing");
    }
}

}  // namespace

// ---- view

LoopBarWaveformView::LoopBarWaveformView(LoopBar* bar, QWidget* parent) : LayerHostWidget(parent), m_bar(bar)
{
    setCursor(Qt::OpenHandCursor);
    connect(this, &LayerHostWidget::contentsScaleChanged, this, [this](double scale) {
        for (const auto& layer : rootLayer()->sublayers())
            layer->setContentsScale(scale);
    });
}

// The pointer is kept as a QObject and turns null when the bar is destroyed, which is why the
// event handlers test the result. The cast holds because the constructor accepts nothing but a
// LoopBar.
LoopBar* LoopBarWaveformView::bar() const { return static_cast<LoopBar*>(m_bar.data()); }

void LoopBarWaveformView::mouseDown(const MouseEvent& event)
{
    if (LoopBar* bar = this->bar())
        bar->mouseDown(event);
}

void LoopBarWaveformView::scrollWheel(const MouseEvent& event)
{
    if (LoopBar* bar = this->bar())
        bar->scrollWheel(event);
}

void LoopBarWaveformView::magnify(const MouseEvent& event)
{
    if (LoopBar* bar = this->bar())
        bar->magnify(event);
}

void LoopBarWaveformView::changeEvent(QEvent* event)
{
    LayerHostWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        emit paletteChanged();
}

void LoopBarWaveformView::wheelEvent(QWheelEvent* event)
{
    const auto both = Modifier::Option | Modifier::Control;
    // Both modifiers must be down; Option alone still goes to the base class. Ignoring the event
    // makes Qt offer it to the parent widget.
    if ((event->modifiers() & both) == both) {
        event->ignore();
        return;
    }
    LayerHostWidget::wheelEvent(event);
}

// ---- bar

LoopBar::LoopBar()
    : m_follower({.layers = true, .masterLayer = true, .layer = {"current"}, .labels = true, .label = {"type"}}, [] {})
{
    // setLoop() returns early when the loop is unchanged, so the selector is refreshed here in any
    // case.
    m_follower.currentChanged = [this] {
        selectAnyLoop();
        updateLoopSelector();
    };
    // Removing the selected loop leaves nothing selected; no other loop takes its place here.
    m_follower.labelsRemoved = [this](Layer&, const QList<std::shared_ptr<Label>>& labels) {
        if (m_loop && labels.contains(m_loop))
            setLoop(nullptr);
    };
    m_follower.labelsInserted = [this](Layer& layer, const QList<std::shared_ptr<Label>>& labels) {
        if (currentLayer().get() != &layer)
            return;
        // A loop that is already selected stays selected, and only the list is rebuilt.
        if (m_loop)
            updateLoopSelector();
        else
            selectAnyLoop();
        const bool addsLoop = std::any_of(labels.begin(), labels.end(), [](const auto& l) { return isLoop(*l); });
        if (addsLoop && !isExpanded())
            setExpanded(true);
    };
    // The type decides whether a label is a loop, so the changed label may enter or leave the
    // list. Labels without a layer or on another layer do not concern the bar.
    m_follower.labelChanged = [this](Label& label, const char*) {
        const auto layer = label.layer();
        if (!layer || layer != currentLayer())
            return;
        selectAnyLoop();
        updateLoopSelector();
    };
}

// Releases the document, the strips' link to this bar and the loop while the members still exist.
// A virtual call in a destructor resolves to this class, so LoopBar's own override runs.
LoopBar::~LoopBar() { setContentArea(nullptr); }

QVariantMap LoopBar::defaultLayout()
{
    return {{QStringLiteral("expanded"), false}, {QStringLiteral("contentHeight"), 240.0}};
}

QComboBox* LoopBar::loopSelectorPopup() const { return m_selector; }
QBLSlider* LoopBar::zoomSlider() const { return m_zoomSlider; }

// Null as soon as one link of the chain is missing; currentLayer() builds on this and passes the
// null on to its callers.
std::shared_ptr<Document> LoopBar::document() const
{
    ContentArea* area = contentArea();
    WindowController* window = area ? area->windowController() : nullptr;
    return window ? window->document() : nullptr;
}

std::shared_ptr<Layer> LoopBar::currentLayer() const
{
    const auto doc = document();
    const auto ws = doc ? doc->currentWorkspace() : nullptr;
    return ws ? ws->currentLayer() : nullptr;
}

void LoopBar::awakeFromNib()
{
    Bar::awakeFromNib();
    QWidget* content = contentView();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(8);
    auto* controls = new QVBoxLayout;
    controls->setSpacing(4);
    m_selector = new QComboBox;
    m_selector->setMinimumWidth(150);
    // The activated signal is sent when the user picks an item, not when code refills the list, so
    // a rebuild does not select a loop by itself.
    connect(m_selector, &QComboBox::activated, this, [this] { loopSelectorDidChange(); });
    controls->addWidget(m_selector);
    const QColor ink = content->palette().color(QPalette::ButtonText);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(4);
    const QString titles[] = {QStringLiteral("Start"), QStringLiteral("End")};
    // Row 0 edits the start and row 1 the end. Column 0 holds the title, so a segment goes one
    // column further right than its enum value: SampleLater, 2, lands in column 3.
    for (int end = 0; end < 2; ++end) {
        grid->addWidget(new QLabel(titles[end]), end, 0);
        for (int segment = 0; segment < 4; ++segment) {
            auto* button = new QToolButton;
            button->setIcon(segmentIcon(segment, ink));
            button->setToolTip(segmentTip(segment));
            button->setAutoRaise(true);
            connect(button, &QToolButton::clicked, this, [this, end, segment] {
                if (end)
                    changeLoopEnd(segment);
                else
                    changeLoopStart(segment);
            });
            (end ? m_endButtons : m_startButtons).append(button);
            grid->addWidget(button, end, segment + 1);
        }
    }
    controls->addLayout(grid);
    m_zoomSlider = new QBLSlider(Qt::Horizontal);
    // Range and value are set before the signal is connected, so preparing the slider does not
    // call back into setZoom().
    m_zoomSlider->setMinValue(0);
    m_zoomSlider->setMaxValue(1);
    m_zoomSlider->setDoubleValue(m_zoom);
    m_zoomSlider->setToolTip(QStringLiteral("Vertical zoom"));
    connect(m_zoomSlider, &QSlider::valueChanged, this, [this] { zoomSliderDidChange(); });
    controls->addWidget(m_zoomSlider);
    controls->addStretch(1);
    row->addLayout(controls);
    m_waveformView = new LoopBarWaveformView(this);
    row->addWidget(m_waveformView, 1);

    // Laid out at a size later ones autoresize from.
    m_waveformView->resize(400, 200);
    GraphicsLayer& host = *m_waveformView->rootLayer();
    host.setFrame(QRectF(0, 0, 400, 200));
    host.setCornerRadius(3);
    host.setBorderWidth(1);
    host.setMasksToBounds(true);
    m_divider = GraphicsLayer::layer();
    host.addSublayer(m_divider);
    m_strips[0] = std::make_shared<LoopBarPreStartWaveform>();
    m_strips[1] = std::make_shared<LoopBarPostStartWaveform>();
    m_strips[2] = std::make_shared<LoopBarPreEndWaveform>();
    m_strips[3] = std::make_shared<LoopBarPostEndWaveform>();
    for (const auto& strip : m_strips) {
        strip->setNeedsDisplayOnBoundsChange(true);
        host.addSublayer(strip);
    }
    m_innerShadow = std::make_shared<LoopBarInnerShadow>();
    // The inset keeps the shadow inside the host's one-point border: 400 by 200 becomes 398 by 198
    // at (1, 1). The mask below lets it follow the host, so updateLayerFrames() leaves it alone.
    m_innerShadow->setFrame(host.bounds().adjusted(1, 1, -1, -1));
    m_innerShadow->setCornerRadius(2);
    m_innerShadow->setBorderWidth(1.5);
    m_innerShadow->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    host.addSublayer(m_innerShadow);
    connect(m_waveformView, &LayerHostWidget::frameChanged, this, [this] { updateLayerFrames(); });
    connect(m_waveformView, &LoopBarWaveformView::paletteChanged, this, [this] { updateColors(); });
    // Both calls use the divider and the strips, and the first also the shadow, so they must come
    // after the layers are made.
    updateColors();
    updateLayerFrames();
    // An area set before this point found no strips to attach, so they are linked now.
    if (contentArea())
        attachStrips(this);
    updateLoopSelector();
}

// White under the strips and the default waveform colour; a dark palette
// gets its own ground and a lighter waveform.
void LoopBar::updateColors()
{
    const QPalette palette = m_waveformView->palette();
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    GraphicsLayer& host = *m_waveformView->rootLayer();
    host.setBackgroundColor(dark ? palette.color(QPalette::Base) : QColor(Qt::white));
    host.setBorderColor(dark ? QColor::fromRgbF(0.1f, 0.1f, 0.1f) : QColor::fromRgbF(0.69f, 0.69f, 0.69f));
    m_divider->setBackgroundColor(dark ? QColor::fromRgbF(0.4f, 0.4f, 0.4f) : QColor::fromRgbF(0.75f, 0.75f, 0.75f));
    m_innerShadow->setBorderColor(dark ? QColor::fromRgbF(1, 1, 1, 0.08f) : QColor::fromRgbF(0, 0, 0, 0.12f));
    for (std::size_t i = 0; i < 4; ++i) {
        // The new colour replaces the old one together with its alpha, so the faintness the outer
        // strips got at construction has to be applied again here.
        QColor color = dark ? QColor::fromRgbF(0.55f, 0.6f, 0.9f) : QColor::fromRgbF(0.15f, 0.15f, 0.5f);
        // The windows outside the loop are faint.
        if (i == 0 || i == 3)
            color.setAlphaF(0.25f);
        m_strips[i]->setColor(color);
    }
}

void LoopBar::updateLayerFrames()
{
    if (!m_waveformView)
        return;
    const QRectF b = m_waveformView->rootLayer()->bounds();
    const double w = b.width(), h = b.height(), x0 = b.x();
    // Rounded because a strip draws one sample per whole point, and a fractional left half would
    // end short of the join. The right half takes the rest: with x0 = 0, a width of 400 gives 200
    // and 200, a width of 401 gives 201 and 200.
    const double mid = std::round(w * 0.5 + x0);
    m_divider->setFrame(QRectF(mid - 1, 0, 2, h));
    m_strips[0]->setFrame(QRectF(0, 0, mid, h));
    m_strips[2]->setFrame(QRectF(0, 0, mid, h));
    // In a very narrow view the rounding can carry mid past the right edge, and the width must not
    // become negative.
    m_strips[1]->setFrame(QRectF(mid, 0, std::max(0.0, w + x0 - mid), h));
    m_strips[3]->setFrame(QRectF(mid, 0, std::max(0.0, w + x0 - mid), h));
    for (const auto& strip : m_strips)
        strip->setNeedsDisplay();
}

void LoopBar::attachStrips(LoopBar* bar)
{
    // The strips are null until awakeFromNib() has made them.
    for (const auto& strip : m_strips)
        if (strip)
            strip->setLoopBar(bar);
}

void LoopBar::setContentArea(ContentArea* area)
{
    if (area == contentArea())
        return;
    // The old document and the strips are let go before the area changes. The new document can be
    // asked for only after the base class has taken the area, since document() goes through
    // contentArea().
    m_follower.setDocument(nullptr);
    attachStrips(nullptr);
    Bar::setContentArea(area);
    if (!area) {
        setLoop(nullptr);
        return;
    }
    // Linked before selectAnyLoop(), so that the strips hear the loopChanged it may cause.
    attachStrips(this);
    m_follower.setDocument(document());
    updateLoopSelector();
    selectAnyLoop();
}

// ---- the loop

void LoopBar::setLoop(const std::shared_ptr<Label>& loop)
{
    if (loop == m_loop)
        return;
    // These observations refer to the old label and its items, so they are dropped while m_loop
    // still keeps that label alive.
    m_nameObservation.clear();
    m_loop = loop;
    observeLoopName();
    // m_loop must already hold the new label here, because the strips read it back through loop()
    // when the signal arrives.
    emit loopChanged();
    updateLoopSelector();
}

// The loop's "name" items and their values; items come and go with the
// label's metadata list.
void LoopBar::observeLoopName()
{
    if (!m_loop)
        return;
    Label* loop = m_loop.get();
    // Starting over drops the connections to items that have left the list and avoids a second
    // connection to those that stayed. The title is refreshed too, as a name can come or go with
    // its item.
    m_nameObservation.connect(loop, &Label::metadataChanged, [this] {
        m_nameObservation.clear();
        observeLoopName();
        updateLoopSelector();
    });
    for (const auto& item : loop->metadata())
        if (auto* named = dynamic_cast<LabelMetadataItem*>(item.get()); named && named->key() == QLatin1String("name"))
            m_nameObservation.connect(named, &LabelMetadataItem::valueChanged, [this] { updateLoopSelector(); });
}

// Takes the first match in the order of the layer's label list. Without a layer or a loop label
// the pointer stays null, and setLoop() then clears the selection.
void LoopBar::selectAnyLoop()
{
    std::shared_ptr<Label> first;
    if (const auto layer = currentLayer())
        for (const auto& label : layer->labels())
            if (isLoop(*label)) {
                first = label;
                break;
            }
    setLoop(first);
}

void LoopBar::updateLoopSelector()
{
    if (!m_selector)
        return;
    m_updatingSelector = true;
    m_selector->clear();
    // Runs parallel to the combo box: entry n is the label behind item n. The references are weak,
    // so the list does not keep a removed label alive.
    m_selectorLoops.clear();
    int selected = -1;
    if (const auto layer = currentLayer())
        for (const auto& label : layer->labels()) {
            if (!isLoop(*label))
                continue;
            QString title = label->valueForUndefinedKey(QStringLiteral("name")).toString();
            if (title.isEmpty())
                title = QBLLocalizedString(QStringLiteral("LoopBar_unnamedLoop"));
            // The size before the append is the index this label is about to get. With loop A
            // followed by the selected loop B, A goes to 0 and B finds a size of 1, so selected
            // becomes 1.
            if (label == m_loop)
                selected = int(m_selectorLoops.size());
            m_selector->addItem(title);
            m_selectorLoops.append(label);
        }
    // The placeholder item has no entry in m_selectorLoops, so the range test in
    // loopSelectorDidChange() rejects it.
    if (m_selectorLoops.isEmpty()) {
        m_selector->addItem(QBLLocalizedString(QStringLiteral("LoopBar_noLoops")));
        m_selector->setCurrentIndex(0);
        m_selector->setEnabled(false);
    } else {
        // If m_loop is null or not in this layer, selected is still -1 and the combo box shows no
        // current item.
        m_selector->setCurrentIndex(selected);
        m_selector->setEnabled(true);
    }
    m_updatingSelector = false;
}

void LoopBar::loopSelectorDidChange()
{
    if (m_updatingSelector || !m_selector)
        return;
    const int index = m_selector->currentIndex();
    if (index < 0 || index >= m_selectorLoops.size())
        return;
    // A label destroyed since the list was built locks to null, which clears the selection.
    setLoop(m_selectorLoops.at(index).lock());
}

// ---- nudges and drags

double LoopBar::loopRate() const
{
    const auto layer = m_loop ? m_loop->layer() : nullptr;
    const double rate = layer ? layer->sampleRate() : 0;
    // Negative, infinite and NaN rates become 0 as well, so callers have one value to test before
    // they divide by the rate.
    return rate > 0 && std::isfinite(rate) ? rate : 0;
}

void LoopBar::setEdge(bool end, double seconds)
{
    if (!m_loop || !std::isfinite(seconds))
        return;
    if (end)
        m_loop->setEnd(seconds);
    else
        m_loop->setStart(seconds);
}

void LoopBar::changeEdge(bool end, int segment)
{
    const double rate = loopRate();
    if (!m_loop || rate == 0 || segment < PreviousZeroCrossing || segment > NextZeroCrossing)
        return;
    // A nonzero rate means the loop has a layer, so this pointer needs no test; the arrangement
    // may still be null.
    const auto layer = m_loop->layer();
    const auto arrangement = layer->arrangement();
    const double start = m_loop->location(), edge = end ? start + m_loop->length() : start;
    double result = edge;
    switch (segment) {
    // At 48000 samples a second, one step is 1 / 48000 s, about 20.8 microseconds.
    case SampleEarlier: result = edge - 1 / rate; break;
    case SampleLater: result = edge + 1 / rate; break;
    case PreviousZeroCrossing:
    case NextZeroCrossing: {
        // The search starts from a far bound and lets each channel pull the result closer, so the
        // crossing nearest to the edge wins. With the loop start at 2.0 s and channels answering
        // 1.990 and 1.996, the maximum with 0 is 1.996; a forward search takes the minimum
        // instead. Going back, the end cannot pass the loop's start.
        const bool before = segment == PreviousZeroCrossing;
        if (before) {
            result = end ? start : 0;
        } else {
            const _NSDoubleRange range = arrangement ? arrangement->range() : _NSDoubleRange{0, 0};
            result = range.location + range.length;
        }
        // A channel without edits answers 0 and would pull the edge there.
        for (const auto& channel : arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>()) {
            if (channel->documentEdits().isEmpty())
                continue;
            result = before ? std::max(result, channel->locationOfZeroCrossingBefore(edge))
                            : std::min(result, channel->locationOfZeroCrossingAfter(edge));
        }
        break;
    }
    default: return;
    }
    setEdge(end, result);
}

void LoopBar::changeLoopStart(int segment) { changeEdge(false, segment); }
void LoopBar::changeLoopEnd(int segment) { changeEdge(true, segment); }

void LoopBar::mouseDown(const MouseEvent& event)
{
    const double rate = loopRate();
    if (!m_waveformView || !m_loop || rate == 0)
        return;
    // The two left strips share one frame, and a hit on either moves the end. Anything else, a
    // miss included, moves the start.
    GraphicsLayer* hit = m_waveformView->rootLayer()->hitTest(event.point);
    const bool end = hit && (hit == m_strips[0].get() || hit == m_strips[2].get());
    const auto doc = document();
    const auto ws = doc ? doc->currentWorkspace() : nullptr;
    m_waveformView->setCursor(Qt::ClosedHandCursor);
    TrackingSession session;
    session.undoManager = ws ? ws->undoManager() : nullptr;
    // Held weakly so the drag does not keep the loop alive. It also loses its effect once another
    // loop is selected, which would otherwise be moved by a drag begun on the old one.
    const std::weak_ptr<Label> weakLoop = m_loop;
    // The movement since the last event, from the points (replayed events
    // carry no deltas).
    auto lastX = std::make_shared<double>(event.point.x());
    session.dragged = [this, weakLoop, end, rate, lastX](const MouseEvent& e) {
        // The exchange stores the new position even if the event is then dropped. From x = 100 to
        // 103 the difference is 3, and at 48000 samples a second the edge moves 3 / 48000 s, or
        // 62.5 microseconds, earlier.
        const double deltaX = e.point.x() - std::exchange(*lastX, e.point.x());
        const auto loop = weakLoop.lock();
        if (!loop || loop != m_loop || deltaX == 0)
            return;
        // The audio under the pointer follows the hand: right is earlier.
        const double edge = end ? loop->location() + loop->length() : loop->location();
        setEdge(end, edge - deltaX / rate);
    };
    const QPointer<LoopBarWaveformView> view = m_waveformView;
    // The view may be destroyed before the tracking ends, hence the guarded pointer.
    session.finish = [view] {
        if (view)
            view->setCursor(Qt::OpenHandCursor);
    };
    m_waveformView->beginTracking(std::move(session));
}

// ---- zoom

void LoopBar::setZoom(float zoom)
{
    // NaN is turned away first because std::clamp would hand it through. The second comparison
    // catches values such as 1.5 when the zoom is already 1, so no signal is sent.
    if (zoom == m_zoom || std::isnan(zoom))
        return;
    const float clamped = std::clamp(zoom, 0.0f, 1.0f);
    if (clamped == m_zoom)
        return;
    // Stored before the slider moves, because the slider's signal can come back through
    // zoomSliderDidChange() and must be compared with the new value.
    m_zoom = clamped;
    if (m_zoomSlider)
        m_zoomSlider->setDoubleValue(m_zoom);
    emit zoomChanged();
}

void LoopBar::zoomSliderDidChange()
{
    if (m_zoomSlider)
        setZoom(m_zoomSlider->floatValue());
}

void LoopBar::scrollWheel(const MouseEvent& event)
{
    // Events that carry a phase need Option and Shift together and act linearly: a deltaY of 100
    // lowers the zoom by 0.1.
    if (event.phase != MouseEvent::Phase::None) {
        if (event.isOptionKeyDown() && event.isShiftKeyDown())
            setZoom(float(m_zoom + event.deltaY / -1000));
        return;
    }
    // The cube keeps the sign while making small turns fine and large ones coarse: a deltaY of 2
    // lowers the zoom by 0.008, 5 by 0.125 and 10 by the whole range.
    if (event.isOptionKeyDown())
        setZoom(float(m_zoom - std::pow(event.deltaY / 10, 3)));
}

void LoopBar::magnify(const MouseEvent& event)
{
    if (event.isShiftKeyDown())
        setZoom(float(m_zoom + event.magnification * 0.5));
}

/*
 * Shows the ends of labels as layers with a head, a line and a lock dot, and lets the mouse drag,
 * edit and convert the labels behind them. A lane keeps the times of its labels' ends in a sorted
 * index, so that layers are made just for ends that come into view and dropped once they leave it,
 * unless a drag, popover or menu still uses them. Changes in the model reach a layer through its
 * observations and end in updateDisplay(), which decides whether it shows and where. The lane
 * hears of the same changes, mends its index when next asked for the order, and has the bar
 * create, place or drop layers.
 */
#include "project/waveform/WaveformLabel.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/Painter.h"
#include "platform/ui/ShapeLayer.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/popovers/LabelPopoverContent.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformLocationPopover.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/NamedImages.h"
#include "project/window/PopoverContent.h"
#include "project/window/WindowController.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The property in which a menu item keeps its action string; validation reads it back, and items
// without it are left alone.
const char* const ActionProperty = "sonavelAction";

// The label the class menu was last asked for.
std::weak_ptr<WaveformLabel>& menuTarget()
{
    // Weak, so that the shared menu does not keep a label's layer alive. Once the layer is gone,
    // the items disable themselves and do nothing.
    static std::weak_ptr<WaveformLabel> target;
    return target;
}

// Null when the layer, its workspace or the document is missing, or when the document is of
// another class.
std::shared_ptr<Document> documentOf(const Layer* layer)
{
    const auto ws = layer ? layer->workspace() : nullptr;
    return ws ? std::dynamic_pointer_cast<Document>(ws->document()) : nullptr;
}

}  // namespace

// The parts are not built here but by makeParts(), when the end first shows or one of them is
// asked for.
WaveformLabel::WaveformLabel() = default;

// The head doubles as the sign that the parts exist. It is set before the calls below, which
// return early or skip their work without it.
void WaveformLabel::makeParts() const
{
    if (m_headLayer)
        return;
    // The const accessors build the parts on demand, so the tree is changed through a cast.
    auto* self = const_cast<WaveformLabel*>(this);
    m_lineLayer = GraphicsLayer::layer();
    m_headLayer = GraphicsLayer::layer();
    m_headLayer->setAutoresizingMask(kCALayerMinYMargin);
    m_headLayer->setContentsGravity(ContentsGravity::Center);
    m_headLayer->setBounds(QRectF(0, 0, bounds().width(), HeadHeight));
    self->addSublayer(m_lineLayer);
    self->addSublayer(m_headLayer);
    if (isLocked())
        makeLock();
    // Run at once and by this class's own version, so the new parts have their frames and the line
    // its image before the next layout pass.
    self->WaveformLabel::layoutSublayers();
    self->fetchHeadImage();
}

// The lock's dot is made the first time it shows: thousands of ends in
// view are walked at every frame, and few are locked.
void WaveformLabel::makeLock() const
{
    // Without a head there is nothing to put a dot on yet; makeParts() comes back here if the
    // label is locked by then.
    if (m_lockLayer || !m_headLayer)
        return;
    auto* self = const_cast<WaveformLabel*>(this);
    m_lockLayer = ShapeLayer::layer();
    m_lockLayer->setBounds(QRectF(0, 0, 4, 4));
    QPainterPath dot;
    dot.addEllipse(QRectF(0, 0, 4, 4));
    m_lockLayer->setPath(dot);
    m_lockLayer->setAutoresizingMask(kCALayerMinYMargin);
    // lockLayer() makes the dot for unlocked labels too, so it has to start hidden for those.
    m_lockLayer->setHidden(!isLocked());
    self->addSublayer(m_lockLayer);
    self->placeLock();
}

void WaveformLabel::placeLock()
{
    // Centred on the edge's line, 6.5 below the top: a start head 18 wide with its anchor at 13/36
    // has the dot at x = 6.5.
    if (m_lockLayer)
        m_lockLayer->setPosition(QPointF(anchorPoint().x() * bounds().width(), bounds().height() - 6.5));
}

const std::shared_ptr<GraphicsLayer>& WaveformLabel::headLayer() const
{
    makeParts();
    return m_headLayer;
}

const std::shared_ptr<ShapeLayer>& WaveformLabel::lockLayer() const
{
    makeParts();
    makeLock();
    return m_lockLayer;
}

WaveformLabel::~WaveformLabel()
{
    // The window's popover is shared, so the delegate is cleared only if it is this layer;
    // otherwise the popover would be left pointing at a destroyed object.
    if (Popover* p = popover(); p && p->delegate() == this)
        p->setDelegate(nullptr);
}

double WaveformLabel::value() const
{
    if (!m_label)
        return 0;
    if (m_valueKey == QLatin1String("end"))
        return m_label->end();
    // Both the start of a range and a point label's single end sit at the location.
    return m_label->location();
}

bool WaveformLabel::isLocked() const
{
    return m_label && m_label->valueForUndefinedKey(QStringLiteral("locked")).toBool();
}

// ---- attachments

void WaveformLabel::setLayer(const std::shared_ptr<Layer>& layer)
{
    if (layer == this->layer())
        return;
    // Has to come before the base class takes the new layer, since layer() still names the old one
    // here.
    m_observations.removeAll(this->layer().get());
    WaveformModelLayer::setLayer(layer);
    if (!layer)
        return;
    m_observations.connect(layer.get(), &Layer::enabledChanged, [this] { updateDisplay(); });
    m_observations.connect(layer.get(), &Layer::currentChanged, [this] {
        // The popover edits a label of the current layer, so it closes when that layer stops being
        // current or is gone.
        const auto l = this->layer();
        if ((!l || !l->isCurrent()) && showsPopover())
            popover()->performClose(nullptr);
        updateDisplay();
    });
}

void WaveformLabel::setLabel(const std::shared_ptr<Label>& label, const QString& valueKey)
{
    // An end is the pair of label and key: the same label with another key is bound anew.
    if (label == m_label && valueKey == m_valueKey)
        return;
    if (m_label) {
        // The old label and each of its metadata items are let go before the new one is bound;
        // otherwise their changes would still update this layer.
        m_observations.removeAll(m_label.get());
        for (const auto& item : m_metadata.objects())
            m_observations.removeAll(item.get());
        m_metadata.clear();
    }
    // It still shows the old label. Closing it runs popoverWillClose(), which takes the label out
    // of its content.
    if (showsPopover())
        popover()->performClose(nullptr);
    m_label = label;
    m_valueKey = valueKey;
    // These run for a null label as well: the head loses its image, the dot hides and
    // updateDisplay() hides the layer.
    updateHead();
    updateLock();
    updateDisplay();
    if (!label)
        return;
    Label* l = label.get();
    m_observations.connect(l, &Label::typeChanged, [this] {
        updateHead();
    });
    m_observations.connect(l, &Label::locationChanged, [this] {
        updateDisplay();
        // Siblings are stacked in order of time, so a new time can call for a new place among
        // them.
        restackByTime();
    });
    m_observations.connect(l, &Label::lengthChanged, [this] {
        updateDisplay();
        restackByTime();
    });
    m_observations.connect(l, &Label::metadataChanged, [this, l](const ToManyChange& change) {
        // The mirrored list works out which items came and went, so that just those are connected
        // or disconnected.
        const auto delta = m_metadata.apply(change, l->metadata());
        for (const auto& item : delta.removed)
            m_observations.removeAll(item.get());
        for (const auto& item : delta.inserted)
            observeMetadataItem(item);
        updateLock();
    });
    // Metadata present before the connection sends no change, so it is taken over and observed by
    // hand.
    m_metadata.reset(l->metadata());
    for (const auto& item : l->metadata())
        observeMetadataItem(item);
}

void WaveformLabel::observeMetadataItem(const std::shared_ptr<QBLAudioLabelMetadataItem>& item)
{
    auto* undoable = dynamic_cast<LabelMetadataItem*>(item.get());
    // Only the lock shows on the layer; other metadata changes need no redraw.
    if (!undoable || item->key() != QLatin1String("locked"))
        return;
    m_observations.connect(undoable, &LabelMetadataItem::valueChanged, [this] { updateLock(); });
}

// ---- presentation

void WaveformLabel::updateHead()
{
    const bool range = m_label && m_label->isRangeLabel();
    const double width = range ? 18 : 13;
    // The image is named after the type and the end's key, such as Label_X_start for a type X;
    // without a label the name is empty and the head stays plain.
    m_headImageName = m_label ? QStringLiteral("Label_%1_%2").arg(m_label->type(), m_valueKey) : QString();
    fetchHeadImage();
    QRectF b = bounds();
    b.setWidth(width);
    setBounds(b);
    if (m_headLayer)
        m_headLayer->setBounds(QRectF(0, 0, width, HeadHeight));
    // The anchor puts the layer's position on the edge's line, not on the head's middle. In a head
    // 18 wide, 13/36 is 6.5 from the left and 23/36 is 11.5, which is 6.5 from the right. A point
    // label's head, 13 wide, has its line at 6.5 too.
    if (m_valueKey == QLatin1String("start"))
        setAnchorPoint(QPointF(13.0 / 36, 0));
    else if (m_valueKey == QLatin1String("end"))
        setAnchorPoint(QPointF(23.0 / 36, 0));
    else
        setAnchorPoint(QPointF(0.5, 0));
    setNeedsLayout();
}

double WaveformLabel::imageScale() const
{
    // A scale set on this layer itself wins; otherwise the host's counts, and without a host the
    // layer's present one.
    return hasOwnContentsScale() || !host() ? contentsScale() : host()->hostContentsScale();
}

void WaveformLabel::fetchHeadImage()
{
    if (!m_headLayer)
        return;
    const double scale = imageScale();
    // An unknown type has no image: a plain head.
    const QImage image = m_headImageName.isEmpty() ? QImage() : namedImage(m_headImageName, scale);
    // The image may come at another density than asked for. Taking its own ratio keeps its size in
    // points right.
    m_headLayer->setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    m_headLayer->setContents(image);
}

void WaveformLabel::setContentsScale(double scale)
{
    WaveformModelLayer::setContentsScale(scale);
    // Both images are made for one scale, so a new scale needs both again.
    fetchHeadImage();
    updateLine();
}

void WaveformLabel::didMoveToSuperlayer()
{
    if (superlayer()) {
        // Only in a tree can the host's scale be known, so images fetched before may have been
        // made for another.
        fetchHeadImage();
        updateLine();
    }
}

void WaveformLabel::layoutSublayers()
{
    if (!m_headLayer)
        return;
    const QRectF b = bounds();
    // The y axis points up here: the head takes the top HeadHeight of the bounds and the line runs
    // below it.
    m_headLayer->setFrame(QRectF(0, b.height() - HeadHeight, b.width(), HeadHeight));
    placeLock();
    updateLine();
}

namespace {

// The line of an end: the type's pattern stroked down the bounds at the
// anchor, into an image of the drawing bounds `area` at `scale`.
QImage drawLine(const Label& label, const QRectF& bounds, double anchorX, const QRectF& area, const QSize& pixels,
                double scale)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter qp(&image);
    qp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // Turns the layer's upward y into the image's downward rows. With scale 2 and an area at x = 5
    // that is 100 high from 0, the point (5, 100) lands on pixel (0, 0) and y = 0 on row 200.
    qp.setTransform(QTransform(scale, 0, 0, -scale, -area.x() * scale, (area.y() + area.height()) * scale));
    Painter painter(qp, scale);
    const QImage cell = label.pattern().textureImage();
    // The type's texture is laid out as a repeating cell of 8 by 24 points, whatever its own pixel
    // size.
    const Pattern pattern(QSizeF(8, 24), [cell](Painter& p) { p.drawImage(QRectF(0, 0, 8, 24), cell); });
    const double x = anchorX * bounds.width();
    QPainterPath line(QPointF(x, 0));
    line.lineTo(x, bounds.height() - WaveformLabel::HeadHeight);
    painter.strokePath(line, 1.5, pattern, QPointF(bounds.width(), bounds.height()), 1.0);
    // Painting must end before the image is handed out and shared by the cache.
    qp.end();
    return image;
}

}  // namespace

void WaveformLabel::updateLine()
{
    if (!m_lineLayer)
        return;
    const double scale = imageScale() > 0 ? imageScale() : 1;
    const QRectF b = bounds();
    const QRectF area = drawingBounds();
    // Part of a pixel counts as a whole one, while the small allowance absorbs rounding noise:
    // 200.0000001 stays 200 rather than becoming 201.
    const QSize pixels(int(std::ceil(area.width() * scale - 1e-6)), int(std::ceil(area.height() * scale - 1e-6)));
    QImage image;
    if (m_label && !pixels.isEmpty()) {
        // Most recent last; interface thread only. A resize asks for one
        // new image per type and edge, not one per end in view.
        struct Entry {
            QString type;
            double anchorX;
            QSizeF size;
            QRectF area;
            double scale;
            QImage image;
        };
        static std::vector<Entry> entries;
        constexpr std::size_t kEntries = 32;
        const QString type = m_label->type();
        const double anchorX = anchorPoint().x();
        // The key holds what the drawing depends on, with the type standing for its pattern. A
        // pattern that changed under the same type would still find the old image.
        const auto same = [&](const Entry& e) {
            return e.anchorX == anchorX && e.size == b.size() && e.area == area && e.scale == scale && e.type == type;
        };
        if (const auto it = std::find_if(entries.begin(), entries.end(), same); it != entries.end()) {
            // A hit moves to the back without disturbing the order of the rest, so the image
            // wanted is the last entry in both branches and the front is the least recently used.
            std::rotate(it, it + 1, entries.end());
        } else {
            if (entries.size() == kEntries)
                entries.erase(entries.begin());
            entries.push_back({type, anchorX, b.size(), area, scale, drawLine(*m_label, b, anchorX, area, pixels, scale)});
        }
        image = entries.back().image;
    }
    // Its top row at the drawing bounds' top, one pixel a pixel.
    const QSizeF size = QSizeF(pixels) / scale;
    // The size comes from the pixels, not the area. A height of 100.3 at scale 2 gives 201 rows,
    // or 100.5 points, so the frame starts 0.2 below the area and their tops agree. In QRectF,
    // bottom() is the larger y, which is the top here.
    m_lineLayer->setFrame(QRectF(area.left(), area.bottom() - size.height(), size.width(), size.height()));
    m_lineLayer->setContentsScale(scale);
    // Layout runs often with the same cached image; comparing the keys spares setting the contents
    // again.
    if (image.cacheKey() != m_lineLayer->contents().cacheKey() || image.isNull() != m_lineLayer->contents().isNull())
        m_lineLayer->setContents(image);
}

void WaveformLabel::updateLock()
{
    if (isLocked())
        makeLock();
    // Unlocking only hides the dot, so that locking again need not rebuild it.
    if (m_lockLayer)
        m_lockLayer->setHidden(!isLocked());
}

void WaveformLabel::updateDisplay()
{
    WaveformBar* bar = this->bar();
    const auto ws = workspace();
    const auto l = layer();
    // An end that is not fully bound has no time or place to show at.
    if (!bar || !ws || !l || !m_label) {
        setHidden(true);
        return;
    }
    const double v = value();
    const double from = ws->waveformDisplayLocation();
    // Written as negated comparisons so that a time that is not a number counts as out of view.
    // The two edges of the view themselves count as in view.
    const bool hidden = !(v >= from) || !(v <= from + ws->waveformDisplayLength()) || !l->isEnabled()
                        || !bar->memberOfLabelTypes(m_label->type());
    // An end out of view is placed when it shows.
    if (hidden && isHidden()) {
        // The popover follows its head even when the end itself is skipped.
        if (showsPopover())
            bar->positionPopoverToLayer(*headLayer());
        return;
    }
    if (!hidden) {
        makeParts();
        // The view's height less the rulers: an end out of view keeps the
        // height it last showed at, and a resize of the view costs nothing.
        if (const WaveformWaveformView* view = bar->waveformView()) {
            const double height = std::max(0.0, view->rootLayer()->bounds().height() - 33);
            if (QRectF b = bounds(); b.height() != height) {
                b.setHeight(height);
                setBounds(b);
            }
        }
    }
    setHidden(hidden);
    setOpacity(l->isCurrent() ? 1 : 0.3);
    const double x = bar->positionForLocation(v);
    // An unusable position leaves the layer where it was. Rounding down first keeps the line on
    // half points: 120.7 becomes 135.5.
    if (std::isfinite(x))
        setPosition(QPointF(std::floor(x) + 15 + 0.5, 25));
    if (showsPopover())
        bar->positionPopoverToLayer(*headLayer());
}

// ---- the lane

namespace {

// Not a number sorts first and never shows.
double indexTime(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }

}  // namespace

// The lane counts ends as 0 and 1, the layers know them by name; a point label has only end 0,
// whatever key is passed.
QString WaveformLabelLane::keyName(const Entry& entry, int key)
{
    if (!entry.range)
        return QStringLiteral("location");
    return key ? QStringLiteral("end") : QStringLiteral("start");
}

void WaveformLabelLane::add(const std::shared_ptr<Label>& label)
{
    // A label added twice keeps its first entry, order and counts.
    const auto [it, made] = m_labels.try_emplace(label.get());
    if (!made)
        return;
    Entry& e = it->second;
    e.label = label;
    const auto layer = label->layer();
    const auto ws = layer ? layer->workspace() : nullptr;
    // Layer, workspace and range are taken once. forget() releases these same values, so the
    // counts stay balanced even if the label has changed hands since.
    e.layer = layer.get();
    e.workspace = ws.get();
    e.range = label->isRangeLabel();
    e.order = m_nextOrder++;
    m_endCount += e.range ? 2 : 1;
    index(e, label.get());
    observe(e);
    std::vector<std::pair<const Label*, int>> due;
    for (int k = 0; k < (e.range ? 2 : 1); ++k)
        if (shows(e, k))
            due.emplace_back(label.get(), k);
    // The new layers are not put into the stacking order here, unlike those that update() and
    // labelChanged() make.
    show(due, false);
}

void WaveformLabelLane::remove(const Label* label)
{
    const auto it = m_labels.find(label);
    if (it == m_labels.end())
        return;
    const std::size_t ends = it->second.range ? 2 : 1;
    // The ends stay in the index and are only counted as stale. They are skipped because their
    // label is no longer found, and ordered() sweeps them out later.
    m_endCount -= ends;
    m_stale += ends;
    // Needs the entry's layer and workspace, so it comes before the erase.
    forget(it->second);
    m_labels.erase(it);
}

void WaveformLabelLane::clear()
{
    m_labels.clear();
    m_byTime.clear();
    m_pending.clear();
    m_stale = 0;
    m_endCount = 0;
    m_workspaces.clear();
    m_layers.clear();
    // This drops the connections to the bar and its view too; the next add() sees that and makes
    // them again. The generation counter runs on, so numbers are not used twice.
    m_observations.clear();
}

std::uint64_t WaveformLabelLane::stackingOrder(const Label* label, const QString& valueKey) const
{
    const auto it = m_labels.find(label);
    // Two numbers a label, in the order of adding, with the end above the start: order 3 gives 6
    // and 7. An unknown label gives 0.
    return it == m_labels.end() ? 0 : it->second.order * 2 + (valueKey == QLatin1String("end") ? 1 : 0);
}

void WaveformLabelLane::index(Entry& entry, const Label* label)
{
    // A new generation makes the label's earlier ends stale wherever they lie, with no search for
    // them. It also tells apart a new label that happens to get the address of a removed one.
    entry.generation = ++m_generation;
    if (entry.range) {
        entry.times[0] = indexTime(label->location());
        entry.times[1] = indexTime(label->end());
    } else {
        entry.times[0] = indexTime(label->location());
    }
    for (std::uint8_t k = 0; k < (entry.range ? 2 : 1); ++k)
        m_pending.push_back(End{entry.times[k], label, entry.generation, k});
}

bool WaveformLabelLane::isCurrent(const End& end) const
{
    const auto it = m_labels.find(end.label);
    // The label pointer serves only as a key here, so an end whose label is gone can still be
    // checked.
    return it != m_labels.end() && it->second.generation == end.generation;
}

// The order is mended when asked for: many labels added at once are sorted
// once, a few moved are put in place.
void WaveformLabelLane::ordered()
{
    // Sweeping costs a pass over the whole index, so it waits until more than 64 ends and more
    // than a quarter are stale: with 1000 ends, at the 251st.
    if (m_stale > 64 && m_stale * 4 > m_byTime.size()) {
        std::erase_if(m_byTime, [this](const End& e) { return !isCurrent(e); });
        m_stale = 0;
    }
    if (m_pending.empty())
        return;
    // A label indexed several times since the last call has left older ends here; only its newest
    // may go in.
    std::erase_if(m_pending, [this](const End& e) { return !isCurrent(e); });
    std::sort(m_pending.begin(), m_pending.end());
    if (m_pending.size() <= 64) {
        // Each insertion shifts the tail of the vector, which is fine for a few; a larger batch is
        // appended and merged in one go.
        for (const End& e : m_pending)
            m_byTime.insert(std::upper_bound(m_byTime.begin(), m_byTime.end(), e), e);
    } else {
        const auto middle = m_byTime.insert(m_byTime.end(), m_pending.begin(), m_pending.end());
        std::inplace_merge(m_byTime.begin(), middle, m_byTime.end());
    }
    m_pending.clear();
}

bool WaveformLabelLane::shows(const Entry& entry, int key) const
{
    if (!entry.workspace || !entry.layer || !entry.label)
        return false;
    // Goes by the indexed times, so index() has to run before this after a move. The view's edges
    // count as inside, as in updateDisplay().
    const double v = entry.times[key];
    const double from = entry.workspace->waveformDisplayLocation();
    return v >= from && v <= from + entry.workspace->waveformDisplayLength() && entry.layer->isEnabled()
           && m_bar.memberOfLabelTypes(entry.label->type());
}

void WaveformLabelLane::observe(const Entry& entry)
{
    // The bar and its view are connected once for the whole lane, at the first label.
    if (!m_observations.isObserving(&m_bar)) {
        m_observations.connect(&m_bar, &WaveformBar::labelTypesChanged, [this] { update(); });
        // Ends are placed in the view's layer tree: a move of the view in
        // the window (a resize sends one, before the tree has the new size)
        // moves none.
        if (WaveformWaveformView* view = m_bar.waveformView())
            m_observations.connect(view, &LayerHostWidget::frameChanged, [this, view] {
                const QSizeF size = view->rootLayer()->bounds().size();
                // The last size is stored in the same step, so a frame change that leaves the size
                // alone ends here.
                if (std::exchange(m_viewSize, size) != size)
                    place();
            });
    }
    // Counted by use: the first label of a workspace or layer makes the connections, and forget()
    // cuts them with the last, so thousands of labels share one set.
    if (entry.workspace && m_workspaces[entry.workspace]++ == 0) {
        m_observations.connect(entry.workspace, &Workspace::waveformDisplayLocationChanged, [this] { update(); });
        m_observations.connect(entry.workspace, &Workspace::waveformDisplayLengthChanged, [this] { update(); });
    }
    if (entry.layer && m_layers[entry.layer]++ == 0) {
        m_observations.connect(entry.layer, &Layer::enabledChanged, [this] { update(); });
        m_observations.connect(entry.layer, &Layer::labelChanged, [this](Label* label, const char* key) {
            // Neither selection nor metadata moves an end or changes its type, so the index can
            // stay as it is.
            if (qstrcmp(key, "selected") != 0 && qstrcmp(key, "metadata") != 0)
                labelChanged(label);
        });
    }
}

void WaveformLabelLane::forget(const Entry& entry)
{
    const auto release = [this](auto& counts, const auto* object) {
        // A label without a layer or workspace was never counted for it, so null is passed over.
        const auto it = object ? counts.find(object) : counts.end();
        if (it != counts.end() && --it->second == 0) {
            counts.erase(it);
            m_observations.removeAll(object);
        }
    };
    release(m_workspaces, entry.workspace);
    release(m_layers, entry.layer);
}

// A label moved, changed its extent or its type: its ends take their new
// place in the index, and one that now shows gets its layer. A layer that
// now hides stays until the next update (its own drag or menu may still run).
void WaveformLabelLane::labelChanged(const Label* label)
{
    const auto it = m_labels.find(label);
    if (it == m_labels.end())
        return;
    Entry& e = it->second;
    const std::size_t ends = e.range ? 2 : 1;
    const double location = indexTime(label->location()), end = indexTime(label->end());
    // A change of type alone leaves the times as they are; it only decides below whether the ends
    // show. For a point label the second time is unused and not compared.
    if (e.times[0] != location || (e.range && e.times[1] != end)) {
        // Counts the entries that index() is about to outdate, as many as the label has ends.
        m_stale += ends;
        index(e, label);
    }
    std::vector<std::pair<const Label*, int>> due;
    for (int k = 0; k < int(ends); ++k)
        if (shows(e, k) && !m_bar.labelLayerFor(label, keyName(e, k)))
            due.emplace_back(label, k);
    show(due, true);
}

void WaveformLabelLane::show(const std::vector<std::pair<const Label*, int>>& ends, bool place)
{
    if (ends.empty())
        return;
    std::vector<std::shared_ptr<WaveformLabel>> made;
    for (const auto& [label, key] : ends) {
        // The labels must still be in the lane, as at() throws for one that is not.
        const Entry& e = m_labels.at(label);
        made.push_back(m_bar.createLabelLayerForLabel(e.label, keyName(e, key)));
    }
    if (!place)
        return;
    // A few are placed one by one, many in one restack.
    if (made.size() <= 16) {
        for (const auto& box : made)
            m_bar.placeLabelLayer(box);
    } else {
        m_bar.updateLayerOrder();
    }
}

void WaveformLabelLane::place()
{
    // The index is put in order here too (at a document's opening, the
    // view's first size comes before any scroll), so the first scroll does
    // not sort a hundred thousand ends.
    ordered();
    // Which ends are in view follows times alone: those on show move.
    const auto layers = m_bar.labelLayers();
    // Layers that move out of view just hide here; update() is what drops them.
    for (const auto& l : layers)
        l->updateDisplay();
}

void WaveformLabelLane::update()
{
    // The search below needs a sorted index with the latest moves in it.
    ordered();
    // The layers there are: each placed again, those gone from view dropped.
    std::vector<WaveformLabel*> gone;
    {
        // The block lets go of this list before the layers are dropped.
        const auto layers = m_bar.labelLayers();
        for (const auto& l : layers) {
            l->updateDisplay();
            // A hidden layer stays while a drag, popover or menu depends on it, and goes at a
            // later update.
            if (l->isHidden() && !l->isInUse())
                gone.push_back(l.get());
        }
    }
    m_bar.dropLabelLayers(gone);
    std::vector<std::pair<const Label*, int>> due;
    for (const auto& [workspace, count] : m_workspaces) {
        const double from = workspace->waveformDisplayLocation();
        const double to = from + workspace->waveformDisplayLength();
        // Jumps to the first end in view and walks until the view's last time, so the cost follows
        // what is visible and not the number of labels.
        const auto first = std::lower_bound(m_byTime.begin(), m_byTime.end(), from,
                                            [](const End& e, double t) { return e.time < t; });
        for (auto it = first; it != m_byTime.end() && it->time <= to; ++it) {
            // The index mixes the ends of all workspaces and may hold stale ones, so both kinds
            // are skipped before an end counts as due.
            const auto found = m_labels.find(it->label);
            if (found == m_labels.end() || found->second.generation != it->generation
                || found->second.workspace != workspace)
                continue;
            if (shows(found->second, it->key) && !m_bar.labelLayerFor(it->label, keyName(found->second, it->key)))
                due.emplace_back(it->label, it->key);
        }
    }
    show(due, true);
}

bool WaveformLabel::stacksWith(const WaveformLabel& other) const
{
    const auto mine = layer();
    const auto theirs = other.layer();
    // Ends of the current layer and those of other layers form separate groups, each ordered
    // within itself. A missing layer counts as not current.
    return (mine && mine->isCurrent()) == (theirs && theirs->isCurrent());
}

void WaveformLabel::restackByTime()
{
    GraphicsLayer* parent = superlayer();
    if (!parent || !m_label)
        return;
    // The others move rather than this one: it may be the head being
    // dragged, and leaving the tree would end the drag. With the rest in
    // order, each moved next to this one in this order keeps them in order.
    const double v = value();
    std::vector<std::pair<double, std::shared_ptr<GraphicsLayer>>> later;
    std::vector<std::pair<double, std::shared_ptr<GraphicsLayer>>> earlier;
    bool below = true;
    // Only collects: moving a sibling now would change the list being walked. A sibling below with
    // a later time, or above with an earlier one, is on the wrong side. If this end moves from 2
    // to 4 among 1, 3 and 5, only 3 has to change sides.
    for (const auto& sibling : parent->sublayers()) {
        if (sibling.get() == this) {
            below = false;
            continue;
        }
        const auto* other = dynamic_cast<const WaveformLabel*>(sibling.get());
        if (!other || !other->m_label || !stacksWith(*other))
            continue;
        const double w = other->value();
        if (below && w > v)
            later.emplace_back(w, sibling);
        else if (!below && w < v)
            earlier.emplace_back(w, sibling);
    }
    const auto byTime = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(later.begin(), later.end(), byTime);
    std::stable_sort(earlier.begin(), earlier.end(), byTime);
    // Each goes directly above this one, so the latest goes first: 9 and then 7 end up as this, 7,
    // 9.
    for (auto it = later.rbegin(); it != later.rend(); ++it)
        parent->insertSublayerAbove(it->second, this);
    // Directly below works the other way round: 1 and then 3 end up as 1, 3, this.
    for (const auto& [time, sibling] : earlier)
        parent->insertSublayerBelow(sibling, this);
}

QRectF WaveformLabel::drawingBounds() const
{
    const QRectF b = bounds();
    const double x = b.left() + anchorPoint().x() * b.width();
    // A strip three points wide that holds the 1.5 point line: with the line at 6.5 it spans 5 to
    // 8, and the stroke covers 5.75 to 7.25.
    return QRectF(std::floor(x - 1), b.top(), 3, b.height());
}

// ---- the mouse

GraphicsLayer* WaveformLabel::hitTest(QPointF point)
{
    if (isHidden() || !superlayer())
        return nullptr;
    // Through the two layers' own geometry, not up and down the whole tree:
    // every label is asked at every pointer move.
    const auto& head = headLayer();
    // Normally two short steps down through this layer; the general conversion is for a head that
    // sits under another parent.
    const QPointF local = head->superlayer() == this ? head->convertPointFromSuperlayer(convertPointFromSuperlayer(point))
                                                     : head->convertPointFromLayer(point, superlayer());
    // Only the head takes the mouse; a press on the line goes past this layer.
    return head->bounds().contains(local) ? this : nullptr;
}

Popover* WaveformLabel::popover() const
{
    const WaveformBar* bar = this->bar();
    ContentArea* area = bar ? bar->contentArea() : nullptr;
    WindowController* window = area ? area->windowController() : nullptr;
    return window ? window->popover() : nullptr;
}

bool WaveformLabel::showsPopover() const
{
    const Popover* p = popover();
    // The window has one popover for different openers; being its delegate marks it as this
    // label's.
    return p && p->isShown() && p->delegate() == this;
}

// update() asks this before dropping a hidden layer. The menu's target stays set until another
// label's menu is asked for, so that layer is held until then.
bool WaveformLabel::isInUse() const { return m_dragging || showsPopover() || menuTarget().lock().get() == this; }

void WaveformLabel::mouseDown(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    if (!bar || !m_label)
        return;
    Popover* p = popover();
    // A press while its own popover is open only closes it and starts no drag.
    if (showsPopover()) {
        p->performClose(nullptr);
        return;
    }
    if (event.clickCount == 2) {
        if (!p || !bar->waveformView())
            return;
        // The same popover is about to be reused, so it closes at once without animation, and then
        // gets its own setting back.
        if (p->isShown()) {
            const bool animates = p->animates();
            p->setAnimates(false);
            p->close();
            p->setAnimates(animates);
        }
        PopoverRequest request;
        request.popover = p;
        request.opener = this;
        request.className = QStringLiteral("LabelPopoverContent");
        // Captures the document, workspace and label rather than this layer, which may be bound to
        // another label by the time the content is set up.
        request.configure = [document = documentOf(layer().get()), ws = workspace(), label = m_label](ViewController& content) {
            if (auto* c = dynamic_cast<LabelPopoverContent*>(&content)) {
                c->setDocument(document);
                c->setWorkspace(ws);
                c->setLabel(label);
            }
        };
        request.view = bar->waveformView();
        request.rect = bar->waveformView()->widgetRectFromLayer(headLayer()->bounds(), headLayer().get());
        request.edge = Popover::TopEdge;
        request.mode = PopoverMode::Replace;
        togglePopover(request);
        return;
    }
    // Comes after the double click, so a locked label can still be opened but not dragged.
    if (isLocked())
        return;
    drag(event);
}

void WaveformLabel::drag(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    const auto label = m_label;
    const QString key = m_valueKey;
    // From the edge's line (not the head's middle), so that a range's head
    // does not jump by the line's distance from its middle.
    const double offset = bar->convertPointToLayer(event.point, this).x() - anchorPoint().x() * bounds().width();
    // Shared by the steps of the drag: the first that reaches the layer shows the popover with its
    // titles, later ones only move it.
    auto first = std::make_shared<bool>(true);
    std::weak_ptr<WaveformLabel> self = std::static_pointer_cast<WaveformLabel>(shared_from_this());
    // Every step registers its own undo: the drag's one undo group makes
    // them one step, whichever keys Shift switches between.
    m_dragging = true;
    bar->dragHandleAtLocation(
        value(), 0, offset, WaveformBar::SnapToLandmarks | WaveformBar::SnapNotToStart, true,
        [label, key, self, first](double x, const MouseEvent&) {
            // Read at each step, so Shift can be pressed or let go in the middle of a drag.
            const std::optional<MouseEvent> current = MouseEvent::current();
            const bool shift = current && current->isShiftKeyDown();
            if (label->isRangeLabel() && shift) {
                // With Shift the range moves as a whole and keeps its length: for length 2,
                // dragging the end to 9 puts the location at 7.
                label->setLocation(key == QLatin1String("end") ? x - label->length() : x);
            } else if (key == QLatin1String("start")) {
                label->setStart(x);
            } else if (key == QLatin1String("end")) {
                label->setEnd(x);
            } else {
                label->setLocation(x);
            }
            if (const auto l = self.lock()) {
                l->updateLocationPopover(*first);
                *first = false;
            }
        },
        [bar = QPointer<WaveformBar>(bar), self] {
            // Both are checked, since the layer or the bar may be gone by the time the drag ends.
            if (const auto l = self.lock())
                l->m_dragging = false;
            if (bar && bar->locationPopover())
                bar->locationPopover()->popover().close();
        },
        weak_from_this());
}

void WaveformLabel::updateLocationPopover(bool first)
{
    WaveformBar* bar = this->bar();
    WaveformLocationPopover* popover = bar ? bar->locationPopover() : nullptr;
    const auto l = layer();
    const auto ws = workspace();
    if (!popover || !m_label || !bar->waveformView())
        return;
    const QRectF rect = bar->waveformView()->widgetRectFromLayer(bounds(), this);
    if (first) {
        popover->setTitle(QStringLiteral("\u201C%1\u201D %2")
                              .arg(m_label->valueForUndefinedKey(QStringLiteral("name")).toString(), m_valueKey));
        popover->setLayerTitle(l ? l->name() : QString());
        popover->showRelativeToRect(rect, Popover::TopEdge);
    } else {
        popover->popover().setPositioningRect(rect);
    }
    QBLTimeFormatter formatter;
    const auto document = documentOf(l.get());
    formatter.setFormat(document ? document->timeFormat() : 0);
    formatter.setSampleRate(l ? l->sampleRate() : 0);
    if (ws) {
        formatter.setTempo(ws->metadataValueForKey(QStringLiteral("tempo")).toDouble());
        formatter.setMeterNumerator(ws->metadataValueForKey(QStringLiteral("meterNumerator")).toULongLong());
    }
    // Reads the time back from the label, so it shows what the label made of the step rather than
    // the pointer's time.
    popover->setLocation(formatter.stringForObjectValue(value()));
}

void WaveformLabel::popoverWillClose(Popover& popover)
{
    if (auto* c = dynamic_cast<LabelPopoverContent*>(popover.contentViewController().get())) {
        // The content lets go of the model on closing, and clearing the delegate makes
        // showsPopover() false for this layer.
        c->setLabel(nullptr);
        c->setWorkspace(nullptr);
        c->setDocument(nullptr);
    }
    popover.setDelegate(nullptr);
}

// ---- the menu

QMenu* WaveformLabel::menu()
{
    // One menu serves the labels in turn; what it acts on is menuTarget(). The pointer clears
    // itself if the menu is destroyed, and the next call builds a new one.
    static QPointer<QMenu> menu;
    if (menu)
        return menu;
    menu = new QMenu;
    const auto add = [](QMenu* to, const QString& title, const QString& action, const QVariant& represented = {}) {
        QAction* item = to->addAction(title);
        item->setProperty(ActionProperty, action);
        item->setData(represented);
        QObject::connect(item, &QAction::triggered, item, [action, represented] {
            // Checked again when chosen, as the target may have gone or changed since the menu
            // opened.
            if (const auto target = menuTarget().lock(); target && target->validateMenuAction(action, represented))
                target->performMenuAction(action, represented);
        });
    };
    const auto text = [](const char* key) {
        return QBLLocalizedString(QStringLiteral("WaveformLabel_menu_") + QString::fromLatin1(key));
    };
    // The bare word picks the title, and with a colon added it is the action that
    // validateMenuAction() and performMenuAction() compare.
    for (const char* action : {"lock", "unlock"})
        add(menu, text(action), QString::fromLatin1(action) + ':');
    menu->addSeparator();
    for (const char* action : {"cut", "copy", "delete"})
        add(menu, text(action), QString::fromLatin1(action) + ':');
    menu->addSeparator();
    add(menu, text("splice"), QStringLiteral("splice:"));
    menu->addSeparator();
    for (const char* action : {"quantizeToZeroes", "quantizeToTimeUnits", "quantizeToGrid"})
        add(menu, text(action), QString::fromLatin1(action) + ':');
    menu->addSeparator();
    QMenu* convert = menu->addMenu(text("convertTo"));
    for (const QString& type : WaveformBar::allLabelTypes())
        add(convert, QBLLocalizedString(QStringLiteral("LabelPopoverContent_typeMenu_") + type), QStringLiteral("convertTo:"),
            type);
    const auto validate = [](QMenu* m) {
        const auto target = menuTarget().lock();
        for (QAction* item : m->actions()) {
            const QString action = item->property(ActionProperty).toString();
            // Separators and the entry of the submenu carry no action and are left as they are.
            if (!action.isEmpty())
                item->setEnabled(target && target->validateMenuAction(action, item->data()));
        }
    };
    QMenu* m = menu;
    // Each menu is validated as it opens, the submenu on its own, so the items match the target of
    // that moment.
    QObject::connect(m, &QMenu::aboutToShow, m, [m, validate] { validate(m); });
    QObject::connect(convert, &QMenu::aboutToShow, convert, [convert, validate] { validate(convert); });
    return menu;
}

QMenu* WaveformLabel::menuForEvent(const MouseEvent&)
{
    if (!m_label)
        return nullptr;
    // Must be set before the menu opens, since its validation asks the target.
    menuTarget() = std::static_pointer_cast<WaveformLabel>(shared_from_this());
    return menu();
}

bool WaveformLabel::validateMenuAction(const QString& action, const QVariant& representedObject) const
{
    if (!m_label)
        return false;
    if (action == QLatin1String("lock:"))
        return !isLocked();
    if (action == QLatin1String("unlock:"))
        return isLocked();
    if (action == QLatin1String("splice:")) {
        const auto l = layer();
        // Splicing cuts a layer's own channels and is not offered on the master layer.
        return l && !std::dynamic_pointer_cast<MasterLayer>(l);
    }
    if (action == QLatin1String("convertTo:"))
        return Label::canConvertLabels({m_label}, representedObject.toString());
    // Actions without a rule of their own are enabled whenever there is a label.
    return true;
}

void WaveformLabel::performMenuAction(const QString& action, const QVariant& representedObject)
{
    // A cut or delete unbinds this layer on the way: keep what it acts on.
    const auto keep = shared_from_this();
    const auto label = m_label;
    const auto l = layer();
    if (!label)
        return;
    if (action == QLatin1String("lock:") || action == QLatin1String("unlock:")) {
        label->setValueForUndefinedKey(action == QLatin1String("lock:"), QStringLiteral("locked"));
    } else if (action == QLatin1String("copy:") || action == QLatin1String("cut:")) {
        if (const auto document = documentOf(l.get()); document && document->pasteboard())
            document->pasteboard()->writeObjects(std::vector<std::shared_ptr<Label>>{label});
        if (action == QLatin1String("cut:"))
            performMenuAction(QStringLiteral("delete:"));
    } else if (action == QLatin1String("delete:")) {
        const qsizetype index = l ? l->indexOfObjectInLabels(label.get()) : -1;
        // An index of -1, for a missing layer or a label no longer in it, removes nothing.
        if (index >= 0)
            l->removeLabelsAtIndexes(IndexSet(IndexSet::Index(index)));
    } else if (action == QLatin1String("splice:")) {
        if (!l)
            return;
        // Both times are read before the first cut, so each channel is spliced at the same places.
        const double location = label->location();
        const double end = label->end();
        for (qsizetype c = 0; c < l->countOfChannels(); ++c) {
            const auto channel = l->objectInChannelsAtIndex(c);
            channel->spliceAtLocation(location);
            // A label without length has its two ends at one time, and one cut is enough.
            if (label->length() > 0)
                channel->spliceAtLocation(end);
        }
    } else if (action == QLatin1String("quantizeToZeroes:")) {
        label->quantizeToZeroes();
    } else if (action == QLatin1String("quantizeToTimeUnits:")) {
        label->quantizeToTimeUnits();
    } else if (action == QLatin1String("quantizeToGrid:")) {
        label->quantizeToGrid();
    } else if (action == QLatin1String("convertTo:")) {
        Label::convertLabels({label}, representedObject.toString());
    }
}

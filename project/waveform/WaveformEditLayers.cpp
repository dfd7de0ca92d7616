/*
 * Draws and lays out the boxes that stand for edits over a waveform, with their top and bottom
 * bars, fade curves, handles, name and popover button. A box takes a bar, workspace, layer and
 * edit, hands what its parts need down to them and turns the model's change signals into a layout
 * or a redraw. Layout maps the edit's seconds to points, cuts the box to just past the visible
 * area and tells the fades where their uncut curves lie. A separate walk over the stacked boxes
 * hides those that lie under enough identical ones. Coordinates have y growing upwards.
 */
#include "project/waveform/WaveformEditLayers.h"

#include "platform/ui/Painter.h"
#include "platform/ui/PaletteColors.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ColorTable.h"
#include "project/window/ContentArea.h"
#include "project/window/NamedImages.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>

#include <algorithm>
#include <bit>
#include <cmath>
#include <typeinfo>
#include <vector>

namespace {

constexpr double BarHeight = 22;
constexpr double HandleSize = 20;

// Scales by the seconds shown per point: with 10 seconds across 500 points, 5 points give 0.1.
// Without a workspace, or before the view has a width, the result is 0, which also avoids dividing
// by zero.
double pointsToSeconds(const Workspace* ws, double points)
{
    if (!ws || !(ws->waveformDisplayViewWidth() > 0))
        return 0;
    return points * ws->waveformDisplayLength() / ws->waveformDisplayViewWidth();
}

// Appends a value's 64 bits to a drawing key as four characters: exact,
// and nothing formatted for every box at every resize.
void appendBits(QString& key, quint64 bits)
{
    const QChar chars[4] = {QChar(ushort(bits)), QChar(ushort(bits >> 16)), QChar(ushort(bits >> 32)),
                            QChar(ushort(bits >> 48))};
    key.append(chars, 4);
}

QRectF circle(QPointF centre, double radius)
{
    return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
}

}  // namespace

// ---- the box

WaveformEdit::WaveformEdit()
{
    setBounds(QRectF(0, 0, 100, 100));
    // The top bar and the fades take their frames from layoutSublayers
    // alone, which runs whenever the box's size changes: resized with it as
    // well, each would be placed twice a frame in every box.
    m_topBar = std::make_shared<WaveformEditTopBar>();
    m_topBar->setWaveformEdit(this);
    m_topBar->setNeedsDisplayOnBoundsChange(true);
    addSublayer(m_topBar);
    m_bottomBar = std::make_shared<WaveformEditBottomBar>();
    m_bottomBar->setWaveformEdit(this);
    m_bottomBar->setNeedsDisplayOnBoundsChange(true);
    m_bottomBar->setFrame(QRectF(0, 0, bounds().width(), BarHeight));
    // Width follows the box and the flexible margin above keeps the bar at the bottom, so
    // layoutSublayers has no frame to set for it.
    m_bottomBar->setAutoresizingMask(kCALayerWidthSizable | kCALayerMaxYMargin);
    addSublayer(m_bottomBar);
    m_startFade = std::make_shared<WaveformEditStartFade>();
    m_startFade->setNeedsDisplayOnBoundsChange(true);
    addSublayer(m_startFade);
    m_endFade = std::make_shared<WaveformEditEndFade>();
    m_endFade->setNeedsDisplayOnBoundsChange(true);
    addSublayer(m_endFade);
}

WaveformEdit::~WaveformEdit()
{
    // The bars are shared and hold a plain pointer back to the box, so it is cleared in case one
    // of them outlives it.
    m_topBar->setWaveformEdit(nullptr);
    m_bottomBar->setWaveformEdit(nullptr);
}

void WaveformEdit::setBar(WaveformBar* bar)
{
    // The old bar is read before the base class replaces it, because its waveform view is needed
    // to drop the palette observation as well.
    WaveformBar* old = this->bar();
    if (bar == old)
        return;
    m_observations.removeAll(old);
    if (old && old->waveformView())
        m_observations.removeAll(old->waveformView());
    WaveformModelLayer::setBar(bar);
    updateColors();
    if (!bar)
        return;
    // The strips are darker on a dark palette, so a palette change means new colours even though
    // the edit is unchanged.
    if (WaveformWaveformView* view = bar->waveformView())
        m_observations.connect(view, &WaveformWaveformView::paletteChanged, [this] { updateColors(); });
    // Visibility is set at once from what is known now; the rule for lanes that are too low is
    // added by layoutSublayers.
    setHidden(m_covered || !bar->showEdits());
    m_observations.connect(bar, &WaveformBar::showEditsChanged, [this] {
        if (WaveformBar* b = this->bar())
            setHidden(m_covered || !b->showEdits());
        // The lane rule applies again at the next layout.
        setNeedsLayout();
    });
}

void WaveformEdit::updateColors()
{
    // Both fill colours come first: the name picks its letter colours from the strip it lies on,
    // so it must be redrawn after the strip has changed.
    m_topBar->updateFillColor();
    m_bottomBar->updateFillColor();
    m_bottomBar->text()->setNeedsDisplay();
}

void WaveformEdit::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == this->workspace())
        return;
    if (const auto& old = this->workspace())
        m_observations.removeAll(old.get());
    // The bottom bar and its button let go of the old workspace before the box takes the new one,
    // so they do not hold a different workspace from the box's for longer than this call.
    m_bottomBar->setWorkspace(nullptr);
    WaveformModelLayer::setWorkspace(workspace);
    m_bottomBar->setWorkspace(workspace);
}

void WaveformEdit::viewMoved()
{
    setNeedsLayout();
    // The button's layout is what moves an open popover, so it is asked for even if the bar itself
    // keeps its size.
    m_bottomBar->popoverButton()->setNeedsLayout();
}

void WaveformEdit::lanesChanged()
{
    m_lane.reset();
    lookChanged();
}

// Finds the channel's index and the channel count once and keeps them, since layout and look()
// both ask. The answer stays until lanesChanged() or a new edit resets it; without a channel or
// arrangement the default Lane is used.
WaveformEdit::Lane WaveformEdit::lane() const
{
    if (!m_lane) {
        const auto channel = m_edit ? m_edit->documentChannel() : nullptr;
        const auto arrangement = channel ? channel->arrangement() : nullptr;
        m_lane = arrangement ? Lane{arrangement->indexOfObjectInChannels(channel.get()), arrangement->countOfChannels()}
                             : Lane{};
    }
    return *m_lane;
}

void WaveformEdit::setLayer(const std::shared_ptr<Layer>& layer)
{
    // There is no early return for the same layer, so the old connection has to go first, or
    // setting a layer twice would run the handler twice for one change.
    if (const auto& old = this->layer())
        m_observations.removeAll(old.get());
    WaveformModelLayer::setLayer(layer);
    // The look records whether the layer is current, so it cannot outlast a change of layer.
    m_look.reset();
    m_topBar->setLayer(layer);
    m_bottomBar->setLayer(layer);
    m_startFade->setLayer(layer);
    m_endFade->setLayer(layer);
    if (layer)
        m_observations.connect(layer.get(), &Layer::currentChanged, [this] {
            lookChanged();
            m_topBar->layerCurrentChanged();
            m_bottomBar->layerCurrentChanged();
            m_bottomBar->popoverButton()->layerCurrentChanged();
            m_startFade->layerCurrentChanged();
            m_endFade->layerCurrentChanged();
        });
}

void WaveformEdit::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == m_edit)
        return;
    if (m_edit)
        m_observations.removeAll(m_edit.get());
    // The parts are emptied before m_edit changes. For the bottom bar this also closes a popover
    // that is open for the old edit while the box still holds that edit.
    m_topBar->setEdit(nullptr);
    m_bottomBar->setEdit(nullptr);
    m_startFade->setEdit(nullptr);
    m_endFade->setEdit(nullptr);
    m_edit = edit;
    // Both caches were worked out from the old edit: the lane from its channel, the look from its
    // values.
    m_lane.reset();
    m_look.reset();
    m_topBar->setEdit(edit);
    m_bottomBar->setEdit(edit);
    m_startFade->setEdit(edit);
    m_endFade->setEdit(edit);
    if (!edit)
        return;
    auto& o = m_observations;
    Edit* e = edit.get();
    o.connect(e, &Edit::lockedChanged, [this] {
        lookChanged();
        m_topBar->editLockChanged();
        m_bottomBar->editLockChanged();
    });
    o.connect(e, &Edit::colorIndexChanged, [this] {
        lookChanged();
        m_topBar->updateFillColor();
        m_bottomBar->updateFillColor();
    });
    o.connect(e, &Edit::selectedChanged, [this] {
        lookChanged();
        m_topBar->editSelectionChanged();
        m_bottomBar->editSelectionChanged();
    });
    o.connect(e, &Edit::nameChanged, [this] {
        lookChanged();
        m_bottomBar->text()->nameChanged();
    });
    // A fade's type changes the curve but not its frame, so a redraw is enough here, whereas the
    // fade lengths below need a layout.
    o.observeKey(e, "startFadeType", [this] {
        lookChanged();
        m_startFade->setNeedsDisplay();
    });
    o.observeKey(e, "endFadeType", [this] {
        lookChanged();
        m_endFade->setNeedsDisplay();
    });
    // The popover button keeps clear of the fade-out.
    const auto relayout = [this] {
        setNeedsLayout();
        m_bottomBar->popoverButton()->setNeedsLayout();
    };
    o.connect(e, &Edit::locationChanged, relayout);
    o.connect(e, &Edit::lengthChanged, relayout);
    o.connect(e, &Edit::startFadeLengthChanged, relayout);
    o.connect(e, &Edit::endFadeLengthChanged, relayout);
    setNeedsLayout();
}

void WaveformEdit::layoutSublayers()
{
    // A look worked out before the change that asked for this layout is
    // worked out again.
    if (!std::exchange(m_lookFresh, false))
        m_look.reset();
    const WaveformBar* bar = this->bar();
    const auto& ws = workspace();
    if (!bar || !ws || !m_edit)
        return;
    // A covered box skips the geometry altogether, which is the saving. setCovered(false) asks for
    // a layout, so its frame is brought up to date before it shows again.
    if (m_covered) {
        setHidden(true);
        return;
    }
    const double S = m_edit->start(), E = m_edit->end();
    const double L = ws->waveformDisplayLocation(), D = ws->waveformDisplayLength();
    // An edit wholly before or after the displayed stretch gets empty frames. One that just
    // touches an edge is still laid out.
    if (S > L + D || L > E) {
        setFrame(QRectF());
        m_topBar->setFrame(QRectF());
        m_startFade->setFrame(QRectF());
        m_endFade->setFrame(QRectF());
        return;
    }
    const QRectF area = superlayer() ? superlayer()->bounds() : QRectF();
    const double W = area.width();
    const double x0 = bar->positionForLocation(S), x1 = bar->positionForLocation(E);
    // Cuts a long edit to 21 points past either side of the area, so layers stay small at high
    // zoom. A handle takes points 1 to 21 of a bar, so at a cut edge it lies just out of sight. In
    // an area 800 wide, an edit from -3000 to 5000 becomes a box from -21 to 821.
    const double left = std::floor(std::min(std::max(-21.0, x0), W + 21));
    const double right = std::ceil(std::min(std::max(-21.0, x1), W + 21));
    const auto [i, lanes] = lane();
    const qsizetype n = std::max<qsizetype>(1, lanes);
    const double h = area.height() / double(n);
    // Lane 0 is the top one, hence the reversed index. In an area 300 high with 3 lanes, lane 0
    // starts at y 200 and lane 2 at 0. A negative index is placed as lane 0, and the height is
    // rounded down to whole points.
    setFrame(QRectF(left, std::round(double(n - 1 - std::max<qsizetype>(0, i)) * h), right - left, std::floor(h)));
    // Below 48 points the two 22 point bars would leave less than 4 points between them, so the
    // box is hidden.
    setHidden(std::floor(h) < 48 || !bar->showEdits());

    const double fs = bar->positionForLocation(S + m_edit->startFadeLength());
    const double fe = bar->positionForLocation(E - m_edit->endFadeLength());
    // A is the fade-in's length in points as if nothing were cut, and C is how much was cut from
    // the left. With x0 = -100, the fade ending at 50 and left = -21, A is 150 and C is 79.
    const double A = std::floor(fs) - std::floor(x0);
    const double C = left - std::floor(x0);
    const double width = bounds().width(), H = bounds().height();
    // F and G are the fade-in's end and the fade-out's start in the box's own coordinates, kept
    // within its width. With A = 150 and C = 79, F is 71, which is 50 in the area as the box
    // starts at -21.
    const double F = std::min(std::max(0.0, A - C), width);
    const double G = std::min(std::max(0.0, std::ceil(fe) - std::floor(x0) - C), width);
    m_topBar->setFrame(QRectF(F, H - BarHeight, G - F, BarHeight));
    // The fades reach one point into both bars and one point under the top bar's side, so that
    // their lines meet the bars' outlines without a gap.
    m_startFade->setFrame(QRectF(0, 21, F + 1, H - 42));
    // Gives the curve's true extent relative to the cut layer. In the example above it is {-79,
    // 151}: the curve begins 79 points left of the layer, so the visible part keeps its proper
    // slope instead of starting from silence at the cut.
    m_startFade->setRealRange({std::floor(x0) - left, A + 1});
    m_endFade->setFrame(QRectF(G - 1, 21, width - (G - 1), H - 42));
    m_endFade->setRealRange({std::ceil(fe) - left - G, std::ceil(x1) - std::ceil(fe) + 1});
}

double WaveformEdit::maximumStartFadeEndLocation() const
{
    return m_edit ? maximumStartFadeEndLocation(*m_edit, workspace().get()) : 0;
}

double WaveformEdit::minimumEndFadeStartLocation() const
{
    return m_edit ? minimumEndFadeStartLocation(*m_edit, workspace().get()) : 0;
}

// The latest point at which the fade-in may end while leaving FadeGap points before the fade-out.
// With an end of 10, a fade-out of 2 and a gap worth 0.1 seconds, it is 7.9. The gap is fixed in
// points, so in seconds it shrinks as the view zooms in.
double WaveformEdit::maximumStartFadeEndLocation(const Edit& edit, const Workspace* workspace)
{
    return edit.end() - edit.endFadeLength() - pointsToSeconds(workspace, FadeGap);
}

// The mirror of the limit above: the fade-out starts no earlier than the fade-in's end plus the
// same gap.
double WaveformEdit::minimumEndFadeStartLocation(const Edit& edit, const Workspace* workspace)
{
    return edit.start() + edit.startFadeLength() + pointsToSeconds(workspace, FadeGap);
}

// Gathers the values the box's drawing follows from, so that two boxes can be compared without
// drawing them. Null means the box may look unlike its model, as when the mouse is over it, its
// button is visible or still fading, or it is in use; such a box must not count as identical to
// another.
const WaveformEdit::Look* WaveformEdit::look() const
{
    const auto& layer = this->layer();
    const auto& button = m_bottomBar->popoverButton();
    if (!m_edit || !layer || m_bottomBar->isMouseOver() || button->opacity() > 0 || button->presentationOpacity() > 0
        || isInUse())
        return nullptr;
    // The kept look is good only while no layout is pending, since a pending layout may stand for
    // a moved edit or a changed fade length.
    if (m_look && !needsLayout())
        return &*m_look;
    // Tells the layout still to come that this look was taken after the change that asked for it,
    // so layoutSublayers keeps it rather than clearing it. The flag serves one layout.
    m_lookFresh = needsLayout();
    const Edit& e = *m_edit;
    const Lane at = lane();
    m_look = Look{e.start(),
                e.end(),
                e.startFadeLength(),
                e.endFadeLength(),
                e.startFadeType(),
                e.endFadeType(),
                e.name(),
                e.colorIndex(),
                e.isSelected(),
                e.isLocked(),
                layer->isCurrent(),
                at.lane,
                at.lanes};
    return &*m_look;
}

void WaveformEdit::setCovered(bool covered)
{
    if (covered == m_covered)
        return;
    m_covered = covered;
    // Shown again by its layout, from the model as it is now.
    if (covered)
        setHidden(true);
    else
        setNeedsLayout();
}

// Covering is decided by the walk in WaveformBackgroundRangesLayer. Under another parent nothing
// would uncover the box again, so the flag is cleared on the way in.
void WaveformEdit::didMoveToSuperlayer()
{
    if (!dynamic_cast<const WaveformBackgroundRangesLayer*>(superlayer()))
        setCovered(false);
}

void WaveformBackgroundRangesLayer::layoutSublayers()
{
    GraphicsLayer::layoutSublayers();
    // From the top, the runs of each look: a box of a run's look joins it,
    // one that may overlap it otherwise ends it. Boxes in other lanes of the
    // same count cover other pixels at a whole scale (lanes lie on whole
    // points), so a stereo layer's two boxes each continue their lane's
    // run; a box that may look unlike its model ends every run.
    // Below 255 shown a run's blends need not have settled: none covered.
    const int repeats = GraphicsLayer::compositedRepeats();
    const int keep = s_coversBoxes && repeats >= 255 ? repeats : 0;
    struct Run {
        const WaveformEdit::Look* look;  // the box's, kept through the walk
        int length;
    };
    std::vector<Run> runs;
    const LayerTreeHost* h = host();
    const double hostScale = h ? h->hostContentsScale() : contentsScale();
    const auto& list = sublayers();
    // Goes from the last sublayer, the one in front, to the first, so a run's length counts the
    // identical boxes already lying over the current one.
    for (std::size_t i = list.size(); i-- > 0;) {
        // Boxes have no subclasses: the exact type is a cheaper test than
        // a cast, made of every box at each resize.
        GraphicsLayer& l = *list[i];
        auto* box = typeid(l) == typeid(WaveformEdit) ? static_cast<WaveformEdit*>(&l) : nullptr;
        const WaveformEdit::Look* look = box && keep > 0 ? box->look() : nullptr;
        // Such a box, or a layer of another kind, may show anything, so boxes behind it cannot be
        // counted with those in front. With covering turned off, keep is 0 and every box comes
        // through here and is uncovered.
        if (!look) {
            runs.clear();
            if (box)
                box->setCovered(false);
            continue;
        }
        const double scale = box->hasOwnContentsScale() ? box->contentsScale() : hostScale;
        // At a fractional scale the edge between two lanes can fall inside a pixel that both boxes
        // touch, so other lanes then end a run as well.
        const bool whole = scale == std::round(scale);
        int length = 1;
        // Joining removes the old run and a longer one is pushed below, so a look has one run at
        // most. For two stereo edits that look alike, front to back as lanes 0, 1, 0, 1, the third
        // box joins the first to make 2 while lane 1's run stays; the fourth then joins that one.
        std::erase_if(runs, [&](const Run& r) {
            if (*r.look == *look) {
                length = r.length + 1;
                return true;
            }
            return !(whole && r.look->lanes == look->lanes && r.look->lane != look->lane);
        });
        // The first keep boxes of a run are shown and those behind them hidden. With keep at 3 and
        // five identical boxes, the lengths run from 1 to 5 and the last two are covered.
        box->setCovered(length > keep);
        runs.push_back({look, length});
    }
}

// True while the user is working with the box through tracking, its popover or a bar's menu.
// look() then returns null, which keeps the box from being hidden in the middle of it.
bool WaveformEdit::isInUse() const
{
    const WaveformBar* bar = this->bar();
    return (bar && bar->isTrackingWithin(*this)) || m_bottomBar->popoverButton()->showsPopover()
           || m_topBar->showsMenu() || m_bottomBar->showsMenu();
}

GraphicsLayer* WaveformEdit::hitTest(QPointF point)
{
    // The box's parts lie within it (a fade's edge a point past it): away
    // from it none of them is asked, so a move costs little however many
    // boxes there are.
    if (!frame().adjusted(-2, -2, 2, 2).contains(point))
        return nullptr;
    GraphicsLayer* hit = GraphicsLayer::hitTest(point);
    // The box itself does not count as a hit, so a point between its bars and fades is left to
    // whatever lies behind.
    return hit == this ? nullptr : hit;
}

// Handed on to the parts by hand; the bars pass it further to their handles, name and button.
void WaveformEdit::setContentsScale(double scale)
{
    GraphicsLayer::setContentsScale(scale);
    m_topBar->setContentsScale(scale);
    m_bottomBar->setContentsScale(scale);
    m_startFade->setContentsScale(scale);
    m_endFade->setContentsScale(scale);
}

// ---- the fade curves

WaveformEditFade::WaveformEditFade() = default;

void WaveformEditFade::setLayer(const std::shared_ptr<Layer>& layer)
{
    m_layer = layer;
    updateOpacity();
}

// Parts of a layer that is not current are dimmed to 0.3; with no layer set they stay opaque.
void WaveformEditFade::updateOpacity() { setOpacity(!m_layer || m_layer->isCurrent() ? 1.0 : 0.3); }

void WaveformEditFade::setEdit(const std::shared_ptr<Edit>& edit) { m_edit = edit; }

void WaveformEditStartFade::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == this->edit())
        return;
    WaveformEditFade::setEdit(edit);
    setNeedsDisplay();
}

void WaveformEditEndFade::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == this->edit())
        return;
    WaveformEditFade::setEdit(edit);
    setNeedsDisplay();
}

// A redraw is asked for only if the range reaches into the layer: {-79, 151} in a layer 72 wide
// does, {80, 20} does not. A change of the layer's own size redraws it separately, through
// setNeedsDisplayOnBoundsChange.
void WaveformEditFade::setRealRange(_NSDoubleRange range)
{
    if (range.location == m_realRange.location && range.length == m_realRange.length)
        return;
    m_realRange = range;
    const double W = bounds().width();
    if (range.length > 0 && range.location < W && range.location + range.length > 0)
        setNeedsDisplay();
}

void WaveformEditFade::drawInContext(Painter& painter)
{
    ++m_displayCount;
    const QPainterPath path = fadePath();
    if (path.isEmpty())
        return;
    painter.strokePath(path, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f), 1);
}

// Holds what the path depends on apart from the layer's size: side, type, zero length and real
// range. If fadePath comes to use a further value it must be added here, or two fades that draw
// differently would have equal keys.
QString WaveformEditFade::drawingKey() const
{
    if (!m_edit)
        return {};
    const auto [type, zeroLength] = curve();
    QString key;
    key.reserve(24 + type.size() + 8);
    key += dynamic_cast<const WaveformEditEndFade*>(this) ? QLatin1String("WaveformEditFade e ")
                                                          : QLatin1String("WaveformEditFade s ");
    key += type;
    key += zeroLength ? QLatin1String(" z ") : QLatin1String(" l ");
    for (const double v : {m_realRange.location, m_realRange.length})
        appendBits(key, std::bit_cast<quint64>(v));
    return key;
}

// Read by both the key and the path, so the two cannot disagree about the type or the zero length.
std::pair<QString, bool> WaveformEditStartFade::curve() const
{
    const auto& e = edit();
    return e ? std::pair(e->startFadeType(), e->startFadeLength() == 0) : std::pair(QString(), false);
}

std::pair<QString, bool> WaveformEditEndFade::curve() const
{
    const auto& e = edit();
    return e ? std::pair(e->endFadeType(), e->endFadeLength() == 0) : std::pair(QString(), false);
}

QPainterPath WaveformEditStartFade::fadePath() const
{
    if (!edit())
        return {};
    const auto [type, zeroLength] = curve();
    const QRectF b = bounds();
    return waveformFadePath(type, false, zeroLength, b.width(), b.height(), realRange().location, realRange().length);
}

QPainterPath WaveformEditEndFade::fadePath() const
{
    if (!edit())
        return {};
    const auto [type, zeroLength] = curve();
    const QRectF b = bounds();
    return waveformFadePath(type, true, zeroLength, b.width(), b.height(), realRange().location, realRange().length);
}

// Builds the curve for a layer of W by H, where r is the x at which the whole curve begins and l
// its whole length; both may reach beyond the layer. Height 0 is silence and H full level. A type
// that matches none of the branches adds no curve, leaving at most the edge line.
QPainterPath waveformFadePath(const QString& type, bool fadeOut, bool zeroLength, double W, double H, double r, double l)
{
    QPainterPath path;
    // A fade-in of length 0 gets its edge line and then goes on, as its real range is still one
    // point long.
    if (zeroLength) {
        path.moveTo(0.5, 0);
        path.lineTo(0.5, H);
        // A fade-out of length 0 is only its edge.
        if (fadeOut)
            return path;
    }
    // Written this way round so that NaN is turned away as well as 0 and negative lengths, all of
    // which would spoil the divisions by l.
    if (!(l > 0))
        return path;
    // Half a point off whole coordinates, a one-point line fills a single row or column of points
    // instead of being smeared over two. A width of 72 gives 71.5.
    const double right = std::trunc(W) - 0.5;
    const double top = std::trunc(H) - 0.5;
    // Each piece of the curve starts its own subpath so that the edge line
    // is not joined to it.
    const double level3 = std::trunc(H * 0.7079457843841379) - 0.5;
    const double level6 = std::trunc(H * 0.5011872336272722) - 0.5;
    if (type == QLatin1String("linear")) {
        if (fadeOut) {
            // Falls from full level at x = r to 0 at x = r + l. With r = 0 and l = W = 101 it
            // starts at H and ends at 0.
            path.moveTo(0.5, (1 + r / l) * H);
            path.lineTo(right, (1 - (W - r) / l) * H);
        } else {
            // The line is worked out at both layer edges from the uncut fade. With r = -79, l =
            // 151 and W = 72 it begins at 79/151 of H, about 0.52, and reaches exactly H at the
            // right.
            path.moveTo(0.5, (-r / l) * H);
            path.lineTo(right, ((W - r) / l) * H);
        }
    } else if (type == QLatin1String("-3dB") || type == QLatin1String("-6dB")) {
        // The levels are decibels as amplitudes: 10^(-3/20) is about 0.708 and 10^(-6/20) about
        // 0.501. With H = 100 the flat part lies at 69.5 or 49.5.
        const double y = type == QLatin1String("-3dB") ? level3 : level6;
        // A fade-in steps up from silence to the level and then to full at its end; a fade-out
        // runs the same steps from full down to silence.
        path.moveTo(0.5, fadeOut ? H : 0);
        path.lineTo(0.5, y);
        path.lineTo(right, y);
        path.lineTo(right, fadeOut ? 0 : H);
    } else if (type == QLatin1String("none")) {
        // Without a curve the level stays full: a fade-out drops at its right edge, a fade-in
        // rises at its left edge.
        if (fadeOut) {
            path.moveTo(0.5, top);
            path.lineTo(right, top);
            path.lineTo(right, 0);
        } else {
            path.moveTo(0.5, 0);
            path.lineTo(0.5, top);
            path.lineTo(right, top);
        }
    } else if (QBLAudioArrangementFadeTables::isKnownName(type)) {
        const QList<float>& T = QBLAudioArrangementFadeTables::table(type).values();
        const qsizetype N = T.size();
        if (N < 2)
            return path;
        // The curve spans entries 0 to N - 2, so that k + 1 below stays inside the table even at t
        // = 1. With N = 5, m is 3: t = 0.5 gives f = 1.5, halfway between T[1] and T[2], and t = 1
        // gives T[3] with no weight on T[4].
        const double m = double(N - 2);
        bool begun = false;
        for (double x = 0; x <= W; x += 1) {
            double t = (x - r) / l;
            // A fade-out reads the same table backwards.
            if (fadeOut)
                t = 1 - t;
            // Points outside the fade's real range are left out, so the path begins at the first
            // sample within it.
            if (t < 0 || t > 1)
                continue;
            const double f = t * m;
            const qsizetype k = std::min<qsizetype>(qsizetype(std::floor(f)), N - 2);
            const double g = T[k] + (f - double(k)) * (T[k + 1] - T[k]);
            const QPointF p(x - 0.5, g * H);
            if (!begun) {
                path.moveTo(p);
                begun = true;
            } else {
                path.lineTo(p);
            }
        }
    }
    return path;
}

// ---- the bars

WaveformEditBar::WaveformEditBar() = default;

// The handles are shared and may outlive the bar, so their pointers back to it are cleared.
WaveformEditBar::~WaveformEditBar()
{
    if (m_startHandle)
        m_startHandle->setBar(nullptr);
    if (m_endHandle)
        m_endHandle->setBar(nullptr);
}

// Both handles must be given: they are used here without a test, and the other methods look at the
// start handle alone to know that the pair exists.
void WaveformEditBar::setHandles(std::shared_ptr<WaveformEditHandle> start, std::shared_ptr<WaveformEditHandle> end)
{
    m_startHandle = std::move(start);
    m_endHandle = std::move(end);
    for (const auto& handle : {m_startHandle, m_endHandle}) {
        handle->setBar(this);
        // Handles are made long after the bar, so they have missed any earlier setContentsScale
        // and catch up here.
        if (hasOwnContentsScale())
            handle->setContentsScale(contentsScale());
        handle->setEdit(m_edit);
    }
}

WaveformBar* WaveformEditBar::waveformBar() const { return m_waveformEdit ? m_waveformEdit->bar() : nullptr; }

void WaveformEditBar::setLayer(const std::shared_ptr<Layer>& layer)
{
    m_layer = layer;
    updateOpacity();
}

void WaveformEditBar::layerCurrentChanged()
{
    updateOpacity();
    // The layout shows, hides or first makes the handles, which belong to bars of the current
    // layer.
    setNeedsLayout();
}

void WaveformEditBar::editLockChanged()
{
    if (m_startHandle) {
        m_startHandle->update();
        m_endHandle->update();
    }
}

void WaveformEditBar::updateOpacity() { setOpacity(!m_layer || m_layer->isCurrent() ? 1.0 : 0.3); }

void WaveformEditBar::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == m_edit)
        return;
    m_edit = edit;
    if (m_startHandle) {
        m_startHandle->setEdit(edit);
        m_endHandle->setEdit(edit);
    }
    updateFillColor();
}

// Takes the hue from the edit's colour but keeps the strip pale: 0.6 is taken off the saturation,
// so 1.0 becomes 0.4 and anything up to 0.6 becomes grey. Qt reports a hue of -1 for a grey, which
// is raised to 0.
void WaveformEditBar::updateFillColor()
{
    const QColor c = m_edit ? ColorTable::colorAtIndex(m_edit->colorIndex()) : QColor();
    // Past the table: hue and saturation 0, a light grey.
    const double hue = c.isValid() ? std::max(0.0, double(c.hsvHueF())) : 0.0;
    const double saturation = c.isValid() ? std::max(0.0, double(c.hsvSaturationF()) - 0.6) : 0.0;
    // On a dark palette the strips are as dark as the light ones are light,
    // so they do not glare over the dark waveform ground.
    const WaveformBar* bar = waveformBar();
    const bool dark = bar && bar->waveformView() && PaletteColors::isDark(bar->waveformView()->palette());
    // onDarkStrip tells the two strips apart by a value of 0.5, so these two values have to stay
    // on either side of it.
    m_fillColor = QColor::fromHsvF(float(hue), float(saturation), dark ? 0.38f : 0.9f, 0.85f);
    setNeedsDisplay();
}

std::optional<QCursor> WaveformEditBar::cursorWithModifiers(Qt::KeyboardModifiers) const { return QCursor(Qt::ArrowCursor); }

// The bar and its handles react to the mouse only in the normal cursor mode; in other modes the
// point passes through to what lies behind.
GraphicsLayer* WaveformEditBar::hitTest(QPointF point)
{
    const WaveformBar* bar = waveformBar();
    if (!bar || bar->cursorMode() != QLatin1String("normal"))
        return nullptr;
    return GraphicsLayer::hitTest(point);
}

void WaveformEditBar::layoutSublayers()
{
    // Two handles of 20 points need 40 points of width.
    const bool hide = bounds().width() < 40 || !m_layer || !m_layer->isCurrent();
    if (!m_startHandle) {
        if (hide)
            return;
        // Handles are made at the first layout that would show them, so narrow boxes and those of
        // other layers do without. From then on they are kept and merely hidden.
        makeHandles();
    }
    m_startHandle->setHidden(hide);
    m_endHandle->setHidden(hide);
}

void WaveformEditBar::drawInContext(Painter& painter)
{
    // Past its rounded ends every column of a bar is alike: a wide bar is
    // drawn with a short middle, whose column is then repeated across (a
    // resize draws a bar the view's width at every frame). The right end
    // moves by whole pixels, so it keeps its place within them.
    const double w = bounds().width();
    constexpr double End = 16, Middle = 2;  // points: the ends' reach and antialiasing, a column between
    QPainter& qp = painter.qpainter();
    auto* image = dynamic_cast<QImage*>(qp.device());
    const QTransform t = qp.transform();
    const double s = t.m11();
    const int scale = int(s);
    // The short way copies whole device columns, so it needs a plain image, a whole scale, the
    // usual upward y axis, an offset in whole pixels and no clip. Otherwise, or below 42 points
    // where little would be saved, the bar is drawn in full.
    if (!s_drawsMiddleOnce || w < 2 * End + Middle + 8 || !image || image->format() != QImage::Format_ARGB32_Premultiplied
        || t.type() > QTransform::TxScale || s != scale || scale < 1 || t.m22() != -s || t.dx() != std::round(t.dx())
        || t.dy() != std::round(t.dy()) || image->devicePixelRatio() != 1 || qp.hasClipping()) {
        drawBar(painter, w);
        return;
    }
    // For w = 100 at scale 2 this is (100 - 34) * 2 = 132 columns. The narrow image is that much
    // narrower, and the bar in it is 100 - 66 = 34 points wide: two ends and the middle.
    const int removed = int(std::floor((w - 2 * End - Middle) * scale));  // device columns
    const int left = int(t.dx()) + int(End) * scale;  // the first column repeated
    const int right = left + removed;                 // the first column of the right end, moved
    // Only over clear pixels (a drawing of its own), which the bar's
    // pixels then take as they are.
    const auto clear = [&] {
        const int width = image->width(), height = image->height();
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image->constScanLine(y));
            QRgb any = 0;
            for (int x = 0; x < width; ++x)
                any |= row[x];
            if (any != 0)
                return false;
        }
        return true;
    };
    if (left < 0 || right >= image->width() || !clear()) {
        drawBar(painter, w);
        return;
    }
    QImage narrow(image->width() - removed, image->height(), QImage::Format_ARGB32_Premultiplied);
    narrow.fill(Qt::transparent);
    {
        // The block ends this painter before the narrow image's pixels are read below.
        QPainter np(&narrow);
        np.setRenderHints(qp.renderHints());
        np.setTransform(t);
        Painter inner(np, painter.contentsScale());
        drawBar(inner, w - double(removed) / scale);
    }
    for (int y = 0; y < image->height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(narrow.constScanLine(y));
        // Through the image's shared pixels, where the painter writes.
        auto* to = reinterpret_cast<QRgb*>(const_cast<uchar*>(image->constScanLine(y)));
        std::copy(from, from + left, to);
        // The column at left lies in the uniform middle, so it stands for all the removed ones. In
        // the example with no offset, columns 32 to 163 are filled, and the rest of the narrow row
        // follows from 164 on.
        std::fill(to + left, to + right, from[left]);
        std::copy(from + left, from + narrow.width(), to + right);
    }
}

// Takes the width as an argument instead of reading bounds(), because the short drawing asks for a
// narrower bar than the layer is.
void WaveformEditBar::drawBar(Painter& painter, double width)
{
    const QPainterPath path = barPath(width);
    const double H = bounds().height();
    painter.fillPath(path, m_fillColor);
    const bool selected = m_edit && m_edit->isSelected();
    // Darkest at the bottom; the fill colour stays.
    const QList<QColor> plain{QColor::fromRgbF(0, 0, 0, 0.15f), QColor::fromRgbF(0, 0, 0, 0)};
    const QList<QColor> chosen{QColor::fromRgbF(0, 0, 0, 0.4f), QColor::fromRgbF(0, 0, 0, 0.15f)};
    painter.fillLinearGradient(path, QPointF(0, 0), QPointF(0, H), selected ? chosen : plain);
    painter.strokePath(path, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f), 1);
}

// Names the side, the selection and the fill colour, which besides the size are what drawBar
// depends on. Anything new that it draws from belongs here too.
QString WaveformEditBar::drawingKey() const
{
    const bool top = dynamic_cast<const WaveformEditTopBar*>(this);
    const bool selected = m_edit && m_edit->isSelected();
    // Asked of every bar at every resize: one allocation, nothing converted.
    static const QString starts[] = {QStringLiteral("WaveformEditBar b u "), QStringLiteral("WaveformEditBar b s "),
                                     QStringLiteral("WaveformEditBar t u "), QStringLiteral("WaveformEditBar t s ")};
    // The index is 2 for the top bar plus 1 when selected, so a selected top bar takes the last
    // entry, "t s".
    const QString& start = starts[(top ? 2 : 0) + (selected ? 1 : 0)];
    QString key;
    key.reserve(start.size() + 4);
    key += start;
    appendBits(key, m_fillColor.rgba64());
    return key;
}

void WaveformEditBar::setContentsScale(double scale)
{
    GraphicsLayer::setContentsScale(scale);
    if (m_startHandle) {
        m_startHandle->setContentsScale(scale);
        m_endHandle->setContentsScale(scale);
    }
}

void WaveformEditTopBar::makeHandles()
{
    auto start = std::make_shared<WaveformEditTopLeftHandle>();
    auto end = std::make_shared<WaveformEditTopRightHandle>();
    setHandles(start, end);
    start->setPosition(QPointF(1, 1));
    start->setAutoresizingMask(kCALayerMaxXMargin);
    // A handle's position is its lower left corner, so 21 leaves one point at the right edge.
    // There is no mask for this one; layoutSublayers places it again as the bar's width changes.
    end->setPosition(QPointF(bounds().right() - 21, 1));
    insertSublayer(start, 0);
    insertSublayer(end, 1);
}

void WaveformEditTopBar::layoutSublayers()
{
    // The base comes first since it may make the handles, which are then placed in the same pass.
    WaveformEditBar::layoutSublayers();
    if (endHandle())
        endHandle()->setPosition(QPointF(bounds().right() - 21, 1));
}

// Square at the bottom and rounded at the top, inset by half a point for the outline. Two corners
// centred 7.5 points from the sides need a width of 15. Below that a single arc spans the bar: at
// w = 10 its centre is 5 and its radius 4.5.
QPainterPath WaveformEditTopBar::barPath(double w) const
{
    const double H = bounds().height();
    QPainterPath path(QPointF(0.5, 0.5));
    if (w < 15) {
        arcTo(path, circle(QPointF(w / 2, H - w / 2), w / 2 - 0.5), 180, -180);
    } else {
        arcTo(path, circle(QPointF(7.5, H - 7.5), 7), 180, -90);
        arcTo(path, circle(QPointF(w - 7.5, H - 7.5), 7), 90, -90);
    }
    path.lineTo(w - 0.5, 0.5);
    path.closeSubpath();
    return path;
}

// The name and the button exist from the start, unlike the handles, as setEdit, setLayer and
// setContentsScale pass values to them without a test.
WaveformEditBottomBar::WaveformEditBottomBar()
{
    m_text = std::make_shared<WaveformEditText>();
    addSublayer(m_text);
    m_popoverButton = std::make_shared<WaveformEditPopoverButton>();
    m_popoverButton->setBar(this);
    addSublayer(m_popoverButton);
}

WaveformEditBottomBar::~WaveformEditBottomBar() { m_popoverButton->setBar(nullptr); }

void WaveformEditBottomBar::makeHandles()
{
    auto start = std::make_shared<WaveformEditBottomLeftHandle>();
    auto end = std::make_shared<WaveformEditBottomRightHandle>();
    setHandles(start, end);
    start->setPosition(QPointF(1, 1));
    start->setAutoresizingMask(kCALayerMaxXMargin);
    // The flexible left margin keeps it 21 points from the right edge as
    // the bar takes the box's width.
    end->setPosition(QPointF(bounds().right() - 21, 1));
    end->setAutoresizingMask(kCALayerMinXMargin);
    // Under the name and the popover button, as they were made first.
    insertSublayer(start, 0);
    insertSublayer(end, 1);
}

void WaveformEditBottomBar::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    m_popoverButton->setWorkspace(nullptr);
    m_workspace = workspace;
    m_popoverButton->setWorkspace(workspace);
}

void WaveformEditBottomBar::setLayer(const std::shared_ptr<Layer>& layer)
{
    WaveformEditBar::setLayer(layer);
    m_popoverButton->setLayer(layer);
}

void WaveformEditBottomBar::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == this->edit())
        return;
    // The name and the button drop the old edit before the bar changes, which closes a popover
    // that still shows it.
    m_text->setEdit(nullptr);
    m_popoverButton->setEdit(nullptr);
    WaveformEditBar::setEdit(edit);
    m_text->setEdit(edit);
    m_popoverButton->setEdit(edit);
}

void WaveformEditBottomBar::setContentsScale(double scale)
{
    WaveformEditBar::setContentsScale(scale);
    m_text->setContentsScale(scale);
    m_popoverButton->setContentsScale(scale);
}

void WaveformEditBottomBar::layoutSublayers()
{
    const QRectF b = bounds();
    // The name starts 23 points in and stops 25 short of the right end, clear of the handles. At a
    // width of 100 it gets 52 points, or 32 while the button is visible. With nothing left over it
    // is hidden.
    double T = b.width() - 48;
    if (m_popoverButton->opacity() > 0)
        T -= 20;
    m_text->setHidden(!(T > 0));
    if (T > 0)
        m_text->setFrame(QRectF(23, 3, T, WaveformEditText::Ascent + WaveformEditText::Descent));
    double X = b.right() - 32;
    // Below a width of 64 the button has no room at its usual place. If the box runs on past the
    // right edge of the area, it is put at 32 from the left instead; otherwise it is hidden.
    if (X < 32) {
        const WaveformEdit* box = waveformEdit();
        const GraphicsLayer* area = box ? box->superlayer() : nullptr;
        const bool pastRight = box && area && box->frame().right() > area->bounds().width();
        m_popoverButton->setHidden(!pastRight);
        if (pastRight)
            X = 32;
    } else {
        m_popoverButton->setHidden(false);
    }
    m_popoverButton->setPosition(QPointF(X, 11));
    // A popover that is open has to follow the button to its new place.
    m_popoverButton->setNeedsLayout();
    WaveformEditBar::layoutSublayers();
}

// The top bar's shape upside down, with the rounded corners at the bottom and the same change to a
// single arc below 15 points.
QPainterPath WaveformEditBottomBar::barPath(double w) const
{
    const double H = bounds().height();
    QPainterPath path(QPointF(0.5, H - 0.5));
    if (w < 15) {
        arcTo(path, circle(QPointF(w / 2, w / 2), w / 2 - 0.5), 180, 180);
    } else {
        arcTo(path, circle(QPointF(7.5, 7.5), 7), 180, 90);
        arcTo(path, circle(QPointF(w - 7.5, 7.5), 7), 270, 90);
    }
    path.lineTo(w - 0.5, H - 0.5);
    path.closeSubpath();
    return path;
}

void WaveformEditBottomBar::setMouseOver(bool over)
{
    if (over == m_mouseOver)
        return;
    // Stored first, because the button's mouseOverChanged reads it back to choose its opacity.
    m_mouseOver = over;
    if (WaveformEdit* box = waveformEdit())
        box->setNeedsLayout();  // its look is its own meanwhile
    m_popoverButton->mouseOverChanged();
}

// ---- handles

WaveformEditHandle::WaveformEditHandle(Corner corner) : m_corner(corner)
{
    setBounds(QRectF(0, 0, HandleSize, HandleSize));
    // Makes a handle's position its lower left corner, which the bars count on when they place it
    // 1 or 21 points from an edge.
    setAnchorPoint(QPointF(0, 0));
    const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
    const bool left = corner == Corner::TopLeft || corner == Corner::BottomLeft;
    const QPointF at(left ? 10.5 : 9.5, bottom ? 10 : 9);
    m_imageLayer = std::make_shared<WaveformEditHandleImage>();
    m_imageLayer->setBounds(QRectF(0, 0, 7, 12));
    m_imageLayer->setPosition(at);
    addSublayer(m_imageLayer);
    if (bottom) {
        // Bottom handles can show a lock in the same place as the arrow image. Top handles have
        // none and simply go blank when the edit is locked.
        m_lockLayer = std::make_shared<WaveformEditHandleLock>();
        m_lockLayer->setBounds(QRectF(0, 0, 9, 12));
        m_lockLayer->setPosition(at);
        m_lockLayer->setHidden(true);
        addSublayer(m_lockLayer);
    }
    // Loads the images, so it has to come after the layers are made. A bar with a scale of its own
    // sets it again in setHandles.
    setContentsScale(1);
}

WaveformEditHandle::~WaveformEditHandle() = default;

void WaveformEditHandle::setContentsScale(double scale)
{
    GraphicsLayer::setContentsScale(scale);
    const auto show = [scale](GraphicsLayer& layer, const QString& name) {
        const QImage image = namedImage(name, scale);
        // The image's own pixel ratio is used where there is one, so an image made for another
        // scale keeps its size in points.
        layer.setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
        layer.setContents(image);
    };
    show(*m_imageLayer, QStringLiteral("WaveformEditHandleImage"));
    if (m_lockLayer)
        show(*m_lockLayer, QStringLiteral("WaveformEditHandleLock"));
}

void WaveformEditHandle::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == m_edit)
        return;
    m_edit = edit;
    update();
}

void WaveformEditHandle::update()
{
    const bool locked = m_edit && m_edit->isLocked();
    m_imageLayer->setHidden(locked);
    if (m_lockLayer)
        m_lockLayer->setHidden(!locked);
}

std::optional<QCursor> WaveformEditHandle::cursorWithModifiers(Qt::KeyboardModifiers) const
{
    return QCursor(Qt::ArrowCursor);
}

// ---- the name

WaveformEditText::WaveformEditText()
{
    setAutoresizingMask(kCALayerWidthSizable);
    setNeedsDisplayOnBoundsChange(true);
}

void WaveformEditText::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == m_edit)
        return;
    m_edit = edit;
    nameChanged();
}

void WaveformEditText::nameChanged()
{
    m_string = m_edit ? m_edit->name() : QString();
    // A negative value marks the width as not measured; drawingBounds measures the new name when
    // next asked.
    m_inkRight = -1;
    setNeedsDisplay();
}

// Limits the drawing to the letters' own width, so that a short name on a wide bar does not need a
// bitmap as wide as the bar. With ink up to 41.3 in a strip of 120 the width is 42 + 2 = 44. The
// measurement is repeated when the name or the font changes.
QRectF WaveformEditText::drawingBounds() const
{
    const QRectF b = bounds();
    if (m_string.isEmpty())
        return b;
    const QFont font = textFont();
    if (m_inkRight < 0 || !(font == m_measuredIn)) {
        m_measuredIn = font;
        m_inkRight = std::max(0.0, Painter::fontMetrics(font).boundingRect(m_string).right());
    }
    // Two points more for the antialiased edge; the strip still clips a
    // long name.
    return QRectF(b.topLeft(), QSizeF(std::min(b.width(), std::ceil(m_inkRight) + 2), b.height()));
}

// Gives the application's font, made smaller in half-point steps until its ascent and descent fit
// the strip or it is down to 6 points. A font sized in pixels reports a point size of -1 and is
// left as it is.
QFont WaveformEditText::textFont()
{
    // Asked at every drawing of every name: the last answer is kept.
    static QFont from;
    static QFont fitted;
    static bool known = false;
    const QFont font = QApplication::font();
    if (known && font == from)
        return fitted;
    known = true;
    from = font;
    fitted = font;
    const auto fits = [](const QFont& f) {
        const QFontMetricsF metrics = Painter::fontMetrics(f);
        return metrics.ascent() <= Ascent && metrics.descent() <= Descent;
    };
    while (fitted.pointSizeF() > 6 && !fits(fitted))
        fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
    return fitted;
}

namespace {

// Judges by the strip's own fill colour, so the letters suit what is really under them. Text that
// does not lie in a bar counts as being on a light strip.
bool onDarkStrip(const GraphicsLayer& text)
{
    const auto* strip = dynamic_cast<const WaveformEditBar*>(text.superlayer());
    return strip && strip->fillColor().valueF() < 0.5f;
}

}  // namespace

QString WaveformEditText::drawingKey() const
{
    if (m_string.isEmpty())
        return {};
    // Asked of every box at every resize: the font's key, which costs a
    // formatting of the whole font, is kept with the font it was made of.
    static QFont keyed;
    static QString fontKey;
    const QFont font = textFont();
    // An empty key marks the first call; after that the key is made again only when the font
    // differs.
    if (fontKey.isEmpty() || !(font == keyed)) {
        keyed = font;
        fontKey = font.key();
    }
    QString key;
    key.reserve(20 + fontKey.size() + m_string.size());
    key += QStringLiteral("WaveformEditText ");
    key += fontKey;
    // The letters' colours depend on the strip, so the same name on a dark and on a light strip
    // needs two keys.
    key += onDarkStrip(*this) ? QStringLiteral(" d ") : QStringLiteral(" l ");
    key += m_string;
    return key;
}

void WaveformEditText::drawInContext(Painter& painter)
{
    if (m_string.isEmpty())
        return;
    const QFont font = textFont();
    // Dark letters with a one-point light edge under them on a light strip;
    // light letters with a dark edge on a dark one.
    const bool darkStrip = onDarkStrip(*this);
    // The edge is drawn first and one point lower, and the letters are then laid over it. Descent
    // is the baseline's height above the bottom of the strip.
    painter.drawText(QPointF(0, Descent - 1), m_string, font,
                     darkStrip ? QColor::fromRgbF(0, 0, 0, 0.5f) : QColor::fromRgbF(1, 1, 1, 0.75f));
    painter.drawText(QPointF(0, Descent), m_string, font,
                     darkStrip ? QColor::fromRgbF(0.92f, 0.92f, 0.92f, 1) : QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1));
}

// ---- the popover button

WaveformEditPopoverButton::WaveformEditPopoverButton()
{
    setBounds(QRectF(0, 0, 14, 14));
    // Starts out invisible and fades in with the mouse. look() tests the shown opacity as well as
    // the set one, because a fade may still be running.
    setOpacity(0);
    setAnimatesOpacity(true);
    setNeedsDisplay();
}

WaveformEditPopoverButton::~WaveformEditPopoverButton()
{
    // The popover belongs to the window and may outlast the button, so it must not keep a pointer
    // to it.
    if (Popover* p = popover(); p && p->delegate() == this)
        p->setDelegate(nullptr);
}

// Found through the chain of owners each time rather than stored; a break anywhere in the chain
// gives null.
Popover* WaveformEditPopoverButton::popover() const
{
    const WaveformEdit* box = m_bar ? m_bar->waveformEdit() : nullptr;
    const WaveformBar* bar = box ? box->bar() : nullptr;
    ContentArea* area = bar ? bar->contentArea() : nullptr;
    WindowController* window = area ? area->windowController() : nullptr;
    return window ? window->popover() : nullptr;
}

// The window's popover is shared by the buttons, so being shown is not enough: the delegate tells
// whose it is.
bool WaveformEditPopoverButton::showsPopover() const
{
    const Popover* p = popover();
    return p && p->isShown() && p->delegate() == this;
}

void WaveformEditPopoverButton::closePopover()
{
    if (showsPopover())
        popover()->performClose(nullptr);
}

void WaveformEditPopoverButton::setBar(WaveformEditBottomBar* bar) { m_bar = bar; }

void WaveformEditPopoverButton::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_workspace = workspace;
}

void WaveformEditPopoverButton::setLayer(const std::shared_ptr<Layer>& layer)
{
    m_layer = layer;
}

void WaveformEditPopoverButton::layerCurrentChanged()
{
    // The popover belongs to an edit of the current layer, so it closes when another layer takes
    // over.
    if (m_layer && !m_layer->isCurrent())
        closePopover();
}

void WaveformEditPopoverButton::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == m_edit)
        return;
    // Closed while m_edit is still the edit that the popover was opened for.
    closePopover();
    m_edit = edit;
}

void WaveformEditPopoverButton::mouseOverChanged()
{
    // While its popover is open the button keeps its opacity, even if the mouse leaves the bar for
    // the popover.
    if (!m_bar || showsPopover())
        return;
    setOpacity(m_bar->isMouseOver() ? 1.0 : 0.0);
    // The name makes room for the button.
    m_bar->setNeedsLayout();
}

std::optional<QCursor> WaveformEditPopoverButton::cursorWithModifiers(Qt::KeyboardModifiers) const
{
    return QCursor(Qt::ArrowCursor);
}

GraphicsLayer* WaveformEditPopoverButton::mouseOverOwner() { return m_bar; }

// The button has no parts to place; its layout serves to move an open popover along with it, which
// is why the box and the bar ask for it when they move.
void WaveformEditPopoverButton::layoutSublayers()
{
    if (!showsPopover())
        return;
    const WaveformEdit* box = m_bar ? m_bar->waveformEdit() : nullptr;
    if (WaveformBar* bar = box ? box->bar() : nullptr)
        bar->positionPopoverToLayer(*this);
}

void WaveformEditPopoverButton::drawInContext(Painter& painter)
{
    QPainterPath path;
    // With the odd-even rule the triangle lies inside two outlines and stays unfilled, so the bar
    // shows through it as an arrow cut out of the disc.
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(QRectF(0, 0, 14, 14));
    path.moveTo(5, 3.5);
    path.lineTo(11, 7);
    path.lineTo(5, 10.5);
    path.closeSubpath();
    painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.25f));
}

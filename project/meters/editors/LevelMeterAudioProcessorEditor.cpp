/*
 * Draws a segmented bar for each channel, with decibel scales beside them, from levels the
 * processor holds. Ticks first check the layout, which is rebuilt when the channel count or the
 * processor changes, and then move masks over fixed gradients to show the new levels. Bars and
 * scales share one curve from level to position, and their widths are derived to match, so marks
 * line up with segments. Layer y grows upward. The bar length a user drags to is stored in the
 * processor and read back at the next rebuild.
 */
#include "project/meters/editors/LevelMeterAudioProcessorEditor.h"

#include "platform/ui/Painter.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLLocalizedString.h"
#include "project/meters/LevelMeterAudioProcessor.h"

#include <QFontMetricsF>
#include <QLabel>

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(LevelMeterAudioProcessorEditor, MeterAudioProcessorEditor);
QBL_REGISTER_CLASS(LevelMeterAudioProcessorEditorConfigureContent, MeterConfigureContent);

namespace {

const QColor clipRed = QColor::fromRgbF(1, 0, 0, 1);
const QColor idleGrey = QColor::fromRgbF(0.33f, 0.33f, 0.33f, 1);
const QColor markColor = QColor::fromRgbF(0.43f, 0.43f, 0.43f, 1);

// The stored bar length held to what the panel can show.
constexpr double MinimumBarLength = 160;  // a view 200 wide
// Keeps a very large stored length from making an oversized view.
constexpr double MaximumBarLength = 4096;

QList<QColor> barColors() { return {Qt::green, Qt::yellow, Qt::red}; }
// On the level curve 0.9 is -4 dB and 1.0 is 0 dB, so the bar is yellow at -4 dB and reaches red
// at full scale.
QList<qreal> barLocations() { return {0, 0.9, 1.0}; }

std::shared_ptr<GradientLayer> barGradient()
{
    auto gradient = GradientLayer::layer();
    gradient->setColors(barColors());
    gradient->setLocations(barLocations());
    gradient->setStartPoint({0, 0.5});
    gradient->setEndPoint({1, 0.5});
    return gradient;
}

// Makes a layer follow its parent's size, so layoutSublayers() need not set the frames of the
// bar's inner layers.
std::shared_ptr<GraphicsLayer> filling(std::shared_ptr<GraphicsLayer> layer)
{
    layer->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    return layer;
}

QPainterPath triangles(QPointF a, QPointF b, QPointF c, QPointF d, QPointF e, QPointF f)
{
    QPainterPath path;
    path.addPolygon(QPolygonF({a, b, c}));
    path.closeSubpath();
    path.addPolygon(QPolygonF({d, e, f}));
    path.closeSubpath();
    return path;
}

// One black column and one empty column, repeated. Used in a mask, the black columns let the bar
// show and the empty ones become the gaps between segments.
const Pattern& segmentPattern()
{
    static const Pattern pattern(QSizeF(2, 16), [](Painter& p) { p.fillRect(QRectF(0, 0, 1, 16), Qt::black); });
    return pattern;
}

class LevelMeterHost : public LayerHostWidget {
public:
    using LayerHostWidget::LayerHostWidget;
    std::function<void()> pressed;

protected:
    void mouseDown(const MouseEvent&) override
    {
        if (pressed)
            pressed();
    }
};

}  // namespace

// Gives the place of a linear level along the bar as a fraction, 1 being 0 dB. Below 0.1 it
// follows a square root, above that it is linear in decibels, and the two meet at 0.1: 0.05 *
// sqrt(100) and 0.5 + 0.025 * 0 are both 0.5. Levels above 1 go past the end: 2 gives about 1.15.
double levelMeterPosition(double v)
{
    // Written as a negated test so that NaN also ends up at 0.
    if (!(v > 0))
        return 0;  // silence, and what is not a level
    if (v < 0.1)
        return 0.05 * std::sqrt(1000 * v);
    const double f = 0.5 + 0.025 * (20 * std::log10(v) + 20);
    // An infinite level gets a finite place well past the bar's end, so no infinite coordinate
    // reaches the layers.
    return std::isfinite(f) ? f : 2.0;
}

// --- bar -----------------------------------------------------------------

LevelMeterAudioProcessorEditorBar::LevelMeterAudioProcessorEditorBar()
{
    m_frameLayer = GraphicsLayer::layer();
    m_frameLayer->setBorderColor(idleGrey);
    m_frameLayer->setBorderWidth(1);
    m_frameLayer->setCornerRadius(2);
    addSublayer(m_frameLayer);

    m_barLayer = GraphicsLayer::layer();
    auto background = filling(GraphicsLayer::layer());
    background->setBackgroundColor(idleGrey);
    m_barLayer->addSublayer(background);
    auto solid = filling(barGradient());
    m_solidBarMaskLayer = GraphicsLayer::layer();
    m_solidBarMaskLayer->setBackgroundColor(Qt::black);
    // Anchored at its left edge, the mask grows to the right when update() changes its width.
    m_solidBarMaskLayer->setAnchorPoint({0, 0.5});
    solid->setMask(m_solidBarMaskLayer);
    m_barLayer->addSublayer(solid);
    auto peak = filling(barGradient());
    m_peakBarMaskLayer = GraphicsLayer::layer();
    m_peakBarMaskLayer->setBackgroundColor(Qt::black);
    // Anchored at its middle, the two-point peak line is centred on its level.
    m_peakBarMaskLayer->setAnchorPoint({0.5, 0});
    m_peakBarMaskLayer->setBounds(QRectF(0, 0, 2, 16));
    peak->setMask(m_peakBarMaskLayer);
    m_barLayer->addSublayer(peak);
    auto segments = std::make_shared<LevelMeterAudioProcessorEditorBarMask>();
    segments->setNeedsDisplayOnBoundsChange(true);
    // Masks the background together with both gradients, so unlit segments show as grey columns
    // with the same gaps.
    m_barLayer->setMask(segments);
    addSublayer(m_barLayer);

    m_triangleLayer = barGradient();
    m_triangleMaskLayer = ShapeLayer::layer();
    m_triangleMaskLayer->setPath(triangles({0, 0}, {13, 0}, {6.5, 10.5}, {0, 25}, {13, 25}, {6.5, 14.5}));
    m_triangleMaskLayer->setAnchorPoint({0.5, 0});
    // The gradient stays put across the bar while the mask moves, so the triangles take the colour
    // of the place they point at.
    m_triangleLayer->setMask(m_triangleMaskLayer);
    addSublayer(m_triangleLayer);
    m_triangleBorderLayer = ShapeLayer::layer();
    // Drawn half a point inside the filled triangles, so that the one-point stroke stays within
    // their outline.
    m_triangleBorderLayer->setPath(
        triangles({0.5, 0.5}, {12.5, 0.5}, {6.5, 10}, {0.5, 24.5}, {12.5, 24.5}, {6.5, 15}));
    m_triangleBorderLayer->setFillColor(QColor());
    m_triangleBorderLayer->setStrokeColor(Qt::black);
    m_triangleBorderLayer->setAnchorPoint({0.5, 0});
    addSublayer(m_triangleBorderLayer);
    for (const auto& layer : {m_triangleMaskLayer, m_triangleBorderLayer})
        layer->setBounds(QRectF(0, 0, 13, 25));

    m_overFrameLayer = GraphicsLayer::layer();
    m_overFrameLayer->setBorderColor(idleGrey);
    m_overFrameLayer->setBorderWidth(1);
    m_overFrameLayer->setCornerRadius(2);
    // The left margin stretches, which keeps the over indicator at the right end as the bar
    // widens.
    m_overFrameLayer->setAutoresizingMask(kCALayerMinXMargin);
    m_overSegment1Layer = GraphicsLayer::layer();
    m_overSegment2Layer = GraphicsLayer::layer();
    m_overSegment1Layer->setFrame(QRectF(2, 2, 2, 13));
    m_overSegment2Layer->setFrame(QRectF(5, 2, 2, 13));
    for (const auto& segment : {m_overSegment1Layer, m_overSegment2Layer}) {
        segment->setBackgroundColor(idleGrey);
        m_overFrameLayer->addSublayer(segment);
    }
    addSublayer(m_overFrameLayer);
}

void LevelMeterAudioProcessorEditorBar::layoutSublayers()
{
    const double w = bounds().width();
    // The width is made odd. For a bar layer 160 wide it is 2 * 71 - 1 = 141, and 137 inside the
    // border, so the segment pattern both starts and ends on a filled column.
    const QRectF frame(6, 4, std::max(0.0, 2 * std::floor((w - 17) / 2) - 1), 17);
    m_frameLayer->setFrame(frame);
    const QRectF bar = frame.adjusted(2, 2, -2, -2);
    // A very narrow bar would have a negative inner width; it becomes 0 here.
    m_barLayer->setFrame(bar.width() > 0 ? bar : QRectF(bar.topLeft(), QSizeF(0, bar.height())));
    m_barLayer->mask()->setFrame(QRectF(QPointF(), m_barLayer->bounds().size()));
    m_triangleLayer->setFrame(QRectF(0, 0, w, 25));
    if (w > 0) {
        // Stretches the triangles' gradient over the bar's own ends, so equal x means equal
        // colour. At a width of 160 the inner bar runs from 8 to 145, giving 0.05 and about 0.906.
        // The test above avoids dividing by 0.
        m_triangleLayer->setStartPoint({bar.left() / w, 0.5});
        m_triangleLayer->setEndPoint({bar.right() / w, 0.5});
    }
    m_overFrameLayer->setFrame(QRectF(frame.right() + 3, 4, 9, 17));
    // Mask positions depend on the bar's width, so they are worked out again after a resize.
    update();
}

double LevelMeterAudioProcessorEditorBar::positionForLevel(float level) const
{
    return levelMeterPosition(level) * m_barLayer->bounds().width();
}

void LevelMeterAudioProcessorEditorBar::update()
{
    const auto meter = processor();
    const uint64_t c = m_channelIndex;
    const float solid = meter ? meter->solidBarLevelOfChannel(c) : 0.0f;
    const float peak = meter ? meter->peakBarLevelOfChannel(c) : 0.0f;
    const float triangle = meter ? meter->triangleLevelOfChannel(c) : 0.0f;
    const bool clipped = meter && meter->isClippedForChannel(c);
    const double h = m_barLayer->bounds().height();

    // Rounded to whole points, so that the lit part does not end in the middle of a one-point
    // segment.
    m_solidBarMaskLayer->setBounds(QRectF(0, 0, std::round(positionForLevel(solid)), 16));
    m_solidBarMaskLayer->setPosition({0, h / 2});
    // The mask is 16 high and anchored at its low edge, so going 8 below the middle centres it.
    m_peakBarMaskLayer->setPosition({std::round(positionForLevel(peak)), h / 2 - 8});
    // The triangles live in the whole bar's coordinates and the levels in the inner bar's, hence
    // the added left edge.
    const double x = m_barLayer->frame().left() + positionForLevel(triangle);
    m_triangleMaskLayer->setPosition({x, 0});
    m_triangleBorderLayer->setPosition({x, 0});
    const QColor& over = clipped ? clipRed : idleGrey;
    m_overSegment1Layer->setBackgroundColor(over);
    m_overSegment2Layer->setBackgroundColor(over);
}

void LevelMeterAudioProcessorEditorBarMask::drawInContext(Painter& painter)
{
    QPainterPath path;
    path.addRect(bounds());
    painter.fillPath(path, segmentPattern(), bounds().topLeft());
}

// --- scale ---------------------------------------------------------------

LevelMeterAudioProcessorEditorScale::LevelMeterAudioProcessorEditorScale() { setNeedsDisplayOnBoundsChange(true); }

void LevelMeterAudioProcessorEditorScale::setProcessor(const std::shared_ptr<LevelMeterAudioProcessor>& processor)
{
    if (processor == m_processor.lock())
        return;
    m_processor = processor;
    setNeedsDisplay();
}

void LevelMeterAudioProcessorEditorScale::update()
{
    const auto meter = processor();
    // Marks and labels do not depend on the level, so a tick asks for a redraw just when the scale
    // type differs from the one last drawn.
    if (meter && meter->scaleType() != m_drawnScaleType)
        setNeedsDisplay();
}

double LevelMeterAudioProcessorEditorScale::positionForDecibel(float decibel) const
{
    // Yields the inner width of the bar beside it. For a length of 160 the scale is 139 wide, and
    // 2 * 69 - 1 = 137, the same as the bar's.
    return levelMeterPosition(std::pow(10.0, decibel / 20.0)) * (2 * std::floor(bounds().width() / 2) - 1);
}

void LevelMeterAudioProcessorEditorScale::drawMark(Painter& painter, double position, bool big) const
{
    // Puts the line in the middle of a segment column: at 137 points 0 dB gives 136.5, the centre
    // of the last column.
    const double x = std::trunc(position) - 0.5;
    const double length = big ? 6 : 4;
    const double top = bounds().height();
    painter.strokeLine({x, top}, {x, top - length}, markColor, 1);
    // The second tick stands 26 points lower and points up. In the 26-high scale between two bars
    // it starts at the low edge and serves the bar below; a single channel's scale is 18 high, so
    // there it falls outside the bounds.
    painter.strokeLine({x, top - 26}, {x, top - 26 + length}, markColor, 1);
}

namespace {

const QFont& labelFont()
{
    static const QFont font = [] {
        QFont f;
        f.setPointSizeF(9);
        return f;
    }();
    return font;
}

constexpr int UKMarks[] = {-4, -10, -14, -18, -22, -26, -32};

}  // namespace

std::optional<LevelMeterAudioProcessorEditorScale::Scale> LevelMeterAudioProcessorEditorScale::offsetScale() const
{
    struct Offset {
        const char* type;
        int offset;
        const char* zero;
        int interval;
    };
    // The offset is the number shown at 0 dB, and the interval is the step between labels. For
    // "vu", 0 dB counts as +14, so labels come at -2 dB (+12), -8 dB (+6), -14 dB (0) and -20 dB
    // (-6).
    static const Offset offsets[] = {{"standard", 0, "0", 4}, {"vu", 14, "0", 6},    {"ebu", 18, "test", 4},
                                     {"din", 9, "0", 5},       {"nordic", 18, "test", 6}, {"k20", 20, "0", 4},
                                     {"k14", 14, "0", 4},      {"k12", 12, "0", 4}};
    const auto meter = processor();
    const QString type = meter ? meter->scaleType() : QString();
    for (const Offset& o : offsets)
        if (type == QLatin1String(o.type))
            return Scale{o.offset, QString::fromLatin1(o.zero), o.interval};
    // Reached for "uk", which has its own ruler, for an unknown type and without a processor.
    return std::nullopt;
}

QList<LevelMeterAudioProcessorEditorScale::Label> LevelMeterAudioProcessorEditorScale::labels() const
{
    // Texts and their positions, from 0 dB down.
    QList<std::pair<QString, double>> wanted;
    const auto meter = processor();
    if (meter && meter->scaleType() == QLatin1String("uk")) {
        // The seven marks are numbered downward: -4 dB is 7 and -32 dB is 1.
        for (int i = 0; i < 7; ++i)
            wanted.append({QString::number(7 - i), positionForDecibel(float(UKMarks[i]))});
    } else if (const auto scale = offsetScale()) {
        const auto text = [&](int value) {
            return value == 0 ? scale->zeroTitle : QString::asprintf("%+d", value);
        };
        for (int d = 0; d >= -20; --d)
            if ((scale->offset + d) % scale->interval == 0)
                wanted.append({text(scale->offset + d), positionForDecibel(float(d))});
        double last = positionForDecibel(-20);
        // Below -20 dB the curve squeezes the decibels together, so labels are tried in steps of 5
        // and kept when more than 16 points from the last one. drawWithOffset() uses the same rule
        // for its long marks, so the two agree.
        for (int d = -25; d >= -115; d -= 5) {
            const double p = positionForDecibel(float(d));
            // A layer less than two points wide gives negative positions, and nothing more is
            // worth placing.
            if (!(p > 0))
                break;
            if (p < last - 16) {
                wanted.append({text(scale->offset + d), p});
                last = p;
            }
        }
    }
    const QFontMetricsF metrics = Painter::fontMetrics(labelFont());
    // Centres the text 13 points below the top, halfway between the two rows of ticks.
    const double baseline = bounds().height() - 13 - (metrics.ascent() - metrics.descent()) / 2;
    // Labels keep this much room between them, so that two never read as one.
    constexpr double Gap = 2;
    QList<Label> placed;
    for (const auto& [text, position] : wanted) {
        const double width = metrics.horizontalAdvance(text);
        // Centred on its mark, but moved left where it would stick out on the right, as can happen
        // at 0 dB.
        const double x = std::min(position - width / 2, bounds().width() - width);
        const QRectF rect(x, baseline - metrics.descent(), width, metrics.ascent() + metrics.descent());
        if (x < 0)
            continue;
        // Earlier labels win. The candidates run from 0 dB down, so in a crowd the higher level
        // keeps its label.
        const bool crowded = std::any_of(placed.cbegin(), placed.cend(), [&](const Label& other) {
            return rect.left() < other.rect.right() + Gap && other.rect.left() < rect.right() + Gap;
        });
        if (!crowded)
            placed.append({text, rect});
    }
    return placed;
}

void LevelMeterAudioProcessorEditorScale::drawWithOffset(Painter& painter, int offset, int interval) const
{
    // Down to -20 dB there is a mark per decibel, long where the shown number is a multiple of the
    // interval.
    for (int d = 0; d >= -20; --d)
        drawMark(painter, positionForDecibel(float(d)), (offset + d) % interval == 0);
    const double start = positionForDecibel(-20);
    double lastSmall = start, lastBig = start;
    for (int d = -25; d >= -115; d -= 5) {
        const double p = positionForDecibel(float(d));
        if (!(p > 0))
            break;
        // At a width of 137, -20 dB is at 68.5. Then -25 dB at 51.4 is far enough for a long mark,
        // -30 dB at 38.5 gets a short one, and -35 dB at 28.9 is long again.
        if (p < lastBig - 16) {
            drawMark(painter, p, true);
            // Both limits move, so that the next short mark also keeps its distance from this long
            // one.
            lastBig = lastSmall = p;
        } else if (p < lastSmall - 4) {
            drawMark(painter, p, false);
            lastSmall = p;
        }
    }
}

void LevelMeterAudioProcessorEditorScale::drawUKRuler(Painter& painter) const
{
    for (const int mark : UKMarks)
        drawMark(painter, positionForDecibel(float(mark)), true);
}

void LevelMeterAudioProcessorEditorScale::drawInContext(Painter& painter)
{
    const auto meter = processor();
    // Recorded at the time of drawing, so that update() compares with what is really on screen.
    m_drawnScaleType = meter ? meter->scaleType() : QString();
    if (m_drawnScaleType == QLatin1String("uk"))
        drawUKRuler(painter);
    else if (const auto scale = offsetScale())
        drawWithOffset(painter, scale->offset, scale->interval);
    const QFontMetricsF metrics = Painter::fontMetrics(labelFont());
    // A label's rectangle starts one descent below the baseline; adding the descent gives the
    // baseline back.
    for (const Label& label : labels())
        painter.drawText({label.rect.left(), label.rect.top() + metrics.descent()}, label.text, labelFont(), Qt::white);
}

// --- editor --------------------------------------------------------------

LevelMeterAudioProcessorEditor::~LevelMeterAudioProcessorEditor()
{
    for (const auto& scale : m_scales)
        scale->setProcessor(nullptr);
}

std::shared_ptr<LevelMeterAudioProcessor> LevelMeterAudioProcessorEditor::levelMeter() const
{
    return std::dynamic_pointer_cast<LevelMeterAudioProcessor>(processor());
}

QWidget* LevelMeterAudioProcessorEditor::loadView()
{
    auto* view = new MeterAudioProcessorEditorView;
    view->resize(200, 79);
    auto* host = new LevelMeterHost(view);
    // A press on the meter goes to the editor, which resets the held levels.
    host->pressed = [this] { mouseDown(); };
    m_host = host;
    view->setFillWidget(host);
    m_noChannelsText = new QLabel(QBLLocalizedString(QStringLiteral("LevelMeterAudioProcessorEditor_noChannels")), view);
    m_noChannelsText->setAlignment(Qt::AlignCenter);
    m_noChannelsText->setStyleSheet(QStringLiteral("color: rgb(170, 170, 170);"));
    m_noChannelsText->setGeometry(0, 30, 200, 20);
    makeConfigureButton(view);
    return view;
}

void LevelMeterAudioProcessorEditor::setView(QWidget* view)
{
    MeterAudioProcessorEditor::setView(view);
    updateLayout();
}

void LevelMeterAudioProcessorEditor::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    MeterAudioProcessorEditor::setProcessor(processor);
    // A processor set before the view exists is picked up by setView(), which runs the layout
    // itself.
    if (isViewLoaded())
        updateLayout();
}

void LevelMeterAudioProcessorEditor::updateLayout()
{
    if (!isViewLoaded())
        return;
    const auto meter = levelMeter();
    const uint64_t n = meter ? meter->countOfChannels() : 0;
    // With no bars there is no old processor to compare, and the count alone decides. If that is 0
    // too, the notice is already visible and nothing needs to be done.
    const bool sameMeter = m_bars.empty() || m_bars.front()->processor() == meter;
    if (m_bars.size() == n && sameMeter)
        return;
    // Old layers let go of the processor before they leave the tree, so one still held elsewhere
    // shows no stale levels.
    for (const auto& bar : m_bars) {
        bar->setProcessor(nullptr);
        bar->removeFromSuperlayer();
    }
    for (const auto& scale : m_scales) {
        scale->setProcessor(nullptr);
        scale->removeFromSuperlayer();
    }
    m_bars.clear();
    m_scales.clear();
    m_noChannelsText->setHidden(n > 0);
    m_noChannelsText->raise();
    if (n == 0)
        return;  // keeps the size it had

    const double stored = meter->barLength();
    // A length never stored reads as 0 and becomes the minimum.
    const double length = limitedSize(stored > 0 ? stored : MinimumBarLength, MinimumBarLength, MaximumBarLength);
    const double height = n >= 2 ? 45.0 * double(n) + 33 : 97;
    m_layoutHeight = height;
    // The 40 is a margin of 20 on both sides, so the shortest bar of 160 gives a view 200 wide.
    view()->resize(qRound(length + 40), qRound(height));
    const auto& root = m_host->rootLayer();
    root->setFrame(QRectF(0, 0, length + 40, height));
    const double base = n == 1 ? 51 : 32;
    for (uint64_t i = 0; i < n; ++i) {
        auto bar = std::make_shared<LevelMeterAudioProcessorEditorBar>();
        bar->setProcessor(meter);
        bar->setChannelIndex(i);
        // Channel 0 is on top because y grows upward. With two channels the bars start at 79 and
        // 32, in a view 123 high.
        const double y = 47.0 * double(n - 1 - i) + base;
        bar->setFrame(QRectF(20, y, length, 26));
        bar->setAutoresizingMask(kCALayerWidthSizable);
        root->addSublayer(bar);
        m_bars.push_back(bar);
        // A scale sits below each bar except the last, where it serves both neighbours, so four
        // bars have three scales; a single bar has one of its own.
        if (n == 1 || i + 1 < n) {
            auto scale = std::make_shared<LevelMeterAudioProcessorEditorScale>();
            // The x of 28 is the bar's 20 plus the 8 to its inner edge. Between two bars the scale
            // leaves 2 points to the frame on either side: it runs from y - 24 to y + 2, and the
            // frames end at y - 26 and begin at y + 4.
            scale->setFrame(n == 1 ? QRectF(28, y - 16, length - 21, 18) : QRectF(28, y - 24, length - 21, 26));
            scale->setAutoresizingMask(kCALayerWidthSizable);
            scale->setProcessor(meter);
            root->addSublayer(scale);
            m_scales.push_back(scale);
        }
    }
    applyContainerSize();
    // update() calls this method again. The bars now match the count and the processor, so that
    // call returns at once and the recursion ends; the lists must therefore be filled before this
    // line.
    update();
}

void LevelMeterAudioProcessorEditor::applyContainerSize()
{
    if (!isViewLoaded())
        return;
    const QSizeF size(view()->size());
    if (const auto shown = popover()) {
        shown->setContentSize(size);
    } else if (const auto window = panel()) {
        window->setResizable(true);
        // Equal least and greatest heights leave the width as the one thing a user can change.
        window->setContentMinSize({200, m_layoutHeight});
        window->setContentMaxSize({QWIDGETSIZE_MAX, m_layoutHeight});
        window->setContentSize(size);
    }
}

void LevelMeterAudioProcessorEditor::containerDidChange()
{
    MeterAudioProcessorEditor::containerDidChange();
    applyContainerSize();
}

void LevelMeterAudioProcessorEditor::update()
{
    updateLayout();  // the channel count may have changed with a new initialization
    for (const auto& bar : m_bars)
        bar->update();
    for (const auto& scale : m_scales)
        scale->update();
}

void LevelMeterAudioProcessorEditor::mouseDown()
{
    if (const auto meter = levelMeter())
        meter->resetHolds();
}

QSizeF LevelMeterAudioProcessorEditor::windowWillResize(Panel&, QSizeF proposedSize)
{
    // Holds a proposed size to the same limits as the panel: at least 200 wide, and the height of
    // the layout.
    return QSizeF(std::max(proposedSize.width(), 200.0), m_layoutHeight);
}

void LevelMeterAudioProcessorEditor::windowDidResize(Panel& panel)
{
    // Stores the length just during a user's drag, and when there is a bar to measure. Bars
    // stretch with the view, so the first one's width is the new length.
    if (!panel.isInLiveResize() || m_bars.empty())
        return;
    if (const auto meter = processor())
        meter->setValue(float(m_bars.front()->bounds().width()), QStringLiteral("barLength"));
}

QList<MeterConfigureContent::Option> LevelMeterAudioProcessorEditorConfigureContent::options() const
{
    return {{QStringLiteral("scaleType"), {"standard", "vu", "uk", "ebu", "din", "nordic", "k20", "k14", "k12"}},
            {QStringLiteral("holdLength"), {"short", "long", "hold"}}};
}

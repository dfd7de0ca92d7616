/*
 * Shows a correlation reading from -1 to 1 as a triangle on a track, and the past readings as a
 * trace above it. setView builds the layers, then lays them out and fills them; later ticks move
 * the triangle, ask for a new trace, and redo the layout if the running state or the processor has
 * changed. The trace fetches its readings from the processor while drawing, so the editor hands it
 * a processor and not values.
 */
#include "project/meters/editors/CorrelationMeterAudioProcessorEditor.h"

#include "platform/ui/Painter.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLLocalizedString.h"
#include "project/meters/CorrelationMeterAudioProcessor.h"

#include <QLabel>
#include <QPainterPath>

#include <cmath>

QBL_REGISTER_CLASS(CorrelationMeterAudioProcessorEditor, MeterAudioProcessorEditor);

namespace {

const QColor frameGrey = QColor::fromRgbF(0.33f, 0.33f, 0.33f, 1);
constexpr QSizeF MinimumSize{160, 48};
constexpr QSizeF MaximumSize{480, 1024};

}  // namespace

void CorrelationMeterAudioProcessorEditorHistoryLayer::drawInContext(Painter& painter)
{
    const auto meter = processor();
    if (!meter)
        return;
    meter->copyValues(m_values.data());
    const QRectF b = bounds();
    // One reading is drawn per point of height, up to the 1024 that m_values holds.
    const int n = std::min(int(b.height()), 1024);
    // A line needs two points, and a height of 0 would otherwise reach the division below.
    if (n < 2)
        return;
    // The newest reading at the bottom edge, older ones one point higher each.
    QPainterPath path;
    for (int i = 0; i < n; ++i) {
        // Maps -1 to the left edge and 1 to the right: in a layer 228 wide, a reading of 0 lands
        // at 114.
        const QPointF p(b.left() + (double(m_values[size_t(i)]) + 1) / 2 * b.width(), b.top() + i * b.height() / n);
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    painter.setAntialiasing(true);
    painter.strokePath(path, QColor(0, 255, 0), 1);
}

CorrelationMeterAudioProcessorEditor::~CorrelationMeterAudioProcessorEditor()
{
    // Shared ownership can keep the layer alive after the editor, so its plain pointer back to the
    // editor is cleared here.
    if (m_frameLayer)
        m_frameLayer->setDelegate(nullptr);
}

std::shared_ptr<CorrelationMeterAudioProcessor> CorrelationMeterAudioProcessorEditor::correlationMeter() const
{
    return std::dynamic_pointer_cast<CorrelationMeterAudioProcessor>(processor());
}

QWidget* CorrelationMeterAudioProcessorEditor::loadView()
{
    auto* view = new MeterAudioProcessorEditorView;
    view->resize(240, 120);
    m_traceView = new LayerHostWidget(view);
    view->setFillWidget(m_traceView);
    m_notStereoText = new QLabel(QBLLocalizedString(QStringLiteral("CorrelationMeterAudioProcessorEditor_notStereo")), view);
    m_notStereoText->setAlignment(Qt::AlignCenter);
    m_notStereoText->setStyleSheet(QStringLiteral("color: rgb(170, 170, 170);"));
    makeConfigureButton(view);
    return view;
}

void CorrelationMeterAudioProcessorEditor::setView(QWidget* view)
{
    MeterAudioProcessorEditor::setView(view);
    const QSizeF size = m_traceView->size();
    auto root = m_traceView->rootLayer();
    root->setFrame(QRectF(QPointF(), size));  // the host sets it only once shown

    m_frameLayer = GraphicsLayer::layer();
    // Starts 11 points up because the track with the triangle takes the strip below.
    m_frameLayer->setFrame(QRectF(6, 11, size.width() - 12, size.height() - 11));
    m_frameLayer->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    m_frameLayer->setNeedsDisplayOnBoundsChange(true);
    m_frameLayer->setBorderColor(frameGrey);
    m_frameLayer->setBorderWidth(1);
    m_frameLayer->setCornerRadius(2);
    m_frameLayer->setMasksToBounds(true);
    m_frameLayer->setDelegate(this);
    m_frameLayer->setNeedsDisplay();
    root->addSublayer(m_frameLayer);

    m_historyLayer = std::make_shared<CorrelationMeterAudioProcessorEditorHistoryLayer>();
    m_historyLayer->setFrame(QRectF(QPointF(), m_frameLayer->bounds().size()));
    m_historyLayer->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    m_historyLayer->setNeedsDisplayOnBoundsChange(true);
    m_historyLayer->setProcessor(correlationMeter());
    m_frameLayer->addSublayer(m_historyLayer);

    m_track = GraphicsLayer::layer();
    // Spans the inside of the frame's border: the frame starts at 6 with a border of 1, hence 7
    // and a width smaller by 14.
    m_track->setFrame(QRectF(7, 0, size.width() - 14, 11));
    m_track->setAutoresizingMask(kCALayerWidthSizable | kCALayerMaxYMargin);
    m_indicatorLayer = ShapeLayer::layer();
    m_indicatorLayer->setBounds(QRectF(0, 0, 13, 13));
    // With the anchor at the middle of the low edge, the layer's x position is the x of the
    // triangle's tip.
    m_indicatorLayer->setAnchorPoint({0.5, 0});
    QPainterPath triangle;
    triangle.addPolygon(QPolygonF({{0, 0.5}, {13, 0.5}, {6.5, 10.5}}));
    triangle.closeSubpath();
    m_indicatorLayer->setPath(triangle);
    m_indicatorLayer->setFillColor(QColor(0, 255, 0));
    m_indicatorLayer->setStrokeColor(Qt::black);
    m_track->addSublayer(m_indicatorLayer);
    root->addSublayer(m_track);

    const auto meter = correlationMeter();
    const QSizeF stored = meter ? QSizeF(meter->width(), meter->height()) : QSizeF();
    // Never stored (0): the size the view was made with.
    const double width = stored.width() > 0 ? stored.width() : view->width();
    const double height = stored.height() > 0 ? stored.height() : view->height();
    view->resize(qRound(limitedSize(width, MinimumSize.width(), MaximumSize.width())),
                 qRound(limitedSize(height, MinimumSize.height(), MaximumSize.height())));
    // The view must have its final size by now, because the layout copies it to the notice and to
    // the container.
    updateLayout();
    update();
}

void CorrelationMeterAudioProcessorEditor::drawLayer(GraphicsLayer& layer, Painter& painter)
{
    // The 0 line of the trace, one device pixel wide.
    const QRectF b = layer.bounds();
    // At a contents scale of 2 this is half a point.
    const double width = 1 / painter.contentsScale();
    painter.fillRect(QRectF(std::round(b.center().x()), b.top(), width, b.height()), frameGrey);
}

void CorrelationMeterAudioProcessorEditor::updateLayout()
{
    if (!isViewLoaded())
        return;
    const auto meter = correlationMeter();
    const bool running = meter && meter->isRunning();
    // update() compares this record with the processor's state to decide whether a new layout is
    // due.
    m_laidOutRunning = running;
    m_traceView->setHidden(!running);
    m_notStereoText->setHidden(running);
    m_notStereoText->setGeometry(view()->rect());
    if (m_historyLayer)
        m_historyLayer->setProcessor(meter);
    applyContainerSize();
}

void CorrelationMeterAudioProcessorEditor::applyContainerSize()
{
    const QSizeF size(view()->size());
    // A popover takes the size alone; a panel also gets the limits, set before the size so that
    // they already hold when it is applied.
    if (const auto shown = popover()) {
        shown->setContentSize(size);
    } else if (const auto window = panel()) {
        window->setResizable(true);
        window->setContentMinSize(MinimumSize);
        window->setContentMaxSize(MaximumSize);
        window->setContentSize(size);
    }
}

void CorrelationMeterAudioProcessorEditor::containerDidChange()
{
    MeterAudioProcessorEditor::containerDidChange();
    // The container can change before there is a view to take the size from.
    if (isViewLoaded())
        applyContainerSize();
}

void CorrelationMeterAudioProcessorEditor::update()
{
    if (!isViewLoaded() || !m_indicatorLayer)
        return;
    const auto meter = correlationMeter();
    const bool running = meter && meter->isRunning();
    // Catches a start, a stop or a change of processor since the last layout, so that the notice
    // and the trace follow without a call from outside.
    if (int(running) != m_laidOutRunning || (m_historyLayer && m_historyLayer->processor() != meter))
        updateLayout();
    const float v = meter ? meter->newestValue() : 0.0f;
    // On a track 226 wide, a reading of 0.5 puts the tip at 0.75 * 226 = 169.5. Without a
    // processor the reading counts as 0 and the tip stands in the middle.
    m_indicatorLayer->setPosition({(double(v) + 1) / 2 * m_track->bounds().width(), 0});
    m_historyLayer->setNeedsDisplay();
}

void CorrelationMeterAudioProcessorEditor::windowDidResize(Panel& panel)
{
    // Sizes are stored only while the user drags the panel's edge, so those set by
    // applyContainerSize() do not overwrite the stored ones.
    if (!panel.isInLiveResize())
        return;
    if (const auto meter = processor()) {
        meter->setValue(float(view()->width()), QStringLiteral("width"));
        meter->setValue(float(view()->height()), QStringLiteral("height"));
    }
}

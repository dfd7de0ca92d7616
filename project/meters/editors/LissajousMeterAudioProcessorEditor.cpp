/*
 * Square scope displays for two meters, each a fixed graticule with a live trace over it. loadView
 * makes the widgets, setView builds the layers on them and gives the trace a source callback, and
 * each timer tick of the base class then marks the trace for redisplay. The callback asks for the
 * processor on every call, so a swapped processor needs no rewiring. The Lissajous editor also
 * takes its side length from the processor and shows a notice instead of the scope while the meter
 * isn't running.
 */
#include "project/meters/editors/LissajousMeterAudioProcessorEditor.h"

#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLLocalizedString.h"
#include "project/meters/LissajousMeterAudioProcessor.h"
#include "project/meters/SpatialMeterAudioProcessor.h"

#include <QLabel>

QBL_REGISTER_CLASS(LissajousMeterAudioProcessorEditor, MeterAudioProcessorEditor);
// The base class's setView looks this up as the editor's class name plus "ConfigureContent", so
// the two names have to change together.
QBL_REGISTER_CLASS(LissajousMeterAudioProcessorEditorConfigureContent, MeterConfigureContent);
QBL_REGISTER_CLASS(SpatialMeterAudioProcessorEditor, MeterAudioProcessorEditor);
QBL_REGISTER_CLASS(SpatialMeterAudioProcessorEditorConfigureContent, MeterConfigureContent);

namespace {

constexpr double MinimumSide = 64;
constexpr double MaximumSide = 480;
constexpr double DefaultSide = 200;  // before a size is stored
constexpr double SpatialSide = 200;

// For panels; in a popover the callers just set the content size.
void limitPanel(Panel& panel)
{
    panel.setResizable(true);
    panel.setContentMinSize({MinimumSide, MinimumSide});
    panel.setContentMaxSize({MaximumSide, MaximumSide});
}

// Graticule below, trace above, both filling the host's root.
std::shared_ptr<ScopeTraceLayer> buildScope(LayerHostWidget& host, GraphicsLayer& parent)
{
    // Read once from the parent's present bounds, so the parent needs its frame before this is
    // called.
    const QRectF frame(QPointF(), parent.bounds().size());
    auto graticule = std::make_shared<ScopeGraticuleLayer>();
    graticule->setFrame(frame);
    // Requested once, here; the editors' update() marks only the trace.
    graticule->setNeedsDisplay();
    parent.addSublayer(graticule);
    auto trace = std::make_shared<ScopeTraceLayer>();
    trace->setFrame(frame);
    parent.addSublayer(trace);
    (void)host;
    return trace;
}

QLabel* noticeLabel(QWidget* parent)
{
    auto* label = new QLabel(QBLLocalizedString(QStringLiteral("LissajousMeterAudioProcessorEditor_notStereo")), parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: rgb(170, 170, 170);"));
    return label;
}

}  // namespace

// Null when no processor is set or when it is of another type; callers treat both alike.
std::shared_ptr<LissajousMeterAudioProcessor> LissajousMeterAudioProcessorEditor::lissajousMeter() const
{
    return std::dynamic_pointer_cast<LissajousMeterAudioProcessor>(processor());
}

QWidget* LissajousMeterAudioProcessorEditor::loadView()
{
    auto* view = new MeterAudioProcessorEditorView;
    view->resize(200, 200);
    m_meterView = new LayerHostWidget(view);
    // Sizes the host at once, so setView can already read a real size from it.
    view->setFillWidget(m_meterView);
    m_notStereoText = noticeLabel(view);
    makeConfigureButton(view);
    return view;
}

void LissajousMeterAudioProcessorEditor::setView(QWidget* view)
{
    MeterAudioProcessorEditor::setView(view);
    auto root = m_meterView->rootLayer();
    root->setFrame(QRectF(QPointF(), QSizeF(m_meterView->size())));  // the host sets it only once shown
    m_maskLayer = GraphicsLayer::layer();
    m_maskLayer->setFrame(QRectF(QPointF(), root->bounds().size()));
    m_maskLayer->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    root->addSublayer(m_maskLayer);
    // The scope goes inside the mask layer, not the root, so updateLayout hides graticule and
    // trace with one call.
    m_traceLayer = buildScope(*m_meterView, *m_maskLayer);
    // The guarded pointer turns null if the editor goes first, and the callback then reports no
    // data. The two outputs are written only when there is data to return.
    m_traceLayer->setSource([editor = QPointer<LissajousMeterAudioProcessorEditor>(this)](size_t* floats,
                                                                                        bool* segments) -> const float* {
        const auto meter = editor ? editor->lissajousMeter() : nullptr;
        if (!meter)
            return nullptr;
        const std::vector<float>& xy = meter->xyCoordinates();
        const QString type = meter->displayType();
        if (type != QLatin1String("xy") && type != QLatin1String("vector") && type != QLatin1String("stereo")
            && type != QLatin1String("invertedStereo"))
            return nullptr;  // an unknown display type draws nothing
        *floats = xy.size();
        *segments = type == QLatin1String("stereo") || type == QLatin1String("invertedStereo");
        return xy.data();
    });
    updateLayout();
}

void LissajousMeterAudioProcessorEditor::updateLayout()
{
    if (!isViewLoaded())
        return;
    const auto meter = lissajousMeter();
    const bool running = meter && meter->isRunning();
    // update() compares against this and the type below to decide whether a new layout is due.
    m_laidOutRunning = running;
    m_laidOutType = meter ? meter->displayType() : QString();
    const double stored = meter ? meter->size() : 0;
    // A zero, negative or NaN size falls back to the default 200; others are clamped, so 30 gives
    // 64 and 600 gives 480.
    const double side = limitedSize(stored > 0 ? stored : DefaultSide, MinimumSide, MaximumSide);
    view()->resize(qRound(side), qRound(side));
    m_maskLayer->setHidden(!running);
    m_notStereoText->setHidden(running);
    // Follows the resize above, so the notice covers the new square.
    m_notStereoText->setGeometry(view()->rect());
    if (const auto shown = popover()) {
        shown->setContentSize({side, side});
    } else if (const auto window = panel()) {
        limitPanel(*window);
        window->setContentSize({side, side});
    }
}

void LissajousMeterAudioProcessorEditor::containerDidChange()
{
    MeterAudioProcessorEditor::containerDidChange();
    updateLayout();
}

void LissajousMeterAudioProcessorEditor::update()
{
    if (!isViewLoaded() || !m_traceLayer)
        return;
    const auto meter = lissajousMeter();
    // A start, a stop or a newly picked display type is noticed here, at the next tick. Without a
    // meter the type isn't compared and only the running state counts.
    if (int(meter && meter->isRunning()) != m_laidOutRunning || (meter && meter->displayType() != m_laidOutType))
        updateLayout();
    m_traceLayer->setNeedsDisplay();
}

QSizeF LissajousMeterAudioProcessorEditor::windowWillResize(Panel&, QSizeF proposedSize)
{
    // The width leads and the proposed height is ignored: 300 by 250 becomes 300 by 300.
    return QSizeF(proposedSize.width(), proposedSize.width());
}

void LissajousMeterAudioProcessorEditor::windowDidResize(Panel& panel)
{
    // Only a live resize is stored. updateLayout sizes the panel too, and writing that back would
    // replace the stored size with the clamped or default one.
    if (!panel.isInLiveResize())
        return;
    if (const auto meter = processor())
        meter->setValue(float(view()->width()), QStringLiteral("size"));
}

QList<MeterConfigureContent::Option> LissajousMeterAudioProcessorEditorConfigureContent::options() const
{
    // The trace source draws nothing for a type it doesn't list, so a new value has to be added
    // there as well.
    return {{QStringLiteral("displayType"), {"stereo", "invertedStereo", "xy", "vector"}}};
}

// --- spatial -------------------------------------------------------------

QWidget* SpatialMeterAudioProcessorEditor::loadView()
{
    auto* view = new MeterAudioProcessorEditorView;
    view->resize(int(SpatialSide), int(SpatialSide));
    m_meterView = new LayerHostWidget(view);
    view->setFillWidget(m_meterView);
    makeConfigureButton(view);
    return view;
}

void SpatialMeterAudioProcessorEditor::setView(QWidget* view)
{
    MeterAudioProcessorEditor::setView(view);
    // buildScope reads the root's bounds, so the frame comes first.
    m_meterView->rootLayer()->setFrame(QRectF(QPointF(), QSizeF(m_meterView->size())));
    m_traceLayer = buildScope(*m_meterView, *m_meterView->rootLayer());
    m_traceLayer->setSource([editor = QPointer<SpatialMeterAudioProcessorEditor>(this)](size_t* floats,
                                                                                       bool* segments) -> const float* {
        // The reported length counts floats, not segments: a SegmentCount of 10 would give 40.
        const auto meter = editor ? std::dynamic_pointer_cast<SpatialMeterAudioProcessor>(editor->processor()) : nullptr;
        if (!meter)
            return nullptr;
        *floats = 4 * SpatialMeterAudioProcessor::SegmentCount;
        *segments = true;
        return meter->coordinates();
    });
    // A container set before the view was loaded made this return early, so the sizing is caught
    // up here.
    containerDidChange();
}

void SpatialMeterAudioProcessorEditor::containerDidChange()
{
    MeterAudioProcessorEditor::containerDidChange();
    if (!isViewLoaded())
        return;
    // The view's own size is used; unlike the Lissajous editor, no stored size is read.
    const QSizeF size(view()->size());
    if (const auto shown = popover()) {
        shown->setContentSize(size);
    } else if (const auto window = panel()) {
        limitPanel(*window);
        window->setContentSize(size);
    }
}

void SpatialMeterAudioProcessorEditor::update()
{
    // The timer starts with the processor, so ticks can come before setView has built the layer.
    if (m_traceLayer)
        m_traceLayer->setNeedsDisplay();
}

/*
 * Shows the spectrogram processor's bitmap over a frequency and time grid, and offers its
 * settings. buildLayers creates the layers once; after that the ruler and the grid call back into
 * the editor for layout and drawing, while the trace layer fetches the bitmap itself whenever it
 * is redrawn. update() only requests that redraw. Labels and grid lines both go through
 * positionForFrequency, which keeps them aligned.
 */
#include "project/meters/editors/SpectrogramAudioProcessorEditor.h"

#include "platform/ui/Painter.h"
#include "project/core/QBLLocalizedString.h"
#include "project/meters/SpectrogramAudioProcessor.h"

#include <QFormLayout>
#include <QPainter>
#include <QSlider>

#include <cmath>

QBL_REGISTER_CLASS(SpectrogramAudioProcessorEditor, MeterAudioProcessorEditor);
QBL_REGISTER_CLASS(SpectrogramAudioProcessorEditorConfigureContent, MeterConfigureContent);

namespace {

// Logarithm of the frequency at fraction 0; positionForFrequency subtracts it from both the
// frequency's and the Nyquist frequency's.
constexpr double Log10F0 = 1.3139035289701677;

// Draws the processor's picture, scaled without smoothing.
class SpectrogramTrace : public GraphicsLayer {
public:
    // Weak, so the layer does not keep a removed processor alive; it then draws nothing.
    std::weak_ptr<SpectrogramAudioProcessor> processor;
    void drawInContext(Painter& painter) override
    {
        const auto meter = processor.lock();
        if (!meter)
            return;
        const QSize size = meter->bitmapSize();
        const std::vector<uint16_t> pixels = meter->bitmap();
        // Size and pixels come from two separate calls, so they are checked against each other: a
        // shorter buffer would make the copy below read past its end. A pixel is four 16-bit
        // values, so a row of 64 columns is 256 values or 512 bytes.
        if (size.isEmpty() || pixels.size() != size_t(size.width()) * size_t(size.height()) * 4)
            return;
        // Row 0 is the lowest band: it goes to the bottom of the upright image.
        QImage image(size, QImage::Format_RGBA64);
        for (int row = 0; row < size.height(); ++row)
            std::memcpy(image.scanLine(size.height() - 1 - row), pixels.data() + size_t(row) * size_t(size.width()) * 4,
                        size_t(size.width()) * 8);
        painter.qpainter().setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(bounds(), image);
    }
};

}  // namespace

SpectrogramAudioProcessorEditor::~SpectrogramAudioProcessorEditor()
{
    // The layers are shared with the host's tree and may outlive the editor, so they must not keep
    // calling it. The trace draws itself and has no delegate.
    for (const auto& layer : {m_grid, m_verticalRuler})
        if (layer)
            layer->setDelegate(nullptr);
}

std::shared_ptr<SpectrogramAudioProcessor> SpectrogramAudioProcessorEditor::spectrogram() const
{
    return std::dynamic_pointer_cast<SpectrogramAudioProcessor>(processor());
}

// The result is not clamped: it is negative below the axis and above 1 beyond the Nyquist
// frequency. With a Nyquist frequency of 24000, 1000 Hz gives (3 - 1.314) / (4.380 - 1.314), about
// 0.55. Without a usable Nyquist frequency everything falls to 0.
double SpectrogramAudioProcessorEditor::positionForFrequency(double frequency) const
{
    const auto meter = spectrogram();
    const float nyquist = meter ? float(meter->nyquist()) : 0.0f;
    if (!(nyquist > 0))
        return 0;
    return float(std::log10(frequency) - Log10F0) / float(std::log10(double(nyquist)) - Log10F0);
}

// Layer y grows upwards, so the strip at h - 24 is the top one, under the buttons. A host of 400 x
// 240 gives a grid of 352 x 216 at (24, 0) and a trace of 350 x 214. The masks keep these margins
// when the root is resized.
void SpectrogramAudioProcessorEditor::buildLayers(GraphicsLayer& root, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    auto horizontal = GraphicsLayer::layer();
    horizontal->setFrame(QRectF(24, h - 24, w - 48, 24));
    horizontal->setAutoresizingMask(kCALayerWidthSizable | kCALayerMinYMargin);
    root.addSublayer(horizontal);

    m_verticalRuler = GraphicsLayer::layer();
    m_verticalRuler->setFrame(QRectF(0, 0, 24, h - 24));
    m_verticalRuler->setAutoresizingMask(kCALayerHeightSizable | kCALayerMaxXMargin);
    m_verticalRuler->setDelegate(this);
    // Exactly three labels may remain after a rebuild, since layoutSublayersOfLayer indexes a
    // table of three frequencies with them.
    m_labels.clear();
    for (const char* text : {"100", "1k", "10k"}) {
        m_labels.push_back(labelLayer(QString::fromLatin1(text), TextLayer::Alignment::Right));
        m_verticalRuler->addSublayer(m_labels.back());
    }
    m_verticalRuler->setNeedsLayout();
    root.addSublayer(m_verticalRuler);

    m_grid = GraphicsLayer::layer();
    m_grid->setFrame(QRectF(24, 0, w - 48, h - 24));
    m_grid->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    // The lines depend on the height, so they are drawn anew instead of being stretched.
    m_grid->setNeedsDisplayOnBoundsChange(true);
    m_grid->setBorderColor(gridGrey());
    m_grid->setBorderWidth(1);
    m_grid->setCornerRadius(2);
    m_grid->setDelegate(this);
    m_grid->setNeedsDisplay();
    root.addSublayer(m_grid);

    auto trace = std::make_shared<SpectrogramTrace>();
    trace->processor = spectrogram();
    trace->setFrame(QRectF(25, 1, w - 50, h - 26));  // one point inside the grid's border
    trace->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    m_trace = trace;
    root.addSublayer(m_trace);
}

void SpectrogramAudioProcessorEditor::layoutSublayersOfLayer(GraphicsLayer& layer)
{
    if (&layer != m_verticalRuler.get())
        return;
    const double h = layer.bounds().height();
    const double frequencies[] = {100, 1000, 10000};
    // Label i belongs to frequency i, so both lists must keep the same order.
    for (size_t i = 0; i < m_labels.size(); ++i)
        m_labels[i]->setPosition(QPointF(12, std::round(positionForFrequency(frequencies[i]) * h)));
}

std::vector<double> SpectrogramAudioProcessorEditor::gridLines() const
{
    if (!m_grid)
        return {};
    return logarithmicGrid([this](double f) { return positionForFrequency(f); }, m_grid->bounds().height());
}

void SpectrogramAudioProcessorEditor::drawLayer(GraphicsLayer& layer, Painter& painter)
{
    if (&layer != m_grid.get())
        return;
    const QRectF b = layer.bounds();
    // One device pixel wide and centred on it: at scale 2 the width is 0.5 and the offset 0.25, so
    // y = 118.8 is drawn at 118.25.
    const double hairline = 1 / painter.contentsScale();
    const double offset = 0.5 / painter.contentsScale();
    for (double y : gridLines())
        if (y >= 0 && y <= b.height())
            painter.strokeLine(QPointF(0, std::trunc(y) + offset), QPointF(b.width(), std::trunc(y) + offset), gridGrey(), hairline);
    // The picture's time in quarters.
    for (int j = 1; j <= 3; ++j) {
        const double x = std::trunc(j * b.width() / 4) + 0.5;
        painter.strokeLine(QPointF(x, 0), QPointF(x, b.height()), gridGrey(), hairline);
    }
}

void SpectrogramAudioProcessorEditor::update()
{
    if (m_trace) {
        // The editor's processor can differ from the one known when the layers were built. The
        // static cast holds because buildLayers stores nothing but a SpectrogramTrace in m_trace.
        if (auto trace = std::static_pointer_cast<SpectrogramTrace>(m_trace); trace->processor.lock() != spectrogram())
            trace->processor = spectrogram();
        m_trace->setNeedsDisplay();
    }
}

void SpectrogramAudioProcessorEditor::pause()
{
    if (const auto meter = spectrogram())
        meter->setPaused(!meter->isPaused());
}

void SpectrogramAudioProcessorEditor::clear()
{
    if (const auto meter = spectrogram())
        meter->clear();
    // Requests the redraw here instead of waiting for the next update.
    update();
}

QList<MeterConfigureContent::Option> SpectrogramAudioProcessorEditorConfigureContent::options() const
{
    return {{QStringLiteral("speed"), {"verySlow", "slow", "medium", "fast", "veryFast"}},
            {QStringLiteral("resolution"), {"1/3oct", "1/6oct", "1/12oct", "1/24oct", "1/48oct"}}};
}

QWidget* SpectrogramAudioProcessorEditorConfigureContent::loadView()
{
    QWidget* view = MeterConfigureContent::loadView();
    m_gainSlider = new QSlider(Qt::Horizontal, view);
    m_gainSlider->setObjectName(QStringLiteral("gainSlider"));
    m_gainSlider->setRange(-24, 48);
    connect(m_gainSlider, &QSlider::valueChanged, this, [this](int value) {
        if (const auto processor = editor() ? editor()->processor() : nullptr)
            processor->setValue(float(value), QStringLiteral("gain"));
    });
    // Relies on the base class's view having a form layout.
    qobject_cast<QFormLayout*>(view->layout())->addRow(QBLLocalizedString(className() + QStringLiteral("_gain")), m_gainSlider);
    return view;
}

void SpectrogramAudioProcessorEditorConfigureContent::setView(QWidget* view)
{
    MeterConfigureContent::setView(view);
    const auto processor = editor() ? editor()->processor() : nullptr;
    if (m_gainSlider && processor) {
        // Showing the stored gain must not write it back: 3.4 would otherwise be replaced by the
        // slider's whole 3.
        const QSignalBlocker block(m_gainSlider);
        const float gain = processor->valueForParameterKey(QStringLiteral("gain")).toFloat();
        // Rounding an infinite or NaN gain has no defined result, so 0 is shown; the slider itself
        // limits values to its range.
        m_gainSlider->setValue(std::isfinite(gain) ? int(std::lround(gain)) : 0);
    }
}

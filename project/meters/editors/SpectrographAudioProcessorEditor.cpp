/*
 * Draws the spectrograph processor's band magnitudes as a stepped line over a frequency and level
 * grid. The editor is the delegate of the rulers, the grid and the trace, so layout and drawing
 * requests arrive in two methods that tell the layers apart by address. A redraw of the trace
 * reads the magnitudes, turns them into points with staircase() and strokes them. Labels, grid
 * lines and steps share positionForFrequency, so they agree on the horizontal axis.
 */
#include "project/meters/editors/SpectrographAudioProcessorEditor.h"

#include "platform/ui/Painter.h"
#include "project/meters/SpectrographAudioProcessor.h"

#include <QPainterPath>

#include <cmath>

QBL_REGISTER_CLASS(SpectrographAudioProcessorEditor, MeterAudioProcessorEditor);
QBL_REGISTER_CLASS(SpectrographAudioProcessorEditorConfigureContent, MeterConfigureContent);

namespace {

constexpr double Log10Of20 = 1.3010299956639813;

}  // namespace

SpectrographAudioProcessorEditor::~SpectrographAudioProcessorEditor()
{
    // The trace is included because here the editor draws it too. Entries are null if buildLayers
    // never ran.
    for (const auto& layer : {m_grid, m_trace, m_horizontalRuler, m_verticalRuler})
        if (layer)
            layer->setDelegate(nullptr);
}

std::shared_ptr<SpectrographAudioProcessor> SpectrographAudioProcessorEditor::spectrograph() const
{
    return std::dynamic_pointer_cast<SpectrographAudioProcessor>(processor());
}

// Frequency 0 is caught because its logarithm is minus infinity. Other frequencies below 20 Hz
// give negative fractions, which the drawing code skips. With a Nyquist frequency of 24000, 1000
// Hz lies at (3 - 1.301) / (4.380 - 1.301), about 0.55 of the width.
double SpectrographAudioProcessorEditor::positionForFrequency(double frequency) const
{
    const auto meter = spectrograph();
    const double nyquist = meter ? meter->nyquist() : 0;
    if (!(nyquist > 0) || frequency == 0)
        return 0;
    return float(std::log10(frequency) - Log10Of20) / float(std::log10(nyquist) - Log10Of20);
}

// -96 is not a lower limit here: 0.00001 gives -100, and staircase() does the clamping.
double SpectrographAudioProcessorEditor::levelForValue(double value)
{
    return value == 0 ? -96 : 20 * std::log10(value);
}

void SpectrographAudioProcessorEditor::buildLayers(GraphicsLayer& root, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    m_horizontalRuler = GraphicsLayer::layer();
    m_horizontalRuler->setFrame(QRectF(24, h - 24, w - 48, 24));
    m_horizontalRuler->setAutoresizingMask(kCALayerWidthSizable | kCALayerMinYMargin);
    m_horizontalRuler->setDelegate(this);
    // A rebuild must start from empty lists, because layout indexes tables of three entries by
    // label number.
    m_frequencyLabels.clear();
    for (const char* text : {"100", "1k", "10k"}) {
        m_frequencyLabels.push_back(labelLayer(QString::fromLatin1(text), TextLayer::Alignment::Center));
        m_horizontalRuler->addSublayer(m_frequencyLabels.back());
    }
    m_horizontalRuler->setNeedsLayout();
    root.addSublayer(m_horizontalRuler);

    m_verticalRuler = GraphicsLayer::layer();
    m_verticalRuler->setFrame(QRectF(0, 0, 24, h - 24));
    m_verticalRuler->setAutoresizingMask(kCALayerHeightSizable | kCALayerMaxXMargin);
    m_verticalRuler->setDelegate(this);
    m_levelLabels.clear();
    for (const char* text : {"24", "48", "72"}) {
        m_levelLabels.push_back(labelLayer(QString::fromLatin1(text), TextLayer::Alignment::Right));
        m_verticalRuler->addSublayer(m_levelLabels.back());
    }
    m_verticalRuler->setNeedsLayout();
    root.addSublayer(m_verticalRuler);

    m_grid = GraphicsLayer::layer();
    m_grid->setFrame(QRectF(24, 0, w - 48, h - 24));
    m_grid->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    m_grid->setNeedsDisplayOnBoundsChange(true);
    m_grid->setBorderColor(gridGrey());
    m_grid->setBorderWidth(1);
    m_grid->setCornerRadius(2);
    m_grid->setDelegate(this);
    m_grid->setNeedsDisplay();
    root.addSublayer(m_grid);

    m_trace = GraphicsLayer::layer();
    m_trace->setFrame(m_grid->frame());
    m_trace->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    // Cuts off what staircase() places outside the plot: its start left of the edge and levels
    // above 0 dB.
    m_trace->setMasksToBounds(true);
    m_trace->setDelegate(this);
    root.addSublayer(m_trace);
}

void SpectrographAudioProcessorEditor::layoutSublayersOfLayer(GraphicsLayer& layer)
{
    if (&layer == m_horizontalRuler.get()) {
        const double w = layer.bounds().width();
        const double frequencies[] = {100, 1000, 10000};
        for (size_t i = 0; i < m_frequencyLabels.size(); ++i)
            m_frequencyLabels[i]->setPosition(QPointF(std::round(w * positionForFrequency(frequencies[i])), 8.5));
    } else if (&layer == m_verticalRuler.get()) {
        const double h = layer.bounds().height();
        // Height fractions of -24, -48 and -72 dB, in the order of the labels, which leave out the
        // minus sign. At a height of 216 the first stands at 162.5, level with its grid line.
        const double fractions[] = {0.75, 0.5, 0.25};
        for (size_t i = 0; i < m_levelLabels.size(); ++i)
            m_levelLabels[i]->setPosition(QPointF(12, std::trunc(fractions[i] * h) + 0.5));
    }
}

std::vector<double> SpectrographAudioProcessorEditor::gridLines() const
{
    if (!m_grid)
        return {};
    return logarithmicGrid([this](double f) { return positionForFrequency(f); }, m_grid->bounds().width());
}

QPolygonF SpectrographAudioProcessorEditor::staircase(const std::vector<float>& magnitudes, QSizeF size) const
{
    const auto meter = spectrograph();
    const size_t n = magnitudes.size();
    // A resolution of 0 would divide by zero below.
    if (!meter || n == 0 || meter->resolutionValue() == 0)
        return {};
    const unsigned perOctave = meter->resolutionValue();
    auto x = [&](size_t i) {
        // The factor is the 96th root of 2, so 96 steps make an octave. With 3 bands per octave
        // each band advances 32 steps, a frequency ratio of about 1.26.
        const double lower = double(std::pow(1.0072464f, float(96 / perOctave * i))) * SpectrographAudioProcessor::BaseFrequency;
        return positionForFrequency(lower);
    };
    auto y = [&](size_t i) {
        const double db = std::max(levelForValue(magnitudes[i]), -96.0);
        // Maps -96 dB to 0 and 0 dB to the full height; -24 dB gives 72 / 96 or 0.75, matching the
        // grid.
        return (96 + db) / 96 * size.height();
    };
    QPolygonF line;
    // Starting a whole width to the left keeps the line's open end out of sight.
    double edge = -1;  // beyond the left edge
    double previousX = x(0);
    for (size_t i = 0; i < n; ++i) {
        // Bands meet midway between their positions, and the last one runs to the right edge.
        // previousX must still be band i's position here, so it moves on only afterwards. For
        // positions 0 and 0.2 and a width of 100 the points are (-100, y0), (10, y0), (10, y1),
        // (100, y1); the shared x makes the vertical riser.
        const double next = i + 1 < n ? (previousX + x(i + 1)) / 2 : 1.0;
        if (i + 1 < n)
            previousX = x(i + 1);
        line << QPointF(edge * size.width(), y(i)) << QPointF(next * size.width(), y(i));
        edge = next;
    }
    return line;
}

void SpectrographAudioProcessorEditor::drawLayer(GraphicsLayer& layer, Painter& painter)
{
    const QRectF b = layer.bounds();
    if (&layer == m_trace.get()) {
        const auto meter = spectrograph();
        if (!meter)
            return;
        const QPolygonF line = staircase(meter->magnitudes(), b.size());
        if (line.isEmpty())
            return;
        QPainterPath path;
        // The added polygon stays open, so no line runs back from the last point to the first.
        path.addPolygon(line);
        painter.setAntialiasing(true);
        painter.strokePath(path, QColor(0, 255, 0), 1);
        return;
    }
    if (&layer != m_grid.get())
        return;
    const double hairline = 1 / painter.contentsScale();
    // Half a device pixel, which centres the hairline on one pixel column.
    const double offset = 0.5 / painter.contentsScale();
    for (double x : gridLines())
        if (x >= 0 && x <= b.width())
            painter.strokeLine(QPointF(std::trunc(x) + offset, 0), QPointF(std::trunc(x) + offset, b.height()), gridGrey(), hairline);
    // -72, -48 and -24 dB.
    for (int j = 1; j <= 3; ++j) {
        const double y = std::trunc(j * 0.25 * b.height()) + 0.5;
        painter.strokeLine(QPointF(0, y), QPointF(b.width(), y), gridGrey(), hairline);
    }
}

void SpectrographAudioProcessorEditor::update()
{
    // No processor has to be exchanged here, since drawLayer asks for the current one each time.
    if (m_trace)
        m_trace->setNeedsDisplay();
}

void SpectrographAudioProcessorEditor::pause()
{
    if (const auto meter = spectrograph())
        meter->setPaused(!meter->isPaused());
}

void SpectrographAudioProcessorEditor::clear()
{
    if (const auto meter = spectrograph())
        meter->clear();
    update();
}

QList<MeterConfigureContent::Option> SpectrographAudioProcessorEditorConfigureContent::options() const
{
    // Choices run from slow to fast and from wide to narrow bands.
    return {{QStringLiteral("speed"), {"verySlow", "slow", "medium", "fast", "veryFast"}},
            {QStringLiteral("resolution"), {"1/3oct", "1/6oct", "1/12oct", "1/24oct", "1/48oct"}},
            {QStringLiteral("ballistics"), {"digital", "vu", "ppmTypeI", "ppmTypeII"}}};
}

/*
 * Builds and sizes the view that the spectral editors share, and computes their frequency grid.
 * loadView makes the layer host and the buttons; setView then restores the stored size and only
 * afterwards calls the subclass's buildLayers, which works from that size. applyContainerSize
 * passes the view's size out to the popover or panel, while windowDidResize carries the size the
 * user drags back to the processor.
 */
#include "project/meters/editors/SpectralMeterEditor.h"

#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLAudioProcessor.h"

#include <QFontDatabase>

#include <cmath>

namespace {

constexpr QSizeF MinimumSize{160, 64};
constexpr QSizeF MaximumSize{640, 640};
constexpr QSize DefaultSize{400, 240};

// On a logarithmic axis a decade's widest gap is its first, log10 2 or about 0.30 of the decade,
// so splitting starts once a decade is wider than about 332 points. Shared ends come out twice,
// such as 10 from both the first and the second decade.
void addLines(const std::function<double(double)>& position, double length, double start, double end,
              std::vector<double>& out)
{
    // A full decade steps by its start (lines at 1 to 10 times it), any other
    // interval by tenths.
    const double step = std::log10(end) == std::log10(start) + 1 ? start : (end - start) / 10;
    for (int i = 0; i < 10; ++i) {
        const double f = start + i * step;
        out.push_back(position(f) * length);
        if ((position(f + step) - position(f)) * length > 100)
            addLines(position, length, f, f + step, out);
    }
}

}  // namespace

// Positions are not limited to the axis: frequencies below its start give negative values, so the
// drawing code has to filter them.
std::vector<double> SpectralMeterEditor::logarithmicGrid(const std::function<double(double)>& position, double length)
{
    std::vector<double> out;
    for (int k = 0; k < 5; ++k)
        addLines(position, length, std::pow(10.0, k), std::pow(10.0, k + 1), out);
    return out;
}

std::shared_ptr<TextLayer> SpectralMeterEditor::labelLayer(const QString& string, TextLayer::Alignment alignment)
{
    auto label = TextLayer::layer();
    label->setFrame(QRectF(0, 0, 20, 13));
    label->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    label->setFontSize(10);
    label->setForegroundColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1));
    label->setString(string);
    label->setAlignmentMode(alignment);
    return label;
}

QWidget* SpectralMeterEditor::loadView()
{
    auto* view = new MeterAudioProcessorEditorView;
    view->resize(DefaultSize);
    m_host = new LayerHostWidget(view);
    view->setFillWidget(m_host);
    makeConfigureButton(view);
    m_clearButton = new MeterClearButton(view);
    m_pauseButton = new MeterPauseButton(view);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    // The list needs one common element type, hence the casts to the base class.
    for (PopoverButton* button : {static_cast<PopoverButton*>(m_clearButton), static_cast<PopoverButton*>(m_pauseButton)})
        button->resize(14, 14);
    connect(m_pauseButton, &QAbstractButton::clicked, this, [this] { pause(); });
    connect(m_clearButton, &QAbstractButton::clicked, this, [this] { clear(); });
    return view;
}

void SpectralMeterEditor::setView(QWidget* view)
{
    MeterAudioProcessorEditor::setView(view);
    const auto meter = processor();
    const double width = meter ? meter->valueForParameterKey(QStringLiteral("width")).toDouble() : 0;
    const double height = meter ? meter->valueForParameterKey(QStringLiteral("height")).toDouble() : 0;
    // Never stored (0): the size the view was made with.
    view->resize(qRound(limitedSize(width > 0 ? width : DefaultSize.width(), MinimumSize.width(), MaximumSize.width())),
                 qRound(limitedSize(height > 0 ? height : DefaultSize.height(), MinimumSize.height(), MaximumSize.height())));
    // Read only after the resize above, so that the layers start from the restored size.
    const QSizeF size(m_host->size());
    auto root = m_host->rootLayer();
    root->setFrame(QRectF(QPointF(), size));
    buildLayers(*root, size);
    // In the top strip, left of the configure button.
    m_clearButton->move(view->width() - 36, 4);
    m_pauseButton->move(view->width() - 54, 4);
    applyContainerSize();
}

void SpectralMeterEditor::applyContainerSize()
{
    const QSizeF size(view()->size());
    // A popover takes just a size; a panel also gets its limits, set before the size.
    if (const auto shown = popover()) {
        shown->setContentSize(size);
    } else if (const auto window = panel()) {
        window->setResizable(true);
        window->setContentMinSize(MinimumSize);
        window->setContentMaxSize(MaximumSize);
        window->setContentSize(size);
    }
}

void SpectralMeterEditor::containerDidChange()
{
    MeterAudioProcessorEditor::containerDidChange();
    // Without a loaded view there is no size to hand over; setView applies it later.
    if (isViewLoaded())
        applyContainerSize();
}

void SpectralMeterEditor::windowDidResize(Panel& panel)
{
    if (m_clearButton && view()) {
        m_clearButton->move(view()->width() - 36, 4);
        m_pauseButton->move(view()->width() - 54, 4);
    }
    // The buttons follow each resize, but only a live one is stored, so a size set by
    // applyContainerSize outside it leaves the stored values alone.
    if (!panel.isInLiveResize())
        return;
    if (const auto meter = processor()) {
        meter->setValue(float(view()->width()), QStringLiteral("width"));
        meter->setValue(float(view()->height()), QStringLiteral("height"));
    }
}

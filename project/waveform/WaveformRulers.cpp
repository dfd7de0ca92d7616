#include "project/waveform/WaveformRulers.h"

#include "platform/ui/Painter.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"

#include <QPainterPath>

namespace {

void observeTempoAndMeter(Workspace& workspace, const std::function<void(MetadataItem*)>& observe)
{
    for (const char* key : {"tempo", "meterNumerator"})
        if (const auto item = workspace.objectInMetadataForKey(QString::fromLatin1(key)))
            observe(item.get());
}

}  // namespace

// ---- time ruler

WaveformBar* WaveformHorizontalRuler::bar() const { return static_cast<WaveformBar*>(m_bar.data()); }

void WaveformHorizontalRuler::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    m_barObservations.clear();
    m_bar = bar;
    bindDocument(bar ? bar->document() : nullptr);
    if (bar) {
        m_barObservations.connect(bar, &WaveformBar::showRulerChanged, [this] { setNeedsDisplay(); });
        m_barObservations.connect(bar, &WaveformBar::showGridChanged, [this] { setNeedsDisplay(); });
        setViewWidthOfEveryWorkspace();
    }
    setNeedsDisplay();
}

void WaveformHorizontalRuler::setBounds(const QRectF& bounds)
{
    HorizontalRulerLayer::setBounds(bounds);
    setViewWidthOfEveryWorkspace();
    setNeedsDisplay();
}

void WaveformHorizontalRuler::setViewWidthOfEveryWorkspace()
{
    if (const auto document = boundDocument())
        for (const auto& ws : document->workspaces())
            ws->setWaveformDisplayViewWidth(bounds().width());
}

void WaveformHorizontalRuler::setStripColor(const QColor& color)
{
    m_stripColor = color;
    setNeedsDisplay();
}

void WaveformHorizontalRuler::workspaceInserted(Workspace& workspace)
{
    workspace.setWaveformDisplayViewWidth(bounds().width());
}

void WaveformHorizontalRuler::observeDocumentKeys(Document& document) { observe(&document, &Document::timeFormatChanged); }

void WaveformHorizontalRuler::observeCurrentWorkspaceKeys(Workspace& ws)
{
    observe(&ws, &Workspace::lengthChanged);
    observe(&ws, &Workspace::waveformDisplayLocationChanged);
    observe(&ws, &Workspace::waveformDisplayLengthChanged);
    observe(&ws, &Workspace::rulerGridOffsetChanged);
    observeTempoAndMeter(ws, [this](MetadataItem* item) { observe(item, &MetadataItem::valueChanged); });
}

void WaveformHorizontalRuler::drawInContext(Painter& painter)
{
    const WaveformBar* bar = this->bar();
    const auto ws = bar ? bar->currentWorkspace() : nullptr;
    setGrid(ws ? ws->grid().value_or(QList<GridLine>()) : QList<GridLine>());
    setRange(ws ? _NSDoubleRange{ws->waveformDisplayLocation(), ws->waveformDisplayLength()} : _NSDoubleRange{0, 0});
    setShowRuler(bar && bar->showRuler());
    setShowGrid(bar && bar->showGrid());
    const QRectF b = bounds();
    painter.fillRect(QRectF(0, b.bottom() - 24, b.width(), rulerFont().pointSizeF() + 8), m_stripColor);
    HorizontalRulerLayer::drawInContext(painter);
}

// ---- amplitude ruler

WaveformBar* WaveformVerticalRuler::bar() const { return static_cast<WaveformBar*>(m_bar.data()); }

void WaveformVerticalRuler::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    m_barObservations.clear();
    m_bar = bar;
    const auto document = bar ? bar->document() : nullptr;
    if (document)
        setRulerTextFormat(document->depthFormat());
    bindDocument(document);
    if (bar)
        for (auto signal : {&WaveformBar::showRulerChanged, &WaveformBar::showGridChanged, &WaveformBar::rectifiedChanged})
            m_barObservations.connect(bar, signal, [this] { setNeedsDisplay(); });
    setNeedsDisplay();
}

void WaveformVerticalRuler::setStripColors(const QColor& bottom, const QColor& top)
{
    m_stripBottom = bottom;
    m_stripTop = top;
    setNeedsDisplay();
}

void WaveformVerticalRuler::observeDocumentKeys(Document& document)
{
    Document* d = &document;
    modelObservations().connect(d, &Document::depthFormatChanged, [this, d] {
        setRulerTextFormat(d->depthFormat());
        modelChanged();
    });
}

void WaveformVerticalRuler::observeCurrentWorkspaceKeys(Workspace& ws)
{
    observe(&ws, &Workspace::waveformDisplayScalarChanged);
    observe(&ws, &Workspace::waveformDisplayZeroOffsetChanged);
}

void WaveformVerticalRuler::observeChannelKeys(Channel& channel) { observe(&channel, &Channel::abbreviationChanged); }

void WaveformVerticalRuler::drawInContext(Painter& painter)
{
    const WaveformBar* bar = this->bar();
    const auto ws = bar ? bar->currentWorkspace() : nullptr;
    const auto layer = ws ? ws->currentLayer() : nullptr;
    QStringList abbreviations;
    if (const auto arrangement = layer ? layer->arrangement() : nullptr)
        for (const auto& channel : arrangement->documentChannels())
            abbreviations << channel->abbreviation();
    setChannelAbbreviations(abbreviations);
    setZeroOffset(ws ? ws->waveformDisplayZeroOffset() : 0);
    setScalar(ws ? ws->waveformDisplayScalar() : 0);
    setShowRuler(bar && bar->showRuler());
    setShowGrid(bar && bar->showGrid());
    setRectified(bar && bar->rectified());

    const QRectF b = bounds();
    painter.save();
    painter.clipToRect(QRectF(0, 25, 14, b.height() - 50.5));
    QPainterPath strip;
    strip.addRect(QRectF(0, 0, 14, b.height()));
    painter.fillLinearGradient(strip, QPointF(0, 0), QPointF(0, b.height()), {m_stripBottom, m_stripTop});
    painter.restore();
    VerticalRulerLayer::drawInContext(painter);
}

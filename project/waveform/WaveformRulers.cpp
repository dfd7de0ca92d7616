/*
 * Ties the time and amplitude rulers to a bar: each setBar follows the bar, then binds its
 * document, and the observe hooks choose which model signals reach the ruler. Those signals end in
 * a redraw, so no drawing state is kept here beyond the amplitude ruler's text format and strip
 * colours. The time ruler also pushes its own width into the document's workspaces, when the bar
 * or bounds change and when a workspace is added.
 */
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

// A key the workspace has no metadata item for is skipped, so `observe` never receives null from
// here.
void observeTempoAndMeter(Workspace& workspace, const std::function<void(MetadataItem*)>& observe)
{
    for (const char* key : {"tempo", "meterNumerator"})
        if (const auto item = workspace.objectInMetadataForKey(QString::fromLatin1(key)))
            observe(item.get());
}

}  // namespace

// ---- time ruler

WaveformBar* WaveformHorizontalRuler::bar() const { return static_cast<WaveformBar*>(timelineBar()); }

void WaveformHorizontalRuler::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    followBar(bar);
    bindDocument(bar ? bar->document() : nullptr);
    // setBounds reaches just the document bound at that moment, so a newly bound one has to be
    // given the current width here.
    if (bar)
        setViewWidthOfEveryWorkspace();
    setNeedsDisplay();
}

void WaveformHorizontalRuler::setBounds(const QRectF& bounds)
{
    // The base must store the new bounds first, because the width passed on is read back from
    // bounds().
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

QRectF WaveformHorizontalRuler::stripRect() const
{
    const QRectF b = bounds();
    // With a 10-point font the strip is 18 high and ends 6 short of bounds().bottom().
    return QRectF(0, b.bottom() - 24, b.width(), rulerFont().pointSizeF() + 8);
}

// ---- amplitude ruler

WaveformBar* WaveformVerticalRuler::bar() const { return static_cast<WaveformBar*>(timelineBar()); }

void WaveformVerticalRuler::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    followBar(bar);
    const auto document = bar ? bar->document() : nullptr;
    // The observer reports later changes of depth format only, so the current one is taken over
    // before binding.
    if (document)
        setRulerTextFormat(document->depthFormat());
    bindDocument(document);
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
        // The format is replaced before the redraw is requested.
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

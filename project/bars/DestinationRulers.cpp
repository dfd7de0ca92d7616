/*
 * Keeps the rulers and selection read-outs of the destination bar current by observing its
 * document. Each setBar drops the old document's observations, takes the new bar and binds that
 * bar's document, and the observe hooks then connect signals of the document, its workspaces,
 * layers and channels. The rulers' workspace handlers compare the sender with the bar's
 * destination when a signal arrives, so they need no reconnecting when the destination moves. The
 * read-outs instead read the destination's selection afresh on each update and rebuild their
 * string from it and their own formatter.
 */
#include "project/bars/DestinationRulers.h"

#include "platform/ui/Painter.h"
#include "project/bars/DestinationBar.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/timeline/TimelineReadOuts.h"

#include <QPainterPath>

namespace {

// Without a bar the result is null, which equals no workspace's address, so the rulers' handlers
// then do nothing.
std::shared_ptr<Workspace> destinationWorkspaceOf(const DestinationBar* bar)
{
    return bar ? bar->destinationWorkspace() : nullptr;
}

}  // namespace

// ---- time ruler

DestinationBar* DestinationHorizontalRuler::bar() const { return static_cast<DestinationBar*>(timelineBar()); }

void DestinationHorizontalRuler::setBar(DestinationBar* bar)
{
    if (bar == this->bar())
        return;
    // The old document is let go while bar() still names the old bar; with a null bar the ruler
    // stays unbound after this.
    bindDocument(nullptr);
    followBar(bar);
    if (bar)
        bindDocument(bar->document());
    setNeedsDisplay();
}

void DestinationHorizontalRuler::setBounds(const QRectF& bounds)
{
    // No workspace's view width is written here: the waveform bar quantizes
    // and snaps by it, and the bar resized last would decide for it.
    HorizontalRulerLayer::setBounds(bounds);
    setNeedsDisplay();
}

QRectF DestinationHorizontalRuler::stripRect() const
{
    const QRectF b = bounds();
    // The strip is the last 24 points of the height: bounds 60 high give y from 36 to 60. Bounds
    // lower than 24 give a negative y, not a shorter strip.
    return QRectF(0, b.height() - 24, b.width(), 24);
}

void DestinationHorizontalRuler::observeDocumentKeys(Document& document)
{
    observe(&document, &Document::timeFormatChanged);
}

void DestinationHorizontalRuler::observeWorkspaceKeys(Workspace& workspace)
{
    Workspace* ws = &workspace;
    // Evaluated at each signal, not at connection time, so a workspace that becomes the
    // destination later is covered by the same connection.
    const auto ifDestination = [this, ws] {
        if (destinationWorkspaceOf(bar()).get() == ws)
            setNeedsDisplay();
    };
    for (auto signal : {&Workspace::lengthChanged, &Workspace::waveformDisplayLocationChanged,
                        &Workspace::waveformDisplayLengthChanged, &Workspace::rulerGridOffsetChanged})
        observations().connect(ws, signal, ifDestination);
    // Tempo and meter are metadata items with their own signal, not workspace properties; a key
    // without an item gets no connection.
    for (const char* key : {"tempo", "meterNumerator"})
        if (const auto item = ws->objectInMetadataForKey(QString::fromLatin1(key)))
            observations().connect(item.get(), &MetadataItem::valueChanged, ifDestination);
}

void DestinationHorizontalRuler::observeLayerKeys(Layer& layer) { observe(&layer, &Layer::destinationChanged); }

// ---- level ruler

namespace {

// One gradient for every level ruler.
QColor& stripBottom()
{
    // Returned by reference so that setStripColors can assign to it; being a function static, it
    // is created on first use.
    static QColor color = QColor::fromRgbF(0.83f, 0.83f, 0.83f, 1.0f);
    return color;
}

QColor& stripTop()
{
    static QColor color = QColor::fromRgbF(0.92f, 0.92f, 0.92f, 1.0f);
    return color;
}

}  // namespace

DestinationVerticalRuler::DestinationVerticalRuler() { setNeedsDisplayOnBoundsChange(true); }

DestinationBar* DestinationVerticalRuler::bar() const { return static_cast<DestinationBar*>(timelineBar()); }

void DestinationVerticalRuler::setBar(DestinationBar* bar)
{
    if (bar == this->bar())
        return;
    bindDocument(nullptr);
    followBar(bar);
    if (bar) {
        const auto document = bar->document();
        // The depth format is copied before binding because depthFormatChanged reports only later
        // changes. Without a document the previous format stays.
        if (document)
            setRulerTextFormat(document->depthFormat());
        bindDocument(document);
    }
    setNeedsDisplay();
}

// Asks for no redraw: the rulers read the pair through stripGradient, so a caller that wants the
// change shown at once must have them redrawn.
void DestinationVerticalRuler::setStripColors(const QColor& bottom, const QColor& top)
{
    stripBottom() = bottom;
    stripTop() = top;
}

std::pair<QColor, QColor> DestinationVerticalRuler::stripGradient() const { return {stripBottom(), stripTop()}; }

void DestinationVerticalRuler::observeDocumentKeys(Document& document)
{
    Document* d = &document;
    observations().connect(d, &Document::depthFormatChanged, [this, d] {
        // The format must be set before the redraw is requested, so that the labels are drawn in
        // the new one.
        setRulerTextFormat(d->depthFormat());
        setNeedsDisplay();
    });
}

void DestinationVerticalRuler::observeWorkspaceKeys(Workspace& workspace)
{
    Workspace* ws = &workspace;
    for (auto signal : {&Workspace::waveformDisplayScalarChanged, &Workspace::waveformDisplayZeroOffsetChanged})
        observations().connect(ws, signal, [this, ws] {
            if (destinationWorkspaceOf(bar()).get() == ws)
                setNeedsDisplay();
        });
}

void DestinationVerticalRuler::observeLayerKeys(Layer& layer) { observe(&layer, &Layer::destinationChanged); }

void DestinationVerticalRuler::observeChannelKeys(Channel& channel)
{
    observe(&channel, &Channel::abbreviationChanged);
}

// ---- read-outs

DestinationBar* DestinationLocationText::bar() const { return static_cast<DestinationBar*>(m_bar.data()); }

void DestinationLocationText::setBar(DestinationBar* bar)
{
    if (bar == this->bar())
        return;
    bindDocument(nullptr);
    m_bar = bar;
    const auto document = bar ? bar->document() : nullptr;
    bindDocument(document);
    // The formatter is filled before update() below, which formats the string with it. With no
    // document it keeps its last settings, and the selection reads as (0, 0).
    if (QBLTimeFormatter* f = formatter(); f && document)
        formatTimesOfDocument(*f, *document);
    update();
}

std::pair<double, double> DestinationLocationText::selection() const
{
    const auto ws = destinationWorkspaceOf(bar());
    if (!ws)
        return {0, 0};
    const _NSDoubleRange range = ws->selectionRange();
    // The second value is a length, not an end: a selection from 2 to 5 gives {2, 3}.
    return {range.location, range.length};
}

void DestinationLocationText::observeDocumentKeys(Document& document)
{
    Document* d = &document;
    // Order matters here: the formatter takes the new format first, then the bar lays out the
    // read-outs, and the text is rewritten last.
    observations().connect(d, &Document::timeFormatChanged, [this, d] {
        if (QBLTimeFormatter* f = formatter())
            f->setFormat(d->timeFormat());
        if (DestinationBar* b = bar())
            b->layoutLocationTexts();
        update();
    });
}

void DestinationLocationText::observeWorkspaceKeys(Workspace& workspace)
{
    // No test for the destination is needed as in the rulers: selection() asks for the destination
    // workspace itself, so a change in another one yields the same text.
    observe(&workspace, &Workspace::selectionRangeChanged);
}

void DestinationLocationText::observeLayerKeys(Layer& layer) { observe(&layer, &Layer::destinationChanged); }

void DestinationLocationText::observeChannelKeys(Channel& channel)
{
    Channel* c = &channel;
    // Edits can alter the layer's sample rate, so the formatter is brought up to date before the
    // text is rewritten. A channel without a layer leaves the rate alone.
    observations().connect(c, &Channel::editsChanged, [this, c] {
        if (const auto layer = c->layer())
            channelsChanged(*layer);
        update();
    });
}

void DestinationLocationText::channelsChanged(Layer& layer)
{
    // The rate follows the current layer, which need not be the destination; changes in other
    // layers must not overwrite it.
    if (!layer.isCurrent())
        return;
    if (QBLTimeFormatter* f = formatter())
        f->setSampleRate(layer.sampleRate());
}

// The three read-outs differ only in the part they request; each passes the whole selection.
void DestinationSelectionStartText::update()
{
    setString(selectionReadOutText(SelectionReadOut::Start, *timeFormatter(), selection()));
}

void DestinationSelectionEndText::update()
{
    setString(selectionReadOutText(SelectionReadOut::End, *timeFormatter(), selection()));
}

void DestinationSelectionLengthText::update()
{
    setString(selectionReadOutText(SelectionReadOut::Length, *timeFormatter(), selection()));
}

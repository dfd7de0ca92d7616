/*
 * Each read-out keeps its own state and rebuilds its whole string in update(). Attaching a bar
 * binds its document and loads the time formatter from it; later model signals change the
 * formatter first, then have the bar lay out the footer, then call update(). The level read-out
 * goes its own way: it skips that binding and follows the depth format with a formatter of its
 * own. The selection read-outs store nothing and ask the current workspace each time.
 */
#include "project/waveform/WaveformLocationTexts.h"

#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/timeline/TimelineReadOuts.h"
#include "project/waveform/WaveformBar.h"

#include <algorithm>

// ---- the binding

WaveformBar* WaveformLocationText::bar() const { return static_cast<WaveformBar*>(m_bar.data()); }

// The text is rebuilt last, since it reads the formatter that the steps before it set up. Without
// a bar the binding gets a null document and the formatter keeps its settings.
void WaveformLocationText::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    m_bar = bar;
    const auto document = bar ? bar->document() : nullptr;
    bindDocument(document);
    if (QBLTimeFormatter* f = formatter(); f && document)
        formatTimesOfDocument(*f, *document);
    update();
}

void WaveformLocationText::storeBar(WaveformBar* bar) { m_bar = bar; }

// The bar is held through a QPointer, so this does nothing once the bar is detached or destroyed.
void WaveformLocationText::layoutFooter()
{
    if (WaveformBar* b = bar())
        b->layoutLocationTexts();
}

void WaveformLocationText::observeDocumentKeys(Document& document)
{
    Document* d = &document;
    modelObservations().connect(d, &Document::timeFormatChanged, [this, d] {
        if (QBLTimeFormatter* f = formatter())
            f->setFormat(d->timeFormat());
        layoutFooter();
        update();
    });
}

void WaveformLocationText::observeCurrentWorkspaceKeys(Workspace& ws)
{
    // Both keys share one handler, which captures its own copy of the key to tell them apart when
    // the value changes. A key without a metadata item is skipped.
    for (const QString& key : {QStringLiteral("tempo"), QStringLiteral("meterNumerator")}) {
        const auto item = ws.objectInMetadataForKey(key);
        if (!item)
            continue;
        MetadataItem* i = item.get();
        modelObservations().connect(i, &MetadataItem::valueChanged, [this, i, key] {
            if (QBLTimeFormatter* f = formatter()) {
                if (key == QLatin1String("tempo"))
                    f->setTempo(i->value().toDouble());
                else
                    f->setMeterNumerator(i->value().toULongLong());
            }
            layoutFooter();
            update();
        });
    }
}

void WaveformLocationText::observeChannelKeys(Channel& channel)
{
    Channel* c = &channel;
    // The edits may have changed the layer's sample rate, so it is read again before the text is
    // rebuilt. A channel may have no layer.
    modelObservations().connect(c, &Channel::editsChanged, [this, c] {
        if (const auto layer = c->layer())
            layerChanged(*layer);
        update();
    });
}

// Only the current layer sets the sample rate, so edits in other layers leave the times alone. The
// text is not rebuilt here; the channel handler does that afterwards.
void WaveformLocationText::layerChanged(Layer& layer)
{
    if (!layer.isCurrent())
        return;
    if (QBLTimeFormatter* f = formatter())
        f->setSampleRate(layer.sampleRate());
    layoutFooter();
}

// ---- X

XLocationText::XLocationText() { update(); }

void XLocationText::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    update();
}

// An unchanged location returns early, which spares formatting the same text again.
void XLocationText::setLocation(double location)
{
    if (location == m_location)
        return;
    m_location = location;
    update();
}

void XLocationText::update()
{
    setString(m_enabled ? QStringLiteral("X: ") + formatter()->stringForObjectValue(QVariant(m_location))
                        : QStringLiteral("X: --"));
}

// ---- Y

YLocationText::YLocationText()
{
    // Levels are formatted by m_depthFormatter, so the inherited time formatter is not needed.
    releaseFormatter();
    update();
}

// Replaces the inherited version without calling it, so the document is not bound here. The old
// document's observation is cleared first; otherwise its format changes would still reach this
// text.
void YLocationText::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    m_documentObservation.clear();
    storeBar(bar);
    const auto document = bar ? bar->document() : nullptr;
    if (document) {
        Document* d = document.get();
        m_documentObservation.connect(d, &Document::depthFormatChanged, [this, d] {
            m_depthFormatter.setFormat(d->depthFormat());
            layoutFooter();
            update();
        });
        m_depthFormatter.setFormat(d->depthFormat());
    }
    update();
}

void YLocationText::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    update();
}

void YLocationText::setValue(float value)
{
    if (value == m_value)
        return;
    // Levels beyond full scale are limited before they are stored: 1.5 is kept as 1.0.
    m_value = std::clamp(value, -1.0f, 1.0f);
    update();
}

void YLocationText::update()
{
    setString(m_enabled ? QStringLiteral("Y: ") + m_depthFormatter.stringForObjectValue(QVariant(m_value))
                        : QStringLiteral("Y: --"));
}

// Measures a sample level chosen for its long text instead of the current one, so the width
// depends on the format and not on the level. For decibels 0.001 is -60 dB, longer than the 0 dB
// of full scale; for signed 8 bit, -1.0 brings in the minus sign. Other formats measure level 0.
double YLocationText::maximumWidth() const
{
    double sample = 0;
    switch (m_depthFormatter.format()) {
    case QBLBitDepthFormatter::Decibels: sample = 0.001; break;
    case QBLBitDepthFormatter::Percent:
    case QBLBitDepthFormatter::Decimal: sample = 1.0; break;
    case QBLBitDepthFormatter::Signed8Bit: sample = -1.0; break;
    default: break;
    }
    return widthOfText(QStringLiteral("Y: ") + m_depthFormatter.stringForObjectValue(QVariant(float(sample))));
}

// ---- S, E, L

void WaveformSelectionText::observeCurrentWorkspaceKeys(Workspace& ws)
{
    // The inherited call keeps the tempo and meter observed; without it the times would not follow
    // them.
    WaveformLocationText::observeCurrentWorkspaceKeys(ws);
    observe(&ws, &Workspace::selectionRangeChanged);
}

// The pair is start and length, not start and end: a selection from 2 to 5 gives {2, 3}.
std::pair<double, double> WaveformSelectionText::selection() const
{
    const WaveformBar* b = bar();
    const auto ws = b ? b->currentWorkspace() : nullptr;
    if (!ws)
        return {0, 0};
    const _NSDoubleRange range = ws->selectionRange();
    return {range.location, range.length};
}

// Also runs from the constructor, before a bar is set; the selection is then {0, 0}.
void WaveformSelectionStartText::update()
{
    setString(selectionReadOutText(SelectionReadOut::Start, *formatter(), selection()));
}

void WaveformSelectionEndText::update()
{
    setString(selectionReadOutText(SelectionReadOut::End, *formatter(), selection()));
}

void WaveformSelectionLengthText::update()
{
    setString(selectionReadOutText(SelectionReadOut::Length, *formatter(), selection()));
}

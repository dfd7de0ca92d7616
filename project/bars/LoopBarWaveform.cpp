/*
 * Observes what a strip shows and draws it. setLoopBar() starts the chain: the strip follows the
 * bar, then the bar's loop, that loop's layer and the layer's channels, and a change in one of
 * them asks for a redraw. drawInContext() then reads the model afresh, fills a buffer from the
 * arrangement and leaves the drawing to WaveformLayer. The subclasses choose the window through
 * startForLength(). Observation must end on the same objects it began on, so the strip holds the
 * loop, layer and channels until then.
 */
#include "project/bars/LoopBarWaveform.h"

#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/bars/LoopBar.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"

#include <cmath>

namespace {

QList<std::shared_ptr<Channel>> loopBarWaveformChannelsOf(const Layer& layer)
{
    const auto arrangement = layer.arrangement();
    return arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>();
}

void faint(WaveformLayer& layer)
{
    QColor color = layer.color();
    color.setAlphaF(0.25f);
    layer.setColor(color);
}

}  // namespace

LoopBarWaveform::LoopBarWaveform() { setWaveformStyle(QStringLiteral("line")); }

LoopBarWaveform::~LoopBarWaveform() { setLoopBar(nullptr); }

LoopBarPreStartWaveform::LoopBarPreStartWaveform() { faint(*this); }

LoopBarPostEndWaveform::LoopBarPostEndWaveform() { faint(*this); }

LoopBar* LoopBarWaveform::loopBar() const { return static_cast<LoopBar*>(m_bar.data()); }

double LoopBarWaveform::startForLength(double) const { return 0; }

double LoopBarWaveform::loopStart() const { return m_loop ? m_loop->location() : 0; }

double LoopBarWaveform::loopEnd() const { return m_loop ? m_loop->location() + m_loop->length() : 0; }

// Setting the same bar again does nothing, which keeps the connections from doubling. For another
// bar the old loop is released first, then the connections to the old bar itself.
void LoopBarWaveform::setLoopBar(LoopBar* bar)
{
    if (bar == m_bar && (bar || m_bar.isNull()))
        return;
    endObservingLoop();
    m_observations.clear();
    m_bar = bar;
    if (bar) {
        // The layer and channels depend on the loop, so a new loop means observing the whole chain
        // anew.
        m_observations.connect(bar, &LoopBar::loopChanged, [this, bar] {
            endObservingLoop();
            beginObservingLoop(bar->loop());
            setNeedsDisplay();
        });
        m_observations.connect(bar, &LoopBar::zoomChanged, [this] { setNeedsDisplay(); });
        beginObservingLoop(bar->loop());
    }
    setNeedsDisplay();
}

void LoopBarWaveform::beginObservingLoop(const std::shared_ptr<Label>& loop)
{
    if (!loop)
        return;
    // The strong reference keeps the label alive while it is observed through a plain pointer;
    // m_layer does the same for the layer.
    m_loop = loop;
    const auto redraw = [this] { setNeedsDisplay(); };
    m_observations.observeKey(loop.get(), "location", redraw);
    m_observations.observeKey(loop.get(), "length", redraw);
    m_layer = loop->layer();
    if (!m_layer)
        return;
    Layer* layer = m_layer.get();
    m_observations.observeKey(layer, "enabled", redraw);
    m_observations.observeKey(layer, "level", redraw);
    m_channels.reset(loopBarWaveformChannelsOf(*layer));
    for (const auto& channel : m_channels.objects())
        beginObservingChannel(channel);
    // Scoped to the layer although the arrangement sends the signal, because endObservingLoop()
    // removes by layer and does not name the arrangement.
    if (const auto arrangement = layer->arrangement())
        m_observations.scope(layer).connect(arrangement.get(), &QBLAudioArrangement::channelsChanged,
                                            [this, layer](const ToManyChange& change) {
                                                // The mirror still holds the channels that have just
                                                // left the arrangement, so their observations can be
                                                // removed and not only the new ones added.
                                                const auto delta = m_channels.apply(change, loopBarWaveformChannelsOf(*layer));
                                                for (const auto& channel : delta.removed)
                                                    endObservingChannel(*channel);
                                                for (const auto& channel : delta.inserted)
                                                    beginObservingChannel(channel);
                                                setNeedsDisplay();
                                            });
}

void LoopBarWaveform::endObservingLoop()
{
    // The channels and the layer are needed as keys for removing their observations, so the
    // references are dropped only afterwards.
    if (m_layer) {
        m_observations.removeAll(m_layer.get());
        for (const auto& channel : m_channels.objects())
            endObservingChannel(*channel);
        m_channels.clear();
        m_layer.reset();
    }
    if (m_loop) {
        m_observations.removeAll(m_loop.get());
        m_loop.reset();
    }
}

void LoopBarWaveform::beginObservingChannel(const std::shared_ptr<Channel>& channel)
{
    Channel* c = channel.get();
    const auto redraw = [this] { setNeedsDisplay(); };
    m_observations.observeKey(c, "enabled", redraw);
    // The lane tells of its edits' changes, so what is observed does not
    // grow with the edits.
    m_observations.connect(c, &QBLAudioArrangementChannel::editsChanged, redraw);
    m_observations.connect(c, &QBLAudioArrangementChannel::editSpanChanged, redraw);
    m_observations.connect(c, &QBLAudioArrangementChannel::editSoundChanged, redraw);
}

void LoopBarWaveform::endObservingChannel(const Channel& channel) { m_observations.removeAll(&channel); }

void LoopBarWaveform::drawInContext(Painter& painter)
{
    LoopBar* bar = loopBar();
    const auto loop = bar ? bar->loop() : nullptr;
    const auto layer = loop ? loop->layer() : nullptr;
    const auto arrangement = layer ? layer->arrangement() : nullptr;
    if (!arrangement)
        return;
    // Without a rate there are no samples to show.
    const double rate = layer->sampleRate();
    const double width = frame().width();
    if (!(rate > 0) || !std::isfinite(rate) || !std::isfinite(width))
        return;
    const auto columns = uint64_t(std::max(0.0, std::trunc(width)));
    const auto channels = uint64_t(std::max<qsizetype>(0, layer->countOfChannels()));
    if (channels == 0)
        return;
    // Done switches preparing off again on each return below, the early ones included.
    setPreparing(true);
    struct Done {
        LoopBarWaveform* self;
        ~Done() { self->setPreparing(false); }
    } done{this};
    auto buffer = waveformBuffer();
    // Kept from draw to draw; made anew only when too small or of another
    // channel count.
    if (!buffer || buffer->numberOfChannels() != channels || buffer->frameCapacity() < columns) {
        // The capacity is at least 1 even for a strip without width. A buffer made for 300 columns
        // is kept when the strip shrinks to 200; setFrames() then sets the number in use.
        buffer = QBLWaveformBuffer::withChannels(channels, std::max<uint64_t>(columns, 1));
        if (!buffer)
            return;
        setWaveformBuffer(buffer);
    }
    buffer->setFrames(columns);
    buffer->clear();
    if (columns == 0)
        return;
    // One sample per point.
    const double length = double(columns) / rate;
    // 200 columns at 48000 samples a second span about 4.17 ms. For a loop starting at 1 ms, the
    // window before it begins near -3.17 ms; negative starts are passed on, and only non-finite
    // ones are refused.
    const double start = startForLength(length);
    if (!std::isfinite(start))
        return;
    arrangement->getWaveform(*buffer, {start, length});
    if (layer->level() != 1.0f)
        buffer->scale(layer->level());
    // The scale grows exponentially with the zoom: 0 gives 1, 0.5 about 11.3 and 1 gives 128.
    setVerticalScale(float(std::pow(128.0, double(bar->zoom()))));
    WaveformLayer::drawInContext(painter);
}

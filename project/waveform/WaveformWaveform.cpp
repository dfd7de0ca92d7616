#include "project/waveform/WaveformWaveform.h"

#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/window/ColorTable.h"

#include <cmath>

namespace {

const char* const EditKeys[] = {"enabled",     "location",        "length",      "assetStart",
                                "assetKey",    "gain",            "phaseInverted", "reversed",
                                "startFadeType", "startFadeLength", "endFadeType", "endFadeLength"};

}  // namespace

WaveformWaveform::WaveformWaveform() = default;

WaveformWaveform::~WaveformWaveform() = default;

WaveformBar* WaveformWaveform::bar() const { return static_cast<WaveformBar*>(m_bar.data()); }

void WaveformWaveform::mouseDown(const MouseEvent& event)
{
    if (WaveformBar* bar = this->bar())
        bar->mouseDownInWaveform(event);
}

void WaveformWaveform::setBar(WaveformBar* bar)
{
    if (bar == m_bar)
        return;
    m_observations.removeAll(m_bar.data());
    m_bar = bar;
    if (bar) {
        setWaveformStyle(bar->waveformStyle());
        for (const char* key : {"waveformType", "rectified"})
            m_observations.observeKey(bar, key, [this] { setNeedsDisplay(); });
        m_observations.observeKey(bar, "waveformStyle", [this, bar] {
            setWaveformStyle(bar->waveformStyle());
            setNeedsDisplay();
        });
    }
    setNeedsDisplay();
}

void WaveformWaveform::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    m_observations.removeAll(m_workspace.get());
    m_workspace = workspace;
    if (!workspace)
        return;
    for (const char* key : {"waveformDisplayLocation", "waveformDisplayLength", "waveformDisplayScalar",
                            "waveformDisplayZeroOffset"})
        m_observations.observeKey(workspace.get(), key, [this] { setNeedsDisplay(); });
    m_observations.connect(workspace.get(), &Workspace::layersChanged, [this] { setNeedsDisplay(); });
}

void WaveformWaveform::setLayer(const std::shared_ptr<Layer>& layer)
{
    if (layer == m_layer)
        return;
    if (m_layer) {
        for (const auto& channel : m_channels.objects())
            endObservingChannel(channel.get());
        m_channels.clear();
        m_observations.removeAll(m_layer->arrangement().get());
        m_observations.removeAll(m_layer.get());
    }
    m_layer = layer;
    if (!layer)
        return;
    for (const char* key : {"enabled", "current", "level", "colorIndex"})
        m_observations.observeKey(layer.get(), key, [this] { setNeedsDisplay(); });
    if (const auto arrangement = layer->arrangement()) {
        m_channels.reset(arrangement->documentChannels());
        for (const auto& channel : m_channels.objects())
            beginObservingChannel(channel);
        m_observations.connect(arrangement.get(), &QBLAudioArrangement::channelsChanged,
                               [this](const ToManyChange& change) { channelsChanged(change); });
    }
}

void WaveformWaveform::channelsChanged(const ToManyChange& change)
{
    const auto arrangement = m_layer ? m_layer->arrangement() : nullptr;
    const auto delta = m_channels.apply(change, arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>());
    for (const auto& channel : delta.removed)
        endObservingChannel(channel.get());
    for (const auto& channel : delta.inserted)
        beginObservingChannel(channel);
    setNeedsDisplay();
}

void WaveformWaveform::beginObservingChannel(const std::shared_ptr<Channel>& channel)
{
    m_observations.observeKey(channel.get(), "enabled", [this] { setNeedsDisplay(); });
    ToManyMirror<Edit>& edits = m_edits[channel.get()];
    edits.reset(channel->documentEdits());
    for (const auto& edit : edits.objects())
        beginObservingEdit(edit);
    Channel* c = channel.get();
    m_observations.connect(c, &QBLAudioArrangementChannel::editsChanged, [this, c](const ToManyChange& change) {
        const auto delta = m_edits[c].apply(change, c->documentEdits());
        for (const auto& edit : delta.removed)
            endObservingEdit(edit.get());
        for (const auto& edit : delta.inserted)
            beginObservingEdit(edit);
        setNeedsDisplay();
    });
}

void WaveformWaveform::endObservingChannel(const Channel* channel)
{
    const auto it = m_edits.find(channel);
    if (it != m_edits.end()) {
        for (const auto& edit : it->second.objects())
            endObservingEdit(edit.get());
        m_edits.erase(it);
    }
    m_observations.removeAll(channel);
}

void WaveformWaveform::beginObservingEdit(const std::shared_ptr<Edit>& edit)
{
    for (const char* key : EditKeys)
        m_observations.observeKey(edit.get(), key, [this] { setNeedsDisplay(); });
}

void WaveformWaveform::endObservingEdit(const Edit* edit) { m_observations.removeAll(edit); }

void WaveformWaveform::drawInContext(Painter& painter)
{
    WaveformBar* bar = this->bar();
    if (!m_layer || !m_workspace)
        return;
    const auto arrangement = m_layer->arrangement();
    const auto columns = uint64_t(std::max(0.0, std::trunc(frame().width())));
    const auto channels = uint64_t(m_layer->countOfChannels());
    setPreparing(true);
    struct Done {
        WaveformWaveform* self;
        ~Done() { self->setPreparing(false); }
    } done{this};
    std::shared_ptr<QBLWaveformBuffer> buffer = waveformBuffer();
    // Reused from draw to draw; made anew only when too small or of another
    // channel count.
    if (!buffer || buffer->frameCapacity() < columns || buffer->numberOfChannels() != channels) {
        buffer = QBLWaveformBuffer::withChannels(channels, std::max<uint64_t>(columns, 1));
        if (!buffer)
            return;
        setWaveformBuffer(buffer);
    }
    buffer->setFrames(columns);
    buffer->clear();
    if (m_layer->isEnabled() && arrangement) {
        if (bar)
            arrangement->setWaveformClassName(bar->waveformType());
        arrangement->getWaveform(*buffer, {m_workspace->waveformDisplayLocation(), m_workspace->waveformDisplayLength()});
    }
    setRectified(bar && bar->rectified());
    setZeros(m_layer->isCurrent());
    setVerticalScale(m_workspace->waveformDisplayScalar() * m_layer->level());
    setZeroOffset(m_workspace->waveformDisplayZeroOffset());
    QColor color = ColorTable::colorAtIndex(qsizetype(m_layer->colorIndex()));
    if (!color.isValid())
        color = QColor::fromRgbF(0.15f, 0.15f, 0.5f, 1.0f);
    if (!m_layer->isCurrent())
        color.setAlphaF(0.25f);
    setColor(color);
    // Fewer samples than columns: single samples joined by lines.
    const QString kept = waveformStyle();
    if (std::round(m_layer->sampleRate() * m_workspace->waveformDisplayLength()) < double(buffer->frames()))
        setWaveformStyle(QStringLiteral("line"));
    WaveformLayer::drawInContext(painter);
    setWaveformStyle(kept);
}

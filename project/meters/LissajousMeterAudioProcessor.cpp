/*
 * Keeps the latest stereo frames in an interleaved ring and converts them to x, y pairs on demand.
 * measure() fills the ring and moves the cursor, which then marks the oldest frame, and
 * xyCoordinates() starts reading there. Ring and cursor are shared under m_lock, whereas m_xy and
 * the display type are not guarded by it and must stay off the render thread. prepareMeter() has
 * to see a two-channel output before measure() records anything.
 */
#include "project/meters/LissajousMeterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(LissajousMeterAudioProcessor, QBLAudioProcessor);

namespace {

enum class Display { Xy, Vector, Stereo, InvertedStereo, Unknown };

Display displayOf(const QString& type)
{
    if (type == QLatin1String("xy"))
        return Display::Xy;
    if (type == QLatin1String("vector"))
        return Display::Vector;
    if (type == QLatin1String("stereo"))
        return Display::Stereo;
    if (type == QLatin1String("invertedStereo"))
        return Display::InvertedStereo;
    return Display::Unknown;
}

}  // namespace

bool LissajousMeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!MeterAudioProcessor::init(error))
        return false;
    m_size = 0;
    m_displayType = QStringLiteral("stereo");
    // Four floats per frame, 2048 in all, because the default type draws segments.
    m_xy.assign(4 * RingFrames, 0.0f);
    clearRing();
    return true;
}

void LissajousMeterAudioProcessor::setDisplayType(const QString& displayType)
{
    // Qt treats a null and an empty string as equal, so nullness is compared too and a switch
    // between them still counts as a change.
    if (displayType == m_displayType && displayType.isNull() == m_displayType.isNull())
        return;
    m_displayType = displayType;
    switch (displayOf(displayType)) {
    case Display::Xy:
    case Display::Vector: m_xy.resize(2 * RingFrames); break;
    case Display::Stereo:
    case Display::InvertedStereo: m_xy.resize(4 * RingFrames); break;
    case Display::Unknown: break;
    }
    // resize() keeps old values, and "stereo" depends on this clearing: xyCoordinates() does not
    // write the centre end of its segments.
    std::fill(m_xy.begin(), m_xy.end(), 0.0f);
}

QStringList LissajousMeterAudioProcessor::meterKeys() const
{
    return {QStringLiteral("size"), QStringLiteral("displayType")};
}

QVariant LissajousMeterAudioProcessor::meterValue(const QString& key) const
{
    if (key == QLatin1String("size"))
        return float(m_size);
    return m_displayType;
}

void LissajousMeterAudioProcessor::setMeterValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("size"))
        setSize(value.toFloat());
    else
        setDisplayType(value.toString());
}

void LissajousMeterAudioProcessor::clearRing()
{
    std::lock_guard lock(m_lock);
    m_ring.fill(0);
    m_cursor = 0;
}

void LissajousMeterAudioProcessor::zeroFirstVertices()
{
    std::fill_n(m_xy.begin(), std::min<size_t>(m_xy.size(), 2 * RingFrames), 0.0f);
}

bool LissajousMeterAudioProcessor::prepareMeter(const QBLAudioConnection& output, QBLErrorRef*)
{
    // Any channel count but two turns recording off; the ring is cleared either way, so frames
    // from an earlier run do not linger.
    m_running.store(output.numberOfChannels() == 2, std::memory_order_relaxed);
    clearRing();
    return true;
}

bool LissajousMeterAudioProcessor::reset(QBLErrorRef*)
{
    clearRing();
    zeroFirstVertices();
    return true;
}

bool LissajousMeterAudioProcessor::uninitialize(QBLErrorRef*)
{
    zeroFirstVertices();
    return true;
}

void LissajousMeterAudioProcessor::measure(const QBLAudioBufferList& buffer)
{
    if (!isRunning() || buffer.numberOfChannels() != 2)
        return;
    const uint64_t frames = buffer.frames();
    const float* left = buffer.channel(0);
    const float* right = buffer.channel(1);
    // Only the latest 512 frames can survive in the ring.
    uint64_t done = frames > RingFrames ? frames - RingFrames : 0;
    while (done < frames) {
        std::unique_lock lock(m_lock, std::try_to_lock);
        if (!lock.owns_lock())
            return;  // the display is reading: it shows the ring as it was
        // A chunk ends at the ring's end: 100 frames at cursor 500 go in as 12, then as 88 from
        // slot 0, with a new lock attempt for each chunk.
        const uint64_t n = std::min(frames - done, RingFrames - m_cursor);
        float* ring = m_ring.data() + 2 * m_cursor;
        for (uint64_t i = 0; i < n; ++i) {
            ring[2 * i] = left[done + i];
            ring[2 * i + 1] = right[done + i];
        }
        m_cursor = (m_cursor + n) % RingFrames;
        done += n;
    }
}

const std::vector<float>& LissajousMeterAudioProcessor::xyCoordinates()
{
    const Display display = displayOf(m_displayType);
    if (display == Display::Unknown)
        return m_xy;
    const bool segments = display == Display::Stereo || display == Display::InvertedStereo;
    if (m_xy.size() < (segments ? 4 : 2) * RingFrames)
        m_xy.resize((segments ? 4 : 2) * RingFrames, 0.0f);  // an unknown type kept a shorter length
    // Held for the whole conversion so that the cursor and the frames belong together; measure()
    // drops its frames meanwhile instead of waiting.
    std::lock_guard lock(m_lock);
    float* out = m_xy.data();
    for (uint64_t i = 0; i < RingFrames; ++i) {
        // Oldest first, so that a trace runs in time order.
        const uint64_t k = (m_cursor + i) % RingFrames;
        const float l = m_ring[2 * k], r = m_ring[2 * k + 1];
        switch (display) {
        case Display::Xy:
            // Scaling by 1/sqrt(2) keeps full scale inside the unit circle: (1, 1) lands at
            // distance 1 from the centre.
            out[2 * i] = 0.70710677f * l;
            out[2 * i + 1] = 0.70710677f * r;
            break;
        case Display::Vector:
            // Equal channels fall on the vertical axis: 0.5 and 0.5 give (0, 0.5), while left
            // alone at 1 gives (-0.5, 0.5).
            out[2 * i] = (r - l) / 2;
            out[2 * i + 1] = (l + r) / 2;
            break;
        default: {
            const float a = std::fabs(l), b = std::fabs(r);
            // The exponent lifts quiet signals: a mean magnitude of 0.01 still gives a radius of
            // about 0.25.
            const float radius = std::pow((a + b) / 2, 0.3f);
            float k4 = 0;
            // k4 counts eighths of a turn, from 0 to 4: right alone gives 1 (45 degrees), equal
            // channels 2 (straight up), left alone 3, and equal but opposite channels 0. Silence
            // is left out because a / b would be 0 / 0.
            if (l != 0 || r != 0) {
                if ((l >= 0) == (r >= 0))
                    k4 = a > b ? 3 - b / a : 1 + a / b;
                else
                    k4 = a > b ? 3 + b / a : 1 - a / b;
            }
            const float theta = k4 * float(M_PI) / 4;
            const float c = std::cos(theta), s = std::sin(theta);
            float* seg = out + 4 * i;
            if (display == Display::Stereo) {
                // The first vertex stays at the zeros it was cleared to, which is the centre.
                seg[2] = radius * c;
                seg[3] = radius * s;
            } else {
                // The segment starts on the unit circle and grows inwards with level, so silence
                // has no length.
                seg[0] = c;
                seg[1] = s;
                seg[2] = (1 - radius) * c;
                seg[3] = (1 - radius) * s;
            }
            break;
        }
        }
    }
    return m_xy;
}

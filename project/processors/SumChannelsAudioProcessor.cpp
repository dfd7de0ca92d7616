/*
 * Mixes the channels of a pulled block into one channel and silences the rest.
 * initializeForRender() sizes a scratch buffer to the output connection's longest block, so
 * render() can sum there without allocating, then clear the block and copy the sum into the chosen
 * channel. The settings map and the string keys are two ways to the same levels, polarities and
 * switches, which render() reads afresh for each block. Since every value is loaded on its own, a
 * block may see one part of a larger change before the other.
 */
#include "project/processors/SumChannelsAudioProcessor.h"

#include "platform/vector/Vector.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLNumberText.h"

#include <QtEndian>

#include <cstring>
#include <optional>

QBL_REGISTER_CLASS(SumChannelsAudioProcessor, QBLAudioProcessor);

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Other keeps a key with a valid index but an unknown last part distinct from a malformed key:
// reading it gives an empty value and writing it stores nothing, yet setValue() still posts the
// change.
enum class Table { Scalar, InvertPhase, Other };

struct ChannelKey {
    uint64_t channel;
    Table table;
};

// "inputChannel.<i>.<table>"; none for a key of that form that is to be
// ignored (not three parts, index outside the tables).
std::optional<ChannelKey> parseChannelKey(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    int64_t index = 0;
    if (!QBLReadInteger(parts[1], &index))
        index = 0;  // text that is no number reads as 0
    // "inputChannel.3.scalar" gives channel 3 of the level table, while index 48 is turned away
    // because the last entry is 47. The callers index the arrays directly with the result, so this
    // test is what keeps them in bounds.
    if (index < 0 || index >= int64_t(SumChannelsAudioProcessor::tableSize))
        return std::nullopt;
    const Table table = parts[2] == QLatin1String("scalar")        ? Table::Scalar
                        : parts[2] == QLatin1String("invertPhase") ? Table::InvertPhase
                                                                   : Table::Other;
    return ChannelKey{uint64_t(index), table};
}

// Tests only the prefix, so "inputChannelScalar" passes here too and is then dropped by
// parseChannelKey() for not having three parts.
bool isChannelKey(const QString& key)
{
    return key.startsWith(QLatin1String("inputChannel"));
}

}  // namespace

bool SumChannelsAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_enabled = true;
    m_autoLevel = true;
    // The header gives the two tables no starting values; full level and normal polarity come from
    // here.
    for (auto& scalar : m_inputChannelScalar)
        scalar.store(1.0f, relaxed);
    for (auto& invert : m_inputChannelInvertPhase)
        invert.store(false, relaxed);
    m_outputChannelIndex = 0;
    return true;
}

// render() passes the block's own channel numbers, which may run past the table, so the bound is
// tested here and not in its loop.
float SumChannelsAudioProcessor::inputChannelScalar(uint64_t channel) const
{
    return channel < tableSize ? m_inputChannelScalar[channel].load(relaxed) : 1.0f;
}

bool SumChannelsAudioProcessor::inputChannelInvertPhase(uint64_t channel) const
{
    return channel < tableSize && m_inputChannelInvertPhase[channel].load(relaxed);
}

QVariantMap SumChannelsAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    // Both arrays may start uninitialized because the loop writes every byte. Level i fills bytes
    // 4i to 4i + 3, in a fixed byte order so that a stored map reads the same on any machine.
    QByteArray scalars(qsizetype(tableSize * sizeof(float)), Qt::Uninitialized);
    QByteArray flags(qsizetype(tableSize), Qt::Uninitialized);
    for (uint64_t i = 0; i < tableSize; ++i) {
        qToLittleEndian(m_inputChannelScalar[i].load(relaxed), scalars.data() + i * sizeof(float));
        flags[qsizetype(i)] = m_inputChannelInvertPhase[i].load(relaxed) ? 1 : 0;
    }
    settings.insert(QStringLiteral("enabled"), enabled());
    settings.insert(QStringLiteral("inputChannelScalar"), scalars);
    settings.insert(QStringLiteral("inputChannelInvertPhase"), flags);
    settings.insert(QStringLiteral("autoLevel"), autoLevel());
    settings.insert(QStringLiteral("outputChannelIndex"), quint64(outputChannelIndex()));
    return settings;
}

// Changes only the entries present in the map. They are applied before the base class sees it, so
// they stay in force even if its setSettings() returns false.
bool SumChannelsAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    const auto value = [&](const char* key) { return settings.value(QLatin1String(key)); };
    if (settings.contains(QStringLiteral("enabled")))
        setEnabled(value("enabled").toBool());
    if (settings.contains(QStringLiteral("inputChannelScalar"))) {
        const QByteArray data = value("inputChannelScalar").toByteArray();
        // Data of another length is accepted: 10 bytes set channels 0 and 1, ignore the 2 spare
        // bytes and leave the other levels as they were. The cap keeps longer data from being
        // written past the array.
        const uint64_t count = std::min<uint64_t>(uint64_t(data.size()) / sizeof(float), tableSize);
        for (uint64_t i = 0; i < count; ++i)
            m_inputChannelScalar[i].store(qFromLittleEndian<float>(data.constData() + i * sizeof(float)), relaxed);
    }
    if (settings.contains(QStringLiteral("inputChannelInvertPhase"))) {
        const QByteArray data = value("inputChannelInvertPhase").toByteArray();
        const uint64_t count = std::min<uint64_t>(uint64_t(data.size()), tableSize);
        for (uint64_t i = 0; i < count; ++i)
            m_inputChannelInvertPhase[i].store(data[qsizetype(i)] != 0, relaxed);
    }
    if (settings.contains(QStringLiteral("autoLevel")))
        setAutoLevel(value("autoLevel").toBool());
    if (settings.contains(QStringLiteral("outputChannelIndex")))
        setOutputChannelIndex(value("outputChannelIndex").toULongLong());
    return QBLAudioProcessor::setSettings(settings, error);
}

QVariant SumChannelsAudioProcessor::valueForParameterKey(const QString& key) const
{
    if (key == QLatin1String("autoLevel"))
        return autoLevel();
    if (key == QLatin1String("outputChannelIndex"))
        return quint64(outputChannelIndex());
    if (!isChannelKey(key))
        return {};
    const std::optional<ChannelKey> parsed = parseChannelKey(key);
    if (!parsed)
        return {};
    switch (parsed->table) {
    case Table::Scalar: return m_inputChannelScalar[parsed->channel].load(relaxed);
    case Table::InvertPhase: return bool(m_inputChannelInvertPhase[parsed->channel].load(relaxed));
    case Table::Other: break;
    }
    return {};
}

void SumChannelsAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("autoLevel")) {
        setAutoLevel(value.toBool());
    } else if (key == QLatin1String("outputChannelIndex")) {
        setOutputChannelIndex(value.toULongLong());
    } else if (isChannelKey(key)) {
        const std::optional<ChannelKey> parsed = parseChannelKey(key);
        if (!parsed)
            return;
        if (parsed->table == Table::Scalar)
            m_inputChannelScalar[parsed->channel].store(value.toFloat(), relaxed);
        else if (parsed->table == Table::InvertPhase)
            m_inputChannelInvertPhase[parsed->channel].store(value.toBool(), relaxed);
    }
    postParameterDidChange(key);
}

bool SumChannelsAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    if (input && output)
        input->conformToConnection(*output);
    // Without an output the size is 0, and an enabled render() then silences any block that has
    // frames.
    const uint64_t frames = output ? output->maxFrames() : 0;
    if (m_sumBuffer.size() != frames)
        m_sumBuffer.assign(frames, 0.0f);
    else
        Vector::clear(m_sumBuffer.data(), frames);
    return true;
}

bool SumChannelsAudioProcessor::uninitialize(QBLErrorRef*)
{
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<float>().swap(m_sumBuffer);
    return true;
}

bool SumChannelsAudioProcessor::reset(QBLErrorRef*)
{
    Vector::clear(m_sumBuffer.data(), m_sumBuffer.size());
    return true;
}

void SumChannelsAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    // When disabled, the pulled block goes out as it came, with its channels still separate.
    if (!enabled())
        return;
    const uint64_t n = buffer.numberOfChannels();
    const uint64_t frames = buffer.frames();
    if (frames > m_sumBuffer.size()) {  // beyond the connection's contract
        buffer.clear();
        return;
    }
    float* sum = m_sumBuffer.data();
    Vector::clear(sum, frames);
    const bool automatic = autoLevel();
    const float equal = float(1.0 / double(n));
    for (uint64_t i = 0; i < n; ++i) {
        // Two channels under automatic level weigh 0.5 each; with the second inverted the sum is
        // half their difference, so identical channels cancel. Polarity counts in both modes, the
        // stored levels only without automatic level.
        float weight = automatic ? equal : inputChannelScalar(i);
        if (inputChannelInvertPhase(i))
            weight = -weight;
        Vector::scaleAdd(buffer.channel(i), weight, sum, sum, frames);
    }
    // The chosen channel is itself one of the summed inputs, so the block may be cleared only once
    // the whole sum is taken. An index at or beyond n copies nothing and leaves the block silent.
    buffer.clear();
    const uint64_t out = outputChannelIndex();
    if (out < n)
        Vector::copy(sum, buffer.channel(out), frames);
}

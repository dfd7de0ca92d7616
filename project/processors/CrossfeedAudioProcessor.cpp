/*
 * Passes stereo audio through a crossfeed and tone engine whose parameters can be changed while it
 * plays. Setters and setSettings store values in the members and then raise m_version; render
 * compares that number with the last one sent and copies all values into the engine only when they
 * differ. The engine exists from initializeForRender to uninitialize, and without it, or when
 * disabled, the input goes through unchanged.
 */
#include "project/processors/CrossfeedAudioProcessor.h"

#include "platform/foundation/PropertyList.h"
#include "plugin-builder/EarbridgeFramework/EarbridgePublic.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLLocalizedString.h"

#include <algorithm>

QBL_REGISTER_CLASS(CrossfeedAudioProcessor, QBLAudioProcessor);

namespace {

// These strings are both the parameter keys and the keys of the settings map, so a renamed one no
// longer finds values stored under its former name.
const QString enabledKey = QStringLiteral("enabled");
const QString speakerAngleKey = QStringLiteral("speakerAngle");
const QString crossfeedAmountKey = QStringLiteral("crossfeedAmount");
const QString crossfeedTypeKey = QStringLiteral("crossfeedType");
const QString crossfeedClipKey = QStringLiteral("crossfeedClipProtectionEnabled");
const QString trebleGainKey = QStringLiteral("trebleGain");
const QString trebleFrequencyKey = QStringLiteral("trebleFrequency");
const QString bassGainKey = QStringLiteral("bassGain");
const QString bassFrequencyKey = QStringLiteral("bassFrequency");
const QString eqClipKey = QStringLiteral("eqClipProtectionEnabled");
const QString monoKey = QStringLiteral("mono");
const QString swappedKey = QStringLiteral("swapped");
const QString outOfPhaseKey = QStringLiteral("outOfPhase");
const QString balanceKey = QStringLiteral("balance");

// Limits in double, as the value arrives; NaN stays NaN for the engine to
// meet (it is not a number any setter can be asked for from the interface).
float limit(float value, double low, double high)
{
    return float(std::clamp(double(value), low, high));
}

}  // namespace

CrossfeedAudioProcessor::CrossfeedAudioProcessor() = default;
CrossfeedAudioProcessor::~CrossfeedAudioProcessor() = default;

bool CrossfeedAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    // Comes after the base initialization and takes the parameter descriptions from the bundled
    // resource.
    setParameters(PropertyList::readFile(QStringLiteral(":/resources/CrossfeedAudioProcessor.plist")).toMap());
    return true;
}

// Setters call this after storing their value. The release here pairs with the acquire in
// updateParameters: whoever sees the new version also sees the value stored before it.
void CrossfeedAudioProcessor::parameterDidChange(const QString& key)
{
    m_version.fetch_add(1, std::memory_order_release);
    postParameterDidChange(key);
}

void CrossfeedAudioProcessor::setSpeakerAngle(float degrees)
{
    m_speakerAngle = limit(degrees, 0, 60);
    parameterDidChange(speakerAngleKey);
}

void CrossfeedAudioProcessor::setCrossfeedAmount(float amount)
{
    m_crossfeedAmount = limit(amount, 0, 1.5);
    parameterDidChange(crossfeedAmountKey);
}

void CrossfeedAudioProcessor::setCrossfeedType(uint64_t type)
{
    // Only types 1 to 3 can be set this way: 0 becomes 1 and 9 becomes 3.
    m_crossfeedType = std::clamp<uint64_t>(type, 1, 3);
    parameterDidChange(crossfeedTypeKey);
}

void CrossfeedAudioProcessor::setCrossfeedClipProtectionEnabled(bool enabled)
{
    m_crossfeedClipProtection = enabled;
    parameterDidChange(crossfeedClipKey);
}

void CrossfeedAudioProcessor::setTrebleFrequency(float hz)
{
    // Stored as given; unlike the gains, the frequencies have no range applied here.
    m_trebleFrequency = hz;
    parameterDidChange(trebleFrequencyKey);
}

void CrossfeedAudioProcessor::setBassFrequency(float hz)
{
    m_bassFrequency = hz;
    parameterDidChange(bassFrequencyKey);
}

void CrossfeedAudioProcessor::setTrebleGain(float dB)
{
    m_trebleGain = limit(dB, -6, 6);
    parameterDidChange(trebleGainKey);
}

void CrossfeedAudioProcessor::setBassGain(float dB)
{
    m_bassGain = limit(dB, -6, 6);
    parameterDidChange(bassGainKey);
}

void CrossfeedAudioProcessor::setEqClipProtectionEnabled(bool enabled)
{
    m_eqClipProtection = enabled;
    parameterDidChange(eqClipKey);
}

void CrossfeedAudioProcessor::setMono(bool mono)
{
    m_mono = mono;
    parameterDidChange(monoKey);
}

void CrossfeedAudioProcessor::setSwapped(bool swapped)
{
    m_swapped = swapped;
    parameterDidChange(swappedKey);
}

void CrossfeedAudioProcessor::setOutOfPhase(bool outOfPhase)
{
    m_outOfPhase = outOfPhase;
    parameterDidChange(outOfPhaseKey);
}

void CrossfeedAudioProcessor::setBalance(float balance)
{
    // From -1 to 1; setSettings maps its "solo" values to these two ends.
    m_balance = limit(balance, -1, 1);
    parameterDidChange(balanceKey);
}

QVariant CrossfeedAudioProcessor::valueForParameterKey(const QString& key) const
{
    if (key == enabledKey)
        return isEnabled();
    if (key == speakerAngleKey)
        return speakerAngle();
    if (key == crossfeedAmountKey)
        return crossfeedAmount();
    if (key == crossfeedTypeKey)
        return qulonglong(crossfeedType());
    if (key == crossfeedClipKey)
        return isCrossfeedClipProtectionEnabled();
    if (key == trebleGainKey)
        return trebleGain();
    if (key == trebleFrequencyKey)
        return trebleFrequency();
    if (key == bassGainKey)
        return bassGain();
    if (key == bassFrequencyKey)
        return bassFrequency();
    if (key == eqClipKey)
        return isEqClipProtectionEnabled();
    if (key == monoKey)
        return isMono();
    if (key == swappedKey)
        return isSwapped();
    if (key == outOfPhaseKey)
        return isOutOfPhase();
    if (key == balanceKey)
        return balance();
    // Keys not handled above are left to the base class.
    return QBLAudioProcessor::valueForParameterKey(key);
}

// Goes through the setters, so values are limited and observers are told, as with a direct call. A
// key that is not listed changes nothing.
void CrossfeedAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    if (key == enabledKey)
        setEnabled(value.toBool());
    else if (key == speakerAngleKey)
        setSpeakerAngle(value.toFloat());
    else if (key == crossfeedAmountKey)
        setCrossfeedAmount(value.toFloat());
    else if (key == crossfeedTypeKey)
        setCrossfeedType(value.toULongLong());
    else if (key == crossfeedClipKey)
        setCrossfeedClipProtectionEnabled(value.toBool());
    else if (key == trebleGainKey)
        setTrebleGain(value.toFloat());
    else if (key == trebleFrequencyKey)
        setTrebleFrequency(value.toFloat());
    else if (key == bassGainKey)
        setBassGain(value.toFloat());
    else if (key == bassFrequencyKey)
        setBassFrequency(value.toFloat());
    else if (key == eqClipKey)
        setEqClipProtectionEnabled(value.toBool());
    else if (key == monoKey)
        setMono(value.toBool());
    else if (key == swappedKey)
        setSwapped(value.toBool());
    else if (key == outOfPhaseKey)
        setOutOfPhase(value.toBool());
    else if (key == balanceKey)
        setBalance(value.toFloat());
}

// Adds the 14 keys to what the base class saves, reading each through valueForParameterKey. A new
// parameter has to be added to this list, to both key lookups and to setSettings, or it is lost on
// a save and restore.
QVariantMap CrossfeedAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    for (const QString& key : {enabledKey, speakerAngleKey, crossfeedAmountKey, crossfeedTypeKey, crossfeedClipKey,
                               trebleGainKey, trebleFrequencyKey, bassGainKey, bassFrequencyKey, eqClipKey, monoKey,
                               swappedKey, outOfPhaseKey, balanceKey})
        settings.insert(key, valueForParameterKey(key));
    return settings;
}

// Restores what settings() wrote. A key that is absent leaves its member as it is, and if the base
// class refuses the map nothing here changes. Values go straight into the members, without the
// setters' limits and without a notification for each key; one version step at the end covers them
// all.
bool CrossfeedAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    const auto has = [&settings](const QString& key) { return settings.contains(key); };
    const auto number = [&settings](const QString& key) { return settings.value(key).toFloat(); };
    const auto flag = [&settings](const QString& key) { return settings.value(key).toBool(); };
    if (has(enabledKey))
        m_enabled = flag(enabledKey);
    if (has(speakerAngleKey))
        m_speakerAngle = number(speakerAngleKey);
    if (has(crossfeedAmountKey))
        m_crossfeedAmount = number(crossfeedAmountKey);
    if (has(crossfeedTypeKey))
        m_crossfeedType = settings.value(crossfeedTypeKey).toULongLong();
    if (has(crossfeedClipKey))
        m_crossfeedClipProtection = flag(crossfeedClipKey);
    // The gain is also accepted under the shorter name "treble", but trebleGain wins when both are
    // present. Bass works the same way, and settings() writes only the longer names.
    if (has(trebleGainKey))
        m_trebleGain = number(trebleGainKey);
    else if (has(QStringLiteral("treble")))
        m_trebleGain = number(QStringLiteral("treble"));
    if (has(trebleFrequencyKey))
        m_trebleFrequency = number(trebleFrequencyKey);
    if (has(bassGainKey))
        m_bassGain = number(bassGainKey);
    else if (has(QStringLiteral("bass")))
        m_bassGain = number(QStringLiteral("bass"));
    if (has(bassFrequencyKey))
        m_bassFrequency = number(bassFrequencyKey);
    if (has(eqClipKey))
        m_eqClipProtection = flag(eqClipKey);
    if (has(monoKey))
        m_mono = flag(monoKey);
    if (has(swappedKey))
        m_swapped = flag(swappedKey);
    if (has(outOfPhaseKey))
        m_outOfPhase = flag(outOfPhaseKey);
    if (has(balanceKey)) {
        m_balance = number(balanceKey);
    } else if (has(QStringLiteral("solo"))) {
        // Read only when there is no balance key: 2 becomes balance 1, 1 becomes balance -1, and
        // any other number leaves the balance alone.
        const int solo = settings.value(QStringLiteral("solo")).toInt();
        if (solo == 2)
            m_balance = 1.0f;
        else if (solo == 1)
            m_balance = -1.0f;
    }
    // Comes after all the stores, so the render thread picks up the restored values together with
    // the new version.
    m_version.fetch_add(1, std::memory_order_release);
    return true;
}

void CrossfeedAudioProcessor::updateParameters()
{
    // The version is read before the values. If a setter lands during the copy, its step makes
    // m_version differ from the number recorded here, and the next block copies everything again,
    // so no change is missed.
    const uint64_t version = m_version.load(std::memory_order_acquire);
    if (!m_engine || version == m_sentVersion)
        return;
    m_sentVersion = version;
    EarbridgePublic& e = *m_engine;
    e.speakerAngle = speakerAngle();
    e.crossfeedAmount = crossfeedAmount();
    // setSettings can store a type of any size, so it is capped before the cast to keep it from
    // wrapping to a negative number.
    e.crossfeedType = int32_t(std::min<uint64_t>(crossfeedType(), INT32_MAX));
    e.crossfeedClipProtection = isCrossfeedClipProtectionEnabled();
    e.trebleGain = trebleGain();
    e.bassGain = bassGain();
    e.trebleFrequency = trebleFrequency();
    e.bassFrequency = bassFrequency();
    e.eqClipProtection = isEqClipProtectionEnabled();
    e.mono = isMono();
    e.swapped = isSwapped();
    e.outOfPhase = isOutOfPhase();
    e.balance = balance();
}

bool CrossfeedAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    // The engine works on a left and right pair, so a missing output connection or any channel
    // count but 2 fails with code 1, before the input or the engine is touched.
    if (!output || output->numberOfChannels() != 2)
        return QBLFail<CrossfeedAudioProcessorError>(error, 1,
                                                     QBLLocalizedString("CrossfeedAudioProcessor_action_initializing"));
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    // Initialized again at the same rate (a processor reachable over two
    // paths), the engine keeps its state.
    if (!m_engine || m_engine->sampleRate != float(output->sampleRate())) {
        // A new engine is made only when there is none or the rate differs, say 44100 before and
        // 48000 now. Its rate is set before Initialize runs.
        m_engine = std::make_unique<EarbridgePublic>();
        m_engine->sampleRate = float(output->sampleRate());
        m_engine->Initialize();
    }
    // A new engine has not been given the values yet. With the sent version back at 0, any other
    // m_version makes the next call copy them, even if no parameter changed since the last engine.
    m_sentVersion = 0;
    updateParameters();
    return true;
}

bool CrossfeedAudioProcessor::uninitialize(QBLErrorRef*)
{
    // From here render only passes its input on, until initializeForRender makes another engine.
    // The parameter values live in this object and survive.
    m_engine.reset();
    return true;
}

bool CrossfeedAudioProcessor::reset(QBLErrorRef*)
{
    // Keeps the engine object and its rate; with no engine there is nothing to reset and the call
    // still succeeds.
    if (m_engine)
        m_engine->Reset();
    return true;
}

void CrossfeedAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    // The input is pulled before the enabled check, so a disabled processor still delivers the
    // audio and its source keeps advancing.
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    if (!isEnabled() || !m_engine || buffer.numberOfChannels() != 2)
        return;
    // Runs only for blocks that are processed: changes made while disabled wait and reach the
    // engine together in the first enabled block.
    updateParameters();
    float* left = buffer.channel(0);
    float* right = buffer.channel(1);
    // Works in place, with the same two channels as input and output. The frame count is capped
    // because the engine takes it as an unsigned int.
    m_engine->ProcessStereo(left, right, left, right, unsigned(std::min<uint64_t>(buffer.frames(), UINT32_MAX)));
}

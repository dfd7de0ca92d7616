/*
 * Runs audio blocks in place through a TNZDitherEngine, whether they are pulled by render() or
 * pushed by input(); both paths meet in process(). The setters keep numbers in atomics and texts
 * under m_stringsLock, and sendParameters() hands the engine five numbers when m_version differs
 * from the one last sent. The engine is built for one combination of block length, rate and
 * channel count by the initialization call of either direction. Without an engine, or when
 * disabled, process() leaves the audio as it is.
 */
#include "project/processors/TNZDitherAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/TNZDitherEngine.h"

#include <cmath>
#include <new>

QBL_REGISTER_CLASS(TNZDitherAudioProcessor, QBLAudioProcessor);

namespace {

const QString enabledKey = QStringLiteral("enabled");
const QString bitDepthKey = QStringLiteral("bitDepth");
const QString amountKey = QStringLiteral("amount");
const QString autoBlankingKey = QStringLiteral("autoBlankingEnabled");
const QString noiseShapingKey = QStringLiteral("noiseShaping");

}  // namespace

// Defined in this file, where the engine's header is included, because destroying a unique_ptr
// needs the complete type.
TNZDitherAudioProcessor::TNZDitherAudioProcessor() = default;
TNZDitherAudioProcessor::~TNZDitherAudioProcessor() = default;

bool TNZDitherAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    // Going through the setters fills the derived numbers along with the texts: the amount
    // "optimal" becomes 2, the noise shaping "optimal" becomes 0.
    setEnabled(true);
    setBitDepth(16);
    setAmount(QStringLiteral("optimal"));
    setAutoBlankingEnabled(false);
    setNoiseShaping(QStringLiteral("optimal"));
    return true;
}

// Gives the index of the smallest listed depth that holds the wanted one: 16 gives 2, 17 gives 3
// (20 bits), 0 gives 0, and 33 or more gives 6. The list must stay in rising order, because the
// first match wins.
int TNZDitherAudioProcessor::wordLengthParameter(uint64_t depth)
{
    static constexpr uint64_t depths[] = {8, 12, 16, 20, 24, 32};
    for (int k = 0; k < 6; ++k)
        if (depth <= depths[k])
            return k;
    return 6;  // off
}

// The result is sent to the engine as parameter 2. Any other text, including another letter case,
// gives 0.
int TNZDitherAudioProcessor::amountParameter(const QString& amount)
{
    if (amount == QLatin1String("low"))
        return 1;
    if (amount == QLatin1String("optimal"))
        return 2;
    if (amount == QLatin1String("high"))
        return 3;
    return 0;
}

// "optimal" is not listed and takes the final 0, as unknown text does. The engine gets the same
// number for both, while noiseShaping() still returns the text as it was set.
int TNZDitherAudioProcessor::noiseShapingParameter(const QString& shaping)
{
    if (shaping == QLatin1String("none"))
        return 1;
    if (shaping == QLatin1String("low"))
        return 2;
    if (shaping == QLatin1String("medium"))
        return 3;
    if (shaping == QLatin1String("high"))
        return 4;
    return 0;
}

void TNZDitherAudioProcessor::setEnabled(bool enabled)
{
    m_enabled.store(enabled, std::memory_order_relaxed);
    settingsDidChange();
}

void TNZDitherAudioProcessor::setBitDepth(uint64_t depth)
{
    m_bitDepth.store(depth, std::memory_order_relaxed);
    settingsDidChange();
}

QString TNZDitherAudioProcessor::amount() const
{
    std::lock_guard lock(m_stringsLock);
    return m_amount;
}

// The text serves readers such as settings(). The audio path uses only the number worked out here,
// so it neither waits for the lock nor compares strings.
void TNZDitherAudioProcessor::setAmount(const QString& amount)
{
    {
        std::lock_guard lock(m_stringsLock);
        m_amount = amount;
    }
    m_amountParameter.store(amountParameter(amount), std::memory_order_relaxed);
    settingsDidChange();
}

void TNZDitherAudioProcessor::setAutoBlankingEnabled(bool enabled)
{
    m_autoBlanking.store(enabled, std::memory_order_relaxed);
    settingsDidChange();
}

QString TNZDitherAudioProcessor::noiseShaping() const
{
    std::lock_guard lock(m_stringsLock);
    return m_noiseShaping;
}

void TNZDitherAudioProcessor::setNoiseShaping(const QString& shaping)
{
    {
        std::lock_guard lock(m_stringsLock);
        m_noiseShaping = shaping;
    }
    m_shapingParameter.store(noiseShapingParameter(shaping), std::memory_order_relaxed);
    settingsDidChange();
}

QVariantMap TNZDitherAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    settings.insert(enabledKey, isEnabled());
    settings.insert(bitDepthKey, qulonglong(bitDepth()));
    settings.insert(amountKey, amount());
    settings.insert(autoBlankingKey, isAutoBlankingEnabled());
    settings.insert(noiseShapingKey, noiseShaping());
    return settings;
}

bool TNZDitherAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    // Goes through setValue(), so stored settings are converted just like values set by key. Keys
    // missing from the map keep their current value.
    for (const QString& key : {enabledKey, bitDepthKey, amountKey, autoBlankingKey, noiseShapingKey}) {
        const auto value = settings.constFind(key);
        if (value != settings.cend())
            setValue(*value, key);
    }
    return true;
}

QVariant TNZDitherAudioProcessor::valueForParameterKey(const QString& key) const
{
    if (key == enabledKey)
        return isEnabled();
    if (key == bitDepthKey)
        return qulonglong(bitDepth());
    if (key == amountKey)
        return amount();
    if (key == autoBlankingKey)
        return isAutoBlankingEnabled();
    if (key == noiseShapingKey)
        return noiseShaping();
    return QBLAudioProcessor::valueForParameterKey(key);
}

void TNZDitherAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    if (key == enabledKey) {
        setEnabled(value.toBool());
    } else if (key == bitDepthKey) {
        // A negative or fractional number from a script counts as its
        // nearest depth at or above 0.
        const double depth = value.toDouble();
        // 15.2 becomes 16; -3, NaN and infinity become 0. The cap at 1e9 comes before the cast
        // because converting a double outside the integer's range is undefined.
        setBitDepth(depth > 0 && std::isfinite(depth) ? uint64_t(std::min(std::ceil(depth), 1e9)) : 0);
    } else if (key == amountKey) {
        setAmount(value.toString());
    } else if (key == autoBlankingKey) {
        setAutoBlankingEnabled(value.toBool());
    } else if (key == noiseShapingKey) {
        setNoiseShaping(value.toString());
    } else {
        QBLAudioProcessor::setValue(value, key);
    }
}

bool TNZDitherAudioProcessor::initializeForConnection(uint64_t maxFrames, double sampleRate, uint64_t channels)
{
    // An unchanged format keeps the engine and its inner state, so initializing again neither
    // allocates nor starts it over.
    if (m_engine && maxFrames == m_engineMaxFrames && sampleRate == m_engineRate && channels == m_engineChannels)
        return true;
    // Released before the new one is made, so the two never exist together. If building fails
    // there is no engine, and the format fields count only while there is one.
    m_engine.reset();
    auto engine = std::unique_ptr<TNZDitherEngine>(new (std::nothrow) TNZDitherEngine);
    if (!engine || !engine->init(unsigned(maxFrames), sampleRate, unsigned(channels)))
        return false;
    m_engine = std::move(engine);
    m_engineMaxFrames = maxFrames;
    m_engineRate = sampleRate;
    m_engineChannels = channels;
    // A new engine has been sent nothing yet. Going back to 0 makes the next call send all five
    // parameters, provided m_version is not 0 itself.
    m_sentVersion = 0;
    sendParameters();
    return true;
}

// Needs m_engine; both callers, initializeForConnection() and process(), make sure of it.
void TNZDitherAudioProcessor::sendParameters()
{
    // Read before the settings: if the number moves while the values are being sent, m_sentVersion
    // holds the older one and the next call sends again. Read afterwards, it could mark a change
    // as sent that the engine never got.
    const uint64_t version = m_version.load(std::memory_order_acquire);
    if (version == m_sentVersion)
        return;
    m_sentVersion = version;
    m_engine->setParameter(0, isEnabled() ? 1.0f : 0.0f);
    m_engine->setParameter(1, float(wordLengthParameter(bitDepth())));
    m_engine->setParameter(2, float(m_amountParameter.load(std::memory_order_relaxed)));
    m_engine->setParameter(3, isAutoBlankingEnabled() ? 1.0f : 0.0f);
    m_engine->setParameter(4, float(m_shapingParameter.load(std::memory_order_relaxed)));
}

bool TNZDitherAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    if (!output)
        return QBLAudioProcessor::initializeForRender(error);
    if (!initializeForConnection(output->maxFrames(), output->sampleRate(), output->numberOfChannels()))
        return QBLFail<QBLAudioProcessorError>(error, 5, QBLLocalizedString("TNZDitherAudioProcessor_action_initializing"));
    // In the pull direction the output's format rules and the input takes it over.
    // initializeForInput() is the mirror image, and codes 5 and 6 tell the two failures apart.
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    return true;
}

bool TNZDitherAudioProcessor::initializeForInput(QBLErrorRef* error)
{
    const auto input = inputConnection();
    if (!input)
        return QBLAudioProcessor::initializeForInput(error);
    if (!initializeForConnection(input->maxFrames(), input->sampleRate(), input->numberOfChannels()))
        return QBLFail<QBLAudioProcessorError>(error, 6, QBLLocalizedString("TNZDitherAudioProcessor_action_initializing"));
    if (const auto output = outputConnection())
        output->conformToConnection(*input);
    return true;
}

bool TNZDitherAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_engine.reset();
    return true;
}

bool TNZDitherAudioProcessor::reset(QBLErrorRef*)
{
    // Without an engine there is nothing to reset; the call returns false and sets no error.
    if (!m_engine)
        return false;
    m_engine->reset();
    return true;
}

uint64_t TNZDitherAudioProcessor::latency() const
{
    return m_engine ? m_engine->latency() : 0;
}

void TNZDitherAudioProcessor::process(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    if (!m_engine)
        return;
    // Comes before the test for enabled, so a disabled processor still passes changes on and the
    // engine is up to date when it is used again.
    sendParameters();
    // A block of another shape breaks the connection's contract; it passes.
    if (!isEnabled() || !buffer.audioBufferList() || buffer.numberOfChannels() != m_engineChannels ||
        buffer.frames() > m_engineMaxFrames)
        return;
    // Reached only by blocks within the engine's set-up: with a maximum of 512, a block of 512
    // frames is processed and one of 513 passes unchanged.
    m_engine->process(buffer.audioBufferList(), unsigned(buffer.frames()), info.sampleTime());
}

void TNZDitherAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    // Pulling has to fetch the audio before it can process it. With no input bus, the silent block
    // still goes through process().
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    process(buffer, info);
}

void TNZDitherAudioProcessor::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    // Pushing processes first, because the next bus is handed this same buffer.
    process(buffer, info);
    if (QBLAudioOutputBus* bus = outputBus())
        bus->input(buffer, info);
}

float TNZDitherAudioProcessor::engineParameter(unsigned index) const
{
    // NAN marks the lack of an engine, since 0 is an ordinary parameter value.
    return m_engine ? m_engine->parameter(index) : NAN;
}

// Has no effect before an engine exists, and initializeForConnection() does not carry the seed
// over to a new one, so it must be set after initialization and again after a change of format.
void TNZDitherAudioProcessor::setEngineSeed(uint64_t seed)
{
    if (m_engine)
        m_engine->setSeed(seed);
}

/*
 * Applies a level-dependent gain to the audio pulled from the input, in place in the caller's
 * buffer. Parameters are atomics: render reads the enable flag and the two scalars on each block,
 * while thresholds, slopes and times take effect only through update(), which turns them into a
 * curve for the gdm module. render hands the module pointers into the buffer, and the module gives
 * its results back through didProcess, which writes them over the same buffer. The module exists
 * from a successful initializeForRender until uninitialize or destruction.
 */
#include "project/processors/QBLDynamicsAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/GainDynamicsModule.h"

#include <cstring>

QBL_REGISTER_CLASS(QBLDynamicsAudioProcessor, QBLAudioProcessor);

namespace {

// settings() and setSettings share these keys; after a rename, values stored under the old key
// would be passed over without an error.
const QString enabledKey = QStringLiteral("enabled");
const QString inputScalarKey = QStringLiteral("inputScalar");
const QString outputScalarKey = QStringLiteral("outputScalar");
const QString compressionEnabledKey = QStringLiteral("compressionEnabled");
const QString expansionEnabledKey = QStringLiteral("expansionEnabled");
const QString compressionThresholdKey = QStringLiteral("compressionThreshold");
const QString expansionThresholdKey = QStringLiteral("expansionThreshold");
const QString compressionSlopeKey = QStringLiteral("compressionSlope");
const QString expansionSlopeKey = QStringLiteral("expansionSlope");
const QString attackTimeKey = QStringLiteral("attackTime");
const QString releaseTimeKey = QStringLiteral("releaseTime");

// Decibels of power to log2 of power.
constexpr float dBToLog2 = 0.3321928f;

}  // namespace

QBLDynamicsAudioProcessor::QBLDynamicsAudioProcessor() = default;

QBLDynamicsAudioProcessor::~QBLDynamicsAudioProcessor()
{
    gdm::destroy(m_module);
}

bool QBLDynamicsAudioProcessor::init(QBLErrorRef* error)
{
    return QBLAudioProcessor::init(error);
}

std::vector<float> QBLDynamicsAudioProcessor::curve(bool* shouldProcess) const
{
    // A slope of 1 counts as off: the formula below would then return x only up to rounding, and
    // with a fractional threshold that could mark the curve as differing.
    const bool compress = isCompressionEnabled() && compressionSlope() != 1;
    const bool expand = isExpansionEnabled() && expansionSlope() != 1;
    const float tc = compressionThreshold(), te = expansionThreshold();
    const float cs = compressionSlope(), es = expansionSlope();
    std::vector<float> y(curvePoints);
    bool differs = false;
    for (int i = 0; i < curvePoints; ++i) {
        const float x = float(i - 96);
        float out = x;
        // Above the threshold each dB in yields 1 / cs dB out: with tc = -12 and cs = 4, an input
        // of 0 dB gives -9.
        if (compress && x > tc)
            out = (x - tc) / cs + tc;
        // Below the threshold the distance grows by es: with te = -36 and es = 2, -46 dB gives
        // -56. It starts from x, not out, so where the two ranges overlap expansion replaces
        // compression.
        if (expand && x < te)
            out = te - es * (te - x);
        differs = differs || out != x;
        y[size_t(i)] = out;
    }
    if (shouldProcess)
        *shouldProcess = differs;
    return y;
}

QVariantMap QBLDynamicsAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    settings.insert(enabledKey, isEnabled());
    settings.insert(inputScalarKey, inputScalar());
    settings.insert(outputScalarKey, outputScalar());
    settings.insert(compressionEnabledKey, isCompressionEnabled());
    settings.insert(expansionEnabledKey, isExpansionEnabled());
    settings.insert(compressionThresholdKey, compressionThreshold());
    settings.insert(expansionThresholdKey, expansionThreshold());
    settings.insert(compressionSlopeKey, compressionSlope());
    settings.insert(expansionSlopeKey, expansionSlope());
    settings.insert(attackTimeKey, attackTime());
    settings.insert(releaseTimeKey, releaseTime());
    return settings;
}

bool QBLDynamicsAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    // The base class goes first, so its refusal leaves the values of this class untouched.
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    // A key that is absent keeps the current value, so a partial map changes only what it names.
    const auto apply = [&settings](const QString& key, const auto& set) {
        const auto value = settings.constFind(key);
        if (value != settings.cend())
            set(*value);
    };
    apply(enabledKey, [this](const QVariant& v) { setEnabled(v.toBool()); });
    apply(inputScalarKey, [this](const QVariant& v) { setInputScalar(v.toFloat()); });
    apply(outputScalarKey, [this](const QVariant& v) { setOutputScalar(v.toFloat()); });
    apply(compressionEnabledKey, [this](const QVariant& v) { setCompressionEnabled(v.toBool()); });
    apply(expansionEnabledKey, [this](const QVariant& v) { setExpansionEnabled(v.toBool()); });
    apply(compressionThresholdKey, [this](const QVariant& v) { setCompressionThreshold(v.toFloat()); });
    apply(expansionThresholdKey, [this](const QVariant& v) { setExpansionThreshold(v.toFloat()); });
    apply(compressionSlopeKey, [this](const QVariant& v) { setCompressionSlope(v.toFloat()); });
    apply(expansionSlopeKey, [this](const QVariant& v) { setExpansionSlope(v.toFloat()); });
    apply(attackTimeKey, [this](const QVariant& v) { setAttackTime(v.toDouble()); });
    apply(releaseTimeKey, [this](const QVariant& v) { setReleaseTime(v.toDouble()); });
    return true;
}

bool QBLDynamicsAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    if (!output)
        return QBLAudioProcessor::initializeForRender(error);
    // The input is pulled straight into the output's buffer and processed there, so both
    // connections need the same format.
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    // The error counts live in the module, so they have to be read before it is destroyed.
    reportModuleErrors();
    gdm::destroy(m_module);
    // Cleared before create so that a failure there cannot leave a pointer to the destroyed
    // module.
    m_module = nullptr;
    const uint64_t channels = output->numberOfChannels(), frames = output->maxFrames();
    // The module takes int sizes; these checks come first so that the casts in the create call
    // cannot cut a larger value.
    if (channels > uint64_t(INT32_MAX) || frames > uint64_t(INT32_MAX) ||
        gdm::create(int(channels), int(frames), lookAhead, curvePoints, &m_module, output->sampleRate()) != 0) {
        // Without a module there is no look-ahead delay, and latency() follows this flag.
        m_shouldProcess = false;
        return QBLFail<QBLDynamicsAudioProcessorError>(error, 1,
                                                       QBLLocalizedString("QBLDynamicsAudioProcessor_action_initializing"));
    }
    // Sized here so that render only fills in pointers and allocates nothing.
    m_inputs.assign(size_t(channels), nullptr);
    // The new module starts its own counts, so each cause may be printed once more.
    m_reported.assign(gdm::processErrorCount, false);
    gdm::set_output_destination(m_module, &QBLDynamicsAudioProcessor::didProcess, this);
    gdm::set_input_power_lpf_wavelength_sec(m_module, 0.01f);
    update();
    return true;
}

bool QBLDynamicsAudioProcessor::uninitialize(QBLErrorRef*)
{
    reportModuleErrors();
    gdm::destroy(m_module);
    m_module = nullptr;
    return true;
}

void QBLDynamicsAudioProcessor::update()
{
    if (!m_module)
        return;
    bool differs = false;
    std::vector<float> points = curve(&differs);
    for (float& y : points)
        y *= dBToLog2;
    // Also switches latency() between 0 and 256 frames, so a change of curve can change the delay.
    m_shouldProcess = differs;
    // The range is the curve's -96 to 0 dB in log2 units: -96 * 0.3321928 = -31.89051. It has to
    // change together with curvePoints and the offset of 96 in curve().
    gdm::set_power_transfer_function(m_module, points.data(), curvePoints, -31.89051f, 0.0f);
    gdm::set_attack_time_constant_sec(m_module, float(attackTime()));
    gdm::set_release_time_constant_sec(m_module, float(releaseTime()));
}

float QBLDynamicsAudioProcessor::currentScalar() const
{
    return shouldProcess() && m_module ? gdm::get_current_gain(m_module) : 1.0f;
}

void QBLDynamicsAudioProcessor::reportModuleErrors()
{
    if (!m_module)
        return;
    for (int cause = 0; cause < gdm::processErrorCount; ++cause) {
        if (m_reported[size_t(cause)] || m_module->error_counts[cause].load(std::memory_order_relaxed) == 0)
            continue;
        m_reported[size_t(cause)] = true;
        gdm::log_process_error(gdm::ProcessError(cause), m_module->error_values[cause].load(std::memory_order_relaxed),
                               m_module->n_channels);
    }
}

uint32_t QBLDynamicsAudioProcessor::moduleErrorCount() const
{
    // Sums over the causes, whether or not they were printed; a new initialization starts again
    // from its new module's counts.
    uint32_t total = 0;
    if (m_module)
        for (const auto& count : m_module->error_counts)
            total += count.load(std::memory_order_relaxed);
    return total;
}

// Takes finished frames from the module and copies them into the block being rendered; outside the
// module call in render there is no buffer and they are dropped.
int QBLDynamicsAudioProcessor::didProcess(void* context, float* const* outputs, int channels, int frames,
                                          int64_t first)
{
    auto* self = static_cast<QBLDynamicsAudioProcessor*>(context);
    QBLAudioBufferList* buffer = self->m_processingBuffer;
    if (!buffer)
        return 0;
    // The block starts at index 0; its samples left the module half the
    // look-ahead earlier.
    const int64_t offset = first + lookAhead / 2;
    // With an offset of 256, first = -256 lands at frame 0 of the block. A piece that does not fit
    // whole is dropped rather than cut.
    if (offset < 0 || uint64_t(offset) + uint64_t(frames) > buffer->frames())
        return 0;
    for (int c = 0; c < channels && uint64_t(c) < buffer->numberOfChannels(); ++c)
        std::memcpy(buffer->channel(uint64_t(c)) + offset, outputs[c], size_t(frames) * sizeof(float));
    return 0;
}

void QBLDynamicsAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    // Disabled, the pulled audio goes out as it came, without either scalar.
    if (!isEnabled())
        return;
    // Applied ahead of the module, so it moves the signal against the thresholds: a scalar of 2
    // raises it by about 6 dB. The output scalar comes after and leaves the gain decisions alone.
    buffer.scale(inputScalar());
    if (shouldProcess() && m_module) {
        const uint64_t channels = buffer.numberOfChannels();
        for (uint64_t c = 0; c < channels && c < m_inputs.size(); ++c)
            m_inputs[c] = buffer.channel(c);
        // Set only for the length of the call, since the buffer belongs to the caller. The
        // module's input and didProcess's output share this memory, so input frames must be taken
        // in before results are written over them.
        m_processingBuffer = &buffer;
        // Every block is passed as starting at 0, which didProcess relies on; a running index
        // would put later pieces beyond the buffer and they would be dropped.
        gdm::process_input_samples(m_module, m_inputs.data(), int(std::min<uint64_t>(channels, INT32_MAX)),
                                   int(std::min<uint64_t>(buffer.frames(), INT32_MAX)), 0);
        m_processingBuffer = nullptr;
    }
    buffer.scale(outputScalar());
}

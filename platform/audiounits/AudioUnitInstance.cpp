/*
 * Holds what audio units have in common: properties, parameters, saved state and the initialize
 * cycle, with virtual hooks for the rest. Property reads and writes pass through getPropertyInfo
 * first, which checks scope and element and gives the size that the data must have. setParameter
 * stores into atomic values and raises a sequence number; the values are later copied into
 * m_current, so a block works on one set of them. setProperty refuses new formats, block sizes,
 * qualities and callbacks while the unit is initialized. Listeners are called on the main thread,
 * and changes from other threads are counted instead.
 */
#include "platform/audiounits/AudioUnitInstance.h"

#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/foundation/MainThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Keys of the saved state. Renaming one cuts off the states already saved: setClassInfo refuses a
// map without the three codes and passes over values filed under another key.
const QString kType = QStringLiteral("type");
const QString kSubtype = QStringLiteral("subtype");
const QString kManufacturer = QStringLiteral("manufacturer");
const QString kVersion = QStringLiteral("version");
const QString kName = QStringLiteral("name");
const QString kParameters = QStringLiteral("parameters");

// Channels lie in separate buffers, so the bytes per frame are those of one channel: 4 for stereo
// too, not 8. setFormat accepts this layout alone.
AudioStreamBasicDescription floatFormat(double rate, uint32_t channels)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = rate;
    format.mFormatID = QBLFourCharCode("lpcm");
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

// Class-info codes are stored as signed 32-bit numbers, as the settings do.
QVariant codeValue(uint32_t code)
{
    return int32_t(code);
}

// Reads 64 bits and keeps the low 32, so a code matches whether it was stored signed or unsigned:
// 0xFFFFFFFF may stand as -1 or as 4294967295. A missing key leaves ok false and does not match.
bool codeMatches(const QVariantMap& info, const QString& key, uint32_t code)
{
    bool ok = false;
    const qint64 value = info.value(key).toLongLong(&ok);
    return ok && uint32_t(value) == code;
}

}  // namespace

double AudioUnitLatencySecondsForFrames(double frames, double rate)
{
    // Written as negated comparisons so that NaN is caught along with zero and negative numbers.
    if (!(frames > 0) || !(rate > 0) || !std::isfinite(frames) || !std::isfinite(rate))
        return 0;
    double seconds = frames / rate;
    // The division may round down, and multiplying back would then give slightly less than the
    // frames asked for. Stepping to the next double until the product reaches them means that even
    // a caller who truncates loses no frame.
    while (seconds * rate < frames)
        seconds = std::nextafter(seconds, HUGE_VAL);
    return seconds;
}

uint64_t AudioUnitLatencyFramesForSeconds(double seconds, double rate)
{
    // Rounds to the nearest frame, so a tiny excess from the function above adds none: 0.01 s at
    // 48000 gives 480. Less than half a frame gives 0, as do negative and NaN results.
    const double frames = std::round(seconds * rate);
    if (!(frames > 0) || !std::isfinite(frames))
        return 0;
    // Converting a double beyond the range of uint64_t is undefined. The limit lies a little below
    // 2 to the 64th, about 1.845e19, and larger counts saturate.
    return frames < 1.8e19 ? uint64_t(frames) : UINT64_MAX;
}

AudioUnitInstance::AudioUnitInstance(Identity identity)
    : m_identity(std::move(identity)),
      m_inputFormat(floatFormat(44100, 2)),
      m_outputFormat(floatFormat(44100, 2))
{
}

AudioUnitInstance::~AudioUnitInstance()
{
    // The list is emptied under the lock but the listeners are called without it, so unitGone is
    // free to take the lock. The derived unit is already destroyed here, so a listener gets the
    // base part only.
    std::vector<AudioUnitParameterListener*> listeners;
    {
        std::lock_guard lock(m_listenersLock);
        listeners.swap(m_listeners);
    }
    for (AudioUnitParameterListener* listener : listeners)
        listener->unitGone(this);
}

// The three arrays run parallel to m_definitions, index for index, and are replaced with it. This
// must not happen while another thread reads parameters. Values start at their defaults, in
// m_current as well, so the sequence number need not move.
void AudioUnitInstance::setParameterDefinitions(std::vector<ParameterDefinition> definitions)
{
    m_definitions = std::move(definitions);
    const size_t n = m_definitions.size();
    m_values = std::make_unique<std::atomic<float>[]>(n);
    m_current = std::make_unique<float[]>(n);
    m_changeCounts = std::make_unique<std::atomic<uint32_t>[]>(n);
    for (size_t i = 0; i < n; ++i) {
        m_values[i].store(m_definitions[i].defaultValue, std::memory_order_relaxed);
        m_current[i] = m_definitions[i].defaultValue;
        m_changeCounts[i].store(0, std::memory_order_relaxed);
    }
}

void AudioUnitInstance::setParameterRange(size_t index, float minimum, float maximum, float defaultValue)
{
    if (index >= m_definitions.size())
        return;
    ParameterDefinition& d = m_definitions[index];
    const float value = m_values[index].load(std::memory_order_relaxed);
    // A value still at the old default follows the new one; others are only clamped. Going from
    // 0..1 with default 0.5 to 0..10 with default 5, a value of 0.5 becomes 5 and 0.8 stays. The
    // old default is needed here, so the definition is updated afterwards. The new default is not
    // clamped and has to lie within the range.
    const float next = value == d.defaultValue ? defaultValue : std::clamp(value, minimum, maximum);
    d.minimum = minimum;
    d.maximum = maximum;
    d.defaultValue = defaultValue;
    // The number moves only for a real change. Listeners are not told from here.
    if (next != value) {
        m_values[index].store(next, std::memory_order_relaxed);
        m_valuesSequence.fetch_add(1, std::memory_order_release);
    }
}

// A linear search; -1 means unknown, and the first definition wins if an ID appears twice.
int AudioUnitInstance::indexOfParameter(AudioUnitParameterID id) const
{
    for (size_t i = 0; i < m_definitions.size(); ++i) {
        if (m_definitions[i].id == id)
            return int(i);
    }
    return -1;
}

// Properties ----------------------------------------------------------------

OSStatus AudioUnitInstance::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                            uint32_t* size, bool* writable)
{
    // Each case must reject a wrong scope or element before it sets a size, because getProperty
    // and setProperty cast the caller's pointer on the strength of this answer. Properties count
    // as writable unless their case says otherwise.
    uint32_t s = 0;
    bool w = true;
    const bool global = scope == kAudioUnitScope_Global;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        if (!global)
            return kAudioUnitErr_InvalidScope;
        // The data is a live QVariantMap object, not serialized bytes. The preset and value name
        // properties pass C++ objects in the same way.
        s = sizeof(QVariantMap);
        break;
    case kAudioUnitProperty_ParameterList:
        if (!global)
            return kAudioUnitErr_InvalidScope;
        s = uint32_t(m_definitions.size() * sizeof(AudioUnitParameterID));
        w = false;
        break;
    case kAudioUnitProperty_ParameterInfo:
        if (!global)
            return kAudioUnitErr_InvalidScope;
        // For this property and the value names, the element carries a parameter ID.
        if (indexOfParameter(element) < 0)
            return kAudioUnitErr_InvalidParameter;
        s = sizeof(AudioUnitParameterInfo);
        w = false;
        break;
    case kAudioUnitProperty_ParameterValueStrings: {
        if (!global)
            return kAudioUnitErr_InvalidScope;
        const int index = indexOfParameter(element);
        if (index < 0)
            return kAudioUnitErr_InvalidParameter;
        // A parameter without named values does not have this property, so a reader is not given
        // an empty list.
        if (m_definitions[size_t(index)].valueNames.isEmpty())
            return kAudioUnitErr_InvalidProperty;
        s = sizeof(AudioUnitParameterValueNames);
        w = false;
        break;
    }
    case kAudioUnitProperty_StreamFormat:
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        if (element != 0)
            return kAudioUnitErr_InvalidElement;
        s = sizeof(AudioStreamBasicDescription);
        break;
    case kAudioUnitProperty_Latency:
        if (!global)
            return kAudioUnitErr_InvalidScope;
        s = sizeof(double);
        w = false;
        break;
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_OfflineRender:
        if (!global)
            return kAudioUnitErr_InvalidScope;
        s = sizeof(uint32_t);
        break;
    case kAudioUnitProperty_RenderQuality:
        // Tested before the scope, so a unit without a quality setting answers the same in every
        // scope.
        if (!supportsRenderQuality())
            return kAudioUnitErr_InvalidProperty;
        if (!global)
            return kAudioUnitErr_InvalidScope;
        s = sizeof(uint32_t);
        break;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        if (element != 0)
            return kAudioUnitErr_InvalidElement;
        s = sizeof(AURenderCallbackStruct);
        break;
    case kAudioUnitProperty_FactoryPresets:
        if (!global)
            return kAudioUnitErr_InvalidScope;
        s = sizeof(AUPresetList);
        w = false;
        break;
    case kAudioUnitProperty_PresentPreset:
        if (!global)
            return kAudioUnitErr_InvalidScope;
        s = sizeof(AUPreset);
        break;
    case kAudioUnitProperty_AUHostIdentifier:
        if (!global)
            return kAudioUnitErr_InvalidScope;
        s = sizeof(AUHostVersionIdentifier);
        break;
    default:
        // Properties of the unit's own. The hook gets no element, and starts from size 0 and
        // writable unless it changes them.
        if (const OSStatus status = getExtraPropertyInfo(id, scope, &s, &w); status != noErr)
            return status;
        break;
    }
    if (size)
        *size = s;
    if (writable)
        *writable = w;
    return noErr;
}

OSStatus AudioUnitInstance::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                        void* data, uint32_t* size)
{
    uint32_t expected = 0;
    // From here on the parameter IDs are known to exist, which is why the cases below use
    // indexOfParameter without testing for -1.
    if (const OSStatus status = getPropertyInfo(id, scope, element, &expected, nullptr); status != noErr)
        return status;
    if (!data || !size)
        return kAudio_ParamError;
    // The parameter list may be read short (a count of IDs that fit).
    if (id == kAudioUnitProperty_ParameterList) {
        // With 4 parameters, room for 10 IDs gives 4 and room for 2 gives the first 2; size then
        // reports the bytes written. A remainder too small for an ID is left alone.
        const size_t n = std::min<size_t>(*size / sizeof(AudioUnitParameterID), m_definitions.size());
        auto* ids = static_cast<AudioUnitParameterID*>(data);
        for (size_t i = 0; i < n; ++i)
            ids[i] = m_definitions[i].id;
        *size = uint32_t(n * sizeof(AudioUnitParameterID));
        return noErr;
    }
    // The size is the only sign of what type the caller's pointer has, so it must match exactly,
    // not just be large enough.
    if (*size != expected)
        return kAudio_ParamError;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        *static_cast<QVariantMap*>(data) = classInfo();
        return noErr;
    case kAudioUnitProperty_ParameterInfo: {
        const ParameterDefinition& d = m_definitions[size_t(indexOfParameter(element))];
        AudioUnitParameterInfo info;
        const QByteArray utf8 = d.name.toUtf8();
        // The copy stops one byte short of the array, leaving room for a terminator; cfNameString
        // carries the name in full.
        std::memcpy(info.name, utf8.constData(), std::min<size_t>(utf8.size(), sizeof(info.name) - 1));
        info.cfNameString = d.name;
        info.identifier = d.identifier;
        info.unit = d.unit;
        info.minValue = d.minimum;
        info.maxValue = d.maximum;
        info.defaultValue = d.defaultValue;
        // The definition's own flags are added to these, so they can set a bit but not clear one.
        info.flags = kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_IsReadable
            | (d.writable ? kAudioUnitParameterFlag_IsWritable : 0) | d.flags;
        *static_cast<AudioUnitParameterInfo*>(data) = info;
        return noErr;
    }
    case kAudioUnitProperty_ParameterValueStrings:
        *static_cast<AudioUnitParameterValueNames*>(data) = m_definitions[size_t(indexOfParameter(element))].valueNames;
        return noErr;
    case kAudioUnitProperty_StreamFormat:
        *static_cast<AudioStreamBasicDescription*>(data) = scope == kAudioUnitScope_Input ? m_inputFormat
                                                                                           : m_outputFormat;
        return noErr;
    case kAudioUnitProperty_Latency: {
        // Plain numbers are copied with memcpy, so the caller's pointer needs no particular
        // alignment.
        const double seconds = latencySeconds();
        std::memcpy(data, &seconds, sizeof seconds);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        std::memcpy(data, &m_maximumFrames, sizeof m_maximumFrames);
        return noErr;
    case kAudioUnitProperty_OfflineRender: {
        const uint32_t offline = m_offlineRender.load(std::memory_order_relaxed);
        std::memcpy(data, &offline, sizeof offline);
        return noErr;
    }
    case kAudioUnitProperty_RenderQuality:
        std::memcpy(data, &m_renderQuality, sizeof m_renderQuality);
        return noErr;
    case kAudioUnitProperty_SetRenderCallback:
        *static_cast<AURenderCallbackStruct*>(data) = m_callback;
        return noErr;
    case kAudioUnitProperty_FactoryPresets: {
        AUPresetList presets;
        const auto factory = factoryPresets();
        // A preset's number is its index, which setProperty uses to look it up again, so the order
        // of factoryPresets has to stay the same between the two calls.
        for (qsizetype i = 0; i < factory.size(); ++i)
            presets.push_back({int32_t(i), factory[i].name});
        *static_cast<AUPresetList*>(data) = presets;
        return noErr;
    }
    case kAudioUnitProperty_PresentPreset:
        *static_cast<AUPreset*>(data) = m_presentPreset;
        return noErr;
    case kAudioUnitProperty_AUHostIdentifier:
        *static_cast<AUHostVersionIdentifier*>(data) = m_host;
        return noErr;
    default:
        // The size passed on already equals what the unit's getExtraPropertyInfo reported.
        return getExtraProperty(id, scope, data, *size);
    }
}

OSStatus AudioUnitInstance::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                        const void* data, uint32_t size)
{
    uint32_t expected = 0;
    bool writable = false;
    if (const OSStatus status = getPropertyInfo(id, scope, element, &expected, &writable); status != noErr)
        return status;
    if (!writable)
        return kAudioUnitErr_PropertyNotWritable;
    // A null callback record clears the callback; everything else needs data.
    if (size != expected || (!data && id != kAudioUnitProperty_SetRenderCallback))
        return kAudio_ParamError;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        return setClassInfo(*static_cast<const QVariantMap*>(data));
    case kAudioUnitProperty_StreamFormat:
        return setFormat(scope, *static_cast<const AudioStreamBasicDescription*>(data));
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        uint32_t frames = 0;
        std::memcpy(&frames, data, sizeof frames);
        // Units size their buffers for this many frames when they initialize, as AudioUnitEffect
        // does, so a later change would let blocks outgrow them.
        if (m_initialized)
            return kAudioUnitErr_Initialized;
        if (frames == 0)
            return kAudioUnitErr_InvalidPropertyValue;
        m_maximumFrames = frames;
        return noErr;
    }
    case kAudioUnitProperty_OfflineRender: {
        uint32_t offline = 0;
        std::memcpy(&offline, data, sizeof offline);
        // Any nonzero number becomes 1. Unlike the settings around it, this one may change while
        // the unit is initialized, hence the atomic; the hook comes after the store so that it can
        // read the new state.
        m_offlineRender.store(offline ? 1 : 0, std::memory_order_relaxed);
        offlineRenderChanged();
        return noErr;
    }
    case kAudioUnitProperty_RenderQuality: {
        uint32_t quality = 0;
        std::memcpy(&quality, data, sizeof quality);
        if (m_initialized)
            return kAudioUnitErr_Initialized;
        // A quality above the top is capped, not refused: 200 becomes 127.
        m_renderQuality = std::min<uint32_t>(quality, 127);
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback:
        // The record has several fields and is copied without a lock, so it may not change while
        // the unit could be rendering.
        if (m_initialized)
            return kAudioUnitErr_Initialized;
        m_callback = data ? *static_cast<const AURenderCallbackStruct*>(data) : AURenderCallbackStruct{};
        return noErr;
    case kAudioUnitProperty_PresentPreset: {
        const AUPreset& preset = *static_cast<const AUPreset*>(data);
        // Numbers from 0 up choose a factory preset and apply its values. A negative number marks
        // a user's preset: its number and name are kept and no parameter moves.
        if (preset.presetNumber >= 0) {
            const auto factory = factoryPresets();
            if (preset.presetNumber >= factory.size())
                return kAudioUnitErr_InvalidPropertyValue;
            const FactoryPreset& chosen = factory[preset.presetNumber];
            // Going through setParameter clamps each value to the current range and ignores IDs
            // the unit does not have. Parameters the preset leaves out keep their values.
            for (auto it = chosen.values.cbegin(); it != chosen.values.cend(); ++it)
                setParameter(it.key(), kAudioUnitScope_Global, 0, it.value(), 0);
            m_presentPreset = {preset.presetNumber, chosen.name};
            // setParameter does not call parameterChanged, so one notice for any parameter covers
            // the whole preset.
            parameterChanged(kAUParameterListener_AnyParameter);
        } else {
            m_presentPreset = preset;
        }
        return noErr;
    }
    case kAudioUnitProperty_AUHostIdentifier:
        m_host = *static_cast<const AUHostVersionIdentifier*>(data);
        return noErr;
    default:
        return setExtraProperty(id, scope, data, size);
    }
}

// A unit with properties of its own overrides this and the two below. While this one refuses an
// ID, getProperty and setProperty stop before they reach the other two.
OSStatus AudioUnitInstance::getExtraPropertyInfo(AudioUnitPropertyID, AudioUnitScope, uint32_t*, bool*)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AudioUnitInstance::getExtraProperty(AudioUnitPropertyID, AudioUnitScope, void*, uint32_t)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AudioUnitInstance::setExtraProperty(AudioUnitPropertyID, AudioUnitScope, const void*, uint32_t)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AudioUnitInstance::setFormat(AudioUnitScope scope, const AudioStreamBasicDescription& format)
{
    if (m_initialized)
        return kAudioUnitErr_Initialized;
    // Only these two flags are required; others, such as packed, may be set or not. The input and
    // output formats are set one at a time and may differ in between, so they are compared in
    // initialize, not here.
    const uint32_t needed = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;
    if (format.mFormatID != QBLFourCharCode("lpcm") || (format.mFormatFlags & needed) != needed
        || format.mBitsPerChannel != 32 || format.mBytesPerFrame != 4 || format.mFramesPerPacket != 1
        || format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > 64 || !(format.mSampleRate > 0)
        || !std::isfinite(format.mSampleRate))
        return kAudioUnitErr_FormatNotSupported;
    (scope == kAudioUnitScope_Input ? m_inputFormat : m_outputFormat) = format;
    return noErr;
}

// Class info -----------------------------------------------------------------

QVariantMap AudioUnitInstance::classInfo() const
{
    QVariantMap parameters;
    // Map keys are strings, so IDs are written in decimal and read back with toUInt. A double
    // holds each float exactly, so values survive the round trip.
    for (size_t i = 0; i < m_definitions.size(); ++i)
        parameters.insert(QString::number(m_definitions[i].id), double(m_values[i].load(std::memory_order_relaxed)));
    QVariantMap info{
        {kType, codeValue(m_identity.description.componentType)},
        {kSubtype, codeValue(m_identity.description.componentSubType)},
        {kManufacturer, codeValue(m_identity.description.componentManufacturer)},
        {kVersion, qint64(m_identity.version)},
        {kName, m_presentPreset.presetName},
        {kParameters, parameters},
    };
    if (supportsRenderQuality())
        info.insert(QStringLiteral("renderQuality"), qint64(m_renderQuality));
    // Comes last, so the unit can add its own entries or replace those above. It should leave the
    // three codes alone, or setClassInfo will not take the state back; restoreClassInfo is the
    // matching reader.
    addClassInfo(info);
    return info;
}

OSStatus AudioUnitInstance::setClassInfo(const QVariantMap& info)
{
    // Another component's state (or no identity at all) is refused whole.
    if (!codeMatches(info, kType, m_identity.description.componentType)
        || !codeMatches(info, kSubtype, m_identity.description.componentSubType)
        || !codeMatches(info, kManufacturer, m_identity.description.componentManufacturer))
        return kAudioUnitErr_InvalidPropertyValue;
    // A state without parameters is accepted and leaves them as they are. A parameters entry of
    // another type is refused before any value is set.
    const QVariant parametersValue = info.value(kParameters);
    if (parametersValue.isValid() && parametersValue.typeId() != QMetaType::QVariantMap)
        return kAudioUnitErr_InvalidPropertyValue;
    const QVariantMap parameters = parametersValue.toMap();
    // Entries with unknown IDs or unreadable values are passed over, so a state saved with a
    // different set of parameters still loads. Parameters the state does not mention keep their
    // present values.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        bool idOk = false;
        bool valueOk = false;
        const uint32_t id = it.key().toUInt(&idOk);
        const float value = it.value().toFloat(&valueOk);
        if (idOk && valueOk && indexOfParameter(id) >= 0)
            setParameter(id, kAudioUnitScope_Global, 0, value, 0);
    }
    if (const auto quality = info.constFind(QStringLiteral("renderQuality"));
        supportsRenderQuality() && quality != info.cend()) {
        // A unit with a quality setting can therefore take a state that carries one only while it
        // is uninitialized.
        if (m_initialized)
            return kAudioUnitErr_Initialized;
        // Clamped as 64 bits before narrowing, so -5 becomes 0 and does not wrap to a huge number;
        // 300 becomes 127.
        m_renderQuality = uint32_t(std::clamp<qint64>(quality->toLongLong(), 0, 127));
    }
    // The unit's own part is read after the parameters and the quality, so it can build on them.
    // If it fails, the preset name stays as it was and no listener is told.
    if (const OSStatus status = restoreClassInfo(info); status != noErr)
        return status;
    // The -1 marks the state as no factory preset, so handing it back through setProperty applies
    // no values.
    m_presentPreset = {-1, info.value(kName).toString()};
    parameterChanged(kAUParameterListener_AnyParameter);
    return noErr;
}

// Parameters -----------------------------------------------------------------

OSStatus AudioUnitInstance::getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                         AudioUnitParameterValue* value) const
{
    // Reads the value last set, which may be ahead of the m_current copy that rendering uses.
    if (scope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
    if (element != 0)
        return kAudioUnitErr_InvalidElement;
    const int index = indexOfParameter(id);
    if (index < 0)
        return kAudioUnitErr_InvalidParameter;
    if (!value)
        return kAudio_ParamError;
    *value = m_values[size_t(index)].load(std::memory_order_relaxed);
    return noErr;
}

OSStatus AudioUnitInstance::setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                         AudioUnitParameterValue value, uint32_t)
{
    if (scope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
    if (element != 0)
        return kAudioUnitErr_InvalidElement;
    const int index = indexOfParameter(id);
    if (index < 0)
        return kAudioUnitErr_InvalidParameter;
    // std::clamp would let NaN through, since all its comparisons with NaN are false. Infinities
    // need no test, as they clamp to the nearer end.
    if (std::isnan(value))
        return kAudio_ParamError;
    const ParameterDefinition& d = m_definitions[size_t(index)];
    m_values[size_t(index)].store(std::clamp(value, d.minimum, d.maximum), std::memory_order_relaxed);
    // The value is stored first and the number raised after it with release, so a reader who sees
    // the new number with acquire also sees the value. In the other order a copy could record the
    // new number with the old value.
    m_valuesSequence.fetch_add(1, std::memory_order_release);
    parameterWasSet(size_t(index));
    return noErr;
}

void AudioUnitInstance::parameterChanged(AudioUnitParameterID id, const AudioUnitParameterListener* sender)
{
    // Away from the main thread no listener is called: the change is only counted, and who sent it
    // is not recorded.
    if (!isMainThread())
        return parameterChangedLater(id);
    std::vector<AudioUnitParameterListener*> listeners;
    {
        std::lock_guard lock(m_listenersLock);
        // Called from a copy with the lock released, so a listener can add or remove listeners
        // during its call.
        listeners = m_listeners;
    }
    for (AudioUnitParameterListener* listener : listeners) {
        // The sender is skipped, so a control does not get its own change back.
        if (listener != sender && listener->listensTo(this, id))
            listener->call(this, id);
    }
}

void AudioUnitInstance::parameterChangedLater(AudioUnitParameterID id)
{
    // Counters need neither lock nor allocation, and a reader has only to see that a number has
    // moved, so many changes between two looks cost no more than one. Unknown IDs are dropped.
    if (id == kAUParameterListener_AnyParameter) {
        m_anyChangeCount.fetch_add(1, std::memory_order_release);
    } else if (const int index = indexOfParameter(id); index >= 0) {
        m_changeCounts[size_t(index)].fetch_add(1, std::memory_order_release);
    }
}

OSStatus AUParameterSet(AudioUnitParameterListener* sender, void*, AudioUnitInstance* unit, AudioUnitParameterID id,
                        AudioUnitScope scope, AudioUnitElement element, AudioUnitParameterValue value,
                        uint32_t bufferOffset)
{
    if (!unit)
        return kAudio_ParamError;
    const OSStatus status = unit->setParameter(id, scope, element, value, bufferOffset);
    // Listeners are told only after the value is in place, so one that reads it back gets the
    // clamped value: setting 2 in a range of 0..1 shows 1. A refused value causes no notice.
    if (status == noErr)
        unit->parameterChanged(id, sender);
    return status;
}

void AUParameterListenerNotify(AudioUnitParameterListener* sender, AudioUnitInstance* unit, AudioUnitParameterID id)
{
    if (unit)
        unit->parameterChanged(id, sender);
}

// Life cycle and rendering --------------------------------------------------

OSStatus AudioUnitInstance::initialize()
{
    // A second call does nothing, so a unit must be uninitialized first for new formats to take
    // effect.
    if (m_initialized)
        return noErr;
    m_failureReason.clear();
    // One channel in and two out, or 44100 in and 48000 out, is refused unless the unit says that
    // it converts.
    if (!convertsFormats()
        && (m_inputFormat.mChannelsPerFrame != m_outputFormat.mChannelsPerFrame
            || m_inputFormat.mSampleRate != m_outputFormat.mSampleRate))
        return kAudioUnitErr_FormatNotSupported;
    // Done before doInitialize, so the unit's setup finds the values set so far in m_current.
    copyParameterValues();
    // On failure the unit stays uninitialized and doUninitialize will not be called for this
    // attempt, so doInitialize cannot leave its cleanup to it.
    if (const OSStatus status = doInitialize(); status != noErr)
        return status;
    m_initialized = true;
    return noErr;
}

OSStatus AudioUnitInstance::uninitialize()
{
    if (m_initialized) {
        // The unit still counts as initialized during this hook. Formats, parameters and the
        // callback are kept for the next initialize.
        doUninitialize();
        m_initialized = false;
    }
    return noErr;
}

OSStatus AudioUnitInstance::reset(AudioUnitScope scope, AudioUnitElement)
{
    if (scope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
    // An uninitialized unit has nothing running to reset, and that is not an error.
    if (m_initialized)
        doReset();
    return noErr;
}

void AudioUnitInstance::copyChangedParameterValues(uint32_t sequence)
{
    copyParameterValues(sequence);
    m_copyPending = false;
}

void AudioUnitInstance::copyParameterValues()
{
    // The number is read before the values. If it is 7 and a setter raises it to 8 during the
    // copy, 7 is recorded, so the change still shows as not copied; read afterwards, 8 could be
    // recorded without its value.
    copyParameterValues(m_valuesSequence.load(std::memory_order_acquire));
    m_copyPending = true;
}

void AudioUnitInstance::copyParameterValues(uint32_t sequence)
{
    for (size_t i = 0; i < m_definitions.size(); ++i)
        m_current[i] = m_values[i].load(std::memory_order_relaxed);
    // Records the number the caller read, not the present one, for the same reason.
    m_copiedSequence = sequence;
}

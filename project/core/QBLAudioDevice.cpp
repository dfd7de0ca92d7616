/*
 * Answers questions about audio devices and changes their settings by passing a stored device ID
 * to the AudioHardware functions and turning failing status codes into QBLAudioDeviceError values.
 * Listing and lookup hand out wrappers through deviceWithID, and the input and output variants of
 * a query share one scope-based method. Failure shows in the return value as null, an empty
 * optional or string, 0, false or NotFound; the error argument adds the reason. The first wrapper
 * or list request also registers a process-wide listener that posts a notification when the device
 * list changes.
 */
#include "project/core/QBLAudioDevice.h"

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/NotificationCenter.h"
#include "project/core/QBLLocalizedString.h"

#include <unistd.h>

#include <mutex>
#include <set>

namespace {

// The action is a localisation key, not display text. The result is the failure value itself, so
// setters return it directly, while getters drop it and return their own failure marker.
bool failWithStatus(QBLErrorRef* error, OSStatus status, const char* action)
{
    return QBLFail<QBLAudioDeviceError>(error, status, QBLLocalizedString(QString::fromLatin1(action)));
}

// One call can report several changed addresses, so each is checked and only a change of the
// device list is passed on. The notification does not say which device came or went, so observers
// have to list the devices again.
OSStatus devicesChanged(AudioObjectID, uint32_t count, const AudioObjectPropertyAddress* addresses, void*)
{
    for (uint32_t i = 0; i < count; ++i)
        if (addresses[i].mSelector == kAudioHardwarePropertyDevices)
            NotificationCenter::defaultCenter().post(QStringLiteral("QBLAudioDeviceDevicesChanged"), nullptr);
    return 0;
}

// Registered once, on the first use of the class, for the life of the process.
void listenForDeviceList()
{
    static std::once_flag once;
    // Simultaneous first callers wait here until the registration has run, so the listener is not
    // added twice. The callback gets a null context, which means no wrapper has to outlive it.
    std::call_once(once, [] {
        AudioHardware::addPropertyListener(kAudioObjectSystemObject,
                                           {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                            kAudioObjectPropertyElementMain},
                                           &devicesChanged, nullptr);
    });
}

// The three default-device getters differ only in the query passed in and the key for the error
// text.
std::shared_ptr<QBLAudioDevice> defaultDevice(OSStatus (*query)(AudioObjectID&), const char* action, QBLErrorRef* error)
{
    listenForDeviceList();
    AudioObjectID id = 0;
    // A status of 0 means success, so this body runs only on failure.
    if (const OSStatus status = query(id)) {
        failWithStatus(error, status, action);
        return nullptr;
    }
    // When the query succeeds but leaves the ID at 0, deviceWithID gives null and the error stays
    // untouched.
    return QBLAudioDevice::deviceWithID(id);
}

}  // namespace

QBLAudioDevice::QBLAudioDevice(uint32_t deviceID)
    : m_deviceID(deviceID)
{
    // A wrapper can be built straight from an ID without a listing call, so the listener is set up
    // here as well.
    listenForDeviceList();
}

std::optional<QBLAudioDevice::DeviceList> QBLAudioDevice::devices(QBLErrorRef* error)
{
    // Asking for both directions still leaves out a device that has neither input nor output
    // streams.
    return devicesWithInput(true, true, error);
}

std::optional<QBLAudioDevice::DeviceList> QBLAudioDevice::inputDevices(QBLErrorRef* error)
{
    return devicesWithInput(true, false, error);
}

std::optional<QBLAudioDevice::DeviceList> QBLAudioDevice::outputDevices(QBLErrorRef* error)
{
    return devicesWithInput(false, true, error);
}

// The flags are joined with "or": an output-only device appears for (true, true) and (false, true)
// but not for (true, false), and (false, false) gives an empty list. An empty optional means that
// the IDs could not be read, which is different from an empty list.
std::optional<QBLAudioDevice::DeviceList> QBLAudioDevice::devicesWithInput(bool input, bool output, QBLErrorRef* error)
{
    listenForDeviceList();
    std::vector<AudioObjectID> ids;
    if (const OSStatus status = AudioHardware::devices(ids)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingDeviceList");
        return std::nullopt;
    }
    DeviceList list;
    for (AudioObjectID id : ids) {
        auto device = deviceWithID(id);
        // ID 0 yields null, so the pointer is tested first. A device whose stream query fails,
        // perhaps because it was unplugged after the IDs were read, counts as having no streams
        // and is left out without failing the whole list.
        if (device && ((input && device->hasPhysicalInputs()) || (output && device->hasPhysicalOutputs())))
            list.append(device);
    }
    return list;
}

std::shared_ptr<QBLAudioDevice> QBLAudioDevice::defaultInputDevice(QBLErrorRef* error)
{
    return defaultDevice(&AudioHardware::defaultInputDevice, "QBLAudioDevice_action_retrievingDefaultInput", error);
}

std::shared_ptr<QBLAudioDevice> QBLAudioDevice::defaultOutputDevice(QBLErrorRef* error)
{
    return defaultDevice(&AudioHardware::defaultOutputDevice, "QBLAudioDevice_action_retrievingDefaultOutput", error);
}

std::shared_ptr<QBLAudioDevice> QBLAudioDevice::systemOutputDevice(QBLErrorRef* error)
{
    return defaultDevice(&AudioHardware::systemOutputDevice, "QBLAudioDevice_action_retrievingSystemOutput", error);
}

std::shared_ptr<QBLAudioDevice> QBLAudioDevice::deviceWithID(uint32_t deviceID)
{
    // 0 is Core Audio's unknown-object ID and names no device.
    if (deviceID == 0)
        return nullptr;
    return std::make_shared<QBLAudioDevice>(deviceID);
}

// Walks the listed devices and asks each for its UID until one matches, so a lookup costs several
// hardware queries. Null stands both for no match and for a list that could not be read.
std::shared_ptr<QBLAudioDevice> QBLAudioDevice::deviceWithUID(const QString& uid)
{
    const auto list = devices();
    if (!list)
        return nullptr;
    for (const auto& device : *list)
        if (device->UID() == uid)
            return device;
    return nullptr;
}

bool QBLAudioDevice::isValid() const
{
    // sampleRate() gives 0 on failure, so this one query doubles as the test of presence. A device
    // that itself reports a rate of 0 counts as invalid too.
    return sampleRate() != 0;
}

QString QBLAudioDevice::title(QBLErrorRef* error) const
{
    QString name;
    // The text is empty on failure, so a caller that must tell this from an empty name has to pass
    // an error.
    if (const OSStatus status = AudioHardware::name(m_deviceID, name)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingName");
        return {};
    }
    return name;
}

QString QBLAudioDevice::UID(QBLErrorRef* error) const
{
    QString uid;
    if (const OSStatus status = AudioHardware::uid(m_deviceID, uid)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingUID");
        return {};
    }
    return uid;
}

QString QBLAudioDevice::configurationApplicationIdentifier(QBLErrorRef* error) const
{
    QString app;
    if (const OSStatus status = AudioHardware::configurationApplication(m_deviceID, app)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingConfigurationApplicationIdentifier");
        return {};
    }
    return app;
}

bool QBLAudioDevice::hasPhysicalInputs() const
{
    std::vector<uint32_t> streams;
    // The vector receives one channel count per stream, and only its emptiness matters here. A
    // failed query also gives false, so the caller cannot tell it from a device without inputs.
    return AudioHardware::streamConfiguration(m_deviceID, inputScope, streams) == 0 && !streams.empty();
}

bool QBLAudioDevice::hasPhysicalOutputs() const
{
    std::vector<uint32_t> streams;
    return AudioHardware::streamConfiguration(m_deviceID, outputScope, streams) == 0 && !streams.empty();
}

std::optional<QBLAudioDevice::SourceList> QBLAudioDevice::inputSources(QBLErrorRef* error) const
{
    return sourcesForScope(inputScope, error);
}

std::optional<QBLAudioDevice::SourceList> QBLAudioDevice::outputSources(QBLErrorRef* error) const
{
    return sourcesForScope(outputScope, error);
}

// Each source gets the device ID and scope copied in, because it keeps no pointer to this wrapper
// and can go on querying the hardware after the wrapper is gone.
std::optional<QBLAudioDevice::SourceList> QBLAudioDevice::sourcesForScope(uint32_t scope, QBLErrorRef* error) const
{
    std::vector<uint32_t> ids;
    if (const OSStatus status = AudioHardware::dataSources(m_deviceID, scope, ids)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingSources");
        return std::nullopt;
    }
    SourceList list;
    for (uint32_t id : ids) {
        auto source = QBLAudioDeviceSource::source();
        source->setDeviceID(m_deviceID);
        source->setScope(scope);
        source->setSourceID(id);
        QString name;
        // A source whose name cannot be read is still listed, with an empty title; only a failure
        // to read the IDs fails the call.
        if (AudioHardware::dataSourceName(m_deviceID, scope, id, name) == 0)
            source->setTitle(name);
        list.append(source);
    }
    return list;
}

// A range with equal ends stands for one fixed rate, and a wider one is filled from the table.
// {44100, 44100} and {48000, 96000} give 44100, 48000, 88200, 96000. The result follows the order
// of the ranges, and a rate that lies in two overlapping ranges appears twice.
QList<double> QBLAudioDevice::sampleRatesForRanges(const QList<std::pair<double, double>>& ranges)
{
    static const double standard[] = {11025, 12000, 22050, 24000, 44100, 48000, 88200, 96000, 176400, 192000};
    QList<double> rates;
    for (const auto& [minimum, maximum] : ranges) {
        // A fixed rate is kept even if the table lacks it, such as 8000.
        if (minimum == maximum) {
            rates.append(minimum);
            continue;
        }
        // Both ends are inclusive. A range with no table entry inside it, such as 50000 to 60000,
        // adds nothing.
        for (double r : standard)
            if (r >= minimum && r <= maximum)
                rates.append(r);
    }
    return rates;
}

std::optional<QList<double>> QBLAudioDevice::availableSampleRates(QBLErrorRef* error) const
{
    std::vector<std::pair<double, double>> ranges;
    if (const OSStatus status = AudioHardware::availableSampleRates(m_deviceID, ranges)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingSampleRates");
        return std::nullopt;
    }
    return sampleRatesForRanges(QList<std::pair<double, double>>(ranges.begin(), ranges.end()));
}

double QBLAudioDevice::sampleRate(QBLErrorRef* error) const
{
    double rate = 0;
    if (const OSStatus status = AudioHardware::nominalSampleRate(m_deviceID, rate)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingSampleRate");
        return 0;
    }
    return rate;
}

bool QBLAudioDevice::setSampleRate(double rate, QBLErrorRef* error) const
{
    // The rate is not compared with availableSampleRates() first; the status from the device layer
    // decides. True means only that the request returned no error.
    if (const OSStatus status = AudioHardware::setNominalSampleRate(m_deviceID, rate))
        return failWithStatus(error, status, "QBLAudioDevice_action_settingSampleRate");
    return true;
}

uint64_t QBLAudioDevice::numberOfInputChannels(QBLErrorRef* error) const
{
    return numberOfChannelsForScope(inputScope, error);
}

uint64_t QBLAudioDevice::numberOfOutputChannels(QBLErrorRef* error) const
{
    return numberOfChannelsForScope(outputScope, error);
}

uint64_t QBLAudioDevice::numberOfChannelsForScope(uint32_t scope, QBLErrorRef* error) const
{
    std::vector<uint32_t> streams;
    if (const OSStatus status = AudioHardware::streamConfiguration(m_deviceID, scope, streams)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingStreamConfiguration");
        return NotFound;
    }
    // Streams of 2, 2 and 4 channels give 8. No streams give 0, which is a valid answer and
    // distinct from NotFound.
    uint64_t sum = 0;
    for (uint32_t n : streams)
        sum += n;
    return sum;
}

std::optional<QStringList> QBLAudioDevice::inputChannelTitles(QBLErrorRef* error) const
{
    return channelTitlesForScope(inputScope, error);
}

std::optional<QStringList> QBLAudioDevice::outputChannelTitles(QBLErrorRef* error) const
{
    return channelTitlesForScope(outputScope, error);
}

std::optional<QStringList> QBLAudioDevice::channelTitlesForScope(uint32_t scope, QBLErrorRef* error) const
{
    const uint64_t count = numberOfChannelsForScope(scope, error);
    // This test has to come before the loop, since NotFound is a huge number and would be taken as
    // the count of channels to name.
    if (count == NotFound)
        return std::nullopt;
    QStringList titles;
    for (uint64_t c = 0; c < count; ++c)
        titles.append(titleOfChannel(c, scope));
    return titles;
}

QString QBLAudioDevice::titleOfInputChannel(uint64_t channel) const
{
    return titleOfChannel(channel, inputScope);
}

QString QBLAudioDevice::titleOfOutputChannel(uint64_t channel) const
{
    return titleOfChannel(channel, outputScope);
}

// Channels count from 0 here, but Core Audio numbers channel elements from 1 because element 0 is
// the main element. Channel 0 therefore asks for element 1, and its fallback title ends in 1.
QString QBLAudioDevice::titleOfChannel(uint64_t channel, uint32_t scope) const
{
    QString name;
    // An empty name is treated like a failed query, so a caller gets the numbered default instead
    // of a blank title.
    if (AudioHardware::elementName(m_deviceID, scope, uint32_t(channel + 1), name) == 0 && !name.isEmpty())
        return name;
    return cocoaFormat(QStringLiteral("%@ %ld"), QBLLocalizedString(QStringLiteral("QBLAudioDevice_defaultChannelName")),
                       qlonglong(channel + 1));
}

uint64_t QBLAudioDevice::inputBufferFrames(QBLErrorRef* error) const
{
    return bufferFramesForScope(inputScope, error);
}

uint64_t QBLAudioDevice::outputBufferFrames(QBLErrorRef* error) const
{
    return bufferFramesForScope(outputScope, error);
}

uint64_t QBLAudioDevice::bufferFramesForScope(uint32_t scope, QBLErrorRef* error) const
{
    uint32_t frames = 0;
    if (const OSStatus status = AudioHardware::bufferFrameSize(m_deviceID, scope, frames)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingBufferFrames");
        return NotFound;
    }
    // The 32-bit reading is widened on return, so a real frame count cannot equal NotFound.
    return frames;
}

bool QBLAudioDevice::setInputBufferFrames(uint64_t frames, QBLErrorRef* error) const
{
    return setBufferFrames(frames, inputScope, error);
}

bool QBLAudioDevice::setOutputBufferFrames(uint64_t frames, QBLErrorRef* error) const
{
    return setBufferFrames(frames, outputScope, error);
}

bool QBLAudioDevice::setBufferFrames(uint64_t frames, uint32_t scope, QBLErrorRef* error) const
{
    // Clamps instead of truncating: a plain cast would turn 4294967808 into 512 and set a small
    // buffer without any error.
    const uint32_t value = frames > UINT32_MAX ? UINT32_MAX : uint32_t(frames);
    if (const OSStatus status = AudioHardware::setBufferFrameSize(m_deviceID, scope, value))
        return failWithStatus(error, status, "QBLAudioDevice_action_settingBufferFrames");
    return true;
}

_NSLongRange QBLAudioDevice::inputBufferFrameSizeRange(QBLErrorRef* error) const
{
    return bufferFrameSizeRangeForScope(inputScope, error);
}

_NSLongRange QBLAudioDevice::outputBufferFrameSizeRange(QBLErrorRef* error) const
{
    return bufferFrameSizeRangeForScope(outputScope, error);
}

_NSLongRange QBLAudioDevice::bufferFrameSizeRangeForScope(uint32_t scope, QBLErrorRef* error) const
{
    double minimum = 0, maximum = 0;
    if (const OSStatus status = AudioHardware::bufferFrameSizeRange(m_deviceID, scope, minimum, maximum)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingBufferFrames");
        return {};
    }
    // Fractions are cut off. A minimum of 14 and a maximum of 4096 give {14, 4082}, so the second
    // number is a distance and not the upper limit.
    const uint64_t lo = uint64_t(minimum);
    const uint64_t hi = uint64_t(maximum);
    // The subtraction is unsigned, so a maximum below the minimum is given length 0 instead of
    // wrapping round to a huge one.
    return {lo, hi >= lo ? hi - lo : 0};
}

uint64_t QBLAudioDevice::inputSafetyOffset(QBLErrorRef* error) const
{
    return safetyOffsetForScope(inputScope, error);
}

uint64_t QBLAudioDevice::outputSafetyOffset(QBLErrorRef* error) const
{
    return safetyOffsetForScope(outputScope, error);
}

uint64_t QBLAudioDevice::safetyOffsetForScope(uint32_t scope, QBLErrorRef* error) const
{
    uint32_t frames = 0;
    if (const OSStatus status = AudioHardware::safetyOffset(m_deviceID, scope, frames)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingSafetyOffset");
        return NotFound;
    }
    return frames;
}

int QBLAudioDevice::exclusivity(QBLErrorRef* error) const
{
    int32_t owner = 0;
    if (const OSStatus status = AudioHardware::hogModeOwner(m_deviceID, owner)) {
        failWithStatus(error, status, "QBLAudioDevice_action_retrievingExclusivity");
        return 0;
    }
    // An owner of -1 means that the device is free; otherwise the owner is a process ID.
    if (owner == -1)
        return 1;
    return owner == int32_t(getpid()) ? 2 : 3;
}

// Reads the current state first, because the device layer offers a toggle and not a set. The
// toggle is reached only from state 1 when taking access or from state 2 when giving it up.
bool QBLAudioDevice::setIsExclusive(bool exclusive, QBLErrorRef* error) const
{
    const int current = exclusivity(error);
    // exclusivity() has already filled in the error.
    if (current == 0)
        return false;
    // While another process holds the device, even a request to release it fails with a
    // permissions error.
    if (current == 3)
        return failWithStatus(error, kAudioDevicePermissionsError, "QBLAudioDevice_action_settingExclusivity");
    // The wanted state already holds, and toggling now would reverse it.
    if ((current == 1 && !exclusive) || (current == 2 && exclusive))
        return true;
    if (const OSStatus status = AudioHardware::toggleHogMode(m_deviceID))
        return failWithStatus(error, status, "QBLAudioDevice_action_settingExclusivity");
    return true;
}

QString QBLAudioDeviceSource::description() const
{
    return cocoaFormat(QStringLiteral("QBLAudioDeviceSource: %@ [%lu]"), m_title, qulonglong(m_sourceID));
}

bool QBLAudioDeviceSource::enabled() const
{
    std::vector<uint32_t> current;
    // A failed query reads as not enabled.
    if (AudioHardware::currentDataSources(m_deviceID, m_scope, current) != 0)
        return false;
    return std::find(current.begin(), current.end(), uint32_t(m_sourceID)) != current.end();
}

// The hardware takes the selection as a whole, so this reads the current one, changes a single
// entry and writes everything back. Other selected sources stay selected.
bool QBLAudioDeviceSource::setEnabled(bool enabled, QBLErrorRef* error) const
{
    std::vector<uint32_t> current;
    if (const OSStatus status = AudioHardware::currentDataSources(m_deviceID, m_scope, current))
        return failWithStatus(error, status, "QBLAudioDevice_action_retrievingSources");
    // The set makes adding a present ID or removing an absent one harmless. With 3 and 1 selected,
    // enabling 2 writes 1, 2, 3.
    std::set<uint32_t> selected(current.begin(), current.end());
    if (enabled)
        selected.insert(uint32_t(m_sourceID));
    else
        selected.erase(uint32_t(m_sourceID));
    if (const OSStatus status = AudioHardware::setCurrentDataSources(
            m_deviceID, m_scope, std::vector<uint32_t>(selected.begin(), selected.end())))
        return failWithStatus(error, status, "QBLAudioDevice_action_settingSourceEnabled");
    return true;
}

/*
 * Declares a device wrapper and the data sources that belong to one direction of a device. Listing
 * methods return shared pointers, and sourcesForScope fills each source with the IDs it needs to
 * work without its device wrapper. Methods that name input or output forward to a version taking a
 * scope, except where the device-wide setting has no direction. The error arguments are optional,
 * and each kind of result has its own failure value.
 */
#pragma once
// One audio device of the device layer, known by its 32-bit ID. Nothing is
// cached: every query asks the layer again, so a wrapper of a device that has
// gone fails every query (isValid() tests for that). Wrappers are made freely
// and compared by ID.

#include "project/core/QBLError.h"
#include "project/core/QBLRanges.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

QBL_DECLARE_ERROR(QBLAudioDeviceError);

// Declared early because SourceList names it before its definition; a shared_ptr accepts an
// incomplete type here.
class QBLAudioDeviceSource;

class QBLAudioDevice {
public:
    using DeviceList = QList<std::shared_ptr<QBLAudioDevice>>;
    using SourceList = QList<std::shared_ptr<QBLAudioDeviceSource>>;

    // These equal Core Audio's own input and output property scopes, so they go to the device
    // layer unchanged.
    static constexpr uint32_t inputScope = 0x696E7074;   // 'inpt'
    static constexpr uint32_t outputScope = 0x6F757470;  // 'outp'
    // Marks a failed count or frame query. It lies far above the 32-bit range of the frame
    // readings, and 0 stays free as a real answer.
    static constexpr uint64_t NotFound = uint64_t(INT64_MAX);

    // An empty optional means that the list could not be read; an empty list means that nothing
    // matched.
    static std::optional<DeviceList> devices(QBLErrorRef* error = nullptr);
    static std::optional<DeviceList> inputDevices(QBLErrorRef* error = nullptr);
    static std::optional<DeviceList> outputDevices(QBLErrorRef* error = nullptr);
    static std::optional<DeviceList> devicesWithInput(bool input, bool output, QBLErrorRef* error = nullptr);
    // Null without an error when there is no such device.
    static std::shared_ptr<QBLAudioDevice> defaultInputDevice(QBLErrorRef* error = nullptr);
    static std::shared_ptr<QBLAudioDevice> defaultOutputDevice(QBLErrorRef* error = nullptr);
    static std::shared_ptr<QBLAudioDevice> systemOutputDevice(QBLErrorRef* error = nullptr);
    // Null for ID 0; the ID is not looked up.
    static std::shared_ptr<QBLAudioDevice> deviceWithID(uint32_t deviceID);
    // Takes no error argument, so a failed listing and an unknown UID look the same to the caller.
    static std::shared_ptr<QBLAudioDevice> deviceWithUID(const QString& uid);

    // Unlike deviceWithID, this accepts 0 and builds a wrapper for it.
    explicit QBLAudioDevice(uint32_t deviceID);
    virtual ~QBLAudioDevice() = default;

    uint32_t deviceID() const { return m_deviceID; }
    // A null argument compares as unequal.
    bool isEqual(const QBLAudioDevice* other) const { return other && other->m_deviceID == m_deviceID; }
    friend bool operator==(const QBLAudioDevice& a, const QBLAudioDevice& b) { return a.m_deviceID == b.m_deviceID; }

    bool isValid() const;
    QString title(QBLErrorRef* error = nullptr) const;
    QString UID(QBLErrorRef* error = nullptr) const;
    QString configurationApplicationIdentifier(QBLErrorRef* error = nullptr) const;
    // False also when the query fails.
    bool hasPhysicalInputs() const;
    bool hasPhysicalOutputs() const;

    std::optional<SourceList> inputSources(QBLErrorRef* error = nullptr) const;
    std::optional<SourceList> outputSources(QBLErrorRef* error = nullptr) const;
    std::optional<SourceList> sourcesForScope(uint32_t scope, QBLErrorRef* error = nullptr) const;

    std::optional<QList<double>> availableSampleRates(QBLErrorRef* error = nullptr) const;
    // 0 on failure.
    double sampleRate(QBLErrorRef* error = nullptr) const;
    bool setSampleRate(double rate, QBLErrorRef* error = nullptr) const;

    // NotFound on failure.
    uint64_t numberOfInputChannels(QBLErrorRef* error = nullptr) const;
    uint64_t numberOfOutputChannels(QBLErrorRef* error = nullptr) const;
    // Adds up the channels of the streams in one scope.
    uint64_t numberOfChannelsForScope(uint32_t scope, QBLErrorRef* error = nullptr) const;
    std::optional<QStringList> inputChannelTitles(QBLErrorRef* error = nullptr) const;
    std::optional<QStringList> outputChannelTitles(QBLErrorRef* error = nullptr) const;
    std::optional<QStringList> channelTitlesForScope(uint32_t scope, QBLErrorRef* error = nullptr) const;
    QString titleOfInputChannel(uint64_t channel) const;
    QString titleOfOutputChannel(uint64_t channel) const;
    // The channel counts from 0 and the result is not left empty: a numbered default replaces a
    // missing name.
    QString titleOfChannel(uint64_t channel, uint32_t scope) const;

    uint64_t inputBufferFrames(QBLErrorRef* error = nullptr) const;
    uint64_t outputBufferFrames(QBLErrorRef* error = nullptr) const;
    uint64_t bufferFramesForScope(uint32_t scope, QBLErrorRef* error = nullptr) const;
    bool setInputBufferFrames(uint64_t frames, QBLErrorRef* error = nullptr) const;
    bool setOutputBufferFrames(uint64_t frames, QBLErrorRef* error = nullptr) const;
    // Values above the 32-bit maximum are lowered to it before they reach the device.
    bool setBufferFrames(uint64_t frames, uint32_t scope, QBLErrorRef* error = nullptr) const;
    // {minimum, maximum - minimum}; {0, 0} on failure.
    _NSLongRange inputBufferFrameSizeRange(QBLErrorRef* error = nullptr) const;
    _NSLongRange outputBufferFrameSizeRange(QBLErrorRef* error = nullptr) const;
    _NSLongRange bufferFrameSizeRangeForScope(uint32_t scope, QBLErrorRef* error = nullptr) const;
    uint64_t inputSafetyOffset(QBLErrorRef* error = nullptr) const;
    uint64_t outputSafetyOffset(QBLErrorRef* error = nullptr) const;
    uint64_t safetyOffsetForScope(uint32_t scope, QBLErrorRef* error = nullptr) const;

    // 1 nobody holds exclusive access, 2 this process, 3 another; 0 on failure.
    int exclusivity(QBLErrorRef* error = nullptr) const;
    // Succeeds without touching the device if the wanted state already holds, and fails while
    // another process has access.
    bool setIsExclusive(bool exclusive, QBLErrorRef* error = nullptr) const;

    // The rates offered for a list of {minimum, maximum} ranges.
    static QList<double> sampleRatesForRanges(const QList<std::pair<double, double>>& ranges);

private:
    // Set by the constructor and changed by no method here, so the const setters alter the
    // hardware and not the wrapper.
    uint32_t m_deviceID;
};

// Names one selectable source by device, scope and source ID. Only the title is kept from the time
// of listing; whether the source is enabled is asked of the hardware on each call.
class QBLAudioDeviceSource {
public:
    // Starts out blank, so the device ID, scope and source ID must be set before enabled() or
    // setEnabled() can address a real source.
    static std::shared_ptr<QBLAudioDeviceSource> source() { return std::make_shared<QBLAudioDeviceSource>(); }

    uint32_t scope() const { return m_scope; }
    void setScope(uint32_t scope) { m_scope = scope; }
    uint32_t deviceID() const { return m_deviceID; }
    void setDeviceID(uint32_t deviceID) { m_deviceID = deviceID; }
    uint64_t sourceID() const { return m_sourceID; }
    void setSourceID(uint64_t sourceID) { m_sourceID = sourceID; }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    bool isEqual(const QBLAudioDeviceSource* other) const
    {
        // The title is left out of the comparison, so a source that has been renamed still equals
        // its earlier self.
        return other && other->m_deviceID == m_deviceID && other->m_scope == m_scope && other->m_sourceID == m_sourceID;
    }
    QString description() const;

    bool enabled() const;
    bool setEnabled(bool enabled, QBLErrorRef* error = nullptr) const;

private:
    uint32_t m_scope = 0;
    uint32_t m_deviceID = 0;
    // Held in 64 bits but narrowed to 32 when compared with or sent to the device layer.
    uint64_t m_sourceID = 0;
    QString m_title;
};

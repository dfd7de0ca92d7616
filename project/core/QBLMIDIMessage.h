#pragma once
// MIDI 1.0 messages: one class per kind, each object wrapping one packet of
// exactly its size (stamp in host ticks, length, bytes, status byte first).
// Byte positions count from the status byte. Accessors never read or write
// outside the packet: a getter past the end reads 0, a setter does nothing.

#include "platform/foundation/ClassRegistry.h"
#include "platform/midi/MIDIServices.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class QBLMIDIMessage;
using QBLMIDIMessageRef = std::shared_ptr<QBLMIDIMessage>;

// The class side of a message kind, known before an instance exists.
struct QBLMIDIMessageClass {
    const char* className;
    const QBLMIDIMessageClass* superclass;
    uint64_t length;        // QBLMIDIMessage::variableLength: set by the bytes
    uint8_t category;       // the status byte it creates
    const char* nameKey;    // null: the empty name
    const char* logName;    // eight characters
    size_t minimumLength;   // the fixed layout of a universal kind, else 0
    QBLMIDIMessageRef (*create)();

    bool isKindOf(const QBLMIDIMessageClass& other) const;
    QString name() const;
};

#define QBL_MIDI_MESSAGE(Name)                                                  \
    QBL_CLASS(Name)                                                             \
    static const QBLMIDIMessageClass& messageClass();                           \
    const QBLMIDIMessageClass& classInfo() const override { return messageClass(); }

class QBLMIDIMessage : public RegisteredObject {
public:
    static constexpr uint64_t variableLength = uint64_t(INT64_MAX);
    static QString staticClassName() { return QStringLiteral("QBLMIDIMessage"); }
    QString className() const override { return staticClassName(); }
    static const QBLMIDIMessageClass& messageClass();
    virtual const QBLMIDIMessageClass& classInfo() const { return messageClass(); }

    QBLMIDIMessage() = default;
    ~QBLMIDIMessage() override = default;
    QBLMIDIMessage(const QBLMIDIMessage&) = delete;
    QBLMIDIMessage& operator=(const QBLMIDIMessage&) = delete;

    // The class for a message of `count` bytes (count >= 1) beginning at
    // `bytes`, or null for data bytes and undefined status bytes. Only bytes
    // within the count are read: a lone 0x9n is a note on; a system exclusive
    // message shorter than the layout of a universal kind is a plain one.
    static const QBLMIDIMessageClass* classForMIDIBytes(const uint8_t* bytes, size_t count);
    // A message of a fixed-length kind from the first bytes; null for a
    // variable kind or fewer bytes than its length.
    static QBLMIDIMessageRef messageWithBytes(const uint8_t* bytes, size_t count, double timestamp);
    // A message of all the bytes (at most 65,535); null when no class fits.
    static QBLMIDIMessageRef messageWithData(const uint8_t* bytes, size_t count, double timestamp);
    static QBLMIDIMessageRef messageWithData(const QByteArray& data, double timestamp);
    // The same, stamped in host ticks as received (no trip through seconds).
    static QBLMIDIMessageRef messageWithDataAtHostTime(const uint8_t* bytes, size_t count, MIDITimeStamp hostTime);
    // The same of a class the caller already knows: the one classForMIDIBytes
    // gives for the bytes (at most 65,535).
    static QBLMIDIMessageRef messageOfClassAtHostTime(const QBLMIDIMessageClass& cls, const uint8_t* bytes, size_t count,
                                                      MIDITimeStamp hostTime);
    // An empty message of the class: zero bytes but the status byte. A kind
    // of variable length gets its layout's length, at least one byte.
    static QBLMIDIMessageRef message(const QBLMIDIMessageClass& cls);
    template <class T>
    static std::shared_ptr<T> message()
    {
        return std::static_pointer_cast<T>(message(T::messageClass()));
    }

    // Host time (CLOCK_MONOTONIC nanoseconds) and seconds.
    static double currentTime();
    static double timestampForMachineTimestamp(uint64_t ticks);
    // Truncated; 0 for negative or NaN seconds, the largest value beyond.
    static uint64_t machineTimestampForTimestamp(double seconds);

    const MIDIPacket* packet() const { return reinterpret_cast<const MIDIPacket*>(m_packet); }
    const uint8_t* bytes() const { return m_packet ? packet()->data : nullptr; }
    uint16_t length() const { return m_packet ? packet()->length : 0; }
    uint8_t status() const { return byte(0); }
    uint8_t category() const { return status() & 0xF0; }
    QString name() const { return classInfo().name(); }
    QString logName() const { return QString::fromLatin1(classInfo().logName); }
    double timestamp() const;
    void setTimestamp(double seconds);

    // Same class or a subclass, same length and bytes; stamps are ignored.
    bool isEqualToMessage(const QBLMIDIMessage& other) const;
    QBLMIDIMessageRef copy() const;

    // {"class", "timestamp" (seconds), "data"}; a keyed archive of it.
    QVariantMap properties() const;
    // Only registered message classes; a universal kind needs its layout.
    static QBLMIDIMessageRef messageWithProperties(const QVariantMap& properties);
    QByteArray archivedData() const;
    static QBLMIDIMessageRef unarchive(const QByteArray& data);

    virtual QString description() const;
    virtual QString logDescription() const;

protected:
    // Sets the packet; without bytes it is zero but for the status byte.
    void initWithBytes(const uint8_t* bytes, size_t length, double timestamp)
    {
        initWithBytesAtHostTime(bytes, length, machineTimestampForTimestamp(timestamp));
    }
    virtual void initWithBytesAtHostTime(const uint8_t* bytes, size_t length, MIDITimeStamp hostTime);
    uint8_t byte(size_t index) const { return index < length() ? bytes()[index] : 0; }
    void setByte(size_t index, uint8_t value)
    {
        if (index < length())
            mutableBytes()[index] = value;
    }
    uint8_t* mutableBytes() { return reinterpret_cast<MIDIPacket*>(m_packet)->data; }
    static uint8_t clamp7(unsigned value, unsigned limit = 127) { return uint8_t(value > limit ? limit : value); }

private:
    static QBLMIDIMessageRef make(const QBLMIDIMessageClass& cls, const uint8_t* bytes, size_t length,
                                  MIDITimeStamp hostTime);
    // Allocates the packet: inside the object for channel and common
    // messages (one allocation per message), else on the heap.
    void allocatePacket(size_t length);

    static constexpr size_t inlinePacketSize = 16;
    uint8_t* m_packet = nullptr;
    std::unique_ptr<uint8_t[]> m_heapPacket;
    alignas(8) uint8_t m_inlinePacket[inlinePacketSize];
};

class QBLMIDIVoiceMessage : public QBLMIDIMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIVoiceMessage)
    // 1 to 16; 0 for an empty packet. The setter takes 1 to 16.
    uint8_t channel() const { return length() ? uint8_t((status() & 0x0F) + 1) : 0; }
    void setChannel(unsigned channel) { setByte(0, uint8_t((status() & 0xF0) | ((channel - 1) & 0x0F))); }
    QString logDescription() const override;
};

class QBLMIDINoteMessage : public QBLMIDIVoiceMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDINoteMessage)
    uint8_t note() const { return byte(1); }
    void setNote(unsigned note) { setByte(1, clamp7(note)); }
    uint8_t velocity() const { return byte(2); }
    void setVelocity(unsigned velocity) { setByte(2, clamp7(velocity)); }
    QString description() const override;
    QString logDescription() const override;
};

class QBLMIDINoteOffMessage : public QBLMIDINoteMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDINoteOffMessage)
};

class QBLMIDINoteOnMessage : public QBLMIDINoteMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDINoteOnMessage)
};

class QBLMIDIAftertouchMessage : public QBLMIDINoteMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIAftertouchMessage)
    uint8_t pressure() const { return byte(2); }
    void setPressure(unsigned pressure) { setByte(2, clamp7(pressure)); }
    QString logDescription() const override;
};

class QBLMIDIControllerMessage : public QBLMIDIVoiceMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIControllerMessage)
    uint8_t number() const { return byte(1); }
    void setNumber(unsigned number) { setByte(1, clamp7(number)); }
    uint8_t value() const { return byte(2); }
    void setValue(unsigned value) { setByte(2, clamp7(value)); }
    float floatValue() const { return float(value()) / 127.0f; }
    void setFloatValue(float value);
    // The 128 localized controller names, by number.
    static const QStringList& controllerNames();
    QString description() const override;
    QString logDescription() const override;
};

class QBLMIDIProgramChangeMessage : public QBLMIDIVoiceMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIProgramChangeMessage)
    uint8_t number() const { return byte(1); }
    void setNumber(unsigned number) { setByte(1, clamp7(number)); }
    QString description() const override;
    QString logDescription() const override;
};

class QBLMIDIChannelPressureMessage : public QBLMIDIVoiceMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIChannelPressureMessage)
    uint8_t pressure() const { return byte(1); }
    void setPressure(unsigned pressure) { setByte(1, clamp7(pressure)); }
    QString logDescription() const override;
};

class QBLMIDIPitchWheelMessage : public QBLMIDIVoiceMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIPitchWheelMessage)
    uint16_t value() const { return uint16_t(byte(1) | (byte(2) << 7)); }
    void setValue(unsigned value)
    {
        setByte(1, uint8_t(value & 0x7F));
        setByte(2, uint8_t((value >> 7) & 0x7F));
    }
    float floatValue() const { return (float(value()) - 8192.0f) / 8192.0f; }
    // Truncated into 0 ... 16383 (NaN: the centre).
    void setFloatValue(float value);
    QString description() const override;
    QString logDescription() const override;
};

class QBLMIDISysexMessage : public QBLMIDIMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDISysexMessage)
    // Byte 1, or byte 2 x 128 + byte 3 after a 0; 0 when the bytes are missing.
    uint16_t manufacturerID() const;
    // The payload between the identifier and the closing byte; 0 bytes (not
    // an underflow) for a message too short to have any.
    const uint8_t* sysexData() const;
    size_t sysexDataLength() const;
    QString logDescription() const override;

private:
    size_t payloadStart() const { return byte(1) == 0 ? 4 : 2; }
};

class QBLMIDIMTCQuarterFrameMessage : public QBLMIDIMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIMTCQuarterFrameMessage)
    uint8_t timecode() const { return byte(1); }
    void setTimecode(unsigned timecode) { setByte(1, clamp7(timecode)); }
    QString logDescription() const override;
};

class QBLMIDISongPositionMessage : public QBLMIDIMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDISongPositionMessage)
    uint16_t beat() const { return uint16_t(byte(1) | (byte(2) << 7)); }
    void setBeat(unsigned beat)
    {
        setByte(1, uint8_t(beat & 0x7F));
        setByte(2, uint8_t((beat >> 7) & 0x7F));
    }
    QString logDescription() const override;
};

class QBLMIDISongSelectMessage : public QBLMIDIMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDISongSelectMessage)
    uint8_t songNumber() const { return byte(1); }
    void setSongNumber(unsigned number) { setByte(1, clamp7(number)); }
    QString logDescription() const override;
};

#define QBL_MIDI_SIMPLE_MESSAGE(Name)     \
    class Name : public QBLMIDIMessage {  \
    public:                               \
        QBL_MIDI_MESSAGE(Name)            \
    }
QBL_MIDI_SIMPLE_MESSAGE(QBLMIDITuneRequestMessage);
QBL_MIDI_SIMPLE_MESSAGE(QBLMIDIClockMessage);
QBL_MIDI_SIMPLE_MESSAGE(QBLMIDITickMessage);
QBL_MIDI_SIMPLE_MESSAGE(QBLMIDIStartMessage);
QBL_MIDI_SIMPLE_MESSAGE(QBLMIDIContinueMessage);
QBL_MIDI_SIMPLE_MESSAGE(QBLMIDIStopMessage);
QBL_MIDI_SIMPLE_MESSAGE(QBLMIDIActiveSenseMessage);
QBL_MIDI_SIMPLE_MESSAGE(QBLMIDIResetMessage);

class QBLMIDIUniversalMessage : public QBLMIDIMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIUniversalMessage)
    bool isRealtime() const { return byte(1) == 0x7F; }
    void setIsRealtime(bool realtime) { setByte(1, realtime ? 0x7F : 0x7E); }
    uint8_t sysexID() const { return byte(2); }
    virtual void setSysexID(uint8_t id) { setByte(2, id); }
    QString logDescription() const override;
};

class QBLMIDIMTCFullFrameMessage : public QBLMIDIUniversalMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDIMTCFullFrameMessage)
    uint8_t type() const { return byte(5) >> 5; }
    void setType(unsigned type) { setByte(5, uint8_t((byte(5) & 0x1F) | (clamp7(type, 3) << 5))); }
    // The frame-rate code 0 to 3; variableLength for any other type.
    uint64_t rate() const { return type() <= 3 ? type() : variableLength; }
    void setRate(uint64_t rate)
    {
        if (rate <= 3)
            setType(unsigned(rate));
    }
    uint8_t hours() const { return byte(5) & 0x1F; }
    void setHours(unsigned hours) { setByte(5, uint8_t((byte(5) & 0x60) | clamp7(hours, 23))); }
    uint8_t minutes() const { return byte(6); }
    void setMinutes(unsigned minutes) { setByte(6, clamp7(minutes, 59)); }
    uint8_t seconds() const { return byte(7); }
    void setSeconds(unsigned seconds) { setByte(7, clamp7(seconds, 59)); }
    uint8_t frames() const { return byte(8); }
    void setFrames(unsigned frames) { setByte(8, clamp7(frames, 29)); }
    QString logDescription() const override;

protected:
    void initWithBytesAtHostTime(const uint8_t* bytes, size_t length, MIDITimeStamp hostTime) override;
};

// The loop of a sample dump, in seconds: what a "loop" label carries
// ("loopType" is "forward", "backward" or null for another loop type).
struct QBLMIDISampleLoop {
    double start = 0;
    double end = 0;
    QString loopType;
};

class QBLMIDISDSHeaderMessage : public QBLMIDIUniversalMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDISDSHeaderMessage)
    uint32_t sampleNumber() const { return unpackBytes(4, 2); }
    void setSampleNumber(uint32_t number) { getPackedBytes(4, 2, number); }
    uint8_t depth() const { return byte(6); }
    void setDepth(uint8_t depth) { setByte(6, depth); }
    // Samples per second from the period in nanoseconds; 0 for a period of 0
    // (and setRate(0) stores a period of 0).
    uint32_t rate() const;
    void setRate(uint32_t rate);
    uint32_t frames() const { return unpackBytes(10, 3); }
    void setFrames(uint32_t frames) { getPackedBytes(10, 3, frames); }
    std::optional<QBLMIDISampleLoop> loop() const;
    void setLoop(const std::optional<QBLMIDISampleLoop>& loop);

    void getPackedBytes(size_t position, size_t count, uint32_t value);
    uint32_t unpackBytes(size_t position, size_t count) const;
    uint32_t wordForFrame(uint32_t frame) const;
    uint32_t frameForWord(uint32_t word) const;
    QString description() const override;

protected:
    void initWithBytesAtHostTime(const uint8_t* bytes, size_t length, MIDITimeStamp hostTime) override;
};

class QBLMIDISDSMessage : public QBLMIDIUniversalMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDISDSMessage)
    uint8_t packetNumber() const { return byte(4); }
    virtual void setPacketNumber(uint8_t number) { setByte(4, number); }
    QString description() const override;
};

class QBLMIDISDSDataMessage : public QBLMIDISDSMessage {
public:
    QBL_MIDI_MESSAGE(QBLMIDISDSDataMessage)
    static constexpr size_t dataLength = 120;
    // The 120 data bytes; null for a packet too short to hold them.
    const uint8_t* data() const { return length() >= 127 ? bytes() + 5 : nullptr; }
    uint8_t* data() { return length() >= 127 ? mutableBytes() + 5 : nullptr; }
    void setData(const uint8_t* data);
    void updateChecksum() { setByte(125, checksum()); }
    bool confirmChecksum() const { return length() >= 127 && byte(125) == checksum(); }
    void setSysexID(uint8_t id) override;
    void setPacketNumber(uint8_t number) override;

protected:
    void initWithBytesAtHostTime(const uint8_t* bytes, size_t length, MIDITimeStamp hostTime) override;

private:
    uint8_t checksum() const;
};

#define QBL_MIDI_SDS_MESSAGE(Name)           \
    class Name : public QBLMIDISDSMessage {  \
    public:                                  \
        QBL_MIDI_MESSAGE(Name)               \
    }
QBL_MIDI_SDS_MESSAGE(QBLMIDISDSSuccessMessage);
QBL_MIDI_SDS_MESSAGE(QBLMIDISDSErrorMessage);
QBL_MIDI_SDS_MESSAGE(QBLMIDISDSCancelMessage);
QBL_MIDI_SDS_MESSAGE(QBLMIDISDSWaitMessage);

/*
 * Builds MIDI messages from raw bytes, describes them, and converts them to and from archives. A
 * message type has one static record with its length, status byte, minimum length and factory;
 * classForMIDIBytes picks the record for some bytes, and make creates the object and lets its
 * virtual initializer fill the packet. That packet, header and bytes together, lies inside the
 * object when small and on the heap otherwise, and the accessors work on it in place. Types are
 * also registered by name, which is how an archive finds its class again. Objects made by the
 * factories take their memory from a cache of blocks kept by each thread.
 */
#include "project/core/QBLMIDIMessage.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/KeyedArchive.h"
#include "project/core/QBLLocalizedString.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kVariable = QBLMIDIMessage::variableLength;
// Host ticks are nanoseconds (a time base of 1/1).
constexpr double kTicksPerSecond = 1e9;

// Messages come and go by the million (the input assembler makes one for
// every few bytes of a stream): each thread keeps a few dozen freed blocks
// of the usual size for its next messages, sparing the general allocator.
// A block freed on another thread than it was taken joins that thread's.
class MessageBlocks {
public:
    // Smaller requests are rounded up to this size, so a kept block fits any later request of up
    // to 128 bytes, whatever the message type.
    static constexpr size_t blockSize = 128;

    // The block freed last goes out first. Larger requests bypass the cache here and in give by
    // the same size test, so a kept block is never too small.
    static void* take(size_t bytes)
    {
        Cache& cache = s_cache;
        if (bytes <= blockSize && cache.count > 0)
            return cache.blocks[--cache.count];
        return ::operator new(std::max(bytes, blockSize));
    }
    static void give(void* block, size_t bytes)
    {
        Cache& cache = s_cache;
        // Three kinds of block go back to the general allocator: oversized ones, those freed after
        // the thread's flush, and those that find the cache full.
        if (bytes <= blockSize && !cache.closed && cache.count < kKept) {
            if (!cache.armed) {
                cache.armed = true;
                // Has to happen before the first block is kept, or nothing would free the cache
                // when the thread ends.
                s_flush.arm();
            }
            cache.blocks[cache.count++] = block;
            return;
        }
        ::operator delete(block);
    }

private:
    // With blocks of 128 bytes, a thread holds at most 8 KB.
    static constexpr int kKept = 64;
    // Trivially destructible, so that it can still be read while the
    // thread's objects are destroyed.
    struct Cache {
        void* blocks[kKept];
        int count;
        bool armed;
        // Set by the flush; from then on give keeps nothing.
        bool closed;
    };
    // Frees the kept blocks when the thread ends (made on the first block kept).
    struct Flush {
        // The body is empty because the call alone does the work: using a thread_local object
        // constructs it, and that registers its destructor for the end of the thread.
        void arm() {}
        ~Flush()
        {
            Cache& cache = s_cache;
            // Destructors that run later in the same thread may still free messages. The mark
            // sends those blocks straight to operator delete, as no second flush would collect
            // them.
            cache.closed = true;
            while (cache.count > 0)
                ::operator delete(cache.blocks[--cache.count]);
        }
    };
    static thread_local Cache s_cache;
    static thread_local Flush s_flush;
};

// Initial-exec: one load from the thread pointer instead of a call per
// access (the library is always loaded with the program, never opened later).
__attribute__((tls_model("initial-exec"))) thread_local MessageBlocks::Cache MessageBlocks::s_cache{};
__attribute__((tls_model("initial-exec"))) thread_local MessageBlocks::Flush MessageBlocks::s_flush;

// Lets std::allocate_shared draw on the block cache. It asks for one node holding the object and
// its reference counts, so the size that reaches take is that of the node and a message costs a
// single allocation.
template <class T>
struct MessageAllocator {
    using value_type = T;
    MessageAllocator() = default;
    // There is no state to carry over: any instance can free what another one allocated, which is
    // also why the comparison below is always true.
    template <class U>
    MessageAllocator(const MessageAllocator<U>&)
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(MessageBlocks::take(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { MessageBlocks::give(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const MessageAllocator<U>&) const
    {
        return true;
    }
};

// The factory kept in the class records. The object still lacks a packet; an initializer, or copy,
// must supply one before its bytes are used.
template <class T>
QBLMIDIMessageRef create()
{
    return std::allocate_shared<T>(MessageAllocator<T>{});
}

}  // namespace

// The record is a function-local static, built safely on first use, and asking for the base's
// record builds that one first whatever the order of initialization. One record per type means
// that types can be compared by address. The length is kVariable where the status does not fix it;
// the minimum protects types that use fixed byte positions.
#define QBL_DEFINE_MIDI_MESSAGE(Name, Base, length, category, nameKey, logName, minimum)                        \
    const QBLMIDIMessageClass& Name::messageClass()                                                               \
    {                                                                                                             \
        static const QBLMIDIMessageClass cls{#Name, &Base::messageClass(), length, category, nameKey, logName,    \
                                             minimum, &create<Name>};                                             \
        return cls;                                                                                               \
    }                                                                                                             \
    QBL_REGISTER_CLASS(Name, Base)

// The root of the superclass chain; its null superclass ends the walk in isKindOf.
const QBLMIDIMessageClass& QBLMIDIMessage::messageClass()
{
    static const QBLMIDIMessageClass cls{"QBLMIDIMessage", nullptr, kVariable, 0x00, nullptr, "", 0,
                                         &create<QBLMIDIMessage>};
    return cls;
}
QBL_REGISTER_CLASS(QBLMIDIMessage, RegisteredObject);

// This type and the next are shared bases: they have no status byte or name of their own, and
// classForMIDIBytes never returns them.
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIVoiceMessage, QBLMIDIMessage, kVariable, 0x00, nullptr, "", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDINoteMessage, QBLMIDIVoiceMessage, 3, 0x00, nullptr, "", 0);
// The log names are padded to eight characters, here and below, so that the values after them line
// up.
QBL_DEFINE_MIDI_MESSAGE(QBLMIDINoteOffMessage, QBLMIDINoteMessage, 3, 0x80, "QBLMIDINoteOffMessage_name", "Note Off", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDINoteOnMessage, QBLMIDINoteMessage, 3, 0x90, "QBLMIDINoteOnMessage_name", "Note On ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIAftertouchMessage, QBLMIDINoteMessage, 3, 0xA0, "QBLMIDIAftertouchMessage_name",
                        "Aftrtch ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIControllerMessage, QBLMIDIVoiceMessage, 3, 0xB0, "QBLMIDIControllerMessage_name",
                        "Control ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIProgramChangeMessage, QBLMIDIVoiceMessage, 2, 0xC0,
                        "QBLMIDIProgramChangeMessage_name", "Pgm Chng", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIChannelPressureMessage, QBLMIDIVoiceMessage, 2, 0xD0,
                        "QBLMIDIChannelPressureMessage_name", "Chnl Prs", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIPitchWheelMessage, QBLMIDIVoiceMessage, 3, 0xE0, "QBLMIDIPitchWheelMessage_name",
                        "PitchWhl", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISysexMessage, QBLMIDIMessage, kVariable, 0xF0, "QBLMIDISystemExclusiveMessage_name",
                        "Sysex   ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIMTCQuarterFrameMessage, QBLMIDIMessage, 2, 0xF1, "QBLMIDIMTCQuarterFrameMessage_name",
                        "MTCFrame", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISongPositionMessage, QBLMIDIMessage, 3, 0xF2, "QBLMIDISongPositionMessage_name",
                        "SongPos ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISongSelectMessage, QBLMIDIMessage, 2, 0xF3, "QBLMIDISongSelectMessage_name",
                        "SongSel ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDITuneRequestMessage, QBLMIDIMessage, 1, 0xF6, "QBLMIDITuneRequestMessage_name",
                        "TuneReq ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIClockMessage, QBLMIDIMessage, 1, 0xF8, "QBLMIDIClockMessage_name", "Clock   ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDITickMessage, QBLMIDIMessage, 1, 0xF9, "QBLMIDITickMessage_name", "Tick    ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIStartMessage, QBLMIDIMessage, 1, 0xFA, "QBLMIDIStartMessage_name", "Start   ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIContinueMessage, QBLMIDIMessage, 1, 0xFB, "QBLMIDIContinueMessage_name", "Continue",
                        0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIStopMessage, QBLMIDIMessage, 1, 0xFC, "QBLMIDIStopMessage_name", "Stop    ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIActiveSenseMessage, QBLMIDIMessage, 1, 0xFE, "QBLMIDIActiveSenseMessage_name",
                        "ActSense", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIResetMessage, QBLMIDIMessage, 1, 0xFF, "QBLMIDIResetMessage_name", "Reset   ", 0);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIUniversalMessage, QBLMIDIMessage, kVariable, 0xF0, "QBLMIDIUniversalMessage_name",
                        "Universl", 0);
// The minimum follows from the last fixed position written: byte 9 here needs 10 bytes, byte 20 of
// the dump header needs 21, and byte 126 of the data packet needs 127.
QBL_DEFINE_MIDI_MESSAGE(QBLMIDIMTCFullFrameMessage, QBLMIDIUniversalMessage, 10, 0xF0,
                        "QBLMIDIMTCFullFrameMessage_name", "MTCFulFr", 10);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISDSHeaderMessage, QBLMIDIUniversalMessage, 21, 0xF0, "QBLMIDIUniversalMessage_name",
                        "Universl", 21);
// Without a fixed length, this type and the four short replies below are refused by
// messageWithBytes. For the replies messageWithData is the way in; one of fewer than 5 bytes
// becomes a plain system exclusive message.
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISDSMessage, QBLMIDIUniversalMessage, kVariable, 0xF0, "QBLMIDIUniversalMessage_name",
                        "Universl", 5);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISDSDataMessage, QBLMIDISDSMessage, 127, 0xF0, "QBLMIDIUniversalMessage_name",
                        "Universl", 127);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISDSSuccessMessage, QBLMIDISDSMessage, kVariable, 0xF0, "QBLMIDIUniversalMessage_name",
                        "Universl", 5);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISDSErrorMessage, QBLMIDISDSMessage, kVariable, 0xF0, "QBLMIDIUniversalMessage_name",
                        "Universl", 5);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISDSCancelMessage, QBLMIDISDSMessage, kVariable, 0xF0, "QBLMIDIUniversalMessage_name",
                        "Universl", 5);
QBL_DEFINE_MIDI_MESSAGE(QBLMIDISDSWaitMessage, QBLMIDISDSMessage, kVariable, 0xF0, "QBLMIDIUniversalMessage_name",
                        "Universl", 5);

// Climbs the superclass chain comparing addresses. A class counts as a kind of itself.
bool QBLMIDIMessageClass::isKindOf(const QBLMIDIMessageClass& other) const
{
    for (const QBLMIDIMessageClass* c = this; c; c = c->superclass)
        if (c == &other)
            return true;
    return false;
}

QString QBLMIDIMessageClass::name() const
{
    return nameKey ? QBLLocalizedString(QString::fromLatin1(nameKey)) : QStringLiteral("");
}

// ---- class side -------------------------------------------------------------

const QBLMIDIMessageClass* QBLMIDIMessage::classForMIDIBytes(const uint8_t* bytes, size_t count)
{
    if (!bytes || count == 0)
        return nullptr;
    const uint8_t status = bytes[0];
    // For channel messages the lower four bits are the channel, so 0x93 selects the same class as
    // 0x90.
    switch (status & 0xF0) {
    case 0x80:
        return &QBLMIDINoteOffMessage::messageClass();
    case 0x90:
        // A note on of velocity 0 is a note off; a lone status byte is a note on.
        return count >= 3 && bytes[2] == 0 ? &QBLMIDINoteOffMessage::messageClass()
                                           : &QBLMIDINoteOnMessage::messageClass();
    case 0xA0:
        return &QBLMIDIAftertouchMessage::messageClass();
    case 0xB0:
        return &QBLMIDIControllerMessage::messageClass();
    case 0xC0:
        return &QBLMIDIProgramChangeMessage::messageClass();
    case 0xD0:
        return &QBLMIDIChannelPressureMessage::messageClass();
    case 0xE0:
        return &QBLMIDIPitchWheelMessage::messageClass();
    // System messages use all eight bits as their type and are told apart by the second switch.
    case 0xF0:
        break;
    // A first byte below 0x80 is a data byte and starts no message.
    default:
        return nullptr;
    }
    switch (status) {
    case 0xF0:
        break;
    case 0xF1:
        return &QBLMIDIMTCQuarterFrameMessage::messageClass();
    case 0xF2:
        return &QBLMIDISongPositionMessage::messageClass();
    case 0xF3:
        return &QBLMIDISongSelectMessage::messageClass();
    case 0xF6:
        return &QBLMIDITuneRequestMessage::messageClass();
    case 0xF8:
        return &QBLMIDIClockMessage::messageClass();
    case 0xF9:
        return &QBLMIDITickMessage::messageClass();
    case 0xFA:
        return &QBLMIDIStartMessage::messageClass();
    case 0xFB:
        return &QBLMIDIContinueMessage::messageClass();
    case 0xFC:
        return &QBLMIDIStopMessage::messageClass();
    case 0xFE:
        return &QBLMIDIActiveSenseMessage::messageClass();
    case 0xFF:
        return &QBLMIDIResetMessage::messageClass();
    // 0xF4, 0xF5, 0xF7 and 0xFD end up here: none of them starts a message.
    default:
        return nullptr;
    }
    const QBLMIDIMessageClass* universal = nullptr;
    // The tests below read byte 3, so anything shorter, down to a lone status byte, stays a plain
    // system exclusive message. Byte 2, the device address, may have any value.
    if (count > 3) {
        if (bytes[1] == 0x7F && bytes[3] == 0x01) {
            universal = &QBLMIDIMTCFullFrameMessage::messageClass();
        } else if (bytes[1] == 0x7E) {
            switch (bytes[3]) {
            case 0x01:
                universal = &QBLMIDISDSHeaderMessage::messageClass();
                break;
            case 0x02:
                universal = &QBLMIDISDSDataMessage::messageClass();
                break;
            case 0x7C:
                universal = &QBLMIDISDSWaitMessage::messageClass();
                break;
            case 0x7D:
                universal = &QBLMIDISDSCancelMessage::messageClass();
                break;
            case 0x7E:
                universal = &QBLMIDISDSErrorMessage::messageClass();
                break;
            case 0x7F:
                universal = &QBLMIDISDSSuccessMessage::messageClass();
                break;
            default:
                break;
            }
        }
    }
    // A universal message too short for its layout stays a plain one, so
    // its fixed byte positions never lie outside the packet.
    if (universal && count >= universal->minimumLength)
        return universal;
    // A dump header of 20 bytes, for example, comes out here, since its type needs 21.
    return &QBLMIDISysexMessage::messageClass();
}

QBLMIDIMessageRef QBLMIDIMessage::make(const QBLMIDIMessageClass& cls, const uint8_t* bytes, size_t length,
                                       MIDITimeStamp hostTime)
{
    // The initializer is virtual and runs on the finished object, so that a type such as the full
    // frame can add its fixed bytes.
    QBLMIDIMessageRef message = cls.create();
    message->initWithBytesAtHostTime(bytes, length, hostTime);
    return message;
}

QBLMIDIMessageRef QBLMIDIMessage::messageWithBytes(const uint8_t* bytes, size_t count, double timestamp)
{
    const QBLMIDIMessageClass* cls = classForMIDIBytes(bytes, count);
    // Takes one message off the front of a buffer and ignores the rest: 90 3C 40 80 gives a note
    // on of three bytes, 90 3C gives null. A variable length is refused because the status byte
    // does not tell where the message ends.
    if (!cls || cls->length == kVariable || count < cls->length)
        return nullptr;
    return make(*cls, bytes, size_t(cls->length), machineTimestampForTimestamp(timestamp));
}

QBLMIDIMessageRef QBLMIDIMessage::messageWithData(const uint8_t* bytes, size_t count, double timestamp)
{
    return messageWithDataAtHostTime(bytes, count, machineTimestampForTimestamp(timestamp));
}

QBLMIDIMessageRef QBLMIDIMessage::messageWithDataAtHostTime(const uint8_t* bytes, size_t count, MIDITimeStamp hostTime)
{
    const QBLMIDIMessageClass* cls = classForMIDIBytes(bytes, count);
    // Unlike messageWithBytes, this keeps all the bytes given, so a system exclusive message
    // arrives whole. 0xFFFF is the most that the packet's 16-bit length can express.
    if (!cls || count > 0xFFFF)
        return nullptr;
    return make(*cls, bytes, count, hostTime);
}

QBLMIDIMessageRef QBLMIDIMessage::messageOfClassAtHostTime(const QBLMIDIMessageClass& cls, const uint8_t* bytes,
                                                           size_t count, MIDITimeStamp hostTime)
{
    // For callers that already know the class, like the input assembler with its table. Neither
    // the class nor the length is checked against the bytes.
    return make(cls, bytes, count, hostTime);
}

QBLMIDIMessageRef QBLMIDIMessage::messageWithData(const QByteArray& data, double timestamp)
{
    return messageWithData(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), timestamp);
}

QBLMIDIMessageRef QBLMIDIMessage::message(const QBLMIDIMessageClass& cls)
{
    // A blank message has the type's fixed length, or else its minimum, but at least one byte,
    // because the status is written to position 0. A blank QBLMIDISysexMessage has 1 byte, a blank
    // QBLMIDISDSMessage 5.
    const size_t length = cls.length != kVariable ? size_t(cls.length) : std::max<size_t>(1, cls.minimumLength);
    return make(cls, nullptr, length, 0);
}

double QBLMIDIMessage::currentTime()
{
    return timestampForMachineTimestamp(MIDIGetCurrentHostTime());
}

double QBLMIDIMessage::timestampForMachineTimestamp(uint64_t ticks)
{
    // A double carries 53 bits, so above 2^53 ticks, about 104 days, neighbouring ticks can give
    // the same time. The functions that take a host time keep the ticks exact.
    return double(ticks) / kTicksPerSecond;
}

uint64_t QBLMIDIMessage::machineTimestampForTimestamp(double seconds)
{
    const double ticks = seconds * kTicksPerSecond;
    // Written as a negation so that NaN, which fails any comparison, gives 0 just as zero and
    // negative times do.
    if (!(ticks > 0))
        return 0;
    // As a double this constant is 2^64, the first value that no longer fits. Converting it would
    // be undefined, so it is clamped.
    if (ticks >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return uint64_t(ticks);
}

// ---- instance side ----------------------------------------------------------

void QBLMIDIMessage::initWithBytesAtHostTime(const uint8_t* bytes, size_t length, MIDITimeStamp hostTime)
{
    // The packet's length field has 16 bits; without the limit a length of 65,536 would be stored
    // as 0.
    length = std::min<size_t>(length, 0xFFFF);
    // A message that already owns a heap packet takes the other branch even when the new bytes are
    // few, because allocatePacket also frees the old packet.
    if (kMIDIPacketHeaderSize + length <= inlinePacketSize && !m_heapPacket)
        m_packet = m_inlinePacket;  // the common case, without a call
    else
        allocatePacket(length);
    auto* p = reinterpret_cast<MIDIPacket*>(m_packet);
    p->timeStamp = hostTime;
    p->length = uint16_t(length);
    if (bytes && length <= 3) {
        // Channel and common messages: a call to memcpy would cost more
        // than the copy (the input assembler makes millions of these).
        for (size_t i = 0; i < length; ++i)
            p->data[i] = bytes[i];
    } else if (bytes) {
        std::memcpy(p->data, bytes, length);
    } else {
        // A blank message is all zeros but for the status byte of its class, so a new
        // QBLMIDINoteOnMessage reads 90 00 00.
        std::memset(p->data, 0, length);
        setByte(0, classInfo().category);
    }
}

void QBLMIDIMessage::allocatePacket(size_t length)
{
    // Provides room but leaves the contents unset: the caller must fill in the header, its length
    // field included, and the data. Any earlier heap packet is released or replaced.
    if (kMIDIPacketHeaderSize + length <= inlinePacketSize) {
        m_heapPacket.reset();
        m_packet = m_inlinePacket;
    } else {
        m_heapPacket.reset(new uint8_t[kMIDIPacketHeaderSize + length]);
        m_packet = m_heapPacket.get();
    }
}

double QBLMIDIMessage::timestamp() const
{
    // An object that was never initialized has no packet and reports 0; setTimestamp likewise
    // leaves it alone.
    return m_packet ? timestampForMachineTimestamp(packet()->timeStamp) : 0;
}

void QBLMIDIMessage::setTimestamp(double seconds)
{
    if (m_packet)
        reinterpret_cast<MIDIPacket*>(m_packet)->timeStamp = machineTimestampForTimestamp(seconds);
}

bool QBLMIDIMessage::isEqualToMessage(const QBLMIDIMessage& other) const
{
    // The other message must be of this class or one derived from it, so the answer can depend on
    // which of the two is asked. The timestamp does not count. Lengths are compared first, so that
    // memcmp stays within both messages.
    return other.classInfo().isKindOf(classInfo()) && other.length() == length() &&
           (length() == 0 || std::memcmp(other.bytes(), bytes(), length()) == 0);
}

QBLMIDIMessageRef QBLMIDIMessage::copy() const
{
    // Using its own record's factory keeps the type of the message, even where classForMIDIBytes
    // would pick another one for the same bytes.
    QBLMIDIMessageRef message = classInfo().create();
    // The bytes as they are: no initializer runs over them again.
    message->allocatePacket(length());
    // Header and data go over in one piece, so the stamp stays exact to the tick instead of
    // passing through seconds.
    std::memcpy(message->m_packet, m_packet, kMIDIPacketHeaderSize + length());
    return message;
}

QVariantMap QBLMIDIMessage::properties() const
{
    // The class name is stored beside the bytes because messageWithProperties creates the object
    // by name and does not look at the status byte.
    return {{QStringLiteral("class"), className()},
            {QStringLiteral("timestamp"), timestamp()},
            {QStringLiteral("data"), QByteArray(reinterpret_cast<const char*>(bytes()), length())}};
}

QBLMIDIMessageRef QBLMIDIMessage::messageWithProperties(const QVariantMap& properties)
{
    const auto object = ClassRegistry::shared().create<QBLMIDIMessage>(properties.value("class").toString());
    const QVariant data = properties.value(QStringLiteral("data"));
    // The data must be a byte array as archived; a value of another type is refused, not
    // converted.
    if (!object || data.typeId() != QMetaType::QByteArray)
        return nullptr;
    const QByteArray bytes = data.toByteArray();
    const QBLMIDIMessageClass& cls = object->classInfo();
    // Checked before the initializer runs, because some types write to fixed positions: a full
    // frame of 9 bytes would have no byte 9 for its closing F7.
    if (bytes.size() > 0xFFFF || size_t(bytes.size()) < cls.minimumLength)
        return nullptr;
    object->initWithBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                          properties.value(QStringLiteral("timestamp")).toDouble());
    return object;
}

QByteArray QBLMIDIMessage::archivedData() const
{
    return KeyedArchive::archive(properties());
}

QBLMIDIMessageRef QBLMIDIMessage::unarchive(const QByteArray& data)
{
    // A root that is no map turns into an empty one; that has no data entry, so the result is
    // null.
    return messageWithProperties(KeyedArchive::unarchive(data).toMap());
}

QString QBLMIDIMessage::description() const
{
    return className();
}

QString QBLMIDIMessage::logDescription() const
{
    return logName();
}

// ---- voice messages ---------------------------------------------------------

QString QBLMIDIVoiceMessage::logDescription() const
{
    // The channel is padded to two places, so names start in the same column after one digit or
    // two. The channel messages below repeat these columns and append their values.
    return cocoaFormat(QStringLiteral("Ch %-2d  %@"), int(channel()), logName());
}

QString QBLMIDINoteMessage::description() const
{
    return cocoaFormat(QStringLiteral("%@: note %d, velocity %d"), className(), int(note()), int(velocity()));
}

QString QBLMIDINoteMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("Ch %-2d  %@  %-3d  %-3d"), int(channel()), logName(), int(note()),
                       int(velocity()));
}

QString QBLMIDIAftertouchMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("Ch %-2d  %@  %-3d"), int(channel()), logName(), int(pressure()));
}

void QBLMIDIControllerMessage::setFloatValue(float value)
{
    // Maps 0 to 1 onto 0 to 127 with rounding: 0.5 gives 63.5 and so 64. Negative values and NaN
    // fail the test below and become 0, larger ones stop at 127. The limits come before the cast,
    // which is undefined for a float out of range.
    const float scaled = std::round(value * 127.0f);
    setValue(scaled > 0 ? unsigned(std::min(scaled, 127.0f)) : 0u);
}

const QStringList& QBLMIDIControllerMessage::controllerNames()
{
    // Built on the first call and kept, so a later change of language does not reach it. The index
    // is the controller number, 0 to 127.
    static const QStringList names = [] {
        QStringList list;
        for (int i = 0; i < 128; ++i)
            list.push_back(QBLLocalizedString(cocoaFormat(QStringLiteral("QBLMIDIController_name%ld"), i)));
        return list;
    }();
    return names;
}

QString QBLMIDIControllerMessage::description() const
{
    return cocoaFormat(QStringLiteral("%@: number %d, value %d"), className(), int(number()), int(value()));
}

QString QBLMIDIControllerMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("Ch %-2d  %@  %-3d  %-3d"), int(channel()), logName(), int(number()),
                       int(value()));
}

QString QBLMIDIProgramChangeMessage::description() const
{
    return cocoaFormat(QStringLiteral("%@: number %d"), className(), int(number()));
}

QString QBLMIDIProgramChangeMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("Ch %-2d  %@  %-3d"), int(channel()), logName(), int(number()));
}

QString QBLMIDIChannelPressureMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("Ch %-2d  %@  %-3d"), int(channel()), logName(), int(pressure()));
}

void QBLMIDIPitchWheelMessage::setFloatValue(float value)
{
    // Maps -1 to 1 onto the 14-bit range with rest at 8192: 0.5 gives 12288 and -1 gives 0, while
    // 1 gives 16384 and is cut to 16383.
    const float scaled = value * 8192.0f + 8192.0f;
    // NaN puts the wheel at rest; the comparison below would turn it into 0, the lowest position.
    if (std::isnan(scaled))
        setValue(8192);
    else
        setValue(scaled > 0 ? unsigned(std::min(scaled, 16383.0f)) : 0u);
}

QString QBLMIDIPitchWheelMessage::description() const
{
    return cocoaFormat(QStringLiteral("%@: floatValue %.3f"), className(), double(floatValue()));
}

QString QBLMIDIPitchWheelMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("Ch %-2d  %@  %-3d"), int(channel()), logName(), int(value()));
}

// ---- system messages --------------------------------------------------------

uint16_t QBLMIDISysexMessage::manufacturerID() const
{
    // The identifier begins at byte 1, so F0 F7 has none. F0 43 F7 gives 0x43, while a zero
    // announces the three-byte form: F0 00 01 02 F7 gives 1 * 128 + 2 = 130.
    if (length() < 3)
        return 0;
    if (byte(1) != 0)
        return byte(1);
    // A three-byte identifier cut short counts as none.
    return length() < 4 ? 0 : uint16_t(byte(2) * 128 + byte(3));
}

const uint8_t* QBLMIDISysexMessage::sysexData() const
{
    // The offset is limited to the length, so a message cut short yields a pointer to its end, not
    // beyond it; sysexDataLength is 0 in that case.
    return bytes() ? bytes() + std::min<size_t>(payloadStart(), length()) : nullptr;
}

size_t QBLMIDISysexMessage::sysexDataLength() const
{
    // Between the identifier and the closing byte; "F0 F7" and "F0 00 F7"
    // have none.
    const size_t start = payloadStart();
    // The 1 stands for the closing byte. With a start of 2, F0 43 01 02 F7 has 5 - 2 - 1 = 2 bytes
    // of data. The test comes first because the unsigned subtraction would otherwise wrap.
    return length() > start ? length() - start - 1 : 0;
}

QString QBLMIDISysexMessage::logDescription() const
{
    // The count is that of the data alone, without status, identifier and closing byte.
    return cocoaFormat(QStringLiteral("%@  (%ld bytes)"), logName(), qint64(sysexDataLength()));
}

QString QBLMIDIMTCQuarterFrameMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("%@  %-3d"), logName(), int(timecode()));
}

QString QBLMIDISongPositionMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("%@  %-3d"), logName(), int(beat()));
}

QString QBLMIDISongSelectMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("%@  %-3d"), logName(), int(songNumber()));
}

QString QBLMIDIUniversalMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("%@  %-3d  %-3d"), logName(), int(byte(1)), int(byte(2)));
}

void QBLMIDIMTCFullFrameMessage::initWithBytesAtHostTime(const uint8_t* bytes, size_t length, MIDITimeStamp hostTime)
{
    // The base goes first, since it provides the packet that setByte writes to. The fixed bytes
    // are then set even over bytes that were passed in, so the frame is addressed to all devices;
    // the time in bytes 5 to 8 stays as given.
    QBLMIDIUniversalMessage::initWithBytesAtHostTime(bytes, length, hostTime);
    setByte(1, 0x7F);
    setByte(2, 0x7F);
    setByte(3, 0x01);
    setByte(4, 0x01);
    setByte(9, 0xF7);
}

QString QBLMIDIMTCFullFrameMessage::logDescription() const
{
    return cocoaFormat(QStringLiteral("%@  %02d:%02d:%02d:%02d"), logName(), int(hours()), int(minutes()),
                       int(seconds()), int(frames()));
}

// ---- sample dump ------------------------------------------------------------

void QBLMIDISDSHeaderMessage::initWithBytesAtHostTime(const uint8_t* bytes, size_t length, MIDITimeStamp hostTime)
{
    QBLMIDIUniversalMessage::initWithBytesAtHostTime(bytes, length, hostTime);
    // Bytes passed in are kept as they came; only a blank header gets its fixed bytes.
    if (!bytes) {
        setByte(1, 0x7E);
        setByte(3, 0x01);
        // This is the value that loop() reads as no loop, so a blank header has none.
        setByte(19, 0x7F);
        setByte(20, 0xF7);
    }
}

void QBLMIDISDSHeaderMessage::getPackedBytes(size_t position, size_t count, uint32_t value)
{
    // Writes the value in groups of seven bits, lowest first, because data bytes must stay below
    // 0x80: 1000 in three bytes becomes 68 07 00. Higher bits that do not fit are dropped; three
    // bytes hold up to 2097151.
    for (size_t i = 0; i < count; ++i)
        setByte(position + i, uint8_t((uint64_t(value) >> (7 * i)) & 0x7F));
}

uint32_t QBLMIDISDSHeaderMessage::unpackBytes(size_t position, size_t count) const
{
    uint32_t value = 0;
    // The reverse of getPackedBytes: 68 07 00 gives 104 + 7 * 128 = 1000. The top bit of a byte is
    // masked off, so it cannot spill into the next group.
    for (size_t i = 0; i < count; ++i)
        value += uint32_t(byte(position + i) & 0x7F) << (7 * i);
    return value;
}

uint32_t QBLMIDISDSHeaderMessage::rate() const
{
    // The header stores the sample period in nanoseconds, not the rate. Both directions divide in
    // whole numbers, so 44100 is stored as 22675 and reads back as 44101. A period of 0 means no
    // rate.
    const uint32_t period = unpackBytes(7, 3);
    return period ? 1000000000u / period : 0;
}

void QBLMIDISDSHeaderMessage::setRate(uint32_t rate)
{
    // The period has to fit into three seven-bit bytes, which holds for rates from 477 up.
    getPackedBytes(7, 3, rate ? 1000000000u / rate : 0);
}

uint32_t QBLMIDISDSHeaderMessage::wordForFrame(uint32_t frame) const
{
    if (depth() == 0)
        return 0;
    // Loop points count 16-bit words, rounded up: at a depth of 12, frame 100 is 1200 / 16 = 75
    // words, and frame 101 is 75.75 and so 76.
    const float words = std::ceil(float(uint32_t(frame * depth())) / 16.0f);
    // Limited to the largest number that three seven-bit bytes hold, so that packing does not cut
    // off high bits.
    return words >= float(0x1FFFFF) ? 0x1FFFFFu : uint32_t(words);
}

uint32_t QBLMIDISDSHeaderMessage::frameForWord(uint32_t word) const
{
    // Rounds down where wordForFrame rounds up: 76 words at a depth of 12 are 1216 / 12, thus
    // frame 101. A depth of 0 gives 0 instead of a division by zero.
    return depth() == 0 ? 0 : uint32_t(word * 16u) / depth();
}

std::optional<QBLMIDISampleLoop> QBLMIDISDSHeaderMessage::loop() const
{
    if (byte(19) == 0x7F)
        return std::nullopt;
    QBLMIDISampleLoop loop;
    // Type bytes other than 0 and 1 leave loopType at its default.
    if (byte(19) == 0)
        loop.loopType = QStringLiteral("forward");
    else if (byte(19) == 1)
        loop.loopType = QStringLiteral("backward");
    // No rate, no time: nothing divides by zero.
    if (const uint32_t r = rate()) {
        // From words to frames to seconds: 75 words at a depth of 12 are frame 100, which at a
        // rate of 1000 is 0.1 seconds.
        loop.start = double(frameForWord(unpackBytes(13, 3))) / r;
        loop.end = double(frameForWord(unpackBytes(16, 3))) / r;
    }
    return loop;
}

void QBLMIDISDSHeaderMessage::setLoop(const std::optional<QBLMIDISampleLoop>& loop)
{
    if (!loop) {
        for (size_t i = 0; i < 3; ++i) {
            setByte(13 + i, byte(10 + i));
            setByte(16 + i, byte(10 + i));
        }
        return;
    }
    // Converts with the rate now in the header, and wordForFrame with the depth, so both must be
    // set before the loop; changing them later does not move the stored points. Negative times and
    // NaN give frame 0, and very large ones stop at the 32-bit limit.
    const auto frame = [&](double seconds) {
        const double product = std::trunc(double(rate()) * seconds);
        return product > 0 ? uint32_t(std::min(product, 4294967295.0)) : 0u;
    };
    getPackedBytes(13, 3, wordForFrame(frame(loop->start)));
    getPackedBytes(16, 3, wordForFrame(frame(loop->end)));
    // Any type other than "backward" is stored as forward.
    setByte(19, loop->loopType == QLatin1String("backward") ? 1 : 0);
}

QString QBLMIDISDSHeaderMessage::description() const
{
    return cocoaFormat(QStringLiteral("sampleNumber: %d, depth: %d, rate: %d, frames: %d"), qint64(sampleNumber()),
                       int(depth()), qint64(rate()), qint64(frames()));
}

QString QBLMIDISDSMessage::description() const
{
    return cocoaFormat(QStringLiteral("SDS packet number %d"), int(packetNumber()));
}

void QBLMIDISDSDataMessage::initWithBytesAtHostTime(const uint8_t* bytes, size_t length, MIDITimeStamp hostTime)
{
    QBLMIDISDSMessage::initWithBytesAtHostTime(bytes, length, hostTime);
    // A packet built from given bytes keeps the checksum it came with, so that it can be compared
    // with checksum().
    if (!bytes) {
        setByte(1, 0x7E);
        setByte(3, 0x02);
        // Comes after the bytes it covers are set: here 7E xor 02, which is 7C, as the others are
        // zero. The closing byte lies outside the sum and may follow.
        updateChecksum();
        setByte(126, 0xF7);
    }
}

uint8_t QBLMIDISDSDataMessage::checksum() const
{
    uint8_t sum = 0;
    // Covers the bytes after the status up to the last data byte, without the stored checksum and
    // the closing F7. As long as these are below 0x80, so is the result, which makes it a valid
    // data byte itself.
    for (size_t i = 1; i <= 124; ++i)
        sum ^= byte(i);
    return sum;
}

void QBLMIDISDSDataMessage::setData(const uint8_t* data)
{
    // Null or a packet too short for the layout changes nothing. Otherwise the caller must supply
    // dataLength bytes, already reduced to seven bits, as they are copied unchanged.
    if (!data || length() < 127)
        return;
    std::memcpy(mutableBytes() + 5, data, dataLength);
    updateChecksum();
}

void QBLMIDISDSDataMessage::setSysexID(uint8_t id)
{
    // The ID lies within the checksum's range, so the sum is taken again once the base has written
    // it.
    QBLMIDISDSMessage::setSysexID(id);
    updateChecksum();
}

void QBLMIDISDSDataMessage::setPacketNumber(uint8_t number)
{
    // The packet number is summed too; updating before this call would cover the old number.
    QBLMIDISDSMessage::setPacketNumber(number);
    updateChecksum();
}

// Message and endpoint archives from hostile hands: the first byte's low bit
// says whether the rest is an archive as it is, or the values a dictionary is
// built from (each key absent, of its own type or of any other type) before it
// is archived. Whatever reads back as a message goes through every accessor;
// an endpoint that reads back and archives again must read back the same.

#include "platform/foundation/KeyedArchive.h"
#include "project/core/QBLMIDIEndpoint.h"
#include "project/core/QBLMIDIMessage.h"

#include "fuzz/midi/MessageChecks.h"
#include "fuzz/support/FuzzInput.h"

#include <QDateTime>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    template <class T>
    T take()
    {
        T v{};
        const size_t n = std::min(sizeof v, size);
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
    QByteArray bytes()
    {
        const size_t n = std::min<size_t>(take<uint8_t>(), size);
        QByteArray b(reinterpret_cast<const char*>(data), qsizetype(n));
        data += n;
        size -= n;
        return b;
    }
};

// Every message class, their base, and names of classes that are registered
// but are no messages, or not registered at all.
const char* const kClasses[] = {
    "QBLMIDIMessage", "QBLMIDIVoiceMessage", "QBLMIDINoteMessage", "QBLMIDINoteOffMessage", "QBLMIDINoteOnMessage",
    "QBLMIDIAftertouchMessage", "QBLMIDIControllerMessage", "QBLMIDIProgramChangeMessage",
    "QBLMIDIChannelPressureMessage", "QBLMIDIPitchWheelMessage", "QBLMIDISysexMessage",
    "QBLMIDIMTCQuarterFrameMessage", "QBLMIDISongPositionMessage", "QBLMIDISongSelectMessage",
    "QBLMIDITuneRequestMessage", "QBLMIDIClockMessage", "QBLMIDITickMessage", "QBLMIDIStartMessage",
    "QBLMIDIContinueMessage", "QBLMIDIStopMessage", "QBLMIDIActiveSenseMessage", "QBLMIDIResetMessage",
    "QBLMIDIUniversalMessage", "QBLMIDIMTCFullFrameMessage", "QBLMIDISDSHeaderMessage", "QBLMIDISDSMessage",
    "QBLMIDISDSDataMessage", "QBLMIDISDSSuccessMessage", "QBLMIDISDSErrorMessage", "QBLMIDISDSCancelMessage",
    "QBLMIDISDSWaitMessage", "QBLAudioAutomation", "QBLAudioProcessor", "RegisteredObject", "NSObject", "",
};

enum class Key { className, timestamp, data, name, uniqueID };

// The value a key holds: its own kind (which class, seconds, bytes, name,
// unique ID), any other kind, or none.
QVariant value(Input& in, Key key, int depth = 0)
{
    switch (in.take<uint8_t>() % 10) {
    case 0:
        return {};
    case 1:
        switch (key) {
        case Key::className:
            return QString::fromLatin1(kClasses[in.take<uint8_t>() % std::size(kClasses)]);
        case Key::timestamp:
            return in.take<double>();
        case Key::data:
            return in.bytes();
        case Key::name:
            return QString::fromUtf8(in.bytes());
        case Key::uniqueID:
            return qint64(in.take<int32_t>());
        }
        return {};
    case 2:
        return QString::fromUtf8(in.bytes());
    case 3:
        return in.bytes();
    case 4:
        return qint64(in.take<int64_t>());
    case 5:
        return in.take<double>();
    case 6:
        return bool(in.take<uint8_t>() & 1);
    case 7:
        return depth > 2 ? QVariant() : QVariantList{value(in, key, depth + 1), value(in, key, depth + 1)};
    case 8:
        return depth > 2 ? QVariant() : QVariantMap{{QStringLiteral("class"), value(in, Key::className, depth + 1)}};
    default:
        return QDateTime::fromSecsSinceEpoch(in.take<int32_t>(), Qt::UTC);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    Input in{data, size};
    const uint8_t mode = in.take<uint8_t>();
    QByteArray archive;
    if (mode & 1) {
        archive = QByteArray(reinterpret_cast<const char*>(in.data), qsizetype(in.size));
    } else {
        QVariantMap dictionary;
        const std::pair<const char*, Key> keys[] = {{"class", Key::className}, {"timestamp", Key::timestamp},
                                                    {"data", Key::data}, {"name", Key::name},
                                                    {"uniqueID", Key::uniqueID}};
        for (const auto& [name, key] : keys)
            if (const QVariant v = value(in, key); v.isValid())
                dictionary.insert(QString::fromLatin1(name), v);
        archive = KeyedArchive::archive(dictionary);
    }

    if (const auto message = QBLMIDIMessage::unarchive(archive))
        exercise(*message);
    if (const auto endpoint = QBLMIDIEndpointDescriptor::unarchive(archive)) {
        // The writer refuses a name XML cannot carry (control characters
        // read from data or a binary archive); whatever it writes reads back.
        const QByteArray again = endpoint->archivedData();
        const auto back = QBLMIDIEndpointDescriptor::unarchive(again);
        if (!again.isEmpty() && (!back || back->name() != endpoint->name() || back->uniqueID() != endpoint->uniqueID()))
            std::abort();
    }
    return 0;
}

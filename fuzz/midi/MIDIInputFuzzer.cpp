// Bytes from a device or another program must never crash the input or make
// it misread: the input is cut into packets by its own length bytes and fed
// through a physical and a virtual input on the loopback; whole and split
// input must give the same messages; every message is read, changed and
// printed through each accessor; the rest becomes sequencer events for the
// decoder.

#include "platform/midi/MIDILoopback.h"
#include "platform/midi/SequencerEventCoding.h"
#include "project/core/QBLMIDIController.h"
#include "project/core/QBLMIDIInputAssembler.h"

#include "fuzz/midi/MessageChecks.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

class Sink : public QBLMIDIReceiver {
public:
    void midiInput(QBLMIDIEndpoint*, const QBLMIDIMessageRef& message) override
    {
        const std::lock_guard guard(lock);
        count += message ? 1 : 0;
    }
    std::mutex lock;
    size_t count = 0;
};

struct Setup {
    int device = 0;
    std::shared_ptr<QBLMIDIPhysicalInput> physical;
    std::shared_ptr<QBLMIDIVirtualInput> virtualInput;
    Sink sink;

    Setup()
    {
        MIDILoopback::setActive(true);
        device = MIDILoopback::addDevice(QStringLiteral("Fuzz"));
        MIDILoopback::addPort(device, QStringLiteral("Out"), true, false);
        if (!QBLMIDIController::startup())
            std::abort();
        auto controller = QBLMIDIController::sharedController();
        physical = std::dynamic_pointer_cast<QBLMIDIPhysicalInput>(controller->physicalInputs()->endpoints().value(0));
        virtualInput = QBLMIDIVirtualInput::withName(QStringLiteral("Fuzz In"));
        if (!physical || !virtualInput->endpointID() || !physical->addReceiver(&sink) ||
            !virtualInput->addReceiver(&sink))
            std::abort();
    }
};

QByteArray bytesOf(const QBLMIDIMessageRef& m)
{
    return QByteArray(reinterpret_cast<const char*>(m->bytes()), m->length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup* setup = new Setup;
    if (size == 0)
        return 0;
    // The first byte says how much of the input is MIDI bytes; the rest is
    // sequencer events.
    const size_t midiSize = std::min(size - 1, size_t(data[0]) * 16 + 1);
    const uint8_t* midi = data + 1;
    const uint8_t* events = midi + midiSize;
    const size_t eventSize = size - 1 - midiSize;

    // Packets cut by their own lengths: a length byte, then that many bytes.
    QList<MIDILoopback::Packet> packets;
    QByteArray whole;
    for (size_t i = 0; i < midiSize;) {
        const size_t n = std::min<size_t>(midi[i] % 32, midiSize - i - 1);
        const QByteArray bytes(reinterpret_cast<const char*>(midi + i + 1), qsizetype(n));
        packets.push_back({MIDITimeStamp(i), bytes});
        whole += bytes;
        i += n + 1;
    }
    MIDILoopback::deliver(setup->physical->endpointID(), packets);
    MIDILoopback::deliver(setup->virtualInput->endpointID(), packets);

    // Whole or split, the same messages.
    QBLMIDIInputAssembler split, once;
    QList<QByteArray> fromSplit, fromWhole;
    for (const auto& p : packets)
        split.input(reinterpret_cast<const uint8_t*>(p.bytes.constData()), size_t(p.bytes.size()), 1,
                    [&](const QBLMIDIMessageRef& m) { fromSplit.push_back(bytesOf(m)); });
    once.input(reinterpret_cast<const uint8_t*>(whole.constData()), size_t(whole.size()), 1,
               [&](const QBLMIDIMessageRef& m) {
                   fromWhole.push_back(bytesOf(m));
                   exercise(*m);
               });
    if (fromSplit != fromWhole)
        std::abort();

    // Every slice as a message of its own.
    for (size_t i = 0; i < midiSize; i += 1 + midi[i] % 7) {
        const size_t n = std::min<size_t>(midiSize - i, 1 + midi[i] % 131);
        if (const auto m = QBLMIDIMessage::messageWithData(midi + i, n, double(i)))
            exercise(*m);
    }

    // Sequencer events through the decoder, then the assembler.
    SequencerEventDecoder decoder;
    QBLMIDIInputAssembler fromEvents;
    for (size_t i = 0; i + sizeof(snd_seq_event_t) <= eventSize; i += sizeof(snd_seq_event_t)) {
        snd_seq_event_t event;
        std::memcpy(&event, events + i, sizeof event);
        if ((event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE) {
            // A variable event points at bytes of its own, as alsa-lib's do.
            const size_t rest = eventSize - i - sizeof event;
            event.data.ext.len = unsigned(std::min<size_t>(event.data.ext.len % 512, rest));
            event.data.ext.ptr = const_cast<uint8_t*>(events + i + sizeof event);
        }
        std::vector<uint8_t> bytes;
        if (decoder.decode(event, bytes))
            fromEvents.input(bytes.data(), bytes.size(), 1, [](const QBLMIDIMessageRef& m) { exercise(*m); });
    }
    MIDILoopback::waitForDeliveries();
    return 0;
}

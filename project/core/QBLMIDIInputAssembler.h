#pragma once
// Cuts the bytes of incoming packets into messages. Every message must bring
// its status byte (no running status: data bytes after a complete message are
// dropped). Real-time bytes are messages of their own anywhere; inside a
// channel message they cost that message, inside a system exclusive message
// they leave it open. Any other status byte ends an open system exclusive
// message without delivering it, as MIDI 1.0 says; so does a system exclusive
// message longer than a packet can hold (65,535 bytes). Undefined status
// bytes are ignored together with their data bytes. The state carries over
// from packet to packet and list to list; one thread feeds it.

#include "platform/midi/MIDIServices.h"
#include "project/core/QBLMIDIMessage.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

class QBLMIDIInputAssembler {
public:
    static constexpr size_t maximumSysexLength = 0xFFFF;

    // zeroStampIsNow: a packet stamped 0 counts as received now (a virtual
    // input); otherwise its messages keep the stamp 0.
    explicit QBLMIDIInputAssembler(bool zeroStampIsNow = false) : m_zeroStampIsNow(zeroStampIsNow)
    {
        m_sysex.reserve(256);
    }

    template <class Deliver>
    void input(const MIDIPacketList* list, Deliver&& deliver)
    {
        const MIDIPacket* packet = &list->packet[0];
        for (uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
            input(packet->data, packet->length, packet->timeStamp, deliver);
    }

    template <class Deliver>
    void input(const uint8_t* bytes, size_t length, MIDITimeStamp stamp, Deliver&& deliver)
    {
        if (stamp == 0 && m_zeroStampIsNow)
            stamp = MIDIGetCurrentHostTime();
        for (size_t i = 0; i < length; ++i) {
            const uint8_t b = bytes[i];
            if (b < 0x80) {
                if (m_sysexOpen || m_sysexDropped) {
                    // The data of a system exclusive message come as a run:
                    // taken whole up to the next status byte.
                    const size_t end = dataRunEnd(bytes, i, length);
                    if (m_sysexOpen) {
                        // Room for the data and the closing byte in a packet.
                        if (m_sysex.size() + (end - i) + 1 > maximumSysexLength)
                            dropSysex();  // too long for a packet: dropped whole, its rest ignored
                        else
                            m_sysex.insert(m_sysex.end(), bytes + i, bytes + end);
                    }
                    i = end - 1;
                } else if (m_position < m_length) {
                    m_message[m_position++] = b;
                    if (m_position == m_length)
                        finishMessage(deliver);
                }
            } else if (b >= 0xF8) {
                if (b == 0xFD)
                    continue;  // undefined: as if it never came
                m_position = m_length = 0;
                deliver(QBLMIDIMessage::messageOfClassAtHostTime(*classForStatus(b), &b, 1, stamp));
            } else if (b == 0xF7 && (m_sysexOpen || m_sysexDropped)) {
                if (m_sysexOpen) {
                    m_sysex.push_back(b);
                    deliver(QBLMIDIMessage::messageWithDataAtHostTime(m_sysex.data(), m_sysex.size(), m_sysexStamp));
                }
                m_sysexOpen = m_sysexDropped = false;
                m_sysex.clear();
            } else if (b == 0xF0) {
                // A message under assembly stays as it is.
                m_sysex.clear();
                m_sysex.push_back(b);
                m_sysexOpen = true;
                m_sysexDropped = false;
                m_sysexStamp = stamp;
            } else {
                m_sysexOpen = m_sysexDropped = false;
                m_sysex.clear();
                const QBLMIDIMessageClass* cls = classForStatus(b);
                if (!cls) {
                    m_position = m_length = 0;  // undefined: its data bytes find no message
                    continue;
                }
                m_message[0] = b;
                m_position = 1;
                m_length = size_t(cls->length);
                m_stamp = stamp;
                if (m_position == m_length)
                    finishMessage(deliver);
            }
        }
    }

private:
    // The first byte at or after `from` that is a status byte, else `length`;
    // eight bytes at a time.
    static size_t dataRunEnd(const uint8_t* bytes, size_t from, size_t length)
    {
        size_t i = from;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if (const uint64_t high = word & 0x8080808080808080u)
                return i + size_t((std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                               : std::countl_zero(high)) / 8);
        }
        while (i < length && bytes[i] < 0x80)
            ++i;
        return i;
    }

    // The class of a message of one status byte (0xF0 aside, the class of
    // every message it starts but a note on of velocity 0), looked up once;
    // null for undefined status bytes.
    static const QBLMIDIMessageClass* classForStatus(uint8_t status)
    {
        static const auto classes = [] {
            std::array<const QBLMIDIMessageClass*, 128> table{};
            for (unsigned s = 0x80; s < 0x100; ++s) {
                const uint8_t byte = uint8_t(s);
                table[s - 0x80] = QBLMIDIMessage::classForMIDIBytes(&byte, 1);
            }
            return table;
        }();
        return classes[status - 0x80];
    }

    void dropSysex()
    {
        m_sysexOpen = false;
        m_sysexDropped = true;
        m_sysex.clear();
    }

    template <class Deliver>
    void finishMessage(Deliver& deliver)
    {
        const size_t length = m_length;
        m_position = m_length = 0;
        const QBLMIDIMessageClass* cls = classForStatus(m_message[0]);
        if ((m_message[0] & 0xF0) == 0x90 && m_message[2] == 0)
            cls = QBLMIDIMessage::classForMIDIBytes(m_message, length);  // a note off
        deliver(QBLMIDIMessage::messageOfClassAtHostTime(*cls, m_message, length, m_stamp));
    }

    bool m_zeroStampIsNow;
    // Channel and system common messages are at most three bytes.
    uint8_t m_message[3] = {};
    size_t m_position = 0;
    size_t m_length = 0;  // 0: none under assembly
    MIDITimeStamp m_stamp = 0;
    std::vector<uint8_t> m_sysex;
    bool m_sysexOpen = false;
    bool m_sysexDropped = false;  // too long: ignored up to its end
    MIDITimeStamp m_sysexStamp = 0;
};

#pragma once
// The loopback backend of the MIDI services: an in-process MIDI setup that
// tests build and change (devices with source and destination ports, renames,
// removals, replugs that renumber a device), deliver bytes from, and read
// what was sent to. Deliveries run on the loopback's own thread, one packet
// list per call, packets cut as the test gives them. Sent packets are
// recorded with the time they go out on the loopback's clock.

#include "platform/midi/MIDIServices.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class MIDILoopback {
public:
    // Chooses the loopback (or the sequencer) for the next client; false
    // while a client of the other backend exists. SONAVEL_MIDI_BACKEND=loopback
    // in the environment chooses the loopback from the start.
    static bool setActive(bool active);
    static bool isActive();

    // Removes every device, subscription and record of sent packets and
    // returns the clock to CLOCK_MONOTONIC.
    static void reset();

    // Devices are sequencer clients (numbered from 129); ports are numbered
    // in each device from 0. Every change is announced as a setup change.
    static int addDevice(const QString& name);
    static int addPort(int device, const QString& name, bool source, bool destination,
                       std::optional<int32_t> ownerPID = std::nullopt);
    static void renamePort(int device, int port, const QString& name);
    static void removeDevice(int device);
    // The device comes back under a new number with the same names and
    // ports, as a replug does; returns the new number.
    static int replugDevice(int device);
    static MIDIEndpointRef endpoint(int device, int port);

    struct Packet {
        MIDITimeStamp timeStamp = 0;
        QByteArray bytes;
    };
    // One packet list from a device's source (to every port connected to
    // it) or to one of our own destinations; returns at once.
    static void deliver(MIDIEndpointRef from, const QList<Packet>& packets);
    static void deliver(MIDIEndpointRef from, const QList<QByteArray>& packets, MIDITimeStamp timeStamp = 0);
    // Returns when every delivery asked for so far has been made.
    static void waitForDeliveries();

    struct SentPacket {
        MIDIEndpointRef destination = 0;  // 0: published from our source
        MIDIEndpointRef source = 0;       // our source, for published packets
        MIDITimeStamp timeStamp = 0;      // the packet's stamp
        MIDITimeStamp sendTime = 0;       // when it goes out: its stamp, or the clock for 0
        QByteArray bytes;
    };
    static QList<SentPacket> sentPackets();
    static void clearSentPackets();

    // Host time while the loopback is active; null: CLOCK_MONOTONIC.
    static void setClock(std::function<MIDITimeStamp()> clock);
};

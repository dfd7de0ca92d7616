#pragma once
// The MIDI services the MIDI classes are written against: a client with a
// setup-change callback, the sources and destinations of the MIDI setup with
// their properties, input ports with a read callback, output ports, sending
// with a time stamp, and virtual sources and destinations of our own.
//
// The default backend is the ALSA sequencer: one sequencer client named
// after the first client created; sources are ports that others may read and
// subscribe to, destinations ports they may write and subscribe to (the
// System client and ports that are not exported are left out). An endpoint's
// device is its sequencer client. The loopback backend (MIDILoopback.h) is an
// in-process setup for tests, chosen with SONAVEL_MIDI_BACKEND=loopback or
// MIDILoopback::setActive(true); the product never falls back to it.
//
// Host time is CLOCK_MONOTONIC in nanoseconds (under the loopback, its clock).
// The calls may be made from any thread. Read procedures run on the layer's
// receive thread; once the port or destination is disposed of, its procedure
// is neither called again nor still running on another thread. Notify
// procedures run on the main thread, at most once per event-loop turn, for
// changes of the setup made by other programs (not for our own).

#include "platform/audiodevice/AudioHardwareTypes.h"

#include <QString>

#include <cstdint>
#include <functional>

using MIDIObjectRef = uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;
using MIDIDeviceRef = MIDIObjectRef;
using MIDITimeStamp = uint64_t;
using MIDIUniqueID = int32_t;
using ItemCount = uint32_t;

// Statuses (our own table).
constexpr OSStatus kMIDIInvalidClient = -10830;
constexpr OSStatus kMIDIInvalidPort = -10831;
constexpr OSStatus kMIDIWrongEndpointType = -10832;
constexpr OSStatus kMIDINoConnection = -10833;
constexpr OSStatus kMIDIUnknownEndpoint = -10834;
constexpr OSStatus kMIDIUnknownProperty = -10835;
constexpr OSStatus kMIDIWrongPropertyType = -10836;
constexpr OSStatus kMIDIMessageSendErr = -10838;
constexpr OSStatus kMIDIServerStartErr = -10839;
constexpr OSStatus kMIDIObjectNotFound = -10842;
constexpr OSStatus kMIDINotPermitted = -10844;
constexpr OSStatus kMIDIParameterError = -50;
// A failure of the system (opening the sequencer, a sequencer call) reports
// its errno as a positive status.

// Property names.
extern const char* const kMIDIPropertyName;              // string
extern const char* const kMIDIPropertyUniqueID;          // integer
extern const char* const kMIDIPropertyOffline;           // integer
extern const char* const kMIDIPropertyPrivate;           // integer
extern const char* const kMIDIPropertyOwnerPID;          // "MIDIObjectOwnerPID", integer

// A packet: the time stamp, the length and that many bytes. Lists hold
// packets back to back; a packet may be longer than `data` declares.
#pragma pack(push, 1)
struct MIDIPacket {
    MIDITimeStamp timeStamp;
    uint16_t length;
    uint8_t data[256];
};
struct MIDIPacketList {
    uint32_t numPackets;
    MIDIPacket packet[1];
};
#pragma pack(pop)
constexpr size_t kMIDIPacketHeaderSize = sizeof(MIDITimeStamp) + sizeof(uint16_t);
constexpr size_t kMIDIPacketListHeaderSize = sizeof(uint32_t);

inline MIDIPacket* MIDIPacketNext(const MIDIPacket* packet)
{
    return reinterpret_cast<MIDIPacket*>(const_cast<uint8_t*>(packet->data) + packet->length);
}
// Returns the first packet of an empty list.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list);
// Appends a packet after `current` (the last one added, or the one
// MIDIPacketListInit gave); null when the list of `listSize` bytes cannot
// hold it or the length does not fit a packet.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, size_t listSize, MIDIPacket* current, MIDITimeStamp time,
                              size_t length, const uint8_t* data);

enum MIDINotificationMessageID : int32_t { kMIDIMsgSetupChanged = 1 };
struct MIDINotification {
    MIDINotificationMessageID messageID = kMIDIMsgSetupChanged;
};
using MIDINotifyProc = std::function<void(const MIDINotification&)>;
using MIDIReadProc = std::function<void(const MIDIPacketList* list)>;

MIDITimeStamp MIDIGetCurrentHostTime();

// The first client opens the backend; its name names the sequencer client.
OSStatus MIDIClientCreate(const QString& name, MIDINotifyProc notifyProc, MIDIClientRef* client);
OSStatus MIDIClientDispose(MIDIClientRef client);
// Reads the setup afresh.
OSStatus MIDIRestart();

ItemCount MIDIGetNumberOfSources();
MIDIEndpointRef MIDIGetSource(ItemCount index);          // 0 when out of range
ItemCount MIDIGetNumberOfDestinations();
MIDIEndpointRef MIDIGetDestination(ItemCount index);
OSStatus MIDIEndpointGetDevice(MIDIEndpointRef endpoint, MIDIDeviceRef* device);

// Objects that are not present answer kMIDIObjectNotFound; properties an
// object does not have answer kMIDIUnknownProperty. Unique IDs are the
// FNV-1a hash of "<device name>:<endpoint name>" ("#2", "#3" ... appended
// for a repeated pair), never 0, so they survive a replug; our own endpoints
// may be given another. Our own endpoints carry the owner PID property; a
// private one is hidden from other programs but still listed here.
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const char* property, QString* value);
OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const char* property, int32_t* value);
// Only our own endpoints can be changed (kMIDINotPermitted otherwise).
OSStatus MIDIObjectSetStringProperty(MIDIObjectRef object, const char* property, const QString& value);
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const char* property, int32_t value);

OSStatus MIDIInputPortCreate(MIDIClientRef client, const QString& name, MIDIReadProc readProc, MIDIPortRef* port);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, const QString& name, MIDIPortRef* port);
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source);
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);
OSStatus MIDIPortDispose(MIDIPortRef port);

// Each packet's messages go out at its stamp (0: at once).
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list);
// Drops what was scheduled for the destination and not yet sent.
OSStatus MIDIFlushOutput(MIDIEndpointRef destination);

OSStatus MIDISourceCreate(MIDIClientRef client, const QString& name, MIDIEndpointRef* source);
OSStatus MIDIDestinationCreate(MIDIClientRef client, const QString& name, MIDIReadProc readProc,
                               MIDIEndpointRef* destination);
// Publishes the packets from our own source to whoever listens to it.
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list);
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint);

#pragma once
// What a backend of the MIDI services does: one client of its own with
// numbered ports, the exported ports of every client, sending and receiving
// bytes. The services (MIDIServices.cpp) build refs, unique IDs, packet lists
// and callbacks on top.

#include "platform/midi/MIDIServices.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct MIDIPortInfo {
    int client = 0;
    int port = 0;
    QString clientName;
    QString portName;
    bool source = false;       // others may read and subscribe
    bool destination = false;  // others may write and subscribe
    std::optional<int32_t> ownerPID;
};

// Called by a backend, on its own thread.
class MIDIBackendSink {
public:
    virtual ~MIDIBackendSink() = default;
    // Bytes that arrived at our port `port`.
    virtual void deliver(int port, const MIDIPacketList* list) = 0;
    // Another client changed the setup.
    virtual void setupChanged() = 0;
};

class MIDIBackend {
public:
    enum class PortKind {
        Input,        // private: we connect sources to it
        Output,       // private: we send from it
        Source,       // exported, others read it
        Destination,  // exported, others write it
    };

    virtual ~MIDIBackend() = default;
    // 0, or a status (a positive errno for a system failure).
    virtual OSStatus open(const QString& clientName) = 0;
    virtual void close() = 0;
    virtual int ownClient() const = 0;
    // Every exported port, our own included, in the backend's order.
    virtual OSStatus ports(std::vector<MIDIPortInfo>& ports) = 0;

    virtual OSStatus createPort(const QString& name, PortKind kind, int* port) = 0;
    virtual OSStatus deletePort(int port) = 0;
    virtual OSStatus renamePort(int port, const QString& name) = 0;
    virtual OSStatus setPortExported(int port, bool exported) = 0;
    virtual OSStatus connect(int ownPort, int client, int port) = 0;
    virtual OSStatus disconnect(int ownPort, int client, int port) = 0;
    // One message or a run of them; client < 0: to the port's subscribers.
    virtual OSStatus send(int fromPort, int client, int port, MIDITimeStamp when, const uint8_t* bytes,
                          size_t length) = 0;
    virtual OSStatus flush(int client, int port) = 0;
    virtual MIDITimeStamp now() const;
};

std::unique_ptr<MIDIBackend> makeAlsaSequencerBackend(MIDIBackendSink& sink);
std::unique_ptr<MIDIBackend> makeLoopbackBackend(MIDIBackendSink& sink);
MIDITimeStamp monotonicNanoseconds();

/*
 * Implements the MIDI client API as thin free functions over one Services object, which runs a
 * single backend for all clients. The first client opens the backend and the disposal of the last
 * one closes it. Queries read a cached list of endpoints that is rebuilt from the backend after
 * something marks it dirty. Incoming packet lists reach read procedures on the backend's thread,
 * while setup notifications are gathered and sent on the main thread. One lock guards the state
 * and a second one covers a running read procedure, so disposal can wait for it to finish.
 */
#include "platform/midi/MIDIServices.h"

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/MainThread.h"
#include "platform/midi/MIDIBackend.h"

#include <QHash>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

const char* const kMIDIPropertyName = "name";
const char* const kMIDIPropertyUniqueID = "uniqueID";
const char* const kMIDIPropertyOffline = "offline";
const char* const kMIDIPropertyPrivate = "private";
const char* const kMIDIPropertyOwnerPID = "MIDIObjectOwnerPID";

// Seconds and nanoseconds joined into one count: 2 s and 5 ns give 2000000005.
MIDITimeStamp monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return MIDITimeStamp(ts.tv_sec) * 1000000000u + MIDITimeStamp(ts.tv_nsec);
}

MIDITimeStamp MIDIBackend::now() const
{
    return monotonicNanoseconds();
}

// Shared with the loopback backend.
bool midiServicesSelectLoopback(bool loopback);
bool midiServicesLoopbackSelected();
MIDITimeStamp loopbackClock();

namespace {

// Endpoint and port refs: (client << 8 | port) + 1, so 0 is never one;
// devices (sequencer clients) live above them.
constexpr MIDIObjectRef kDeviceRefBase = 0x20000;

// Client 128, port 2 gives 128 * 256 + 2 + 1 = 32771. The loopback's refOf() builds the same
// value, so tests and services agree on refs.
MIDIObjectRef portRef(int client, int port)
{
    return MIDIObjectRef((client << 8) | port) + 1;
}

// Reverses portRef(): 33026 - 1 = 33025 splits into client 129 and port 1. Refs above 0x10000,
// which is client 255 with port 255, are refused, and that keeps device refs out. On failure the
// outputs are left untouched.
bool splitPortRef(MIDIObjectRef ref, int& client, int& port)
{
    if (ref == 0 || ref > 0x10000)
        return false;
    client = int((ref - 1) >> 8);
    port = int((ref - 1) & 0xFF);
    return true;
}

// Compares the text, not the pointer, so callers may pass their own copy of a property name. A
// null name matches nothing.
bool is(const char* property, const char* name)
{
    return property && std::strcmp(property, name) == 0;
}

// One entry of the cached list. The ref follows the client and port numbers, while the unique ID
// comes from the names or from a value set on our own endpoint.
struct Endpoint {
    MIDIEndpointRef ref = 0;
    MIDIPortInfo info;
    MIDIUniqueID uniqueID = 0;
};

// What the services keep about a port of our own. The read procedure is shared, so a delivery can
// hold on to it while the port is disposed. An empty uniqueID means it is derived from the names.
// `connections` lists the sources of an input port as (client, port).
struct OwnPort {
    MIDIBackend::PortKind kind;
    QString name;
    std::shared_ptr<const MIDIReadProc> readProc;
    std::optional<MIDIUniqueID> uniqueID;
    bool isPrivate = false;
    std::vector<std::pair<int, int>> connections;
};

// Set on a thread while it runs a read procedure. That thread already holds m_deliveryLock, so
// waitForDelivery() must not lock it again there.
thread_local bool t_delivering = false;

// Locks are taken in the order m_deliveryLock, m_lock, then the backend's own. Nothing may wait
// for a delivery while holding m_lock, because deliver() needs m_lock to find its port.
class Services final : public MIDIBackendSink {
public:
    static Services& shared()
    {
        // Never destroyed: a backend thread may still be ending at exit.
        static Services* services = new Services;
        return *services;
    }

    // Atomic because the host clock and isActive() read it without taking m_lock.
    std::atomic<bool> useLoopback{qEnvironmentVariable("SONAVEL_MIDI_BACKEND") == QLatin1String("loopback")};

    // Asking for the backend already in use succeeds even while clients exist; a switch has to
    // wait until the last client is gone.
    bool selectLoopback(bool loopback)
    {
        const std::lock_guard lock(m_lock);
        if (m_backend && useLoopback != loopback)
            return false;
        useLoopback = loopback;
        return true;
    }

    // The first client decides the backend and its name; later clients share both and their names
    // are not used. If opening fails, no client is recorded, the ref stays 0 and the next call
    // tries again.
    OSStatus clientCreate(const QString& name, MIDINotifyProc notifyProc, MIDIClientRef* client)
    {
        if (!client)
            return kMIDIParameterError;
        *client = 0;
        const std::lock_guard lock(m_lock);
        if (!m_backend) {
            auto backend = useLoopback ? makeLoopbackBackend(*this) : makeAlsaSequencerBackend(*this);
            const QString clientName = name.isEmpty() ? QStringLiteral("Sonavel") : name;
            if (const OSStatus status = backend->open(clientName))
                return status;
            m_backend = std::move(backend);
            m_clientName = clientName;
            m_dirty = true;
        }
        *client = ++m_lastClient;
        // Held by shared pointer so that setupChanged() can call it without the lock, even if the
        // client is disposed meanwhile.
        m_clients[*client] = std::make_shared<const MIDINotifyProc>(std::move(notifyProc));
        return 0;
    }

    // Ports are not tied to the client that made them: they stay until disposed of or until the
    // last client goes.
    OSStatus clientDispose(MIDIClientRef client)
    {
        std::unique_ptr<MIDIBackend> closing;
        {
            const std::lock_guard lock(m_lock);
            if (!m_clients.erase(client))
                return kMIDIInvalidClient;
            if (!m_clients.empty())
                return 0;
            for (const auto& [port, own] : m_ownPorts)
                m_backend->deletePort(port);
            m_ownPorts.clear();
            m_snapshot.clear();
            // Taken out under the lock, so other calls see no backend from here on, then closed
            // outside it.
            closing = std::move(m_backend);
        }
        // Joins the backend's thread, which may be waiting for m_lock.
        closing->close();
        waitForDelivery();
        return 0;
    }

    // Keeps the backend and its connections; the next query reads the ports again.
    OSStatus restart()
    {
        const std::lock_guard lock(m_lock);
        if (!m_backend)
            return kMIDIServerStartErr;
        m_dirty = true;
        return 0;
    }

    // An endpoint that is both source and destination is counted in both directions.
    ItemCount count(bool sources)
    {
        const std::lock_guard lock(m_lock);
        ItemCount n = 0;
        for (const Endpoint& e : snapshot())
            n += (sources ? e.info.source : e.info.destination) ? 1 : 0;
        return n;
    }

    // The index counts matching endpoints alone: with source A, destination B and source C, source
    // index 1 is C. Past the end the result is 0. An index stays meaningful until the list is
    // rebuilt.
    MIDIEndpointRef endpointAt(bool sources, ItemCount index)
    {
        const std::lock_guard lock(m_lock);
        for (const Endpoint& e : snapshot()) {
            if (sources ? e.info.source : e.info.destination) {
                if (index == 0)
                    return e.ref;
                --index;
            }
        }
        return 0;
    }

    // Turns an endpoint into the ref of its client, so all ports of client 129 give 0x20000 + 129
    // = 0x20081.
    OSStatus endpointDevice(MIDIEndpointRef endpoint, MIDIDeviceRef* device)
    {
        if (!device)
            return kMIDIParameterError;
        const std::lock_guard lock(m_lock);
        *device = 0;
        int client = 0;
        if (!findEndpoint(endpoint, &client))
            return kMIDIObjectNotFound;
        *device = kDeviceRefBase + MIDIObjectRef(client);
        return 0;
    }

    // Handles three kinds of object in turn: devices, our own endpoints, and endpoints of others.
    // `value` is written on success alone.
    OSStatus stringProperty(MIDIObjectRef object, const char* property, QString* value)
    {
        if (!value)
            return kMIDIParameterError;
        const std::lock_guard lock(m_lock);
        if (!m_backend)
            return kMIDIObjectNotFound;
        if (object > kDeviceRefBase) {
            const int client = int(object - kDeviceRefBase);
            QString name;
            if (client == m_backend->ownClient())
                name = m_clientName;
            // Devices are known through their listed ports, so a client without any is not found.
            // A name that is still null afterwards means nothing matched.
            for (const Endpoint& e : snapshot())
                if (e.info.client == client)
                    name = e.info.clientName;
            if (name.isNull())
                return kMIDIObjectNotFound;
            if (!is(property, kMIDIPropertyName))
                return kMIDIUnknownProperty;
            *value = name;
            return 0;
        }
        // Our own endpoints answer from m_ownPorts, with no need to read the backend's list.
        if (const OwnPort* own = ownEndpoint(object)) {
            if (!is(property, kMIDIPropertyName))
                return kMIDIUnknownProperty;
            *value = own->name;
            return 0;
        }
        const Endpoint* e = present(object);
        if (!e)
            return kMIDIObjectNotFound;
        if (!is(property, kMIDIPropertyName))
            return kMIDIUnknownProperty;
        *value = e->info.portName;
        return 0;
    }

    // Both endpoints of ours and those of others can be asked. An object that is found is reported
    // as online, and private can be 1 for our own alone.
    OSStatus integerProperty(MIDIObjectRef object, const char* property, int32_t* value)
    {
        if (!value)
            return kMIDIParameterError;
        const std::lock_guard lock(m_lock);
        if (!m_backend)
            return kMIDIObjectNotFound;
        const OwnPort* own = ownEndpoint(object);
        const Endpoint* e = own ? nullptr : present(object);
        if (!own && !e)
            return kMIDIObjectNotFound;
        if (is(property, kMIDIPropertyUniqueID)) {
            *value = own ? ownUniqueID(object, *own) : e->uniqueID;
        } else if (is(property, kMIDIPropertyOffline)) {
            *value = 0;
        } else if (is(property, kMIDIPropertyPrivate)) {
            *value = own && own->isPrivate ? 1 : 0;
        } else if (is(property, kMIDIPropertyOwnerPID)) {
            // For others the owner is known if the backend supplied it; otherwise the property
            // counts as unknown.
            if (own) {
                *value = int32_t(::getpid());
            } else if (e->info.ownerPID) {
                *value = *e->info.ownerPID;
            } else {
                return kMIDIUnknownProperty;
            }
        } else {
            return kMIDIUnknownProperty;
        }
        return 0;
    }

    // Names can be changed on our own endpoints. An endpoint of someone else gives
    // kMIDINotPermitted, a ref that matches nothing kMIDIObjectNotFound.
    OSStatus setStringProperty(MIDIObjectRef object, const char* property, const QString& value)
    {
        const std::lock_guard lock(m_lock);
        OwnPort* own = ownEndpoint(object);
        if (!own)
            return m_backend && present(object) ? kMIDINotPermitted : kMIDIObjectNotFound;
        if (!is(property, kMIDIPropertyName))
            return kMIDIUnknownProperty;
        int client = 0, port = 0;
        splitPortRef(object, client, port);
        // The backend goes first, so a failure leaves our record and the backend with the same old
        // name.
        if (const OSStatus status = m_backend->renamePort(port, value))
            return status;
        own->name = value;
        m_dirty = true;
        return 0;
    }

    OSStatus setIntegerProperty(MIDIObjectRef object, const char* property, int32_t value)
    {
        const std::lock_guard lock(m_lock);
        OwnPort* own = ownEndpoint(object);
        if (!own)
            return m_backend && present(object) ? kMIDINotPermitted : kMIDIObjectNotFound;
        int client = 0, port = 0;
        splitPortRef(object, client, port);
        if (is(property, kMIDIPropertyUniqueID)) {
            // Kept here and not passed to the backend. It replaces the ID derived from the names
            // when the list is rebuilt.
            own->uniqueID = value;
        } else if (is(property, kMIDIPropertyPrivate)) {
            // Private is the reverse of exported: a value of 1 hides the port in the backend, and
            // snapshot() then adds it back for our own use.
            if (const OSStatus status = m_backend->setPortExported(port, value == 0))
                return status;
            own->isPrivate = value != 0;
        } else if (is(property, kMIDIPropertyOwnerPID)) {
            // Our own endpoints always carry our identifier.
            return value == int32_t(::getpid()) ? 0 : kMIDINotPermitted;
        } else {
            return kMIDIUnknownProperty;
        }
        m_dirty = true;
        return 0;
    }

    // Makes the port in the backend, then records it under the number the backend chose. The
    // returned ref carries our client number, which is how ownPortOfKind() recognises it later.
    OSStatus createPort(MIDIClientRef client, const QString& name, MIDIBackend::PortKind kind, MIDIReadProc readProc,
                        MIDIObjectRef* ref)
    {
        if (!ref)
            return kMIDIParameterError;
        *ref = 0;
        const std::lock_guard lock(m_lock);
        // A known client also means that m_backend is set, because the backend lives as long as
        // m_clients has an entry.
        if (!m_clients.contains(client))
            return kMIDIInvalidClient;
        int port = 0;
        if (const OSStatus status = m_backend->createPort(name, kind, &port))
            return status;
        OwnPort own{kind, name, nullptr, std::nullopt, false, {}};
        if (readProc)
            own.readProc = std::make_shared<const MIDIReadProc>(std::move(readProc));
        m_ownPorts[port] = std::move(own);
        m_dirty = true;
        *ref = portRef(m_backend->ownClient(), port);
        return 0;
    }

    // `endpoint` selects which group the ref must belong to, so a port ref is refused here as an
    // endpoint and the reverse.
    OSStatus disposePort(MIDIObjectRef ref, bool endpoint)
    {
        {
            const std::lock_guard lock(m_lock);
            OwnPort* own = endpoint ? ownEndpoint(ref) : ownPort(ref);
            if (!own)
                return endpoint ? kMIDIUnknownEndpoint : kMIDIInvalidPort;
            int client = 0, port = 0;
            splitPortRef(ref, client, port);
            const OSStatus status = m_backend->deletePort(port);
            // Our record goes even if the backend reports an error, so later deliveries no longer
            // find the procedure.
            m_ownPorts.erase(port);
            m_dirty = true;
            if (status)
                return status;
        }
        // Outside the scope of m_lock, as a delivery in progress may be waiting for that lock.
        // After this the caller may release what its read procedure uses.
        waitForDelivery();
        return 0;
    }

    // Connects or disconnects an input port. The pairs in `connections` mirror the backend's
    // subscriptions, which lets a repeated connect return 0 without calling it and an unknown
    // disconnect return kMIDINoConnection.
    OSStatus connection(MIDIPortRef portRef, MIDIEndpointRef source, bool connect)
    {
        const std::lock_guard lock(m_lock);
        OwnPort* own = ownPort(portRef);
        if (!own || own->kind != MIDIBackend::PortKind::Input)
            return kMIDIInvalidPort;
        int client = 0, port = 0, sourceClient = 0, sourcePort = 0;
        splitPortRef(portRef, client, port);
        if (!splitPortRef(source, sourceClient, sourcePort))
            return kMIDIUnknownEndpoint;
        const auto key = std::make_pair(sourceClient, sourcePort);
        auto& list = own->connections;
        const auto found = std::find(list.begin(), list.end(), key);
        if (connect) {
            const Endpoint* e = present(source);
            if (!e || !e->info.source)
                return kMIDIUnknownEndpoint;
            if (found != list.end())
                return 0;
            if (const OSStatus status = m_backend->connect(port, sourceClient, sourcePort))
                return status;
            list.push_back(key);
            return 0;
        }
        if (found == list.end())
            return kMIDINoConnection;
        // Dropped from our record before the backend is asked, so the pair is gone whatever it
        // answers.
        list.erase(found);
        // A source that has gone took its subscription with it.
        const OSStatus status = m_backend->disconnect(port, sourceClient, sourcePort);
        return present(source) ? status : 0;
    }

    // Serves both directions of output. A published list goes from our source to its subscribers
    // and ignores `to`; otherwise it goes from an output port to one destination.
    OSStatus send(MIDIPortRef from, MIDIEndpointRef to, const MIDIPacketList* list, bool published)
    {
        if (!list)
            return kMIDIParameterError;
        const std::lock_guard lock(m_lock);
        // A client of -1 tells the backend to address the subscribers; it is replaced below when
        // there is a destination.
        int client = -1, port = -1, fromClient = 0, fromPort = 0;
        if (published) {
            OwnPort* own = ownEndpoint(from);
            if (!own || own->kind != MIDIBackend::PortKind::Source)
                return kMIDIUnknownEndpoint;
        } else {
            OwnPort* own = ownPort(from);
            if (!own || own->kind != MIDIBackend::PortKind::Output)
                return kMIDIInvalidPort;
            const Endpoint* e = present(to);
            if (!e || !e->info.destination)
                return kMIDIUnknownEndpoint;
            client = e->info.client;
            port = e->info.port;
        }
        splitPortRef(from, fromClient, fromPort);
        const MIDIPacket* packet = &list->packet[0];
        for (uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet)) {
            // Empty packets are skipped but still stepped over. If a later packet fails, the ones
            // before it have already been handed to the backend.
            if (packet->length == 0)
                continue;
            if (const OSStatus status =
                    m_backend->send(fromPort, client, port, packet->timeStamp, packet->data, packet->length))
                return status;
        }
        return 0;
    }

    OSStatus flush(MIDIEndpointRef destination)
    {
        const std::lock_guard lock(m_lock);
        if (!m_backend)
            return kMIDIUnknownEndpoint;
        const Endpoint* e = present(destination);
        if (!e || !e->info.destination)
            return kMIDIUnknownEndpoint;
        return m_backend->flush(e->info.client, e->info.port);
    }

    // MIDIBackendSink

    void deliver(int port, const MIDIPacketList* list) override
    {
        const std::lock_guard delivery(m_deliveryLock);
        std::shared_ptr<const MIDIReadProc> proc;
        {
            const std::lock_guard lock(m_lock);
            // The procedure is copied under m_lock and called without it, so it can send or change
            // ports itself. A port disposed in the meantime is not found and the list is dropped.
            const auto it = m_ownPorts.find(port);
            if (it != m_ownPorts.end())
                proc = it->second.readProc;
        }
        if (proc && *proc) {
            t_delivering = true;
            (*proc)(list);
            t_delivering = false;
        }
    }

    void setupChanged() override
    {
        {
            const std::lock_guard lock(m_lock);
            m_dirty = true;
        }
        // Changes that come before the main thread gets to run share one notification: three quick
        // edits lead to a single round of calls.
        if (m_notifyPending.exchange(true))
            return;
        dispatchToMainThread([this] {
            // Cleared before the callbacks run, so a change made during them schedules another
            // round instead of being lost.
            m_notifyPending = false;
            std::vector<std::shared_ptr<const MIDINotifyProc>> procs;
            {
                // The procedures are copied out because a callback may create or dispose of
                // clients, which takes m_lock.
                const std::lock_guard lock(m_lock);
                for (const auto& [ref, proc] : m_clients)
                    procs.push_back(proc);
            }
            const MIDINotification notification;
            for (const auto& proc : procs)
                if (*proc)
                    (*proc)(notification);
        });
    }

private:
    // Once it returns no read procedure that was found before is running
    // (except the caller's own, when called from inside one).
    void waitForDelivery()
    {
        // Taking the lock and releasing it at once is enough: it is granted when the running
        // delivery has finished. The caller must not hold m_lock.
        if (!t_delivering) {
            const std::lock_guard delivery(m_deliveryLock);
        }
    }

    // Returns the cached list, rebuilding it first when dirty. The caller holds m_lock, and
    // pointers into the list are good until the next rebuild.
    const std::vector<Endpoint>& snapshot()
    {
        if (!m_dirty || !m_backend)
            return m_snapshot;
        std::vector<MIDIPortInfo> ports;
        // On failure the old list is returned and m_dirty stays set, so the next query tries
        // again.
        if (m_backend->ports(ports) != 0)
            return m_snapshot;
        m_dirty = false;
        m_snapshot.clear();
        QHash<QString, int> repeats;
        const int ownClient = m_backend->ownClient();
        for (MIDIPortInfo& info : ports) {
            // The ID is derived from names and not from numbers, so a device replugged from 129 to
            // 131 keeps the same key.
            QString key = info.clientName + QLatin1Char(':') + info.portName;
            const int n = ++repeats[key];
            // Ports with equal names are told apart by their order: two ports named Synth:Out get
            // the keys Synth:Out and Synth:Out#2.
            if (n > 1)
                key += QStringLiteral("#%1").arg(n);
            Endpoint e;
            e.ref = portRef(info.client, info.port);
            e.uniqueID = MIDIUniqueID(AudioHardware::deviceIDForUID(key));
            if (info.client == ownClient) {
                // Our own ports are matched with their records, which supply a unique ID set by
                // the caller. A port without a record is left out.
                const auto own = m_ownPorts.find(info.port);
                if (own == m_ownPorts.end())
                    continue;
                if (own->second.uniqueID)
                    e.uniqueID = *own->second.uniqueID;
                info.ownerPID = int32_t(::getpid());
            }
            e.info = std::move(info);
            m_snapshot.push_back(std::move(e));
        }
        // Our private endpoints are hidden from others, not from us.
        for (const auto& [port, own] : m_ownPorts) {
            if (!own.isPrivate)
                continue;
            Endpoint e;
            e.ref = portRef(ownClient, port);
            e.info.client = ownClient;
            e.info.port = port;
            e.info.clientName = m_clientName;
            e.info.portName = own.name;
            // Private can be set on sources and destinations alone, so one of these two flags is
            // true here.
            e.info.source = own.kind == MIDIBackend::PortKind::Source;
            e.info.destination = own.kind == MIDIBackend::PortKind::Destination;
            e.info.ownerPID = int32_t(::getpid());
            e.uniqueID = own.uniqueID ? *own.uniqueID
                                      : MIDIUniqueID(AudioHardware::deviceIDForUID(m_clientName + QLatin1Char(':') +
                                                                                   own.name));
            m_snapshot.push_back(std::move(e));
        }
        return m_snapshot;
    }

    // Finds a ref in the current list, our private endpoints included. The result points into
    // m_snapshot, so don't keep it across a change.
    const Endpoint* present(MIDIObjectRef ref)
    {
        for (const Endpoint& e : snapshot())
            if (e.ref == ref)
                return &e;
        return nullptr;
    }

    // Gives null without a backend, for refs of other clients, for unknown numbers, and when the
    // port is in the other group. A non-null result therefore means m_backend is set and the ref
    // can be split.
    OwnPort* ownPortOfKind(MIDIObjectRef ref, bool endpoint)
    {
        int client = 0, port = 0;
        if (!m_backend || !splitPortRef(ref, client, port) || client != m_backend->ownClient())
            return nullptr;
        const auto it = m_ownPorts.find(port);
        if (it == m_ownPorts.end())
            return nullptr;
        const bool isEndpoint = it->second.kind == MIDIBackend::PortKind::Source ||
                                it->second.kind == MIDIBackend::PortKind::Destination;
        return isEndpoint == endpoint ? &it->second : nullptr;
    }
    OwnPort* ownEndpoint(MIDIObjectRef ref) { return ownPortOfKind(ref, true); }
    OwnPort* ownPort(MIDIObjectRef ref) { return ownPortOfKind(ref, false); }

    // Prefers the ID that was set, then the listed one, which takes equal names into account. The
    // plain name key is the last resort when the list lacks the endpoint.
    MIDIUniqueID ownUniqueID(MIDIObjectRef ref, const OwnPort& own)
    {
        if (own.uniqueID)
            return *own.uniqueID;
        for (const Endpoint& e : snapshot())
            if (e.ref == ref)
                return e.uniqueID;
        return MIDIUniqueID(AudioHardware::deviceIDForUID(m_clientName + QLatin1Char(':') + own.name));
    }

    // `client` is written for endpoints that are ours or currently listed; a well-formed ref to
    // something gone is refused.
    bool findEndpoint(MIDIEndpointRef ref, int* client)
    {
        int port = 0;
        if (ownEndpoint(ref) || present(ref))
            return splitPortRef(ref, *client, port);
        return false;
    }

    // Guards the members below except m_deliveryLock and the atomic flag.
    std::mutex m_lock;
    std::mutex m_deliveryLock;
    std::atomic<bool> m_notifyPending{false};
    std::unique_ptr<MIDIBackend> m_backend;
    QString m_clientName;
    // Counts on across closing and reopening the backend, so the ref of a disposed client is not
    // handed to a new one.
    MIDIClientRef m_lastClient = 0;
    std::map<MIDIClientRef, std::shared_ptr<const MIDINotifyProc>> m_clients;
    std::map<int, OwnPort> m_ownPorts;
    std::vector<Endpoint> m_snapshot;
    bool m_dirty = true;
};

}  // namespace

bool midiServicesSelectLoopback(bool loopback)
{
    return Services::shared().selectLoopback(loopback);
}

bool midiServicesLoopbackSelected()
{
    return Services::shared().useLoopback;
}

// Returns the place for the first packet, to be passed as `current` to the first
// MIDIPacketListAdd().
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list)
{
    list->numPackets = 0;
    return &list->packet[0];
}

// Appends one packet and returns it as `current` for the next call. Null means it did not fit or
// was too long for the 16-bit length; the list is then unchanged, and passing that null on makes
// further adds fail as well.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, size_t listSize, MIDIPacket* current, MIDITimeStamp time,
                              size_t length, const uint8_t* data)
{
    if (!list || !current || length > 0xFFFF)
        return nullptr;
    // In an empty list `current` is itself the free place; afterwards it is the last packet, and
    // the new one goes behind it.
    MIDIPacket* next = list->numPackets == 0 ? current : MIDIPacketNext(current);
    const size_t offset = size_t(reinterpret_cast<uint8_t*>(next) - reinterpret_cast<uint8_t*>(list));
    // The offset is compared first because the subtraction is unsigned and would wrap. With a size
    // of 100 and an offset of 90, header and data together may take 10 bytes.
    if (offset > listSize || listSize - offset < kMIDIPacketHeaderSize + length)
        return nullptr;
    next->timeStamp = time;
    next->length = uint16_t(length);
    // With no data the copy is skipped, so `data` may be null for a length of 0.
    if (length)
        std::memcpy(next->data, data, length);
    ++list->numPackets;
    return next;
}

// Follows the selected backend even before a client exists, so stamps made from it are on the same
// clock the loopback uses for send times.
MIDITimeStamp MIDIGetCurrentHostTime()
{
    return midiServicesLoopbackSelected() ? loopbackClock() : monotonicNanoseconds();
}

OSStatus MIDIClientCreate(const QString& name, MIDINotifyProc notifyProc, MIDIClientRef* client)
{
    return Services::shared().clientCreate(name, std::move(notifyProc), client);
}

OSStatus MIDIClientDispose(MIDIClientRef client)
{
    return Services::shared().clientDispose(client);
}

OSStatus MIDIRestart()
{
    return Services::shared().restart();
}

ItemCount MIDIGetNumberOfSources()
{
    return Services::shared().count(true);
}

MIDIEndpointRef MIDIGetSource(ItemCount index)
{
    return Services::shared().endpointAt(true, index);
}

ItemCount MIDIGetNumberOfDestinations()
{
    return Services::shared().count(false);
}

MIDIEndpointRef MIDIGetDestination(ItemCount index)
{
    return Services::shared().endpointAt(false, index);
}

OSStatus MIDIEndpointGetDevice(MIDIEndpointRef endpoint, MIDIDeviceRef* device)
{
    return Services::shared().endpointDevice(endpoint, device);
}

OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const char* property, QString* value)
{
    return Services::shared().stringProperty(object, property, value);
}

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const char* property, int32_t* value)
{
    return Services::shared().integerProperty(object, property, value);
}

OSStatus MIDIObjectSetStringProperty(MIDIObjectRef object, const char* property, const QString& value)
{
    return Services::shared().setStringProperty(object, property, value);
}

OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const char* property, int32_t value)
{
    return Services::shared().setIntegerProperty(object, property, value);
}

OSStatus MIDIInputPortCreate(MIDIClientRef client, const QString& name, MIDIReadProc readProc, MIDIPortRef* port)
{
    return Services::shared().createPort(client, name, MIDIBackend::PortKind::Input, std::move(readProc), port);
}

OSStatus MIDIOutputPortCreate(MIDIClientRef client, const QString& name, MIDIPortRef* port)
{
    return Services::shared().createPort(client, name, MIDIBackend::PortKind::Output, nullptr, port);
}

OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source)
{
    return Services::shared().connection(port, source, true);
}

OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source)
{
    return Services::shared().connection(port, source, false);
}

OSStatus MIDIPortDispose(MIDIPortRef port)
{
    return Services::shared().disposePort(port, false);
}

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list)
{
    return Services::shared().send(port, destination, list, false);
}

OSStatus MIDIFlushOutput(MIDIEndpointRef destination)
{
    return Services::shared().flush(destination);
}

OSStatus MIDISourceCreate(MIDIClientRef client, const QString& name, MIDIEndpointRef* source)
{
    return Services::shared().createPort(client, name, MIDIBackend::PortKind::Source, nullptr, source);
}

OSStatus MIDIDestinationCreate(MIDIClientRef client, const QString& name, MIDIReadProc readProc,
                               MIDIEndpointRef* destination)
{
    return Services::shared().createPort(client, name, MIDIBackend::PortKind::Destination, std::move(readProc),
                                         destination);
}

// Publishes from our own source; the 0 stands in the place of a destination, which send() does not
// read here.
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list)
{
    return Services::shared().send(source, 0, list, true);
}

OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint)
{
    return Services::shared().disposePort(endpoint, true);
}

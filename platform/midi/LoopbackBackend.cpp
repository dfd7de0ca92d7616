// The in-process MIDI setup for tests (MIDILoopback.h).

#include "platform/midi/MIDIBackend.h"
#include "platform/midi/MIDILoopback.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// Keeps an in-process MIDI setup that tests edit through MIDILoopback and the services reach
// through LoopbackBackend. Both sides work on one shared Setup under its lock: devices, ports,
// subscriptions, recorded sends and queued deliveries. Edits run through change(), which tells an
// open backend afterwards. Deliveries are queued, and a thread started by open() turns each into a
// packet list and hands it to the sink for the ports that should receive it. Sends go nowhere;
// they are recorded with a send time, so tests can read them and flush() can drop those still in
// the future.
bool midiServicesSelectLoopback(bool loopback);
bool midiServicesLoopbackSelected();

namespace {

constexpr int kOwnClient = 128;
constexpr int kFirstDevice = 129;

struct Port {
    QString name;
    bool source = false;
    bool destination = false;
    std::optional<int32_t> ownerPID;
    // run() reads this for our own client alone; device ports leave it at the default.
    MIDIBackend::PortKind kind = MIDIBackend::PortKind::Source;  // our own ports
    bool exported = true;
};

struct Client {
    QString name;
    std::map<int, Port> ports;
};

// Port in the low 8 bits, client above, plus 1 so that 0 can mean no endpoint. Device 129, port 0
// gives 129 * 256 + 0 + 1 = 33025; run() undoes this, and portRef() in the services must use the
// same layout.
MIDIEndpointRef refOf(int client, int port)
{
    return MIDIEndpointRef((client << 8) | port) + 1;
}

// State shared by the tests, the backend and the delivery thread. It is allocated once and not
// destroyed, so devices outlive the backend that is opened and closed around them.
class Setup {
public:
    static Setup& shared()
    {
        static Setup* setup = new Setup;
        return *setup;
    }

    // Held for access to the setup, the queue and the sent list. It is not recursive, and it is
    // released before calling the sink, because the services call the backend while holding their
    // own lock and the opposite order could deadlock.
    std::mutex lock;
    std::map<int, Client> clients;
    int nextClient = kFirstDevice;
    // (client, port) of a source -> our input ports connected to it.
    std::map<std::pair<int, int>, std::set<int>> subscriptions;
    QList<MIDILoopback::SentPacket> sent;
    std::function<MIDITimeStamp()> clock;
    MIDIBackendSink* sink = nullptr;

    // Delivery thread.
    struct Job {
        MIDIEndpointRef from = 0;
        QList<MIDILoopback::Packet> packets;
    };
    std::deque<Job> jobs;
    // True while a job taken off the queue is being delivered. Without it waitForDeliveries()
    // would see an empty queue and return in the middle of the last delivery.
    bool busy = false;
    bool stopping = false;
    std::condition_variable wake;
    std::condition_variable idle;
    std::thread thread;

    // Copies the clock under the lock but calls it outside, so a test's clock may itself use the
    // loopback. Callers must not hold the lock, since this takes it.
    MIDITimeStamp now()
    {
        std::function<MIDITimeStamp()> c;
        {
            const std::lock_guard guard(lock);
            c = clock;
        }
        return c ? c() : monotonicNanoseconds();
    }

    // Runs `change` under the lock and announces it to an open backend.
    template <class F>
    auto change(F&& f)
    {
        MIDIBackendSink* s = nullptr;
        // The callback's result is stored here, so its type must not be void; callbacks with
        // nothing to report return 0.
        decltype(f()) result;
        {
            const std::lock_guard guard(lock);
            result = f();
            s = sink;
        }
        // Called after the lock is released, and also when the callback found nothing to change.
        if (s)
            s->setupChanged();
        return result;
    }

    // Forgets who listens to one port of a client, or to all its ports when `port` is empty. The
    // caller holds the lock.
    void dropSubscriptions(int client, std::optional<int> port)
    {
        for (auto it = subscriptions.begin(); it != subscriptions.end();) {
            if (it->first.first == client && (!port || it->first.second == *port))
                it = subscriptions.erase(it);
            else
                ++it;
        }
    }

    void run()
    {
        std::unique_lock guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return stopping || !jobs.empty(); });
            if (stopping)
                break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            // Set before the lock is released, so the job counts as pending from the queue to the
            // last deliver() call.
            busy = true;
            std::vector<int> targets;
            int client = 0;
            // Reverses refOf(): 33025 - 1 = 33024, whose low byte is port 0 and whose upper part
            // is client 129.
            const int port = int((job.from - 1) & 0xFF);
            client = int((job.from - 1) >> 8);
            // A ref of our own client names a destination of ours, which receives directly; any
            // other ref is a source, whose subscribers receive. With no target the job is used up
            // without a call.
            if (client == kOwnClient) {
                const auto own = clients[kOwnClient].ports.find(port);
                if (own != clients[kOwnClient].ports.end() && own->second.kind == MIDIBackend::PortKind::Destination)
                    targets.push_back(port);
            } else {
                const auto it = subscriptions.find({client, port});
                if (it != subscriptions.end())
                    targets.assign(it->second.begin(), it->second.end());
            }
            // The sink and the targets are copied, because the setup may change as soon as the
            // lock is released.
            MIDIBackendSink* s = sink;
            guard.unlock();
            if (s && !targets.empty()) {
                // Room for the list header plus a packet header and the bytes of each packet, all
                // in one buffer that the targets share.
                size_t size = kMIDIPacketListHeaderSize;
                for (const auto& p : job.packets)
                    size += kMIDIPacketHeaderSize + size_t(p.bytes.size());
                std::vector<uint8_t> buffer(size);
                auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
                MIDIPacket* packet = MIDIPacketListInit(list);
                for (const auto& p : job.packets)
                    packet = MIDIPacketListAdd(list, size, packet, p.timeStamp, size_t(p.bytes.size()),
                                               reinterpret_cast<const uint8_t*>(p.bytes.constData()));
                for (const int target : targets)
                    s->deliver(target, list);
            }
            guard.lock();
            busy = false;
            if (jobs.empty())
                idle.notify_all();
        }
        // Jobs still queued at a stop are dropped, and waiters are woken so they don't hang on
        // deliveries that won't happen.
        busy = false;
        jobs.clear();
        idle.notify_all();
    }
};

class LoopbackBackend final : public MIDIBackend {
public:
    explicit LoopbackBackend(MIDIBackendSink& sink) : m_sink(sink) {}
    ~LoopbackBackend() override { close(); }

    // Starts our client with no ports and launches the delivery thread. The thread blocks on the
    // lock until this returns, and `stopping` is cleared first, or a reopened backend's thread
    // would end at once.
    OSStatus open(const QString& clientName) override
    {
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        s.clients[kOwnClient] = Client{clientName, {}};
        s.sink = &m_sink;
        s.stopping = false;
        s.thread = std::thread([&s] { s.run(); });
        m_open = true;
        return 0;
    }

    // Does nothing the second time, which matters because the destructor calls it again after an
    // explicit close.
    void close() override
    {
        if (!m_open)
            return;
        m_open = false;
        Setup& s = Setup::shared();
        {
            const std::lock_guard guard(s.lock);
            s.stopping = true;
            s.sink = nullptr;
            s.wake.notify_all();
        }
        // Joined without the lock, since the thread needs it to notice `stopping`.
        s.thread.join();
        const std::lock_guard guard(s.lock);
        s.clients.erase(kOwnClient);
        // Devices stay for the next open, but our port numbers will be given out anew, so no old
        // subscription may remain.
        for (auto& [source, ports] : s.subscriptions)
            ports.clear();
    }

    int ownClient() const override { return kOwnClient; }

    // Appends in the order of client and port number. Input and output ports are left out because
    // createPort() marks them as not exported.
    OSStatus ports(std::vector<MIDIPortInfo>& out) override
    {
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        for (const auto& [number, client] : s.clients) {
            for (const auto& [index, port] : client.ports) {
                if (!port.exported)
                    continue;
                MIDIPortInfo info;
                info.client = number;
                info.port = index;
                info.clientName = client.name;
                info.portName = port.name;
                info.source = port.source;
                info.destination = port.destination;
                info.ownerPID = port.ownerPID;
                out.push_back(std::move(info));
            }
        }
        return 0;
    }

    OSStatus createPort(const QString& name, PortKind kind, int* port) override
    {
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        auto& ports = s.clients[kOwnClient].ports;
        // Takes the lowest free number, so with 0, 1 and 3 in use the new port is 2. Numbers stop
        // at 255 because a ref has 8 bits for the port.
        int number = 0;
        while (ports.contains(number))
            ++number;
        if (number > 255)
            return ENOSPC;
        Port p;
        p.name = name;
        p.kind = kind;
        p.source = kind == PortKind::Source;
        p.destination = kind == PortKind::Destination;
        p.exported = p.source || p.destination;
        ports[number] = p;
        *port = number;
        return 0;
    }

    // The port may be a listener as well as a source, so it is removed from both sides of the
    // subscriptions. An unknown number is no error.
    OSStatus deletePort(int port) override
    {
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        s.clients[kOwnClient].ports.erase(port);
        for (auto& [source, ports] : s.subscriptions)
            ports.erase(port);
        s.dropSubscriptions(kOwnClient, port);
        return 0;
    }

    OSStatus renamePort(int port, const QString& name) override
    {
        return withOwnPort(port, [&](Port& p) { p.name = name; });
    }

    OSStatus setPortExported(int port, bool exported) override
    {
        return withOwnPort(port, [&](Port& p) { p.exported = exported; });
    }

    // The source must exist at this moment. Connecting the same pair twice leaves one
    // subscription, as the listeners are a set.
    OSStatus connect(int ownPort, int client, int port) override
    {
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        const auto c = s.clients.find(client);
        if (c == s.clients.end() || !c->second.ports.contains(port))
            return ENOENT;
        s.subscriptions[{client, port}].insert(ownPort);
        return 0;
    }

    OSStatus disconnect(int ownPort, int client, int port) override
    {
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        const auto it = s.subscriptions.find({client, port});
        if (it == s.subscriptions.end() || !it->second.erase(ownPort))
            return ENOENT;
        return 0;
    }

    // Records the packet with a copy of its bytes. A negative client means publishing from our
    // source, so `source` is filled and `destination` stays 0.
    OSStatus send(int fromPort, int client, int port, MIDITimeStamp when, const uint8_t* bytes,
                  size_t length) override
    {
        // Read before taking the lock, which now() takes too.
        const MIDITimeStamp now = Setup::shared().now();
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        MIDILoopback::SentPacket sent;
        if (client >= 0) {
            const auto c = s.clients.find(client);
            if (c == s.clients.end() || !c->second.ports.contains(port))
                return ENOENT;
            sent.destination = refOf(client, port);
        } else {
            sent.source = refOf(kOwnClient, fromPort);
        }
        sent.timeStamp = when;
        // At clock 5000 a stamp of 0 gives send time 5000, and a stamp of 8000 gives 8000.
        sent.sendTime = when ? when : now;
        sent.bytes = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length));
        s.sent.push_back(std::move(sent));
        return 0;
    }

    OSStatus flush(int client, int port) override
    {
        const MIDITimeStamp now = Setup::shared().now();
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        const MIDIEndpointRef ref = refOf(client, port);
        // Removes what has not gone out yet: at clock 6000 a packet due at 8000 is dropped, while
        // one due at 6000 or earlier stays on record.
        s.sent.removeIf([&](const MIDILoopback::SentPacket& p) { return p.destination == ref && p.sendTime > now; });
        return 0;
    }

    MIDITimeStamp now() const override { return Setup::shared().now(); }

private:
    template <class F>
    OSStatus withOwnPort(int port, F&& f)
    {
        Setup& s = Setup::shared();
        const std::lock_guard guard(s.lock);
        auto& ports = s.clients[kOwnClient].ports;
        const auto it = ports.find(port);
        if (it == ports.end())
            return ENOENT;
        f(it->second);
        return 0;
    }

    MIDIBackendSink& m_sink;
    bool m_open = false;
};

}  // namespace

MIDITimeStamp loopbackClock()
{
    return Setup::shared().now();
}

std::unique_ptr<MIDIBackend> makeLoopbackBackend(MIDIBackendSink& sink)
{
    return std::make_unique<LoopbackBackend>(sink);
}

bool MIDILoopback::setActive(bool active)
{
    return midiServicesSelectLoopback(active);
}

bool MIDILoopback::isActive()
{
    return midiServicesLoopbackSelected();
}

// An open backend keeps its client and ports but loses its connections. Device numbers start from
// 129 again, and deliveries already queued are left in place.
void MIDILoopback::reset()
{
    Setup& s = Setup::shared();
    s.change([&] {
        for (auto it = s.clients.begin(); it != s.clients.end();)
            it = it->first == kOwnClient ? std::next(it) : s.clients.erase(it);
        s.subscriptions.clear();
        s.sent.clear();
        s.clock = nullptr;
        s.nextClient = kFirstDevice;
        return 0;
    });
}

int MIDILoopback::addDevice(const QString& name)
{
    Setup& s = Setup::shared();
    return s.change([&] {
        const int number = s.nextClient++;
        s.clients[number] = Client{name, {}};
        return number;
    });
}

int MIDILoopback::addPort(int device, const QString& name, bool source, bool destination,
                          std::optional<int32_t> ownerPID)
{
    Setup& s = Setup::shared();
    return s.change([&] {
        // An unknown device number creates a client without a name here.
        auto& ports = s.clients[device].ports;
        int number = 0;
        while (ports.contains(number))
            ++number;
        Port p;
        p.name = name;
        p.source = source;
        p.destination = destination;
        p.ownerPID = ownerPID;
        ports[number] = p;
        return number;
    });
}

void MIDILoopback::renamePort(int device, int port, const QString& name)
{
    Setup& s = Setup::shared();
    s.change([&] {
        const auto c = s.clients.find(device);
        if (c != s.clients.end() && c->second.ports.contains(port))
            c->second.ports[port].name = name;
        return 0;
    });
}

void MIDILoopback::removeDevice(int device)
{
    Setup& s = Setup::shared();
    s.change([&] {
        s.clients.erase(device);
        s.dropSubscriptions(device, std::nullopt);
        return 0;
    });
}

// Moves the name and ports to the next unused number and drops the subscriptions, so old refs stop
// matching. With 129 and 130 present, replugging 129 gives 131. Returns -1 for an unknown device.
int MIDILoopback::replugDevice(int device)
{
    Setup& s = Setup::shared();
    return s.change([&] {
        const auto c = s.clients.find(device);
        if (c == s.clients.end())
            return -1;
        const int number = s.nextClient++;
        Client moved = std::move(c->second);
        s.clients.erase(c);
        s.clients[number] = std::move(moved);
        s.dropSubscriptions(device, std::nullopt);
        return number;
    });
}

MIDIEndpointRef MIDILoopback::endpoint(int device, int port)
{
    return refOf(device, port);
}

// Subscribers are looked up when the job is run, not here. A job queued while no backend is open
// waits for the next open().
void MIDILoopback::deliver(MIDIEndpointRef from, const QList<Packet>& packets)
{
    Setup& s = Setup::shared();
    const std::lock_guard guard(s.lock);
    s.jobs.push_back({from, packets});
    s.wake.notify_all();
}

void MIDILoopback::deliver(MIDIEndpointRef from, const QList<QByteArray>& packets, MIDITimeStamp timeStamp)
{
    QList<Packet> list;
    for (const QByteArray& bytes : packets)
        list.push_back({timeStamp, bytes});
    deliver(from, list);
}

void MIDILoopback::waitForDeliveries()
{
    Setup& s = Setup::shared();
    std::unique_lock guard(s.lock);
    // A missing sink also ends the wait, as no thread would then empty the queue.
    s.idle.wait(guard, [&] { return (s.jobs.empty() && !s.busy) || !s.sink; });
}

QList<MIDILoopback::SentPacket> MIDILoopback::sentPackets()
{
    Setup& s = Setup::shared();
    const std::lock_guard guard(s.lock);
    return s.sent;
}

void MIDILoopback::clearSentPackets()
{
    Setup& s = Setup::shared();
    const std::lock_guard guard(s.lock);
    s.sent.clear();
}

// Affects later readings of the clock; send times already recorded keep their values.
void MIDILoopback::setClock(std::function<MIDITimeStamp()> clock)
{
    Setup& s = Setup::shared();
    const std::lock_guard guard(s.lock);
    s.clock = std::move(clock);
}

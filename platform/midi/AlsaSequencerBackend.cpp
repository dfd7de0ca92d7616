// The MIDI services on the ALSA sequencer.

#include "platform/audiodevice/Alsa.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/midi/SequencerEventCoding.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Talks to the sequencer through one handle that callers and a receive thread share. open() makes
// the handle and starts the thread; the port, connection and send methods then use the handle
// under m_handleLock, so they need a successful open() first. Incoming events are decoded on the
// thread and passed to the sink there, which means the sink is called from a different thread than
// the one that opened the backend. Failures are returned as positive errno values, where alsa-lib
// gives negative ones.
class AlsaSequencerBackend final : public MIDIBackend {
public:
    explicit AlsaSequencerBackend(MIDIBackendSink& sink) : m_sink(sink) {}
    // Stops the receive thread before the members it uses go away.
    ~AlsaSequencerBackend() override { close(); }

    OSStatus open(const QString& clientName) override
    {
        // Without alsa-lib there is no sequencer, as on a system without one.
        if (!alsa::available())
            return ELIBACC;
        snd_seq_t* seq = nullptr;
        // Non-blocking mode matters to receive(): it reads until nothing is left while holding the
        // lock, and a blocking read would keep that lock from the other methods.
        if (const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); err < 0)
            return -err;
        snd_seq_set_client_name(seq, clientName.toUtf8().constData());
        // Setup changes of other clients arrive on a private port of ours.
        const int announce = snd_seq_create_simple_port(seq, "announce",
                                                        SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                        SND_SEQ_PORT_TYPE_APPLICATION);
        // Each step runs only if the one before succeeded, so a single check below handles them
        // all and closes the handle.
        int err = announce < 0 ? announce
                               : snd_seq_connect_from(seq, announce, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        // Becomes readable when close() writes to it, which wakes the thread from a poll without a
        // timeout.
        const int stopFd = err < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (err >= 0 && stopFd < 0)
            err = -errno;
        if (err < 0) {
            snd_seq_close(seq);
            return -err;
        }
        // The members are set before the thread starts, because receive() reads them.
        m_seq = seq;
        m_client = snd_seq_client_id(seq);
        m_announcePort = announce;
        m_stopFd = stopFd;
        m_thread = std::thread([this] { receive(); });
        return 0;
    }

    // Does nothing if the backend is not open, so the destructor may call it again. It waits for
    // the receive thread and so must not be called from a sink callback, which runs on that
    // thread.
    void close() override
    {
        if (!m_seq)
            return;
        // An eventfd takes its counter as exactly eight bytes.
        const uint64_t one = 1;
        while (::write(m_stopFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        // Joined before the lock is taken: the thread may need the lock to finish its round, and
        // holding it here would leave both waiting. The handle and the descriptor are closed after
        // that, when nothing polls them any more.
        m_thread.join();
        const std::lock_guard lock(m_handleLock);
        snd_seq_close(m_seq);
        m_seq = nullptr;
        ::close(m_stopFd);
        m_stopFd = -1;
    }

    int ownClient() const override { return m_client; }

    // Appends to out without clearing it. Ports of this client are listed too, unless they are
    // marked as not exported.
    OSStatus ports(std::vector<MIDIPortInfo>& out) override
    {
        const std::lock_guard lock(m_handleLock);
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // Queries give the next number after the one set, so -1 starts at the first client, and
        // below at its first port.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(m_seq, client) >= 0) {
            const int number = snd_seq_client_info_get_client(client);
            if (number == SND_SEQ_CLIENT_SYSTEM)
                continue;
            snd_seq_port_info_set_client(port, number);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(m_seq, port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                // This leaves out the announce port and the Input and Output ports from
                // createPort().
                if (caps & SND_SEQ_PORT_CAP_NO_EXPORT)
                    continue;
                MIDIPortInfo info;
                // Being readable is not enough: others must also be allowed to subscribe. A port
                // may be source and destination at once.
                info.source = (caps & SND_SEQ_PORT_CAP_READ) && (caps & SND_SEQ_PORT_CAP_SUBS_READ);
                info.destination = (caps & SND_SEQ_PORT_CAP_WRITE) && (caps & SND_SEQ_PORT_CAP_SUBS_WRITE);
                if (!info.source && !info.destination)
                    continue;
                info.client = number;
                info.port = snd_seq_port_info_get_port(port);
                info.clientName = QString::fromUtf8(snd_seq_client_info_get_name(client));
                info.portName = QString::fromUtf8(snd_seq_port_info_get_name(port));
                out.push_back(std::move(info));
            }
        }
        return 0;
    }

    // The capabilities are seen from the other side: a port that receives has to be writable by
    // others, and one that sends has to be readable. Input and Output ports are private ends of
    // this client, while Source and Destination ports are open to subscribers and show up in
    // ports().
    OSStatus createPort(const QString& name, PortKind kind, int* port) override
    {
        unsigned caps = 0;
        unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_APPLICATION;
        switch (kind) {
        case PortKind::Input:
            caps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;
            type = SND_SEQ_PORT_TYPE_APPLICATION;
            break;
        case PortKind::Output:
            caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT;
            type = SND_SEQ_PORT_TYPE_APPLICATION;
            break;
        case PortKind::Source:
            caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            break;
        case PortKind::Destination:
            caps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            break;
        }
        const std::lock_guard lock(m_handleLock);
        const int result = snd_seq_create_simple_port(m_seq, name.toUtf8().constData(), caps, type);
        if (result < 0)
            return -result;
        *port = result;
        return 0;
    }

    OSStatus deletePort(int port) override
    {
        const std::lock_guard lock(m_handleLock);
        const int err = snd_seq_delete_simple_port(m_seq, port);
        return err < 0 ? -err : 0;
    }

    OSStatus renamePort(int port, const QString& name) override
    {
        return changePort(port, [&](snd_seq_port_info_t* info) {
            snd_seq_port_info_set_name(info, name.toUtf8().constData());
        });
    }

    OSStatus setPortExported(int port, bool exported) override
    {
        return changePort(port, [&](snd_seq_port_info_t* info) {
            unsigned caps = snd_seq_port_info_get_capability(info);
            // Only this one bit changes, so what the port can send or receive stays as it was
            // created.
            caps = exported ? caps & ~unsigned(SND_SEQ_PORT_CAP_NO_EXPORT) : caps | SND_SEQ_PORT_CAP_NO_EXPORT;
            snd_seq_port_info_set_capability(info, caps);
        });
    }

    // Subscribes ownPort to what the other port sends; its events then reach receive() with
    // ownPort as their destination.
    OSStatus connect(int ownPort, int client, int port) override
    {
        const std::lock_guard lock(m_handleLock);
        const int err = snd_seq_connect_from(m_seq, ownPort, client, port);
        return err < 0 ? -err : 0;
    }

    OSStatus disconnect(int ownPort, int client, int port) override
    {
        const std::lock_guard lock(m_handleLock);
        const int err = snd_seq_disconnect_from(m_seq, ownPort, client, port);
        return err < 0 ? -err : 0;
    }

    // A time in the future is scheduled on a queue, and a time of 0 or in the past goes out at
    // once. A negative client sends to whoever subscribes to fromPort, in which case port is not
    // used.
    OSStatus send(int fromPort, int client, int port, MIDITimeStamp when, const uint8_t* bytes,
                  size_t length) override
    {
        const std::lock_guard lock(m_handleLock);
        const MIDITimeStamp now = monotonicNanoseconds();
        // The queue is made at the first scheduled message and then kept, so its clock runs on and
        // one start time serves the later messages.
        if (when > now && m_queue < 0) {
            // Queue time 0 is the moment the queue starts.
            const int queue = snd_seq_alloc_queue(m_seq);
            if (queue < 0)
                return -queue;
            snd_seq_start_queue(m_seq, queue, nullptr);
            // Starting a queue is itself an event that waits in the output buffer, so without the
            // drain the clock would not start yet.
            snd_seq_drain_output(m_seq);
            m_queue = queue;
            m_queueStart = monotonicNanoseconds();
        }
        const int err = m_encoder.encode(bytes, length, [&](snd_seq_event_t& event) {
            snd_seq_ev_set_source(&event, fromPort);
            if (client >= 0)
                snd_seq_ev_set_dest(&event, client, port);
            else
                snd_seq_ev_set_subs(&event);
            if (when > now) {
                // Turns the monotonic time into time since the queue's start: with a start of
                // 5000000000 and a message for 6500000000, the result is 1 s and 500000000 ns. The
                // start is read after now, so a message due within that moment could lie before it
                // and is set to 0 to keep the unsigned subtraction from wrapping.
                const MIDITimeStamp at = when > m_queueStart ? when - m_queueStart : 0;
                snd_seq_real_time_t time{unsigned(at / 1000000000u), unsigned(at % 1000000000u)};
                // The 0 marks the time as absolute on the queue, not relative to the present.
                snd_seq_ev_schedule_real(&event, m_queue, 0, &time);
            } else {
                snd_seq_ev_set_direct(&event);
            }
            // Goes straight to the kernel past the output buffer, so no drain is needed.
            const int result = snd_seq_event_output_direct(m_seq, &event);
            return result < 0 ? -result : 0;
        });
        return err;
    }

    // Takes back messages that are scheduled for one destination and not yet due. Those sent
    // without a queue are already gone, so there is nothing to do until send() has made one.
    OSStatus flush(int client, int port) override
    {
        const std::lock_guard lock(m_handleLock);
        if (m_queue < 0)
            return 0;
        snd_seq_remove_events_t* remove;
        snd_seq_remove_events_alloca(&remove);
        snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT | SND_SEQ_REMOVE_DEST);
        snd_seq_remove_events_set_queue(remove, m_queue);
        snd_seq_addr_t address{uint8_t(client), uint8_t(port)};
        snd_seq_remove_events_set_dest(remove, &address);
        const int err = snd_seq_remove_events(m_seq, remove);
        return err < 0 ? -err : 0;
    }

private:
    // Reads the port's settings, lets change alter them and writes them back under one lock, so
    // the settings it does not touch are kept. The mutex is not recursive: change must not call a
    // method that takes it.
    template <class F>
    OSStatus changePort(int port, F&& change)
    {
        const std::lock_guard lock(m_handleLock);
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        int err = snd_seq_get_port_info(m_seq, port, info);
        if (err >= 0) {
            change(info);
            err = snd_seq_set_port_info(m_seq, port, info);
        }
        return err < 0 ? -err : 0;
    }

    // A decoded message with a copy of its bytes, so that it can be delivered after the lock is
    // released.
    struct Received {
        int port = 0;
        std::vector<uint8_t> bytes;
    };

    // The receive thread: waits without the handle lock, takes it only to
    // read what has arrived.
    void receive()
    {
        std::vector<pollfd> fds;
        {
            const std::lock_guard lock(m_handleLock);
            const int n = snd_seq_poll_descriptors_count(m_seq, POLLIN);
            // One place more than alsa-lib needs, for the stop descriptor at the end.
            fds.resize(size_t(n) + 1);
            snd_seq_poll_descriptors(m_seq, fds.data(), unsigned(n), POLLIN);
        }
        fds.back() = pollfd{m_stopFd, POLLIN, 0};
        std::vector<Received> received;
        std::vector<uint8_t> buffer;
        for (;;) {
            if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Checked before any reading, so a stop wins over events that are still waiting.
            if (fds.back().revents)
                return;
            bool changed = false;
            received.clear();
            {
                const std::lock_guard lock(m_handleLock);
                // Reads until the sequencer reports that nothing is left, so one wake-up takes in
                // the whole batch.
                for (;;) {
                    snd_seq_event_t* event = nullptr;
                    const int result = snd_seq_event_input(m_seq, &event);
                    if (result == -ENOSPC)
                        continue;  // the kernel dropped events on overrun; go on with the rest
                    if (result < 0 || !event)
                        break;
                    if (event->dest.port == m_announcePort) {
                        // The range runs from clients starting to ports changing; notices about
                        // subscriptions lie outside it. Changes made by this client are skipped,
                        // so its own createPort() or renamePort() does not come back as a change
                        // of the setup.
                        if (event->type >= SND_SEQ_EVENT_CLIENT_START && event->type <= SND_SEQ_EVENT_PORT_CHANGE &&
                            event->data.addr.client != m_client)
                            changed = true;
                        continue;
                    }
                    Received r;
                    r.port = event->dest.port;
                    // Events for which the decoder gives no message are dropped here.
                    if (m_decoder.decode(*event, r.bytes))
                        received.push_back(std::move(r));
                }
            }
            // The whole batch gets one time stamp, taken after reading, on the same clock that
            // send() compares with.
            const MIDITimeStamp stamp = monotonicNanoseconds();
            // The lock is free by now, so the sink may call back into methods such as send() or
            // ports() without blocking on itself.
            for (const Received& r : received) {
                // Room for one list holding one packet. The buffer is used again for the next
                // message, so the list is valid only during the call to deliver().
                buffer.resize(kMIDIPacketListHeaderSize + kMIDIPacketHeaderSize + r.bytes.size());
                auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
                MIDIPacketListAdd(list, buffer.size(), MIDIPacketListInit(list), stamp, r.bytes.size(),
                                  r.bytes.data());
                m_sink.deliver(r.port, list);
            }
            // However many notices the batch held, the sink hears of them once, after the
            // messages.
            if (changed)
                m_sink.setupChanged();
        }
    }

    // Held by reference, so the sink has to outlive the backend and its thread.
    MIDIBackendSink& m_sink;
    // alsa-lib handles are not thread-safe; held briefly, never while polling.
    std::mutex m_handleLock;
    snd_seq_t* m_seq = nullptr;
    int m_client = -1;
    // Tells setup notices apart from MIDI events in receive().
    int m_announcePort = -1;
    // Stays at -1 until send() first gets a message for a later time.
    int m_queue = -1;
    // The monotonic time at which the queue started, subtracted from each later message's time.
    MIDITimeStamp m_queueStart = 0;
    int m_stopFd = -1;
    std::thread m_thread;
    // Used by send() with the lock held; the decoder below is used by the receive thread.
    SequencerEventEncoder m_encoder;
    SequencerEventDecoder m_decoder;
};

}  // namespace

// The backend comes back unopened; the caller has to call open() before using it.
std::unique_ptr<MIDIBackend> makeAlsaSequencerBackend(MIDIBackendSink& sink)
{
    return std::make_unique<AlsaSequencerBackend>(sink);
}

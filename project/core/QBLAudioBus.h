#pragma once
// The ends of the graph's edges. An input bus is where audio enters its
// processor (pulled upstream through its connection, pushed into its
// destination); an output bus is where audio leaves (rendered by its source,
// pushed on through its connection). Buses can tell targets when audio
// passes: target sets hold non-owning references, and a target leaves every
// bus it was added to before it dies (QBLAudioBusTarget does this).
//
// Real time: a pass takes the target lock only to notify, and only when the
// set is not empty (its size is mirrored in an atomic); adding or removing a
// target builds the new set outside the lock and swaps it in under it, so
// the render thread never waits for an allocation, and once a removal
// returns, the removed target is not being told anything.
//
// A pass reaches the connection through a raw pointer kept beside the weak
// reference (checked for expiry, a plain load), so no reference count moves
// per hop. Wiring (setConnection) and the death of a connection never
// overlap a pass through it: the graph is rewired only while it is not
// being pulled.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QBLAudioBufferList;
class QBLAudioStreamRenderInfo;
class QBLAudioConnection;
class QBLAudioBus;
class QBLAudioInputBus;
class QBLAudioOutputBus;

// A count of the changes made to any graph that a pass checks for: wiring,
// sources, targets, switches and the deaths of buses and connections. A hop
// found plain (see QBLAudioInputBus) stays so while the count has not moved.
namespace QBLGraphChanges {
extern std::atomic<uint64_t> g_count;
inline uint64_t count() { return g_count.load(std::memory_order_relaxed); }
// After the change: a hop that sees the new count checks everything again.
void note();
}  // namespace QBLGraphChanges

// Common part of pre- and post-render targets: remembers the buses it was
// added to, so that it can leave them before it dies.
class QBLAudioBusTarget {
public:
    QBLAudioBusTarget() = default;
    QBLAudioBusTarget(const QBLAudioBusTarget&) = delete;
    QBLAudioBusTarget& operator=(const QBLAudioBusTarget&) = delete;
    virtual ~QBLAudioBusTarget();

protected:
    // Leaves every bus. A subclass whose notification handler uses its own
    // members calls this first in its destructor, before they die.
    void removeFromAllBuses();

private:
    friend class QBLAudioBus;
    struct Entry {
        std::weak_ptr<QBLAudioBus> bus;
        const void* target = nullptr;  // as the bus's set holds it
        bool post = false;
    };
    std::mutex m_busesLock;
    std::vector<Entry> m_buses;
};

class QBLAudioBusPreRender : public virtual QBLAudioBusTarget {
public:
    virtual void willRender(QBLAudioBufferList& buffer, QBLAudioBus& bus, QBLAudioStreamRenderInfo& info) = 0;
};

class QBLAudioBusPostRender : public virtual QBLAudioBusTarget {
public:
    virtual void didRender(QBLAudioBufferList& buffer, QBLAudioBus& bus, QBLAudioStreamRenderInfo& info) = 0;
};

class QBLAudioInputBusDelegate {
public:
    virtual ~QBLAudioInputBusDelegate() = default;
    virtual void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info);
};

class QBLAudioOutputBusDelegate {
public:
    virtual ~QBLAudioOutputBusDelegate() = default;
    virtual void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info);
};

class QBLAudioBus : public std::enable_shared_from_this<QBLAudioBus> {
public:
    QBLAudioBus() = default;
    QBLAudioBus(const QBLAudioBus&) = delete;
    QBLAudioBus& operator=(const QBLAudioBus&) = delete;
    // Waits for a notification in progress through this bus.
    virtual ~QBLAudioBus();

    // Adding a present target or removing an absent one changes nothing.
    void addPreRenderTarget(QBLAudioBusPreRender* target);
    void removePreRenderTarget(QBLAudioBusPreRender* target);
    void addPostRenderTarget(QBLAudioBusPostRender* target);
    void removePostRenderTarget(QBLAudioBusPostRender* target);
    std::vector<QBLAudioBusPreRender*> preRenderTargets() const;
    std::vector<QBLAudioBusPostRender*> postRenderTargets() const;

    // Push and pull entry points; the base does nothing.
    virtual void input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);
    virtual void render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    // Held weakly; the stream attaches and detaches both sides together.
    std::shared_ptr<QBLAudioConnection> connection() const { return m_connection.lock(); }
    void setConnection(const std::shared_ptr<QBLAudioConnection>& connection)
    {
        m_connection = connection;
        m_renderConnection = connection.get();
        QBLGraphChanges::note();
    }
    // Whether any target is in either set (a relaxed read, for passes).
    bool hasTargets() const
    {
        return (m_preRenderCount.load(std::memory_order_relaxed) | m_postRenderCount.load(std::memory_order_relaxed)) != 0;
    }

protected:
    void notifyPreRenderTargets(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
    {
        if (m_preRenderCount.load(std::memory_order_relaxed) != 0)
            notifyPreRenderTargetsLocked(buffer, info);
    }
    void notifyPostRenderTargets(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
    {
        if (m_postRenderCount.load(std::memory_order_relaxed) != 0)
            notifyPostRenderTargetsLocked(buffer, info);
    }
    // Render side: the connection without touching its reference count;
    // null when there is none or it has died.
    QBLAudioConnection* renderConnection() const { return m_connection.expired() ? nullptr : m_renderConnection; }
    // The same without the check, for a hop known to be wired.
    QBLAudioConnection* wiredConnection() const { return m_renderConnection; }

private:
    friend class QBLAudioBusTarget;
    template <class T>
    void addTarget(std::vector<T*>& set, T* target, bool post);
    template <class T>
    void removeTarget(std::vector<T*>& set, T* target, bool post);
    // Drops a dying target from a set by identity, without touching it.
    template <class T>
    void forgetTarget(std::vector<T*>& set, const void* target);
    void notifyPreRenderTargetsLocked(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);
    void notifyPostRenderTargetsLocked(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);
    // Swaps `set` with `other` under the target lock and mirrors its size.
    template <class T>
    void swapTargets(std::vector<T*>& set, std::vector<T*>& other);

    QString m_identifier;
    std::weak_ptr<QBLAudioConnection> m_connection;
    QBLAudioConnection* m_renderConnection = nullptr;  // valid while m_connection has not expired
    mutable std::mutex m_targetLock;  // guards both sets; held while notifying
    std::mutex m_editLock;            // serializes changes of the sets; never taken by a pass
    std::vector<QBLAudioBusPreRender*> m_preRenderTargets;
    std::vector<QBLAudioBusPostRender*> m_postRenderTargets;
    // The sets' sizes, read by a pass without the lock: an empty set is
    // skipped, a non-empty one is read under the lock.
    std::atomic<size_t> m_preRenderCount{0};
    std::atomic<size_t> m_postRenderCount{0};
};

class QBLAudioInputBus : public QBLAudioBus {
public:
    explicit QBLAudioInputBus(QBLAudioInputBusDelegate* destination = nullptr) : m_destination(destination) {}

    // Pulls through the connection; an unconnected bus clears the buffer and
    // tells no target.
    void render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info) override;
    // The same pull, inline in the caller (QBLAudioPull.h), for a bus known
    // to be of this very class.
    inline void pull(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);
    // Hands pushed audio to the destination.
    void input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info) override;

    QBLAudioInputBusDelegate* destination() const { return m_destination; }
    void setDestination(QBLAudioInputBusDelegate* destination) { m_destination = destination; }

private:
    // The pull with every check, which also notes whether the hop is plain.
    void pullChecked(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);
    void notePlainHop();

    QBLAudioInputBusDelegate* m_destination = nullptr;  // not owned: the processor that owns the bus
    // A plain hop: a live connection that is on, a live upstream bus with a
    // source, and no target on either bus. Its pass checks only the format
    // while the change count is the one held here (0: not plain). Written by
    // whichever thread pulls, one word, so a stale value is never a torn one.
    std::atomic<uint64_t> m_plainAt{0};
    std::atomic<uint64_t> m_checkedAt{0};  // the count last checked at
};

class QBLAudioOutputBus final : public QBLAudioBus {
public:
    explicit QBLAudioOutputBus(QBLAudioOutputBusDelegate* source = nullptr) : m_source(source) {}

    // Renders the source; without a source the buffer is cleared.
    void render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info) override { renderSource(buffer, info); }
    // The same, inline: a connection's pass takes it in, so a hop of the
    // graph is one call from the input bus to the upstream processor.
    void renderSource(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
    {
        if (!m_source) [[unlikely]] {
            silence(buffer);
            return;
        }
        notifyPreRenderTargets(buffer, info);
        m_source->render(buffer, *this, info);
        notifyPostRenderTargets(buffer, info);
    }
    // Passes pushed audio to the connection, if any.
    void input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info) override;

    QBLAudioOutputBusDelegate* source() const { return m_source; }
    void setSource(QBLAudioOutputBusDelegate* source)
    {
        m_source = source;
        QBLGraphChanges::note();
    }

private:
    static void silence(QBLAudioBufferList& buffer);

    QBLAudioOutputBusDelegate* m_source = nullptr;  // not owned: the processor that owns the bus
};

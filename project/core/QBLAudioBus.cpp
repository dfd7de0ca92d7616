/*
 * Keeps the lists of targets that are told before and after a bus renders, and passes input on to
 * delegates and connections. An edit builds a new list under m_editLock, swaps it in under
 * m_targetLock and then counts a graph change, so a notifying pass waits only for the swap. Each
 * target also records the buses it is on, which lets it take itself off them when it is destroyed.
 */
#include "project/core/QBLAudioBus.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <algorithm>

// Its own line: every pass reads it, and only changes write it.
alignas(64) std::atomic<uint64_t> QBLGraphChanges::g_count{1};

void QBLGraphChanges::note()
{
    g_count.fetch_add(1);
}

// The defaults leave the buffer as it is; they do not silence it.
void QBLAudioInputBusDelegate::input(QBLAudioBufferList&, QBLAudioInputBus&, QBLAudioStreamRenderInfo&) {}
void QBLAudioOutputBusDelegate::render(QBLAudioBufferList&, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&) {}

// Targets

QBLAudioBusTarget::~QBLAudioBusTarget()
{
    removeFromAllBuses();
}

void QBLAudioBusTarget::removeFromAllBuses()
{
    std::vector<Entry> buses;
    {
        // The records are taken out and the lock released before any bus is touched. Adding and
        // removing take m_editLock first and m_busesLock second, so holding this lock across
        // forgetTarget would reverse that order and could deadlock.
        std::lock_guard lock(m_busesLock);
        buses.swap(m_buses);
    }
    // By identity only: in the base destructor the subclass parts are gone.
    for (const Entry& entry : buses) {
        // The locked pointer keeps the bus alive during the removal; buses already gone are
        // skipped.
        if (auto bus = entry.bus.lock()) {
            if (entry.post)
                bus->forgetTarget(bus->m_postRenderTargets, entry.target);
            else
                bus->forgetTarget(bus->m_preRenderTargets, entry.target);
        }
    }
}

// Bus

QBLAudioBus::~QBLAudioBus()
{
    // A pass that is notifying targets through this bus finishes first.
    std::lock_guard lock(m_targetLock);
    QBLGraphChanges::note();
}

template <class T>
void QBLAudioBus::swapTargets(std::vector<T*>& set, std::vector<T*>& other)
{
    // The two lists differ in type, so their addresses are compared to find the count that belongs
    // to the set.
    std::atomic<size_t>& count = static_cast<void*>(&set) == static_cast<void*>(&m_preRenderTargets)
                                     ? m_preRenderCount
                                     : m_postRenderCount;
    {
        std::lock_guard lock(m_targetLock);
        // The old list ends up with the caller, which frees it after this lock is released.
        set.swap(other);
        count.store(set.size(), std::memory_order_relaxed);
    }
    // Counted after the swap, so whoever sees the new number finds the new list.
    QBLGraphChanges::note();
}

template <class T>
void QBLAudioBus::addTarget(std::vector<T*>& set, T* target, bool post)
{
    if (!target)
        return;
    // The lists change only under this lock, so an editor holding it can read them without
    // m_targetLock.
    std::lock_guard edit(m_editLock);
    if (std::find(set.begin(), set.end(), target) != set.end())
        return;
    std::vector<T*> grown;
    grown.reserve(set.size() + 1);
    grown = set;
    grown.push_back(target);
    swapTargets(set, grown);
    QBLAudioBusTarget* base = target;
    std::lock_guard buses(base->m_busesLock);
    // The bus must be owned by a shared_ptr, or the weak pointer is empty and the target cannot
    // find its way back. The address is stored as the T pointer, which may differ from the base's
    // and is what forgetTarget compares.
    base->m_buses.push_back({weak_from_this(), target, post});
}

// Compares addresses without using the target, and leaves the target's own records alone, since
// removeFromAllBuses has already emptied them.
template <class T>
void QBLAudioBus::forgetTarget(std::vector<T*>& set, const void* target)
{
    std::lock_guard edit(m_editLock);
    std::vector<T*> shrunk;
    shrunk.reserve(set.size());
    for (T* t : set)
        if (static_cast<const void*>(t) != target)
            shrunk.push_back(t);
    swapTargets(set, shrunk);
}

template <class T>
void QBLAudioBus::removeTarget(std::vector<T*>& set, T* target, bool post)
{
    if (!target)
        return;
    std::lock_guard edit(m_editLock);
    if (std::find(set.begin(), set.end(), target) == set.end())
        return;
    std::vector<T*> shrunk;
    shrunk.reserve(set.size());
    for (T* t : set)
        if (t != target)
            shrunk.push_back(t);
    swapTargets(set, shrunk);
    QBLAudioBusTarget* base = target;
    std::lock_guard buses(base->m_busesLock);
    auto& entries = base->m_buses;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const QBLAudioBusTarget::Entry& e) {
        // A target can be on the same bus both before and after rendering, so the kind has to
        // match too.
        return e.post == post && e.target == static_cast<const void*>(target) && e.bus.lock().get() == this;
    });
    if (it != entries.end())
        entries.erase(it);
    // Drop records of buses that have died meanwhile.
    std::erase_if(entries, [](const QBLAudioBusTarget::Entry& e) { return e.bus.expired(); });
}

void QBLAudioBus::addPreRenderTarget(QBLAudioBusPreRender* target) { addTarget(m_preRenderTargets, target, false); }
void QBLAudioBus::removePreRenderTarget(QBLAudioBusPreRender* target) { removeTarget(m_preRenderTargets, target, false); }
void QBLAudioBus::addPostRenderTarget(QBLAudioBusPostRender* target) { addTarget(m_postRenderTargets, target, true); }
void QBLAudioBus::removePostRenderTarget(QBLAudioBusPostRender* target) { removeTarget(m_postRenderTargets, target, true); }

std::vector<QBLAudioBusPreRender*> QBLAudioBus::preRenderTargets() const
{
    // Returns a copy, as the list may be swapped once the lock is released; the copy does not keep
    // the targets alive.
    std::lock_guard lock(m_targetLock);
    return m_preRenderTargets;
}

std::vector<QBLAudioBusPostRender*> QBLAudioBus::postRenderTargets() const
{
    std::lock_guard lock(m_targetLock);
    return m_postRenderTargets;
}

void QBLAudioBus::input(QBLAudioBufferList&, QBLAudioStreamRenderInfo&) {}
void QBLAudioBus::render(QBLAudioBufferList&, QBLAudioStreamRenderInfo&) {}

void QBLAudioBus::notifyPreRenderTargetsLocked(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    // Held for the whole walk, so a removal on another thread cannot finish while a target is
    // still being called.
    std::lock_guard lock(m_targetLock);
    for (QBLAudioBusPreRender* target : m_preRenderTargets)
        target->willRender(buffer, *this, info);
}

void QBLAudioBus::notifyPostRenderTargetsLocked(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    std::lock_guard lock(m_targetLock);
    for (QBLAudioBusPostRender* target : m_postRenderTargets)
        target->didRender(buffer, *this, info);
}

// Input bus

// QBLAudioInputBus::render is beside the connection's pass, which it takes in
// (QBLAudioConnection.cpp).

void QBLAudioInputBus::input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    // Without a destination the input is dropped.
    if (m_destination)
        m_destination->input(buffer, *this, info);
}

// Output bus

void QBLAudioOutputBus::silence(QBLAudioBufferList& buffer)
{
    buffer.clear();
}

void QBLAudioOutputBus::input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    // Without a connection the buffer stays as it was.
    if (QBLAudioConnection* const connection = renderConnection())
        connection->input(buffer, info);
}

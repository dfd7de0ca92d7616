#pragma once
// Thread-safe list of callbacks shared by the notification centre and user
// defaults. Callbacks run outside the list's lock, so a callback may add or
// remove observers (itself included) or trigger further notifications. Each
// entry counts the threads inside its callback: remove() waits for calls on
// other threads to finish, so a removed callback is never running elsewhere
// once remove() returns. A callback removing itself does not wait for itself.

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

template <class Filter, class... Args>
class ObserverSet {
public:
    using Callback = std::function<void(Args...)>;

    quint64 add(Filter filter, Callback callback)
    {
        auto entry = std::make_shared<Entry>();
        entry->filter = std::move(filter);
        entry->callback = std::move(callback);
        std::lock_guard lock(m_lock);
        entry->id = ++m_lastId;
        m_entries.push_back({entry->id, entry});
        return entry->id;
    }

    void remove(quint64 id)
    {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(m_lock);
            // Ids grow in the order entries are added: a search, not a walk
            // through every observer (thousands, one per effect) per removal;
            // the slot empties and the list closes up only once half of it
            // is empty, not at every removal.
            auto it = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                                       [](const Slot& slot, quint64 wanted) { return slot.id < wanted; });
            if (it == m_entries.end() || it->id != id || !it->entry)
                return;
            entry = std::move(it->entry);
            if (++m_empty * 2 > m_entries.size()) {
                std::erase_if(m_entries, [](const Slot& slot) { return !slot.entry; });
                m_empty = 0;
            }
        }
        Callback released;
        {
            std::unique_lock lock(entry->lock);
            entry->removed = true;
            const auto self = std::this_thread::get_id();
            entry->idle.wait(lock, [&] {
                return std::all_of(entry->callers.begin(), entry->callers.end(),
                                   [self](std::thread::id t) { return t == self; });
            });
            // Captured state is released once nobody runs the callback.
            if (entry->callers.empty())
                released = std::move(entry->callback);
        }
    }

    // Calls every entry whose filter satisfies `matches`, in the order they were
    // added. Entries added during the calls are not called this time.
    template <class Match>
    void notify(Match&& matches, Args... args)
    {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard lock(m_lock);
            for (const auto& slot : m_entries)
                if (slot.entry && matches(slot.entry->filter))
                    targets.push_back(slot.entry);
        }
        for (const auto& e : targets)
            e->call(args...);
    }

private:
    struct Entry {
        quint64 id = 0;
        Filter filter;
        Callback callback;
        std::mutex lock;
        std::condition_variable idle;
        std::vector<std::thread::id> callers;
        bool removed = false;

        void call(Args... args)
        {
            {
                std::lock_guard guard(lock);
                if (removed)
                    return;
                callers.push_back(std::this_thread::get_id());
            }
            struct Leave {
                Entry* e;
                ~Leave()
                {
                    Callback released;
                    {
                        std::lock_guard guard(e->lock);
                        auto it = std::find(e->callers.begin(), e->callers.end(), std::this_thread::get_id());
                        e->callers.erase(it);
                        if (e->removed && e->callers.empty())
                            released = std::move(e->callback);
                    }
                    e->idle.notify_all();
                }
            } leave{this};
            // The callback object stays alive while a call runs: remove() only
            // releases it once no caller is left.
            callback(args...);
        }
    };

    // In the order added, so by id; a removed entry leaves its slot empty.
    struct Slot {
        quint64 id;
        std::shared_ptr<Entry> entry;
    };

    std::mutex m_lock;
    std::vector<Slot> m_entries;
    size_t m_empty = 0;  // slots emptied since the list last closed up
    quint64 m_lastId = 0;
};

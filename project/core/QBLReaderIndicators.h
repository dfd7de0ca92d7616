#pragma once
// Left-right reader indicators. Render threads arrive and leave without
// waiting; the editing side, after publishing a change, waits for every
// reader that may still see what it replaced. Render threads never signal,
// so the editing side backs off instead of blocking on them: a few tries,
// then sleeps of growing length, so a reader that stays inside for a whole
// render walk costs no busy core.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// Returns once done() holds. For the editing side only.
template <class Done>
void qblBackOffUntil(Done done)
{
    for (int i = 0; i < 8; ++i) {
        if (done())
            return;
        std::this_thread::yield();
    }
    auto pause = std::chrono::microseconds(20);
    while (!done()) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(500));
    }
}

inline void qblWaitUntilEmpty(const std::atomic<int>& indicator)
{
    qblBackOffUntil([&] { return indicator.load() == 0; });
}

class QBLReaderIndicators {
public:
    // Render side: arrive, then load what was published (sequentially
    // consistent both). A publisher that stored before the load is seen; one
    // that stores after it waits for this reader to leave.
    class Reader {
    public:
        explicit Reader(const QBLReaderIndicators& indicators)
            : m_indicator(indicators.m_counts[indicators.m_version.load() & 1])
        {
            m_indicator.fetch_add(1);
        }
        ~Reader() { m_indicator.fetch_sub(1); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

    private:
        std::atomic<int>& m_indicator;
    };

    // Editing side, after the store: returns once no reader that arrived
    // before it is inside. Callers serialize; never called while the same
    // thread holds a reader.
    void drain()
    {
        const unsigned version = m_version.load();
        // Readers still in the other indicator came before the previous toggle.
        qblWaitUntilEmpty(m_counts[(version + 1) & 1]);
        m_version.store(version + 1);
        qblWaitUntilEmpty(m_counts[version & 1]);
    }

private:
    mutable std::atomic<int> m_counts[2] = {0, 0};
    std::atomic<unsigned> m_version{0};
};

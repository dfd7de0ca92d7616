#pragma once
// Buffers given back by processors, resident and of known shape, for the
// next set-up that wants that shape. Taking a layer's chain down and
// building another (a layer added, removed or moved; a workspace switch)
// would otherwise free and then fault in and write the same memory again,
// which also leaves the cache cold for what follows. Spares are what was
// held a moment ago, so the process holds no more than it did; those not
// taken within keepFor are freed by the event loop (or at the next give or
// take, off it). Set-up threads only, never a render thread.

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

template <class T>
class QBLSpares {
public:
    static constexpr auto keepFor = std::chrono::seconds(30);

    // The most recently given spare that `fits`; null when none does.
    template <class Fits>
    std::shared_ptr<T> take(Fits&& fits)
    {
        std::lock_guard lock(m_lock);
        trim(Clock::now());
        for (auto spare = m_spares.rbegin(); spare != m_spares.rend(); ++spare) {
            if (!fits(*spare->buffer))
                continue;
            auto buffer = std::move(spare->buffer);
            m_spares.erase(std::next(spare).base());
            return buffer;
        }
        return nullptr;
    }

    // Only buffers no one else holds (a test may keep one to look at).
    void give(std::shared_ptr<T> buffer)
    {
        const auto now = Clock::now();
        std::lock_guard lock(m_lock);
        trim(now);
        if (buffer && buffer.use_count() == 1) {
            m_spares.push_back({std::move(buffer), now});
            scheduleTrim();
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Spare {
        std::shared_ptr<T> buffer;
        Clock::time_point released;
    };

    void trim(Clock::time_point now)
    {
        // Oldest first: they were given in order.
        const auto fresh = std::find_if(m_spares.begin(), m_spares.end(),
                                        [&](const Spare& spare) { return now - spare.released < keepFor; });
        m_spares.erase(m_spares.begin(), fresh);
    }

    // Under m_lock.
    void scheduleTrim()
    {
        QCoreApplication* const app = QCoreApplication::instance();
        if (m_trimScheduled || !app || QThread::currentThread() != app->thread())
            return;
        m_trimScheduled = true;
        QTimer::singleShot(keepFor + std::chrono::seconds(1), app, [this] {
            std::lock_guard lock(m_lock);
            m_trimScheduled = false;
            trim(Clock::now());
            if (!m_spares.empty())
                scheduleTrim();
        });
    }

    std::mutex m_lock;
    std::vector<Spare> m_spares;
    bool m_trimScheduled = false;
};

#pragma once
// The one steady clock that meters time holds and clips with. The render
// thread reads it, so now() must neither lock nor allocate; tests install a
// ManualMeterClock and move time without sleeping.

#include <atomic>

class MeterClock {
public:
    virtual ~MeterClock() = default;
    // Seconds, growing steadily; always positive (0 means "never" to meters).
    virtual double now() const = 0;

    static const MeterClock& shared();
    static double currentTime() { return shared().now(); }
    // Does not take ownership; nullptr restores the steady clock. Returns
    // the clock installed before.
    static const MeterClock* setShared(const MeterClock* clock);
};

class ManualMeterClock final : public MeterClock {
public:
    explicit ManualMeterClock(double start = 1000) : m_now(start) {}
    double now() const override { return m_now.load(std::memory_order_relaxed); }
    void advance(double seconds) { m_now.store(now() + seconds, std::memory_order_relaxed); }
    void set(double time) { m_now.store(time, std::memory_order_relaxed); }

private:
    std::atomic<double> m_now;
};

// Installs a clock for a scope and puts back the one before.
class ScopedMeterClock {
public:
    explicit ScopedMeterClock(const MeterClock& clock) : m_previous(MeterClock::setShared(&clock)) {}
    ~ScopedMeterClock() { MeterClock::setShared(m_previous); }
    ScopedMeterClock(const ScopedMeterClock&) = delete;
    ScopedMeterClock& operator=(const ScopedMeterClock&) = delete;

private:
    const MeterClock* m_previous;
};

#include "project/meters/MeterClock.h"

#include <chrono>

namespace {

class SteadyMeterClock final : public MeterClock {
public:
    double now() const override
    {
        // Offset by one second so that no reading is ever 0, which meters take as "never".
        return 1.0 + std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

const SteadyMeterClock steadyClock;
std::atomic<const MeterClock*> sharedClock{&steadyClock};

}  // namespace

const MeterClock& MeterClock::shared() { return *sharedClock.load(std::memory_order_acquire); }

const MeterClock* MeterClock::setShared(const MeterClock* clock)
{
    const MeterClock* previous = sharedClock.exchange(clock ? clock : &steadyClock, std::memory_order_acq_rel);
    return previous == &steadyClock ? nullptr : previous;
}

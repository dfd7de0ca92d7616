/*
 * Finds out which unit parameters changed by comparing counters and calls each listener's callback
 * on the main thread. A listener remembers the last count it saw for each parameter and for each
 * unit's any-change counter; deliverPending reports the counts that differ. All listeners register
 * in one shared Poller, whose timer runs while a rendering scope lives or a listener polls.
 * Listener and unit point at each other, so whichever goes first has to be dropped from the
 * other's records.
 */
#include "platform/audiounits/AudioUnitParameterListener.h"

#include "platform/audiounits/AudioUnitInstance.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// Main thread only.
struct Poller {
    std::vector<AudioUnitParameterListener*> listeners;
    int renderings = 0;
    int polling = 0;  // listeners that asked to poll
    QPointer<QTimer> timer;
};

// Never destroyed: listeners may go after static destruction began.
Poller& poller()
{
    static Poller* p = new Poller;
    return *p;
}

// Compares addresses without dereferencing, so it can be asked about a listener that is already
// destroyed.
bool isListening(const AudioUnitParameterListener* listener)
{
    const auto& all = poller().listeners;
    return std::find(all.begin(), all.end(), listener) != all.end();
}

// Listeners may come and go from a callback: each is looked up before it polls.
void pollListeners(bool all)
{
    // A copy, because a callback that makes or destroys a listener changes the original vector
    // during the loop.
    const std::vector<AudioUnitParameterListener*> listeners = poller().listeners;
    for (AudioUnitParameterListener* listener : listeners) {
        if (isListening(listener) && (all || listener->isPolling()))
            listener->deliverPending();
    }
}

// Derives the timer's state from both counts, so it has to be called after either one changes.
void updatePollTimer()
{
    Poller& p = poller();
    const bool wanted = p.renderings > 0 || p.polling > 0;
    if (!wanted) {
        if (p.timer)
            p.timer->stop();
        return;
    }
    QCoreApplication* application = QCoreApplication::instance();
    // The counts are kept without an application; a later call starts the timer once one exists.
    if (!application)
        return;
    if (!p.timer) {
        // The application owns it, so it never outlives the event loop.
        p.timer = new QTimer(application);
        p.timer->setInterval(AudioUnitParameterListener::pollInterval);
        QObject::connect(p.timer, &QTimer::timeout, [] { pollListeners(poller().renderings > 0); });
    }
    // Starting an active QTimer restarts its interval, so frequent calls would keep putting off
    // the next poll.
    if (!p.timer->isActive())
        p.timer->start();
}

}  // namespace

AudioUnitParameterListener::RenderingScope::RenderingScope()
{
    ++poller().renderings;
    updatePollTimer();
}

AudioUnitParameterListener::RenderingScope::~RenderingScope()
{
    // Only the step from 1 to 0 delivers; with two overlapping scopes the first to end leaves the
    // rest to the timer.
    if (--poller().renderings == 0)
        pollListeners(true);
    updatePollTimer();
}

bool AudioUnitParameterListener::isPollTimerRunning()
{
    const Poller& p = poller();
    return p.timer && p.timer->isActive();
}

AudioUnitParameterListener::AudioUnitParameterListener(Callback callback)
    : m_callback(std::move(callback))
{
    poller().listeners.push_back(this);
}

void AudioUnitParameterListener::setPolling(bool polling)
{
    // Repeated calls with the same value must not count twice, or the shared count would never
    // return to 0.
    if (polling == m_polling)
        return;
    m_polling = polling;
    poller().polling += polling ? 1 : -1;
    updatePollTimer();
}

AudioUnitParameterListener::~AudioUnitParameterListener()
{
    setPolling(false);
    std::erase(poller().listeners, this);
    for (const Unit& unit : m_units) {
        std::lock_guard lock(unit.unit->m_listenersLock);
        std::erase(unit.unit->m_listeners, this);
    }
}

void AudioUnitParameterListener::addParameter(AudioUnitInstance* unit, AudioUnitParameterID id)
{
    // A listener with an entry for the unit already hears its any-parameter changes, so adding
    // that ID then does nothing.
    if (!unit || listensTo(unit, id))
        return;
    const int index = unit->indexOfParameter(id);
    // Starting from the present count keeps earlier changes quiet: added at 7, the entry first
    // reports at 8.
    const uint32_t seen = index >= 0 ? unit->m_changeCounts[index].load(std::memory_order_acquire) : 0;
    m_entries.push_back({unit, id, seen});
    if (std::none_of(m_units.begin(), m_units.end(), [unit](const Unit& u) { return u.unit == unit; })) {
        m_units.push_back({unit, unit->m_anyChangeCount.load(std::memory_order_acquire)});
        std::lock_guard lock(unit->m_listenersLock);
        unit->m_listeners.push_back(this);
    }
}

bool AudioUnitParameterListener::listensTo(const AudioUnitInstance* unit, AudioUnitParameterID id) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.unit == unit && (id == kAUParameterListener_AnyParameter || e.id == id);
    });
}

void AudioUnitParameterListener::unitGone(AudioUnitInstance* unit)
{
    // Both records must go, since deliverPending and the destructor dereference the units they
    // find there.
    std::erase_if(m_entries, [unit](const Entry& e) { return e.unit == unit; });
    std::erase_if(m_units, [unit](const Unit& u) { return u.unit == unit; });
}

void AudioUnitParameterListener::call(AudioUnitInstance* unit, AudioUnitParameterID id) const
{
    if (m_callback)
        m_callback(unit, id);
}

void AudioUnitParameterListener::deliverPending()
{
    // Callbacks may add or remove parameters: collect first.
    std::vector<std::pair<AudioUnitInstance*, AudioUnitParameterID>> changes;
    for (Unit& unit : m_units) {
        const uint32_t any = unit.unit->m_anyChangeCount.load(std::memory_order_acquire);
        if (any != unit.seenAny) {
            unit.seenAny = any;
            changes.emplace_back(unit.unit, kAUParameterListener_AnyParameter);
        }
    }
    for (Entry& entry : m_entries) {
        const int index = entry.unit->indexOfParameter(entry.id);
        if (index < 0)
            continue;
        const uint32_t count = entry.unit->m_changeCounts[index].load(std::memory_order_acquire);
        // Several changes between polls make one call: seen 5 and count 8 report once, and 8 is
        // remembered.
        if (count != entry.seen) {
            entry.seen = count;
            changes.emplace_back(entry.unit, entry.id);
        }
    }
    for (const auto& [unit, id] : changes) {
        // Checked again because an earlier callback in this loop may have led to the unit's
        // removal.
        if (listensTo(unit, id))
            call(unit, id);
    }
}

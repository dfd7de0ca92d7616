#include "platform/audiounits/AudioUnitParameterListener.h"

#include "platform/audiounits/AudioUnitInstance.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

AudioUnitParameterListener::AudioUnitParameterListener(Callback callback, int interval)
    : m_callback(std::move(callback))
{
    if (QCoreApplication::instance()) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(interval);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { deliverPending(); });
        m_timer->start();
    }
}

AudioUnitParameterListener::~AudioUnitParameterListener()
{
    m_timer.reset();
    for (const Unit& unit : m_units) {
        std::lock_guard lock(unit.unit->m_listenersLock);
        std::erase(unit.unit->m_listeners, this);
    }
}

void AudioUnitParameterListener::addParameter(AudioUnitInstance* unit, AudioUnitParameterID id)
{
    if (!unit || listensTo(unit, id))
        return;
    const int index = unit->indexOfParameter(id);
    const uint32_t seen = index >= 0 ? unit->m_changeCounts[index].load(std::memory_order_acquire) : 0;
    m_entries.push_back({unit, id, seen});
    if (std::none_of(m_units.begin(), m_units.end(), [unit](const Unit& u) { return u.unit == unit; })) {
        m_units.push_back({unit, unit->m_anyChangeCount.load(std::memory_order_acquire)});
        std::lock_guard lock(unit->m_listenersLock);
        unit->m_listeners.push_back(this);
    }
}

void AudioUnitParameterListener::removeParameter(AudioUnitInstance* unit, AudioUnitParameterID id)
{
    std::erase_if(m_entries, [&](const Entry& e) { return e.unit == unit && e.id == id; });
}

bool AudioUnitParameterListener::listensTo(const AudioUnitInstance* unit, AudioUnitParameterID id) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.unit == unit && (id == kAUParameterListener_AnyParameter || e.id == id);
    });
}

void AudioUnitParameterListener::unitGone(AudioUnitInstance* unit)
{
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
        if (count != entry.seen) {
            entry.seen = count;
            changes.emplace_back(entry.unit, entry.id);
        }
    }
    for (const auto& [unit, id] : changes) {
        if (listensTo(unit, id))
            call(unit, id);
    }
}

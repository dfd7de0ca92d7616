#pragma once
// Hears parameter changes of the units it was given. Changes made on the
// main thread arrive at once; changes made elsewhere (automation on the
// render thread) are picked up by a main-thread timer, so the render thread
// only bumps a counter. Made, used and destroyed on the main thread.

#include "platform/audiounits/AudioUnitTypes.h"

#include <functional>
#include <memory>
#include <vector>

class AudioUnitInstance;
class QTimer;

class AudioUnitParameterListener {
public:
    using Callback = std::function<void(AudioUnitInstance* unit, AudioUnitParameterID id)>;

    // `interval` in milliseconds between polls for changes made off the main
    // thread.
    explicit AudioUnitParameterListener(Callback callback, int interval = 10);
    ~AudioUnitParameterListener();
    AudioUnitParameterListener(const AudioUnitParameterListener&) = delete;
    AudioUnitParameterListener& operator=(const AudioUnitParameterListener&) = delete;

    void addParameter(AudioUnitInstance* unit, AudioUnitParameterID id);
    void removeParameter(AudioUnitInstance* unit, AudioUnitParameterID id);
    // Delivers the changes made off the main thread since the last poll.
    void deliverPending();

private:
    friend class AudioUnitInstance;
    struct Entry {
        AudioUnitInstance* unit;
        AudioUnitParameterID id;
        uint32_t seen;
    };
    struct Unit {
        AudioUnitInstance* unit;
        uint32_t seenAny;
    };
    bool listensTo(const AudioUnitInstance* unit, AudioUnitParameterID id) const;
    void unitGone(AudioUnitInstance* unit);
    void call(AudioUnitInstance* unit, AudioUnitParameterID id) const;

    Callback m_callback;
    std::vector<Entry> m_entries;
    std::vector<Unit> m_units;
    std::unique_ptr<QTimer> m_timer;
};

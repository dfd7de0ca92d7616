#pragma once
// Hears parameter changes of the units it was given. Changes made on the
// main thread arrive at once; changes made elsewhere (automation on the
// render thread) are picked up by a main-thread timer, so the render thread
// only bumps a counter. One timer serves every listener, and it runs only
// while such a change can happen: while a render runs (a RenderingScope
// lives) or while a listener asks to poll (an editor on screen). An idle
// program wakes for none. Made, used and destroyed on the main thread.

#include "platform/audiounits/AudioUnitTypes.h"

#include <functional>
#include <vector>

class AudioUnitInstance;

class AudioUnitParameterListener {
public:
    using Callback = std::function<void(AudioUnitInstance* unit, AudioUnitParameterID id)>;

    // Milliseconds between polls for changes made off the main thread.
    static constexpr int pollInterval = 10;

    // Every listener polls while one of these lives: renders run only then.
    // Changes left when the last one goes are delivered at once.
    class RenderingScope {
    public:
        RenderingScope();
        ~RenderingScope();
        RenderingScope(const RenderingScope&) = delete;
        RenderingScope& operator=(const RenderingScope&) = delete;
    };

    explicit AudioUnitParameterListener(Callback callback);
    ~AudioUnitParameterListener();
    AudioUnitParameterListener(const AudioUnitParameterListener&) = delete;
    AudioUnitParameterListener& operator=(const AudioUnitParameterListener&) = delete;

    // Polls even while nothing renders (a unit's own threads may change it).
    void setPolling(bool polling);
    bool isPolling() const { return m_polling; }
    // The shared poll timer runs.
    static bool isPollTimerRunning();

    void addParameter(AudioUnitInstance* unit, AudioUnitParameterID id);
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
    bool m_polling = false;
};

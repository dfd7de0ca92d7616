#pragma once
// Shared by the transport tests: the null devices only, never a sound card.

#include "platform/audiodevice/AudioHardware.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

inline bool useNullDevicesOnly()
{
    static const bool done = [] {
        AudioHardware::setPortAudioEnabled(false);
        return true;
    }();
    return done;
}

// Spins the main thread's event loop until `done` or about two seconds.
inline bool waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

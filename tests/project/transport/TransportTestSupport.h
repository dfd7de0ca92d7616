#pragma once
// Shared by the transport tests: the null devices only, never a sound card.

#include "platform/audiodevice/AudioHardware.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>

#include <atomic>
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

// Waits until the device layer has told its listeners of every change made
// so far (it tells them on its control thread, in order), so that a head set
// up next does not hear an earlier test's rate change as its own: the
// buffer size is changed and restored, and both announcements awaited.
inline bool settleDeviceEvents(AudioObjectID device)
{
    // Counted in one place for the whole program rather than in this frame:
    // a listener that outlived its caller would otherwise write into the
    // stack of whatever runs there next.
    static std::atomic<int> heard{0};
    const int before = heard.load();
    const AudioObjectPropertyAddress address{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeWildcard,
                                             kAudioObjectPropertyElementWildcard};
    const AudioObjectPropertyListenerProc proc = [](AudioObjectID, uint32_t, const AudioObjectPropertyAddress*, void* client) {
        ++*static_cast<std::atomic<int>*>(client);
        return OSStatus(0);
    };
    uint32_t frames = 0;
    if (AudioHardware::addPropertyListener(device, address, proc, &heard))
        return false;
    if (AudioHardware::bufferFrameSize(device, kAudioObjectPropertyScopeGlobal, frames)) {
        AudioHardware::removePropertyListener(device, address, proc, &heard);
        return false;
    }
    AudioHardware::setBufferFrameSize(device, kAudioObjectPropertyScopeGlobal, frames == 256 ? 512 : 256);
    AudioHardware::setBufferFrameSize(device, kAudioObjectPropertyScopeGlobal, frames);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool settled = false;
    while (!(settled = heard.load() - before >= 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AudioHardware::removePropertyListener(device, address, proc, &heard);
    return settled;
}


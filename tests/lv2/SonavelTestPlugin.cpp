// The test plug-ins. The first: stereo, gain in dB, a pure delay of kDelay
// frames reported on the latency port, a free-wheeling port, and state (one
// integer, "tag", saved and restored through the state interface). The
// second passes stereo through and has one control of every kind a host's
// generic view shows (choice, logarithmic, toggle, integer, plain). The
// third: mono, a pure delay of as many frames as its "delay" port says,
// reported as its latency. The fourth, the probe, and the fifth, the worker,
// are described below.

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/atom/atom.h>
#include <lv2/worker/worker.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr uint32_t kDelay = 32;
const char* const kUri = "urn:sonavel:test-gain-delay";
const char* const kTagUri = "urn:sonavel:test-gain-delay#tag";

enum Port { InL, InR, OutL, OutR, Gain, Latency, FreeWheel, PortCount };

struct Plugin {
    const float* in[2] = {};
    float* out[2] = {};
    const float* gain = nullptr;
    float* latency = nullptr;
    const float* freeWheel = nullptr;
    float line[2][kDelay] = {};
    uint32_t position = 0;
    int32_t tag = 0;
    LV2_URID tagKey = 0;
    LV2_URID intType = 0;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features)
{
    LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
    auto* p = new (std::nothrow) Plugin;
    if (!p)
        return nullptr;
    // Without a map (hosts that offer none) there is no state to keep.
    if (map) {
        p->tagKey = map->map(map->handle, kTagUri);
        p->intType = map->map(map->handle, LV2_ATOM__Int);
    }
    return p;
}

void connect(LV2_Handle h, uint32_t port, void* data)
{
    auto* p = static_cast<Plugin*>(h);
    switch (port) {
    case InL: p->in[0] = static_cast<const float*>(data); break;
    case InR: p->in[1] = static_cast<const float*>(data); break;
    case OutL: p->out[0] = static_cast<float*>(data); break;
    case OutR: p->out[1] = static_cast<float*>(data); break;
    case Gain: p->gain = static_cast<const float*>(data); break;
    case Latency: p->latency = static_cast<float*>(data); break;
    case FreeWheel: p->freeWheel = static_cast<const float*>(data); break;
    default: break;
    }
}

void activate(LV2_Handle h)
{
    auto* p = static_cast<Plugin*>(h);
    std::memset(p->line, 0, sizeof p->line);
    p->position = 0;
}

void run(LV2_Handle h, uint32_t frames)
{
    auto* p = static_cast<Plugin*>(h);
    if (p->latency)
        *p->latency = float(kDelay);
    const float g = p->gain ? std::pow(10.0f, *p->gain / 20.0f) : 1.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float x = p->in[c][i];
            p->out[c][i] = p->line[c][p->position] * g;
            p->line[c][p->position] = x;
        }
        p->position = (p->position + 1) % kDelay;
    }
}

void cleanup(LV2_Handle h)
{
    delete static_cast<Plugin*>(h);
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*)
{
    auto* p = static_cast<Plugin*>(h);
    if (!p->tagKey)
        return LV2_STATE_ERR_NO_FEATURE;
    return store(handle, p->tagKey, &p->tag, sizeof p->tag, p->intType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*)
{
    auto* p = static_cast<Plugin*>(h);
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* value = retrieve(handle, p->tagKey, &size, &type, &flags);
    if (value && size == sizeof(int32_t) && type == p->intType)
        std::memcpy(&p->tag, value, sizeof p->tag);
    return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri)
{
    static const LV2_State_Interface state{save, restore};
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

const LV2_Descriptor descriptor{kUri, instantiate, connect, activate, run, nullptr, cleanup, extensionData};

// The controls plug-in: ports 0-3 audio, 4-8 controls it only reads.
struct Through {
    const float* in[2] = {};
    float* out[2] = {};
};

LV2_Handle instantiateThrough(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new (std::nothrow) Through;
}

void connectThrough(LV2_Handle h, uint32_t port, void* data)
{
    auto* p = static_cast<Through*>(h);
    if (port < 2)
        p->in[port] = static_cast<const float*>(data);
    else if (port < 4)
        p->out[port - 2] = static_cast<float*>(data);
}

void runThrough(LV2_Handle h, uint32_t frames)
{
    auto* p = static_cast<Through*>(h);
    for (int c = 0; c < 2; ++c)
        if (p->out[c] != p->in[c])
            std::memmove(p->out[c], p->in[c], frames * sizeof(float));
}

void cleanupThrough(LV2_Handle h)
{
    delete static_cast<Through*>(h);
}

const LV2_Descriptor throughDescriptor{"urn:sonavel:test-controls", instantiateThrough, connectThrough, nullptr,
                                       runThrough, nullptr, cleanupThrough, nullptr};

// The variable delay.
constexpr uint32_t kMaximumDelay = 1024;
enum DelayPort { DelayIn, DelayOut, DelayFrames, DelayLatency };

struct Delay {
    const float* in = nullptr;
    float* out = nullptr;
    const float* frames = nullptr;
    float* latency = nullptr;
    float line[kMaximumDelay] = {};
    uint32_t position = 0;
};

LV2_Handle instantiateDelay(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new (std::nothrow) Delay;
}

void connectDelay(LV2_Handle h, uint32_t port, void* data)
{
    auto* p = static_cast<Delay*>(h);
    switch (port) {
    case DelayIn: p->in = static_cast<const float*>(data); break;
    case DelayOut: p->out = static_cast<float*>(data); break;
    case DelayFrames: p->frames = static_cast<const float*>(data); break;
    case DelayLatency: p->latency = static_cast<float*>(data); break;
    default: break;
    }
}

void activateDelay(LV2_Handle h)
{
    auto* p = static_cast<Delay*>(h);
    std::memset(p->line, 0, sizeof p->line);
    p->position = 0;
}

void runDelay(LV2_Handle h, uint32_t frames)
{
    auto* p = static_cast<Delay*>(h);
    const float wanted = p->frames ? *p->frames : 0.0f;
    const uint32_t delay = wanted > 0 ? std::min(kMaximumDelay - 1, uint32_t(std::lround(wanted))) : 0;
    if (p->latency)
        *p->latency = float(delay);
    for (uint32_t i = 0; i < frames; ++i) {
        p->line[p->position] = p->in[i];
        p->out[i] = p->line[(p->position + kMaximumDelay - delay) % kMaximumDelay];
        p->position = (p->position + 1) % kMaximumDelay;
    }
}

void cleanupDelay(LV2_Handle h)
{
    delete static_cast<Delay*>(h);
}

const void* noExtensionData(const char*)
{
    return nullptr;
}

const LV2_Descriptor delayDescriptor{"urn:sonavel:test-delay", instantiateDelay, connectDelay, activateDelay,
                                     runDelay, nullptr, cleanupDelay, noExtensionData};

// The probe: mono, what a careful host must get right. Its gain port is in
// Hz, its range a fraction of the sample rate; the gain is the port's
// value over the rate. "fault" makes it
// play NaN (1), +inf (2) or -inf (3) in every block; a run of no frames
// after activation marks every later sample (+1), as a plug-in whose state
// moves on each run would sound different; its event ports are required:
// an input that is not an empty sequence, or an output without room, marks
// the output too (+2).
enum ProbePort { ProbeIn, ProbeOut, ProbeGain, ProbeFault, ProbeEvents, ProbeNotify };

struct Probe {
    const float* in = nullptr;
    float* out = nullptr;
    const float* gain = nullptr;
    const float* fault = nullptr;
    const LV2_Atom_Sequence* events = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    LV2_URID sequenceType = 0;
    float rate = 0;
    bool ranEmpty = false;
};

LV2_Handle instantiateProbe(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!map)
        return nullptr;
    auto* p = new (std::nothrow) Probe;
    if (p) {
        p->sequenceType = map->map(map->handle, LV2_ATOM__Sequence);
        p->rate = float(rate);
    }
    return p;
}

void connectProbe(LV2_Handle h, uint32_t port, void* data)
{
    auto* p = static_cast<Probe*>(h);
    switch (port) {
    case ProbeIn: p->in = static_cast<const float*>(data); break;
    case ProbeOut: p->out = static_cast<float*>(data); break;
    case ProbeGain: p->gain = static_cast<const float*>(data); break;
    case ProbeFault: p->fault = static_cast<const float*>(data); break;
    case ProbeEvents: p->events = static_cast<const LV2_Atom_Sequence*>(data); break;
    case ProbeNotify: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
    default: break;
    }
}

void activateProbe(LV2_Handle h)
{
    static_cast<Probe*>(h)->ranEmpty = false;
}

void runProbe(LV2_Handle h, uint32_t frames)
{
    auto* p = static_cast<Probe*>(h);
    if (frames == 0) {
        p->ranEmpty = true;
        return;
    }
    float mark = p->ranEmpty ? 1.0f : 0.0f;
    const bool eventsFine = p->events && p->events->atom.type == p->sequenceType
        && p->events->atom.size == sizeof(LV2_Atom_Sequence_Body);
    const bool notifyFine = p->notify && p->notify->atom.size >= 64;
    if (!eventsFine || !notifyFine)
        mark += 2.0f;
    if (p->notify && notifyFine) {
        p->notify->atom.type = p->sequenceType;
        p->notify->atom.size = sizeof(LV2_Atom_Sequence_Body);
        p->notify->body.unit = 0;
        p->notify->body.pad = 0;
    }
    const float gain = p->gain ? *p->gain / p->rate : 1.0f;
    const int fault = p->fault ? int(*p->fault) : 0;
    for (uint32_t i = 0; i < frames; ++i)
        p->out[i] = p->in[i] * gain + mark;
    if (fault != 0)
        p->out[frames / 2] = fault == 1 ? std::nanf("") : fault == 2 ? INFINITY : -INFINITY;
}

void cleanupProbe(LV2_Handle h)
{
    delete static_cast<Probe*>(h);
}

const LV2_Descriptor probeDescriptor{"urn:sonavel:test-probe", instantiateProbe, connectProbe, activateProbe,
                                     runProbe, nullptr, cleanupProbe, noExtensionData};

// The worker: mono, out = in x the gain its last answer gave (1 at first).
// A change of its "level" port is sent to its worker, whose work takes a
// while (as reading a file would) in live play and none offline, and whose
// answer is the new gain. It counts what a host must never do: work on the
// render thread while live, an answer outside the render thread's run
// context, deactivation or freeing while work is under way.
enum WorkerPort { WorkerIn, WorkerOut, WorkerLevel, WorkerFreeWheel };

std::atomic<int> g_workerFaults{0};
std::atomic<int> g_workerBusy{0};

struct WorkerPlugin {
    const float* in = nullptr;
    float* out = nullptr;
    const float* level = nullptr;
    const float* freeWheel = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    float requested = 1.0f;
    float gain = 1.0f;
    std::atomic<bool> live{false};
    std::atomic<bool> active{false};
    std::atomic<bool> working{false};
    pthread_t runThread{};
    bool ran = false;
};

LV2_Handle instantiateWorker(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features)
{
    LV2_Worker_Schedule* schedule = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    if (!schedule)
        return nullptr;
    auto* p = new (std::nothrow) WorkerPlugin;
    if (p)
        p->schedule = schedule;
    return p;
}

void connectWorker(LV2_Handle h, uint32_t port, void* data)
{
    auto* p = static_cast<WorkerPlugin*>(h);
    switch (port) {
    case WorkerIn: p->in = static_cast<const float*>(data); break;
    case WorkerOut: p->out = static_cast<float*>(data); break;
    case WorkerLevel: p->level = static_cast<const float*>(data); break;
    case WorkerFreeWheel: p->freeWheel = static_cast<const float*>(data); break;
    default: break;
    }
}

void activateWorker(LV2_Handle h)
{
    static_cast<WorkerPlugin*>(h)->active = true;
}

void deactivateWorker(LV2_Handle h)
{
    auto* p = static_cast<WorkerPlugin*>(h);
    if (p->working)
        ++g_workerFaults;
    p->active = false;
}

void runWorker(LV2_Handle h, uint32_t frames)
{
    auto* p = static_cast<WorkerPlugin*>(h);
    p->runThread = pthread_self();
    p->ran = true;
    p->live = !p->freeWheel || *p->freeWheel == 0.0f;
    if (p->level && *p->level != p->requested) {
        p->requested = *p->level;
        p->schedule->schedule_work(p->schedule->handle, sizeof p->requested, &p->requested);
    }
    for (uint32_t i = 0; i < frames; ++i)
        p->out[i] = p->in[i] * p->gain;
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data)
{
    auto* p = static_cast<WorkerPlugin*>(h);
    if (size != sizeof(float))
        return LV2_WORKER_ERR_UNKNOWN;
    p->working = true;
    ++g_workerBusy;
    if (!p->active)
        ++g_workerFaults;
    if (p->live) {
        if (p->ran && pthread_equal(pthread_self(), p->runThread))
            ++g_workerFaults;
        usleep(30000);
    }
    const LV2_Worker_Status status = respond(handle, size, data);
    p->working = false;
    return status;
}

LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data)
{
    auto* p = static_cast<WorkerPlugin*>(h);
    if (!pthread_equal(pthread_self(), p->runThread))
        ++g_workerFaults;
    if (size == sizeof(float))
        std::memcpy(&p->gain, data, sizeof p->gain);
    return LV2_WORKER_SUCCESS;
}

void cleanupWorker(LV2_Handle h)
{
    auto* p = static_cast<WorkerPlugin*>(h);
    if (p->working)
        ++g_workerFaults;
    delete p;
}

const void* workerExtensionData(const char* uri)
{
    static const LV2_Worker_Interface worker{work, workResponse, nullptr};
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

const LV2_Descriptor workerDescriptor{"urn:sonavel:test-worker", instantiateWorker, connectWorker, activateWorker,
                                      runWorker, deactivateWorker, cleanupWorker, workerExtensionData};

}  // namespace

// What the worker plug-in counted, for the tests that load this library.
LV2_SYMBOL_EXPORT int sonavel_test_worker_faults()
{
    return g_workerFaults;
}

// How many works have begun.
LV2_SYMBOL_EXPORT int sonavel_test_worker_started()
{
    return g_workerBusy;
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    const LV2_Descriptor* const all[] = {&descriptor, &throughDescriptor, &delayDescriptor, &probeDescriptor,
                                         &workerDescriptor};
    return index < std::size(all) ? all[index] : nullptr;
}

// The plug-in of the scan's growth benchmark (Lv2ScanScaleBench.cpp): one
// mono pass-through under every URI the benchmark's bundles describe,
// urn:sonavel:bench-<i>, so that all the bundles name this one library.

#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

enum Port { In, Out };

struct Plugin {
    const float* in = nullptr;
    float* out = nullptr;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new (std::nothrow) Plugin;
}

void connect(LV2_Handle handle, uint32_t port, void* data)
{
    auto* p = static_cast<Plugin*>(handle);
    if (port == In)
        p->in = static_cast<const float*>(data);
    else if (port == Out)
        p->out = static_cast<float*>(data);
}

void run(LV2_Handle handle, uint32_t frames)
{
    auto* p = static_cast<Plugin*>(handle);
    if (p->in && p->out && p->in != p->out)
        std::memmove(p->out, p->in, frames * sizeof(float));
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<Plugin*>(handle);
}

struct Table {
    char uris[SONAVEL_BENCH_LV2_COUNT][32];
    LV2_Descriptor descriptors[SONAVEL_BENCH_LV2_COUNT];

    Table()
    {
        for (uint32_t i = 0; i < SONAVEL_BENCH_LV2_COUNT; ++i) {
            std::snprintf(uris[i], sizeof uris[i], "urn:sonavel:bench-%u", i);
            descriptors[i] = {uris[i], instantiate, connect, nullptr, run, nullptr, cleanup, nullptr};
        }
    }
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    // Never freed: a host may still hold a descriptor as the library ends.
    static const Table* const table = new Table;
    return index < SONAVEL_BENCH_LV2_COUNT ? &table->descriptors[index] : nullptr;
}

// Plug-in libraries that break whoever reads them, one fault each (chosen by
// SONAVEL_FAULT when built): a dynamic manifest that aborts as it opens, a
// constructor that aborts as the library loads, an lv2_descriptor that
// aborts, and one that never returns. Each bundle describes one mono plug-in
// that would otherwise be listed. A host must survive reading every one.

#include <lv2/core/lv2.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#define SONAVEL_FAULT_DYN_MANIFEST 1
#define SONAVEL_FAULT_CONSTRUCTOR 2
#define SONAVEL_FAULT_DESCRIPTOR_ABORTS 3
#define SONAVEL_FAULT_DESCRIPTOR_HANGS 4

#if SONAVEL_FAULT == SONAVEL_FAULT_DYN_MANIFEST
#include <lv2/dynmanifest/dynmanifest.h>

LV2_SYMBOL_EXPORT int lv2_dyn_manifest_open(LV2_Dyn_Manifest_Handle*, const LV2_Feature* const*)
{
    std::abort();
}
LV2_SYMBOL_EXPORT int lv2_dyn_manifest_get_subjects(LV2_Dyn_Manifest_Handle, FILE*)
{
    return 1;
}
LV2_SYMBOL_EXPORT int lv2_dyn_manifest_get_data(LV2_Dyn_Manifest_Handle, FILE*, const char*)
{
    return 1;
}
LV2_SYMBOL_EXPORT void lv2_dyn_manifest_close(LV2_Dyn_Manifest_Handle) {}
#endif

#if SONAVEL_FAULT == SONAVEL_FAULT_CONSTRUCTOR
__attribute__((constructor)) static void abortAsLoaded()
{
    std::abort();
}
#endif

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t)
{
#if SONAVEL_FAULT == SONAVEL_FAULT_DESCRIPTOR_ABORTS
    std::abort();
#elif SONAVEL_FAULT == SONAVEL_FAULT_DESCRIPTOR_HANGS
    for (;;)
        pause();
#endif
    return nullptr;
}

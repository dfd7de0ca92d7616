// A plug-in library that cannot be loaded: it needs a function no library
// provides, as a binary built against a library that is not installed does.

#include <lv2/core/lv2.h>

extern "C" const LV2_Descriptor* sonavel_function_nowhere(uint32_t index);

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return sonavel_function_nowhere(index);
}

#pragma once
// Whether a shared library whose file name contains the given text is mapped
// into this process: for tests that a library is opened on first use only.

#include <cstring>
#include <link.h>

inline bool libraryMapped(const char* nameContains)
{
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void* text) {
                   return std::strstr(info->dlpi_name, static_cast<const char*>(text)) ? 1 : 0;
               },
               const_cast<char*>(nameContains))
        != 0;
}

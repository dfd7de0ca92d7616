#define SONAVEL_FFTW_LOADER
#include "platform/vector/FftwLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <cstdio>

#include <dlfcn.h>

namespace fftwlibrary {

namespace {

// FFTW 3 has kept its interface version since its first release.
LoadedFunctions<Functions> load()
{
    auto loaded = loadFunctions<Functions>({"libfftw3.so.3", "libfftw3f.so.3"},
                                           [](LazyLibrary& library, Functions& functions) { SONAVEL_FFTW_FUNCTIONS(SONAVEL_LAZY_FIND) });
    if (!loaded.failure.empty())
        std::fprintf(stderr, "The FFT libraries could not be loaded: %s\n", loaded.failure.c_str());
    // The sample-rate converter plans with the same double-precision library
    // from its own code (plugin-builder/externals/AudioHelpers/TNZFftw.cpp),
    // under no lock of ours: FFTW's own planner lock serialises both.
    else if (void* threads = dlopen("libfftw3_threads.so.3", RTLD_NOW | RTLD_LOCAL))
        if (auto makeSafe = reinterpret_cast<void (*)()>(dlsym(threads, "fftw_make_planner_thread_safe")))
            makeSafe();
    return loaded;
}

}  // namespace

const Functions& api()
{
    static const LoadedFunctions<Functions> loaded = load();
    return loaded.functions;
}

bool available()
{
    return api().fftwf_plan_guru_split_dft != nullptr;
}

}  // namespace fftwlibrary

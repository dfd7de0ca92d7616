#define SONAVEL_FFTW_LOADER
#include "platform/vector/FftwLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <cstdio>

namespace fftwlibrary {

namespace {

// FFTW 3 has kept its interface version since its first release.
LoadedFunctions<Functions> load()
{
    auto loaded = loadFunctions<Functions>({"libfftw3.so.3", "libfftw3f.so.3"},
                                           [](LazyLibrary& library, Functions& functions) { SONAVEL_FFTW_FUNCTIONS(SONAVEL_LAZY_FIND) });
    if (!loaded.failure.empty())
        std::fprintf(stderr, "The FFT libraries could not be loaded: %s\n", loaded.failure.c_str());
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

#define SONAVEL_FFTW_LOADER
#include "platform/vector/FftwLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <cstdio>

namespace fftwlibrary {

namespace {

Functions load()
{
    // FFTW 3 has kept its interface version since its first release.
    LazyLibrary library{"libfftw3.so.3", "libfftw3f.so.3"};
    Functions f;
#define SONAVEL_FFTW_FIND(name) library.find(f.name, #name);
    SONAVEL_FFTW_FUNCTIONS(SONAVEL_FFTW_FIND)
#undef SONAVEL_FFTW_FIND
    if (!library.complete()) {
        std::fprintf(stderr, "The FFT libraries could not be loaded: %s\n", library.failure().c_str());
        return {};
    }
    return f;
}

}  // namespace

const Functions& api()
{
    static const Functions loaded = load();
    return loaded;
}

bool available()
{
    return api().fftwf_plan_guru_split_dft != nullptr;
}

}  // namespace fftwlibrary

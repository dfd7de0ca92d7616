#include "plugin-builder/externals/AudioHelpers/TNZFftw.h"

#include <dlfcn.h>

namespace {

template <typename F>
bool find(void* library, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
}

const TNZFftw* load()
{
    static TNZFftw fftw;
    void* library = dlopen("libfftw3.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    if (!find(library, "fftw_plan_dft_r2c_1d", fftw.plan_dft_r2c_1d)
        || !find(library, "fftw_plan_dft_c2r_1d", fftw.plan_dft_c2r_1d) || !find(library, "fftw_execute", fftw.execute)
        || !find(library, "fftw_destroy_plan", fftw.destroy_plan) || !find(library, "fftw_malloc", fftw.malloc)
        || !find(library, "fftw_free", fftw.free))
        return nullptr;
    // Planning is not thread-safe, and other code in the process plans with
    // the same library under locks of its own: FFTW's thread-safe planner
    // hooks serialise every plan made by anyone. Without them (no threads
    // library) the block convolution is not used.
    void* threads = dlopen("libfftw3_threads.so.3", RTLD_NOW | RTLD_LOCAL);
    void (*makeSafe)() = nullptr;
    if (!threads || !find(threads, "fftw_make_planner_thread_safe", makeSafe))
        return nullptr;
    makeSafe();
    return &fftw;
}

}

const TNZFftw* TNZFftw::get()
{
    static const TNZFftw* const fftw = load();
    return fftw;
}

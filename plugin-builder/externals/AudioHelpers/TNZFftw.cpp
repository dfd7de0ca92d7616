#include "plugin-builder/externals/AudioHelpers/TNZFftw.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
        || !find(library, "fftw_free", fftw.free)
        || !find(library, "fftw_import_wisdom_from_string", fftw.import_wisdom_from_string)
        || !find(library, "fftw_export_wisdom", fftw.export_wisdom))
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

constexpr unsigned kMeasured = FFTW_MEASURE;
constexpr off_t kMaxWisdomBytes = off_t(1) << 20;

// Wisdom kept between runs. FFTW's planner hooks do not cover importing and
// exporting wisdom, so those and every plan made here take `planner`; the
// process makes its other double-precision plans nowhere else. Never
// destroyed: the measuring thread may outlive static destruction.
struct Wisdom {
    std::mutex planner;
    std::mutex state; // guards the members below
    std::condition_variable idle;
    std::string file;
    std::vector<std::pair<bool, int>> wanted; // sizes to measure
    std::set<std::pair<bool, int>> asked; // by this process, once each
    bool working = false; // a measuring thread runs
    bool stopping = false; // the program ends: nothing more is measured
    std::vector<fftw_plan> doomed; // to destroy once it is done
    // The file as last imported, so that it is read again only when changed
    // (under `planner`).
    std::string importedFile;
    struct stat imported = {};
};

Wisdom& wisdom()
{
    static Wisdom* const w = new Wisdom;
    return *w;
}

fftw_plan make(const TNZFftw& f, bool inverse, int n, double* real, fftw_complex* spectrum, unsigned flags)
{
    return inverse ? f.plan_dft_c2r_1d(n, spectrum, real, flags) : f.plan_dft_r2c_1d(n, real, spectrum, flags);
}

bool importFile(const TNZFftw& f, const std::string& path, struct stat* seen)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st = {};
    std::string text;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size > 0
           && st.st_size <= kMaxWisdomBytes;
    if (ok) {
        if (seen)
            *seen = st;
        text.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t r = read(fd, text.data() + got, text.size() - got);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        ok = got == text.size();
    }
    close(fd);
    // Text from FFTW 3 only; its parser rejects anything else whole, and
    // wisdom from another build of the library.
    return ok && text.find('\0') == std::string::npos && text.rfind("(fftw-3.", 0) == 0
        && f.import_wisdom_from_string(text.c_str()) != 0;
}

// Imports the file when it changed since it was last imported; under the
// planner lock.
void refresh(const TNZFftw& f, Wisdom& w, const std::string& file)
{
    struct stat st = {};
    if (stat(file.c_str(), &st) != 0)
        return;
    const struct stat& last = w.imported;
    if (w.importedFile == file && st.st_ino == last.st_ino && st.st_size == last.st_size
        && st.st_mtim.tv_sec == last.st_mtim.tv_sec && st.st_mtim.tv_nsec == last.st_mtim.tv_nsec)
        return;
    struct stat seen = {};
    if (importFile(f, file, &seen)) {
        w.imported = seen;
        w.importedFile = file;
    }
}

std::string exportText(const TNZFftw& f)
{
    struct Text {
        std::string s;
        bool failed = false;
    } text;
    f.export_wisdom(
        [](char c, void* data) noexcept {
            auto* t = static_cast<Text*>(data);
            try {
                t->s.push_back(c);
            } catch (...) {
                t->failed = true;
            }
        },
        &text);
    return text.failed ? std::string() : std::move(text.s);
}

bool writeAtomically(const std::string& path, const std::string& text)
{
    if (text.empty())
        return false;
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, error);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w <= 0)
            break;
        done += size_t(w);
    }
    const bool written = done == text.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The measuring thread: at the lowest priority, one size at a time, each
// skipped when wisdom has it by then (another process, an earlier ask); the
// file's newer wisdom is merged before it is written.
void measure(const TNZFftw* f)
{
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
    Wisdom& w = wisdom();
    for (;;) {
        std::vector<std::pair<bool, int>> sizes;
        std::string file;
        {
            std::lock_guard lock(w.state);
            sizes.swap(w.wanted);
            file = w.file;
        }
        size_t done = 0;
        for (const auto& [inverse, n] : sizes) {
            {
                std::lock_guard lock(w.state);
                if (w.stopping)
                    break;
            }
            ++done;
            double* real = static_cast<double*>(f->malloc(sizeof(double) * size_t(n)));
            auto* spectrum = static_cast<fftw_complex*>(f->malloc(sizeof(fftw_complex) * size_t(n / 2 + 1)));
            if (real && spectrum) {
                std::lock_guard lock(w.planner);
                fftw_plan p = make(*f, inverse, n, real, spectrum, kMeasured | FFTW_WISDOM_ONLY);
                if (!p)
                    p = make(*f, inverse, n, real, spectrum, kMeasured);
                if (p)
                    f->destroy_plan(p);
            }
            f->free(real);
            f->free(spectrum);
        }
        if (!file.empty() && done > 0) {
            std::string text;
            {
                std::lock_guard lock(w.planner);
                refresh(*f, w, file);
                text = exportText(*f);
            }
            if (writeAtomically(file, text)) {
                std::lock_guard lock(w.planner);
                if (stat(file.c_str(), &w.imported) == 0) // ours: nothing new to import
                    w.importedFile = file;
            }
        }
        std::vector<fftw_plan> doomed;
        {
            std::lock_guard lock(w.state);
            if (!w.wanted.empty())
                continue;
            w.working = false;
            doomed.swap(w.doomed);
            w.idle.notify_all();
        }
        for (fftw_plan p : doomed)
            f->destroy_plan(p);
        return;
    }
}

void ask(bool inverse, int n)
{
    Wisdom& w = wisdom();
    std::lock_guard lock(w.state);
    if (w.file.empty() || !w.asked.insert({inverse, n}).second)
        return;
    try {
        w.wanted.push_back({inverse, n});
    } catch (...) {
    }
}

}

const TNZFftw* TNZFftw::get()
{
    static const TNZFftw* const fftw = load();
    return fftw;
}

fftw_plan TNZFftw::plan(bool inverse, int n, double* real, fftw_complex* spectrum, bool* measured) const
{
    Wisdom& w = wisdom();
    std::string file;
    {
        std::lock_guard lock(w.state);
        file = w.file;
    }
    fftw_plan p = nullptr;
    bool fromWisdom = false;
    {
        std::lock_guard lock(w.planner);
        if (!file.empty())
            refresh(*this, w, file);
        p = make(*this, inverse, n, real, spectrum, kMeasured | FFTW_WISDOM_ONLY);
        fromWisdom = p != nullptr;
        if (!p)
            p = make(*this, inverse, n, real, spectrum, FFTW_ESTIMATE);
    }
    if (p && !fromWisdom)
        ask(inverse, n);
    if (measured)
        *measured = fromWisdom;
    return p;
}

void TNZFftw::destroy(fftw_plan plan) const
{
    if (!plan)
        return;
    Wisdom& w = wisdom();
    {
        // FFTW's planner lock is held for the whole of a measurement.
        std::lock_guard lock(w.state);
        if (w.working) {
            try {
                w.doomed.push_back(plan);
                return;
            } catch (...) {
            }
        }
    }
    destroy_plan(plan);
}

void TNZFftw::setWisdomFile(const std::string& path)
{
    Wisdom& w = wisdom();
    std::lock_guard lock(w.state);
    if (w.file == path)
        return;
    w.file = path;
    w.asked.clear();
}

void TNZFftw::measureAsked() const
{
    Wisdom& w = wisdom();
    std::lock_guard lock(w.state);
    if (w.working || w.wanted.empty() || w.stopping)
        return;
    try {
        std::thread(measure, this).detach();
        w.working = true;
    } catch (...) {
        w.wanted.clear(); // estimated plans serve
    }
}

void TNZFftw::waitForMeasurements()
{
    Wisdom& w = wisdom();
    std::unique_lock lock(w.state);
    w.idle.wait(lock, [&] { return !w.working; });
}

void TNZFftw::stopMeasuring()
{
    Wisdom& w = wisdom();
    std::unique_lock lock(w.state);
    w.stopping = true;
    w.wanted.clear();
    w.idle.wait(lock, [&] { return !w.working; });
}

bool TNZFftw::importWisdomFile(const std::string& path) const
{
    std::lock_guard lock(wisdom().planner);
    return importFile(*this, path, nullptr);
}

bool TNZFftw::exportWisdomFile(const std::string& path) const
{
    std::string text;
    {
        std::lock_guard lock(wisdom().planner);
        text = exportText(*this);
    }
    return writeAtomically(path, text);
}

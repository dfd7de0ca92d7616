// Plug-in libraries that break whoever reads them, one fault each (chosen by
// SONAVEL_FAULT_<KIND> when built, with SONAVEL_FAULT_URI its plug-in's URI):
//   dyn-manifest         a dynamic manifest that aborts as it opens
//   dyn-manifest-hangs   one that never returns as it opens
//   dyn-subjects-aborts  one that aborts as it is asked for its plug-ins
//   dyn-subjects-hangs   one that never answers when asked for its plug-ins
//   dyn-data-aborts      one that names its plug-in, then aborts as its data is asked
//   dyn-data-hangs       the same, never answering
//   dyn-counts           one that names its plug-in (with no data) and adds a
//                        line to the file SONAVEL_TEST_LV2_DYN_COUNT names each
//                        time it is opened
//   constructor          a constructor that aborts as the library loads
//   constructor-hangs    one that never returns
//   descriptor-aborts    an lv2_descriptor that aborts
//   descriptor-hangs     one that never returns
//   stalls-once          one that never returns the first time it is asked (a
//                        marker file, named by SONAVEL_TEST_LV2_ONCE, says it
//                        was), and answers at every later time
//   closes-pipe          one that closes descriptor 3, where the scan's helper
//                        sends its messages
//   closes-pipe-stalls   one that closes descriptor 3, then never returns
//   floods-pipe          a constructor that starts threads writing a log of
//                        their own to descriptor 3 as fast as it takes it
//   fifo-data            a plug-in whose description a test makes a FIFO
//   writes-damaged       one that writes messages the program must not take on
//                        descriptor 3, where the scan's helper sends its own:
//                        another bundle's announcement, a description that
//                        does not read
//   reports-descriptors  one that writes what its process holds open, and its
//                        command line, to the file SONAVEL_TEST_LV2_FD_REPORT names
//   replaced             a plug-in that works, and replaced-aborts, the same
//                        plug-in's library as an update that aborts
//   stale-twin           a plug-in that works, in a bundle that also declares
//                        an old copy of one of LSP's plug-ins
//   twin-newer           a newer copy of stale-twin's plug-in, which works
//   needs-lib            one whose library needs a library not installed
//                        (Needed.cpp), and older-copy, an older copy of it
//                        that works
//   forges               a constructor that writes one of the scan helper's
//                        own messages on descriptor 3, as SONAVEL_TEST_LV2_FORGE
//                        says: "finished", "hello", "loaded" or "done" (its
//                        bundle's), the last two then aborting; or
//                        "kill-group", which signals its process group
// Each bundle describes one mono plug-in that would otherwise be listed;
// those that answer give a working pass-through. A host must survive reading
// every one.

#include <lv2/core/lv2.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct PassThrough {
    const float* in = nullptr;
    float* out = nullptr;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new PassThrough;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    auto* self = static_cast<PassThrough*>(handle);
    if (port == 0)
        self->in = static_cast<const float*>(data);
    else if (port == 1)
        self->out = static_cast<float*>(data);
}

void run(LV2_Handle handle, uint32_t frames)
{
    const auto* self = static_cast<PassThrough*>(handle);
    // A host may run it in place.
    if (self->in && self->out)
        std::memmove(self->out, self->in, frames * sizeof(float));
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<PassThrough*>(handle);
}

[[maybe_unused]] const LV2_Descriptor passThrough = {SONAVEL_FAULT_URI, instantiate, connectPort, nullptr, run,
                                                     nullptr,           cleanup,     nullptr};

[[maybe_unused]] void hang()
{
    for (;;)
        pause();
}

[[maybe_unused]] void writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
}

// "fd <n> <target>" for each descriptor the process holds but the one that
// lists them, "cloexec 3 yes|no", then "arg <word>" for each word of its
// command line.
[[maybe_unused]] std::string descriptorReport()
{
    std::string report;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int listing = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == listing)
                continue;
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            target[n < 0 ? 0 : n] = 0;
            report += std::string("fd ") + entry->d_name + " " + target + "\n";
        }
        ::closedir(dir);
    }
    const int flags = ::fcntl(3, F_GETFD);
    report += std::string("cloexec 3 ") + (flags >= 0 && (flags & FD_CLOEXEC) ? "yes" : "no") + "\n";
    if (FILE* cmdline = std::fopen("/proc/self/cmdline", "re")) {
        std::string word;
        for (int c; (c = std::fgetc(cmdline)) != EOF;) {
            if (c) {
                word += char(c);
                continue;
            }
            report += "arg " + word + "\n";
            word.clear();
        }
        std::fclose(cmdline);
    }
    return report;
}

}  // namespace

#if defined(SONAVEL_FAULT_DYN_MANIFEST) || defined(SONAVEL_FAULT_DYN_DATA_ABORTS) \
    || defined(SONAVEL_FAULT_DYN_DATA_HANGS) || defined(SONAVEL_FAULT_DYN_COUNTS)                  \
    || defined(SONAVEL_FAULT_DYN_SUBJECTS_ABORTS) || defined(SONAVEL_FAULT_DYN_MANIFEST_HANGS)  \
    || defined(SONAVEL_FAULT_DYN_SUBJECTS_HANGS)
#include <lv2/dynmanifest/dynmanifest.h>

LV2_SYMBOL_EXPORT int lv2_dyn_manifest_open(LV2_Dyn_Manifest_Handle* handle, const LV2_Feature* const*)
{
#ifdef SONAVEL_FAULT_DYN_MANIFEST
    std::abort();
#elif defined(SONAVEL_FAULT_DYN_MANIFEST_HANGS)
    hang();
#endif
#ifdef SONAVEL_FAULT_DYN_COUNTS
    if (const char* count = std::getenv("SONAVEL_TEST_LV2_DYN_COUNT")) {
        if (FILE* file = std::fopen(count, "a")) {
            std::fputs("opened\n", file);
            std::fclose(file);
        }
    }
#endif
    *handle = nullptr;
    return 0;
}

// The plug-in with this library as its binary, by its own path: a dynamic
// manifest's data has no base a relative name could rest on.
LV2_SYMBOL_EXPORT int lv2_dyn_manifest_get_subjects(LV2_Dyn_Manifest_Handle, FILE* file)
{
#ifdef SONAVEL_FAULT_DYN_SUBJECTS_ABORTS
    std::abort();
#elif defined(SONAVEL_FAULT_DYN_SUBJECTS_HANGS)
    hang();
#endif
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&instantiate), &self) || !self.dli_fname)
        return 1;
    std::string uri = "file://";
    for (const char* c = self.dli_fname; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (std::strchr("-._~/", byte) || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z')
            || (byte >= 'a' && byte <= 'z')) {
            uri += char(byte);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    std::fprintf(file,
                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                 "<%s> a lv2:Plugin ; lv2:binary <%s> .\n",
                 SONAVEL_FAULT_URI, uri.c_str());
    return 0;
}

LV2_SYMBOL_EXPORT int lv2_dyn_manifest_get_data(LV2_Dyn_Manifest_Handle, FILE*, const char*)
{
#ifdef SONAVEL_FAULT_DYN_DATA_ABORTS
    std::abort();
#elif defined(SONAVEL_FAULT_DYN_DATA_HANGS)
    hang();
#endif
    return 1;
}

LV2_SYMBOL_EXPORT void lv2_dyn_manifest_close(LV2_Dyn_Manifest_Handle) {}
#endif

#ifdef SONAVEL_FAULT_FORGES
#include <signal.h>

namespace {

// A frame as the helper writes it: kind and length in the machine's order,
// then the fields big end first (a byte string: its length, then it).
void forge(uint32_t kind, const std::string& field, bool asBytes)
{
    std::string frame(8, '\0');
    const uint32_t head[2] = {kind, uint32_t(field.size() + (asBytes ? 4 : 0))};
    std::memcpy(frame.data(), head, sizeof head);
    if (asBytes)
        for (int i = 0; i < 4; ++i)
            frame += char(uint32_t(field.size()) >> (24 - 8 * i));
    frame += field;
    [[maybe_unused]] const ssize_t written = ::write(3, frame.data(), frame.size());
}

}  // namespace

__attribute__((constructor)) static void forgeAsLoaded()
{
    const char* what = std::getenv("SONAVEL_TEST_LV2_FORGE");
    const std::string forged = what ? what : "";
    if (forged == "finished") {
        forge(7, "", true);
    } else if (forged == "hello") {
        forge(10, std::string("\0\0\0\2", 4), false);
    } else if (forged == "loaded") {
        forge(9, "", true);
        std::abort();
    } else if (forged == "done") {
        Dl_info self{};
        if (::dladdr(reinterpret_cast<void*>(&instantiate), &self) && self.dli_fname) {
            const std::string library = self.dli_fname;
            forge(6, library.substr(0, library.rfind('/')), true);
        }
        std::abort();
    } else if (forged == "kill-group") {
        ::kill(0, SIGTERM);
    }
}
#endif

#ifdef SONAVEL_FAULT_FLOODS_PIPE
#include <pthread.h>

namespace {

char g_lines[65536];

void* writeLog(void*)
{
    for (;;)
        if (::write(3, g_lines, sizeof g_lines) < 0)
            pause();
    return nullptr;
}

}  // namespace

__attribute__((constructor)) static void floodAsLoaded()
{
    for (size_t i = 0; i < sizeof g_lines; ++i)
        g_lines[i] = (i + 1) % 64 == 0 ? '\n' : char('a' + i % 26);
    // Room for its threads to keep ahead of any reader.
    ::fcntl(3, F_SETPIPE_SZ, 1 << 20);
    for (int i = 0; i < 8; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, writeLog, nullptr) == 0)
            pthread_detach(thread);
    }
    // Still loading while they write: its bundle is the one under way.
    ::usleep(500000);
}
#endif

#ifdef SONAVEL_FAULT_NEEDS_LIB
extern "C" int sonavel_test_needed();
#endif

#ifdef SONAVEL_FAULT_CONSTRUCTOR
__attribute__((constructor)) static void abortAsLoaded()
{
    std::abort();
}
#elif defined(SONAVEL_FAULT_CONSTRUCTOR_HANGS)
__attribute__((constructor)) static void hangAsLoaded()
{
    hang();
}
#endif

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
#if defined(SONAVEL_FAULT_DESCRIPTOR_ABORTS) || defined(SONAVEL_FAULT_REPLACED_ABORTS)
    std::abort();
#elif defined(SONAVEL_FAULT_DESCRIPTOR_HANGS)
    hang();
#elif defined(SONAVEL_FAULT_STALLS_ONCE)
    // Made where absent, at once: only the first reader of all stalls.
    const char* marker = std::getenv("SONAVEL_TEST_LV2_ONCE");
    if (marker && index == 0) {
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            hang();
        }
    }
    return index == 0 ? &passThrough : nullptr;
#elif defined(SONAVEL_FAULT_CLOSES_PIPE)
    if (index == 0)
        ::close(3);
    return index == 0 ? &passThrough : nullptr;
#elif defined(SONAVEL_FAULT_CLOSES_PIPE_STALLS)
    ::close(3);
    hang();
#elif defined(SONAVEL_FAULT_WRITES_DAMAGED)
    // Another bundle's announcement (kind 1: a path, its length first, big
    // end first), then a plug-in's description (kind 3) of four bytes that
    // do not read.
    if (index == 0) {
        static const char path[] = "/nowhere/sonavel-elsewhere.lv2";
        const uint32_t length = sizeof path - 1;
        unsigned char frame[8 + 4 + sizeof path] = {};
        const uint32_t head[2] = {1, 4 + length};
        std::memcpy(frame, head, sizeof head);
        for (int i = 0; i < 4; ++i)
            frame[8 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
        std::memcpy(frame + 12, path, length);
        const uint32_t damaged[3] = {3, 4, 0xffffffffu};
        [[maybe_unused]] ssize_t written = ::write(3, frame, 12 + length);
        written = ::write(3, damaged, sizeof damaged);
    }
    return index == 0 ? &passThrough : nullptr;
#elif defined(SONAVEL_FAULT_REPORTS_DESCRIPTORS)
    if (const char* path = std::getenv("SONAVEL_TEST_LV2_FD_REPORT"); path && index == 0)
        writeFile(path, descriptorReport());
    return index == 0 ? &passThrough : nullptr;
#elif defined(SONAVEL_FAULT_NEEDS_LIB)
    return index == 0 && sonavel_test_needed() ? &passThrough : nullptr;
#elif defined(SONAVEL_FAULT_REPLACED) || defined(SONAVEL_FAULT_FIFO_DATA) || defined(SONAVEL_FAULT_FORGES) \
    || defined(SONAVEL_FAULT_STALE_TWIN) || defined(SONAVEL_FAULT_TWIN_NEWER) || defined(SONAVEL_FAULT_FLOODS_PIPE) \
    || defined(SONAVEL_FAULT_OLDER_COPY)
    return index == 0 ? &passThrough : nullptr;
#endif
    (void)index;
    return nullptr;
}

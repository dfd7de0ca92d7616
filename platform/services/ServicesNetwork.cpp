/*
 * Loads the network library with dlopen on the first module() call and keeps the outcome, the
 * Module or the reason there is none, so that later calls get the same answer and a failed load is
 * not tried again.
 */
#include "platform/services/ServicesNetwork.h"

#include <dlfcn.h>

#include <string>

namespace servicesnetwork {

namespace {

struct Loaded {
    Module* module = nullptr;
    QString failure;
};

// Beside this library: the build's library folder, or wherever the
// program's libraries are installed.
std::string modulePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname)
        return "libsonavel_services_network.so";
    std::string path = info.dli_fname;
    // Without a slash the bare file name is left to the loader's own search.
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "libsonavel_services_network.so";
}

const Loaded& loaded()
{
    static const Loaded once = [] {
        Loaded l;
        const std::string path = modulePath();
        // The handle is never closed, since the Module's code lives in the library. RTLD_NOW makes
        // an unresolved symbol fail here, with a reason, not at a later call.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            l.failure = QString::fromLocal8Bit(why ? why : path.c_str());
            return l;
        }
        using Factory = Module* (*)();
        const auto factory = reinterpret_cast<Factory>(dlsym(handle, "sonavel_services_network_module"));
        if (!factory || !(l.module = factory()))
            l.failure = QStringLiteral("%1 has no network module").arg(QString::fromLocal8Bit(path.c_str()));
        return l;
    }();
    return once;
}

}  // namespace

Module* module(QString* failure)
{
    const Loaded& l = loaded();
    if (failure)
        *failure = l.failure;
    return l.module;
}

}  // namespace servicesnetwork

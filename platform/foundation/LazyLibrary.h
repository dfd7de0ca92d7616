#pragma once
// A C library opened with dlopen on first use instead of linked, so that it
// and its dependency chain are not mapped into every process at start-up.
// Plain C++ (no Qt), so that libraries below Qt can use it too.
//
// A user lists the library's functions once in an X-macro, keeps pointers to
// them in a table and fills the table once, on first use:
//
//     static const auto loaded = loadFunctions<Functions>({"libfoo.so.1"},
//         [](LazyLibrary& library, Functions& functions) { FOO_FUNCTIONS(SONAVEL_LAZY_FIND) });
//
// The libraries stay loaded for the life of the process, as if linked.

#include <dlfcn.h>

#include <initializer_list>
#include <string>
#include <vector>

class LazyLibrary {
public:
    // Opens each soname in order, dependencies first; the first that cannot
    // be opened ends the opening and is the failure.
    LazyLibrary(std::initializer_list<const char*> sonames)
    {
        for (const char* soname : sonames) {
            void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = dlerror();
                m_failure = why ? why : std::string(soname) + ": cannot be opened";
                return;
            }
            m_handles.push_back(handle);
        }
    }

    // Sets pointer to the named function of the first library that has it;
    // null, and the first such name the failure, when none has it.
    template <typename Function>
    void find(Function& pointer, const char* name)
    {
        pointer = nullptr;
        for (void* handle : m_handles) {
            if (void* symbol = dlsym(handle, name)) {
                pointer = reinterpret_cast<Function>(symbol);
                return;
            }
        }
        if (m_failure.empty())
            m_failure = std::string(name) + " is missing";
    }

    // Whether every library opened and every function asked for was found.
    bool complete() const { return m_failure.empty(); }
    // What failed first: dlerror()'s text or "<function> is missing".
    const std::string& failure() const { return m_failure; }

private:
    std::vector<void*> m_handles;
    std::string m_failure;
};

// Finds one function of an X-macro list into `functions`, through `library`.
#define SONAVEL_LAZY_FIND(name) library.find(functions.name, #name);

template <class Functions>
struct LoadedFunctions {
    Functions functions;  // every pointer null when anything failed
    std::string failure;  // empty when every function was found
};

// Opens the libraries and fills a table through find(library, functions);
// when anything is missing the table comes back empty, with the reason.
template <class Functions, class Find>
LoadedFunctions<Functions> loadFunctions(std::initializer_list<const char*> sonames, Find&& find)
{
    LazyLibrary library(sonames);
    LoadedFunctions<Functions> loaded;
    find(library, loaded.functions);
    if (!library.complete())
        loaded = {{}, library.failure()};
    return loaded;
}

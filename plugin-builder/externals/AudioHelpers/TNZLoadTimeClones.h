#pragma once

// Clones of a hot function for wider vector units, the best one picked when
// the library loads (x86-64, GCC). None under the thread sanitizer: its
// instrumented resolvers run before its runtime is up and crash the program
// while it loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TNZ_LOAD_TIME_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define TNZ_LOAD_TIME_CLONES(...)
#endif

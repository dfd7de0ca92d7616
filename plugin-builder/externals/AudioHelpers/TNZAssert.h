#pragma once

// Fatal assertion of the audio helpers: misuse of a buffer is a programming
// error, so it stops the program in every build type.

#include <cstdio>
#include <cstdlib>

#define TNZ_FATAL_ASSERT(cond, where, op)                                                   \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s: %s: assertion \"%s\" failed\n", where, op, #cond);   \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

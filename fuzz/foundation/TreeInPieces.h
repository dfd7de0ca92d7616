#pragma once
// Aborts unless the tables read in pieces through small windows (a window
// from the input's length, so that every cut point is met) are those read
// from the whole text, or the error is the same to its line.

#include "tests/platform/foundation/PropertyListTestSupport.h"
#include "tests/platform/foundation/PropertyListTreeSupport.h"

#include <cstdlib>

inline void checkTreeInPieces(const QByteArray& input)
{
    const auto whole = treereading::whole(input);
    const qint64 window = 16 + input.size() % 48;
    const auto pieces = treereading::inPieces(input, window, 1 + input.size() % 5);
    if (whole.read != pieces.read || whole.code != pieces.code || whole.detail != pieces.detail
        || !sameTree(whole.value, pieces.value))
        std::abort();
}

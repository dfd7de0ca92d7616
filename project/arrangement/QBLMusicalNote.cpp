/*
 * Derives equal-tempered pitch: twelve semitones double the frequency, so 81 gives 880 Hz.
 */
#include "project/arrangement/QBLMusicalNote.h"

#include <cmath>

float QBLMusicalNote::frequencyForSemitone(double semitone)
{
    return float(440.0 * std::pow(2.0, (semitone - 69.0) / 12.0));
}

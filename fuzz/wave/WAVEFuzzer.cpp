/*
 * Runs the WAVE reader on each input as a .wav file.
 */
#include "FileFuzzing.h"
#include "project/files/QBLAudioFileWAVEContent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzFormat<QBLAudioFileWAVEContent>(data, size, "wav");
}

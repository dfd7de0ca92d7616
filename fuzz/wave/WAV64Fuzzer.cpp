/*
 * Runs the WAV64 reader on each input as a .w64 file.
 */
#include "FileFuzzing.h"
#include "project/files/QBLAudioFileWAV64Content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzFormat<QBLAudioFileWAV64Content>(data, size, "w64");
}

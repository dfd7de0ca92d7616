// Parses the input as an MPEG-4 audio file (through the media layer's packet
// index and the AAC or Apple Lossless engine) and reads from it.

#include "project/files/QBLAudioFileM4AContent.h"

#include "fuzz/media/CodedFormatFuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("m4a");
    return fuzzCodedFormat<QBLAudioFileM4AContent>(file, data, size, {});
}

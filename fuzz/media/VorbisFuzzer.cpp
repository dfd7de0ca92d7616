// Parses the input as an Ogg Vorbis file and reads from it.

#include "project/files/QBLAudioFileVorbisContent.h"

#include "fuzz/media/CodedFormatFuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("ogg");
    return fuzzCodedFormat<QBLAudioFileVorbisContent>(file, data, size, {});
}

// Parses the input as an MP3 file (through the media layer and the ID3 tag
// parser) and reads from it.

#include "project/files/QBLAudioFileMP3Content.h"

#include "fuzz/media/CodedFormatFuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("mp3");
    return fuzzCodedFormat<QBLAudioFileMP3Content>(file, data, size, {});
}

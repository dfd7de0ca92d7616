// Parses the input as the chunks of a CAF file (after the file header) and
// reads from it: PCM natively, coded audio through the media layer.

#include "project/files/QBLAudioFileCAFContent.h"

#include "fuzz/media/CodedFormatFuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("caf");
    return fuzzCodedFormat<QBLAudioFileCAFContent>(file, data, size, QByteArray("caff\0\1\0\0", 8));
}

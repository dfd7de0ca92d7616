// Parses the input as a FLAC file (after the "fLaC" magic) and reads from it.

#include "project/files/QBLAudioFileFLACContent.h"

#include "fuzz/media/CodedFormatFuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("flac");
    return fuzzCodedFormat<QBLAudioFileFLACContent>(file, data, size, QByteArrayLiteral("fLaC"));
}

// Parses the input as an AU file (after the ".snd" magic) and reads from it.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileReader.h"

#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("au");
    auto reader = QBLAudioFileReader::withURL(file.set(data, size, QByteArrayLiteral(".snd")));
    if (!reader)
        return 0;
    // The reader caches a second of audio (up to 16M samples, cleared on
    // every read): a header claiming a huge rate only slows the run down
    // (20 runs/s instead of thousands) without reaching new code.
    if (reader->sampleRate() * double(reader->numberOfChannels()) > 1 << 20)
        return 0;
    auto list = QBLAudioBufferList::withChannels(reader->numberOfChannels(), 300);
    if (!list)
        return 0;
    for (int64_t from : {int64_t(-100), int64_t(0), int64_t(reader->frames()) - 5, INT64_MAX})
        (void)reader->getAudio(*list, from);
    return 0;
}

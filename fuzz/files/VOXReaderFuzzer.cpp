// Parses the input as a VOX file and reads from it.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileReader.h"

#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("vox");
    auto reader = QBLAudioFileReader::withURL(file.set(data, size));
    if (!reader)
        return 0;
    auto list = QBLAudioBufferList::withChannels(1, 300);
    for (int64_t from : {int64_t(-100), int64_t(0), int64_t(reader->frames()) - 5})
        (void)reader->getAudio(*list, from);
    return 0;
}

// Parses the input as a Sound Designer I file (after its 05 38 header size)
// and reads from it.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileSFILContent.h"

#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static FuzzMemoryFile file("sd");
    QBLAudioFileSFILContent content;
    content.setURL(file.set(data, size, QByteArray("\x05\x38", 2)));
    if (!content.parse())
        return 0;
    auto list = QBLAudioBufferList::withChannels(1, 300);
    for (uint64_t from : {uint64_t(0), content.frames() > 5 ? content.frames() - 5 : 0, UINT64_MAX})
        (void)content.getAudio(*list, from);
    return 0;
}

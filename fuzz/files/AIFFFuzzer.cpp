// Parses the input as an AIFF or AIFF-C file (after "FORM") and reads from it.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileAIFFContent.h"

#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static FuzzMemoryFile file("aif");
    QBLAudioFileAIFFContent content;
    content.setURL(file.set(data, size, QByteArrayLiteral("FORM")));
    if (!content.parse())
        return 0;
    auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), 300);
    if (!list)
        return 0;
    for (uint64_t from : {uint64_t(0), content.frames() > 5 ? content.frames() - 5 : 0, UINT64_MAX})
        (void)content.getAudio(*list, from);
    return 0;
}

#pragma once
// Parses the input as a file of one coded format and reads from it at a few
// places: the start, the middle, the end and past it.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileContent.h"

#include "fuzz/support/FuzzInput.h"

template <class Content>
int fuzzCodedFormat(FuzzMemoryFile& file, const uint8_t* data, size_t size, const QByteArray& prefix)
{
    fuzzApplication();
    Content content;
    content.setURL(file.set(data, size, prefix));
    if (!content.parse())
        return 0;
    auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), 2048);
    if (!list)
        return 0;
    const uint64_t frames = content.frames();
    for (uint64_t from : {uint64_t(0), frames / 2, frames > 5 ? frames - 5 : 0, frames + 10}) {
        (void)list->setFrames(list->frameCapacity());
        (void)content.getAudio(*list, from);
    }
    return 0;
}

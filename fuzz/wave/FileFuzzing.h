/*
 * Gives the bytes to a reader by URL and, if it supports and parses them, decodes from the first
 * frame and from the last.
 */
#pragma once
// A format reader run over fuzzer bytes, read from a file in memory.

#include "fuzz/support/FuzzInput.h"
#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileContent.h"

template <class Content>
int fuzzFormat(const uint8_t* data, size_t size, const char* extension)
{
    fuzzApplication();
    // One file per reader type, refilled for each input.
    static FuzzMemoryFile file(extension);
    Content content;
    content.setURL(file.set(data, size));
    if (!Content::supportsURL(content.URL()) || !content.parse())
        return 0;
    if (content.numberOfChannels() > 64)
        return 0;
    auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), 512);
    if (list) {
        content.getAudio(*list, 0);
        // The last start is frames() - 1, so 1000 frames give 999 and none skip this.
        if (content.frames() > 0)
            content.getAudio(*list, content.frames() - 1);
    }
    return 0;
}

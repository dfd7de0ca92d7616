// Describes the input as a file: the first byte picks the extension (VOX is
// found by it, the rest by their leading bytes or the media layer).

#include "project/files/QBLAudioFileInfo.h"

#include "fuzz/support/FuzzInput.h"

#include <array>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static const std::array<const char*, 8> extensions = {"wav", "aiff", "vox", "caf", "flac", "mp3", "m4a", "ac3"};
    static std::array<std::unique_ptr<FuzzMemoryFile>, 8> files;
    if (size == 0)
        return 0;
    const size_t pick = data[0] % extensions.size();
    if (!files[pick])
        files[pick] = std::make_unique<FuzzMemoryFile>(extensions[pick]);
    QBLErrorRef error;
    auto info = QBLAudioFileInfo::withURL(files[pick]->set(data + 1, size - 1), &error);
    if (info)
        (void)info->length();
    return 0;
}

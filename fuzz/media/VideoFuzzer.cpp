// Opens the input as a movie (through the movie demuxers the preview
// allows) and asks for pictures at the start, the middle, the end and past
// it, then back at the start.

#include "platform/media/MediaVideoReader.h"

#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static FuzzMemoryFile file("mov");
    const QUrl& url = file.set(data, size);
    auto reader = MediaVideoReader::openFile(url.toLocalFile());
    if (!reader)
        return 0;
    const double duration = reader->duration();
    MediaVideoFrame frame;
    for (double t : {0.0, duration / 2, duration > 0.1 ? duration - 0.05 : 0.0, duration + 5, 0.0})
        (void)reader->frameAt(t, &frame);
    return 0;
}

// The input as an AC-3 stream through the import's frame walk and decoder.

#include "fuzz/jobs/ImportFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static FuzzMemoryFile file("ac3");
    static FuzzAssetFolder folder;
    auto job = folder.job(file.set(data, size));
    job->main();
    if (!job->error() && job->arrangement().isEmpty())
        std::abort();
    folder.reset();
    return 0;
}

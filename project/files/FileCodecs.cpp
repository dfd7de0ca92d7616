/*
 * Loads the codec libraries on first use and answers later calls from the same table; the macro
 * must precede the include so that library names stay unredirected here.
 */
#define SONAVEL_FILE_CODECS_LOADER
#include "project/files/FileCodecs.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace filecodecs {

namespace {

#define SONAVEL_STRINGIFY_VALUE(x) #x
// The extra step expands the argument first: a FLAC version of 12 gives "libFLAC.so.12", not the
// macro's name.
#define SONAVEL_STRINGIFY(x) SONAVEL_STRINGIFY_VALUE(x)

// The dependencies first. FLAC's interface version is its library's major
// version; the others have kept theirs for decades.
LoadedFunctions<Functions> load()
{
    auto loaded = loadFunctions<Functions>(
        {
            "libogg.so.0",
            "libvorbis.so.0",
            "libvorbisenc.so.2",
            "libvorbisfile.so.3",
            "libFLAC.so." SONAVEL_STRINGIFY(FLAC_API_VERSION_CURRENT),
            "libmp3lame.so.0",
        },
        [](LazyLibrary& library, Functions& functions) { SONAVEL_FILE_CODEC_FUNCTIONS(SONAVEL_LAZY_FIND) });
    if (!loaded.failure.empty())
        qWarning("The codec libraries could not be loaded: %s", loaded.failure.c_str());
    return loaded;
}

}  // namespace

const Functions& api()
{
    // Initialised once even if threads race here; a load that returns a failure is kept, not
    // retried.
    static const LoadedFunctions<Functions> loaded = load();
    return loaded.functions;
}

bool available()
{
    return api().FLAC__stream_decoder_new != nullptr;
}

}  // namespace filecodecs

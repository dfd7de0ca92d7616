#define SONAVEL_FILE_CODECS_LOADER
#include "project/files/FileCodecs.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace filecodecs {

namespace {

#define SONAVEL_STRINGIFY_VALUE(x) #x
#define SONAVEL_STRINGIFY(x) SONAVEL_STRINGIFY_VALUE(x)

Functions load()
{
    // The dependencies first. FLAC's interface version is its library's
    // major version; the others have kept theirs for decades.
    LazyLibrary library{
        "libogg.so.0",
        "libvorbis.so.0",
        "libvorbisenc.so.2",
        "libvorbisfile.so.3",
        "libFLAC.so." SONAVEL_STRINGIFY(FLAC_API_VERSION_CURRENT),
        "libmp3lame.so.0",
    };
    Functions f;
#define SONAVEL_FILE_CODEC_FIND(name) library.find(f.name, #name);
    SONAVEL_FILE_CODEC_FUNCTIONS(SONAVEL_FILE_CODEC_FIND)
#undef SONAVEL_FILE_CODEC_FIND
    if (!library.complete()) {
        qWarning("The codec libraries could not be loaded: %s", library.failure().c_str());
        return {};
    }
    return f;
}

}  // namespace

const Functions& api()
{
    static const Functions loaded = load();
    return loaded;
}

bool available()
{
    return api().FLAC__stream_decoder_new != nullptr;
}

}  // namespace filecodecs

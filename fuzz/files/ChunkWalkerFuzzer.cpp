// Walks the input as AIFF, WAVE, Wave64 and CAF and reads every field kind
// from every chunk found.

#include "project/files/QBLAudioFileChunkList.h"
#include "project/files/QBLFileReader.h"

#include "fuzz/support/FuzzInput.h"

namespace {

// Opens the input once and hands one reader to four chunk lists in turn, each of which splits the
// same bytes by its own rules. No value read is compared with anything, so a run fails only when a
// read itself goes wrong.
void readAll(const QBLAudioFileChunkList& list)
{
    for (const auto& chunk : list.list()) {
        const uint64_t n = chunk->dataLength();
        // Positions at and around the edges: a length of 10 gives 0, 1, 5, 9 and 10. The last one
        // wraps to 0 when 4 is added, so a bounds check written as position + size is put to the
        // test.
        for (uint64_t p : {uint64_t(0), uint64_t(1), n / 2, n ? n - 1 : 0, n, UINT64_MAX - 3}) {
            (void)chunk->intValueAtPosition(p);
            (void)chunk->longLongValueAtPosition(p);
            (void)chunk->float80ValueAtPosition(p);
            (void)chunk->pascalStringAtPosition(p);
            (void)chunk->cStringAtPosition(p);
            (void)chunk->unicharStringAtPosition(p, 64);
            (void)chunk->dataAtPosition(p, 16);
        }
        (void)chunk->stringForID(1);
        if (n < (1u << 20))
            chunk->loadFromFile();
        (void)chunk->stringForID(2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("bin");
    auto reader = QBLFileReader::withURL(file.set(data, size));
    if (!reader)
        return 0;
    readAll(QBLAIFFChunkList(reader));
    readAll(QBLWAVEChunkList(reader));
    readAll(QBLWAV64ChunkList(reader));
    readAll(QBLCAFChunkList(reader));
    (void)QBLFileReader::parseResourceFork(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}

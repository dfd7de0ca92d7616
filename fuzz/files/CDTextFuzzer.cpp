// Reads fuzzer bytes as CD-TEXT packs into a disc of three tracks, and
// builds packs from the bytes as strings, checking their count and CRCs.

#include "project/files/QBLAudioFileDDPContent.h"
#include "project/files/QBLCRC.h"

#include "fuzz/support/FuzzInput.h"

#include <cstdlib>

// Sends the same bytes through both directions of the CD-TEXT code. The reading side only has to
// get through them, while the writing side must match a pack count and checksums worked out here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QVariantMap metadata;
    QList<QBLAudioLabelRef> tracks;
    for (int i = 0; i < 3; ++i) {
        auto track = QBLAudioLabel::labelOfType(QStringLiteral("track"));
        track->setLocation(i);
        tracks.append(track);
    }
    QBLAudioFileDDPContent::applyCDText(input, metadata, tracks);

    QStringList strings;
    qsizetype characters = 0;
    for (const QByteArray& piece : input.split('\n')) {
        strings.append(QString::fromUtf8(piece));
        characters += strings.last().size();
    }
    uint32_t sequence = 0;
    const QByteArray packs = QBLAudioFileDDPContent::cdTextPacksForType(int(size % 15), strings, &sequence);
    // Each string costs its characters plus one terminator, at 12 to a pack, rounded up: "AB" and
    // "CDE" give (5 + 2 + 11) / 12 = 1 pack. Empty strings alone must give none.
    const qsizetype expected = characters ? (characters + strings.size() + 11) / 12 : 0;
    if (packs.size() != expected * 18 || sequence != uint32_t(expected))
        std::abort();
    QBLCRC crc = QBLCRC::crcForCCITT16();
    for (qsizetype at = 0; at < packs.size(); at += 18) {
        // The CRC covers a pack's first 16 bytes and is stored high byte first in the last two.
        const uint32_t stored = uint32_t(uchar(packs[at + 16])) << 8 | uchar(packs[at + 17]);
        if (uchar(packs[at + 3]) > 15 || stored != crc.crcForBuffer(packs.constData() + at, 16))
            std::abort();
    }
    return 0;
}

/*
 * Checks an audio CD's layout before it is burned, counts its sectors and turns it into a property
 * map. problem() tests the disc from its track count down to its speed and returns the first
 * complaint as text, an empty string meaning that the layout fits; trackProblem() does the same
 * for one track. Nothing is changed, so the calls need no order.
 */
#include "platform/disc/DiscLayout.h"

#include <QVariantList>

namespace {

// CD-TEXT packs carry CRC-16/CCITT (polynomial 0x1021, no initial value),
// inverted, most significant byte first.
quint16 packCrc(const unsigned char* bytes, int count)
{
    quint16 crc = 0;
    for (int i = 0; i < count; ++i) {
        crc ^= quint16(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    // Inverted at the end, so a pack of 18 zero bytes fails: the register stays 0, the result is
    // 0xFFFF, and the stored check is 0.
    return quint16(~crc);
}

QString trackProblem(const DiscTrack& track, int number)
{
    const QString prefix = QStringLiteral("Track %1: ").arg(number);
    if (track.sectors == 0)
        return prefix + QStringLiteral("it holds no audio.");
    if (number == 1 && track.gapSectors != 0)
        return prefix + QStringLiteral("the first track cannot open with a gap.");
    if (track.gapSectors >= track.sectors)
        return prefix + QStringLiteral("its gap leaves no audio.");
    // The list starts at index 2, so 98 entries reach index 99.
    if (track.indexes.size() > DiscLayout::maximumIndex - 1)
        return prefix + QStringLiteral("more than %1 indexes.").arg(DiscLayout::maximumIndex);
    // Index 1 starts where the gap ends, so index 2 must lie after it. With a gap of 150 in 1000
    // sectors, 151 and 999 pass, while 150 and 1000 are refused.
    quint64 previous = track.gapSectors;
    for (quint64 index : track.indexes) {
        if (index <= previous || index >= track.sectors)
            return prefix + QStringLiteral("an index lies outside the track or out of order.");
        previous = index;
    }
    if (!track.isrc.isEmpty() && !DiscLayout::isValidIsrc(track.isrc))
        return prefix + QStringLiteral("the ISRC is not twelve letters and digits.");
    return {};
}

}  // namespace

// LibburnDiscDrive copies twelve bytes on the strength of this check, so the length test must stay
// exact. Lower-case letters and hyphens fail.
bool DiscLayout::isValidIsrc(const QByteArray& isrc)
{
    if (isrc.size() != 12)
        return false;
    for (char c : isrc)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool DiscLayout::isValidMcn(const QByteArray& mcn)
{
    if (mcn.size() != 13)
        return false;
    for (char c : mcn)
        if (c < '0' || c > '9')
            return false;
    return true;
}

QString DiscLayout::problem() const
{
    if (tracks.isEmpty())
        return QStringLiteral("The disc has no track.");
    if (tracks.size() > maximumTracks)
        return QStringLiteral("A disc holds at most %1 tracks.").arg(maximumTracks);
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QString problem = trackProblem(tracks[i], int(i + 1));
        if (!problem.isEmpty())
            return problem;
    }
    if (!mcn.isEmpty() && !isValidMcn(mcn))
        return QStringLiteral("The catalogue number is not thirteen digits.");
    // libburn takes at most eight blocks of 256 packs.
    if (cdTextPacks.size() % cdTextPackBytes != 0 || cdTextPacks.size() > 8 * 256 * cdTextPackBytes)
        return QStringLiteral("The CD-TEXT is not whole packs.");
    // The size test above leaves whole packs only, so bytes 16 and 17, the check with its high
    // byte first, exist in each pass.
    for (qsizetype at = 0; at < cdTextPacks.size(); at += cdTextPackBytes) {
        const auto* pack = reinterpret_cast<const unsigned char*>(cdTextPacks.constData() + at);
        const quint16 crc = packCrc(pack, 16);
        if (pack[16] != (crc >> 8) || pack[17] != (crc & 0xFF))
            return QStringLiteral("A CD-TEXT pack fails its check.");
    }
    if (speed < 0)
        return QStringLiteral("The speed is negative.");
    return {};
}

quint64 DiscLayout::totalSectors() const
{
    // A later track's gap is already inside its sectors. Tracks of 300 and 500 sectors, the second
    // with a gap of 100, give 150 + 300 + 500 = 950.
    quint64 total = firstPregapSectors;
    for (const DiscTrack& track : tracks)
        total += track.sectors;
    return total;
}

QVariantMap DiscLayout::properties() const
{
    QVariantList trackList;
    for (const DiscTrack& track : tracks) {
        QVariantList indexList;
        for (quint64 index : track.indexes)
            indexList.append(qint64(index));
        trackList.append(QVariantMap{
            {QStringLiteral("sectors"), qint64(track.sectors)},
            {QStringLiteral("gapSectors"), qint64(track.gapSectors)},
            {QStringLiteral("indexes"), indexList},
            {QStringLiteral("isrc"), QString::fromLatin1(track.isrc)},
            {QStringLiteral("preEmphasis"), track.preEmphasis},
            {QStringLiteral("scms"), track.scms},
        });
    }
    return {
        {QStringLiteral("tracks"), trackList},
        {QStringLiteral("mcn"), QString::fromLatin1(mcn)},
        {QStringLiteral("cdTextPacks"), cdTextPacks},
        {QStringLiteral("speed"), speed},
    };
}

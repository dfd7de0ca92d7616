#pragma once
// One audio CD as a drive is given it: the tracks in disc order, the disc's
// catalogue number, its CD-TEXT and the requested speed. A plain value; the
// audio itself comes from the track sources handed to DiscDrive::write.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

struct DiscTrack {
    // Sectors (2352 bytes, 588 stereo frames) the track's source delivers.
    // Track 1's source starts at index 1: the 150 silent sectors before it
    // are the drive's. A later track's source starts with its audible gap.
    quint64 sectors = 0;
    // Sectors of the audible gap that opens the source (index 0; index 1
    // starts after it). Always 0 on track 1.
    quint64 gapSectors = 0;
    // Starts of indexes 2, 3, ... in sectors from the start of the source,
    // ascending, each after the gap and inside the source.
    QList<quint64> indexes;
    // Twelve characters, upper-case letters and digits; empty for none.
    QByteArray isrc;
    bool preEmphasis = false;
    // Serial copy management (copying forbidden); otherwise copying is
    // permitted.
    bool scms = false;

    bool operator==(const DiscTrack&) const = default;
};

struct DiscLayout {
    static constexpr int sectorBytes = 2352;
    static constexpr int framesPerSector = 588;
    // Silence the drive writes before track 1's index 1.
    static constexpr int firstPregapSectors = 150;
    static constexpr int maximumTracks = 99;
    // Index numbers run to 99 (0 is the gap).
    static constexpr int maximumIndex = 99;
    static constexpr int cdTextPackBytes = 18;

    QList<DiscTrack> tracks;
    // Media catalogue number: thirteen digits; empty for none.
    QByteArray mcn;
    // CD-TEXT packs of the lead-in, 18 bytes each with their CRC; empty for
    // none.
    QByteArray cdTextPacks;
    // Write speed in kB/s (1000 bytes; 176.4 is 1x); 0 for the drive's
    // fastest.
    int speed = 0;

    // Why a CD cannot hold this layout (no track, too many tracks or indexes,
    // indexes out of order or outside their source, a malformed ISRC, MCN or
    // pack); empty when it can.
    QString problem() const;
    // Sectors written from the start of track 1's pregap to the end of the
    // last source.
    quint64 totalSectors() const;

    // The layout as a property list: "tracks" (dictionaries "sectors",
    // "gapSectors", "indexes", "isrc", "preEmphasis", "scms"), "mcn",
    // "cdTextPacks" (data), "speed".
    QVariantMap properties() const;

    bool operator==(const DiscLayout&) const = default;

    static bool isValidIsrc(const QByteArray& isrc);
    static bool isValidMcn(const QByteArray& mcn);
};

#pragma once
// How a workspace's "track" and "index" labels and its metadata become an
// audio CD: CD frames (sectors, 75 a second) of labels, the tracks with
// their gaps and index points, checked ISRCs and catalog number, and the
// CD-TEXT packs. Plain values, no drive: what a drive is told comes from
// here.

#include "platform/disc/DiscLayout.h"
#include "project/core/QBLError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class QBLAudioLabel;

QBL_DECLARE_ERROR(BurnError);

// CD frames of a label, rounded to nearest with halves away from zero; 0 for
// a position before 0 or not a number.
uint64_t frameLocation(const QBLAudioLabel& label);
uint64_t frameStart(const QBLAudioLabel& label);
uint64_t frameEnd(const QBLAudioLabel& label);
uint64_t frameLength(const QBLAudioLabel& label);
// The label's "isrc", upper-cased, when it is one a disc can hold
// (`QBLAudioFileDDPContent::isrcCode`); empty otherwise.
QByteArray isrcData(const QBLAudioLabel& label);
// The workspace's "ean/upc" when it is 13 digits; empty otherwise.
QByteArray catalogNumberData(const QVariant& value);

namespace BurnLayout {

enum Code {
    Overlap = 1,
    DriveFailed = 2,
    Unfit = 3,
};

// What the drive can write beside the audio.
struct Capabilities {
    bool isrc = false;
    bool indexPoints = false;
    bool cdText = false;
};

struct Track {
    // Sectors of the timeline.
    uint64_t start = 0;
    uint64_t length = 0;
    // Silence before track 1 (150); for later tracks the audible gap since
    // the previous track's end.
    uint64_t pregap = 0;
    // Index points 2, 3, ... as sectors from the track's start.
    QList<uint64_t> indexes;
    QByteArray isrc;
    bool preEmphasis = false;
    bool scms = false;
    QString title;
};

struct Plan {
    QList<Track> tracks;
    QByteArray catalogNumber;
    QByteArray cdText;
    // Texts of what was left out (invalid ISRCs, catalog number).
    QStringList skipped;
    // The sector the producer starts at: the first track's start.
    uint64_t startSector() const { return tracks.isEmpty() ? 0 : tracks.first().start; }
    // Sectors from the first track's start to the last one's end.
    uint64_t sectors() const;
};

// The disc of the labels (any order, other types ignored) and the
// workspace's metadata. A `BurnError`: 1 for tracks that overlap, 3 for a
// disc that a CD cannot hold (no track, over 99 tracks or index numbers,
// over 100 minutes, an empty track, a label off the time line, more
// CD-TEXT than one block).
std::shared_ptr<Plan> plan(const QList<std::shared_ptr<QBLAudioLabel>>& labels, const QVariantMap& metadata,
                           const Capabilities& capabilities, bool includeCDText, QBLErrorRef* error = nullptr);

// What the drive is told: track 1's silence is the drive's, a later
// track's source opens with its gap (index 0), indexes count from the
// source's start. Speed in kB/s, 0 for the fastest.
DiscLayout discLayout(const Plan& plan, int speed);

}  // namespace BurnLayout

/*
 * Turns labels placed in seconds into a disc counted in CD frames. plan() sorts and checks the
 * labels, leaves out what the drive cannot write, and stops with an error at the first thing that
 * rules the disc out. An ISRC or catalog number of the wrong form is no such error: it is noted in
 * the plan's skipped texts and the disc goes ahead without it. discLayout() then recounts the plan
 * from the start of each track's source. Nothing is kept between calls.
 */
#include "project/jobs/BurnLayout.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFileDDPContent.h"
#include "project/files/QBLAudioLabel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint64_t kFramesPerSecond = 75;
constexpr uint64_t kFirstPregap = 150;
// The lead-out's minutes are two digits.
constexpr uint64_t kDiscSectors = 100 * 60 * kFramesPerSecond;

uint64_t frames(double seconds)
{
    const double f = std::round(seconds * double(kFramesPerSecond));
    // Written as a negation so that a NaN, which fails every comparison, also gives 0. Otherwise
    // 10 s gives 750, and 0.5 s, being 37.5 frames, gives 38.
    if (!(f > 0))
        return 0;
    // Saturates: such a label can never fit, and the layout says so.
    return f < 1e18 ? uint64_t(f) : uint64_t(1e18);
}

// The end must lie below 6000 s, which is 450000 sectors at 75 a second. Tracks that pass are
// small enough for the sector sums in plan() not to overflow.
bool onTimeline(const QBLAudioLabel& label)
{
    return std::isfinite(label.location()) && std::isfinite(label.length()) && label.location() >= 0 &&
           label.length() >= 0 && label.end() < double(kDiscSectors) / kFramesPerSecond;
}

QString text(const QVariant& value)
{
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

bool truthy(const QVariant& value)
{
    return value.isValid() && !value.isNull() && value.toBool();
}

QString preparing()
{
    return QBLLocalizedString(QStringLiteral("BurnError_action_preparing"));
}

}  // namespace

uint64_t frameLocation(const QBLAudioLabel& label)
{
    return frames(label.location());
}

uint64_t frameStart(const QBLAudioLabel& label)
{
    return frameLocation(label);
}

// Rounds the end itself instead of adding a rounded length, so labels that touch in seconds also
// touch in frames. A label at 0.5 s lasting 0.5 s runs from 38 to 75; adding a rounded length of
// 38 would give 76 and overlap a neighbour starting at 1 s.
uint64_t frameEnd(const QBLAudioLabel& label)
{
    return frames(label.location() + label.length());
}

uint64_t frameLength(const QBLAudioLabel& label)
{
    const uint64_t start = frameStart(label), end = frameEnd(label);
    // The test keeps the unsigned subtraction from wrapping round.
    return end > start ? end - start : 0;
}

QByteArray isrcData(const QBLAudioLabel& label)
{
    return QBLAudioFileDDPContent::isrcCode(text(label.valueForKey(QStringLiteral("isrc"))));
}

QByteArray catalogNumberData(const QVariant& value)
{
    const QString mcn = text(value);
    if (mcn.size() != 13)
        return {};
    // Compares with ASCII digits because QChar::isDigit() also accepts those of other scripts;
    // what passes converts to Latin-1 without loss.
    for (const QChar c : mcn)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    return mcn.toLatin1();
}

namespace BurnLayout {

uint64_t Plan::sectors() const
{
    if (tracks.isEmpty())
        return 0;
    return tracks.last().start + tracks.last().length - tracks.first().start;
}

std::shared_ptr<Plan> plan(const QList<std::shared_ptr<QBLAudioLabel>>& labels, const QVariantMap& metadata,
                           const Capabilities& capabilities, bool includeCDText, QBLErrorRef* error)
{
    auto fail = [&](int code) {
        QBLFail<BurnError>(error, code, preparing());
        return std::shared_ptr<Plan>();
    };
    QList<std::shared_ptr<QBLAudioLabel>> tracks, indexes;
    for (const auto& label : labels) {
        if (!label)
            continue;
        if (label->type() == QLatin1String("track"))
            tracks.append(label);
        else if (label->type() == QLatin1String("index"))
            indexes.append(label);
    }
    const auto byLocation = [](const auto& a, const auto& b) { return a->location() < b->location(); };
    if (tracks.isEmpty() || tracks.size() > 99)
        return fail(Unfit);
    // Checked before the sort, which needs track locations that can be ordered.
    for (const auto& track : tracks)
        if (!onTimeline(*track))
            return fail(Unfit);
    std::stable_sort(tracks.begin(), tracks.end(), byLocation);
    std::stable_sort(indexes.begin(), indexes.end(), byLocation);

    auto out = std::make_shared<Plan>();
    QList<std::shared_ptr<QBLAudioLabel>> textTracks;
    for (qsizetype k = 0; k < tracks.size(); ++k) {
        const QBLAudioLabel& label = *tracks[k];
        Track track;
        track.start = frameStart(label);
        track.length = frameLength(label);
        // A label that starts and ends in the same frame has no sectors to write.
        if (track.length == 0)
            return fail(Unfit);
        if (k == 0) {
            track.pregap = kFirstPregap;
        } else {
            const Track& previous = out->tracks.last();
            const uint64_t previousEnd = previous.start + previous.length;
            // With the tracks sorted and free of overlap so far, comparing with the previous one
            // is enough. It also keeps the subtraction below from wrapping; tracks that touch get
            // a gap of 0.
            if (track.start < previousEnd)
                return fail(Overlap);
            track.pregap = track.start - previousEnd;
        }
        if (capabilities.indexPoints) {
            for (const auto& index : indexes) {
                // Labels outside the track, or exactly on its edges, are passed over, and two in
                // the same frame give one point. For a track starting at 750, an index at 900 is
                // stored as 150.
                const uint64_t at = frameLocation(*index);
                // A disc's index points rise strictly.
                if (at > track.start && at < track.start + track.length &&
                    (track.indexes.isEmpty() || at - track.start > track.indexes.last()))
                    track.indexes.append(at - track.start);
            }
            // Stored points are numbered from 2, so 98 of them reach index 99.
            if (track.indexes.size() > 98)
                return fail(Unfit);
        }
        const QString given = text(label.valueForKey(QStringLiteral("isrc")));
        const QByteArray isrc = isrcData(label);
        // A bad code is noted even if the drive could not have written a good one.
        if (!given.isEmpty() && isrc.isEmpty())
            out->skipped.append(
                cocoaFormat(QBLLocalizedString(QStringLiteral("Burn_skipped_isrc")), QString::number(k + 1)));
        if (capabilities.isrc)
            track.isrc = isrc;
        track.preEmphasis = truthy(label.valueForKey(QStringLiteral("preEmphasis")));
        track.scms = truthy(label.valueForKey(QStringLiteral("scms")));
        track.title = text(label.valueForKey(QStringLiteral("name")));
        out->tracks.append(track);

        // CD-TEXT reads what the drive is told: checked codes only.
        auto copy = label.copy();
        copy->setValueForKey(QStringLiteral("isrc"), QString::fromLatin1(isrc));
        textTracks.append(copy);
    }
    const Track& last = out->tracks.last();
    // Time before the first track does not count, but its 150-sector pregap does. The total has to
    // stay below 450000.
    if (kFirstPregap + last.start + last.length - out->tracks.first().start >= kDiscSectors)
        return fail(Unfit);

    QVariantMap discMetadata = metadata;
    const QVariant ean = metadata.value(QStringLiteral("ean/upc"));
    out->catalogNumber = catalogNumberData(ean);
    if (!text(ean).isEmpty() && out->catalogNumber.isEmpty())
        out->skipped.append(QBLLocalizedString(QStringLiteral("Burn_skipped_catalogNumber")));
    // Keeps CD-TEXT in step with the catalog number given to the drive: both carry the checked
    // number or neither does.
    if (out->catalogNumber.isEmpty())
        discMetadata.remove(QStringLiteral("ean/upc"));
    else
        discMetadata.insert(QStringLiteral("ean/upc"), QString::fromLatin1(out->catalogNumber));

    if (capabilities.cdText && includeCDText) {
        uint64_t packs = 0;
        out->cdText = QBLAudioFileDDPContent::cdTextForTracks(discMetadata, textTracks, &packs, true);
        // Too much text fails the whole plan; it is not cut short.
        if (packs > QBLAudioFileDDPContent::maximumCDTextPacks)
            return fail(Unfit);
    }
    return out;
}

DiscLayout discLayout(const Plan& plan, int speed)
{
    DiscLayout layout;
    for (qsizetype k = 0; k < plan.tracks.size(); ++k) {
        const Track& track = plan.tracks[k];
        DiscTrack disc;
        // Track 1 has no gap in its source, as the head starts at that track's first sector. A
        // later track with a gap of 150, a length of 1000 and an index at 200 gets 1150 sectors
        // and an index at 350. Together the sources cover exactly plan.sectors(), which keeps the
        // shared head in step with the track boundaries.
        disc.gapSectors = k == 0 ? 0 : track.pregap;
        disc.sectors = disc.gapSectors + track.length;
        for (const uint64_t index : track.indexes)
            disc.indexes.append(disc.gapSectors + index);
        disc.isrc = track.isrc;
        disc.preEmphasis = track.preEmphasis;
        disc.scms = track.scms;
        layout.tracks.append(disc);
    }
    layout.mcn = plan.catalogNumber;
    layout.cdTextPacks = plan.cdText;
    layout.speed = speed;
    return layout;
}

}  // namespace BurnLayout

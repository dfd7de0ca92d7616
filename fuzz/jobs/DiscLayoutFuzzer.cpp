// Lines of labels and metadata through the burn's disc layout: every layout
// accepted is one a CD holds, and everything else is a burn error.
//
//   track <location> <length> key=value ...   a "track" label
//   index <location>                          an "index" label
//   meta key=value                            workspace metadata
//   caps <isrc> <indexes> <cdtext>            drive capabilities (0 or 1)
//   cdtext <0|1>                              "includeCDTEXT"

#include "project/files/QBLAudioFileDDPContent.h"
#include "project/files/QBLAudioLabel.h"
#include "project/jobs/BurnLayout.h"

#include "fuzz/support/FuzzInput.h"

#include <cstring>

namespace {

// Turns lines of text into labels, metadata and drive settings, plans a burn from them and lays
// out the disc. A refused plan must carry a burn error. An accepted one is measured against the
// limits of a CD, from its tracks and indexes to its length and CD-TEXT packs. Every broken rule
// ends in check, which aborts.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void setValue(QBLAudioLabel& label, const QString& token)
{
    const qsizetype eq = token.indexOf(QLatin1Char('='));
    // A token without a key, such as "=x", is dropped. Only the first sign splits, so "title=a=b"
    // sets title to "a=b".
    if (eq > 0)
        label.setValueForKey(token.left(eq), token.mid(eq + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    if (size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<std::shared_ptr<QBLAudioLabel>> labels;
    QVariantMap metadata;
    BurnLayout::Capabilities capabilities{true, true, true};
    bool includeCDText = true;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Spaces separate tokens and cannot be quoted, so a value never contains one.
        const QStringList t = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (t.isEmpty())
            continue;
        if ((t[0] == QLatin1String("track") || t[0] == QLatin1String("index")) && t.size() >= 2) {
            auto label = QBLAudioLabel::labelOfType(t[0]);
            // Text that is no number becomes 0, but "nan" and "inf" convert as such, so the
            // planner meets those too.
            label->setLocation(t[1].toDouble());
            label->setLength(t.size() >= 3 && t[0] == QLatin1String("track") ? t[2].toDouble() : 0);
            for (qsizetype i = 3; i < t.size(); ++i)
                setValue(*label, t[i]);
            labels.append(label);
        } else if (t[0] == QLatin1String("meta") && t.size() >= 2) {
            const qsizetype eq = t[1].indexOf(QLatin1Char('='));
            if (eq > 0)
                metadata.insert(t[1].left(eq), t[1].mid(eq + 1));
        } else if (t[0] == QLatin1String("caps") && t.size() >= 4) {
            // A later line replaces the earlier settings. Its place among the labels doesn't
            // matter, since planning starts after the last line.
            capabilities = {t[1] == QLatin1String("1"), t[2] == QLatin1String("1"), t[3] == QLatin1String("1")};
        } else if (t[0] == QLatin1String("cdtext") && t.size() >= 2) {
            includeCDText = t[1] == QLatin1String("1");
        }
    }

    QBLErrorRef error;
    const auto plan = BurnLayout::plan(labels, metadata, capabilities, includeCDText, &error);
    if (!plan) {
        check(error && error->domain() == BurnError::classDomain());
        check(error->code() >= 1 && error->code() <= 3);
        return 0;
    }
    const DiscLayout layout = BurnLayout::discLayout(*plan, 0);
    check(layout.problem().isEmpty());
    check(!layout.tracks.isEmpty() && layout.tracks.size() <= 99);
    for (const DiscTrack& track : layout.tracks) {
        // A track's sectors include its gap, so an equal count would leave no audio.
        check(track.sectors > track.gapSectors);
        // Index numbers end at 99 and index 1 is the track's start, which leaves 2 to 99, or 98
        // further ones.
        check(track.indexes.size() <= 98);
        quint64 previous = track.gapSectors;
        for (const quint64 index : track.indexes) {
            // Indexes count from the start of the gap and rise strictly. With a gap of 150 in 1000
            // sectors, the first may lie at 151 to 999, and a repeated position fails.
            check(index > previous && index < track.sectors);
            previous = index;
        }
        check(track.isrc.isEmpty() || DiscLayout::isValidIsrc(track.isrc));
    }
    // At 75 sectors a second this is 450000, the first length whose minutes need three digits.
    check(layout.totalSectors() < 100 * 60 * 75);
    check(layout.mcn.isEmpty() || DiscLayout::isValidMcn(layout.mcn));
    const QByteArray& packs = layout.cdTextPacks;
    check(packs.size() % 18 == 0 && packs.size() / 18 <= qsizetype(QBLAudioFileDDPContent::maximumCDTextPacks));
    for (qsizetype at = 0; at < packs.size(); at += 18) {
        unsigned char pack[18];
        std::memcpy(pack, packs.constData() + at, 18);
        // The checksum is made again on a copy, so a pack that was stored with a wrong one differs
        // from it.
        QBLAudioFileDDPContent::addCRCToPack(pack);
        check(std::memcmp(pack, packs.constData() + at, 18) == 0);
    }
    return 0;
}

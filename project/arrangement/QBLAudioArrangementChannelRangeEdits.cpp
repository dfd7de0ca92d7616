// Range edits of a channel: cuts at range bounds, optionally with short
// crossfades centred on each cut (the anti-click settings).

#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementChannelRipple.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Settings read once per operation, so all its cuts share one fade. With the setting off, F and H
// are 0 and the same arithmetic gives butt cuts.
struct AntiClick {
    bool on = false;
    QString type;
    double F = 0;  // crossfade length
    double H = 0;  // half of it
};

AntiClick readAntiClick()
{
    QBLAudioArrangement::registerDefaults();
    const UserDefaults& defaults = UserDefaults::standard();
    AntiClick ac;
    ac.on = defaults.value(QBLAudioArrangement::EditAntiClickKey).toBool();
    ac.type = defaults.value(QBLAudioArrangement::EditAntiClickFadeTypeKey).toString();
    // An unknown fade name falls back to a linear fade.
    if (!QBLAudioArrangementFadeTables::isKnownName(ac.type))
        ac.type = QStringLiteral("linear");
    bool ok = false;
    const double length = defaults.value(QBLAudioArrangement::EditAntiClickFadeLengthKey).toDouble(&ok);
    // A hand-edited length that is no length counts as none.
    ac.F = ac.on && ok && std::isfinite(length) && length > 0 ? length : 0.0;
    // Each side of a cut runs H past it, so the two pieces overlap by F. With F = 0.2 and a cut at
    // 4, the left piece ends at 4.1 and the right one starts at 3.9.
    ac.H = ac.F / 2;
    return ac;
}

// Times of an edit, read once before it changes.
struct Span {
    // Start, end, asset start, length and the two fade lengths. A reversed edit plays its asset
    // backwards, so a piece's asset start is measured from the edit's end: with s = 10, e = 14, a
    // = 2, the piece 10 to 12 starts at asset time 2 forwards but at 4 reversed.
    double s, e, a, len, sf, ef;
    bool reversed;
    explicit Span(const QBLAudioArrangementEdit& edit) : Span(edit.fields()) {}
    explicit Span(const QBLAudioArrangementEdit::Fields& f)
        : s(f.location), e(f.location + f.length), a(f.assetStart), len(f.length), sf(f.startFadeLength),
          ef(f.endFadeLength), reversed(f.reversed)
    {
    }
    // Asset start of the piece covering [p, q] of the edit.
    double assetStartFor(double p, double q) const { return reversed ? a + (e - q) : a + (p - s); }
};

// The length is set even with anti-click off: F is then 0 and clears a fade that the piece brought
// along from the uncut edit.
void fadeIn(QBLAudioArrangementEdit& edit, const AntiClick& ac)
{
    if (ac.on)
        edit.setStartFadeType(ac.type);
    edit.setStartFadeLength(ac.F);
}

void fadeOut(QBLAudioArrangementEdit& edit, const AntiClick& ac)
{
    if (ac.on)
        edit.setEndFadeType(ac.type);
    edit.setEndFadeLength(ac.F);
}

// Keeps [s, cut + H] of the edit.
void cutTail(QBLAudioArrangementEdit& edit, const Span& sp, double cut, const AntiClick& ac)
{
    // Forwards, the kept part still begins at the same asset time; reversed, the removed tail was
    // the beginning of the asset section.
    if (sp.reversed)
        edit.setAssetStart(sp.assetStartFor(sp.s, cut + ac.H));
    edit.setEnd(cut + ac.H);
    fadeOut(edit, ac);
}

// Keeps [cut - H, e] of the edit.
void cutHead(QBLAudioArrangementEdit& edit, const Span& sp, double cut, const AntiClick& ac)
{
    // For a reversed edit this gives back the old asset start, as the piece still ends at e.
    edit.setAssetStart(sp.assetStartFor(cut - ac.H, sp.e));
    edit.setStart(cut - ac.H);
    fadeIn(edit, ac);
}

// The indexes 0 to count - 1, which put new pieces ahead of the existing edits.
IndexSet front(qsizetype count)
{
    return count > 0 ? IndexSet(IndexSet::Range{0, count}) : IndexSet();
}

}  // namespace

QList<QBLAudioArrangementChannel::EditPtr> QBLAudioArrangementChannel::editsForRange(_NSDoubleRange range)
{
    const AntiClick ac = readAntiClick();
    const double Lq = quantizedLocationForLocation(range.location);
    const double Eq = quantizedLocationForLocation(range.location + range.length);
    // The difference of two rounded bounds, not the rounded length, so both ends lie on the grid.
    const double D = Eq - Lq;
    QList<EditPtr> result;
    for (const auto& edit : m_edits) {
        const Span sp(*edit);
        EditPtr copy;
        // The edit sticks out on both sides. With an edit from 0 to 10, a range from 4 to 6 and F
        // = 0.2, the copy runs from 3.9 to 6.1.
        if (sp.s < Lq && sp.e > Eq) {
            copy = edit->copy();
            copy->setAssetStart(sp.assetStartFor(Lq - ac.H, Eq + ac.H));
            copy->setLocation(Lq - ac.H);
            copy->setLength(D + ac.F);
            fadeIn(*copy, ac);
            fadeOut(*copy, ac);
        } else if (sp.s < Lq && Lq < sp.e && sp.e <= Eq) {
            // Only the start is cut, so the copy keeps the edit's own end and end fade.
            copy = edit->copy();
            copy->setAssetStart(sp.assetStartFor(Lq - ac.H, sp.e));
            copy->setLocation(Lq - ac.H);
            copy->setLength(sp.e - Lq + ac.H);
            fadeIn(*copy, ac);
        } else if (Lq <= sp.s && sp.s < Eq && sp.e > Eq) {
            copy = edit->copy();
            if (sp.reversed)
                copy->setAssetStart(sp.assetStartFor(sp.s, Eq + ac.H));
            copy->setLength(Eq - sp.s + ac.H);
            fadeOut(*copy, ac);
        } else if (sp.s >= Lq && sp.e <= Eq) {
            // Wholly inside, bounds included: copied with its own fades untouched.
            copy = edit->copy();
        }
        if (copy)
            result.append(copy);
    }
    return result;
}

void QBLAudioArrangementChannel::insertRange(_NSDoubleRange range)
{
    const AntiClick ac = readAntiClick();
    const double Lq = quantizedLocationForLocation(range.location);
    const double Eq = quantizedLocationForLocation(range.location + range.length);
    const double D = Eq - Lq;
    QList<EditPtr> seconds;
    {
        // The block ends the ripple before the second halves are inserted, so the moves are
        // announced ahead of the insertion.
        const Ripple ripple(*this);
        AssetRates rates;
        for (const auto& edit : QList<EditPtr>(m_edits)) {
            const Span sp(*edit);
            // A point at or after the start of the end fade leaves the edit whole and in place.
            // This is tested first, so it wins where the two fades meet.
            if (Lq >= sp.e - sp.ef)
                continue;
            // The point is before the edit or within its start fade, so the whole edit moves. An
            // edit from 0 to 10 with a start fade of 2 moves for an insertion at 1.5.
            if (sp.s + sp.sf >= Lq) {
                edit->setLocationAtRate(sp.s + D, rates.rateFor(*edit));
                continue;
            }
            // Copied before cutTail shortens the edit, so the second half keeps the original end
            // fade. An edit from 0 to 10 with a gap from 4 to 6 and F = 0.2 becomes 0 to 4.1 and
            // 5.9 to 12.
            auto second = edit->copy();
            second->setAssetStart(sp.assetStartFor(Lq - ac.H, sp.e));
            second->setLength(sp.len - (Lq - sp.s) + ac.H);
            second->setLocation(Eq - ac.H);
            fadeIn(*second, ac);
            cutTail(*edit, sp, Lq, ac);
            seconds.append(second);
        }
    }
    QBLAudioArrangementChannel::insertEdits(seconds, front(seconds.size()));
}

void QBLAudioArrangementChannel::removeRange(_NSDoubleRange range)
{
    // Without this, an edit across the point would be split in two.
    if (range.length == 0)
        return;
    const AntiClick ac = readAntiClick();
    const double Lq = quantizedLocationForLocation(range.location);
    const double Eq = quantizedLocationForLocation(range.location + range.length);
    QList<EditPtr> seconds, collected;
    for (const auto& edit : QList<EditPtr>(m_edits)) {
        // Most of a long lane lies after the range: skipped without its lock.
        if (edit->span().first >= Eq)
            continue;
        const Span sp(*edit);
        if (sp.s >= Eq)
            continue;
        if (sp.s >= Lq && sp.e <= Eq) {
            // Only noted here; removal waits until the loop is over.
            collected.append(edit);
        } else if (Lq <= sp.s && sp.s < Eq) {
            cutHead(*edit, sp, Eq, ac);
        } else if (sp.s < Lq && sp.e > Eq) {
            // Both cuts work from the times in sp, so cutting one piece does not disturb the
            // other.
            auto second = edit->copy();
            cutHead(*second, sp, Eq, ac);
            cutTail(*edit, sp, Lq, ac);
            seconds.append(second);
        } else if (sp.s < Lq && Lq < sp.e && sp.e <= Eq) {
            cutTail(*edit, sp, Lq, ac);
        }
    }
    // Inserting at the front shifts the indexes, so it has to come before the indexes to remove
    // are gathered.
    QBLAudioArrangementChannel::insertEdits(seconds, front(seconds.size()));
    // Equal edits share their location: only those are compared in full,
    // so a long lane is not compared with every removed edit.
    std::vector<double> starts;
    std::vector<const QBLAudioArrangementEdit*> same;
    starts.reserve(size_t(collected.size()));
    same.reserve(size_t(collected.size()));
    for (const auto& edit : collected) {
        starts.push_back(edit->span().first);
        same.push_back(edit.get());
    }
    std::sort(starts.begin(), starts.end());
    // std::less orders unrelated pointers consistently, which plain < does not promise; the search
    // below must use the same order.
    std::sort(same.begin(), same.end(), std::less<>());
    IndexSet doomed;
    for (qsizetype i = 0; i < m_edits.size(); ++i) {
        if (!std::binary_search(starts.begin(), starts.end(), m_edits[i]->span().first))
            continue;
        // The collected object itself needs no full comparison; other edits with a matching start
        // are removed too if they equal a collected one.
        if (std::binary_search(same.begin(), same.end(), m_edits[i].get(), std::less<>())) {
            doomed.addIndex(i);
            continue;
        }
        for (const auto& edit : collected)
            if (m_edits[i]->isEqual(*edit))
                doomed.addIndex(i);
    }
    QBLAudioArrangementChannel::removeEditsAtIndexes(doomed);
}

void QBLAudioArrangementChannel::deleteRange(_NSDoubleRange range)
{
    // Rounded as in removeRange, so the shift matches the width cleared there.
    const double Lq = quantizedLocationForLocation(range.location);
    const double D = quantizedLocationForLocation(range.location + range.length) - Lq;
    // An unqualified call, so a subclass's override runs here, unlike the qualified list changes
    // in the other range edits.
    removeRange(range);
    const Ripple ripple(*this);
    AssetRates rates;
    // An edit starting exactly at Lq stays. After deleting 4 to 6 with F = 0.2, a remainder
    // starting at 5.9 moves to 3.9 and crossfades with the piece ending at 4.1.
    for (const auto& edit : QList<EditPtr>(m_edits))
        if (const double start = edit->span().first; start > Lq)
            edit->setLocationAtRate(start - D, rates.rateFor(*edit));
}

void QBLAudioArrangementChannel::spliceAtLocation(double location)
{
    const AntiClick ac = readAntiClick();
    const double S = quantizedLocationForLocation(location);
    QList<EditPtr> seconds;
    for (const auto& edit : QList<EditPtr>(m_edits)) {
        const Span sp(*edit);
        // Strict on both sides: a splice exactly where a fade ends or begins leaves the edit
        // whole.
        if (!(sp.s + sp.sf < S && S < sp.e - sp.ef))
            continue;
        auto second = edit->copy();
        if (!sp.reversed) {
            second->setAssetStart(sp.a + (S - sp.s) - ac.H);
            second->setStart(S - ac.H);
        } else {
            // Reversed, the second half keeps its asset start and the first half's moves up: with
            // s = 0, e = 10, a = 2, S = 4 and H = 0.1, the first half starts at asset time 7.9.
            second->setLocation(S - ac.H);
            second->setLength(sp.e - S + ac.H);
            edit->setAssetStart(sp.a + (sp.e - S) - ac.H);
        }
        edit->setEnd(S + ac.H);
        fadeOut(*edit, ac);
        fadeIn(*second, ac);
        seconds.append(second);
    }
    // The second halves go after the existing edits, whose indexes stay as they were.
    IndexSet at;
    for (qsizetype i = 0; i < seconds.size(); ++i)
        at.addIndex(m_edits.size() + i);
    QBLAudioArrangementChannel::insertEdits(seconds, at);
}

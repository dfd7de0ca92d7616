/*
 * Gathers, per thread, notes on values that reading had to change, then parks them per document.
 * The innermost living Collector receives the notes, while Item objects on the reader's stack push
 * and pop the path that note() writes before the text. Lengths set aside with hold() stay tied to
 * their collector until they are taken or it dies. keep() and take() work on one table for the
 * whole process, keyed by the document's address.
 */
#include "project/document/ReadDamage.h"
#include "project/document/ReadDamageLengths.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeLine.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

thread_local ReadDamage::Collector* t_collector = nullptr;

// Lengths held to the time line (ReadDamageLengths), by collector.
struct HeldLength {
    const ReadDamage::Collector* collector;
    const void* object;
    ReadDamageLengths::Held held;
};
// Nested collectors share this list; the collector pointer in an entry tells whose it is.
thread_local std::vector<HeldLength> t_held;

QHash<const void*, QStringList>& kept()
{
    static QHash<const void*, QStringList> notes;
    return notes;
}

QString readDamageText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

}  // namespace

// Collectors stack: the new one takes over the thread's notes until it dies, so they must end in
// reverse order on the thread that made them.
ReadDamage::Collector::Collector() : m_outer(t_collector)
{
    t_collector = this;
}

ReadDamage::Collector::~Collector()
{
    // Without this a later collector at the same stack address would find lengths it never held.
    std::erase_if(t_held, [this](const HeldLength& h) { return h.collector == this; });
    t_collector = m_outer;
}

// The key pointer is stored, not copied, so it must outlive the item, as a string literal does.
// Index 0 is shown as 1.
ReadDamage::Item::Item(const char* key, qsizetype index, const QString& name)
{
    if (!t_collector)
        return;
    t_collector->m_items.push_back({key, index + 1, name});
    m_pushed = true;
}

ReadDamage::Item::~Item()
{
    // Pops from the current collector, so an item must end while the collector it was pushed to is
    // again the innermost.
    if (m_pushed && t_collector)
        t_collector->m_items.pop_back();
}

bool ReadDamage::collecting()
{
    return t_collector != nullptr;
}

void ReadDamage::note(const QString& what)
{
    if (!t_collector)
        return;
    QStringList path;
    for (const Collector::Item& item : t_collector->m_items) {
        // A named item goes by its name, others by their place.
        const QString key = QString::fromLatin1(item.key);
        if (!item.name.isEmpty())
            path.append(cocoaFormat(QBLLocalizedString(key + QStringLiteral("_named")), item.name));
        else
            path.append(cocoaFormat(QBLLocalizedString(key), item.number));
    }
    t_collector->m_notes.append(cocoaFormat(readDamageText("ReadDamage_note"), path.join(QStringLiteral(", ")), what));
}

QString ReadDamage::seconds(double value)
{
    if (std::isnan(value))
        return readDamageText("ReadDamage_notANumber");
    if (std::isinf(value))
        return readDamageText(value > 0 ? "ReadDamage_infinity" : "ReadDamage_minusInfinity");
    return cocoaFormat(readDamageText("ReadDamage_seconds"), QString::number(value, 'g', 6));
}

void ReadDamage::noteTime(const char* key, double saved, double read)
{
    if (!t_collector)
        return;
    const QString name = readDamageText((QByteArrayLiteral("ReadDamage_key_") + key).constData());
    // The last case is reached by exclusion: -2 is negative, NaN is not finite, and what remains
    // counts as past the time line. So call this for changed values.
    const char* reason = !std::isfinite(saved) ? "ReadDamage_notFinite"
                         : saved < 0           ? "ReadDamage_negative"
                                               : "ReadDamage_pastTimeLine";
    note(cocoaFormat(readDamageText(reason), name, seconds(saved), seconds(read)));
}

double ReadDamage::signedTime(const char* key, double saved, double fallback)
{
    // NaN fails this comparison too, and so goes on to the fallback instead of being returned.
    if (std::abs(saved) <= QBLTimeLine::end)
        return saved;
    const bool finite = std::isfinite(saved);
    const double read = finite ? std::clamp(saved, -QBLTimeLine::end, QBLTimeLine::end) : fallback;
    if (t_collector) {
        const QString name = readDamageText((QByteArrayLiteral("ReadDamage_key_") + key).constData());
        const char* reason = finite ? "ReadDamage_beyondTimeLine" : "ReadDamage_notFinite";
        note(cocoaFormat(readDamageText(reason), name, seconds(saved), seconds(read)));
    }
    return read;
}

void ReadDamageLengths::hold(const void* object, double saved, double read)
{
    if (t_collector)
        t_held.push_back({t_collector, object, {saved, read}});
}

std::optional<ReadDamageLengths::Held> ReadDamageLengths::take(const void* object)
{
    // With two entries for one object the older is taken first.
    const auto it = std::find_if(t_held.begin(), t_held.end(),
                                 [&](const HeldLength& h) { return h.collector == t_collector && h.object == object; });
    if (!t_collector || it == t_held.end())
        return std::nullopt;
    const Held held = it->held;
    t_held.erase(it);
    return held;
}

const QString ReadDamage::assetFailureKey = QStringLiteral("readFailure");

void ReadDamage::keep(const void* document, const QStringList& notes)
{
    // An empty list clears what an earlier read left, so old notes are not shown for a new read.
    if (notes.isEmpty())
        kept().remove(document);
    else
        kept().insert(document, notes);
}

QStringList ReadDamage::take(const void* document)
{
    return kept().take(document);
}

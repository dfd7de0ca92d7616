/*
 * Builds the table of channel layouts from a compiled-in property list and answers lookups on it
 * by channel count or by abbreviations. The table is loaded once, while the shared instance is
 * constructed, and the public lookups then read it under one lock. A count that has no match makes
 * a generic layout and appends it, so the table grows and later lookups of both kinds see the
 * addition. Names and abbreviations from the resource pass through QBLLocalizedString before they
 * are stored, so abbreviations are matched in their localized form.
 */
#include "project/core/QBLAudioChannelManager.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/PropertyList.h"
#include "project/core/QBLLocalizedString.h"

#include <QFile>
#include <QSet>
#include <QVariantMap>

namespace {

// Folding to a set is what makes {"L", "R"} and {"r", "l", "L"} compare equal.
QSet<QString> lowerCased(const QStringList& texts)
{
    QSet<QString> set;
    for (const QString& t : texts)
        set.insert(t.toLower());
    return set;
}

// Entries that are not dictionaries, and values of the wrong type, are
// passed over: a damaged resource leaves fewer sets.
QList<QBLAudioChannelManager::SetRef> loadSets()
{
    QList<QBLAudioChannelManager::SetRef> sets;
    // A compiled-in resource: read through Qt, which knows ":/" paths.
    QFile file(QStringLiteral(":/resources/QBLAudioChannelSets.plist"));
    // Without the resource the table starts empty, and lookups by count fall back to generic
    // layouts.
    if (!file.open(QIODevice::ReadOnly))
        return sets;
    const QVariant root = PropertyList::read(file.readAll());
    if (root.typeId() != QMetaType::QVariantList)
        return sets;
    for (const QVariant& entry : root.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = entry.toMap();
        auto set = std::make_shared<QBLAudioChannelSet>(QBLLocalizedString(map.value(QStringLiteral("name")).toString()),
                                                        map.value(QStringLiteral("identifier")).toString());
        for (const QVariant& channel : map.value(QStringLiteral("descriptions")).toList()) {
            if (channel.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap c = channel.toMap();
            set->insertObject(
                QBLAudioChannelDescription(QBLLocalizedString(c.value(QStringLiteral("name")).toString()),
                                           QBLLocalizedString(c.value(QStringLiteral("abbreviation")).toString())),
                set->countOfDescriptions());
        }
        // A set whose channel list is missing or holds no dictionaries is still added, with zero
        // channels.
        sets.append(std::move(set));
    }
    return sets;
}

}  // namespace

QBLAudioChannelManager& QBLAudioChannelManager::manager()
{
    // The language initializes a local static once even when several threads arrive together, so
    // the load in the constructor needs no lock.
    static QBLAudioChannelManager shared;
    return shared;
}

QBLAudioChannelManager::QBLAudioChannelManager() : m_sets(loadSets()) {}

QList<QBLAudioChannelManager::SetRef> QBLAudioChannelManager::sets() const
{
    std::lock_guard guard(m_lock);
    return m_sets;
}

// Search and append happen under one lock, so two threads that ask for the same unknown count get
// the same set. For 3 the new set has the identifier "3_channel" and channels abbreviated "1", "2"
// and "3"; for 0 it has no channels.
QBLAudioChannelManager::SetRef QBLAudioChannelManager::setForNumberOfChannels(uint64_t count)
{
    std::lock_guard guard(m_lock);
    for (const SetRef& set : m_sets) {
        if (uint64_t(set->countOfDescriptions()) == count)
            return set;
    }
    const qint64 n = qint64(count);
    auto set = std::make_shared<QBLAudioChannelSet>(
        cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioChannelSet_undefined")), n),
        cocoaFormat(QStringLiteral("%ld_channel"), n));
    const QString channelName = QBLLocalizedString(QStringLiteral("QBLAudioChannelDescription_name_undefined"));
    for (qint64 k = 1; k <= n; ++k)
        set->insertObject(QBLAudioChannelDescription(cocoaFormat(channelName, k), cocoaFormat(QStringLiteral("%ld"), k)),
                          set->countOfDescriptions());
    m_sets.append(set);
    return set;
}

QBLAudioChannelManager::SetRef QBLAudioChannelManager::setForChannelAbbreviations(const QStringList& abbreviations) const
{
    // Folded before the lock is taken, as it touches no shared state.
    const QSet<QString> wanted = lowerCased(abbreviations);
    std::lock_guard guard(m_lock);
    for (const SetRef& set : m_sets) {
        QStringList own;
        for (const QBLAudioChannelDescription& d : set->descriptions())
            own.append(d.abbreviation());
        if (lowerCased(own) == wanted)
            return set;
    }
    return nullptr;
}

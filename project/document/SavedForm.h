#pragma once
// Comparing the live model with the saved form it was read from, entry by
// entry, without building the maps its properties() would give: a large
// workspace is mostly edits, and building each edit's map again only to
// compare it cost a sixth of opening a document.

#include "project/document/ModelValues.h"

#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace savedform {

// Whether two values are written alike. QVariant's own equality is looser:
// it takes an integer for the equal real, or -1 for the largest unsigned.
bool writtenAlike(const QVariant& a, const QVariant& b);

// `equal`: what comparing the built map with the saved one would say.
// `alike`: also each value is written as the saved one is (meaningful only
// while `equal` holds).
struct Match {
    bool equal = true;
    bool alike = true;
};

// Takes the entries the built map would hold, each key once, then finish():
// the saved map must hold exactly those keys with equal values.
class Entries {
public:
    // Entries given in the keys' order cost the least (ModelValues::SortedLookup).
    Entries(const QVariantMap& saved, Match& match) : m_saved(saved), m_keys(saved), m_match(match) {}

    void operator()(const QString& key, const QVariant& value)
    {
        const QVariant* saved = find(key);
        if (!saved)
            return;
        if (!(*saved == value))
            m_match.equal = false;
        else if (m_match.alike && !writtenAlike(*saved, value))
            m_match.alike = false;
    }
    // A value that `compare(savedValue, match)` compares in place.
    template <class Compare>
    void nested(const QString& key, Compare&& compare)
    {
        if (const QVariant* saved = find(key))
            compare(*saved, m_match);
    }
    void finish()
    {
        if (m_count != m_saved.size())
            m_match.equal = false;
    }

private:
    const QVariant* find(const QString& key)
    {
        ++m_count;
        if (!m_match.equal)
            return nullptr;
        const QVariant* saved = m_keys.find(key);
        if (!saved)
            m_match.equal = false;
        return saved;
    }
    const QVariantMap& m_saved;
    ModelValues::SortedLookup m_keys;
    Match& m_match;
    qsizetype m_count = 0;
};

// A saved list of `count` maps, the built list's i-th compared by
// `each(i, savedMap, match)`.
template <class Each>
void listOfMaps(const QVariant& saved, qsizetype count, Match& match, Each&& each)
{
    if (saved.typeId() != QMetaType::QVariantList) {
        match.equal = false;
        return;
    }
    const auto& list = *static_cast<const QVariantList*>(saved.constData());
    if (list.size() != count) {
        match.equal = false;
        return;
    }
    for (qsizetype i = 0; i < count && match.equal; ++i) {
        if (list[i].typeId() != QMetaType::QVariantMap) {
            match.equal = false;
            return;
        }
        each(i, *static_cast<const QVariantMap*>(list[i].constData()), match);
    }
}

// Every string a saved form holds under "assetKey", at any depth: the sample
// files it plays.
void collectAssetKeys(const QVariant& value, QSet<QString>& keys);

} // namespace savedform

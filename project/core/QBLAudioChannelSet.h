/*
 * Holds the two value types from which channel layouts are built, with equality and hashing for
 * use in Qt containers. Each hash covers one of the fields its equality compares, so equal objects
 * hash alike. Nothing here locks, so a set is filled first and shared between threads only once it
 * no longer changes.
 */
#pragma once
// Named channel layouts: a set (stereo, 5.1, ...) is an ordered list of
// channel descriptions, each with a name and a short abbreviation.

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <memory>

class QBLAudioChannelDescription {
public:
    QBLAudioChannelDescription() = default;
    QBLAudioChannelDescription(const QString& name, const QString& abbreviation)
        : m_name(name), m_abbreviation(abbreviation)
    {
    }
    static QBLAudioChannelDescription descriptionWithName(const QString& name, const QString& abbreviation)
    {
        return QBLAudioChannelDescription(name, abbreviation);
    }

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString abbreviation() const { return m_abbreviation; }
    void setAbbreviation(const QString& abbreviation) { m_abbreviation = abbreviation; }

    friend bool operator==(const QBLAudioChannelDescription& a, const QBLAudioChannelDescription& b)
    {
        return a.m_name == b.m_name && a.m_abbreviation == b.m_abbreviation;
    }
    // Channels that share a name but differ in abbreviation get the same hash and are told apart
    // by the equality above.
    friend size_t qHash(const QBLAudioChannelDescription& d, size_t seed = 0) { return qHash(d.m_name, seed); }

private:
    QString m_name;
    QString m_abbreviation;
};

class QBLAudioChannelSet {
public:
    QBLAudioChannelSet() = default;
    QBLAudioChannelSet(const QString& name, const QString& identifier) : m_name(name), m_identifier(identifier) {}
    // The pointer is to a mutable set, so channels can still be inserted; it converts to the
    // pointer to const that QBLAudioChannelManager hands out.
    static std::shared_ptr<QBLAudioChannelSet> setWithName(const QString& name, const QString& identifier)
    {
        return std::make_shared<QBLAudioChannelSet>(name, identifier);
    }

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }

    // The channels in order.
    const QList<QBLAudioChannelDescription>& descriptions() const { return m_descriptions; }
    qsizetype countOfDescriptions() const { return m_descriptions.size(); }
    // The index must lie in [0, countOfDescriptions()). The reference points into the list, so an
    // insertion can leave it dangling.
    const QBLAudioChannelDescription& objectInDescriptionsAtIndex(qsizetype index) const
    {
        return m_descriptions.at(index);
    }
    // An index equal to countOfDescriptions() appends, which is how the manager keeps channels in
    // order; a lower one moves the later channels up by one.
    void insertObject(const QBLAudioChannelDescription& description, qsizetype index)
    {
        m_descriptions.insert(index, description);
    }

    // Equal by name and identifier; the channels are not compared.
    friend bool operator==(const QBLAudioChannelSet& a, const QBLAudioChannelSet& b)
    {
        return a.m_name == b.m_name && a.m_identifier == b.m_identifier;
    }
    // Changing the identifier changes the hash, so it must not be done to a set that is in use as
    // a hash key.
    friend size_t qHash(const QBLAudioChannelSet& s, size_t seed = 0) { return qHash(s.m_identifier, seed); }

private:
    QString m_name;
    QString m_identifier;
    QList<QBLAudioChannelDescription> m_descriptions;
};

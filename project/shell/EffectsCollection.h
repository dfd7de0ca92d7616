#pragma once
// A loaded effects collection (one row of the effects database's collection
// table with its effects) and one of its effects. The four editable keys
// signal their changes; the database writes the row back on each.

#include "platform/scripting/ScriptableObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class Effect;
class IndexSet;
class Layer;

class EffectsCollectionEffect {
public:
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    QString manufacturer() const { return m_manufacturer; }
    void setManufacturer(const QString& manufacturer) { m_manufacturer = manufacturer; }
    bool isMissing() const { return m_missing; }
    void setMissing(bool missing) { m_missing = missing; }
    // An Effect's settings dictionary; empty when its archive does not decode.
    QVariantMap settings() const;
    void setSettings(const QVariantMap& settings)
    {
        m_settings = settings;
        m_archive.reset();
    }
    // The settings as archived, decoded when first asked for: most of a
    // large database's are never read in a run.
    void setArchivedSettings(const QByteArray& archive)
    {
        m_settings.clear();
        m_archive = archive;
    }
    // Why the effect cannot be used (a plug-in found that this host cannot
    // run); empty for one that can.
    QString unavailableReason() const { return m_unavailableReason; }
    void setUnavailableReason(const QString& reason) { m_unavailableReason = reason; }
    bool isAvailable() const { return m_unavailableReason.isEmpty(); }

private:
    QString m_title;
    QString m_unavailableReason;
    QString m_manufacturer;
    bool m_missing = false;
    mutable QVariantMap m_settings;
    mutable std::optional<QByteArray> m_archive;
};

using EffectsCollectionEffectPtr = std::shared_ptr<EffectsCollectionEffect>;

class EffectsCollection : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
    Q_PROPERTY(bool favorite READ isFavorite WRITE setFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(QDateTime lastUsed READ lastUsed WRITE setLastUsed NOTIFY lastUsedChanged)
    Q_PROPERTY(bool builtIn READ isBuiltIn CONSTANT)
    Q_PROPERTY(bool custom READ isCustom CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY nameChanged)
public:
    QBL_CLASS(EffectsCollection)

    // A row ID: 64 bits, as SQLite gives it.
    qint64 collectionID() const { return m_collectionID; }
    void setCollectionID(qint64 collectionID) { m_collectionID = collectionID; }

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString category() const { return m_category; }
    void setCategory(const QString& category);
    bool isFavorite() const { return m_favorite; }
    void setFavorite(bool favorite);
    // Invalid when never used.
    QDateTime lastUsed() const { return m_lastUsed; }
    void setLastUsed(const QDateTime& lastUsed);
    bool isBuiltIn() const { return m_builtIn; }
    void setBuiltIn(bool builtIn) { m_builtIn = builtIn; }
    bool isCustom() const { return m_custom; }
    void setCustom(bool custom) { m_custom = custom; }

    // effects (to-many)
    QList<EffectsCollectionEffectPtr> effects() const { return m_effects; }
    qsizetype countOfEffects() const { return m_effects.size(); }
    EffectsCollectionEffectPtr objectInEffectsAtIndex(qsizetype index) const { return m_effects.value(index); }
    qsizetype indexOfObjectInEffects(const EffectsCollectionEffect* effect) const;
    void insertEffects(const QList<EffectsCollectionEffectPtr>& effects, const IndexSet& indexes);
    void removeEffectsAtIndexes(const IndexSet& indexes);

    // Derived values.
    QString title() const { return m_name; }
    // Whether one of its effects can be used.
    bool isAvailable() const;
    // Its effects' reasons, a line each; empty when all can be used.
    QString unavailableReason() const;
    bool hasMissingEffects() const;
    QStringList manufacturers() const;
    // Empty for a collection without effects.
    QString firstManufacturer() const;

    // The "add" script command: new effects made from the settings, appended
    // to the layer in order (undoable); none of them when one cannot be made,
    // with the script error text.
    bool addToLayer(const std::shared_ptr<Layer>& layer, QList<std::shared_ptr<Effect>>* added,
                    QString* errorString) const;
    static constexpr int addErrorNumber = 1201;

signals:
    void nameChanged();
    void categoryChanged();
    void favoriteChanged();
    void lastUsedChanged();

private:
    qint64 m_collectionID = 0;
    QString m_name;
    QString m_category;
    bool m_builtIn = false;
    bool m_custom = false;
    bool m_favorite = false;
    QDateTime m_lastUsed;
    QList<EffectsCollectionEffectPtr> m_effects;
};

using EffectsCollectionPtr = std::shared_ptr<EffectsCollection>;

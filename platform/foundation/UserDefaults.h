#pragma once
// User defaults: values stored in a QSettings file over a registration layer.
// Registered values answer reads but are never written. Each stored value is
// kept as its XML property-list text (the part inside <plist>), so bool, integer, real, string, date,
// data, array and dictionary values (nested ones too) come back with their
// types after a reload. Every value, stored or registered, is normalised to
// the types a reload gives (int -> qint64, QStringList -> QVariantList, ...),
// so a key reads with the same type before and after a restart.
//
// Thread-safe. Observers of a key hear every change of the value a read would
// give (set, remove, a registered default changed while nothing is stored),
// on the thread that made the change, without any lock held.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

class QSettings;
template <class Filter, class... Args>
class ObserverSet;

class UserDefaults {
public:
    using Observer = std::function<void(const QString& key, const QVariant& newValue)>;

    // The user's defaults: "Sonavel/Sonavel.conf" in the XDG config folder.
    static UserDefaults& standard();
    // Defaults kept in the given settings file (tests, tools).
    explicit UserDefaults(const QString& settingsPath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Adds to (or replaces keys of) the registration layer.
    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant value(const QString& key) const;
    // Numbers and the strings "YES"/"true"/non-zero numbers count as true.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    // Strings, and numbers as text; null otherwise.
    QString stringForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;

    // Stores the value even when it equals the registered default. An invalid
    // value removes the key; a value that is no property-list value is refused
    // (false) and nothing changes.
    bool setValue(const QString& key, const QVariant& value);
    void removeValue(const QString& key);
    // Writes pending changes to disk; false when the file cannot be written.
    bool synchronize();

    int addObserver(const QString& key, Observer observer);
    // Once it returns, the observer is not called again, nor running elsewhere.
    void removeObserver(int id);

private:
    UserDefaults(std::unique_ptr<QSettings> settings);
    QVariant valueLocked(const QString& key) const;
    void notify(const QString& key, const QVariant& newValue);

    mutable std::mutex m_lock;
    std::unique_ptr<QSettings> m_settings;
    QHash<QString, QVariant> m_stored;      // decoded copy of the file's values
    QHash<QString, QVariant> m_registered;
    std::unique_ptr<ObserverSet<QString, const QString&, const QVariant&>> m_observers;
};

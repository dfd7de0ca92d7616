#pragma once
// User defaults a test changes, itself or through the windows it drives, for
// one scope: the scope's end puts each key back as a read found it, also when
// a failed assertion leaves the test early, so later tests in the process
// read the values they expect whatever order they run in.

#include "platform/foundation/UserDefaults.h"

#include <QHash>
#include <QStringList>
#include <QVariant>

class ScopedDefaults {
public:
    // `keys`: those the test's actions write without the test naming them.
    explicit ScopedDefaults(const QStringList& keys = {})
    {
        for (const QString& key : keys)
            keep(key);
    }
    ~ScopedDefaults()
    {
        UserDefaults& defaults = UserDefaults::standard();
        for (auto it = m_previous.cbegin(); it != m_previous.cend(); ++it) {
            // Nothing stored again unless the read differed from the registered value.
            defaults.removeValue(it.key());
            if (defaults.value(it.key()) != it.value())
                defaults.setValue(it.key(), it.value());
        }
    }
    ScopedDefaults(const ScopedDefaults&) = delete;
    ScopedDefaults& operator=(const ScopedDefaults&) = delete;

    void set(const QString& key, const QVariant& value)
    {
        keep(key);
        UserDefaults::standard().setValue(key, value);
    }
    void keep(const QString& key)
    {
        if (!m_previous.contains(key))
            m_previous.insert(key, UserDefaults::standard().value(key));
    }

private:
    QHash<QString, QVariant> m_previous;
};

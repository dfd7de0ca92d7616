#pragma once
// Account secrets (tokens) in the desktop's Secret Service, through
// qtkeychain (libsecret, never its plain-text fallback). Without a service
// they are kept in memory for this run only, said once in the log. Never in
// user defaults or any other file of ours. Main thread; callbacks arrive
// there.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace servicesnetwork {
class Module;
}

class SecretStore : public QObject {
    Q_OBJECT
public:
    static SecretStore& shared();
    // `service` names the keyring entries ("Sonavel").
    explicit SecretStore(const QString& service = QStringLiteral("Sonavel"));

    using ReadDone = std::function<void(std::optional<QByteArray>)>;
    using Done = std::function<void(bool stored)>;
    void read(const QString& key, ReadDone done);
    void write(const QString& key, const QByteArray& secret, Done done = {});
    void remove(const QString& key, Done done = {});

    // Loads the keyring and connects its session bus on a pool thread (the
    // first use does when nothing did before): reads and writes asked for
    // meanwhile wait for it without holding up the main thread. Without a
    // bus the store keeps secrets in memory, as when the keyring says it has
    // no service.
    void prepareInBackground();

    // True once the Secret Service was found missing (or forced by tests).
    bool isMemoryOnly() const { return m_memoryOnly; }
    void setMemoryOnly();

private:
    void fallBack(const QString& reason);
    servicesnetwork::Module* keyring();
    // True when `work` waits for the keyring's preparation (started now if
    // it was not).
    bool waitsForKeyring(std::function<void()> work);
    void prepared(const QString& noBus);

    QString m_service;
    bool m_memoryOnly = false;
    enum class Keyring { Unprepared, Preparing, Prepared };
    Keyring m_keyring = Keyring::Unprepared;
    std::vector<std::function<void()>> m_waiting;
    QHash<QString, QByteArray> m_memory;
};

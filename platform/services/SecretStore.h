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
#include <future>
#include <optional>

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

    // Loads the keyring and connects its session bus on a pool thread, so
    // that the first secret read or written does not wait for them; without
    // a bus the store keeps secrets in memory, as when the keyring says it
    // has no service. The first use waits for what is left of it.
    void prepareInBackground();

    // True once the Secret Service was found missing (or forced by tests).
    bool isMemoryOnly() const { return m_memoryOnly; }
    void setMemoryOnly();

private:
    void fallBack(const QString& reason);
    servicesnetwork::Module* keyring();

    QString m_service;
    bool m_memoryOnly = false;
    // The keyring's preparation: empty, or the reason there is no bus.
    std::shared_future<QString> m_prepared;
    QHash<QString, QByteArray> m_memory;
};

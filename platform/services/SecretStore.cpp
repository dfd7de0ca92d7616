/*
 * Reads, writes and removes account secrets in the desktop keyring, or in a map in memory once the
 * keyring has proved unavailable. A request made before the keyring is prepared is parked as a
 * closure that calls the same method again, and prepared replays the parked ones on the main
 * thread. After that each request goes to the network module, or to memory when m_memoryOnly is
 * set. That flag is never cleared, so the switch to memory holds for the life of the store.
 */
#include "platform/services/SecretStore.h"

#include "platform/foundation/MainThread.h"
#include "platform/services/ServicesNetwork.h"

#include <QDebug>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <utility>

using servicesnetwork::SecretOutcome;

SecretStore& SecretStore::shared()
{
    static SecretStore* store = new SecretStore;
    return *store;
}

SecretStore::SecretStore(const QString& service) : m_service(service) {}

void SecretStore::prepareInBackground()
{
    if (m_memoryOnly || m_keyring != Keyring::Unprepared)
        return;
    m_keyring = Keyring::Preparing;
    // Read on the main thread only: the store may be gone by the answer.
    auto store = std::make_shared<QPointer<SecretStore>>(this);
    // The job must not touch the store's members, as it runs on a pool thread and the store may be
    // destroyed meanwhile; it carries only the shared pointer along.
    QThreadPool::globalInstance()->start([store] {
        QString failure;
        servicesnetwork::Module* network = servicesnetwork::module();
        // An empty text tells prepared that the bus is fine, so a failure without a message gets
        // one here. A module that did not load also arrives as empty: the first replayed request
        // then finds that out in keyring, which falls back with the reason.
        if (network && !network->prepareKeyring(&failure) && failure.isEmpty())
            failure = QStringLiteral("no session bus");
        dispatchToMainThread([store, failure] {
            if (SecretStore* self = store->data())
                self->prepared(failure);
        });
    });
}

void SecretStore::prepared(const QString& noBus)
{
    // Set before the replay, or waitsForKeyring would park each request again.
    m_keyring = Keyring::Prepared;
    // Each job would try to start a bus again, a process each time.
    if (!noBus.isEmpty())
        fallBack(noBus);
    // Replayed in the order they were asked for, so a write followed by a read of the same key is
    // also started in that order.
    for (const auto& work : std::exchange(m_waiting, {}))
        work();
}

// A caller must return at once on true, because work will repeat its whole call later. False means
// that it can carry on now, either with the keyring or in memory.
bool SecretStore::waitsForKeyring(std::function<void()> work)
{
    if (m_memoryOnly || m_keyring == Keyring::Prepared)
        return false;
    prepareInBackground();
    m_waiting.push_back(std::move(work));
    return true;
}

void SecretStore::setMemoryOnly()
{
    m_memoryOnly = true;
}

void SecretStore::fallBack(const QString& reason)
{
    // Keeps the warning to one per store, however many requests fail. setMemoryOnly sets the flag
    // without a warning.
    if (m_memoryOnly)
        return;
    m_memoryOnly = true;
    qWarning().noquote() << QStringLiteral("No Secret Service (%1): account sign-ins last until the program quits").arg(reason);
}

// The keyring's module, or null after falling back to memory when it cannot
// be loaded (as when there is no Secret Service).
servicesnetwork::Module* SecretStore::keyring()
{
    QString failure;
    servicesnetwork::Module* network = servicesnetwork::module(&failure);
    if (!network) {
        fallBack(QStringLiteral("the keyring library could not be loaded: %1").arg(failure));
        return nullptr;
    }
    return network;
}

void SecretStore::read(const QString& key, ReadDone done)
{
    if (waitsForKeyring([this, key, done] { read(key, done); }))
        return;
    // keyring may itself fall back, so a null module covers both a store already in memory and one
    // that has just switched.
    servicesnetwork::Module* network = m_memoryOnly ? nullptr : keyring();
    if (!network) {
        // The map is searched when the timer fires, not when read is called, so a write to memory
        // made in between is seen.
        QTimer::singleShot(0, this, [this, key, done] {
            const auto it = m_memory.constFind(key);
            done(it == m_memory.constEnd() ? std::nullopt : std::optional<QByteArray>(*it));
        });
        return;
    }
    network->readSecret(this, m_service, key,
                        [this, key, done](SecretOutcome outcome, const QString& text, const QString& errorString) {
                            if (outcome == SecretOutcome::Ok) {
                                done(text.toUtf8());
                                return;
                            }
                            if (outcome == SecretOutcome::MissingService) {
                                // The flag set by fallBack sends the repeated call to the memory
                                // branch, so this happens once per request and cannot loop.
                                // Secrets kept only in the keyring are not in the map, and such a
                                // read gives nothing.
                                fallBack(errorString);
                                read(key, done);
                                return;
                            }
                            // A key that is not there and a keyring that failed in another way
                            // look the same to the caller.
                            done(std::nullopt);
                        });
}

void SecretStore::write(const QString& key, const QByteArray& secret, Done done)
{
    if (waitsForKeyring([this, key, secret, done] { write(key, secret, done); }))
        return;
    servicesnetwork::Module* network = m_memoryOnly ? nullptr : keyring();
    if (!network) {
        // Stored at once, replacing an earlier value for the key; only the callback waits for the
        // next turn.
        m_memory.insert(key, secret);
        if (done)
            QTimer::singleShot(0, this, [done] { done(true); });
        return;
    }
    // As text: readable by secret-tool.
    network->writeSecret(this, m_service, key, QString::fromUtf8(secret),
                         [this, key, secret, done](SecretOutcome outcome, const QString&, const QString& errorString) {
                             if (outcome == SecretOutcome::Ok) {
                                 if (done)
                                     done(true);
                                 return;
                             }
                             if (outcome == SecretOutcome::MissingService) {
                                 fallBack(errorString);
                                 write(key, secret, done);
                                 return;
                             }
                             // Other failures do not switch to memory: the secret is not kept by
                             // the store, and done gets false.
                             qWarning("The Secret Service refused to keep an account secret");
                             if (done)
                                 done(false);
                         });
}

void SecretStore::remove(const QString& key, Done done)
{
    // Clears the memory copy even while the keyring is being prepared. If a write to this key is
    // parked ahead of the removal, the replayed call comes after it and clears what that write put
    // in memory.
    m_memory.remove(key);
    if (waitsForKeyring([this, key, done] { remove(key, done); }))
        return;
    servicesnetwork::Module* network = m_memoryOnly ? nullptr : keyring();
    if (!network) {
        if (done)
            QTimer::singleShot(0, this, [done] { done(true); });
        return;
    }
    network->removeSecret(this, m_service, key, [done](SecretOutcome outcome, const QString&, const QString&) {
        // A key that was not in the keyring counts as removed, matching the memory branch, which
        // reports success whether or not the key existed.
        if (done)
            done(outcome == SecretOutcome::Ok || outcome == SecretOutcome::NotFound);
    });
}

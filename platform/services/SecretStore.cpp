#include "platform/services/SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QDebug>
#include <QTimer>

namespace {

// Errors that say there is no usable service at all (as opposed to a
// missing entry or a refusal by the user).
bool isMissingService(QKeychain::Error error)
{
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
        || error == QKeychain::OtherError;
}

}  // namespace

SecretStore& SecretStore::shared()
{
    static SecretStore* store = new SecretStore;
    return *store;
}

SecretStore::SecretStore(const QString& service) : m_service(service) {}

void SecretStore::setMemoryOnly()
{
    m_memoryOnly = true;
}

void SecretStore::fallBack(const QString& reason)
{
    if (m_memoryOnly)
        return;
    m_memoryOnly = true;
    qWarning().noquote() << QStringLiteral("No Secret Service (%1): account sign-ins last until the program quits").arg(reason);
}

void SecretStore::read(const QString& key, ReadDone done)
{
    if (m_memoryOnly) {
        QTimer::singleShot(0, this, [this, key, done] {
            const auto it = m_memory.constFind(key);
            done(it == m_memory.constEnd() ? std::nullopt : std::optional<QByteArray>(*it));
        });
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key, done] {
        if (job->error() == QKeychain::NoError) {
            done(job->textData().toUtf8());
            return;
        }
        if (isMissingService(job->error())) {
            fallBack(job->errorString());
            read(key, done);
            return;
        }
        done(std::nullopt);
    });
    job->start();
}

void SecretStore::write(const QString& key, const QByteArray& secret, Done done)
{
    if (m_memoryOnly) {
        m_memory.insert(key, secret);
        if (done)
            QTimer::singleShot(0, this, [done] { done(true); });
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(m_service, this);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(QString::fromUtf8(secret));  // readable by secret-tool
    connect(job, &QKeychain::Job::finished, this, [this, job, key, secret, done] {
        if (job->error() == QKeychain::NoError) {
            if (done)
                done(true);
            return;
        }
        if (isMissingService(job->error())) {
            fallBack(job->errorString());
            write(key, secret, done);
            return;
        }
        qWarning("The Secret Service refused to keep an account secret");
        if (done)
            done(false);
    });
    job->start();
}

void SecretStore::remove(const QString& key, Done done)
{
    m_memory.remove(key);
    if (m_memoryOnly) {
        if (done)
            QTimer::singleShot(0, this, [done] { done(true); });
        return;
    }
    auto* job = new QKeychain::DeletePasswordJob(m_service, this);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [job, done] {
        if (done)
            done(job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
    });
    job->start();
}

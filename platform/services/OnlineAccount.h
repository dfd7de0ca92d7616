#pragma once
// What the SoundCloud and Dropbox clients share: the account's tokens (kept
// in the SecretStore, read once at configuration), the sign-in through an
// OAuthBroker, and a notification on the main thread whenever the account
// appears or goes. Main thread.

#include "platform/services/HttpClient.h"
#include "platform/services/OAuthBroker.h"
#include "platform/services/SecretStore.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class OnlineAccount : public QObject {
    Q_OBJECT
public:
    OnlineAccount(QString secretKey, QString notificationName, HttpClient& http, SecretStore& secrets);

    // Reads the stored account; the notification follows when one is found.
    void configure(const OAuthConfig& config);
    bool isConfigured() const { return !m_broker.config().clientId.isEmpty(); }
    // Runs `f` once the stored account has been read (at once when it has).
    void whenLoaded(std::function<void()> f);
    bool isLoaded() const { return m_loaded; }

    bool hasAccount() const { return m_tokens.has_value(); }
    // Starts a sign-in; `done(true)` once an account is stored.
    void requestAccess(std::function<void(bool linked)> done = {});
    // Forgets the account here and in the keyring.
    void removeAccess();

    OAuthBroker& broker() { return m_broker; }
    const QString& notificationName() const { return m_notificationName; }

protected:
    QString accessToken() const { return m_tokens ? m_tokens->accessToken : QString(); }
    HttpClient& http() { return m_http; }

private:
    void setTokens(std::optional<OAuthTokens> tokens);

    QString m_secretKey;
    QString m_notificationName;
    HttpClient& m_http;
    SecretStore& m_secrets;
    OAuthBroker m_broker;
    std::optional<OAuthTokens> m_tokens;
    bool m_loaded = false;
    int m_generation = 0;
    QList<std::function<void()>> m_whenLoaded;
};

// A JSON object as an HTTP header value: non-ASCII characters escaped, so
// the header stays ASCII.
QByteArray asciiJson(const QJsonObject& object);

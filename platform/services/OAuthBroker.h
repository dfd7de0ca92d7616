#pragma once
// OAuth 2 authorization-code sign-in with PKCE (S256) and a random state,
// returning through "sonavel://oauth". The browser is opened through a
// replaceable opener. A pending request completes only through a redirect
// carrying its state, at most once, and expires after ten minutes. Main
// thread.

#include "platform/foundation/PlatformError.h"
#include "platform/services/HttpClient.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

struct OAuthConfig {
    QUrl authorizeURL;
    QUrl tokenURL;
    QString clientId;
    QString clientSecret;  // sent with the code when set
    QString redirectURI = QStringLiteral("sonavel://oauth");
    QList<QPair<QString, QString>> extraParameters;  // added to the authorization URL
};

struct OAuthTokens {
    QString accessToken;
    QString refreshToken;
    // From a token endpoint's JSON reply: "access_token" a non-empty string,
    // "refresh_token" a string when present.
    static std::optional<OAuthTokens> fromReply(const QByteArray& body, PlatformError* error = nullptr);
    QByteArray serialized() const;
    static std::optional<OAuthTokens> deserialized(const QByteArray& data);
};

class OAuthBroker : public QObject {
    Q_OBJECT
public:
    explicit OAuthBroker(HttpClient& http = HttpClient::shared());
    ~OAuthBroker() override;

    void setConfig(const OAuthConfig& config) { m_config = config; }
    const OAuthConfig& config() const { return m_config; }

    // Opens an address in the user's browser (default: QDesktopServices);
    // gives back the one it replaces.
    using Opener = std::function<bool(const QUrl&)>;
    static Opener setOpener(Opener opener);

    using Done = std::function<void(std::optional<OAuthTokens>, const PlatformError&)>;
    // Starts a sign-in, replacing a pending one (which ends without tokens).
    // `done` runs once: with the tokens, or without after a refusal, an
    // expiry, a failed exchange or a missing configuration.
    void requestAccess(Done done);
    bool hasPendingRequest() const { return m_pending.has_value(); }

    // True when the redirect belongs to this broker's pending request (its
    // state), which it then consumes.
    bool handleRedirect(const QUrl& url);
    // Hands a "sonavel://oauth" URL to whichever living broker it belongs.
    static bool dispatchRedirect(const QUrl& url);

    // Tests: how long a request stays pending.
    void setLifetime(int milliseconds) { m_lifetimeMs = milliseconds; }

    // S256 of a verifier, base64url without padding.
    static QByteArray challengeForVerifier(const QByteArray& verifier);

private:
    struct Pending {
        QByteArray state;
        QByteArray verifier;
        QDateTime expires;
        Done done;
    };
    void finish(std::optional<OAuthTokens> tokens, const PlatformError& error);
    void exchange(const QString& code, Pending pending);

    HttpClient& m_http;
    OAuthConfig m_config;
    std::optional<Pending> m_pending;
    QTimer m_expiry;
    int m_lifetimeMs = 10 * 60 * 1000;
};

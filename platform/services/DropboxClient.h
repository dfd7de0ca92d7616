#pragma once
// The Dropbox client: the linked account (OnlineAccount), its display name,
// and uploads into the app folder that never overwrite ("add" with
// renaming); files above the session threshold go up in chunks through an
// upload session. Addresses and the app key and secret come from the
// settings. Main thread.

#include "platform/services/OnlineAccount.h"

class UserDefaults;

class DropboxClient : public OnlineAccount {
    Q_OBJECT
public:
    static constexpr const char* AuthenticationDidChangeNotification = "DropboxAuthenticationDidChange";

    static DropboxClient& shared();
    DropboxClient(HttpClient& http = HttpClient::shared(), SecretStore& secrets = SecretStore::shared());

    // "dropboxAppKey", "dropboxAppSecret", "dropboxAPIURL" (default
    // https://api.dropboxapi.com), "dropboxContentURL" (default
    // https://content.dropboxapi.com), "dropboxAuthURL" (default
    // https://www.dropbox.com).
    void configureFromDefaults(const UserDefaults& defaults);
    void configure(const OAuthConfig& config, const QUrl& apiBase, const QUrl& contentBase);

    bool isLinked() const { return hasAccount(); }
    void unlinkAll() { removeAccess(); }

    // The account's display name; none when the request fails.
    void loadAccountName(std::function<void(std::optional<QString>)> done);
    static std::optional<QString> accountName(const QByteArray& body);

    // Uploads a local file to `dropboxPath` ("/name"); progress as a fraction.
    void upload(const QString& localPath, const QString& dropboxPath, std::function<void(double)> progress,
                std::function<void(const PlatformError&)> done);
    // Tests: the size above which a session is used, and its chunk size.
    void setSessionLimits(qint64 threshold, qint64 chunk)
    {
        m_sessionThreshold = threshold;
        m_chunk = chunk;
    }
    // A session-start reply's "session_id"; none when missing or not text.
    static std::optional<QString> sessionId(const QByteArray& body);

private:
    struct Session;
    void sendChunk(const std::shared_ptr<Session>& session);
    QUrl m_apiBase;
    QUrl m_contentBase;
    qint64 m_sessionThreshold = 128 << 20;
    qint64 m_chunk = 8 << 20;
};

#pragma once
// The SoundCloud client: the account (OnlineAccount), its name from
// "/me.json" and track uploads to "/tracks" as a streamed multipart form.
// Addresses and the client id and secret come from the settings. Main
// thread.

#include "platform/services/OnlineAccount.h"

#include <QVariantMap>

class UserDefaults;

class SoundCloudClient : public OnlineAccount {
    Q_OBJECT
public:
    static constexpr const char* AccountDidChangeNotification = "SoundCloudAccountDidChange";

    static SoundCloudClient& shared();
    SoundCloudClient(HttpClient& http = HttpClient::shared(), SecretStore& secrets = SecretStore::shared());

    // "soundCloudClientID", "soundCloudClientSecret", "soundCloudAPIURL"
    // (default https://api.soundcloud.com), "soundCloudAuthURL" (default
    // https://secure.soundcloud.com: "/authorize", "/oauth/token").
    void configureFromDefaults(const UserDefaults& defaults);
    void configure(const OAuthConfig& config, const QUrl& apiBase);

    // The account's name: "full_name", else "username"; none when neither
    // is a non-empty string or the request fails.
    void loadAccountName(std::function<void(std::optional<QString>)> done);
    static std::optional<QString> accountName(const QByteArray& body);

    // POSTs the form fields to "/tracks"; a QUrl value (a local file) is sent
    // as that file's contents, streamed. `done` with a null error on success.
    void uploadTrack(const QVariantMap& fields, std::function<void(qint64 sent, qint64 total)> progress,
                     std::function<void(const PlatformError&)> done);

private:
    QUrl apiURL(const QString& path) const;
    QUrl m_apiBase;
};

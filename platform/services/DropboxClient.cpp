/*
 * Links a Dropbox account through OAuth, reads its display name and sends local files to it. A
 * file up to the threshold goes as one request with the file as its body; a larger one is read
 * piece by piece, and each successful reply triggers the next piece. A shared Session carries the
 * file, offset, session id and callbacks from one reply to the next. The addresses must be
 * configured before a request is made, because request URLs are built from the two stored bases.
 */
#include "platform/services/DropboxClient.h"

#include "platform/foundation/UserDefaults.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace {

// A missing setting and one set to empty text both give the fallback.
QUrl setting(const UserDefaults& defaults, const QString& key, const char* fallback)
{
    const QString value = defaults.stringForKey(key);
    return QUrl(value.isEmpty() ? QString::fromLatin1(fallback) : value);
}

QUrl joined(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString basePath = url.path();
    // Trailing slashes are cut because `path` brings its own: a base path of "/proxy/" with
    // "/oauth2/token" gives "/proxy/oauth2/token".
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

// Shared by the single request and the session's finish, so both treat a name that is already
// taken alike: the existing file stays and the new one is renamed.
QJsonObject commitInfo(const QString& path)
{
    return {{QStringLiteral("path"), path},
            {QStringLiteral("mode"), QStringLiteral("add")},
            {QStringLiteral("autorename"), true},
            {QStringLiteral("mute"), false}};
}

}  // namespace

struct DropboxClient::Session {
    std::unique_ptr<QFile> file;
    QString path;
    qint64 size = 0;
    // Bytes the server has confirmed; it moves only after a successful reply.
    qint64 offset = 0;
    // Empty until the start reply arrives, which is how sendChunk knows that a session still has
    // to be opened.
    QString id;
    std::function<void(double)> progress;
    std::function<void(const PlatformError&)> done;
};

DropboxClient& DropboxClient::shared()
{
    // Allocated and never deleted, so no destructor runs during static teardown at exit.
    static DropboxClient* client = new DropboxClient;
    return *client;
}

DropboxClient::DropboxClient(HttpClient& http, SecretStore& secrets)
    : OnlineAccount(QStringLiteral("dropbox"), QString::fromLatin1(AuthenticationDidChangeNotification), http, secrets)
{
}

void DropboxClient::configureFromDefaults(const UserDefaults& defaults)
{
    const QUrl api = setting(defaults, QStringLiteral("dropboxAPIURL"), "https://api.dropboxapi.com");
    const QUrl auth = setting(defaults, QStringLiteral("dropboxAuthURL"), "https://www.dropbox.com");
    OAuthConfig config;
    config.authorizeURL = joined(auth, QStringLiteral("/oauth2/authorize"));
    config.tokenURL = joined(api, QStringLiteral("/oauth2/token"));
    config.clientId = defaults.stringForKey(QStringLiteral("dropboxAppKey"));
    config.clientSecret = defaults.stringForKey(QStringLiteral("dropboxAppSecret"));
    // Offline access makes Dropbox issue a refresh token along with the short-lived access token.
    config.extraParameters = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
    configure(config, api, setting(defaults, QStringLiteral("dropboxContentURL"), "https://content.dropboxapi.com"));
}

void DropboxClient::configure(const OAuthConfig& config, const QUrl& apiBase, const QUrl& contentBase)
{
    m_apiBase = apiBase;
    m_contentBase = contentBase;
    // The qualified name is needed because this three-argument overload hides the base's
    // configure.
    OnlineAccount::configure(config);
}

std::optional<QString> DropboxClient::accountName(const QByteArray& body)
{
    const auto object = HttpClient::jsonObject(body);
    if (!object)
        return std::nullopt;
    const QJsonValue name = object->value(QLatin1String("name"));
    if (!name.isObject())
        return std::nullopt;
    const QJsonValue display = name.toObject().value(QLatin1String("display_name"));
    // A name of blanks counts as none; a usable name is returned as received, untrimmed.
    if (!display.isString() || display.toString().trimmed().isEmpty())
        return std::nullopt;
    return display.toString();
}

std::optional<QString> DropboxClient::sessionId(const QByteArray& body)
{
    const auto object = HttpClient::jsonObject(body);
    if (!object)
        return std::nullopt;
    const QJsonValue id = object->value(QLatin1String("session_id"));
    // The id is sent back in the header of each later request of the session, so an empty or
    // oversized one is refused here.
    if (!id.isString() || id.toString().isEmpty() || id.toString().size() > 1024)
        return std::nullopt;
    return id.toString();
}

void DropboxClient::loadAccountName(std::function<void(std::optional<QString>)> done)
{
    if (!isLinked()) {
        // Deferred to the event loop so that `done` does not run before this method returns. The
        // timer is bound to this object, so it is dropped if the client is destroyed first.
        QTimer::singleShot(0, this, [done] { done(std::nullopt); });
        return;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = joined(m_apiBase, QStringLiteral("/2/users/get_current_account"));
    request.headers = {{"Authorization", "Bearer " + accessToken().toUtf8()}};
    // The callback captures only `done` and uses static helpers, so it does not depend on the
    // client still existing.
    http().send(std::move(request), [done](const HttpReply& reply) {
        done(reply.error.isNull() ? accountName(reply.body) : std::nullopt);
    });
}

void DropboxClient::upload(const QString& localPath, const QString& dropboxPath, std::function<void(double)> progress,
                           std::function<void(const PlatformError&)> done)
{
    // Holds its own copy of `done`, which is moved into the session further down. Early failures
    // are reported from the event loop, as in loadAccountName.
    auto fail = [this, done](const QString& text) {
        QTimer::singleShot(0, this, [done, text] { done(HttpClient::makeError(HttpClientErrorCode::badReply, text)); });
    };
    if (!isLinked())
        return fail(QStringLiteral("No Dropbox account is linked."));
    auto session = std::make_shared<Session>();
    session->file = std::make_unique<QFile>(localPath);
    if (!session->file->open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The file to send could not be opened."));
    session->path = dropboxPath;
    session->size = session->file->size();
    session->progress = std::move(progress);
    session->done = std::move(done);

    // The threshold is inclusive: with the default, a file of exactly 134217728 bytes (128 MiB)
    // still goes as one request.
    if (session->size <= m_sessionThreshold) {
        HttpRequest request;
        request.method = "POST";
        request.url = joined(m_contentBase, QStringLiteral("/2/files/upload"));
        request.headers = {{"Authorization", "Bearer " + accessToken().toUtf8()},
                           {"Content-Type", "application/octet-stream"},
                           {"Dropbox-API-Arg", asciiJson(commitInfo(dropboxPath))}};
        // The session gives up the file here and its pointer becomes null, so this path must not
        // read session->file afterwards.
        request.bodyDevice = session->file.release();
        http().send(
            std::move(request), [session](const HttpReply& reply) { session->done(reply.error); },
            [session](qint64 sent, qint64 total) {
                if (session->progress)
                    session->progress(double(sent) / double(total));
            });
        return;
    }
    sendChunk(session);
}

// Sends one piece and returns; the reply handler calls it again until the finish request succeeds.
// With the default limits a 130 MiB file takes a start with 8 MiB, 15 appends of 8 MiB and a
// finish with the remaining 2 MiB at offset 128 MiB.
void DropboxClient::sendChunk(const std::shared_ptr<Session>& session)
{
    const QByteArray chunk = session->file->read(m_chunk);
    // read() gives an empty array both at the end and on an error. Before the full size is reached
    // it means that the read failed or the file has shrunk, and going on would repeat the same
    // offset.
    if (chunk.isEmpty() && session->offset < session->size) {
        session->done(HttpClient::makeError(HttpClientErrorCode::badReply, QStringLiteral("The file to send could not be read.")));
        return;
    }
    const bool last = session->offset + chunk.size() >= session->size;
    HttpRequest request;
    request.method = "POST";
    QJsonObject arg;
    // Start takes precedence over `last`, since finish needs a session id. If the first chunk
    // already holds the whole file, a second round sends finish with an empty body.
    if (session->id.isEmpty()) {
        request.url = joined(m_contentBase, QStringLiteral("/2/files/upload_session/start"));
        arg = {{QStringLiteral("close"), false}};
    } else {
        // The cursor's offset is the number of bytes sent before this chunk, not including it.
        const QJsonObject cursor{{QStringLiteral("session_id"), session->id}, {QStringLiteral("offset"), session->offset}};
        if (last) {
            request.url = joined(m_contentBase, QStringLiteral("/2/files/upload_session/finish"));
            arg = {{QStringLiteral("cursor"), cursor}, {QStringLiteral("commit"), commitInfo(session->path)}};
        } else {
            request.url = joined(m_contentBase, QStringLiteral("/2/files/upload_session/append_v2"));
            arg = {{QStringLiteral("cursor"), cursor}, {QStringLiteral("close"), false}};
        }
    }
    // The token is read anew for each chunk, so one that changed since the previous request is
    // picked up.
    request.headers = {{"Authorization", "Bearer " + accessToken().toUtf8()},
                       {"Content-Type", "application/octet-stream"},
                       {"Dropbox-API-Arg", asciiJson(arg)}};
    request.body = chunk;
    // Captured now because the id is filled in before the handler decides whether the upload is
    // complete.
    const bool starting = session->id.isEmpty();
    const qint64 chunkSize = chunk.size();
    // The reply may arrive after the client is gone. The session keeps the file and callbacks
    // alive by itself; only sending another chunk needs the client.
    QPointer<DropboxClient> self(this);
    http().send(
        std::move(request),
        [self, session, starting, chunkSize](const HttpReply& reply) {
            // An error ends the upload at once: `done` gets it, and no chunk is sent again.
            if (!reply.error.isNull())
                return session->done(reply.error);
            if (starting) {
                const auto id = sessionId(reply.body);
                if (!id)
                    return session->done(HttpClient::makeError(HttpClientErrorCode::badReply,
                                                               QStringLiteral("The upload session could not be started.")));
                session->id = *id;
            }
            session->offset += chunkSize;
            // A start reply never completes the upload, even with all bytes sent, because the file
            // is only committed by finish. With a chunk size of 10 and a threshold of 4, a 6-byte
            // file goes up whole in start and still needs the finish at offset 6.
            if (!starting && session->offset >= session->size)
                return session->done(PlatformError());
            // Tested after completion, so a finished upload reports success even if the client no
            // longer exists.
            if (!self)
                return session->done(HttpClient::makeError(HttpClientErrorCode::transport, QStringLiteral("Stopped.")));
            self->sendChunk(session);
        },
        [session](qint64 sent, qint64) {
            // `sent` counts this request only, so the confirmed offset is added: 4 MiB into the
            // second chunk of a 130 MiB file gives (8 + 4) / 130, about 0.09.
            if (session->progress && session->size > 0)
                session->progress(double(session->offset + sent) / double(session->size));
        });
}

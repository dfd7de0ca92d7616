/*
 * Builds the SoundCloud requests and leaves sign-in and tokens to OnlineAccount and the sending to
 * HttpClient. One of the configure calls has to come first, since it sets the API address that
 * both requests are joined to. Both also check hasAccount() before they read the access token, and
 * answer a missing account through a zero timer. On that path the callback is therefore not run
 * from inside the call.
 */
#include "platform/services/SoundCloudClient.h"

#include "platform/foundation/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

QUrl baseSetting(const UserDefaults& defaults, const QString& key, const char* fallback)
{
    const QString value = defaults.stringForKey(key);
    // An empty setting counts as unset, so clearing it brings the default back.
    return QUrl(value.isEmpty() ? QString::fromLatin1(fallback) : value);
}

QUrl joined(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString basePath = url.path();
    // The paths added start with a slash, so the base must not end with one: "/v1/" and "/me.json"
    // give "/v1/me.json", and an empty base path gives "/me.json".
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

}  // namespace

SoundCloudClient& SoundCloudClient::shared()
{
    // Never deleted, so its destructor does not run among the static ones, when the application
    // object may be gone.
    static SoundCloudClient* client = new SoundCloudClient;
    return *client;
}

SoundCloudClient::SoundCloudClient(HttpClient& http, SecretStore& secrets)
    : OnlineAccount(QStringLiteral("soundcloud"), QString::fromLatin1(AccountDidChangeNotification), http, secrets)
{
}

void SoundCloudClient::configureFromDefaults(const UserDefaults& defaults)
{
    const QUrl auth = baseSetting(defaults, QStringLiteral("soundCloudAuthURL"), "https://secure.soundcloud.com");
    OAuthConfig config;
    config.authorizeURL = joined(auth, QStringLiteral("/authorize"));
    config.tokenURL = joined(auth, QStringLiteral("/oauth/token"));
    config.clientId = defaults.stringForKey(QStringLiteral("soundCloudClientID"));
    config.clientSecret = defaults.stringForKey(QStringLiteral("soundCloudClientSecret"));
    configure(config, baseSetting(defaults, QStringLiteral("soundCloudAPIURL"), "https://api.soundcloud.com"));
}

void SoundCloudClient::configure(const OAuthConfig& config, const QUrl& apiBase)
{
    m_apiBase = apiBase;
    OnlineAccount::configure(config);
}

QUrl SoundCloudClient::apiURL(const QString& path) const
{
    return joined(m_apiBase, path);
}

std::optional<QString> SoundCloudClient::accountName(const QByteArray& body)
{
    const auto object = HttpClient::jsonObject(body);
    if (!object)
        return std::nullopt;
    for (const char* key : {"full_name", "username"}) {
        const QJsonValue value = object->value(QLatin1String(key));
        // The trim is for the test only: a name of blanks falls through to the next key, while "
        // Ann " is given back with its spaces.
        if (value.isString() && !value.toString().trimmed().isEmpty())
            return value.toString();
    }
    return std::nullopt;
}

void SoundCloudClient::loadAccountName(std::function<void(std::optional<QString>)> done)
{
    if (!hasAccount()) {
        QTimer::singleShot(0, this, [done] { done(std::nullopt); });
        return;
    }
    HttpRequest request;
    request.url = apiURL(QStringLiteral("/me.json"));
    request.headers = {{"Authorization", "OAuth " + accessToken().toUtf8()}, {"Accept", "application/json"}};
    http().send(std::move(request), [done](const HttpReply& reply) {
        done(reply.error.isNull() ? accountName(reply.body) : std::nullopt);
    });
}

void SoundCloudClient::uploadTrack(const QVariantMap& fields, std::function<void(qint64, qint64)> progress,
                                   std::function<void(const PlatformError&)> done)
{
    // The client is the timer's context: when it is destroyed before the event loop runs, done is
    // not called.
    auto fail = [this, done](const QString& text) {
        QTimer::singleShot(0, this, [done, text] { done(HttpClient::makeError(HttpClientErrorCode::badReply, text)); });
    };
    if (!hasAccount())
        return fail(QStringLiteral("No SoundCloud account is signed in."));
    QList<HttpFormPart> form;
    // Until the send, the open files belong to this function. An early return has to delete those
    // already in the form.
    const auto dropFiles = [&form] {
        for (const HttpFormPart& part : form)
            delete part.device;
    };
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        // Field names go into a quoted header parameter.
        QString name = it.key();
        name.remove(u'"').remove(u'\r').remove(u'\n');
        HttpFormPart part;
        if (it.value().typeId() == QMetaType::QUrl) {
            // toLocalFile() is empty for a URL that is not a file, so a web address fails here
            // too.
            const QString path = it.value().toUrl().toLocalFile();
            auto* file = new QFile(path);
            if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
                // This file is not in the form yet, so dropFiles() would miss it.
                delete file;
                dropFiles();
                return fail(QStringLiteral("The file to send could not be opened."));
            }
            QString fileName = QFileInfo(path).fileName();
            fileName.remove(u'"').remove(u'\r').remove(u'\n');
            // Both places are filled in one pass, so a "%2" inside the name stays as it is.
            part.disposition = QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(name, fileName);
            part.contentType = QStringLiteral("application/octet-stream");
            part.device = file;
        } else {
            part.disposition = QStringLiteral("form-data; name=\"%1\"").arg(name);
            part.body = it.value().toString().toUtf8();
        }
        form.append(part);
    }
    HttpRequest request;
    request.method = "POST";
    request.url = apiURL(QStringLiteral("/tracks"));
    request.headers = {{"Authorization", "OAuth " + accessToken().toUtf8()}, {"Accept", "application/json"}};
    request.form = std::move(form);
    http().send(std::move(request), [done](const HttpReply& reply) { done(reply.error); }, std::move(progress));
}

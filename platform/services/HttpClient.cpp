/*
 * Checks a request's address, sends it and turns the outcome into an HttpReply. The send path
 * forks four ways: a refused address, a replacement transport, a network module that does not
 * load, or the real session, made on first use and then reused. On each way the devices the
 * request owns are either deleted here or handed on with it. The remaining helpers build errors,
 * read capped JSON objects and encode form bodies for callers such as the sign-in code.
 */
#include "platform/services/HttpClient.h"

#include "platform/services/ServicesNetwork.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QTimer>

const char* const HttpClientErrorDomain = "HttpClientDomain";

namespace {

constexpr qint64 kJsonLimit = 1 << 20;

}  // namespace

HttpClient& HttpClient::shared()
{
    static HttpClient* client = new HttpClient;  // lives with the process's event loop
    return *client;
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

bool HttpClient::isAllowedURL(const QUrl& url)
{
    // A user name or password in front of the host gets the address refused, even over https.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    // Reached only for plain http to a host other than localhost, so an https address is accepted
    // without loading the module. If the module cannot be loaded, such an http address is refused.
    const servicesnetwork::Module* network = servicesnetwork::module();
    return network && network->isLoopbackAddress(url.host());
}

PlatformError HttpClient::makeError(qint64 code, const QString& description)
{
    PlatformError error;
    error.domain = QString::fromLatin1(HttpClientErrorDomain);
    error.code = code;
    if (!description.isEmpty())
        error.userInfo.insert(QString::fromLatin1(PlatformErrorDescriptionKey), description);
    return error;
}

namespace {

void dropDevices(HttpRequest& request)
{
    delete request.bodyDevice;
    request.bodyDevice = nullptr;
    for (HttpFormPart& part : request.form) {
        delete part.device;
        part.device = nullptr;
    }
}

}  // namespace

void HttpClient::send(HttpRequest request, Done done, Progress uploadProgress)
{
    if (!isAllowedURL(request.url)) {
        dropDevices(request);
        // Answering on the next turn lets send return before done runs, as on the network path.
        // The timer is tied to this client, so done is not called if the client is destroyed
        // first.
        QTimer::singleShot(0, this, [done] {
            HttpReply reply;
            reply.error = makeError(HttpClientErrorCode::refusedURL, QStringLiteral("The address is not a secure one."));
            done(reply);
        });
        return;
    }
    if (m_transport) {
        // The transport only borrows the request: its devices are deleted as soon as the call
        // returns, so they must be read during it.
        m_transport(request, done);
        dropDevices(request);
        return;
    }
    QString failure;
    servicesnetwork::Module* network = servicesnetwork::module(&failure);
    if (!network) {
        dropDevices(request);
        QTimer::singleShot(0, this, [done, failure] {
            HttpReply reply;
            reply.error = makeError(HttpClientErrorCode::transport,
                                    QStringLiteral("The network libraries could not be loaded: %1").arg(failure));
            done(reply);
        });
        return;
    }
    if (!m_session)
        m_session = network->makeSession(this);
    // The device pointers leave with the moved request, so dropDevices must not run on this path.
    network->send(
        m_session, this, std::move(request), m_timeoutMs, m_replyLimit,
        [done](const servicesnetwork::Reply& reply) {
            HttpReply result;
            result.status = reply.status;
            // The order decides which error is reported. A 404 with transportError also set is
            // still a status error, while a 200 with transportError set counts as a transport
            // failure and its partial body is not passed on.
            if (reply.overLimit) {
                result.error = makeError(HttpClientErrorCode::tooLarge, QStringLiteral("The reply is too large."));
            } else if (result.status == 401) {
                result.error =
                    makeError(HttpClientErrorCode::unauthorized, QStringLiteral("The account is not authorized."));
            } else if (result.status != 0 && (result.status < 200 || result.status > 299)) {
                // Only the status: the reply's text may echo what was sent.
                result.error = makeError(HttpClientErrorCode::status,
                                         QStringLiteral("The server answered with status %1.").arg(result.status));
                result.error.userInfo.insert(QStringLiteral("status"), result.status);
            } else if (reply.transportError || result.status == 0) {
                result.error =
                    makeError(HttpClientErrorCode::transport, QStringLiteral("The server could not be reached."));
            } else {
                result.body = reply.body;
            }
            done(result);
        },
        std::move(uploadProgress));
}

std::optional<QJsonObject> HttpClient::jsonObject(const QByteArray& body, PlatformError* error)
{
    // A body of exactly 1048576 bytes still passes; one byte more is refused before any parsing.
    if (body.size() > kJsonLimit) {
        if (error)
            *error = makeError(HttpClientErrorCode::tooLarge, QStringLiteral("The reply is too large."));
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // An empty body fails as a parse error, and a valid array such as [1] fails the object test.
    // On success the caller's error is left untouched.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = makeError(HttpClientErrorCode::badReply, QStringLiteral("The reply could not be read."));
        return std::nullopt;
    }
    return document.object();
}

QByteArray formEncode(const QList<QPair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        // Names and values are encoded separately, so the pair "a b" and "c&d" gives a%20b=c%26d
        // and the joining characters stay unambiguous.
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

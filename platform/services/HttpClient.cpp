#include "platform/services/HttpClient.h"

#include <QHostAddress>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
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

HttpClient::HttpClient() : m_manager(new QNetworkAccessManager(this))
{
    // A redirect could carry the authorization elsewhere: none is followed.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

bool HttpClient::isAllowedURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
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

void HttpClient::send(HttpRequest request, Done done, Progress uploadProgress)
{
    if (!isAllowedURL(request.url)) {
        delete request.multipart;
        delete request.bodyDevice;
        QTimer::singleShot(0, this, [done] {
            HttpReply reply;
            reply.error = makeError(HttpClientErrorCode::refusedURL, QStringLiteral("The address is not a secure one."));
            done(reply);
        });
        return;
    }
    if (m_transport) {
        m_transport(request, done);
        delete request.multipart;
        delete request.bodyDevice;
        return;
    }
    QNetworkRequest netRequest(request.url);
    netRequest.setTransferTimeout(m_timeoutMs);
    netRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    netRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto& [name, value] : request.headers)
        netRequest.setRawHeader(name, value);

    QNetworkReply* reply = nullptr;
    if (request.multipart) {
        reply = m_manager->sendCustomRequest(netRequest, request.method, request.multipart);
        request.multipart->setParent(reply);
    } else if (request.bodyDevice) {
        reply = m_manager->sendCustomRequest(netRequest, request.method, request.bodyDevice);
        request.bodyDevice->setParent(reply);
    } else if (request.method == "GET") {
        reply = m_manager->get(netRequest);
    } else {
        reply = m_manager->sendCustomRequest(netRequest, request.method, request.body);
    }

    auto body = std::make_shared<QByteArray>();
    auto overLimit = std::make_shared<bool>(false);
    const qint64 limit = m_replyLimit;
    connect(reply, &QIODevice::readyRead, reply, [reply, body, overLimit, limit] {
        if (*overLimit)
            return;
        body->append(reply->readAll());
        if (body->size() > limit) {
            *overLimit = true;
            body->clear();
            reply->abort();
        }
    });
    if (uploadProgress)
        connect(reply, &QNetworkReply::uploadProgress, reply, [uploadProgress](qint64 sent, qint64 total) {
            if (total > 0)
                uploadProgress(sent, total);
        });
    connect(reply, &QNetworkReply::finished, this, [reply, body, overLimit, limit, done] {
        reply->deleteLater();
        HttpReply result;
        if (!*overLimit)
            body->append(reply->readAll());
        if (body->size() > limit)
            *overLimit = true;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*overLimit) {
            result.error = makeError(HttpClientErrorCode::tooLarge, QStringLiteral("The reply is too large."));
        } else if (result.status == 401) {
            result.error = makeError(HttpClientErrorCode::unauthorized, QStringLiteral("The account is not authorized."));
        } else if (result.status != 0 && (result.status < 200 || result.status > 299)) {
            // Only the status: the reply's text may echo what was sent.
            result.error = makeError(HttpClientErrorCode::status,
                                     QStringLiteral("The server answered with status %1.").arg(result.status));
            result.error.userInfo.insert(QStringLiteral("status"), result.status);
        } else if (reply->error() != QNetworkReply::NoError || result.status == 0) {
            result.error = makeError(HttpClientErrorCode::transport, QStringLiteral("The server could not be reached."));
        } else {
            result.body = std::move(*body);
        }
        done(result);
    });
}

std::optional<QJsonObject> HttpClient::jsonObject(const QByteArray& body, PlatformError* error)
{
    if (body.size() > kJsonLimit) {
        if (error)
            *error = makeError(HttpClientErrorCode::tooLarge, QStringLiteral("The reply is too large."));
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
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
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

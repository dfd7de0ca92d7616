/*
 * Runs a browser sign-in from the authorization address to the tokens, with at most one pending
 * request per broker. requestAccess stores a random state and verifier and opens the browser; the
 * redirect later comes in through dispatchRedirect, which offers it to each living broker until
 * one recognises its state. That broker consumes the request and trades the code and verifier for
 * tokens over HttpClient. Expiry and a restarted sign-in end a pending request through finish
 * instead. The broker list and the opener are shared by the whole process.
 */
#include "platform/services/OAuthBroker.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

QList<OAuthBroker*>& brokers()
{
    static QList<OAuthBroker*> list;
    return list;
}

OAuthBroker::Opener& opener()
{
    static OAuthBroker::Opener function = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return function;
}

// The generator fills whole 32-bit words, so bytes must be a multiple of 4. Base64 turns 3 bytes
// into 4 characters: 24 bytes give 32 characters and 48 give 64, with no padding to omit.
QByteArray randomToken(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(data.data()),
                                         reinterpret_cast<quint32*>(data.data() + bytes));
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

PlatformError signInError(const QString& description)
{
    PlatformError error;
    error.domain = QStringLiteral("OAuthBrokerDomain");
    error.code = 1;
    error.userInfo.insert(QString::fromLatin1(PlatformErrorDescriptionKey), description);
    return error;
}

}  // namespace

std::optional<OAuthTokens> OAuthTokens::fromReply(const QByteArray& body, PlatformError* error)
{
    const auto object = HttpClient::jsonObject(body, error);
    if (!object)
        return std::nullopt;
    const QJsonValue access = object->value(QLatin1String("access_token"));
    const QJsonValue refresh = object->value(QLatin1String("refresh_token"));
    // A missing refresh token is accepted and becomes an empty string, but one that is present as
    // JSON null is neither undefined nor a string and fails the whole reply.
    if (!access.isString() || access.toString().isEmpty() || (!refresh.isUndefined() && !refresh.isString())) {
        if (error)
            *error = HttpClient::makeError(HttpClientErrorCode::badReply, QStringLiteral("The sign-in reply could not be read."));
        return std::nullopt;
    }
    return OAuthTokens{access.toString(), refresh.toString()};
}

QByteArray OAuthTokens::serialized() const
{
    QJsonObject object{{QStringLiteral("access_token"), accessToken}};
    // Left out when empty, which fromReply reads back as the same empty string.
    if (!refreshToken.isEmpty())
        object.insert(QStringLiteral("refresh_token"), refreshToken);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<OAuthTokens> OAuthTokens::deserialized(const QByteArray& data)
{
    // Stored tokens pass the same size and type checks as a server's reply, so damaged data gives
    // no tokens rather than half an account.
    return fromReply(data);
}

OAuthBroker::OAuthBroker(HttpClient& http) : m_http(http)
{
    brokers().append(this);
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this,
            [this] { finish(std::nullopt, signInError(QStringLiteral("The sign-in has expired."))); });
}

OAuthBroker::~OAuthBroker()
{
    brokers().removeAll(this);
}

OAuthBroker::Opener OAuthBroker::setOpener(Opener function)
{
    // Returns the previous opener, so a caller can put it back afterwards.
    return std::exchange(opener(), std::move(function));
}

QByteArray OAuthBroker::challengeForVerifier(const QByteArray& verifier)
{
    // The hash covers the verifier's text as it is later sent, not the random bytes behind it. Its
    // 32 bytes become 43 characters without padding.
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

void OAuthBroker::requestAccess(Done done)
{
    // Ends the earlier request before anything else, so its callback runs even if the new sign-in
    // then turns out not to be configured. Does nothing when no request is pending.
    finish(std::nullopt, signInError(QStringLiteral("The sign-in was started again.")));
    if (m_config.clientId.isEmpty() || !HttpClient::isAllowedURL(m_config.authorizeURL)
        || !HttpClient::isAllowedURL(m_config.tokenURL)) {
        qWarning("Sign-in is not configured: its client id or addresses are missing from the settings");
        QTimer::singleShot(0, this, [done] { done(std::nullopt, signInError(QStringLiteral("Sign-in is not configured."))); });
        return;
    }
    Pending pending;
    pending.state = randomToken(24);
    pending.verifier = randomToken(48);  // 64 characters, within the 43..128 allowed
    // Kept besides the timer because handleRedirect compares it with the clock: a redirect handled
    // after this time but before the timer has fired is still refused.
    pending.expires = QDateTime::currentDateTimeUtc().addMSecs(m_lifetimeMs);
    pending.done = std::move(done);

    QUrl url = m_config.authorizeURL;
    // Starting from the configured address keeps the query items it already has; the ones below
    // are added after them.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), m_config.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), m_config.redirectURI);
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(pending.state));
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challengeForVerifier(pending.verifier)));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    for (const auto& [name, value] : m_config.extraParameters)
        query.addQueryItem(name, value);
    url.setQuery(query);

    // Stored before the browser opens, so that a redirect arriving while the opener is still
    // running finds its request.
    m_pending = std::move(pending);
    m_expiry.start(m_lifetimeMs);
    // The opener may have been replaced by an empty function, hence the first test. A failure here
    // is only logged: the request stays pending until a redirect, a new request or the expiry ends
    // it.
    if (!opener() || !opener()(url))
        qWarning("The browser could not be opened for the sign-in");
}

void OAuthBroker::finish(std::optional<OAuthTokens> tokens, const PlatformError& error)
{
    m_expiry.stop();
    if (!m_pending)
        return;
    // The callback is moved out and the request cleared before the call, so the callback can start
    // a new sign-in without having it wiped on return.
    Done done = std::move(m_pending->done);
    m_pending.reset();
    if (done)
        done(std::move(tokens), error);
}

bool OAuthBroker::handleRedirect(const QUrl& url)
{
    if (!m_pending || url.scheme().compare(QLatin1String("sonavel"), Qt::CaseInsensitive) != 0
        || url.host().compare(QLatin1String("oauth"), Qt::CaseInsensitive) != 0)
        return false;
    const QUrlQuery query(url);
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    QStringList states, codes;
    bool refused = false;
    for (const auto& [name, value] : items) {
        if (name == QLatin1String("state"))
            states.append(value);
        else if (name == QLatin1String("code"))
            codes.append(value);
        else if (name == QLatin1String("error"))
            refused = true;
    }
    // Exactly one state, compared whole: anything else is not ours.
    if (states.size() != 1 || states[0].toLatin1() != m_pending->state || states[0].size() != m_pending->state.size())
        return false;
    // Taking the request out before acting on it makes the redirect work once: the same address
    // delivered again finds nothing pending and returns false.
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    m_expiry.stop();
    auto fail = [&pending](const QString& text) {
        if (pending.done)
            pending.done(std::nullopt, signInError(text));
    };
    // From here the redirect is known to be ours, so the result is true even when the sign-in
    // fails. An error item refuses it whatever its value and even beside a code; two codes, an
    // empty one or one over 4096 characters do so too.
    if (QDateTime::currentDateTimeUtc() >= pending.expires)
        fail(QStringLiteral("The sign-in has expired."));
    else if (refused || codes.size() != 1 || codes[0].isEmpty() || codes[0].size() > 4096)
        fail(QStringLiteral("The sign-in was refused."));
    else
        exchange(codes[0], std::move(pending));
    return true;
}

bool OAuthBroker::dispatchRedirect(const QUrl& url)
{
    // Walks a copy because a callback run by handleRedirect may create or destroy brokers. The
    // contains test skips a broker that was destroyed since the copy was made.
    for (OAuthBroker* broker : QList<OAuthBroker*>(brokers())) {
        if (brokers().contains(broker) && broker->handleRedirect(url))
            return true;
    }
    qWarning("A sign-in address arrived that no sign-in is waiting for");
    return false;
}

// The pending request was already consumed by handleRedirect, so hasPendingRequest is false while
// the exchange runs.
void OAuthBroker::exchange(const QString& code, Pending pending)
{
    QList<QPair<QString, QString>> fields{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), m_config.redirectURI},
        {QStringLiteral("client_id"), m_config.clientId},
        {QStringLiteral("code_verifier"), QString::fromLatin1(pending.verifier)},
    };
    if (!m_config.clientSecret.isEmpty())
        fields.append({QStringLiteral("client_secret"), m_config.clientSecret});
    HttpRequest request;
    request.method = "POST";
    request.url = m_config.tokenURL;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = formEncode(fields);
    QPointer<OAuthBroker> self(this);
    Done done = std::move(pending.done);
    m_http.send(std::move(request), [self, done](const HttpReply& reply) {
        if (!done)
            return;
        PlatformError error = reply.error;
        std::optional<OAuthTokens> tokens;
        // The body is parsed only after a successful reply. A parse failure fills the same error,
        // so done gets either tokens or the reason there are none.
        if (error.isNull())
            tokens = OAuthTokens::fromReply(reply.body, &error);
        done(tokens, error);
    });
}

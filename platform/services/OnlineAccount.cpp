/*
 * Keeps one online account's tokens in step between memory, the secret store and whoever listens
 * for the notification. configure loads the stored tokens asynchronously and then releases the
 * calls parked by whenLoaded; a sign-in through the broker, or removeAccess, changes them later.
 * Each of these changes goes through setTokens, which decides whether to notify.
 */
#include "platform/services/OnlineAccount.h"

#include "platform/foundation/NotificationCenter.h"

#include <QJsonDocument>
#include <QPointer>

OnlineAccount::OnlineAccount(QString secretKey, QString notificationName, HttpClient& http, SecretStore& secrets)
    : m_secretKey(std::move(secretKey)), m_notificationName(std::move(notificationName)), m_http(http),
      m_secrets(secrets), m_broker(http)
{
}

void OnlineAccount::configure(const OAuthConfig& config)
{
    m_broker.setConfig(config);
    const int generation = ++m_generation;
    QPointer<OnlineAccount> self(this);
    m_secrets.read(m_secretKey, [self, generation](std::optional<QByteArray> data) {
        // With two configure calls in a row, the first read carries generation 1 while the account
        // is at 2, so its late answer is dropped.
        if (!self || generation != self->m_generation)
            return;
        self->m_loaded = true;
        // Tokens from a sign-in that finished during the read are newer and are not overwritten by
        // the stored ones.
        if (data && !self->m_tokens)
            self->setTokens(OAuthTokens::deserialized(*data));
        // The list is emptied before it runs, and m_loaded is already true, so a callback that
        // calls whenLoaded again runs at once instead of changing the list being walked.
        const auto waiting = std::exchange(self->m_whenLoaded, {});
        for (const auto& f : waiting)
            f();
    });
}

void OnlineAccount::whenLoaded(std::function<void()> f)
{
    if (m_loaded)
        f();
    else
        m_whenLoaded.append(std::move(f));
}

void OnlineAccount::setTokens(std::optional<OAuthTokens> tokens)
{
    const bool had = m_tokens.has_value();
    m_tokens = std::move(tokens);
    // Posted after the assignment, so observers see the new state. Going from no account to no
    // account stays silent; replacing one set of tokens with another does notify.
    if (had || m_tokens)
        NotificationCenter::defaultCenter().post(m_notificationName, this);
}

void OnlineAccount::requestAccess(std::function<void(bool)> done)
{
    QPointer<OnlineAccount> self(this);
    m_broker.requestAccess([self, done](std::optional<OAuthTokens> tokens, const PlatformError& error) {
        if (!self) {
            return;
        }
        if (!tokens) {
            qWarning().noquote() << QStringLiteral("Sign-in failed: %1").arg(error.localizedDescription());
            if (done)
                done(false);
            return;
        }
        // Serialized first, because the move into setTokens below leaves the strings unspecified.
        const QByteArray data = tokens->serialized();
        self->m_secrets.write(self->m_secretKey, data);
        self->setTokens(std::move(tokens));
        if (done)
            done(true);
    });
}

void OnlineAccount::removeAccess()
{
    m_secrets.remove(m_secretKey);
    setTokens(std::nullopt);
}

QByteArray asciiJson(const QJsonObject& object)
{
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            out += char(c.unicode());
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
    }
    return out;
}

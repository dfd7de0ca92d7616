// Redirect addresses against a pending sign-in: the input is the query of a
// "sonavel://oauth" address in which "STATE" stands for the pending state.
// One is taken only when its one state equals the pending one, and never
// twice.

#include "platform/services/OAuthBroker.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <cstdlib>

namespace {

QCoreApplication* g_app = nullptr;
QUrl g_opened;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_app) {
        static int argc = 1;
        static char name[] = "fuzz_oauth_redirect";
        static char* argv[] = {name, nullptr};
        g_app = new QCoreApplication(argc, argv);
        OAuthBroker::setOpener([](const QUrl& url) {
            g_opened = url;
            return true;
        });
    }
    // Code exchanges never reach a network: the token endpoint refuses them.
    static HttpClient* http = [] {
        auto* h = new HttpClient;
        h->setTransport([](const HttpRequest&, const HttpClient::Done& done) {
            HttpReply reply;
            reply.status = 400;
            reply.error = HttpClient::makeError(HttpClientErrorCode::status);
            done(reply);
        });
        return h;
    }();
    static OAuthBroker* broker = [] {
        auto* b = new OAuthBroker(*http);
        OAuthConfig config;
        config.authorizeURL = QUrl(QStringLiteral("http://127.0.0.1:1/authorize"));
        config.tokenURL = QUrl(QStringLiteral("http://127.0.0.1:1/token"));
        config.clientId = QStringLiteral("id");
        b->setConfig(config);
        return b;
    }();
    broker->requestAccess([](std::optional<OAuthTokens> tokens, const PlatformError&) {
        if (tokens)
            std::abort();  // nothing here can hand out tokens
    });
    const QString state = QUrlQuery(g_opened).queryItemValue(QStringLiteral("state"));
    QString query = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    query.replace(QLatin1String("STATE"), state);
    QUrl url(QStringLiteral("sonavel://oauth"));
    url.setQuery(query);

    const bool taken = OAuthBroker::dispatchRedirect(url);
    if (taken) {
        const QStringList states = QUrlQuery(url).allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
        if (states != QStringList{state} || broker->hasPendingRequest())
            std::abort();
    }
    if (OAuthBroker::dispatchRedirect(url))
        std::abort();  // used once at most
    QCoreApplication::processEvents();
    return 0;
}

// The network module: HttpClient's requests on Qt Network and SecretStore's
// jobs on qtkeychain, for the services to open on first use.

#include "platform/services/ServicesNetwork.h"

#include <qt6keychain/keychain.h>

#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <dlfcn.h>

#include <memory>

namespace {

using servicesnetwork::SecretDone;
using servicesnetwork::SecretOutcome;

SecretOutcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretOutcome::Ok;
    case QKeychain::EntryNotFound:
        return SecretOutcome::NotFound;
    // No usable service at all, as opposed to a missing entry or a refusal
    // by the user.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        return SecretOutcome::MissingService;
    default:
        return SecretOutcome::Failed;
    }
}

// Common end of the three secret calls: sets the job up, connects it and only then starts it, so
// that no result can come before the handler is there. The text function is passed by readSecret
// alone; without it the handler gives an empty string.
void startJob(QKeychain::Job* job, QObject* parent, const QString& key, SecretDone done,
              std::function<QString(QKeychain::Job*)> text = {})
{
    job->setInsecureFallback(false);
    job->setKey(key);
    // With parent as the receiver, done is not called once the parent is gone. The job deletes
    // itself after finished() unless told otherwise, so it is read only in here.
    QObject::connect(job, &QKeychain::Job::finished, parent, [job, done, text] {
        const SecretOutcome outcome = outcomeOf(job->error());
        done(outcome, outcome == SecretOutcome::Ok && text ? text(job) : QString(), job->errorString());
    });
    job->start();
}

class Module final : public servicesnetwork::Module {
public:
    bool isLoopbackAddress(const QString& host) const override
    {
        const QHostAddress address(host);
        return !address.isNull() && address.isLoopback();
    }

    QObject* makeSession(QObject* parent) override
    {
        auto* manager = new QNetworkAccessManager(parent);
        // A redirect could carry the authorization elsewhere: none is followed.
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        return manager;
    }

    void send(QObject* session, QObject* context, HttpRequest request, int timeoutMs, qint64 replyLimit,
              std::function<void(const servicesnetwork::Reply&)> done,
              std::function<void(qint64, qint64)> uploadProgress) override
    {
        auto* manager = static_cast<QNetworkAccessManager*>(session);
        QNetworkRequest netRequest(request.url);
        // Counts the time in which no bytes move, not the whole transfer; 0 sets no limit.
        netRequest.setTransferTimeout(timeoutMs);
        // Nothing is kept from one reply for the next: it is not saved to a cache, nor its cookies
        // to the session's jar.
        netRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        netRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        for (const auto& [name, value] : request.headers)
            netRequest.setRawHeader(name, value);

        QNetworkReply* reply = nullptr;
        // A form wins over a body device, and that over the plain body. A GET with neither goes
        // out without a body, even when request.body is set.
        if (!request.form.isEmpty()) {
            auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            for (HttpFormPart& formPart : request.form) {
                QHttpPart part;
                part.setHeader(QNetworkRequest::ContentDispositionHeader, formPart.disposition);
                if (!formPart.contentType.isEmpty())
                    part.setHeader(QNetworkRequest::ContentTypeHeader, formPart.contentType);
                if (formPart.device) {
                    // QHttpPart does not own its device. The parents form a chain, device to
                    // multipart to reply, so deleting the reply in the finished handler frees them
                    // all, and none goes while Qt still reads from it.
                    formPart.device->setParent(multipart);
                    part.setBodyDevice(formPart.device);
                } else {
                    part.setBody(formPart.body);
                }
                multipart->append(part);
            }
            reply = manager->sendCustomRequest(netRequest, request.method, multipart);
            multipart->setParent(reply);
        } else if (request.bodyDevice) {
            reply = manager->sendCustomRequest(netRequest, request.method, request.bodyDevice);
            request.bodyDevice->setParent(reply);
        } else if (request.method == "GET") {
            reply = manager->get(netRequest);
        } else {
            reply = manager->sendCustomRequest(netRequest, request.method, request.body);
        }

        auto body = std::make_shared<QByteArray>();
        auto overLimit = std::make_shared<bool>(false);
        QObject::connect(reply, &QIODevice::readyRead, reply, [reply, body, overLimit, replyLimit] {
            if (*overLimit)
                return;
            body->append(reply->readAll());
            // A body of exactly replyLimit bytes passes. With a limit of 1000, chunks of 600 and
            // 500 make 1100 and the reply is dropped.
            if (body->size() > replyLimit) {
                *overLimit = true;
                body->clear();
                // abort() brings finished(), whose handler reads the flag, so the flag is set and
                // the body cleared before this.
                reply->abort();
            }
        });
        if (uploadProgress)
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                             [uploadProgress](qint64 sent, qint64 total) {
                                 if (total > 0)
                                     uploadProgress(sent, total);
                             });
        QObject::connect(reply, &QNetworkReply::finished, context, [reply, body, overLimit, replyLimit, done] {
            reply->deleteLater();
            servicesnetwork::Reply result;
            // Takes what came in after the last readyRead, which can cross the limit as well,
            // hence the second test.
            if (!*overLimit)
                body->append(reply->readAll());
            if (body->size() > replyLimit)
                *overLimit = true;
            // Stays 0 when no HTTP answer came, since the attribute is then missing.
            result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.overLimit = *overLimit;
            // Also true for HTTP statuses such as 404, which Qt reports as errors, and after the
            // abort above, so it has to be read together with status and overLimit.
            result.transportError = reply->error() != QNetworkReply::NoError;
            if (!*overLimit)
                result.body = std::move(*body);
            done(result);
        });
    }

    void readSecret(QObject* parent, const QString& service, const QString& key, SecretDone done) override
    {
        auto* job = new QKeychain::ReadPasswordJob(service, parent);
        startJob(job, parent, key, std::move(done),
                 [](QKeychain::Job* j) { return static_cast<QKeychain::ReadPasswordJob*>(j)->textData(); });
    }

    void writeSecret(QObject* parent, const QString& service, const QString& key, const QString& text,
                     SecretDone done) override
    {
        auto* job = new QKeychain::WritePasswordJob(service, parent);
        job->setTextData(text);
        startJob(job, parent, key, std::move(done));
    }

    void removeSecret(QObject* parent, const QString& service, const QString& key, SecretDone done) override
    {
        startJob(new QKeychain::DeletePasswordJob(service, parent), parent, key, std::move(done));
    }

    // True means only that no missing bus was found: when libsecret or the two functions cannot be
    // had, the matter is left to qtkeychain. The failure string is written without a check, so the
    // pointer must not be null.
    bool prepareKeyring(QString* failure) override
    {
        // The library qtkeychain opens by this name for the Secret Service
        // (without it, it tries other ways itself); it brings GIO, whose
        // session bus it asks for. Both stay: the bus is shared only while
        // someone holds it.
        void* secret = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!secret)
            return true;
        // Laid out like GLib's GError, so that the message can be read without GLib's headers.
        struct Error {
            uint32_t domain;
            int code;
            char* message;
        };
        using BusGetSync = void* (*)(int type, void* cancellable, Error** error);
        using ErrorFree = void (*)(Error* error);
        const auto get = reinterpret_cast<BusGetSync>(dlsym(secret, "g_bus_get_sync"));
        const auto release = reinterpret_cast<ErrorFree>(dlsym(secret, "g_error_free"));
        if (!get || !release)
            return true;
        constexpr int sessionBus = 2;  // G_BUS_TYPE_SESSION
        Error* error = nullptr;
        if (get(sessionBus, nullptr, &error))
            return true;
        *failure = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("no session bus");
        // Frees the message too, so this comes after the text is copied.
        if (error)
            release(error);
        return false;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) servicesnetwork::Module* sonavel_services_network_module()
{
    // Lives as long as the library stays open; callers get a pointer they must not delete.
    static Module module;
    return &module;
}

#pragma once
// Qt Network and qtkeychain behind HttpClient and SecretStore. They live in a
// module of their own (libsonavel_services_network, built beside this
// library and opened from the same folder on first use), so that a program
// start does not map and bind them and the libraries they bring; most runs
// never send a request or read a secret.

#include "platform/services/HttpClient.h"

#include <QString>

#include <functional>

class QObject;

namespace servicesnetwork {

struct Reply {
    int status = 0;
    QByteArray body;
    bool overLimit = false;       // the reply grew past the limit and was dropped
    bool transportError = false;  // Qt Network reported an error
};

enum class SecretOutcome { Ok, MissingService, NotFound, Failed };
// `text` is the secret read; `errorString` the keyring's own words.
using SecretDone = std::function<void(SecretOutcome outcome, const QString& text, const QString& errorString)>;

class Module {
public:
    virtual ~Module() = default;
    virtual bool isLoopbackAddress(const QString& host) const = 0;
    // A connection pool that follows no redirect, owned by `parent`.
    virtual QObject* makeSession(QObject* parent) = 0;
    // Takes over the request's devices; `done` runs once, in `context`'s thread.
    virtual void send(QObject* session, QObject* context, HttpRequest request, int timeoutMs, qint64 replyLimit,
                      std::function<void(const Reply&)> done, std::function<void(qint64, qint64)> uploadProgress) = 0;
    // Jobs owned by `parent`; never the keyring's plain-text fallback.
    virtual void readSecret(QObject* parent, const QString& service, const QString& key, SecretDone done) = 0;
    virtual void writeSecret(QObject* parent, const QString& service, const QString& key, const QString& text,
                             SecretDone done) = 0;
    virtual void removeSecret(QObject* parent, const QString& service, const QString& key, SecretDone done) = 0;
    // Loads the keyring's library and connects the session bus it uses
    // (starting one when the desktop has none: a process waited for), so
    // that the first job finds both made. False, with the reason in
    // `failure`, when there is no bus to reach the Secret Service by. Any
    // thread.
    virtual bool prepareKeyring(QString* failure) = 0;
};

// The module, loaded on the first call; null when it cannot be, with the
// loader's reason in `failure`.
Module* module(QString* failure = nullptr);

}  // namespace servicesnetwork

// The module's one entry point, found by name.
extern "C" servicesnetwork::Module* sonavel_services_network_module();

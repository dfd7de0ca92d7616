#pragma once
// HTTP for the online services, on Qt Network (in a module opened on first
// send: platform/services/ServicesNetwork.h). Only https is spoken, except
// to the loopback host (the test fakes). Replies that are read as JSON are
// capped and type-checked before anyone looks inside. Nothing of a request
// or reply (headers, bodies, queries) is ever logged: they carry tokens.
// Main thread: callbacks arrive there.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// One part of a multipart form: its headers and its body, streamed from
// `device` when set (owned by the request).
struct HttpFormPart {
    QString disposition;   // Content-Disposition
    QString contentType;   // Content-Type, none when empty
    QByteArray body;
    QIODevice* device = nullptr;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Streamed in place of `body` when set (owned by the request's reply).
    QIODevice* bodyDevice = nullptr;
    // Sent as a multipart form (form-data) when not empty.
    QList<HttpFormPart> form;
};

struct HttpReply {
    int status = 0;
    QByteArray body;
    PlatformError error;  // transport failures, refused URLs, caps, non-2xx statuses
};

extern const char* const HttpClientErrorDomain;  // "HttpClientDomain"

namespace HttpClientErrorCode {
constexpr qint64 refusedURL = 1;      // not https and not loopback
constexpr qint64 transport = 2;       // connection, TLS or timeout
constexpr qint64 status = 3;          // a status outside 200..299 (userInfo "status")
constexpr qint64 tooLarge = 4;        // reply over the cap
constexpr qint64 badReply = 5;        // not the JSON expected
constexpr qint64 unauthorized = 6;    // 401
}

class HttpClient : public QObject {
    Q_OBJECT
public:
    static HttpClient& shared();
    HttpClient();
    ~HttpClient() override;

    // https anywhere; http only to a loopback address.
    static bool isAllowedURL(const QUrl& url);

    // Seconds without any transfer after which a request fails.
    void setTransferTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    // Replies larger than this fail (tooLarge) without being kept.
    void setReplyLimit(qint64 bytes) { m_replyLimit = bytes; }

    using Progress = std::function<void(qint64 sent, qint64 total)>;
    using Done = std::function<void(const HttpReply&)>;
    // Sends the request; `done` runs once on the main thread (also for a
    // refused URL, on the next turn).
    void send(HttpRequest request, Done done, Progress uploadProgress = {});

    // Answers requests in place of the network (fuzzers); `done` may run at once.
    using Transport = std::function<void(const HttpRequest&, const Done&)>;
    void setTransport(Transport transport) { m_transport = std::move(transport); }

    // A JSON object from a reply body: at most 1 MiB, an object at the top.
    static std::optional<QJsonObject> jsonObject(const QByteArray& body, PlatformError* error = nullptr);
    static PlatformError makeError(qint64 code, const QString& description = {});

private:
    QObject* m_session = nullptr;  // made by the network module on first send
    Transport m_transport;
    int m_timeoutMs = 60000;
    qint64 m_replyLimit = 1 << 20;
};

// Query-style form body ("a=b&c=d", percent-encoded).
QByteArray formEncode(const QList<QPair<QString, QString>>& fields);

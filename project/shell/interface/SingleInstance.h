#pragma once
// One running program per user: a later start hands its files and URLs to
// the running one over a local socket in the user's runtime folder and
// exits. A message is a 4-byte big-endian length and an XML property list
// {"arguments": [text]}, at most 1 MiB; the reply is one byte once the
// running program has taken it.

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace SingleInstanceMessage {
inline constexpr qsizetype kMaximumBody = qsizetype(1) << 20;
// Empty when the arguments do not fit.
QByteArray encode(const QStringList& arguments);
// The body's length from the first four bytes; none when they are not all
// there yet or the length is over the limit.
std::optional<qsizetype> bodyLength(QByteArrayView frame);
// The arguments of a whole frame; none for garbage.
std::optional<QStringList> decode(QByteArrayView frame);
}  // namespace SingleInstanceMessage

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Forward { NoInstance, Delivered, Failed };

    // The socket "<runtime folder>/sonavel"; the folder is the user's own
    // (mode 0700).
    static QString defaultSocketPath();
    explicit SingleInstance(const QString& socketPath = defaultSocketPath());
    ~SingleInstance() override;

    // Program arguments as sent: files as absolute paths, "sonavel:" URLs
    // unchanged, options left out.
    static QStringList normalizedArguments(const QStringList& arguments);

    // Holds the start-up lock, so two starts never both serve; kept until
    // listen() or release().
    void lock();
    void release();
    // Hands the arguments to a running instance and waits for its reply.
    // Needs no Qt application.
    Forward forward(const QStringList& arguments) const;
    // Serves later starts: a socket nobody answers on is removed first. The
    // socket is the user's alone (mode 0700) from the moment it appears. The
    // handler runs on this object's thread, once per message.
    bool listen(std::function<void(const QStringList&)> handler);

    const QString& socketPath() const { return m_socketPath; }

private:
    void accept();
    void close();

    QString m_socketPath;
    int m_lockFile = -1;  // holds the start-up lock (flock) while open
    // A plain socket watched by the event loop: Qt Network would be loaded
    // and bound at every start for this alone.
    int m_listener = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void(const QStringList&)> m_handler;
};

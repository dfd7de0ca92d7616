#pragma once
// The XML property-list writer's pieces, shared with the keyed-archive writer
// so that both spell every value alike. Internal to the foundation library.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>

namespace propertylistwriting {

// The text being written, in a buffer that grows by doubling through
// realloc (which can move large blocks without copying them); new room is
// not cleared, since every byte of it is written before it counts.
// QByteArray's append (Qt 6.4) allocates a copy of every piece instead.
// With a sink, the text goes out through one buffer (`buffer`, taken over
// and given back by release(), so that its pages are touched only once) and
// is never whole in memory: in whole multiples of `piece` bytes, so that
// every piece but the last starts at a multiple of `piece` in the text, as
// file systems take large writes fastest.
class Output {
public:
    using Sink = std::function<bool(const char* data, qsizetype size)>;
    // Takes over a full buffer whose first `whole` bytes are to go out and
    // gives back another, at least as large, that starts with the rest of
    // its `length`: the pieces go out while more is written.
    class Relay {
    public:
        virtual QByteArray pass(QByteArray full, qsizetype whole, qsizetype length) = 0;

    protected:
        ~Relay() = default;
    };

    Output() = default;
    Output(const Sink* sink, qsizetype piece, QByteArray buffer = {}, Relay* relay = nullptr)
        : bytes(std::move(buffer)), sink(sink), relay(relay), piece(piece)
    {
        reserve(piece + pieceSlack);
    }
    // Room beyond a piece for what is written before it goes out.
    static constexpr qsizetype pieceSlack = 1 << 16;

    // Room for n more bytes at `end()`.
    char* extend(qsizetype n)
    {
        if (length + n > bytes.size()) {
            if (sink) {
                passPieces();
                if (length + n <= bytes.size())
                    return base + length;
            }
            bytes.resize(std::max(bytes.size() * 2, length + n + 4096));
            base = bytes.data();
        }
        return base + length;
    }
    // Room for n bytes in all, so that writing up to them never moves the
    // text (and pages never written are never touched).
    void reserve(qsizetype n)
    {
        if (n > bytes.size())
            bytes.resize(n);
        base = bytes.data();
    }
    // What was written and not yet passed on.
    qsizetype size() const { return length; }
    // Where the end stands in the whole text, passed on or not.
    qint64 position() const { return passed + length; }
    // Everything written so far goes out, whole pieces or not, ahead of
    // `n` bytes that the caller sends on its own.
    void passAll(qint64 n)
    {
        if (length > 0) {
            if (relay) {
                bytes = relay->pass(std::move(bytes), length, length);
                base = bytes.data();
            } else if (!refused) {
                refused = !(*sink)(base, length);
            }
            passed += length;
            length = 0;
        }
        passed += n;
    }
    // Keeps what was written up to p.
    void endAt(const char* p) { length = p - base; }
    Output& append(const char* s, qsizetype n)
    {
        std::memcpy(extend(n), s, size_t(n));
        length += n;
        return *this;
    }
    Output& append(std::string_view s) { return append(s.data(), qsizetype(s.size())); }
    // Inline, so that a literal's length is known where it is written.
    [[gnu::always_inline]] Output& append(const char* s) { return append(std::string_view(s)); }
    Output& append(char c) { return append(&c, 1); }
    QByteArray take()
    {
        bytes.resize(length);
        bytes.squeeze();
        base = nullptr;
        length = 0;
        return std::move(bytes);
    }
    // Hands the sink the rest; false once the sink has refused a piece.
    bool flush()
    {
        if (length > 0 && !refused)
            refused = !(*sink)(base, length);
        passed += length;
        length = 0;
        return !refused;
    }
    // The buffer, for another Output.
    QByteArray release()
    {
        base = nullptr;
        length = 0;
        return std::move(bytes);
    }

private:
    // The whole pieces written so far, the rest moved to the front.
    void passPieces()
    {
        const qsizetype whole = length / piece * piece;
        if (whole == 0)
            return;
        passed += whole;
        if (relay) {
            bytes = relay->pass(std::move(bytes), whole, length);
            base = bytes.data();
            length -= whole;
            return;
        }
        if (!refused)
            refused = !(*sink)(base, whole);
        std::memmove(base, base + whole, size_t(length - whole));
        length -= whole;
    }

    QByteArray bytes;
    char* base = nullptr;
    qsizetype length = 0;
    qint64 passed = 0;
    const Sink* sink = nullptr;
    Relay* relay = nullptr;
    qsizetype piece = 0;
    bool refused = false;
};

// On the way out of a failed write each container puts its key or index in
// front of the failing value's path (PlatformErrorKeyPathKey). False.
inline bool noteFailedKey(PlatformError* error, const QString& key)
{
    if (error && !error->isNull()) {
        QStringList path = error->userInfo.value(PlatformErrorKeyPathKey).toStringList();
        path.prepend(key);
        error->userInfo.insert(PlatformErrorKeyPathKey, path);
    }
    return false;
}

// The XML declaration, DOCTYPE and <plist> start tag.
inline constexpr std::string_view prologue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                             "<plist version=\"1.0\">\n";

void indentBy(Output& out, int indent);

// What makes a string unfit for XML (characters XML cannot carry), or an
// empty text when it is fit.
QString unfitForXml(const QString& s);

// s as element text. A character XML cannot carry writes nothing and gives
// 3851 with the reason.
bool escaped(Output& out, const QString& s, PlatformError* error);

// What goes between <real> and </real>.
void realText(Output& out, double d);

template <class Integer>
void integerText(Output& out, Integer i)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr - buf);
}

// A whole <data> element at this indent.
void data(Output& out, const QByteArray& bytes, int indent);

// Atomic: the file is replaced only once all of bytes is written.
bool writeFile(const QByteArray& bytes, const QString& path, PlatformError* error);

} // namespace propertylistwriting

#pragma once
// A property list read into flat tables instead of a QVariant tree, for the
// keyed-archive reader: an archive spells every object reference as a
// one-entry dictionary, and building a QVariantMap for each costs more than
// the rest of the reading together. The same parser refuses the same input
// with the same errors as PropertyList::read. Internal to the foundation
// library.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace propertylisttree {

struct Node {
    enum Kind : quint8 { Boolean, Integer, Unsigned, Real, String, Data, Date, Dictionary, Array, Uid };
    Kind kind = Boolean;
    // Entries of a dictionary or array.
    quint32 count = 0;
    union {
        bool boolean;
        qint64 integer;  // Integer, and the index a Uid names
        quint64 unsignedInteger;
        double real;
        quint32 first;  // a container's first entry in `children`
        quint32 value;  // a string's, data's or date's place in `values`
    };
    Node() : integer(0) {}
};

// Nodes in blocks of 64 KB that never move: growing copies nothing, and a
// table of one large block came in fresh pages at every reading (too large
// for the allocator to keep), where blocks are reused.
class NodeTable {
public:
    const Node& operator[](quint32 i) const { return m_blocks[i >> blockBits][i & blockMask]; }
    Node& operator[](quint32 i) { return m_blocks[i >> blockBits][i & blockMask]; }
    size_t size() const { return m_size; }
    void push_back(const Node& node)
    {
        if ((m_size & blockMask) == 0)
            m_blocks.push_back(std::make_unique<Node[]>(blockMask + 1));
        m_blocks.back()[m_size & blockMask] = node;
        ++m_size;
    }

private:
    static constexpr unsigned blockBits = 12;
    static constexpr size_t blockMask = (size_t(1) << blockBits) - 1;
    std::vector<std::unique_ptr<Node[]>> m_blocks;
    size_t m_size = 0;
};

// Node indexes fit 31 bits: the smallest value ("<true/>") takes 7 bytes,
// and an input of more than 2^31 values is refused (it would not fit in
// memory as nodes anyway).
struct Tree {
    static constexpr quint32 npos = ~quint32(0);
    // An entry of `children` (or the root) with this bit is the reference
    // {"CF$UID": n} itself, n in the other bits: most of an archive is
    // references, and a node of its own for each was a third of the pages
    // the reading touched.
    static constexpr quint32 inlineUid = quint32(1) << 31;

    NodeTable nodes;
    // An array's entries are node indexes; a dictionary's are pairs of a key
    // (into `keys`) and a node index, in the order read.
    std::vector<quint32> children;
    std::vector<QVariant> values;
    // Each distinct dictionary key once.
    std::vector<QString> keys;
    quint32 root = npos;

    // The node an entry of `children` (or the root) names.
    Node node(quint32 entry) const
    {
        if (!(entry & inlineUid))
            return nodes[entry];
        Node uid;
        uid.kind = Node::Uid;
        uid.integer = entry & ~inlineUid;
        return uid;
    }
    // A key's index, npos where no dictionary has it.
    quint32 keyIndex(QStringView key) const;
    // The QVariant a scalar node stands for; containers give an invalid one.
    QVariant scalar(const Node& node) const;
    // The node of a scalar value, its text, data or date kept in `values`.
    Node scalarNode(QVariant value);
    // The value of `key` in a dictionary (a Uid is the dictionary
    // {"CF$UID": index}), the last one where a key repeats, as QVariantMap
    // keeps it.
    std::optional<Node> find(const Node& dictionary, quint32 key, quint32 uidKey) const;
    static bool isDictionary(const Node& node) { return node.kind == Node::Dictionary || node.kind == Node::Uid; }
};

bool read(const QByteArray& data, Tree* tree, PlatformError* error);

// Text read in pieces through a window of about `window` bytes, never
// whole in memory (a package's workspace can be hundreds of MB, and fresh
// pages for all of it cost more than the parsing). `read` gives up to
// `size` bytes after the last ones: 0 at the end, less than 0 on failure,
// which ends the text there (the caller reports its own error); `readAt`
// gives bytes again from `offset`, for an error's line. The same result
// and errors as reading the text whole.
struct Source {
    std::function<qint64(char* into, qint64 size)> read;
    std::function<qint64(qint64 offset, char* into, qint64 size)> readAt;
    qint64 expectedSize = 0;  // reserves the tables
    qint64 window = qint64(1) << 20;
};
bool read(Source& source, Tree* tree, PlatformError* error);
// The bytes PropertyList::readFile reads, with its errors.
std::optional<QByteArray> readFileBytes(const QString& path, PlatformError* error);

} // namespace propertylisttree

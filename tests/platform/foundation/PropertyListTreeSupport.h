#pragma once
// The flat tables of a reading as a QVariant tree (a reference as the
// dictionary it was spelt as), and readings of a text whole and in pieces
// through a small window, which must agree to the error's line.

#include "platform/foundation/PropertyListTree.h"

#include <algorithm>
#include <cstring>

namespace treereading {

inline QVariant valueOf(const propertylisttree::Tree& tree, quint32 entry)
{
    using propertylisttree::Node;
    const Node node = tree.node(entry);
    switch (node.kind) {
    case Node::Uid:
        return QVariantMap{{QStringLiteral("CF$UID"), node.integer}};
    case Node::Dictionary: {
        QVariantMap map;
        for (quint32 i = 0; i < node.count; ++i)
            map.insert(tree.keys[tree.children[node.first + 2 * i]], valueOf(tree, tree.children[node.first + 2 * i + 1]));
        return map;
    }
    case Node::Array: {
        QVariantList list;
        for (quint32 i = 0; i < node.count; ++i)
            list.append(valueOf(tree, tree.children[node.first + i]));
        return list;
    }
    default:
        return tree.scalar(node);
    }
}

struct Reading {
    bool read = false;
    QVariant value;
    qint64 code = 0;
    QString detail;
};

inline Reading finished(bool read, const propertylisttree::Tree& tree, const PlatformError& error)
{
    Reading reading;
    reading.read = read;
    if (read)
        reading.value = valueOf(tree, tree.root);
    reading.code = error.code;
    reading.detail = error.userInfo.value(QStringLiteral("NSDebugDescription")).toString();
    return reading;
}

inline Reading whole(const QByteArray& text)
{
    propertylisttree::Tree tree;
    PlatformError error;
    const bool read = propertylisttree::read(text, &tree, &error);
    return finished(read, tree, error);
}

// At most `step` bytes a call, as a pipe or a slow file system may give them.
inline Reading inPieces(const QByteArray& text, qint64 window, qint64 step = 7)
{
    qint64 done = 0;
    propertylisttree::Source source;
    source.expectedSize = text.size();
    source.window = window;
    source.read = [&](char* into, qint64 size) {
        const qint64 n = std::min({size, qint64(text.size()) - done, step});
        std::memcpy(into, text.constData() + done, size_t(n));
        done += n;
        return n;
    };
    source.readAt = [&](qint64 offset, char* into, qint64 size) {
        const qint64 n = std::max<qint64>(0, std::min(size, qint64(text.size()) - offset));
        std::memcpy(into, text.constData() + offset, size_t(n));
        return n;
    };
    propertylisttree::Tree tree;
    PlatformError error;
    const bool read = propertylisttree::read(source, &tree, &error);
    return finished(read, tree, error);
}

} // namespace treereading

#pragma once
// A position in nested lists (document, workspace, layer, ...), carried on
// pasteboards as the keyed archive of the array of its positions.

#include <QByteArray>
#include <QList>

#include <optional>

class IndexPath {
public:
    IndexPath() = default;
    explicit IndexPath(QList<qsizetype> indexes) : m_indexes(std::move(indexes)) {}

    const QList<qsizetype>& indexes() const { return m_indexes; }
    qsizetype length() const { return m_indexes.size(); }
    qsizetype indexAtPosition(qsizetype position) const { return m_indexes.value(position, -1); }
    IndexPath indexPathByAddingIndex(qsizetype index) const;
    bool operator==(const IndexPath&) const = default;

    QByteArray archived() const;
    // Anything but an array of at most maxLength non-negative integers gives
    // nothing.
    static std::optional<IndexPath> unarchive(const QByteArray& data, qsizetype maxLength = 16);

private:
    QList<qsizetype> m_indexes;
};

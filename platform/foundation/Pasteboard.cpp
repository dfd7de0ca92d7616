/*
 * Keeps named pasteboards in a process-wide registry, and the typed data of their items. Asking
 * for a name again gives the same board until it is released; after that the name makes a new one.
 * The mutex guards the registry alone, not a board's contents. Clearing raises the change count,
 * adding items does not.
 */
#include "platform/foundation/Pasteboard.h"

#include <QHash>
#include <QUuid>

#include <mutex>

const QString Pasteboard::generalName = QStringLiteral("Apple CFPasteboard general");
const QString Pasteboard::dragName = QStringLiteral("Apple CFPasteboard drag");

namespace {
std::mutex registryMutex;
QHash<QString, std::shared_ptr<Pasteboard>>& registry()
{
    static QHash<QString, std::shared_ptr<Pasteboard>> boards;
    return boards;
}
} // namespace

std::shared_ptr<Pasteboard> Pasteboard::withName(const QString& name)
{
    std::lock_guard lock(registryMutex);
    auto& board = registry()[name];
    if (!board)
        board = std::make_shared<Pasteboard>(name);
    return board;
}

std::shared_ptr<Pasteboard> Pasteboard::withUniqueName()
{
    return withName(QStringLiteral("Sonavel private ") + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

void Pasteboard::releaseGlobally()
{
    std::lock_guard lock(registryMutex);
    auto it = registry().find(m_name);
    // A board released earlier must not remove a newer one of the same name.
    if (it != registry().end() && it->get() == this)
        registry().erase(it);
}

qint64 Pasteboard::clearContents()
{
    m_items.clear();
    return ++m_changeCount;
}

bool Pasteboard::addItem(const QList<std::pair<QString, QByteArray>>& data, std::weak_ptr<const void> source)
{
    // Sizes are checked before anything is stored, so an item is added whole or not at all;
    // exactly the limit is allowed.
    for (const auto& [type, bytes] : data) {
        if (bytes.size() > m_maximumDataSize)
            return false;
    }
    Item item{std::make_unique<QMimeData>(), std::move(source)};
    for (const auto& [type, bytes] : data)
        item.data->setData(type, bytes);
    m_items.push_back(std::move(item));
    return true;
}

QStringList Pasteboard::types(qsizetype item) const
{
    if (item < 0 || item >= itemCount())
        return {};
    return m_items[size_t(item)].data->formats();
}

QByteArray Pasteboard::dataForType(qsizetype item, const QString& type) const
{
    if (item < 0 || item >= itemCount() || !m_items[size_t(item)].data->hasFormat(type))
        return {};
    QByteArray bytes = m_items[size_t(item)].data->data(type);
    if (bytes.size() > m_maximumDataSize)
        return {};
    // A null result means absent or too large, so a type present without bytes returns empty but
    // not null.
    if (bytes.isNull())
        bytes = QByteArray("", 0);
    return bytes;
}

std::shared_ptr<const void> Pasteboard::source(qsizetype item) const
{
    if (item < 0 || item >= itemCount())
        return {};
    // Null once the source is gone, as the item does not keep it alive.
    return m_items[size_t(item)].source.lock();
}

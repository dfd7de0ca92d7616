#pragma once
// In-process pasteboards: named boards of items, each item a QMimeData of
// type → bytes plus a weak reference to the object that wrote it (so that a
// drop can tell whether a reference still names that object). Main thread.
//
// Model classes take part through two member templates: a writer offers
// `writableTypesForPasteboard(const Pasteboard&)` and
// `pasteboardPropertyListForType(const QString&)`; a reader class offers
// static `readableTypesForPasteboard(const Pasteboard&)` and
// `objectWithPasteboardPropertyList(data, type, pasteboard, source)`.

#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class Pasteboard {
public:
    static const QString generalName;   // "Apple CFPasteboard general"
    static const QString dragName;      // "Apple CFPasteboard drag"

    // The same name gives the same pasteboard until it is released.
    static std::shared_ptr<Pasteboard> withName(const QString& name);
    static std::shared_ptr<Pasteboard> general() { return withName(generalName); }
    static std::shared_ptr<Pasteboard> drag() { return withName(dragName); }
    // A private pasteboard under a fresh name (one per document).
    static std::shared_ptr<Pasteboard> withUniqueName();
    // Forgets the name: the next withName makes a new, empty pasteboard.
    void releaseGlobally();

    const QString& name() const { return m_name; }
    bool isDrag() const { return m_name == dragName; }

    qint64 clearContents();
    qint64 changeCount() const { return m_changeCount; }

    // Data above the cap is refused: an item holding any is not added, and
    // such data already held is never handed to a reader.
    qsizetype maximumDataSize() const { return m_maximumDataSize; }
    void setMaximumDataSize(qsizetype bytes) { m_maximumDataSize = bytes; }

    bool addItem(const QList<std::pair<QString, QByteArray>>& data, std::weak_ptr<const void> source = {});
    qsizetype itemCount() const { return qsizetype(m_items.size()); }
    QStringList types(qsizetype item) const;
    QByteArray dataForType(qsizetype item, const QString& type) const;   // null when absent or refused
    std::shared_ptr<const void> source(qsizetype item) const;

    // Each object becomes one item; false (nothing added after the
    // pasteboard was cleared) when any of its data is refused.
    template <class T> bool writeObjects(const std::vector<std::shared_ptr<T>>& objects)
    {
        clearContents();
        for (const auto& object : objects) {
            QList<std::pair<QString, QByteArray>> data;
            for (const QString& type : object->writableTypesForPasteboard(*this))
                data.append({type, object->pasteboardPropertyListForType(type)});
            if (!addItem(data, std::static_pointer_cast<const void>(object))) {
                clearContents();
                return false;
            }
        }
        return true;
    }

    // Per item the first type the class reads that the item holds; items
    // the class declines (null) are left out.
    template <class T> std::vector<std::shared_ptr<T>> readObjects() const
    {
        std::vector<std::shared_ptr<T>> objects;
        const QStringList readable = T::readableTypesForPasteboard(*this);
        for (qsizetype i = 0; i < itemCount(); ++i) {
            const QStringList held = types(i);
            for (const QString& type : readable) {
                if (!held.contains(type))
                    continue;
                const QByteArray data = dataForType(i, type);
                if (!data.isNull()) {
                    if (auto object = T::objectWithPasteboardPropertyList(data, type, *this, source(i)))
                        objects.push_back(std::move(object));
                }
                break;
            }
        }
        return objects;
    }

    explicit Pasteboard(const QString& name) : m_name(name) {}

private:
    struct Item {
        std::unique_ptr<QMimeData> data;
        std::weak_ptr<const void> source;
    };
    QString m_name;
    qint64 m_changeCount = 0;
    qsizetype m_maximumDataSize = qsizetype(64) << 20;
    std::vector<Item> m_items;
};

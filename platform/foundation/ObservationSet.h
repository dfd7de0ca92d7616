#pragma once
// Scoped observation. An ObservationScope holds signal connections, key
// observations by the model's naming rule (property "key" notifies
// "keyChanged") and user-defaults observers; destroying or clearing it
// removes them all. An ObservationSet is one observer's scopes, one per
// observed object, so that an attaching setter drops exactly what it
// observed of the object it leaves. A ToManyMirror keeps the objects of one
// observed to-many key: its change signals carry indexes only, so the
// removed objects are known only to whoever kept them.

#include "platform/foundation/BlockList.h"
#include "platform/foundation/Observation.h"

#include <QList>
#include <QObject>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <vector>

// The context of a scope's connections, and the receiver of its key
// observations: each key's change signal is connected to a method number of
// its own past QObject's methods, which qt_metacall maps to the key's
// function. One object per scope, not one per key: popovers observe a
// handful of keys of their objects at every open.
class ObservationContext final : public QObject {
public:
    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;
    // The method number that calls `changed`.
    int addKeyFunction(std::function<void()> changed);

private:
    std::vector<std::function<void()>> m_keyFunctions;
};

class ObservationScope {
public:
    ObservationScope();
    ~ObservationScope();
    ObservationScope(const ObservationScope&) = delete;
    ObservationScope& operator=(const ObservationScope&) = delete;

    template <class Sender, class Signal, class F>
    void connect(const Sender* sender, Signal signal, F&& f)
    {
        m_connections.push_back(QObject::connect(sender, signal, m_context.get(), std::forward<F>(f)));
    }
    // Follows "<key>Changed" of the object's class, whatever its arguments;
    // false (nothing observed) when the class does not notify the key.
    bool observeKey(QObject* object, const char* key, std::function<void()> changed);
    // The user default `key`, on the thread that changes it.
    void observeDefault(const QString& key, std::function<void()> changed);
    void clear();
    // Observations still in force (a connection ends with its sender too).
    std::size_t count() const;

private:
    std::unique_ptr<ObservationContext> m_context;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<int> m_defaultsObservers;
};

class ObservationSet {
public:
    // The scope of `object` (made on first use); nullptr is a scope too
    // (for defaults and other observations of no one object).
    ObservationScope& scope(const void* object);
    template <class Sender, class Signal, class F>
    void connect(const Sender* sender, Signal signal, F&& f)
    {
        scope(sender).connect(sender, signal, std::forward<F>(f));
    }
    bool observeKey(QObject* object, const char* key, std::function<void()> changed)
    {
        return scope(object).observeKey(object, key, std::move(changed));
    }
    // Ends every observation of `object`.
    void removeAll(const void* object);
    bool isObserving(const void* object) const { return m_scopes.count(object) != 0; }
    void clear() { m_scopes.clear(); }
    std::size_t count() const;

private:
    std::map<const void*, std::unique_ptr<ObservationScope>> m_scopes;
};

// The objects of one to-many key as last seen. `apply` takes a change and the
// collection after it and hands back what left and what came. A Setting or
// Replacement (a list replaced whole) is matched by identity: objects in
// both lists are kept, neither removed nor inserted. `List` is where the
// objects are kept (a BlockList for a key that may hold a hundred thousand);
// the collection after a change may be a QList or any list with size(), at()
// and iteration.
template <class T, class List = QList<std::shared_ptr<T>>>
class ToManyMirror {
public:
    using Ptr = std::shared_ptr<T>;
    struct Delta {
        QList<Ptr> removed;
        QList<Ptr> inserted;
    };

    const List& objects() const { return m_objects; }
    template <class Now>
    void reset(const Now& objects)
    {
        m_objects = ownCopy(objects);
    }
    void clear() { m_objects = List(); }

    template <class Now>
    Delta apply(const ToManyChange& change, const Now& now)
    {
        Delta delta;
        if (applyFew(change, now, delta))
            return delta;
        if (change.kind == ToManyChange::Kind::Insertion && m_objects.size() + qsizetype(change.indexes.count()) == now.size()
            && fits(change.indexes, now.size())) {
            // Checked on a copy: a resync must compare with what was seen.
            QList<Ptr> merged(m_objects.begin(), m_objects.end());
            for (IndexSet::Index i : change.indexes) {
                merged.insert(qsizetype(i), now.at(qsizetype(i)));
                delta.inserted.push_back(now.at(qsizetype(i)));
            }
            if (sameObjects(merged, now)) {
                adopt(std::move(merged));
                return delta;
            }
        } else if (change.kind == ToManyChange::Kind::Removal
                   && m_objects.size() - qsizetype(change.indexes.count()) == now.size()
                   && fits(change.indexes, m_objects.size())) {
            QList<Ptr> kept;
            qsizetype i = 0;
            for (const Ptr& object : m_objects)
                (change.indexes.containsIndex(IndexSet::Index(i++)) ? delta.removed : kept).push_back(object);
            if (sameObjects(kept, now)) {
                adopt(std::move(kept));
                return delta;
            }
        }
        // Anything else, or indexes that do not match what was seen: by identity.
        return resync(now);
    }

    template <class Now>
    Delta resync(const Now& now)
    {
        Delta delta;
        const std::unordered_set<const T*> before = identities(m_objects), after = identities(now);
        for (const Ptr& object : m_objects)
            if (!after.count(object.get()))
                delta.removed.push_back(object);
        for (const Ptr& object : now)
            if (!before.count(object.get()))
                delta.inserted.push_back(object);
        m_objects = ownCopy(now);
        return delta;
    }

private:
    // The list is never shared with the owner's: a shared buffer would make
    // the owner's next change, and then this mirror's, copy the whole list.
    template <class Now>
    static List ownCopy(const Now& list)
    {
        return List(list.begin(), list.end());
    }
    // A list made here, so no one else's buffer.
    void adopt(QList<Ptr>&& list)
    {
        if constexpr (std::is_same_v<List, QList<Ptr>>)
            m_objects = std::move(list);
        else
            m_objects = ownCopy(list);
    }
    template <class A, class B>
    static bool sameObjects(const A& a, const B& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    static bool fits(const IndexSet& indexes, qsizetype size)
    {
        return indexes.isEmpty() || qsizetype(indexes.lastIndex()) < size;
    }
    template <class Any>
    static std::unordered_set<const T*> identities(const Any& list)
    {
        std::unordered_set<const T*> set;
        set.reserve(std::size_t(list.size()));
        for (const Ptr& object : list)
            set.insert(object.get());
        return set;
    }
    // Whether `longer` is `shorter` with the runs (indexes in `longer`) added,
    // judged by each run's neighbours only.
    template <class Longer, class Shorter, class Runs>
    static bool neighboursMatch(const Longer& longer, const Shorter& shorter, const Runs& runs)
    {
        qsizetype before = 0;
        for (const auto& run : runs) {
            const qsizetype at = qsizetype(run.location), n = qsizetype(run.length);
            if (at > 0 && (at - 1 - before < 0 || longer.at(at - 1) != shorter.at(at - 1 - before)))
                return false;
            if (at + n < longer.size() && (at - before >= shorter.size() || longer.at(at + n) != shorter.at(at - before)))
                return false;
            before += n;
        }
        return true;
    }
    // A few objects inserted or removed at known indexes: applied in place,
    // checked against `now` only beside each run of them, so a change costs
    // the same in a long list as in a short one. False (nothing applied) for
    // other changes or indexes that do not fit what was seen.
    template <class Now>
    bool applyFew(const ToManyChange& change, const Now& now, Delta& delta)
    {
        const qsizetype total = qsizetype(change.indexes.count());
        if (total == 0 || total > 64)
            return false;
        const auto& runs = change.indexes.ranges();
        if (change.kind == ToManyChange::Kind::Insertion) {
            if (m_objects.size() + total != now.size() || !fits(change.indexes, now.size()))
                return false;
            if (!neighboursMatch(now, m_objects, runs))
                return false;
            for (const auto& run : runs)
                for (qsizetype i = qsizetype(run.location); i < qsizetype(run.location + run.length); ++i) {
                    m_objects.insert(i, now.at(i));
                    delta.inserted.push_back(now.at(i));
                }
            return true;
        }
        if (change.kind == ToManyChange::Kind::Removal) {
            if (m_objects.size() - total != now.size() || !fits(change.indexes, m_objects.size()))
                return false;
            if (!neighboursMatch(m_objects, now, runs))
                return false;
            for (const auto& run : runs)
                for (qsizetype i = qsizetype(run.location); i < qsizetype(run.location + run.length); ++i)
                    delta.removed.push_back(m_objects.at(i));
            for (auto run = runs.rbegin(); run != runs.rend(); ++run)
                m_objects.remove(qsizetype(run->location), qsizetype(run->length));
            return true;
        }
        return false;
    }
    List m_objects;
};

// For a key that may hold a hundred thousand objects (a layer's labels).
template <class T>
using ToManyBlockMirror = ToManyMirror<T, BlockList<std::shared_ptr<T>>>;

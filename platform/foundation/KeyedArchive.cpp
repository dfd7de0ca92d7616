#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/HelperThread.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListTree.h"
#include "platform/foundation/PropertyListWriting.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

struct KeyedArchiveItems {
    // How an item was numbered: its objects follow `base` in order, but for
    // its strings and classes, which may be ones archived before it. Equal
    // numbers give equal text.
    struct Numbered {
        QVariant value;
        qint64 base = 0;
        qint64 objectCount = 0;
        struct Shared {
            qint64 local = 0;    // among the item's own objects
            QString string;      // for a string
            quint8 className = 0xff;  // for a class
            qint64 number = 0;   // in the archive
        };
        std::vector<Shared> shared;
    };
    struct Item {
        std::shared_ptr<const Numbered> numbered;
        qint64 offset = -1;      // its text in what the sink received
        qint64 size = 0;
    };
    // The root's arrays in the order they are archived; an array with
    // items of other kinds or too many holds none.
    std::vector<std::vector<Item>> arrays;
};

namespace {

using propertylistwriting::Output;

const char* const readCorruptText = "The data couldn't be read because it isn't in the correct format.";
const char* const writeInvalidText = "The data couldn't be written because it isn't in the correct format.";
const char* const debugDescriptionKey = "NSDebugDescription";
constexpr qint64 archiveVersion = 100000;
// 2001-01-01T00:00:00Z, the archiver's reference date, in Unix milliseconds.
constexpr qint64 referenceDateMSecs = 978307200000;
// About 31 million years either side: far beyond any real date, well inside
// what QDateTime and a 64-bit millisecond count hold.
constexpr double maximumTimeInterval = 1e15;

bool fail(PlatformError* error, qint64 code, const char* text, const QString& detail)
{
    if (error) {
        *error = PlatformError::cocoa(code, QString::fromUtf8(text));
        if (!detail.isEmpty())
            error->userInfo.insert(debugDescriptionKey, detail);
    }
    return false;
}

bool corrupt(PlatformError* error, const QString& detail)
{
    return fail(error, CocoaErrorCode::coderReadCorrupt, readCorruptText, detail);
}

// ---------------------------------------------------------------- encoding

// The archive's own tree (every object a dictionary in $objects, every
// reference a dictionary of its own) would take many times the memory and
// time of the value, so the archive is written straight from the value: a
// first pass numbers the objects in the archiver's order, a second writes
// the XML that PropertyList::write would make of that tree, through the
// same pieces.

// Fragment: the objects of an item encoded apart stand here, numbered in.
enum class Kind : quint8 { Boolean, Integer, Unsigned, Real, String, Data, Dictionary, Array, Date, Class, Fragment };

enum ClassName : quint8 { dictionaryClass, arrayClass, dateClass, classNameCount };

// Each class entry as it stands in $objects, at the objects' indent.
constexpr std::string_view classEntries[classNameCount] = {
    "\t\t<dict>\n\t\t\t<key>$classes</key>\n\t\t\t<array>\n\t\t\t\t<string>NSDictionary</string>\n"
    "\t\t\t\t<string>NSObject</string>\n\t\t\t</array>\n\t\t\t<key>$classname</key>\n"
    "\t\t\t<string>NSDictionary</string>\n\t\t</dict>\n",
    "\t\t<dict>\n\t\t\t<key>$classes</key>\n\t\t\t<array>\n\t\t\t\t<string>NSArray</string>\n"
    "\t\t\t\t<string>NSObject</string>\n\t\t\t</array>\n\t\t\t<key>$classname</key>\n"
    "\t\t\t<string>NSArray</string>\n\t\t</dict>\n",
    "\t\t<dict>\n\t\t\t<key>$classes</key>\n\t\t\t<array>\n\t\t\t\t<string>NSDate</string>\n"
    "\t\t\t\t<string>NSObject</string>\n\t\t\t</array>\n\t\t\t<key>$classname</key>\n"
    "\t\t\t<string>NSDate</string>\n\t\t</dict>\n",
};

// A reference, {"CF$UID": n}, around its number: as the root (in $top), as
// an object's class and as an item of NS.keys or NS.objects.
struct ReferenceText {
    std::string_view open;
    std::string_view close;
};
constexpr ReferenceText rootReference{"\t\t<dict>\n\t\t\t<key>CF$UID</key>\n\t\t\t<integer>", "</integer>\n\t\t</dict>\n"};
constexpr ReferenceText classReference{"\t\t\t<dict>\n\t\t\t\t<key>CF$UID</key>\n\t\t\t\t<integer>",
                                       "</integer>\n\t\t\t</dict>\n"};
constexpr ReferenceText itemReference{"\t\t\t\t<dict>\n\t\t\t\t\t<key>CF$UID</key>\n\t\t\t\t\t<integer>",
                                      "</integer>\n\t\t\t\t</dict>\n"};
constexpr qsizetype referenceBound(const ReferenceText& text)
{
    return qsizetype(text.open.size() + text.close.size()) + 20;
}

inline char* put(char* o, std::string_view text)
{
    std::memcpy(o, text.data(), text.size());
    return o + text.size();
}

inline char* putReference(char* o, const ReferenceText& text, qint64 index)
{
    o = put(o, text.open);
    o = std::to_chars(o, o + 20, index).ptr;
    return put(o, text.close);
}

// The 64 KB blocks that encoders keep their tables in, given back when an
// archive is done and taken again by the next: a fresh page costs the
// system far more than all the writing into it, dearest on virtual machines.
class BlockPool {
public:
    static constexpr size_t blockBytes = 65536;
    void* take()
    {
        {
            std::lock_guard lock(mutex);
            if (!free.empty()) {
                void* block = free.back();
                free.pop_back();
                return block;
            }
        }
        return ::operator new(blockBytes);
    }
    void give(const std::vector<void*>& blocks)
    {
        std::lock_guard lock(mutex);
        for (void* block : blocks) {
            if (free.size() < kept)
                free.push_back(block);
            else
                ::operator delete(block);
        }
    }

private:
    // Enough for the tables of a few large workspaces at once. None under
    // the thread sanitizer: it reports the writes of a block's last owner
    // and its next as racing across the pool's lock, which a check that
    // every byte of a kept block stays as given back until it is taken
    // again does not bear out; blocks freed and allocated afresh it follows.
#if defined(__SANITIZE_THREAD__)
    static constexpr size_t kept = 0;
#else
    static constexpr size_t kept = 512;
#endif
    std::mutex mutex;
    std::vector<void*> free;
};
BlockPool& blockPool()
{
    // Never destroyed: an archive may still be written as the program ends.
    static BlockPool* const pool = new BlockPool;
    return *pool;
}

// A growing array in blocks from the pool. Unlike a vector it never copies
// what it holds into new, larger memory.
template <class T>
class Blocks {
    static_assert(std::is_trivially_destructible_v<T> && BlockPool::blockBytes % sizeof(T) == 0);

public:
    Blocks() = default;
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks() { blockPool().give(blocks); }

    size_t size() const { return count; }
    T& operator[](size_t i) { return static_cast<T*>(blocks[i >> shift])[i & mask]; }
    const T& operator[](size_t i) const { return static_cast<const T*>(blocks[i >> shift])[i & mask]; }
    T& back() { return (*this)[count - 1]; }
    void push_back(const T& value)
    {
        if (count == blocks.size() << shift)
            blocks.push_back(blockPool().take());
        new (&(*this)[count++]) T(value);
    }
    // n more, left for the caller to set.
    void extend(size_t n)
    {
        count += n;
        while (blocks.size() << shift < count)
            blocks.push_back(blockPool().take());
    }

private:
    static constexpr size_t shift = std::bit_width(BlockPool::blockBytes / sizeof(T)) - 1;
    static constexpr size_t mask = (size_t(1) << shift) - 1;
    std::vector<void*> blocks;
    size_t count = 0;
};

// Pieces of a megabyte: the page cache takes a write of whole large pages
// at a multiple of their size at a fraction of the cost of small ones.
constexpr qsizetype archivePiece = qsizetype(1) << 20;

// The buffers archiveTo writes through, kept for the next ones.
class PieceBuffers {
public:
    explicit PieceBuffers(size_t kept) : kept(kept) {}
    QByteArray take()
    {
        std::lock_guard lock(mutex);
        if (free.empty())
            return {};
        QByteArray buffer = std::move(free.back());
        free.pop_back();
        return buffer;
    }
    void give(QByteArray buffer)
    {
        // A buffer grown for one huge string is not kept.
        if (buffer.size() > archivePiece + propertylistwriting::Output::pieceSlack)
            return;
        std::lock_guard lock(mutex);
        if (free.size() < kept)
            free.push_back(std::move(buffer));
    }

private:
    const size_t kept;
    std::mutex mutex;
    std::vector<QByteArray> free;
};
PieceBuffers& pieceBuffers()
{
    // Two for each of the archives written at once, about.
    static PieceBuffers* const buffers = new PieceBuffers(8);
    return *buffers;
}
// The texts of fragments formatted ahead of the one written out (see
// Encoder::FragmentTexts).
PieceBuffers& textBuffers()
{
    static PieceBuffers* const buffers = new PieceBuffers(8);
    return *buffers;
}

// One entry of $objects. A container's items and its class are not kept
// here: items follow one another in `references` in the order of the
// containers, and each class has one entry.
struct Object {
    Object() = default;
    explicit Object(Kind kind) : kind(kind) {}

    Kind kind = Kind::Boolean;
    bool boolean = false;  // Boolean
    union {
        qint64 integer = 0;   // Integer; Unsigned as its bits
        double real;          // Real; Date: seconds since 2001
        const void* value;    // String: a QString; Data: a QByteArray; Fragment: an Encoder::Fragment
        qint64 count;         // Array: items; Dictionary: keys (then as many values)
        ClassName className;  // Class
    };
};

class Encoder {
public:
    // With threads > 1 the items of a large array near the root are
    // encoded on that many threads.
    explicit Encoder(PlatformError* error, int threads = 1) : error(error), threads(threads)
    {
        static const QString null = QStringLiteral("$null");
        add(Kind::String, &null);
    }

    bool encode(const QVariant& v, int depth, qint64* index);
    // After encode(): 3851 for a string XML cannot carry.
    bool checkStrings()
    {
        return !unfit || invalid(propertylistwriting::unfitForXml(*unfit));
    }
    // Enough for the whole text (strings at their worst, 5 bytes a unit).
    qsizetype sizeBound() const;
    bool write(Output& out, qint64 root);
    // The items of the root's arrays taken from `previous` where they are
    // unchanged, their text through `copyOut`; `next` is filled in.
    void reuseItems(const KeyedArchiveItems* previousItems, KeyedArchiveItems* nextItems,
                    const std::function<bool(qint64, qint64)>* copy, const std::function<bool(qint64, qint64, char*)>* read)
    {
        previous = previousItems;
        next = nextItems;
        copyOut = copy;
        readIn = read;
    }

private:
    struct Fragment;
    class FragmentTexts;
    // An item encoded on its own: numbered from 0, its own strings and classes.
    Encoder(PlatformError* error, std::nullptr_t) : error(error) {}

    PlatformError* error;
    int threads = 1;
    Blocks<Object> objects;
    qint64 numbered = 0;  // objects in $objects so far (a fragment's kept ones too)
    // The items of dictionaries (keys, then values) and arrays.
    Blocks<qint64> references;
    // Equal strings are one object; the views point into the value.
    QHash<QStringView, qint64> strings;
    struct SeenString {
        const QChar* data = nullptr;
        qsizetype size = 0;
        qint64 index = 0;
    };
    SeenString seenStrings[64];
    // Reuse: the items of the last archive, and what this one keeps.
    const KeyedArchiveItems* previous = nullptr;
    KeyedArchiveItems* next = nullptr;
    size_t arraysMet = 0;
    const std::function<bool(qint64, qint64)>* copyOut = nullptr;
    const std::function<bool(qint64, qint64, char*)>* readIn = nullptr;
    qint64 classes[classNameCount] = {};  // 0 until archived
    // The first string XML cannot carry: refused once the value is known to
    // have no worse fault, before anything is written.
    const QString* unfit = nullptr;
    // Converted values that objects point into.
    std::deque<QVariantList> lists;
    std::deque<QVariantMap> maps;
    // Items encoded apart; objects may point into their converted values.
    std::vector<std::unique_ptr<Fragment>> fragments;

    qint64 add(Kind kind, qint64 integer = 0)
    {
        Object entry(kind);
        entry.integer = integer;
        objects.push_back(entry);
        return numbered++;
    }
    qint64 add(Kind kind, const void* value)
    {
        Object entry(kind);
        entry.value = value;
        objects.push_back(entry);
        return numbered++;
    }
    void useClass(ClassName name)
    {
        if (!classes[name]) {
            Object entry(Kind::Class);
            entry.className = name;
            objects.push_back(entry);
            classes[name] = numbered++;
        }
    }
    qint64 string(const QString& s)
    {
        // The same text in the same memory (a key that every dictionary of a
        // kind shares) is known by its address, without hashing it again.
        // Nothing the value holds is freed or changed while it is encoded.
        const QChar* const data = s.constData();
        SeenString& seen = seenStrings[(quintptr(data) >> 4 ^ quintptr(data) >> 12) % std::size(seenStrings)];
        if (seen.data == data && seen.size == s.size())
            return seen.index;
        // $null (0) is never in the table, so 0 marks a string not seen yet.
        qint64& index = strings[QStringView(s)];
        if (!index) {
            index = add(Kind::String, &s);
            if (!unfit && !propertylistwriting::unfitForXml(s).isEmpty())
                unfit = &s;
        }
        seen = {data, s.size(), index};
        return index;
    }
    bool invalid(const QString& detail)
    {
        return fail(error, CocoaErrorCode::propertyListWriteInvalid, writeInvalidText, detail);
    }
    bool tooDeep() { return invalid(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth)); }
    bool dictionary(const QVariantMap& map, int depth, qint64* index);
    bool array(const QVariantList& list, int depth, qint64* index);
    bool parallelItems(const QVariantList& list, int depth, size_t first);
    bool reusedItems(const QVariantList& list, int depth, size_t first);
    void numberParts(const QVariantList& list, int depth, std::vector<std::unique_ptr<Fragment>>& parts,
                     const std::vector<size_t>& which);
    bool takeReused(Fragment& part, const KeyedArchiveItems::Item& item);
    bool writeMoved(Output& out, const Fragment& fragment, PlatformError* failure) const;
    void splice(Fragment& part);
    // `failure` says why a string could not be written.
    bool writeObject(Output& out, const Object& object, const Blocks<qint64>& items, size_t& item,
                     const qint64* renumbered, PlatformError* failure) const;
    bool writeFragment(Output& out, const Fragment& fragment, PlatformError* failure) const;
    static void writeItems(Output& out, const Blocks<qint64>& items, size_t& item, qint64 count,
                           const qint64* renumbered);
    void writeClass(Output& out, ClassName name) const;
};

// The object takes its index before its children, its keys come before its
// values, and its class (once) after them, in the archiver's order.
bool Encoder::dictionary(const QVariantMap& map, int depth, qint64* index)
{
    const qint64 count = map.size();
    *index = add(Kind::Dictionary, count);
    const size_t first = references.size();
    references.extend(size_t(2 * count));
    size_t at = first;
    if (count > 0 && depth + 1 >= PropertyList::maximumDepth)
        return tooDeep();
    // The values of a small dictionary are kept from the walk over its keys
    // (a map's walk is a tree's), the rest walked again.
    constexpr qint64 kept = 32;
    const QVariant* values[kept];
    qint64 k = 0;
    for (auto it = map.cbegin(); it != map.cend(); ++it, ++k) {
        references[at++] = string(it.key());
        if (k < kept)
            values[k] = &it.value();
    }
    const auto take = [&](const QVariant& value) {
        qint64 item = 0;
        if (!encode(value, depth + 1, &item))
            return false;
        references[at++] = item;
        return true;
    };
    // Only a failure walks the keys again, to name the one that failed.
    const auto failedAt = [&](qint64 failed) {
        return propertylistwriting::noteFailedKey(error, std::next(map.cbegin(), failed).key());
    };
    if (count <= kept) {
        for (k = 0; k < count; ++k)
            if (!take(*values[k]))
                return failedAt(k);
    } else {
        k = 0;
        for (const QVariant& value : map) {
            if (!take(value))
                return failedAt(k);
            ++k;
        }
    }
    useClass(dictionaryClass);
    return true;
}

struct Encoder::Fragment {
    PlatformError error;
    Encoder encoder{&error, nullptr};
    // A run of items, encoded one after another as here.
    qsizetype begin = 0, end = 0;
    std::vector<qint64> roots;
    bool ok = false;
    // Each object's number in the whole archive, and whether it stands here
    // (a string or class archived before is the earlier one).
    std::unique_ptr<qint64[]> renumbered;
    std::vector<bool> kept;
    // Reuse: the earlier text to copy instead (size 0: none), and the
    // record of the item this fragment is, whose place the writer notes.
    qint64 copyOffset = 0, copySize = 0;
    KeyedArchiveItems::Item* record = nullptr;
    // Or the earlier text to read and renumber (size 0: none): its own
    // objects from oldBase to oldEnd move to newBase, the strings and
    // classes archived before it by `moved` (earlier number, now).
    qint64 readOffset = 0, readSize = 0;
    qint64 oldBase = 0, oldEnd = 0, newBase = 0;
    std::vector<std::pair<qint64, qint64>> moved;
};

bool reusable(const QVariantList& list);

bool Encoder::array(const QVariantList& list, int depth, qint64* index)
{
    const qint64 count = list.size();
    *index = add(Kind::Array, count);
    const size_t first = references.size();
    references.extend(size_t(count));
    if (next && depth == 1) {
        if (reusable(list)) {
            if (!reusedItems(list, depth, first))
                return false;
            useClass(arrayClass);
            return true;
        }
        // Counted, so that the arrays after it meet theirs.
        ++arraysMet;
        next->arrays.emplace_back();
    }
    if (threads > 1 && depth <= 2 && count >= 8) {
        if (!parallelItems(list, depth, first))
            return false;
        useClass(arrayClass);
        return true;
    }
    size_t at = first;
    for (const QVariant& value : list) {
        qint64 item = 0;
        if (!encode(value, depth + 1, &item))
            return propertylistwriting::noteFailedKey(error, QString::number(at - first));
        references[at++] = item;
    }
    useClass(arrayClass);
    return true;
}

// Each item is numbered apart on a few threads, then taken in here in
// order: the objects renumbered after those before them, a string or class
// already archived dropped for the earlier one. That is exactly the order
// and sharing of encoding the items one after another here.
bool Encoder::parallelItems(const QVariantList& list, int depth, size_t first)
{
    // Runs of items rather than one fragment each: every fragment has its
    // own tables, so thousands of small items would cost far more memory
    // than they encode to. Enough runs that the threads share unequal items.
    const qsizetype count = list.size();
    const qsizetype runs = std::min<qsizetype>(count, qsizetype(threads) * 16);
    std::vector<std::unique_ptr<Fragment>> parts(static_cast<size_t>(runs));
    for (qsizetype r = 0; r < runs; ++r) {
        parts[size_t(r)] = std::make_unique<Fragment>();
        parts[size_t(r)]->begin = count * r / runs;
        parts[size_t(r)]->end = count * (r + 1) / runs;
    }
    std::atomic<size_t> next{0};
    // Which parts are numbered: this thread takes them in, in order, between
    // parts of its own and then as the others finish theirs.
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<char> done(parts.size());
    const auto number = [&](size_t i) {
        Fragment& part = *parts[i];
        part.roots.reserve(size_t(part.end - part.begin));
        part.ok = true;
        for (qsizetype k = part.begin; k < part.end && part.ok; ++k) {
            qint64 root = 0;
            part.ok = part.encoder.encode(list[k], depth + 1, &root);
            if (!part.ok)
                propertylistwriting::noteFailedKey(&part.error, QString::number(k));
            part.roots.push_back(root);
        }
        std::lock_guard lock(mutex);
        done[i] = true;
        finished.notify_all();
    };
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < parts.size();)
            number(i);
    };
    // Fewer threads when some cannot be had: this one takes what is left.
    std::vector<HelperThread> helpers(size_t(std::min<qsizetype>(threads, list.size()) - 1));
    for (HelperThread& helper : helpers)
        if (!helper.start(work))
            break;
    size_t taken = 0;
    // False once the next part in order failed.
    const auto takeIn = [&](bool wait) {
        while (taken < parts.size()) {
            {
                std::unique_lock lock(mutex);
                if (!done[taken] && !wait)
                    return true;
                finished.wait(lock, [&] { return bool(done[taken]); });
            }
            Fragment& part = *parts[taken];
            if (!part.ok) {
                if (error)
                    *error = part.error;
                return false;
            }
            splice(part);
            for (size_t k = 0; k < part.roots.size(); ++k)
                references[first + size_t(part.begin) + k] = part.renumbered[size_t(part.roots[k])];
            if (!unfit)
                unfit = part.encoder.unfit;
            fragments.push_back(std::move(parts[taken]));
            ++taken;
        }
        return true;
    };
    for (size_t i; (i = next.fetch_add(1)) < parts.size();) {
        number(i);
        if (!takeIn(false))
            return false;
    }
    return takeIn(true);
}

// The fragment's objects stay where they are (copying them would only
// touch fresh memory); this numbers them in and marks their place.
void Encoder::splice(Fragment& fragment)
{
    const Encoder& part = fragment.encoder;
    // Every entry is set below: no clearing first.
    fragment.renumbered = std::make_unique_for_overwrite<qint64[]>(part.objects.size());
    fragment.kept.assign(part.objects.size(), true);
    for (size_t i = 0; i < part.objects.size(); ++i) {
        const Object& object = part.objects[i];
        if (object.kind == Kind::String) {
            qint64& index = strings[QStringView(*static_cast<const QString*>(object.value))];
            if (index)
                fragment.kept[i] = false;
            else
                index = numbered++;
            fragment.renumbered[i] = index;
        } else if (object.kind == Kind::Class) {
            if (classes[object.className])
                fragment.kept[i] = false;
            else
                classes[object.className] = numbered++;
            fragment.renumbered[i] = classes[object.className];
        } else {
            fragment.renumbered[i] = numbered++;
        }
    }
    Object entry(Kind::Fragment);
    entry.value = &fragment;
    objects.push_back(entry);
}

// Equal in all an archive writes of them: the same types and values
// (QVariant's own == takes 1 for 1.0 and 0.0 for -0.0); data shared with
// the other value is equal at once.
bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const auto& x = *static_cast<const QVariantMap*>(a.constData());
        const auto& y = *static_cast<const QVariantMap*>(b.constData());
        if (x.isSharedWith(y))
            return true;
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
            if (i.key() != j.key() || !sameValue(i.value(), j.value()))
                return false;
        return true;
    }
    case QMetaType::QVariantList: {
        const auto& x = *static_cast<const QVariantList*>(a.constData());
        const auto& y = *static_cast<const QVariantList*>(b.constData());
        if (x.isSharedWith(y))
            return true;
        if (x.size() != y.size())
            return false;
        for (qsizetype k = 0; k < x.size(); ++k)
            if (!sameValue(x[k], y[k]))
                return false;
        return true;
    }
    case QMetaType::QVariantHash: {
        const auto& x = *static_cast<const QVariantHash*>(a.constData());
        const auto& y = *static_cast<const QVariantHash*>(b.constData());
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(); i != x.cend(); ++i) {
            const auto j = y.constFind(i.key());
            if (j == y.cend() || !sameValue(i.value(), j.value()))
                return false;
        }
        return true;
    }
    case QMetaType::Double:
        return std::memcmp(a.constData(), b.constData(), sizeof(double)) == 0;
    case QMetaType::Float:
        return std::memcmp(a.constData(), b.constData(), sizeof(float)) == 0;
    case QMetaType::QDateTime: {
        const auto& x = *static_cast<const QDateTime*>(a.constData());
        const auto& y = *static_cast<const QDateTime*>(b.constData());
        return x.isValid() == y.isValid() && (!x.isValid() || x.toMSecsSinceEpoch() == y.toMSecsSinceEpoch());
    }
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return a == b;
    default:
        return false;
    }
}

// Beyond this many items an array is archived as any other: every item
// numbered apart holds tables of its own while the archive is made.
constexpr qsizetype maximumReusedItems = 512;

bool reusable(const QVariantList& list)
{
    if (list.isEmpty() || list.size() > maximumReusedItems)
        return false;
    for (const QVariant& item : list)
        if (item.typeId() != QMetaType::QVariantMap)
            return false;
    return true;
}

// Numbers the parts `which` (one item each) on a few threads.
void Encoder::numberParts(const QVariantList& list, int depth, std::vector<std::unique_ptr<Fragment>>& parts,
                          const std::vector<size_t>& which)
{
    std::atomic<size_t> nextPart{0};
    const auto work = [&] {
        for (size_t i; (i = nextPart.fetch_add(1)) < which.size();) {
            Fragment& part = *parts[which[i]];
            qint64 root = 0;
            part.ok = part.encoder.encode(list[part.begin], depth + 1, &root);
            if (!part.ok)
                propertylistwriting::noteFailedKey(&part.error, QString::number(part.begin));
            part.roots.push_back(root);
        }
    };
    std::vector<HelperThread> helpers(size_t(std::max<qsizetype>(std::min<qsizetype>(threads, qsizetype(which.size())) - 1, 0)));
    for (HelperThread& helper : helpers)
        if (!helper.start(work))
            break;
    work();
    for (HelperThread& helper : helpers)
        helper.join();
}

// Takes an item of the last archive in, when its objects would stand as
// they did there: the same strings and classes its own (the others archived
// before it). Numbered exactly as there, its text is the same; else the
// earlier text is taken with its references renumbered. Nothing changes
// when it cannot be taken.
bool Encoder::takeReused(Fragment& part, const KeyedArchiveItems::Item& item)
{
    const KeyedArchiveItems::Numbered& was = *item.numbered;
    const qint64 base = numbered;
    qint64 at = base, local = 0;
    bool same = was.base == base;
    std::vector<qint64> now(was.shared.size());
    for (size_t i = 0; i < was.shared.size(); ++i) {
        const auto& shared = was.shared[i];
        at += shared.local - local;
        const qint64 existing = shared.className < classNameCount ? classes[shared.className]
                                    : strings.value(QStringView(shared.string), 0);
        // Its own then, archived before now (or the reverse): other objects.
        if (bool(existing) != (shared.number < was.base))
            return false;
        now[i] = existing ? existing : at++;
        same = same && now[i] == shared.number;
        local = shared.local + 1;
    }
    at += was.objectCount - local;
    if (!same && !readIn)
        return false;
    for (size_t i = 0; i < was.shared.size(); ++i) {
        const auto& shared = was.shared[i];
        if (now[i] < base)
            continue;
        if (shared.className < classNameCount)
            classes[shared.className] = now[i];
        else
            strings.insert(QStringView(shared.string), now[i]);
    }
    numbered = at;
    part.ok = true;
    if (same) {
        part.copyOffset = item.offset;
        part.copySize = item.size;
        part.record->numbered = item.numbered;
    } else {
        auto record = std::make_shared<KeyedArchiveItems::Numbered>(was);
        record->base = base;
        for (size_t i = 0; i < now.size(); ++i) {
            if (now[i] < base)
                part.moved.push_back({was.shared[i].number, now[i]});
            record->shared[i].number = now[i];
        }
        std::sort(part.moved.begin(), part.moved.end());
        part.readOffset = item.offset;
        part.readSize = item.size;
        part.oldBase = was.base;
        part.oldEnd = was.base + (at - base);
        part.newBase = base;
        part.record->numbered = std::move(record);
    }
    Object entry(Kind::Fragment);
    entry.value = &part;
    objects.push_back(entry);
    return true;
}

// The earlier text of a fragment, its references renumbered: each is
// "<key>CF$UID</key>", tabs, "<integer>" and the number, and no text of a
// value can spell that markup, which escapes "<".
bool Encoder::writeMoved(Output& out, const Fragment& fragment, PlatformError* failure) const
{
    thread_local std::vector<char> text;
    text.resize(size_t(fragment.readSize));
    if (!(*readIn)(fragment.readOffset, fragment.readSize, text.data()))
        return corrupt(failure, QStringLiteral("The earlier archive could not be read"));
    constexpr std::string_view marker = "<key>CF$UID</key>\n";
    constexpr std::string_view integer = "<integer>";
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* hit = static_cast<const char*>(::memmem(p, size_t(end - p), marker.data(), marker.size()));
        if (!hit) {
            out.append(p, end - p);
            break;
        }
        const char* q = hit + marker.size();
        while (q < end && *q == '\t')
            ++q;
        if (end - q < qsizetype(integer.size()) || std::string_view(q, integer.size()) != integer)
            return corrupt(failure, QStringLiteral("The earlier archive is not as written"));
        q += integer.size();
        qint64 number = 0;
        const auto parsed = std::from_chars(q, end, number);
        if (parsed.ec != std::errc() || parsed.ptr == q)
            return corrupt(failure, QStringLiteral("The earlier archive is not as written"));
        if (number >= fragment.oldBase && number < fragment.oldEnd) {
            number += fragment.newBase - fragment.oldBase;
        } else {
            const auto found = std::lower_bound(fragment.moved.begin(), fragment.moved.end(),
                                                std::pair<qint64, qint64>{number, std::numeric_limits<qint64>::min()});
            if (found == fragment.moved.end() || found->first != number)
                return corrupt(failure, QStringLiteral("The earlier archive is not as written"));
            number = found->second;
        }
        out.append(p, q - p);
        propertylistwriting::integerText(out, number);
        p = parsed.ptr;
    }
    return true;
}

// Each item numbered apart, one fragment each, in order: the numbers and
// sharing of encoding them one after another here. An item equal to one of
// the last archive that is numbered as it was there is not encoded again;
// its text is copied from that archive.
bool Encoder::reusedItems(const QVariantList& list, int depth, size_t first)
{
    const qsizetype count = list.size();
    const std::vector<KeyedArchiveItems::Item>* old =
        previous && arraysMet < previous->arrays.size() ? &previous->arrays[arraysMet] : nullptr;
    ++arraysMet;
    std::vector<KeyedArchiveItems::Item>& made = next->arrays.emplace_back(size_t(count));
    std::vector<std::unique_ptr<Fragment>> parts(static_cast<size_t>(count));
    std::vector<const KeyedArchiveItems::Item*> match(static_cast<size_t>(count), nullptr);
    std::vector<size_t> fresh;
    // The item at the same place first (equal items may be many), then the
    // few after the last taken (items inserted or removed before).
    constexpr size_t window = 4;
    size_t after = 0;
    for (qsizetype k = 0; k < count; ++k) {
        auto& part = parts[size_t(k)] = std::make_unique<Fragment>();
        part->begin = k;
        part->end = k + 1;
        part->record = &made[size_t(k)];
        for (size_t c = 0; old && c <= window && !match[size_t(k)]; ++c) {
            const size_t candidate = c == 0 ? size_t(k) : after + c - 1;
            if ((c > 0 && candidate == size_t(k)) || candidate >= old->size())
                continue;
            const KeyedArchiveItems::Item& item = (*old)[candidate];
            if (item.numbered && item.offset >= 0 && sameValue(list[k], item.numbered->value)) {
                match[size_t(k)] = &item;
                after = candidate + 1;
            }
        }
        if (!match[size_t(k)])
            fresh.push_back(size_t(k));
    }
    numberParts(list, depth, parts, fresh);
    for (qsizetype k = 0; k < count; ++k) {
        Fragment& part = *parts[size_t(k)];
        if (match[size_t(k)] && part.roots.empty() && takeReused(part, *match[size_t(k)])) {
            references[first + size_t(k)] = part.record->numbered->base;
            fragments.push_back(std::move(parts[size_t(k)]));
            continue;
        }
        if (part.roots.empty()) {
            // Its strings are no longer its own (or the reverse). Without
            // renumbering the earlier text, those after it are numbered
            // otherwise too, most likely, and all are encoded at once.
            std::vector<size_t> rest{size_t(k)};
            for (qsizetype j = k + 1; !readIn && j < count; ++j)
                if (parts[size_t(j)]->roots.empty())
                    rest.push_back(size_t(j));
            numberParts(list, depth, parts, rest);
        }
        if (!part.ok) {
            if (error)
                *error = part.error;
            return false;
        }
        splice(part);
        references[first + size_t(k)] = part.renumbered[size_t(part.roots.front())];
        auto record = std::make_shared<KeyedArchiveItems::Numbered>();
        record->value = list[k];
        record->base = part.renumbered[0];
        record->objectCount = qint64(part.encoder.objects.size());
        for (size_t i = 0; i < part.encoder.objects.size(); ++i) {
            const Object& object = part.encoder.objects[i];
            if (object.kind == Kind::String)
                record->shared.push_back({qint64(i), *static_cast<const QString*>(object.value), 0xff, part.renumbered[i]});
            else if (object.kind == Kind::Class)
                record->shared.push_back({qint64(i), QString(), quint8(object.className), part.renumbered[i]});
        }
        part.record->numbered = std::move(record);
        if (!unfit)
            unfit = part.encoder.unfit;
        fragments.push_back(std::move(parts[size_t(k)]));
    }
    return true;
}

bool Encoder::encode(const QVariant& v, int depth, qint64* index)
{
    if (depth >= PropertyList::maximumDepth)
        return tooDeep();
    // The common types read straight from the variant, past Qt's conversions.
    switch (v.typeId()) {
    case QMetaType::Bool:
        *index = add(Kind::Boolean);
        objects.back().boolean = *static_cast<const bool*>(v.constData());
        return true;
    case QMetaType::LongLong:
        *index = add(Kind::Integer, *static_cast<const qlonglong*>(v.constData()));
        return true;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
        *index = add(Kind::Integer, v.toLongLong());
        return true;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        *index = add(Kind::Unsigned, qint64(v.toULongLong()));
        return true;
    case QMetaType::Double:
        *index = add(Kind::Real);
        objects.back().real = *static_cast<const double*>(v.constData());
        return true;
    case QMetaType::Float:
        *index = add(Kind::Real);
        objects.back().real = v.toDouble();
        return true;
    case QMetaType::QByteArray:
        *index = add(Kind::Data, v.constData());
        return true;
    case QMetaType::QString:
        *index = string(*static_cast<const QString*>(v.constData()));
        return true;
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid())
            return invalid(QStringLiteral("Invalid date"));
        const double time = double(dt.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
        if (std::fabs(time) > maximumTimeInterval)
            return invalid(QStringLiteral("Date out of range"));
        *index = add(Kind::Date);
        objects.back().real = time;
        useClass(dateClass);
        return true;
    }
    case QMetaType::QVariantList:
        return array(*static_cast<const QVariantList*>(v.constData()), depth, index);
    case QMetaType::QStringList:
        lists.push_back(v.toList());
        return array(lists.back(), depth, index);
    case QMetaType::QVariantMap:
        return dictionary(*static_cast<const QVariantMap*>(v.constData()), depth, index);
    case QMetaType::QVariantHash: {
        const QVariantHash hash = v.toHash();
        QVariantMap& map = maps.emplace_back();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return dictionary(map, depth, index);
    }
    default:
        return invalid(QStringLiteral("Value of type %1 has no property-list type")
                           .arg(QString::fromLatin1(v.isValid() ? v.typeName() : "invalid")));
    }
}

qsizetype Encoder::sizeBound() const
{
    qsizetype size = 1024 + qsizetype(references.size()) * referenceBound(itemReference);
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object& object = objects[i];
        switch (object.kind) {
        case Kind::String:
            size += 32 + 5 * static_cast<const QString*>(object.value)->size();
            break;
        case Kind::Data: {
            const qsizetype encoded = (static_cast<const QByteArray*>(object.value)->size() + 2) / 3 * 4;
            size += 64 + encoded + encoded / 20;
            break;
        }
        case Kind::Dictionary:
        case Kind::Array:
        case Kind::Date:
        case Kind::Class:
            size += 512;
            break;
        case Kind::Fragment:
            size += static_cast<const Fragment*>(object.value)->encoder.sizeBound();
            break;
        default:
            size += 64;
        }
    }
    return size;
}

// Takes the next `count` items.
void Encoder::writeItems(Output& out, const Blocks<qint64>& items, size_t& item, qint64 count,
                         const qint64* renumbered)
{
    if (count == 0) {
        out.append("\t\t\t<array/>\n");
        return;
    }
    out.append("\t\t\t<array>\n");
    // In runs, so that a sink's pieces stay small.
    constexpr size_t run = 256;
    for (const size_t end = item + size_t(count); item != end;) {
        const size_t stop = item + std::min(run, end - item);
        char* o = out.extend(qsizetype(stop - item) * referenceBound(itemReference));
        if (renumbered) {
            for (; item != stop; ++item)
                o = putReference(o, itemReference, renumbered[size_t(items[item])]);
        } else {
            for (; item != stop; ++item)
                o = putReference(o, itemReference, items[item]);
        }
        out.endAt(o);
    }
    out.append("\t\t\t</array>\n");
}

void Encoder::writeClass(Output& out, ClassName name) const
{
    out.append("\t\t<dict>\n\t\t\t<key>$class</key>\n");
    out.endAt(putReference(out.extend(referenceBound(classReference)), classReference, classes[name]));
}

// One object of $objects; a fragment writes the objects it keeps, their
// items renumbered into the whole archive.
bool Encoder::writeObject(Output& out, const Object& object, const Blocks<qint64>& items, size_t& item,
                          const qint64* renumbered, PlatformError* failure) const
{
    switch (object.kind) {
    case Kind::Boolean:
        out.append(object.boolean ? "\t\t<true/>\n" : "\t\t<false/>\n");
        break;
    case Kind::Integer:
        out.append("\t\t<integer>");
        propertylistwriting::integerText(out, object.integer);
        out.append("</integer>\n");
        break;
    case Kind::Unsigned:
        out.append("\t\t<integer>");
        propertylistwriting::integerText(out, quint64(object.integer));
        out.append("</integer>\n");
        break;
    case Kind::Real:
        out.append("\t\t<real>");
        propertylistwriting::realText(out, object.real);
        out.append("</real>\n");
        break;
    case Kind::String:
        out.append("\t\t<string>");
        if (!propertylistwriting::escaped(out, *static_cast<const QString*>(object.value), failure))
            return false;
        out.append("</string>\n");
        break;
    case Kind::Data:
        propertylistwriting::data(out, *static_cast<const QByteArray*>(object.value), 2);
        break;
    case Kind::Dictionary:
        writeClass(out, dictionaryClass);
        out.append("\t\t\t<key>NS.keys</key>\n");
        writeItems(out, items, item, object.count, renumbered);
        out.append("\t\t\t<key>NS.objects</key>\n");
        writeItems(out, items, item, object.count, renumbered);
        out.append("\t\t</dict>\n");
        break;
    case Kind::Array:
        writeClass(out, arrayClass);
        out.append("\t\t\t<key>NS.objects</key>\n");
        writeItems(out, items, item, object.count, renumbered);
        out.append("\t\t</dict>\n");
        break;
    case Kind::Date:
        writeClass(out, dateClass);
        out.append("\t\t\t<key>NS.time</key>\n\t\t\t<real>");
        propertylistwriting::realText(out, object.real);
        out.append("</real>\n\t\t</dict>\n");
        break;
    case Kind::Class:
        out.append(classEntries[object.className]);
        break;
    case Kind::Fragment:
        return writeFragment(out, *static_cast<const Fragment*>(object.value), failure);
    }
    return true;
}

// The objects the fragment keeps, their items renumbered into the whole
// archive.
bool Encoder::writeFragment(Output& out, const Fragment& fragment, PlatformError* failure) const
{
    if (fragment.readSize > 0)
        return writeMoved(out, fragment, failure);
    size_t item = 0;
    for (size_t i = 0; i < fragment.encoder.objects.size(); ++i) {
        if (fragment.kept[i]
            && !writeObject(out, fragment.encoder.objects[i], fragment.encoder.references, item,
                            fragment.renumbered.get(), failure))
            return false;
    }
    return true;
}

// Once numbered, a fragment's text depends on nothing but its own objects
// and the numbers, so fragments are formatted on a few threads, each into
// a buffer of its own, at most `window` ahead of the one written out; the
// writing thread takes them in order, and formats one itself rather than
// wait for it. The text is that of formatting them one after another.
class Encoder::FragmentTexts {
public:
    FragmentTexts(const Encoder& encoder, int threads) : encoder(encoder), texts(window)
    {
        for (Slot& slot : texts)
            slot.text = textBuffers().take();
        // Fewer threads when some cannot be had: the writing thread formats
        // what is left.
        helpers.resize(size_t(std::clamp<qsizetype>(qsizetype(encoder.fragments.size()) - 1, 0, threads - 1)));
        for (HelperThread& helper : helpers)
            if (!helper.start([this] {
                    for (size_t i; claim(true, &i);)
                        format(i);
                }))
                break;
    }
    ~FragmentTexts()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            changed.notify_all();
        }
        for (HelperThread& helper : helpers)
            helper.join();
        for (Slot& slot : texts)
            textBuffers().give(std::move(slot.text));
    }
    FragmentTexts(const FragmentTexts&) = delete;
    FragmentTexts& operator=(const FragmentTexts&) = delete;

    // The next fragment's text, which must be `fragment`'s.
    bool write(Output& out, [[maybe_unused]] const Fragment& fragment, PlatformError* failure)
    {
        const size_t n = taken;
        Q_ASSERT(encoder.fragments[n].get() == &fragment);
        Slot& slot = texts[n % window];
        std::unique_lock lock(mutex);
        while (!slot.ready) {
            lock.unlock();
            size_t other = 0;
            const bool claimed = claim(false, &other);
            if (claimed)
                format(other);
            lock.lock();
            if (!claimed && !slot.ready)
                changed.wait(lock);
        }
        lock.unlock();
        if (!slot.ok) {
            if (failure)
                *failure = slot.error;
            return false;
        }
        // In runs no longer than the output's slack, so that it passes its
        // whole pieces on instead of growing.
        for (qsizetype at = 0; at < slot.size;) {
            const qsizetype run = std::min(slot.size - at, Output::pieceSlack);
            out.append(slot.text.constData() + at, run);
            at += run;
        }
        lock.lock();
        slot.ready = false;
        taken = n + 1;
        changed.notify_all();
        return true;
    }

private:
    // About twice the threads: room for unequal fragments, while the
    // buffers kept stay few.
    static constexpr size_t window = 8;
    struct Slot {
        QByteArray text;
        qsizetype size = 0;
        bool ready = false;
        bool ok = true;
        PlatformError error;
    };

    // The next fragment to format, once its slot is free; false when none
    // is left (or, unless `wait`, none may start yet).
    bool claim(bool wait, size_t* index)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping || claimed >= encoder.fragments.size())
                return false;
            if (claimed < taken + window)
                break;
            if (!wait)
                return false;
            changed.wait(lock);
        }
        *index = claimed++;
        return true;
    }
    void format(size_t i)
    {
        Slot& slot = texts[i % window];
        Output out(nullptr, 0, std::move(slot.text));
        slot.ok = encoder.writeFragment(out, *encoder.fragments[i], &slot.error);
        slot.size = out.size();
        slot.text = out.release();
        std::lock_guard lock(mutex);
        slot.ready = true;
        changed.notify_all();
    }

    const Encoder& encoder;
    std::vector<Slot> texts;
    std::mutex mutex;
    std::condition_variable changed;
    size_t claimed = 0;  // fragments handed to a formatter
    size_t taken = 0;    // fragments written out
    bool stopping = false;
    std::vector<HelperThread> helpers;
};

bool Encoder::write(Output& out, qint64 root)
{
    out.append(propertylistwriting::prologue);
    out.append("<dict>\n\t<key>$archiver</key>\n\t<string>NSKeyedArchiver</string>\n\t<key>$objects</key>\n\t<array>\n");
    std::optional<FragmentTexts> ahead;
    if (threads > 1 && fragments.size() > 1)
        ahead.emplace(*this, threads);
    size_t item = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object& object = objects[i];
        if (object.kind == Kind::Fragment) {
            const Fragment& fragment = *static_cast<const Fragment*>(object.value);
            const qint64 start = out.position();
            if (ahead ? !ahead->write(out, fragment, error) : !writeFragment(out, fragment, error))
                return false;
            // Copied text goes out after all that is written before it.
            if (fragment.copySize > 0) {
                out.passAll(fragment.copySize);
                if (!copyOut || !(*copyOut)(fragment.copyOffset, fragment.copySize))
                    return false;
            }
            if (fragment.record) {
                fragment.record->offset = start;
                fragment.record->size = out.position() - start;
            }
        } else if (!writeObject(out, object, references, item, nullptr, error)) {
            return false;
        }
    }
    out.append("\t</array>\n\t<key>$top</key>\n\t<dict>\n\t\t<key>root</key>\n");
    out.endAt(putReference(out.extend(referenceBound(rootReference)), rootReference, root));
    out.append("\t</dict>\n\t<key>$version</key>\n\t<integer>100000</integer>\n</dict>\n</plist>\n");
    return true;
}

QByteArray encodeArchive(const QVariant& root, PlatformError* error)
{
    Encoder encoder(error);
    qint64 rootIndex = 0;
    if ((root.isValid() && !encoder.encode(root, 0, &rootIndex)) || !encoder.checkStrings())
        return {};
    // Written in place, never moved.
    Output out;
    out.reserve(encoder.sizeBound());
    return encoder.write(out, rootIndex) ? out.take() : QByteArray();
}

// ---------------------------------------------------------------- decoding

// What a value costs once every shared object is written out in full: its
// objects (keys included) and the characters and bytes of its strings and data.
struct Expansion {
    qint64 objects = 0;
    qint64 bytes = 0;
};

// Shared objects decode once and stay shared in memory, but writing the value
// back (or walking it) repeats them at every use, so an archive whose arrays
// name the next array twice would grow by 2^depth. Sharing may add at most this
// much to what the archive spells out.
constexpr qint64 sharedObjectsAllowance = qint64(1) << 16;
constexpr qint64 sharedBytesAllowance = qint64(1) << 26;

using propertylisttree::Node;
using propertylisttree::Tree;

// Works on the archive's property list as flat tables: each reference is a
// node holding its index, each object a node found by position.
class Decoder {
public:
    Decoder(const Tree& tree, const Node& objects, PlatformError* error);

    bool decode(const Node& reference, int depth, bool nilAllowed, QVariant* result, Expansion* total);

private:
    enum class State : quint8 { New, InProgress, Done };
    // Each object's state and how many references may reach it (up to 2).
    struct Mark {
        State state : 2 = State::New;
        quint8 uses : 2 = 0;
    };
    // A decoded object that more than one reference reaches. Only those are
    // kept: most objects of an archive are reached once, and a value per
    // object would touch fresh pages for all of them.
    struct Shared {
        QVariant value;
        Expansion expansion;
    };
    // What a class entry says, worked out once however many objects name it.
    struct ClassInfo {
        enum Status : char { Unread, Good, Malformed, Foreign } status = Unread;
        QString name;  // the class, or the foreign name in its chain
    };
    const Tree& tree;
    const quint32* objects;
    qsizetype objectCount;
    std::vector<Mark> marks;
    std::unordered_map<qint64, Shared> shared;
    // By the class entry's index: an archive has few, and a table by object
    // would touch pages for every object.
    std::unordered_map<qint64, ClassInfo> classes;
    Expansion limit;
    PlatformError* error;
    struct Keys {
        quint32 uid, klass, keys, objects, string, data, time, classname, classes;
    } key;

    Node object(qint64 index) const { return tree.node(objects[index]); }
    std::optional<Node> find(const Node& map, quint32 k) const { return tree.find(map, k, key.uid); }
    qint64 payloadSize(const Node& node) const;
    void countUses();
    bool corrupt(const QString& detail) { return ::corrupt(error, detail); }
    bool reference(const Node& v, qint64* index);
    bool object(qint64 index, int depth, QVariant* result, Expansion* own);
    bool references(const Node& object, quint32 k, const char* name, Node* result);
    const ClassInfo& classOf(qint64 classIndex);
    bool add(Expansion* total, const Expansion& part);
};

qint64 Decoder::payloadSize(const Node& node) const
{
    if (node.kind == Node::String)
        return tree.values[node.value].toString().size();
    if (node.kind == Node::Data)
        return tree.values[node.value].toByteArray().size();
    return 0;
}

Decoder::Decoder(const Tree& tree, const Node& objectsNode, PlatformError* error)
    : tree(tree), objects(tree.children.data() + objectsNode.first), objectCount(objectsNode.count),
      marks(size_t(objectCount)), error(error)
{
    key = {tree.keyIndex(u"CF$UID"),     tree.keyIndex(u"$class"),    tree.keyIndex(u"NS.keys"),
           tree.keyIndex(u"NS.objects"), tree.keyIndex(u"NS.string"), tree.keyIndex(u"NS.data"),
           tree.keyIndex(u"NS.time"),    tree.keyIndex(u"$classname"), tree.keyIndex(u"$classes")};
    countUses();
    // What the archive spells out: one object per reference (and the root),
    // the text and data of each entry once.
    limit = {sharedObjectsAllowance + 1, sharedBytesAllowance};
    for (qsizetype i = 0; i < objectCount; ++i) {
        const Node entry = object(i);
        limit.bytes += payloadSize(entry);
        if (!Tree::isDictionary(entry))
            continue;
        for (quint32 k : {key.keys, key.objects}) {
            const auto list = find(entry, k);
            if (list && list->kind == Node::Array)
                limit.objects += list->count;
        }
        for (quint32 k : {key.string, key.data})
            if (const auto v = find(entry, k))
                limit.bytes += payloadSize(*v);
    }
}

bool isInteger(const Node& node)
{
    return node.kind == Node::Integer || node.kind == Node::Unsigned;
}

// Every way reference() can name an object: an inline entry, a Uid node,
// or a dictionary of nothing but "CF$UID" keys. Counting all of them, also
// where decoding never looks, errs only towards keeping more.
void Decoder::countUses()
{
    const auto use = [&](qint64 index) {
        if (index >= 0 && index < objectCount && marks[size_t(index)].uses < 2)
            ++marks[size_t(index)].uses;
    };
    for (const quint32 entry : tree.children)
        if (entry & Tree::inlineUid)
            use(entry & ~Tree::inlineUid);
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const Node& node = tree.nodes[quint32(i)];
        if (node.kind == Node::Uid) {
            use(node.integer);
        } else if (node.kind == Node::Dictionary && node.count > 0) {
            bool onlyUid = true;
            for (quint32 k = 0; k < node.count && onlyUid; ++k)
                onlyUid = tree.children[node.first + 2 * k] == key.uid;
            const auto number = onlyUid ? find(node, key.uid) : std::nullopt;
            if (number && isInteger(*number))
                use(number->integer);
        }
    }
}

bool Decoder::add(Expansion* total, const Expansion& part)
{
    total->objects += part.objects;
    total->bytes += part.bytes;
    if (total->objects > limit.objects)
        return corrupt(QStringLiteral("The archive expands to more than %1 objects").arg(limit.objects));
    if (total->bytes > limit.bytes)
        return corrupt(QStringLiteral("The archive expands to more than %1 characters and bytes of strings and data")
                           .arg(limit.bytes));
    return true;
}

bool isAllowedClass(const QString& name)
{
    static const QStringList allowed{"NSDictionary", "NSMutableDictionary", "NSArray", "NSMutableArray",
                                      "NSString",     "NSMutableString",     "NSData",  "NSMutableData",
                                      "NSDate",       "NSObject"};
    return allowed.contains(name);
}

// A UID is written as {"CF$UID": integer} and must name an entry of $objects.
bool Decoder::reference(const Node& v, qint64* index)
{
    if (!Tree::isDictionary(v))
        return corrupt(QStringLiteral("Expected an object reference"));
    std::optional<Node> number;
    if (v.kind == Node::Uid) {
        number = find(v, key.uid);
    } else {
        // One entry once repeated keys collapse, as in a QVariantMap.
        bool onlyUid = v.count > 0;
        for (quint32 i = 0; i < v.count && onlyUid; ++i)
            onlyUid = tree.children[v.first + 2 * i] == key.uid;
        if (onlyUid)
            number = find(v, key.uid);
    }
    if (!number || !isInteger(*number))
        return corrupt(QStringLiteral("Malformed object reference"));
    if (number->kind == Node::Unsigned || number->integer < 0 || number->integer >= objectCount)
        return corrupt(QStringLiteral("Object reference %1 out of range").arg(tree.scalar(*number).toString()));
    *index = number->integer;
    return true;
}

bool Decoder::references(const Node& object, quint32 k, const char* name, Node* result)
{
    const auto v = find(object, k);
    if (!v || v->kind != Node::Array)
        return corrupt(QStringLiteral("Missing or malformed \"%1\"").arg(QLatin1String(name)));
    *result = *v;
    return true;
}

// Adds the decoded value's expansion to *total.
bool Decoder::decode(const Node& ref, int depth, bool nilAllowed, QVariant* result, Expansion* total)
{
    qint64 index = 0;
    if (!reference(ref, &index))
        return false;
    if (index == 0) {
        if (!nilAllowed)
            return corrupt(QStringLiteral("nil inside a collection"));
        *result = QVariant();
        return true;
    }
    Mark& mark = marks[size_t(index)];
    switch (mark.state) {
    case State::Done: {
        // Only an object counted twice is reached again.
        const auto it = shared.find(index);
        if (it == shared.end())
            return corrupt(QStringLiteral("Object %1 is referenced more often than the archive says").arg(index));
        *result = it->second.value;
        return add(total, it->second.expansion);
    }
    case State::InProgress:
        return corrupt(QStringLiteral("Object %1 contains itself").arg(index));
    case State::New:
        break;
    }
    if (depth >= PropertyList::maximumDepth)
        return corrupt(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    mark.state = State::InProgress;
    Expansion own{1, 0};
    if (!object(index, depth, result, &own))
        return false;
    mark.state = State::Done;
    if (mark.uses > 1)
        shared.emplace(index, Shared{*result, own});
    return add(total, own);
}

const Decoder::ClassInfo& Decoder::classOf(qint64 classIndex)
{
    ClassInfo& info = classes[classIndex];
    if (info.status != ClassInfo::Unread)
        return info;
    const Node classEntry = object(classIndex);
    const auto name = find(classEntry, key.classname);
    const auto chain = find(classEntry, key.classes);
    if (!name || name->kind != Node::String || !chain || chain->kind != Node::Array) {
        info.status = ClassInfo::Malformed;
        return info;
    }
    // The class chain may name nothing beyond the property-list classes either.
    for (quint32 i = 0; i < chain->count; ++i) {
        const Node link = tree.node(tree.children[chain->first + i]);
        const QVariant linkName = tree.scalar(link);
        if (link.kind != Node::String || !isAllowedClass(linkName.toString())) {
            info.status = ClassInfo::Foreign;
            info.name = linkName.toString();
            return info;
        }
    }
    info.status = ClassInfo::Good;
    info.name = tree.values[name->value].toString();
    return info;
}

bool Decoder::object(qint64 index, int depth, QVariant* result, Expansion* own)
{
    const Node entry = object(index);
    switch (entry.kind) {
    case Node::Boolean:
    case Node::Integer:
    case Node::Unsigned:
    case Node::Real:
    case Node::String:
    case Node::Data:
    case Node::Date:
        // Strings, numbers and data stand in $objects as they are.
        *result = tree.scalar(entry);
        return add(own, {0, payloadSize(entry)});
    case Node::Dictionary:
    case Node::Uid:
        break;
    case Node::Array:
        return corrupt(QStringLiteral("Object %1 is not an archived object").arg(index));
    }

    const auto classReference = find(entry, key.klass);
    if (!classReference)
        return corrupt(QStringLiteral("Object %1 has no class").arg(index));
    qint64 classIndex = 0;
    if (!reference(*classReference, &classIndex))
        return false;
    const ClassInfo& info = classOf(classIndex);
    if (info.status == ClassInfo::Malformed)
        return corrupt(QStringLiteral("Object %1 has a malformed class entry").arg(index));
    if (info.status == ClassInfo::Foreign)
        return corrupt(QStringLiteral("Class \"%1\" is not allowed in an archive of property-list values").arg(info.name.left(100)));
    const QString& className = info.name;

    const auto entryAt = [&](const Node& list, quint32 i) { return tree.node(tree.children[list.first + i]); };
    if (className == u"NSDictionary" || className == u"NSMutableDictionary") {
        Node keys;
        Node values;
        if (!references(entry, key.keys, "NS.keys", &keys) || !references(entry, key.objects, "NS.objects", &values))
            return false;
        if (keys.count != values.count)
            return corrupt(QStringLiteral("Dictionary %1 has %2 keys for %3 values").arg(index).arg(keys.count).arg(values.count));
        std::map<QString, QVariant> dictionary;
        for (quint32 i = 0; i < keys.count; ++i) {
            QVariant k;
            QVariant value;
            if (!decode(entryAt(keys, i), depth + 1, false, &k, own) || !decode(entryAt(values, i), depth + 1, false, &value, own))
                return false;
            if (k.typeId() != QMetaType::QString)
                return corrupt(QStringLiteral("Dictionary %1 has a key that is not a string").arg(index));
            // Our own archives list the keys sorted, so the hint is nearly always right.
            dictionary.insert_or_assign(dictionary.end(), k.toString(), std::move(value));
        }
        *result = QVariantMap(std::move(dictionary));
        return true;
    }
    if (className == u"NSArray" || className == u"NSMutableArray") {
        Node items;
        if (!references(entry, key.objects, "NS.objects", &items))
            return false;
        QVariantList array;
        array.reserve(items.count);
        for (quint32 i = 0; i < items.count; ++i) {
            QVariant value;
            if (!decode(entryAt(items, i), depth + 1, false, &value, own))
                return false;
            array.append(std::move(value));
        }
        *result = std::move(array);
        return true;
    }
    if (className == u"NSString" || className == u"NSMutableString") {
        const auto s = find(entry, key.string);
        if (!s || s->kind != Node::String)
            return corrupt(QStringLiteral("String %1 has no \"NS.string\"").arg(index));
        *result = tree.scalar(*s);
        return add(own, {0, payloadSize(*s)});
    }
    if (className == u"NSData" || className == u"NSMutableData") {
        const auto d = find(entry, key.data);
        if (!d || d->kind != Node::Data)
            return corrupt(QStringLiteral("Data %1 has no \"NS.data\"").arg(index));
        *result = tree.scalar(*d);
        return add(own, {0, payloadSize(*d)});
    }
    if (className == u"NSDate") {
        const auto t = find(entry, key.time);
        if (!t || (t->kind != Node::Real && !isInteger(*t)))
            return corrupt(QStringLiteral("Date %1 has no \"NS.time\"").arg(index));
        const double seconds = tree.scalar(*t).toDouble();
        if (!std::isfinite(seconds) || std::fabs(seconds) > maximumTimeInterval)
            return corrupt(QStringLiteral("Date %1 is out of range").arg(index));
        *result = QDateTime::fromMSecsSinceEpoch(referenceDateMSecs + std::llround(seconds * 1000.0), Qt::UTC);
        return true;
    }
    return corrupt(QStringLiteral("Class \"%1\" is not allowed in an archive of property-list values").arg(className.left(100)));
}

QVariant decodeArchive(const Tree& tree, PlatformError* error)
{
    const Node root = tree.node(tree.root);
    if (!Tree::isDictionary(root)) {
        corrupt(error, QStringLiteral("Not a keyed archive"));
        return {};
    }
    const quint32 uid = tree.keyIndex(u"CF$UID");
    const auto value = [&](const Node& map, QStringView k) { return tree.find(map, tree.keyIndex(k), uid); };
    const auto archiver = value(root, u"$archiver");
    const auto version = value(root, u"$version");
    if (!archiver || archiver->kind != Node::String || tree.scalar(*archiver).toString() != u"NSKeyedArchiver"
        || !version || !isInteger(*version) || tree.scalar(*version).toLongLong() != archiveVersion) {
        corrupt(error, QStringLiteral("Not a keyed archive of version %1").arg(archiveVersion));
        return {};
    }
    const auto objects = value(root, u"$objects");
    if (!objects || objects->kind != Node::Array || objects->count == 0
        || tree.node(tree.children[objects->first]).kind != Node::String
        || tree.scalar(tree.node(tree.children[objects->first])).toString() != u"$null") {
        corrupt(error, QStringLiteral("Malformed \"$objects\""));
        return {};
    }
    const auto top = value(root, u"$top");
    const auto rootReference = top && Tree::isDictionary(*top) ? value(*top, u"root") : std::nullopt;
    if (!rootReference) {
        corrupt(error, QStringLiteral("Missing \"$top\" root"));
        return {};
    }
    Decoder decoder(tree, *objects, error);
    QVariant result;
    Expansion total;
    if (!decoder.decode(*rootReference, 0, true, &result, &total))
        return {};
    return result;
}

// A property list that does not parse is a corrupt archive, not a corrupt
// property list; file-system errors keep their errno.
void asArchiveError(PlatformError* error, const PlatformError& plistError)
{
    if (!error)
        return;
    if (plistError.code == CocoaErrorCode::propertyListReadCorrupt) {
        fail(error, CocoaErrorCode::coderReadCorrupt, readCorruptText,
             plistError.userInfo.value(debugDescriptionKey).toString());
    } else {
        *error = plistError;
    }
}

// `release` lets go of the text once it is read, before the value is built.
template <class Release>
QVariant decodeArchive(const QByteArray& data, PlatformError* error, Release&& release)
{
    Tree tree;
    PlatformError plistError;
    const bool read = propertylisttree::read(data, &tree, &plistError);
    release();
    if (!read) {
        asArchiveError(error, plistError);
        return {};
    }
    return decodeArchive(tree, error);
}


// Hands the sink an archive's pieces on a thread of its own while the
// text that follows is formatted: the system takes about as long to copy
// a piece into the page cache as it took to format. A few buffers take
// turns, so that text formatted faster than the sink takes it does not wait
// for the thread to wake at every piece; the thread starts with the first
// full one.
class PieceWriter final : public Output::Relay {
public:
    explicit PieceWriter(const KeyedArchive::Sink& sink) : sink(sink) {}
    ~PieceWriter()
    {
        finish();
        for (QByteArray& buffer : spares)
            pieceBuffers().give(std::move(buffer));
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    QByteArray pass(QByteArray full, qsizetype whole, qsizetype length) override
    {
        if (!thread.joinable() && !alone)
            alone = !thread.start([this] { run(); });
        if (alone) {
            if (!refused)
                refused = !sink(full.constData(), whole);
            std::memmove(full.data(), full.constData() + whole, size_t(length - whole));
            return full;
        }
        QByteArray next;
        bool reused = false;
        {
            std::unique_lock lock(mutex);
            // Beside the one being written into, the rest queued or spare.
            if (spares.empty() && taken == buffers - 1)
                changed.wait(lock, [this] { return !spares.empty(); });
            if (!spares.empty()) {
                next = std::move(spares.back());
                spares.pop_back();
                reused = true;
            } else {
                ++taken;
            }
        }
        if (!reused)
            next = pieceBuffers().take();
        // Fresh pages only the first time.
        if (next.size() < full.size())
            next.resize(full.size());
        std::memcpy(next.data(), full.constData() + whole, size_t(length - whole));
        std::lock_guard lock(mutex);
        queued.push_back({std::move(full), whole, -1});
        changed.notify_all();
        return next;
    }
    // Sends `copy` the range after the pieces passed so far, in order.
    bool copy(const std::function<bool(qint64, qint64)>& copier, qint64 offset, qint64 size)
    {
        if (!thread.joinable()) {
            if (!refused)
                refused = !copier(offset, size);
            return !refused;
        }
        std::lock_guard lock(mutex);
        queued.push_back({QByteArray(), size, offset, &copier});
        changed.notify_all();
        return true;
    }
    // Waits for the pieces passed so far; false once the sink refused one.
    bool finish()
    {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
                changed.notify_all();
            }
            thread.join();
        }
        return !refused;
    }

private:
    static constexpr int buffers = 4;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !queued.empty() || stopping; });
            if (queued.empty())
                return;
            auto [piece, size, copyOffset, copier] = std::move(queued.front());
            queued.pop_front();
            const bool skip = refused;
            lock.unlock();
            const bool ok = skip || (copyOffset >= 0 ? (*copier)(copyOffset, size) : sink(piece.constData(), size));
            lock.lock();
            if (!ok)
                refused = true;
            if (copyOffset < 0)
                spares.push_back(std::move(piece));
            changed.notify_all();
        }
    }

    const KeyedArchive::Sink& sink;
    HelperThread thread;
    bool alone = false;   // no thread could be made: the pieces go out here
    std::mutex mutex;
    std::condition_variable changed;
    int taken = 0;        // buffers taken from the pool beside the first
    std::vector<QByteArray> spares;
    struct Queued {
        QByteArray piece;
        qsizetype size = 0;
        qint64 copyOffset = -1;   // else a range of the earlier archive
        // With the item: the writer reads it while copy() queues the next.
        const std::function<bool(qint64, qint64)>* copier = nullptr;
    };
    std::deque<Queued> queued;
    bool stopping = false;
    bool refused = false;
};

} // namespace

QByteArray KeyedArchive::archive(const QVariant& root, PlatformError* error)
{
    return encodeArchive(root, error);
}

bool KeyedArchive::archiveTo(const QVariant& root, const Sink& sink, PlatformError* error)
{
    return archiveTo(root, sink, error, nullptr);
}

bool KeyedArchive::archiveTo(const QVariant& root, const Sink& sink, PlatformError* error, Reuse* reuse)
{
    // A large document's workspace is one big array of layers; two threads
    // at least, so that every machine takes the same path.
    Encoder encoder(error, int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u)));
    auto items = reuse ? std::make_shared<KeyedArchiveItems>() : nullptr;
    // The writer copies from the earlier archive through this.
    PieceWriter writer(sink);
    const std::function<bool(qint64, qint64)> copyOut = [&](qint64 offset, qint64 size) {
        return writer.copy(reuse->copy, offset, size);
    };
    if (reuse) {
        encoder.reuseItems(reuse->copy ? reuse->previous.get() : nullptr, items.get(), &copyOut,
                           reuse->read ? &reuse->read : nullptr);
        reuse->written.reset();
    }
    qint64 rootIndex = 0;
    if ((root.isValid() && !encoder.encode(root, 0, &rootIndex)) || !encoder.checkStrings())
        return false;
    // A buffer an earlier archive wrote through: its pages are no fresh
    // ones, each of which costs the system far more than its writing.
    Output out(&sink, archivePiece, pieceBuffers().take(), &writer);
    const bool ok = encoder.write(out, rootIndex) && writer.finish() && out.flush();
    pieceBuffers().give(out.release());
    if (ok && reuse)
        reuse->written = std::move(items);
    return ok;
}

QVariant KeyedArchive::unarchive(const QByteArray& data, PlatformError* error)
{
    return decodeArchive(data, error, [] {});
}

QVariant KeyedArchive::unarchive(QByteArray&& data, PlatformError* error)
{
    QByteArray text = std::move(data);
    return decodeArchive(text, error, [&] { text = QByteArray(); });
}

QVariant KeyedArchive::unarchiveRegularFile(const QString& path, PlatformError* error, qint64 limit, bool noFollow,
                                            struct stat* opened)
{
    struct stat st;
    const int fd = FileManager::openRegularFile(path, error, limit, noFollow, &st);
    if (fd < 0)
        return {};
    if (opened)
        *opened = st;
    int err = 0;
    qint64 total = 0;
    propertylisttree::Source source;
    source.expectedSize = st.st_size;
    source.read = [&](char* into, qint64 size) -> qint64 {
        for (;;) {
            const ssize_t n = ::read(fd, into, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                return -1;
            }
            total += n;
            // A file that grows while it is read is held to the same limit.
            if (total > limit) {
                err = EFBIG;
                return -1;
            }
            return n;
        }
    };
    source.readAt = [&](qint64 offset, char* into, qint64 size) -> qint64 {
        const ssize_t n = ::pread(fd, into, size_t(size), off_t(offset));
        return n;
    };
    propertylisttree::Tree tree;
    PlatformError plistError;
    const bool read = propertylisttree::read(source, &tree, &plistError);
    ::close(fd);
    if (err) {
        if (error)
            *error = PlatformError::fromErrno(err, path);
        return {};
    }
    if (!read) {
        asArchiveError(error, plistError);
        return {};
    }
    return decodeArchive(tree, error);
}

bool KeyedArchive::archiveFile(const QVariant& root, const QString& path, PlatformError* error)
{
    const QByteArray bytes = encodeArchive(root, error);
    return !bytes.isEmpty() && propertylistwriting::writeFile(bytes, path, error);
}

QVariant KeyedArchive::unarchiveFile(const QString& path, PlatformError* error)
{
    auto bytes = propertylisttree::readFileBytes(path, error);
    return bytes ? unarchive(std::move(*bytes), error) : QVariant();
}

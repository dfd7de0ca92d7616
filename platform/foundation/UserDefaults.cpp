/*
 * Reads are answered from two in-memory maps, stored values first and registered defaults second,
 * while writes also go to a QSettings object as property-list text. Incoming values pass through a
 * write and read of that text before they enter either map, so the typed getters meet only types
 * that a reload can produce. The constructor fills the stored map from the settings; after that no
 * read touches them. Changes are worked out under m_lock, and observers are called once it is
 * released.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/ObserverSet.h"
#include "platform/foundation/PropertyList.h"

#include <QDebug>
#include <QLocale>
#include <QSettings>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The types a value has after a trip through the file, so that a key never
// changes type across a restart.
bool normalised(const QVariant& value, QVariant* result)
{
    // On false, result may have been overwritten with an invalid value, so callers must not use
    // it.
    PlatformError error;
    const QByteArray text = PropertyList::write(value, &error);
    if (!error.isNull() || text.isEmpty())
        return false;
    *result = PropertyList::read(text);
    return result->isValid();
}

// The file keeps only what lies inside <plist>, e.g. "flag=<true/>", which is
// short and easy to edit by hand.
QString storedText(const QVariant& value)
{
    const QByteArray xml = PropertyList::write(value);
    const qsizetype root = xml.indexOf("<plist");
    // Searching for the bracket from the root tag onwards skips the XML header and any attributes
    // of the tag. Without a root, the whole text is kept, which valueFromStoredText can still read
    // as a complete document.
    const qsizetype start = root < 0 ? -1 : xml.indexOf('>', root);
    const qsizetype end = xml.lastIndexOf("</plist>");
    if (start < 0 || end < start)
        return QString::fromUtf8(xml);
    // Trimming affects only the space around the element; blanks inside a string element survive.
    return QString::fromUtf8(xml.mid(start + 1, end - start - 1)).trimmed();
}

QVariant valueFromStoredText(const QString& text)
{
    if (text.startsWith(QLatin1Char('<'))) {
        const QByteArray body = text.toUtf8();
        QVariant v = PropertyList::read("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body
                                        + "\n</plist>\n");
        // The wrapped form fails when the text is already a whole document, so it is then tried as
        // it stands.
        if (!v.isValid())
            v = PropertyList::read(body);
        if (v.isValid())
            return v;
    }
    // A value edited by hand into plain text reads as that text.
    return text;
}

// QVariant's own comparison converts between numeric types, so 1 and 1.0 would be equal. Comparing
// the types first makes a change from integer 1 to real 1.0 count as a change.
bool sameValue(const QVariant& a, const QVariant& b)
{
    return a.metaType() == b.metaType() && a == b;
}

// Guards the numeric getters, because QVariant would also convert other types, such as strings, by
// rules of its own. Bool counts as a number: true reads as 1.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Text that is not entirely a number gives 0, so "12 px" reads as 0 and not as 12.
double numberFromString(const QString& s)
{
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    return ok ? d : 0.0;
}

}  // namespace

UserDefaults& UserDefaults::standard()
{
    // Never destroyed: the objects that observe it may be left as they are
    // at the exit (a document of thousands of layers), and taking their
    // observers apart one by one would cost that exit a second. The file
    // is written at the exit all the same.
    static UserDefaults* const defaults = [] {
        auto* made = new UserDefaults(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                                  QStringLiteral("Sonavel"), QStringLiteral("Sonavel")));
        // The handler runs after this initialiser has finished, so its call of standard() finds
        // the finished object. It runs on a normal exit, not on an abort.
        std::atexit([] { standard().synchronize(); });
        return made;
    }();
    return *defaults;
}

UserDefaults::UserDefaults(const QString& settingsPath)
    : UserDefaults(std::make_unique<QSettings>(settingsPath, QSettings::IniFormat))
{
}

UserDefaults::UserDefaults(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings)),
      m_observers(std::make_unique<ObserverSet<QString, const QString&, const QVariant&>>())
{
    // No lock is needed, since no other thread can know the object yet. An entry that is not a
    // string, such as a list QSettings makes from a hand-edited line with unquoted commas, is left
    // out of m_stored, and reads of its key fall back to the registered default.
    for (const QString& key : m_settings->allKeys()) {
        const QVariant raw = m_settings->value(key);
        if (raw.typeId() == QMetaType::QString)
            m_stored.insert(key, valueFromStoredText(raw.toString()));
        else
            qWarning() << "UserDefaults: unreadable value for" << key << "ignored";
    }
}

// Defined here, where ObserverSet and QSettings are complete types, as the unique_ptr members need
// for deletion.
UserDefaults::~UserDefaults() = default;

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::vector<std::pair<QString, QVariant>> changes;
    {
        std::lock_guard lock(m_lock);
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            QVariant value;
            if (!normalised(it.value(), &value)) {
                qWarning() << "UserDefaults: default for" << it.key() << "is no property-list value";
                continue;
            }
            // Must be read before the insert below, or the old default would be lost and no change
            // could be seen.
            const QVariant before = valueLocked(it.key());
            m_registered.insert(it.key(), value);
            if (!m_stored.contains(it.key()) && !sameValue(before, value))
                changes.emplace_back(it.key(), value);
        }
    }
    // Observers may call back into this object, and m_lock is not recursive, so calling them while
    // it is held would deadlock.
    for (const auto& [key, value] : changes)
        notify(key, value);
}

// The caller must hold m_lock. With the key in neither map the result is an invalid QVariant.
QVariant UserDefaults::valueLocked(const QString& key) const
{
    auto it = m_stored.constFind(key);
    if (it != m_stored.constEnd())
        return *it;
    return m_registered.value(key);
}

QVariant UserDefaults::value(const QString& key) const
{
    std::lock_guard lock(m_lock);
    return valueLocked(key);
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString) {
        // "Yes", "TRUE" and "0.5" are true; "no", "0" and an empty string are false.
        const QString s = v.toString().trimmed();
        return s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
               || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || numberFromString(s) != 0.0;
    }
    return isNumber(v) && v.toDouble() != 0.0;
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        // Whole numbers are parsed as integers first, since a double loses digits above 2^53.
        // Other numeric text falls back to the double and is cut towards zero: "3.7" gives 3.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : qint64(numberFromString(v.toString()));
    }
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        // Converting NaN or infinity to an integer is undefined in C++, so both give 0.
        return std::isfinite(d) ? qint64(d) : 0;
    }
    return isNumber(v) ? v.toLongLong() : 0;
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return numberFromString(v.toString());
    return isNumber(v) ? v.toDouble() : 0.0;
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // Uses the fewest digits that read back as the same double, so 0.1 becomes "0.1".
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (isNumber(v))
        return QString::number(v.toLongLong());
    return {};
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

bool UserDefaults::setValue(const QString& key, const QVariant& value)
{
    // Tested before the empty key, so an invalid value reports true whatever the key is.
    if (!value.isValid()) {
        removeValue(key);
        return true;
    }
    if (key.isEmpty())
        return false;
    QVariant stored;
    if (!normalised(value, &stored)) {
        qWarning() << "UserDefaults: value for" << key << "is no property-list value; not stored";
        return false;
    }
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        // Compared with what a read gives now, default included: storing 3 over a registered 3
        // notifies nobody, yet the 3 is stored and outlasts a later change of the default.
        changed = !sameValue(valueLocked(key), stored);
        m_stored.insert(key, stored);
        m_settings->setValue(key, storedText(stored));
    }
    if (changed)
        notify(key, stored);
    return true;
}

void UserDefaults::removeValue(const QString& key)
{
    QVariant after;
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        if (!m_stored.contains(key))
            return;
        const QVariant before = m_stored.take(key);
        m_settings->remove(key);
        after = m_registered.value(key);
        // Removing a stored 5 over a registered 3 tells observers 3; with no default they receive
        // an invalid value. If both layers held 3, nobody is called.
        changed = !sameValue(before, after);
    }
    if (changed)
        notify(key, after);
}

bool UserDefaults::synchronize()
{
    // The lock is held during the disk access, so reads and writes on other threads wait for it.
    std::lock_guard lock(m_lock);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

int UserDefaults::addObserver(const QString& key, Observer observer)
{
    // An empty function gets id 0, which removeObserver ignores.
    if (!observer)
        return 0;
    return int(m_observers->add(key, std::move(observer)));
}

void UserDefaults::removeObserver(int id)
{
    if (id > 0)
        m_observers->remove(quint64(id));
}

// Call without m_lock held. Since the lock is already released, another thread may have changed
// the key again by the time an observer runs, so newValue belongs to this change and may differ
// from a fresh read.
void UserDefaults::notify(const QString& key, const QVariant& newValue)
{
    m_observers->notify([&](const QString& observed) { return observed == key; }, key, newValue);
}

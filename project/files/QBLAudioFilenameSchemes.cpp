/*
 * Keeps an ordered list of schemes in step with its stored form in the user defaults. Construction
 * registers the built-in list, reads the stored one and inserts each entry through the same method
 * callers use, which also connects the scheme's signals. From then on an insertion, a removal or a
 * signalled edit ends in synchronize(), which writes the whole list anew. List order is
 * significant, because both lookups return the first hit.
 */
#include "project/files/QBLAudioFilenameSchemes.h"

#include "platform/foundation/UserDefaults.h"

void QBLAudioFilenameSchemes::registerDefaults(UserDefaults& defaults)
{
    QVariantList builtIn;
    for (const char* expression : {"./abbr/", "-/abbr/./ext/", "./abbr/./ext/", "./ext/(/abbr/)"}) {
        builtIn.append(QVariantMap{{QStringLiteral("expression"), QString::fromLatin1(expression)},
                                   {QStringLiteral("enabled"), true},
                                   {QStringLiteral("locked"), true}});
    }
    defaults.registerDefaults({{QString::fromLatin1(defaultsKey), builtIn}});
}

QBLAudioFilenameSchemes& QBLAudioFilenameSchemes::sharedInstance()
{
    // Allocated once and not deleted, so the list stays usable while other static objects are
    // destroyed at exit.
    static QBLAudioFilenameSchemes* shared = new QBLAudioFilenameSchemes(UserDefaults::standard());
    return *shared;
}

QBLAudioFilenameSchemes::QBLAudioFilenameSchemes(UserDefaults& defaults) : m_defaults(defaults)
{
    // Must come before the read below, so that defaults without a stored list yield the built-in
    // schemes.
    registerDefaults(defaults);
    // Loading goes through the same path as the user's insertions, so the
    // list read is written back as it is.
    for (const QVariant& entry : defaults.arrayForKey(QString::fromLatin1(defaultsKey))) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        insertObject(QBLAudioFilenameScheme::schemeWithProperties(entry.toMap()), m_schemes.size());
    }
}

QBLAudioFilenameSchemes::~QBLAudioFilenameSchemes()
{
    // Schemes may outlive the list.
    for (const SchemeRef& scheme : m_schemes)
        disconnect(scheme.get(), nullptr, this, nullptr);
}

QBLAudioFilenameSchemes::SchemeRef QBLAudioFilenameSchemes::schemeForFilename(const QString& filename) const
{
    // With the built-in order, "Take.L" fits "./abbr/" at once, while "Take-L.wav" fails there and
    // goes on to "-/abbr/./ext/".
    for (const SchemeRef& scheme : m_schemes) {
        if (scheme->parseFilename(filename))
            return scheme;
    }
    return nullptr;
}

QBLAudioFilenameSchemes::SchemeRef QBLAudioFilenameSchemes::schemeWithExpression(const QString& expression) const
{
    if (expression.isEmpty())
        return nullptr;
    for (const SchemeRef& scheme : m_schemes) {
        if (scheme->expression() == expression)
            return scheme;
    }
    return nullptr;
}

bool QBLAudioFilenameSchemes::insertObject(const SchemeRef& scheme, qsizetype index)
{
    if (!scheme || index < 0 || index > m_schemes.size())
        return false;
    // One connection per scheme, however often the list holds it.
    if (!m_schemes.contains(scheme)) {
        connect(scheme.get(), &QBLAudioFilenameScheme::enabledChanged, this, [this] { synchronize(); });
        connect(scheme.get(), &QBLAudioFilenameScheme::expressionChanged, this, [this] { synchronize(); });
    }
    m_schemes.insert(index, scheme);
    // Listeners already see the new list here, but the user default still holds the old one until
    // synchronize() runs.
    emit schemesChanged({ToManyChange::Kind::Insertion, IndexSet(index)});
    synchronize();
    return true;
}

bool QBLAudioFilenameSchemes::removeObjectFromSchemesAtIndex(qsizetype index)
{
    if (index < 0 || index >= m_schemes.size())
        return false;
    // The local reference keeps the scheme alive for the disconnect, even if the list held the
    // last one. A scheme that is still listed at another index keeps its connections.
    const SchemeRef scheme = m_schemes.takeAt(index);
    if (!m_schemes.contains(scheme))
        disconnect(scheme.get(), nullptr, this, nullptr);
    emit schemesChanged({ToManyChange::Kind::Removal, IndexSet(index)});
    synchronize();
    return true;
}

void QBLAudioFilenameSchemes::synchronize()
{
    QVariantList list;
    for (const SchemeRef& scheme : m_schemes)
        list.append(scheme->properties());
    m_defaults.setValue(QString::fromLatin1(defaultsKey), list);
}

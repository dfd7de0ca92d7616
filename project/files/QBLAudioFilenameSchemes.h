#pragma once
// The user's ordered list of filename schemes, kept in the user default
// "QBLAudioFilenameSchema"; every change of the list or of a scheme's
// "enabled" or "expression" rewrites it at once. Main thread only.

#include "platform/foundation/Observation.h"
#include "project/files/QBLAudioFilenameScheme.h"

#include <QList>
#include <QObject>

#include <memory>

class UserDefaults;

class QBLAudioFilenameSchemes : public QObject {
    Q_OBJECT

public:
    using SchemeRef = std::shared_ptr<QBLAudioFilenameScheme>;

    static constexpr const char* defaultsKey = "QBLAudioFilenameSchema";

    // The list of the standard user defaults, made on first use.
    static QBLAudioFilenameSchemes& sharedInstance();
    // A list kept in other defaults (tests, tools).
    explicit QBLAudioFilenameSchemes(UserDefaults& defaults);
    ~QBLAudioFilenameSchemes() override;

    // The built-in schemes, each enabled and locked, as the registered
    // default of the list.
    static void registerDefaults(UserDefaults& defaults);

    // The first scheme, in list order, that the file name fits (enabled or not).
    SchemeRef schemeForFilename(const QString& filename) const;
    // The first scheme with that expression; none for an empty expression.
    SchemeRef schemeWithExpression(const QString& expression) const;

    const QList<SchemeRef>& schemes() const { return m_schemes; }
    qsizetype countOfSchemes() const { return m_schemes.size(); }
    SchemeRef objectInSchemesAtIndex(qsizetype index) const { return m_schemes.value(index); }
    // False for a null scheme or an index outside 0...count.
    bool insertObject(const SchemeRef& scheme, qsizetype index);
    // False for an index outside the list.
    bool removeObjectFromSchemesAtIndex(qsizetype index);

    // Stores every scheme's properties, in list order.
    void synchronize();

signals:
    void schemesChanged(const ToManyChange& change);

private:
    UserDefaults& m_defaults;
    QList<SchemeRef> m_schemes;
};

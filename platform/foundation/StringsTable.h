#pragma once
// Key -> text tables in the ".strings" form ("key" = "text";), compiled into
// the program as Qt resources under ":/strings/<table>.strings". A key that a
// table lacks answers itself.

#include <QHash>
#include <QString>

class StringsTable {
public:
    // The text for `key` in `table`, or `key` itself.
    static QString lookup(const QString& table, const QString& key);
    // Like lookup, with `fallback` for a missing key.
    static QString lookup(const QString& table, const QString& key, const QString& fallback);
    // Adds or replaces entries (resources of later-loaded libraries, tests).
    static void insert(const QString& table, const QString& key, const QString& text);

    // Parses the ".strings" text form; malformed entries are skipped.
    static QHash<QString, QString> parse(const QString& text);

    static constexpr const char* mainTable = "Localizable";
};

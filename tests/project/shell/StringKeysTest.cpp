// Every text key the sources look up is in the strings tables: a missing
// one shows as its key in the window ("Document_exportFCPXML_title").

#include "platform/foundation/StringsTable.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// key -> where it is looked up. Keys made at run time (a prefix and a
// variable part) cannot be listed and are left out.
QMap<QString, QString> keysLookedUp(const QString& root)
{
    // A literal key, bare or wrapped, as the whole argument (a literal
    // followed by "+" is a prefix and does not match).
    static const QRegularExpression direct(QStringLiteral(
        R"re(QBLLocalizedString\(\s*(?:(?:QStringLiteral|QLatin1String|QString::fromLatin1|QString::fromUtf8)\(\s*"([^"\\]*)"\s*\)|"([^"\\]*)")\s*\))re"));
    // A file's helper that adds a fixed prefix (or none) to its argument:
    // QString text(const char* key) { return QBLLocalizedString(QStringLiteral("Pane_") + QLatin1String(key)); }
    static const QRegularExpression helper(QStringLiteral(
        R"re((?:QString\s+(\w+)|auto\s+(\w+)\s*=\s*\[[^\]]*\])\s*\(\s*(?:const\s+char\s*\*|const\s+QString\s*&)\s*(\w+)\s*\)\s*(?:->\s*QString\s*)?\{\s*return\s+QBLLocalizedString\(\s*(?:QStringLiteral\("([^"\\]*)"\)\s*\+\s*)?(?:QLatin1String\(\s*\3\s*\)|QString::fromLatin1\(\s*\3\s*\)|QString::fromUtf8\(\s*\3\s*\)|\3)\s*\)\s*;)re"));
    QMap<QString, QString> keys;
    for (const char* folder : {"project", "platform"}) {
        QDirIterator files(root + u'/' + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            const QString where = path.mid(root.size() + 1);
            for (auto m = direct.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                keys.insert(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1), where);
            }
            for (auto h = helper.globalMatch(text); h.hasNext();) {
                const auto match = h.next();
                const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
                const QString prefix = match.captured(4);
                const QRegularExpression call(QStringLiteral(R"re((?<![\w.>:])%1\(\s*(?:QStringLiteral\(\s*"([^"\\]*)"\s*\)|"([^"\\]*)")\s*\))re")
                                                  .arg(name));
                for (auto c = call.globalMatch(text); c.hasNext();) {
                    const auto found = c.next();
                    keys.insert(prefix + (found.captured(1).isEmpty() ? found.captured(2) : found.captured(1)),
                                where + u':' + name);
                }
            }
        }
    }
    return keys;
}

// In either table QBLLocalizedString reads; a text may equal its key.
bool hasText(const QString& key)
{
    const QString none = QStringLiteral("\u0001none");
    return StringsTable::lookup(QStringLiteral("qblcore"), key, none) != none
        || StringsTable::lookup(QString::fromLatin1(StringsTable::mainTable), key, none) != none;
}

}  // namespace

TEST(StringKeys, EveryKeyTheSourcesLookUpHasItsText)
{
    const QMap<QString, QString> keys = keysLookedUp(QStringLiteral(SONAVEL_SOURCE_DIR));
    // The scan still finds the lookups: a pattern that found none would pass.
    ASSERT_GT(keys.size(), 700);
    ASSERT_TRUE(keys.contains(QStringLiteral("Document_exportFCPXML_title")));
    QStringList missing;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        if (!hasText(it.key()))
            missing.append(it.key() + QStringLiteral(" (") + it.value() + u')');
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();
}

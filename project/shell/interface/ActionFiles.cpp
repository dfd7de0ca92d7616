/*
 * Reads action files, stored custom actions and menu scripts, and fits names into menu items. The
 * three readers get their bytes through readFile, which caps the size, and then decode and check
 * them, giving up at the first failure. A refusal returns nothing and writes its cause through the
 * reason pointer, which therefore must not be null; on success the reason is left untouched.
 */
#include "project/shell/interface/ActionFiles.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/scripting/Script.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/interface/PercentDecoding.h"

#include <QFontMetrics>
#include <QStringConverter>

#include <cerrno>

namespace ActionFiles {

namespace {

// UTF-8 takes up to four bytes a character, and a byte-order mark four more.
constexpr qint64 kMaximumScriptBytes = maximumScriptLength * 4 + 4;
// A stored action holds one script and a few short texts, escaped.
constexpr qint64 kMaximumActionBytes = maximumScriptLength * 8;

QString localized(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// Whitespace aside, control characters are never in a script's text: the
// file is something else.
bool holdsControlCharacters(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A NUL is caught here too, as found between the Latin letters of UTF-16 text that has no
        // byte-order mark.
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f') || u == 0x7F)
            return true;
    }
    return false;
}

}  // namespace

std::optional<QByteArray> readFile(const QString& path, qint64 limit, QString* reason)
{
    PlatformError error;
    if (auto bytes = FileManager::readRegularFile(path, &error, limit))
        return bytes;
    // The code is an errno value; those without a text of their own use the error's description.
    switch (error.code) {
    case EISDIR:
        *reason = localized("ActionFiles_folder");
        break;
    case EINVAL:
        *reason = localized("ActionFiles_notRegular");
        break;
    case EFBIG:
        *reason = localized("ActionFiles_tooLarge");
        break;
    default:
        *reason = error.localizedDescription();
        break;
    }
    return std::nullopt;
}

std::optional<QString> actionFileText(const QString& path, QString* reason)
{
    const auto bytes = readFile(path, kMaximumScriptBytes, reason);
    if (!bytes)
        return std::nullopt;
    QString text;
    if (const auto encoding = QStringConverter::encodingForData(*bytes)) {
        QStringDecoder decoder(*encoding);
        text = decoder.decode(*bytes);
        // The decoder converts on the assignment above, so its error state means nothing earlier.
        // Bad bytes after a byte-order mark are refused, not tried in another encoding.
        if (decoder.hasError()) {
            *reason = localized("ActionFiles_badByteOrderMark");
            return std::nullopt;
        }
    } else if (const auto utf8 = strictUtf8(*bytes)) {
        text = *utf8;
    } else {
        // Has to be the last try, since each byte is some character in Mac OS Roman: tried before
        // UTF-8, the two bytes of "é" (C3 A9) would come out as "√©".
        text = QBLExtension::stringFromMacOSRoman(*bytes);
    }
    // The byte cap alone is not enough: 5,000,000 ASCII letters pass its 16,777,220 bytes but
    // exceed the 4,194,304 UTF-16 units allowed here.
    if (text.size() > maximumScriptLength) {
        *reason = localized("ActionFiles_tooLong");
        return std::nullopt;
    }
    // A file with nothing but a byte-order mark ends here as well, since the decoder drops the
    // mark.
    if (text.trimmed().isEmpty()) {
        *reason = localized("ActionFiles_empty");
        return std::nullopt;
    }
    if (holdsControlCharacters(text)) {
        *reason = localized("ActionFiles_notText");
        return std::nullopt;
    }
    // As the action will run it: an error found now would only show when
    // it is chosen from the menu.
    Script::Options options;
    options.environment = Action::scriptingEnvironment();
    PlatformError error;
    if (!Script(text, options).compile(&error)) {
        *reason = localized("ActionFiles_compileError")
                      .replace(QLatin1String("%@"), error.userInfo.value(QStringLiteral("NSAppleScriptErrorMessage")).toString());
        return std::nullopt;
    }
    return text;
}

ActionPtr readCustomAction(const QString& path, QString* reason)
{
    const auto bytes = readFile(path, kMaximumActionBytes, reason);
    if (!bytes)
        return nullptr;
    PlatformError error;
    const QVariant properties = PropertyList::read(*bytes, &error);
    // The root's type decides, so a well-formed list whose root is an array or a string is refused
    // too.
    if (properties.typeId() != QMetaType::QVariantMap) {
        *reason = localized("ActionFiles_notAction");
        return nullptr;
    }
    auto action = Action::action();
    action->setURL(QUrl::fromLocalFile(path));
    // Fills the fields without saving. Through setName or setScript, which save once a URL is set,
    // loading would rewrite the file with the fields only partly filled.
    action->setProperties(properties.toMap());
    return action;
}

std::optional<QString> scriptFileText(const QString& path, QString* reason)
{
    const auto bytes = readFile(path, kMaximumScriptBytes, reason);
    if (!bytes)
        return std::nullopt;
    // Stricter on encoding than actionFileText, with no Mac OS Roman fallback, but the text is
    // neither compiled nor checked for being blank.
    auto text = strictUtf8(*bytes);
    if (!text) {
        *reason = localized("ActionFiles_notUtf8");
        return std::nullopt;
    }
    if (text->size() > maximumScriptLength) {
        *reason = localized("ActionFiles_tooLong");
        return std::nullopt;
    }
    return text;
}

QString menuItemText(const QString& name, const QFont& font, int width)
{
    // Shortened before "&" is doubled: the other way round, the cut could split a pair and leave a
    // lone "&" as a mnemonic, and the doubled signs would count towards the width.
    QString text = QFontMetrics(font).elidedText(name, Qt::ElideMiddle, width);
    text.replace(u'&', QLatin1String("&&"));
    return text;
}

int menuNameWidth(const QFont& font)
{
    // Scales with the font: an average character of 7 pixels gives 336.
    return QFontMetrics(font).averageCharWidth() * 48;
}

}  // namespace ActionFiles

/*
 * Keeps a command's title, key and modifiers in step with its menu item, and hands its execution
 * to one performer shared by the whole program. A key is held twice: as the value it was given and
 * as the 16-bit code derived from it, which is what the menu text is made from. Changes of group,
 * code or modifiers bump a global generation number, so that whoever caches key lookups can notice
 * they are out of date. The setters bump it before they emit their code and modifier signals, so a
 * listener already reads the new number.
 */
#include "project/shell/QBLCommand.h"

#include "project/core/QBLLocalizedString.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/QBLCommandGroup.h"

#include <QAction>

#include <atomic>

namespace {

QBLCommand::Performer& performer()
{
    // A local static is built on first use, so a performer can be set even while other statics are
    // still being initialised.
    static QBLCommand::Performer p;
    return p;
}

// Starts at 1, so a cache that remembers 0 begins out of date. Relaxed order is enough for a bare
// counter, but it publishes no other data between threads.
std::atomic<quint64> s_generation{1};

}  // namespace

QBLCommand::QBLCommand() = default;
QBLCommand::~QBLCommand() = default;

quint64 QBLCommand::generation()
{
    return s_generation.load(std::memory_order_relaxed);
}

void QBLCommand::bumpGeneration()
{
    s_generation.fetch_add(1, std::memory_order_relaxed);
}

void QBLCommand::setPerformer(Performer p)
{
    performer() = std::move(p);
}

// Looks for the words anywhere in the text, in any order and with any separator, in lower case
// only: "shift+command" gives 0x20000 | 0x100000 = 0x120000. Text without them gives 0.
quint64 QBLCommand::modifiersFromString(const QString& text)
{
    quint64 mask = 0;
    if (text.contains(QLatin1String("command")))
        mask |= KeyEquivalents::CommandFlag;
    if (text.contains(QLatin1String("option")))
        mask |= KeyEquivalents::OptionFlag;
    if (text.contains(QLatin1String("shift")))
        mask |= KeyEquivalents::ShiftFlag;
    if (text.contains(QLatin1String("control")))
        mask |= KeyEquivalents::ControlFlag;
    return mask;
}

// Code 0 with `known` true means no key, as for an invalid value or an empty string; with `known`
// false the value could not be read. Only a string's first character counts, so "A" gives 97.
// Numbers are taken as codes as they stand, cut to 16 bits.
char16_t QBLCommand::codeForValue(const QVariant& value, bool* known)
{
    *known = true;
    if (!value.isValid())
        return 0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        return text.isEmpty() ? 0 : KeyEquivalents::asciiLower(text.at(0).unicode());
    }
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // A bool converts to 0 or 1 without complaint, so it has to be kept out by type.
    if (ok && value.typeId() != QMetaType::Bool)
        return char16_t(quint16(number));
    *known = false;
    return 0;
}

std::shared_ptr<QBLCommand> QBLCommand::commandWithProperties(const QVariantMap& properties)
{
    auto command = QBLCommand::command();
    command->m_identifier = properties.value(QStringLiteral("identifier")).toString();
    // Enabled and title are set only when given, to keep the member's own default; the other
    // properties fall back to empty, 0 or false.
    if (properties.contains(QStringLiteral("enabled")))
        command->m_enabled = properties.value(QStringLiteral("enabled")).toBool();
    if (properties.contains(QStringLiteral("title")))
        command->m_title = QBLLocalizedString(properties.value(QStringLiteral("title")).toString());
    command->m_action = properties.value(QStringLiteral("action")).toString();
    // The default must be set first, since the next line reads it back, already cleared if it was
    // unreadable.
    command->setDefaultKeyEquivalent(properties.value(QStringLiteral("defaultKeyEquivalent")));
    command->setKeyEquivalent(command->m_defaultKeyEquivalent);
    command->m_defaultModifiers = modifiersFromString(properties.value(QStringLiteral("defaultKeyEquivalentModifiers")).toString());
    command->m_modifiers = command->m_defaultModifiers;
    command->m_tag = properties.value(QStringLiteral("tag")).toLongLong();
    command->m_representedObject = properties.value(QStringLiteral("representedObject"));
    command->m_alternate = properties.value(QStringLiteral("alternate")).toBool();
    return command;
}

QBLCommandGroup* QBLCommand::group() const
{
    return m_group.data();
}

QAction* QBLCommand::menuItem() const
{
    return m_menuItem.data();
}

void QBLCommand::setGroup(QBLCommandGroup* group)
{
    m_group = group;
    bumpGeneration();
}

void QBLCommand::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

// Emits nothing and leaves the generation alone; only the menu item follows.
void QBLCommand::setTitle(const QString& title)
{
    m_title = title;
    updateMenuItem();
}

void QBLCommand::setDefaultKeyEquivalent(const QVariant& value)
{
    bool known = false;
    const char16_t code = codeForValue(value, &known);
    m_defaultKeyEquivalent = known ? value : QVariant();
    m_defaultCode = code;
}

void QBLCommand::setKeyEquivalent(const QVariant& value)
{
    // QVariants of different number types can compare equal, so the type is compared too, and an
    // int 13 replaced by a 64-bit 13 is still stored.
    if (value == m_keyEquivalent && value.typeId() == m_keyEquivalent.typeId())
        return;
    m_keyEquivalent = value;
    bool known = false;
    const char16_t code = codeForValue(value, &known);
    // Sent before the code changes; a listener that needs the new code waits for
    // keyEquivalentCodeChanged.
    emit keyEquivalentChanged();
    // An unreadable value is stored but leaves the old code in force. Going from "A" to "a"
    // changes the value only, as both give 97.
    if (known && code != m_code) {
        m_code = code;
        bumpGeneration();
        emit keyEquivalentCodeChanged();
    }
    // Reset to defaults goes through here: the menu must show it.
    updateMenuItem();
}

void QBLCommand::setKeyEquivalentCode(char16_t code)
{
    if (code == m_code)
        return;
    m_code = code;
    // Keeps the value in step with the code, as a string of one character.
    m_keyEquivalent = QString(QChar(code));
    bumpGeneration();
    emit keyEquivalentCodeChanged();
    updateMenuItem();
}

void QBLCommand::setKeyEquivalentModifiers(quint64 mask)
{
    if (mask == m_modifiers)
        return;
    m_modifiers = mask;
    bumpGeneration();
    emit keyEquivalentModifiersChanged();
    updateMenuItem();
}

// The setters ignore equal values, so resetting an untouched command emits nothing. The key is
// reset before the modifiers, so listeners may briefly see the default key with the old modifiers.
void QBLCommand::resetKeyEquivalent()
{
    setKeyEquivalent(m_defaultKeyEquivalent);
    // A default stored as nothing still resets a code set afterwards.
    if (!m_defaultKeyEquivalent.isValid())
        setKeyEquivalentCode(m_defaultCode);
    setKeyEquivalentModifiers(m_defaultModifiers);
}

// Only the newest item is tracked: one made earlier no longer follows changes of title or
// shortcut. The represented object is copied in once, here.
QAction* QBLCommand::newMenuItem(QObject* parent)
{
    auto* item = new QAction(parent);
    item->setData(m_representedObject);
    m_menuItem = item;
    updateMenuItem();
    return item;
}

void QBLCommand::updateMenuItem()
{
    if (!m_menuItem)
        return;
    // No QKeySequence on the item: only the application's dispatch matches
    // keys. The menu shows the platform's text after a tab.
    const QString shortcut = KeyEquivalents::menuText(m_code, m_modifiers);
    m_menuItem->setText(shortcut.isEmpty() ? m_title : m_title + u'\t' + shortcut);
}

QString QBLCommand::displayString() const
{
    return displayStringForKeyCode(m_code, m_modifiers);
}

QString QBLCommand::displayStringForKeyCode(char16_t code, quint64 modifiers)
{
    return KeyEquivalents::displayString(code, modifiers);
}

bool QBLCommand::isReservedForKeyCode(char16_t code, quint64 modifiers)
{
    return KeyEquivalents::isReserved(code, modifiers);
}

void QBLCommand::perform()
{
    // An empty performer makes this do nothing. The enabled state is not looked at here.
    if (const Performer& p = performer())
        p(*this);
}

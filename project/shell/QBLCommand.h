#pragma once
// A menu command or keyboard shortcut: what it sends (an action name, tag and
// represented object), its title and its key equivalent, current and default.
// Key setters tell observers only on a change. Main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class QAction;
class QBLCommandGroup;

class QBLCommand : public QObject {
    Q_OBJECT
public:
    QBLCommand();
    ~QBLCommand() override;
    static std::shared_ptr<QBLCommand> command() { return std::make_shared<QBLCommand>(); }
    // From a "commands.plist" item dictionary.
    static std::shared_ptr<QBLCommand> commandWithProperties(const QVariantMap& properties);

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    QBLCommandGroup* group() const;
    void setGroup(QBLCommandGroup* group);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    // The selector name ("saveDocument:"); may be empty.
    QString action() const { return m_action; }
    void setAction(const QString& action) { m_action = action; }
    qint64 tag() const { return m_tag; }
    void setTag(qint64 tag) { m_tag = tag; }
    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant& object) { m_representedObject = object; }
    bool isAlternate() const { return m_alternate; }
    void setAlternate(bool alternate) { m_alternate = alternate; }

    // A string, a number or nothing.
    QVariant keyEquivalent() const { return m_keyEquivalent; }
    QVariant defaultKeyEquivalent() const { return m_defaultKeyEquivalent; }
    void setDefaultKeyEquivalent(const QVariant& value);
    char16_t keyEquivalentCode() const { return m_code; }
    char16_t defaultKeyEquivalentCode() const { return m_defaultCode; }
    quint64 keyEquivalentModifiers() const { return m_modifiers; }
    quint64 defaultKeyEquivalentModifiers() const { return m_defaultModifiers; }
    void setDefaultKeyEquivalentModifiers(quint64 mask) { m_defaultModifiers = mask; }
    void setKeyEquivalent(const QVariant& value);
    void setKeyEquivalentCode(char16_t code);
    void setKeyEquivalentModifiers(quint64 mask);
    // Back to the defaults (code and mask).
    void resetKeyEquivalent();

    // The last menu item made (owned by its menu).
    QAction* menuItem() const;
    QAction* newMenuItem(QObject* parent);
    void updateMenuItem();
    // The text of the current shortcut, as menus show it.
    QString displayString() const;
    // Sends the action as the application's routing says.
    void perform();

    static QString displayStringForKeyCode(char16_t code, quint64 modifiers);
    static bool isReservedForKeyCode(char16_t code, quint64 modifiers);
    // "command shift" and the like; case-sensitive words.
    static quint64 modifiersFromString(const QString& text);

    using Performer = std::function<void(QBLCommand&)>;
    static void setPerformer(Performer performer);

    // Grows with every change that moves a command in a key lookup
    // (codes, masks, membership), so lookups can cache.
    static quint64 generation();
    static void bumpGeneration();

signals:
    void keyEquivalentChanged();
    void keyEquivalentCodeChanged();
    void keyEquivalentModifiersChanged();
    void enabledChanged();

private:
    static char16_t codeForValue(const QVariant& value, bool* known);

    QString m_identifier;
    QPointer<QBLCommandGroup> m_group;
    bool m_enabled = true;
    QString m_title = QStringLiteral("untitled");
    QString m_action;
    qint64 m_tag = 0;
    QVariant m_representedObject;
    bool m_alternate = false;
    QPointer<QAction> m_menuItem;
    QVariant m_keyEquivalent;
    QVariant m_defaultKeyEquivalent;
    char16_t m_code = 0;
    char16_t m_defaultCode = 0;
    quint64 m_modifiers = 0;
    quint64 m_defaultModifiers = 0;
};

using QBLCommandPtr = std::shared_ptr<QBLCommand>;

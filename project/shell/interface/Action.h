#pragma once
// A user action: an AppleScript text against the application's dictionary,
// with a name, a group of the Actions menu, an optional parameter sheet and
// the command that runs it. Factory actions come from the resources and are
// never written; custom actions each live in one property-list file.

#include "project/document/DocumentAction.h"
#include "project/shell/QBLCommand.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class ScriptingEnvironment;

class Action : public QObject, public DocumentAction, public std::enable_shared_from_this<Action> {
    Q_OBJECT
public:
    Action();
    ~Action() override;
    static std::shared_ptr<Action> action() { return std::make_shared<Action>(); }

    QUrl URL() const { return m_url; }
    void setURL(const QUrl& url) { m_url = url; }
    QString key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    // The stored name, else the localized "Action_name_<key>".
    QString name() const;
    QString storedName() const { return m_name; }
    void setName(const QString& name);
    QString group() const { return m_group; }
    void setGroup(const QString& group) { m_group = group; }
    bool isCustom() const { return m_group == QLatin1String("custom"); }
    QString actionDescription() const { return m_description; }
    void setActionDescription(const QString& description) { m_description = description; }
    QString script() const { return m_script; }
    void setScript(const QString& script);
    bool isBackground() const { return m_background; }
    void setBackground(bool background);
    QString viewControllerClassName() const { return m_viewControllerClassName; }
    void setViewControllerClassName(const QString& name) { m_viewControllerClassName = name; }
    QBLCommandPtr actionCommand() const { return m_command; }
    void setCommand(const QBLCommandPtr& command) { m_command = command; }

    // The property-list form: nil values left out, "background" always.
    QVariantMap properties() const;
    // Takes the keys present, keeps the rest.
    void setProperties(const QVariantMap& properties);
    // Writes the properties to the URL; false when that fails.
    bool save() const;

    // DocumentAction
    const void* command() const override { return m_command.get(); }
    void run() override;
    void runScript(const QString& text);

    // Where action scripts (and the shell's generated scripts) run; the
    // shared environment when none. Gives back the one it replaced.
    static ScriptingEnvironment* setScriptingEnvironment(ScriptingEnvironment* environment);
    static ScriptingEnvironment* scriptingEnvironment();

signals:
    void nameChanged();

private:
    void saveIfStored();

    QUrl m_url;
    QString m_key;
    QString m_name;
    QString m_group;
    QString m_description;
    QString m_script;
    bool m_background = true;
    QString m_viewControllerClassName;
    QBLCommandPtr m_command;
};

using ActionPtr = std::shared_ptr<Action>;

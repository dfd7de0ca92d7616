/*
 * Runs a user action and keeps its stored form in step with its fields. run() sends the script
 * text straight to runScript(), or first puts up a parameter sheet and replaces the %key% marks
 * with what the sheet's controller gives. runScript() compiles nothing ahead: it makes a new
 * script for each run, in the one environment that all actions share. setName, setScript and
 * setBackground write the property list again when the action has a URL, while setProperties only
 * fills the fields.
 */
#include "project/shell/interface/Action.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/PropertyList.h"
#include "platform/scripting/Script.h"
#include "platform/ui/Sheets.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"
#include "project/shell/interface/ActionViewController.h"

#include <QDebug>
#include <QDialog>
#include <QVBoxLayout>

#include <atomic>

namespace {

// Not owned here: whoever sets an environment keeps it alive until another takes its place.
std::atomic<ScriptingEnvironment*> g_environment{nullptr};

// These keys are the file format. After renaming one, setProperties would pass over that value in
// files already saved.
const QString kKey = QStringLiteral("key");
const QString kName = QStringLiteral("name");
const QString kGroup = QStringLiteral("group");
const QString kDescription = QStringLiteral("description");
const QString kScript = QStringLiteral("script");
const QString kBackground = QStringLiteral("background");
const QString kViewControllerClassName = QStringLiteral("viewControllerClassName");

QWidget* currentDocumentWindow()
{
    // value(0) gives null when no document is open, where indexing would be out of range.
    const auto document = DocumentController::shared().orderedDocuments().value(0);
    if (!document)
        return nullptr;
    for (const auto& controller : document->windowControllers())
        if (auto* widget = dynamic_cast<QWidget*>(controller.get()))
            return widget;
    return nullptr;
}

}  // namespace

Action::Action() = default;
Action::~Action() = default;

QString Action::name() const
{
    // Only a null name falls back to the localized one; a stored empty name is returned as it is.
    // A key of "fade" without a name looks up "Action_name_fade".
    if (!m_name.isNull())
        return m_name;
    return QBLLocalizedString(QStringLiteral("Action_name_") + m_key);
}

void Action::setName(const QString& name)
{
    // QString's == takes null and empty as equal, but name() tells them apart, so going from one
    // to the other has to count as a change.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    m_name = name;
    saveIfStored();
    emit nameChanged();
}

void Action::setScript(const QString& script)
{
    if (script == m_script)
        return;
    m_script = script;
    saveIfStored();
}

void Action::setBackground(bool background)
{
    if (background == m_background)
        return;
    m_background = background;
    saveIfStored();
}

void Action::saveIfStored()
{
    if (m_url.isValid() && !m_url.isEmpty())
        save();
}

QVariantMap Action::properties() const
{
    QVariantMap properties;
    const auto put = [&properties](const QString& key, const QString& value) {
        if (!value.isNull())
            properties.insert(key, value);
    };
    put(kKey, m_key);
    put(kName, m_name);
    put(kGroup, m_group);
    put(kDescription, m_description);
    put(kScript, m_script);
    // Written even when false: a missing key would leave the field at its initial value, true.
    properties.insert(kBackground, m_background);
    put(kViewControllerClassName, m_viewControllerClassName);
    return properties;
}

void Action::setProperties(const QVariantMap& properties)
{
    // Files come from anywhere: a value of another type is passed over.
    const auto take = [&properties](const QString& key, QString& into) {
        const auto it = properties.constFind(key);
        if (it != properties.constEnd() && it->typeId() == QMetaType::QString)
            into = it->toString();
    };
    take(kKey, m_key);
    // The name goes through a copy so that it can be compared, and nameChanged comes only after
    // the other fields are filled.
    QString name = m_name;
    take(kName, name);
    take(kGroup, m_group);
    take(kDescription, m_description);
    take(kScript, m_script);
    take(kViewControllerClassName, m_viewControllerClassName);
    if (const auto it = properties.constFind(kBackground); it != properties.constEnd() && it->typeId() == QMetaType::Bool)
        m_background = it->toBool();
    if (name != m_name) {
        m_name = name;
        emit nameChanged();
    }
}

bool Action::save() const
{
    if (!m_url.isLocalFile())
        return false;
    PlatformError error;
    if (PropertyList::writeFile(properties(), m_url.toLocalFile(), &error))
        return true;
    qWarning().noquote() << "cannot save action" << m_url.toLocalFile() << error.localizedDescription();
    return false;
}

void Action::run()
{
    if (m_script.isEmpty())
        return;
    if (m_viewControllerClassName.isEmpty()) {
        runScript(m_script);
        return;
    }
    // A class name from a file or URL makes nothing but a registered sheet.
    std::shared_ptr<ActionViewController> controller;
    if (ClassRegistry::shared().isSubclass(m_viewControllerClassName, ActionViewController::staticClassName()))
        controller = std::dynamic_pointer_cast<ActionViewController>(ViewController::create(m_viewControllerClassName));
    if (!controller) {
        qWarning().noquote() << QStringLiteral("“%1” could not be found.").arg(m_viewControllerClassName);
        return;
    }
    QWidget* window = currentDocumentWindow();
    if (!window)
        return;
    auto* sheet = new QDialog(window);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    // Empty unless a shared_ptr owns the action, as with action(); the sheet's answer would then
    // run nothing.
    std::weak_ptr<Action> weak = weak_from_this();
    const QString script = m_script;
    // The callback holds the controller, which must outlive the sheet to give its arguments, but
    // only a weak reference to the action: if that is gone by the time of OK, nothing runs. The
    // script is a copy, so an edit made while the sheet is open does not reach this run.
    beginSheet(window, sheet, [weak, controller, sheet, script](int response) {
        sheet->hide();
        // Deletion waits for the event loop, so the controller's view, a child of the sheet, still
        // exists when arguments() is called below.
        sheet->deleteLater();
        if (response != QDialog::Accepted)
            return;
        const auto self = weak.lock();
        if (!self)
            return;
        QString text = script;
        const QVariantMap arguments = controller->arguments();
        for (auto it = arguments.cbegin(); it != arguments.cend(); ++it)
            text.replace(u'%' + it.key() + u'%', it.value().toString());
        self->runScript(text);
    });
}

void Action::runScript(const QString& text)
{
    Script::Options options;
    options.environment = scriptingEnvironment();
    const auto script = Script::scriptWithSource(text, options);
    if (!script)
        return;
    if (m_background)
        script->executeAsynchronously();
    else
        script->execute();
}

ScriptingEnvironment* Action::setScriptingEnvironment(ScriptingEnvironment* environment)
{
    return g_environment.exchange(environment);
}

ScriptingEnvironment* Action::scriptingEnvironment()
{
    return g_environment.load();
}

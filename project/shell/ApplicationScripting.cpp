/*
 * Connects the scripting environment to the running program. During static initialisation the
 * application's element lists (documents, shapes and effects collections) are registered as sets
 * of callbacks, which later fetch live data from the document controller or from the installed
 * providers. At launch, install() redirects document creation to the caller's factory and hands
 * the environment the shared application object, the dictionary function and the two adapters. A
 * document made by a script then passes through the insert callback to openDocument(), which uses
 * the installed opener or falls back to the controller.
 */
#include "project/shell/ApplicationScripting.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentScripting.h"

#include <QDebug>
#include <QFile>

namespace {

constexpr char ShellDictionaryPath[] = ":/resources/ShellScripting.plist";

// A file that does not open gives an empty map. The parse error stays in the local variable, so
// callers can tell a failure only by the missing entries.
QVariantMap readResource(const QString& path)
{
    QFile file(path);
    PlatformError error;
    return file.open(QIODevice::ReadOnly) ? PropertyList::read(file.readAll(), &error).toMap() : QVariantMap();
}

// The constant exists for its initialiser: running the lambda registers the three element lists
// without an explicit call. The callbacks look up their data when invoked, so no document or
// provider is needed at that point.
const bool s_registered = [] {
    ScriptableObject::registerToMany(
        ApplicationScripting::staticClassName(), QStringLiteral("documents"),
        {[](const ScriptableObject&) { return DocumentController::shared().orderedDocuments().size(); },
         [](const ScriptableObject&, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return DocumentController::shared().orderedDocuments().value(i);
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype) {
             // A new document opens in front, wherever the script put it.
             auto document = std::dynamic_pointer_cast<DocumentBase>(object);
             // Refuses an object that is not a document, and one the controller already lists, so
             // the same document is not opened twice.
             if (!document || DocumentController::shared().indexOfDocument(document.get()) >= 0)
                 return false;
             // The cast relies on this callback being registered under ApplicationScripting's own
             // class name.
             static_cast<ApplicationScripting&>(o).openDocument(document);
             return true;
         },
         [](ScriptableObject&, qsizetype i) {
             // value() gives a null pointer for an index out of range, which the next test turns
             // into false.
             const auto document = DocumentController::shared().orderedDocuments().value(i);
             if (!document)
                 return false;
             document->close();
             return true;
         }});
    // The two empty entries are the insert and remove callbacks: scripts get no way here to add or
    // delete shapes. The effects collections below follow the same pattern.
    ScriptableObject::registerToMany(
        ApplicationScripting::staticClassName(), QStringLiteral("shapes"),
        {[](const ScriptableObject& o) { return static_cast<const ApplicationScripting&>(o).shapes().size(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const ApplicationScripting&>(o).shapes().value(i);
         },
         {},
         {}});
    ScriptableObject::registerToMany(
        ApplicationScripting::staticClassName(), QStringLiteral("effectsCollections"),
        {[](const ScriptableObject& o) {
             return static_cast<const ApplicationScripting&>(o).effectsCollections().size();
         },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const ApplicationScripting&>(o).effectsCollections().value(i);
         },
         {},
         {}});
    return true;
}();

}  // namespace

QBL_REGISTER_CLASS(ApplicationScripting, ScriptableObject);

std::shared_ptr<ApplicationScripting> ApplicationScripting::shared()
{
    static const auto application = std::make_shared<ApplicationScripting>();
    return application;
}

QString ApplicationScripting::scriptingApplicationName() const
{
    return QString::fromLatin1(ScriptingEnvironment::applicationName);
}

ScriptSpecifierRef ApplicationScripting::objectSpecifier() const
{
    return ScriptSpecifier::application(scriptingApplicationName());
}

bool ApplicationScripting::scriptingValue(const QString& key, QVariant* value) const
{
    if (key == QLatin1String("colorTitles")) {
        // A caller may pass null to ask only whether the key exists.
        if (value)
            *value = UserDefaults::standard().arrayForKey(key);
        return true;
    }
    return ScriptableObject::scriptingValue(key, value);
}

void ApplicationScripting::openDocument(const std::shared_ptr<DocumentBase>& document)
{
    if (m_opener)
        m_opener(document);
    else
        DocumentController::shared().addDocument(document);
}

QList<std::shared_ptr<ScriptableObject>> ApplicationScripting::shapes() const
{
    return m_shapes ? m_shapes() : QList<std::shared_ptr<ScriptableObject>>();
}

QList<std::shared_ptr<ScriptableObject>> ApplicationScripting::effectsCollections() const
{
    return m_effectsCollections ? m_effectsCollections() : QList<std::shared_ptr<ScriptableObject>>();
}

std::shared_ptr<const ScriptDictionary> ApplicationScripting::dictionary()
{
    // Built on the first call and kept, so a failed load is kept too: later calls return the same
    // null pointer and the warning appears once.
    static const std::shared_ptr<const ScriptDictionary> merged = [] {
        QVariantMap model = readResource(QString::fromLatin1(DocumentScripting::DictionaryPath));
        const QVariantMap shell = readResource(QString::fromLatin1(ShellDictionaryPath));
        // The lists are joined, model entries first, because a plain insert would replace the
        // model's list: 3 model classes and 1 shell class give 4. Other top-level keys come from
        // the model alone.
        for (const QString& part : {QStringLiteral("classes"), QStringLiteral("commands"), QStringLiteral("enumerations")})
            model.insert(part, model.value(part).toList() + shell.value(part).toList());
        PlatformError error;
        auto dictionary = ScriptDictionary::fromPropertyList(model, &error);
        if (!dictionary)
            qWarning() << "scripting dictionary does not load:" << error.localizedDescription();
        return std::shared_ptr<const ScriptDictionary>(dictionary);
    }();
    return merged;
}

void ApplicationScripting::install(std::function<std::shared_ptr<DocumentBase>()> documentFactory,
                                   std::shared_ptr<MailComposer> mail, std::shared_ptr<MusicLibrary> music)
{
    // `make new document` makes the document the application opens, not a
    // bare object of the class.
    if (const auto descriptor = ClassRegistry::shared().descriptor(QStringLiteral("Document"))) {
        // Works on a copy so the class keeps its other registered details and only the factory
        // changes. The factory captures documentFactory by value, so it stays usable after
        // install() returns.
        ClassDescriptor replaced = *descriptor;
        replaced.factory = [documentFactory]() -> std::shared_ptr<RegisteredObject> { return documentFactory(); };
        ClassRegistry::shared().registerClass(std::move(replaced));
    }
    auto& environment = ScriptingEnvironment::shared();
    // The dictionary is passed as a function, not as a result, so install() does not read the
    // resources itself.
    environment.setApplication(std::make_shared<ScriptApplication>(
        QString::fromLatin1(ScriptingEnvironment::applicationName), std::function(&ApplicationScripting::dictionary),
        shared(), &ScriptHandlers::shared()));
    environment.addAdapter(makeMailAdapter(std::move(mail)));
    environment.addAdapter(makeITunesAdapter(std::move(music)));
}

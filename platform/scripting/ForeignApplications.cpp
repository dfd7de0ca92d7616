/*
 * Lets scripts talk to Mail and iTunes by giving each a small in-memory object tree and a
 * hand-written dictionary that describes it. For Mail, beginTell supplies a fresh application
 * object, the script's messages and attachments gather in its element lists, and tellEnded turns
 * them into subjects and paths for the MailComposer. For iTunes, a registered handler checks the
 * paths of an add command and passes them to the MusicLibrary. The class names, terms and keys in
 * the two property lists are the same strings the adapter classes and the handler registration
 * use, so both sides have to change together.
 */
#include "platform/scripting/ForeignApplications.h"

#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptableObject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <utility>

// Success means only that the process was started. It runs detached, so its exit status never
// comes back here.
bool XdgEmailComposer::compose(const QString& subject, const QStringList& attachmentPaths, QString* reason)
{
    QStringList arguments;
    if (!subject.isEmpty())
        arguments << QStringLiteral("--subject") << subject;
    for (const QString& path : attachmentPaths)
        arguments << QStringLiteral("--attach") << path;
    // Arguments go to the program directly, never through a shell.
    if (!QProcess::startDetached(QStringLiteral("xdg-email"), arguments)) {
        if (reason)
            *reason = QStringLiteral("xdg-email could not be started.");
        return false;
    }
    return true;
}

MusicFolderLibrary::MusicFolderLibrary(QString folder) : m_folder(std::move(folder))
{
    // An empty folder name selects the platform's music location, so m_folder can be used without
    // a further test.
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
}

bool MusicFolderLibrary::addFile(const QString& path, QString* reason)
{
    const QFileInfo source(path);
    const QString folder = QDir(m_folder).absolutePath();
    // The slash keeps a sibling with the same prefix out: with the folder /home/u/Music,
    // /home/u/Music/a/b.wav counts as inside but /home/u/Music2/b.wav does not.
    if (source.absolutePath() == folder || source.absoluteFilePath().startsWith(folder + QLatin1Char('/')))
        return true;
    // mkpath also succeeds when the folder already exists, so this fails only when the folder is
    // really unavailable.
    if (!QDir().mkpath(folder)) {
        if (reason)
            *reason = QStringLiteral("The music folder “%1” could not be created.").arg(folder);
        return false;
    }
    const QString target = QDir(folder).filePath(source.fileName());
    // QFile::copy refuses to overwrite, so without this test adding the same file twice would end
    // in the copy error below.
    if (QFileInfo::exists(target))
        return true;
    if (!QFile::copy(source.absoluteFilePath(), target)) {
        if (reason)
            *reason = QStringLiteral("“%1” could not be copied into the music folder.").arg(source.fileName());
        return false;
    }
    return true;
}

namespace {

// Plain property and element storage for the adapters' own objects.
class AdapterObject : public ScriptableObject {
public:
    QBL_CLASS(AdapterObject)
    QVariantMap properties;
    // A key with an empty vector is an element kind that has no members yet, while an absent key
    // is a kind this object does not have. Constructors therefore insert their keys up front.
    QHash<QString, std::vector<ScriptableObjectPtr>> elements;
    bool root = false;
    QString applicationName;

    bool isScriptingRoot() const override { return root; }
    QString scriptingApplicationName() const override { return applicationName; }
    bool scriptingValue(const QString& key, QVariant* value) const override
    {
        // Presence is tested by key, not by value: a property that still holds a null QVariant is
        // found and returned as null.
        if (!properties.contains(key))
            return false;
        *value = properties.value(key);
        return true;
    }
    bool setScriptingValue(const QString& key, const QVariant& value, QString* reason) override
    {
        // The constructors fix the set of properties. A script can change their values but cannot
        // add a new one.
        if (!properties.contains(key)) {
            if (reason)
                *reason = QStringLiteral("no such property");
            return false;
        }
        properties.insert(key, value);
        return true;
    }
    qsizetype scriptingCount(const QString& key) const override
    {
        const auto it = elements.find(key);
        // -1 tells an unknown key from an empty list, which gives 0.
        return it == elements.end() ? -1 : qsizetype(it->size());
    }
    ScriptableObjectPtr scriptingObjectAt(const QString& key, qsizetype index) const override
    {
        const auto it = elements.find(key);
        return (it == elements.end() || index < 0 || index >= qsizetype(it->size())) ? nullptr : (*it)[size_t(index)];
    }
    bool insertScriptingObject(const QString& key, const ScriptableObjectPtr& object, qsizetype index) override
    {
        auto it = elements.find(key);
        // An index equal to the size is allowed and appends: with two elements, 0, 1 and 2 are
        // valid.
        if (it == elements.end() || index < 0 || index > qsizetype(it->size()))
            return false;
        it->insert(it->begin() + index, object);
        // shared_from_this needs this object to be owned by a shared_ptr already, so elements
        // cannot be inserted from a constructor.
        object->setScriptingContainer(shared_from_this(), key);
        return true;
    }
    bool removeScriptingObjectAt(const QString& key, qsizetype index) override
    {
        auto it = elements.find(key);
        // Unlike insertion, the index must name an existing element, so the size itself is
        // refused.
        if (it == elements.end() || index < 0 || index >= qsizetype(it->size()))
            return false;
        it->erase(it->begin() + index);
        return true;
    }
};
QBL_REGISTER_CLASS(AdapterObject, ScriptableObject);

class MailAdapterApplication : public AdapterObject {
public:
    QBL_CLASS(MailAdapterApplication)
    MailAdapterApplication()
    {
        root = true;
        applicationName = QStringLiteral("Mail");
        // Without this entry scriptingCount would give -1 and insertScriptingObject would refuse
        // the first message.
        elements.insert(QStringLiteral("outgoingMessages"), {});
    }
};
QBL_REGISTER_CLASS(MailAdapterApplication, AdapterObject);

class MailAdapterOutgoingMessage : public AdapterObject {
public:
    QBL_CLASS(MailAdapterOutgoingMessage)
    MailAdapterOutgoingMessage()
    {
        properties = {{QStringLiteral("subject"), QString()}, {QStringLiteral("content"), QString()},
                      {QStringLiteral("visible"), false}};
        elements.insert(QStringLiteral("attachments"), {});
    }
};
QBL_REGISTER_CLASS(MailAdapterOutgoingMessage, AdapterObject);

// The fileName property exists from the start but stays null until the script sets it; tellEnded
// skips attachments left that way.
class MailAdapterAttachment : public AdapterObject {
public:
    QBL_CLASS(MailAdapterAttachment)
    MailAdapterAttachment() { properties = {{QStringLiteral("fileName"), QVariant()}}; }
};
QBL_REGISTER_CLASS(MailAdapterAttachment, AdapterObject);

class ITunesAdapterApplication : public AdapterObject {
public:
    QBL_CLASS(ITunesAdapterApplication)
    ITunesAdapterApplication()
    {
        root = true;
        applicationName = QStringLiteral("iTunes");
    }
};
QBL_REGISTER_CLASS(ITunesAdapterApplication, AdapterObject);

// These three helpers build the nested maps that ScriptDictionary::fromPropertyList takes. The
// terms are the words a script writes, and className names the adapter class behind them.
QVariantMap dictClass(const char* term, const char* plural, const char* className, QVariantList elements, QVariantList properties)
{
    return {{QStringLiteral("term"), QString::fromLatin1(term)}, {QStringLiteral("plural"), QString::fromLatin1(plural)},
            {QStringLiteral("className"), QString::fromLatin1(className)}, {QStringLiteral("elements"), elements},
            {QStringLiteral("properties"), properties}};
}
// The term and the key may differ: a script writes "file name", while the value is stored under
// "fileName".
QVariantMap dictProperty(const char* term, const char* key, const char* type)
{
    return {{QStringLiteral("term"), QString::fromLatin1(term)}, {QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("type"), QString::fromLatin1(type)}};
}
// Here cls is the term of another class entry, such as "attachment", and key is the name of the
// list in AdapterObject::elements.
QVariantMap dictElement(const char* cls, const char* key)
{
    return {{QStringLiteral("class"), QString::fromLatin1(cls)}, {QStringLiteral("key"), QString::fromLatin1(key)}};
}

class MailAdapter : public ScriptApplication {
public:
    // The base class is constructed before m_handlers, so it may keep the pointer it gets here but
    // must not use it during its own construction.
    MailAdapter(std::shared_ptr<const ScriptDictionary> dictionary, std::shared_ptr<AdapterObject> root,
                std::shared_ptr<MailComposer> composer)
        : ScriptApplication(QStringLiteral("Mail"), std::move(dictionary), std::move(root), &m_handlers),
          m_composer(std::move(composer))
    {
    }

    // Each block collects its own messages: a block that fails leaves
    // nothing behind for the next one, and two scripts never mix theirs.
    std::shared_ptr<ScriptableObject> beginTell() override { return std::make_shared<MailAdapterApplication>(); }

    // The block that made the messages has ended: hand each over once.
    void tellEnded(const std::shared_ptr<ScriptableObject>& target) override
    {
        auto* block = dynamic_cast<AdapterObject*>(target.get());
        if (!block)
            return;
        // The list is emptied before anything is composed, so a second call for the same block
        // finds nothing, even if a message below throws.
        const auto pending = std::exchange(block->elements[QStringLiteral("outgoingMessages")], {});
        for (const auto& object : pending) {
            // The unchecked casts here and below need the objects in both lists to derive from
            // AdapterObject, as the message and attachment classes do.
            auto* message = static_cast<AdapterObject*>(object.get());
            QStringList paths;
            for (const auto& a : message->elements.value(QStringLiteral("attachments"))) {
                const QVariant file = static_cast<AdapterObject*>(a.get())->properties.value(QStringLiteral("fileName"));
                const QString path = file.metaType().id() == QMetaType::QUrl ? file.toUrl().toLocalFile() : file.toString();
                if (!path.isEmpty())
                    paths << path;
            }
            QString reason;
            // The first failure ends the loop, so later messages of the block are not composed.
            // They are already out of the block's list and are not tried again.
            if (!m_composer->compose(message->properties.value(QStringLiteral("subject")).toString(), paths, &reason))
                throw ScriptException(ScriptErrorNumber::handlerFailed, reason);
        }
    }

private:
    ScriptHandlers m_handlers;
    std::shared_ptr<MailComposer> m_composer;
};

class ITunesAdapter : public ScriptApplication {
public:
    ITunesAdapter(std::shared_ptr<const ScriptDictionary> dictionary, std::shared_ptr<AdapterObject> root,
                  std::shared_ptr<MusicLibrary> library)
        : ScriptApplication(QStringLiteral("iTunes"), std::move(dictionary), std::move(root), &m_handlers)
    {
        // ScriptCommand::performDefaultImplementation finds this handler by the receiver's class
        // name and the command's term, so both strings must match exactly. The captured shared_ptr
        // keeps the library alive as long as the handler.
        m_handlers.registerHandler(QStringLiteral("ITunesAdapterApplication"), QStringLiteral("add"),
                                   [library](ScriptCommand& command) -> ScriptValue {
                                       for (const auto& item : command.directParameter().toList()) {
                                           const QString path = item.toText();
                                           QString reason;
                                           // isFile is false for a folder as well as for a missing
                                           // path, so both give this error. The handler stops
                                           // here, but files earlier in the list have already been
                                           // added.
                                           if (!QFileInfo(path).isFile()) {
                                               command.setScriptErrorNumber(-43);
                                               command.setScriptErrorString(QStringLiteral("File “%1” wasn’t found.").arg(path));
                                               return {};
                                           }
                                           // The library's own reason becomes the error text the
                                           // script sees.
                                           if (!library->addFile(path, &reason)) {
                                               command.setScriptErrorNumber(ScriptErrorNumber::handlerFailed);
                                               command.setScriptErrorString(reason);
                                               return {};
                                           }
                                       }
                                       return {};
                                   });
    }

private:
    ScriptHandlers m_handlers;
};

}  // namespace

std::shared_ptr<ScriptApplication> makeMailAdapter(std::shared_ptr<MailComposer> composer)
{
    // The classes nest as application, outgoing message, attachment, and each element entry refers
    // to the next class by its term.
    const QVariantMap plist{
        {QStringLiteral("classes"),
         QVariantList{
             dictClass("application", "applications", "MailAdapterApplication", {dictElement("outgoing message", "outgoingMessages")}, {}),
             dictClass("outgoing message", "outgoing messages", "MailAdapterOutgoingMessage", {dictElement("attachment", "attachments")},
                       {dictProperty("subject", "subject", "text"), dictProperty("content", "content", "text"),
                        dictProperty("visible", "visible", "boolean")}),
             dictClass("attachment", "attachments", "MailAdapterAttachment", {}, {dictProperty("file name", "fileName", "file")}),
         }}};
    auto dictionary = ScriptDictionary::fromPropertyList(plist);
    // This root belongs to the adapter itself; each tell block gets a separate application object
    // from beginTell.
    return std::make_shared<MailAdapter>(dictionary, std::make_shared<MailAdapterApplication>(), std::move(composer));
}

std::shared_ptr<ScriptApplication> makeITunesAdapter(std::shared_ptr<MusicLibrary> library)
{
    // The application class has no elements or properties, only the add command. Its direct
    // parameter is declared as any, and the handler turns it into a list of paths.
    const QVariantMap plist{
        {QStringLiteral("classes"), QVariantList{dictClass("application", "applications", "ITunesAdapterApplication", {}, {})}},
        {QStringLiteral("commands"),
         QVariantList{QVariantMap{{QStringLiteral("term"), QStringLiteral("add")},
                                  {QStringLiteral("directParameter"), QVariantMap{{QStringLiteral("type"), QStringLiteral("any")}}}}}}};
    auto dictionary = ScriptDictionary::fromPropertyList(plist);
    return std::make_shared<ITunesAdapter>(dictionary, std::make_shared<ITunesAdapterApplication>(), std::move(library));
}

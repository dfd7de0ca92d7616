/*
 * Connects the script commands and element lists of channels, labels, documents, workspaces,
 * layers and effects to the C++ methods that carry them out, and loads the scripting dictionary.
 * The connecting happens once, during static initialization, when one initializer fills the shared
 * handler table and registers the to-many lists. When a command arrives, its handler casts the
 * receiver to the expected class and calls one method on it, either with the evaluated arguments,
 * with the command itself or with nothing. The dictionary is independent of that table and is
 * loaded on the first request for it.
 */
#include "project/document/DocumentScripting.h"

#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"

#include "platform/foundation/PropertyList.h"

#include <QDebug>
#include <QFile>

namespace {

// Null when the command has no receiver or one of another class. Each handler tests for this and
// then does nothing, so a mismatched receiver yields an empty value and sets no script error here.
template <class T>
std::shared_ptr<T> receiver(ScriptCommand& command)
{
    return std::dynamic_pointer_cast<T>(command.receiver());
}

// Shared by the two searches that can fail with a script error. Taking the search as a member
// pointer keeps the error handling in one place; a further search fits here only if it has the
// same signature, with the error number and text as out parameters.
ScriptValue channelSearch(ScriptCommand& command,
                          QVariant (Channel::*search)(const QVariantMap&, int*, QString*))
{
    const auto channel = receiver<Channel>(command);
    if (!channel)
        return {};
    // Zero means success, so the number must start at zero: a search that finds its location need
    // not touch it.
    int number = 0;
    QString text;
    const QVariant result = ((*channel).*search)(command.evaluatedArguments(), &number, &text);
    // The number alone decides. A text set while the number is still zero is dropped, and a result
    // returned along with a non-zero number is ignored.
    if (number != 0) {
        command.setScriptErrorNumber(number);
        command.setScriptErrorString(text);
        return {};
    }
    // The reply is always a real on this path. A result that does not convert to a number becomes
    // 0.0, so a search has to set the error number to tell "not found" from a location at zero.
    return ScriptValue::real(result.toDouble());
}

// The constant exists only for the side effects of its initializer, which runs before main or when
// the containing library is loaded. Nothing in here may therefore rely on an application object or
// on a document being open.
const bool s_documentScriptingRegistered = [] {
    ScriptHandlers& handlers = ScriptHandlers::shared();
    const QString channel = Channel::staticClassName();
    handlers.registerHandler(channel, QStringLiteral("location of zero cross"), [](ScriptCommand& command) {
        return channelSearch(command, &Channel::handleLocationOfZeroCross);
    });
    handlers.registerHandler(channel, QStringLiteral("location of threshold cross"), [](ScriptCommand& command) {
        return channelSearch(command, &Channel::handleLocationOfThresholdCross);
    });
    // Has no error out parameters, so it bypasses channelSearch: the result is converted directly,
    // and only a missing receiver gives the empty value.
    handlers.registerHandler(channel, QStringLiteral("location of next beat"), [](ScriptCommand& command) {
        const auto c = receiver<Channel>(command);
        return c ? ScriptValue::real(c->handleLocationOfNextBeat(command.evaluatedArguments()).toDouble()) : ScriptValue();
    });
    // This and the two removals below change the channel and reply with an empty value, whether or
    // not there was a receiver.
    handlers.registerHandler(channel, QStringLiteral("splice"), [](ScriptCommand& command) {
        if (const auto c = receiver<Channel>(command))
            c->handleSplice(command.evaluatedArguments());
        return ScriptValue();
    });
    handlers.registerHandler(channel, QStringLiteral("remove audio from"), [](ScriptCommand& command) {
        if (const auto c = receiver<Channel>(command))
            c->handleRemoveAudio(command.evaluatedArguments());
        return ScriptValue();
    });
    handlers.registerHandler(channel, QStringLiteral("delete audio from"), [](ScriptCommand& command) {
        if (const auto c = receiver<Channel>(command))
            c->handleDeleteAudio(command.evaluatedArguments());
        return ScriptValue();
    });

    const QString label = Label::staticClassName();
    handlers.registerHandler(label, QStringLiteral("quantize to zeroes"), [](ScriptCommand& command) {
        if (const auto l = receiver<Label>(command))
            l->quantizeToZeroes();
        return ScriptValue();
    });
    handlers.registerHandler(label, QStringLiteral("quantize to time units"), [](ScriptCommand& command) {
        if (const auto l = receiver<Label>(command))
            l->quantizeToTimeUnits();
        return ScriptValue();
    });

    const QString document = Document::staticClassName();
    handlers.registerHandler(document, QStringLiteral("play"), [](ScriptCommand& command) {
        if (const auto d = receiver<Document>(command))
            d->playScriptCommand();
        return ScriptValue();
    });
    handlers.registerHandler(document, QStringLiteral("stop"), [](ScriptCommand& command) {
        if (const auto d = receiver<Document>(command))
            d->stopScriptCommand();
        return ScriptValue();
    });

    // Imports and jobs: each handler returns at once, the command suspended
    // until its job ends, or refused.
    const auto on = [&handlers](const QString& className, const char* term, auto body) {
        // The body is captured by value because the handler stays in the table long after this
        // initializer has returned; the reference to the table is used only while registering. The
        // empty value returned here is no result of the job, since the body gets the command
        // itself to work with.
        handlers.registerHandler(className, QString::fromLatin1(term), [body](ScriptCommand& command) {
            body(command);
            return ScriptValue();
        });
    };
    on(document, "import", [](ScriptCommand& c) { if (const auto d = receiver<Document>(c)) d->importWithScriptCommand(c); });
    on(document, "import raw", [](ScriptCommand& c) { if (const auto d = receiver<Document>(c)) d->importRawWithScriptCommand(c); });
    on(document, "import movie", [](ScriptCommand& c) { if (const auto d = receiver<Document>(c)) d->importVideoWithScriptCommand(c); });
    const QString workspace = Workspace::staticClassName();
    // Terms are registered per class, so "analyze" and "flatten" can appear again below for layers
    // and effects without replacing these.
    on(workspace, "analyze", [](ScriptCommand& c) { if (const auto w = receiver<Workspace>(c)) w->handleAnalyzeScriptCommand(c); });
    on(workspace, "flatten", [](ScriptCommand& c) { if (const auto w = receiver<Workspace>(c)) w->handleFlattenScriptCommand(c); });
    on(workspace, "render", [](ScriptCommand& c) { if (const auto w = receiver<Workspace>(c)) w->handleRenderScriptCommand(c); });
    on(workspace, "export PQ sheet", [](ScriptCommand& c) { if (const auto w = receiver<Workspace>(c)) w->handleExportPQSheetScriptCommand(c); });
    // Unlike the other workspace commands, the two grouping calls are not handed the command. They
    // must stay a pair in the script, one opening the group and the other closing it.
    on(workspace, "begin undo grouping", [](ScriptCommand& c) { if (const auto w = receiver<Workspace>(c)) w->beginUndoGroupingScriptCommand(); });
    on(workspace, "end undo grouping", [](ScriptCommand& c) { if (const auto w = receiver<Workspace>(c)) w->endUndoGroupingScriptCommand(); });
    const QString layer = Layer::staticClassName();
    on(layer, "process", [](ScriptCommand& c) { if (const auto l = receiver<Layer>(c)) l->handleProcessScriptCommand(c); });
    on(layer, "analyze", [](ScriptCommand& c) { if (const auto l = receiver<Layer>(c)) l->handleAnalyzeScriptCommand(c); });
    on(layer, "flatten", [](ScriptCommand& c) { if (const auto l = receiver<Layer>(c)) l->handleFlattenScriptCommand(c); });
    const QString effect = Effect::staticClassName();
    on(effect, "analyze", [](ScriptCommand& c) { if (const auto e = receiver<Effect>(c)) e->handleAnalyzeScriptCommand(c); });
    on(effect, "flatten", [](ScriptCommand& c) { if (const auto e = receiver<Effect>(c)) e->handleFlattenScriptCommand(c); });

    // Edits through the undoable list of the document's channel.
    ScriptableObject::registerToMany(
        channel, QStringLiteral("edits"),
        {[](const ScriptableObject& o) { return static_cast<const Channel&>(o).countOfEdits(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             // The static casts here and below hold because these accessors are registered under
             // the channel's own class name; registering them for another class would make the
             // casts invalid.
             return static_cast<const Channel&>(o).objectInEditsAtIndex(i);
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype i) {
             auto edit = std::dynamic_pointer_cast<Edit>(object);
             auto& c = static_cast<Channel&>(o);
             // An edit that already belongs to a channel is refused, so one object never sits in
             // two lists. The index may equal the count, which appends: with 3 edits, 0 to 3 are
             // accepted and 4 is refused.
             if (!edit || edit->channel() || i < 0 || i > c.countOfEdits())
                 return false;
             c.insertObjectInEditsAtIndex(edit, i);
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& c = static_cast<Channel&>(o);
             // Removal needs an existing element, so the count itself is out of range here: with 3
             // edits, only 0 to 2 are accepted.
             if (i < 0 || i >= c.countOfEdits())
                 return false;
             c.removeObjectFromEditsAtIndex(i);
             return true;
         }});
    ScriptableObject::registerToMany(
        Layer::staticClassName(), QStringLiteral("labels"),
        {[](const ScriptableObject& o) { return static_cast<const Layer&>(o).countOfLabels(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Layer&>(o).objectInLabelsAtIndex(i);
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype i) {
             auto label = std::dynamic_pointer_cast<Label>(object);
             auto& layer = static_cast<Layer&>(o);
             // Same rules as for edits: only a label without a layer is taken, and an index equal
             // to the count appends.
             if (!label || label->layer() || i < 0 || i > layer.countOfLabels())
                 return false;
             // The layer's methods work on several labels at once, so the single label goes in as
             // a list of one with an index set made from its position.
             layer.insertLabels({label}, IndexSet(i));
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& layer = static_cast<Layer&>(o);
             if (i < 0 || i >= layer.countOfLabels())
                 return false;
             layer.removeLabelsAtIndexes(IndexSet(i));
             return true;
         }});
    // Fixed at creation: read only.
    ScriptableObject::registerToMany(
        Workspace::staticClassName(), QStringLiteral("metadata"),
        {[](const ScriptableObject& o) { return static_cast<const Workspace&>(o).countOfMetadata(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Workspace&>(o).objectInMetadataAtIndex(i);
         },
         {},
         {}});
    return true;
}();

}  // namespace

std::shared_ptr<const ScriptDictionary> DocumentScripting::dictionary()
{
    // A function-local static, so the load runs once even when several threads ask first. A
    // failure is kept as well: later calls return the same null pointer without trying again, and
    // callers must check for it.
    static const std::shared_ptr<const ScriptDictionary> loaded = [] {
        // A compiled-in resource: read through Qt, not the file layer.
        QFile file(QString::fromLatin1(DictionaryPath));
        PlatformError error;
        // Both a resource that does not open and content that does not parse into a dictionary end
        // as null, and are handled together below.
        auto dictionary = file.open(QIODevice::ReadOnly)
            ? ScriptDictionary::fromPropertyList(PropertyList::read(file.readAll(), &error), &error)
            : nullptr;
        // Being inside the initializer, the warning appears at most once per process.
        if (!dictionary)
            qWarning() << "scripting dictionary" << DictionaryPath << "does not load";
        return std::shared_ptr<const ScriptDictionary>(dictionary);
    }();
    return loaded;
}

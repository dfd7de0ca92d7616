/*
 * Builds an in-memory object tree, a scripting dictionary and a set of command handlers for tests
 * to run scripts against. Objects hold attributes in a property map and children in keyed lists,
 * so the key strings in the class defaults, the dictionary and the handlers have to agree. A
 * command ends up in a handler registered for its receiver's class or in a command class; either
 * records the call first, and those that make assets or renderings usually finish through a
 * suspend and resume that the test can steer. The recorded calls, resume mode and handlers are
 * shared by the whole process, and constructing a model resets the first two, so tests should use
 * one model at a time.
 */
#include "TestModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <thread>

// ---- generic storage ------------------------------------------------------------

bool TestObject::scriptingValue(const QString& key, QVariant* value) const
{
    // Presence of the key decides, not the value: a property whose default is an empty QVariant is
    // found and read as empty, while an unknown key returns false and leaves the output untouched.
    if (!properties.contains(key))
        return false;
    *value = properties.value(key);
    return true;
}

// Only replaces properties the class already declares, so a write cannot add a key. The new
// value's type is not checked here, and neither is the access the dictionary grants. The reason
// pointer may be null.
bool TestObject::setScriptingValue(const QString& key, const QVariant& value, QString* reason)
{
    if (!properties.contains(key)) {
        if (reason)
            *reason = QStringLiteral("unknown key");
        return false;
    }
    properties.insert(key, value);
    return true;
}

// Returns -1 when the class has no such list and 0 when the list exists but is empty.
qsizetype TestObject::scriptingCount(const QString& key) const
{
    const auto it = elements.find(key);
    return it == elements.end() ? -1 : qsizetype(it->size());
}

// Indexes start at zero here. An unknown key and an index out of range both give null.
ScriptableObjectPtr TestObject::scriptingObjectAt(const QString& key, qsizetype index) const
{
    const auto it = elements.find(key);
    if (it == elements.end() || index < 0 || index >= qsizetype(it->size()))
        return nullptr;
    return (*it)[size_t(index)];
}

// An index equal to the size appends. A refused insert returns false before anything changes. The
// child learns its container and key here, through shared_from_this, so the parent must already be
// owned by a shared_ptr; that rules out calling this from a constructor.
bool TestObject::insertScriptingObject(const QString& key, const ScriptableObjectPtr& object, qsizetype index)
{
    auto it = elements.find(key);
    if (it == elements.end() || index < 0 || index > qsizetype(it->size()))
        return false;
    it->insert(it->begin() + index, object);
    object->setScriptingContainer(shared_from_this(), key);
    return true;
}

// The valid range is one shorter than for inserting: with 2 children, 0 and 1 can be removed,
// whereas 0, 1 and 2 are valid places to insert.
bool TestObject::removeScriptingObjectAt(const QString& key, qsizetype index)
{
    auto it = elements.find(key);
    if (it == elements.end() || index < 0 || index >= qsizetype(it->size()))
        return false;
    it->erase(it->begin() + index);
    return true;
}

// Creates the copy through the registry by class name, so a workspace yields a workspace with its
// defaults. Plain properties are then copied over, but those holding an object pointer are
// skipped; the copy would otherwise point at the original's objects. Children are not copied
// either, so a copied workspace has no layers and its currentLayer stays empty.
ScriptableObjectPtr TestObject::scriptingCopy() const
{
    auto copy = ClassRegistry::shared().create<TestObject>(className());
    if (copy)
        for (auto it = properties.begin(); it != properties.end(); ++it)
            if (!it.value().canConvert<ScriptableObjectPtr>() || it.value().metaType() != QMetaType::fromType<ScriptableObjectPtr>())
                copy->properties.insert(it.key(), it.value());
    return copy;
}

// Null can mean a missing key, an index out of range or an object that is not a TestObject.
std::shared_ptr<TestObject> TestObject::at(const QString& key, qsizetype index) const
{
    return std::dynamic_pointer_cast<TestObject>(scriptingObjectAt(key, index));
}

// Appends the child. The result of the insert is dropped, so a key the class does not have adds
// nothing and reports nothing.
void TestObject::add(const QString& key, const std::shared_ptr<TestObject>& child)
{
    insertScriptingObject(key, child, count(key));
}

// Stores an object as a property. Pass owned as false when the object already sits in an element
// list, as the current layer does: giving it a second container would replace the one its
// reference is built from. Pass true when the property is its only place in the tree, as for the
// master layer.
void TestObject::setObject(const QString& key, const std::shared_ptr<TestObject>& child, bool owned)
{
    // Stored as exactly ScriptableObjectPtr, not as the derived pointer type, because
    // scriptingCopy recognises object properties by that type.
    properties.insert(key, QVariant::fromValue<ScriptableObjectPtr>(child));
    if (owned)
        child->setScriptingContainer(shared_from_this(), key);
}

namespace {
QStringList keys(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* k : list)
        out << QString::fromLatin1(k);
    return out;
}
}

// Defines a class's constructor and registers the class with TestObject as its base. LISTS comes
// with its own parentheses, so "keys LISTS" turns into a call such as keys({"a", "b"}), and the
// commas inside do not split the macro's arguments; PROPS is wrapped for the same reason.
// Inserting the empty lists is what makes an element key known: its count is then 0 rather than
// -1.
#define TEST_INIT(Name, LISTS, PROPS)                      \
    Name::Name()                                            \
    {                                                       \
        for (const QString& k : keys LISTS)                 \
            elements.insert(k, {});                         \
        properties = PROPS;                                 \
    }                                                       \
    QBL_REGISTER_CLASS(Name, TestObject);

QBL_REGISTER_CLASS(TestObject, ScriptableObject);

class TestApplicationRoot;
// A key with an empty QVariant still has to be listed, because setScriptingValue refuses keys that
// are not in the map; that is how a title can be set later. Lists such as metadata, handles and
// edits have no entry in the dictionary below, so it offers scripts no term for them.
TEST_INIT(TestApplication, ({"documents"}), (QVariantMap{{QStringLiteral("name"), QStringLiteral("Sonavel")}}))
TEST_INIT(TestDocument, ({"workspaces", "assets"}),
          (QVariantMap{{QStringLiteral("name"), QStringLiteral("Untitled")}, {QStringLiteral("currentWorkspace"), QVariant()}}))
TEST_INIT(TestWorkspace, ({"layers", "renders"}),
          (QVariantMap{{QStringLiteral("name"), QStringLiteral("Workspace")}, {QStringLiteral("numberOfChannels"), 2},
                       {QStringLiteral("rulerOffset"), 0.0}, {QStringLiteral("selectionRangeStart"), 1.0},
                       {QStringLiteral("selectionRangeEnd"), 5.0}, {QStringLiteral("title"), QVariant()},
                       {QStringLiteral("artist"), QVariant()}, {QStringLiteral("isrc"), QVariant()},
                       {QStringLiteral("trackNumber"), QVariant()}, {QStringLiteral("currentLayer"), QVariant()},
                       {QStringLiteral("masterLayer"), QVariant()}}))
TEST_INIT(TestLayer, ({"labels", "effects", "channels"}),
          (QVariantMap{{QStringLiteral("name"), QStringLiteral("Layer")}, {QStringLiteral("location"), 0.0},
                       {QStringLiteral("length"), 10.0}, {QStringLiteral("preSpacing"), 1.0}, {QStringLiteral("postSpacing"), 2.0}}))
TEST_INIT(TestLabel, ({"metadata"}),
          (QVariantMap{{QStringLiteral("type"), QStringLiteral("marker")}, {QStringLiteral("name"), QVariant()},
                       {QStringLiteral("location"), 0.0}, {QStringLiteral("length"), 0.0},
                       {QStringLiteral("performer"), QVariant()}, {QStringLiteral("isrc"), QVariant()}}))
TEST_INIT(TestEffect, ({"automations"}), (QVariantMap{{QStringLiteral("name"), QStringLiteral("Fade")}}))
TEST_INIT(TestAutomation, ({"handles"}), (QVariantMap{{QStringLiteral("location"), 1.0}, {QStringLiteral("length"), 0.5}}))
TEST_INIT(TestChannel, ({"edits"}), (QVariantMap{{QStringLiteral("name"), QStringLiteral("Channel")}}))
TEST_INIT(TestAsset, ({"channels"}),
          (QVariantMap{{QStringLiteral("name"), QStringLiteral("Asset")}, {QStringLiteral("includeLabels"), false},
                       {QStringLiteral("includeProperties"), true}}))
TEST_INIT(TestRender, ({}), (QVariantMap{{QStringLiteral("name"), QStringLiteral("Render")}}))

// ---- dictionary -------------------------------------------------------------------

namespace {
// One property entry: term is what a script writes, key is the name in the object's property map,
// as with "ruler offset" and rulerOffset. The type can also be the term of a class, such as
// "layer". Read-only is expressed here alone, since the object itself would accept the write.
QVariantMap prop(const char* term, const char* key, const char* type, bool writable = true)
{
    return {{QStringLiteral("term"), QString::fromLatin1(term)}, {QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("access"), writable ? QStringLiteral("rw") : QStringLiteral("r")}};
}
// The class is given by its singular term and the key names the child list, and the two can
// differ: "rendering" objects live in the list "renders".
QVariantMap element(const char* cls, const char* key)
{
    return {{QStringLiteral("class"), QString::fromLatin1(cls)}, {QStringLiteral("key"), QString::fromLatin1(key)}};
}
// className has to match the name a class was registered under. It is what ties a term such as
// "rendering" to TestRender. Without a base the entry has no "base" key at all.
QVariantMap cls(const char* term, const char* plural, const char* className, QVariantList elements, QVariantList properties,
                const char* base = nullptr)
{
    QVariantMap m{{QStringLiteral("term"), QString::fromLatin1(term)}, {QStringLiteral("plural"), QString::fromLatin1(plural)},
                  {QStringLiteral("className"), QString::fromLatin1(className)}, {QStringLiteral("elements"), elements},
                  {QStringLiteral("properties"), properties}};
    if (base)
        m.insert(QStringLiteral("base"), QString::fromLatin1(base));
    return m;
}
// Parameters are optional and of type "any" unless the caller says otherwise, so required ones
// stand out by their explicit false.
QVariantMap param(const char* term, const char* key, const char* type = "any", bool optional = true)
{
    return {{QStringLiteral("term"), QString::fromLatin1(term)}, {QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("optional"), optional}};
}
// Leaving out directType leaves the direct parameter out of the entry. Giving className marks the
// command as carried out by that class instead of by a registered handler. The receiver names the
// parameter whose object receives the command: "import" passes "into", so its handler finds the
// document as the receiver.
QVariantMap command(const char* term, QVariantList parameters, const char* directType = nullptr, const char* className = nullptr,
                    const char* receiver = nullptr, bool directOptional = false)
{
    QVariantMap m{{QStringLiteral("term"), QString::fromLatin1(term)}, {QStringLiteral("parameters"), parameters}};
    if (directType)
        m.insert(QStringLiteral("directParameter"), QVariantMap{{QStringLiteral("type"), QString::fromLatin1(directType)},
                                                                 {QStringLiteral("optional"), directOptional}});
    if (className) {
        m.insert(QStringLiteral("kind"), QStringLiteral("command class"));
        m.insert(QStringLiteral("className"), QString::fromLatin1(className));
    }
    if (receiver)
        m.insert(QStringLiteral("receiver"), QString::fromLatin1(receiver));
    return m;
}
// Pairs the word a script uses with the value behind it, for example WAV with "WAVE File". The
// name is what parameters refer to as their type.
QVariantMap enumeration(const char* name, std::initializer_list<std::pair<const char*, const char*>> values)
{
    QVariantList list;
    for (const auto& [term, value] : values)
        list << QVariantMap{{QStringLiteral("term"), QString::fromUtf8(term)}, {QStringLiteral("value"), QString::fromUtf8(value)}};
    return {{QStringLiteral("name"), QString::fromLatin1(name)}, {QStringLiteral("enumerators"), list}};
}
}

QVariantMap testDictionaryPropertyList()
{
    // Each key here has to exist in the defaults of the class named beside it. A property missing
    // there would be reported as unknown on both reading and writing.
    const QVariantList classes = {
        cls("application", "applications", "TestApplication", {element("document", "documents")},
            {prop("name", "name", "text", false)}),
        cls("document", "documents", "TestDocument", {element("workspace", "workspaces"), element("asset", "assets")},
            {prop("name", "name", "text"), prop("current workspace", "currentWorkspace", "workspace")}),
        cls("workspace", "workspaces", "TestWorkspace", {element("layer", "layers"), element("rendering", "renders")},
            {prop("name", "name", "text"), prop("number of channels", "numberOfChannels", "integer"),
             prop("ruler offset", "rulerOffset", "real"), prop("selection range start", "selectionRangeStart", "real"),
             prop("selection range end", "selectionRangeEnd", "real"), prop("title", "title", "text"),
             prop("artist", "artist", "text"), prop("isrc", "isrc", "text"), prop("track number", "trackNumber", "text"),
             prop("current layer", "currentLayer", "layer"), prop("master layer", "masterLayer", "layer", false)}),
        cls("layer", "layers", "TestLayer", {element("label", "labels"), element("effect", "effects"), element("channel", "channels")},
            {prop("name", "name", "text"), prop("location", "location", "real"), prop("length", "length", "real"),
             prop("pre spacing", "preSpacing", "real"), prop("post spacing", "postSpacing", "real")}),
        cls("label", "labels", "TestLabel", {},
            {prop("type", "type", "text"), prop("name", "name", "text"), prop("location", "location", "real"),
             prop("length", "length", "real"), prop("performer", "performer", "text"), prop("isrc", "isrc", "text")}),
        cls("effect", "effects", "TestEffect", {element("automation", "automations")}, {prop("name", "name", "text")}),
        cls("automation", "automations", "TestAutomation", {}, {prop("location", "location", "real"), prop("length", "length", "real")}),
        cls("channel", "channels", "TestChannel", {}, {prop("name", "name", "text")}),
        cls("asset", "assets", "TestAsset", {element("channel", "channels")},
            {prop("name", "name", "text"), prop("include labels", "includeLabels", "boolean"),
             prop("include properties", "includeProperties", "boolean")}),
        cls("rendering", "renderings", "TestRender", {}, {prop("name", "name", "text")}),
    };
    // All of these are optional, so "render workspace 1 of front document" is complete by itself.
    // Types such as "render format" or "dither shape" are names of enumerations defined further
    // down, and a renamed enumeration has to be changed here too.
    const QVariantList renderParameters = {
        param("as type", "format", "render format"), param("scheme", "schemeExpression", "text"), param("name", "name", "text"),
        param("from", "start", "real"), param("to", "end", "real"), param("sample rate", "sampleRate", "real"),
        param("retain tail", "retainTail", "boolean"), param("maximum tail length", "maximumTailLength", "real"),
        param("minimum tail level", "minimumTailLevel", "real"), param("bit depth", "bitDepth", "integer"),
        param("floating point", "isFloatingPoint", "boolean"), param("include cue sheet", "includeCueSheet", "boolean"),
        param("with encoding", "encoding", "encoding"), param("bit rate", "bitrate", "integer"), param("quality", "quality", "real"),
        param("variable bit rate", "vbr", "boolean"), param("joint stereo", "jointStereo", "boolean"),
        param("bit rate method", "method", "bit rate method"), param("target bit rate", "targetBitRate", "integer"),
        param("lowpass filter", "lowpassFilter", "real"), param("impulse bias", "impulseBias", "real"),
        param("minimum bit rate", "minimumBitRate", "integer"), param("maximum bit rate", "maximumBitRate", "integer"),
        param("mid side encoding", "midSideEncoding", "mid side"), param("QLP precision", "qlpPrecision", "qlp precision"),
        param("order models", "orderModels", "order models"), param("max order", "maxOrder", "integer"),
        param("include CD TEXT", "includeCDTEXT", "boolean"), param("md5 creation", "md5Method", "md5 creation"),
        param("using converter", "converter", "converter"), param("converter quality", "srcQuality", "real"),
        param("filter steepness", "filterSteepness", "real"), param("cutoff scaling", "cutoffScaling", "real"),
        param("preringing", "preringing", "real"), param("dither type", "ditherType", "dither type"),
        param("dither bit depth", "ditherBitDepth", "integer"), param("shape", "ditherShape", "dither shape"),
        param("bits", "ditherBits", "integer"), param("amount", "ditherAmount", "dither amount"),
        param("auto blanking", "ditherAutoBlanking", "boolean"), param("minimize peaks", "ditherMinimizePeaks", "boolean"),
        param("silence harmonics", "ditherSilenceHarmonics", "boolean"), param("filter type", "filterType", "filter type"),
    };
    // The direct type mirrors where the handlers are registered: "add" takes an asset and is
    // handled by TestAsset, while "flatten" takes "any" because workspaces, layers and effects
    // each handle it. "smart merge" and "generate" name a command class and need no handler.
    const QVariantList commands = {
        command("import", {param("into", "into", "document", false), param("file", "file", "any", false)}, nullptr, nullptr, "into"),
        command("import raw", {param("into", "into", "document", false), param("file", "file", "any", false),
                               param("bit depth", "bitDepth", "integer"), param("sample rate", "sampleRate", "real"),
                               param("channels", "numberOfChannels", "integer"), param("byte offset", "byteOffset", "integer"),
                               param("signed", "signed", "boolean"), param("floating point", "floatingPoint", "boolean"),
                               param("big endian", "bigEndian", "boolean")},
                nullptr, nullptr, "into"),
        command("smart merge", {}, "list", "TestSmartMergeCommand"),
        command("generate", {param("waveform", "waveform", "text", false), param("frequency", "frequency", "real"),
                             param("level", "level", "real", false), param("sample rate", "sampleRate", "real", false),
                             param("channels", "numberOfChannels", "integer", false), param("length", "length", "real", false),
                             param("to", "to", "document", false)},
                nullptr, "TestGenerateCommand"),
        command("add", {param("to", "to", "any", false), param("at", "at", "real")}, "asset"),
        command("flatten", {param("retain tail", "retainTail", "boolean")}, "any"),
        command("remove audio from", {param("from", "from", "real", false), param("to", "to", "real", false)}, "channel"),
        command("render", renderParameters, "workspace"),
        command("save", {param("in", "File", "file"), param("in URL", "URL", "text")}, "rendering"),
        command("send to dropbox", {}, "rendering"),
        command("send to soundcloud", {param("name", "title", "text", false), param("private", "private", "boolean"),
                                       param("downloadable", "downloadable", "boolean"), param("streamable", "streamable", "boolean"),
                                       param("track type", "trackType", "text"), param("license", "license", "text")},
                "rendering"),
    };
    // The names have to match the parameter types above letter for letter. In the encodings the
    // trailing space of "aac " is part of the value, which like the other two is four characters
    // long.
    const QVariantList enumerations = {
        enumeration("render format", {{"AIFF", "AIFF File"}, {"WAV", "WAVE File"}, {"SDI", "Sound Designer I File"},
                                      {"CAF", "CAF File"}, {"AU", "AU File"}, {"W64", "Wave64 File"}, {"M4A", "M4A Audio File"},
                                      {"MP3", "MP3 Audio File"}, {"Ogg Vorbis", "Ogg Vorbis Audio File"}, {"FLAC", "FLAC Audio File"},
                                      {"DDP", "DDP"}}),
        enumeration("encoding", {{"PCM", "lpcm"}, {"AAC", "aac "}, {"Apple Lossless", "alac"}}),
        enumeration("bit rate method", {{"variable", "variable"}, {"constant", "constant"}, {"average", "average"}}),
        enumeration("mid side", {{"enabled", "enabled"}, {"disabled", "disabled"}, {"adaptive", "adaptive"}}),
        enumeration("qlp precision", {{"default", "default"}, {"maximum", "maximum"}}),
        enumeration("order models", {{"estimate", "estimate"}, {"exhaustive", "exhaustive"}}),
        enumeration("md5 creation", {{"none", "none"}, {"audioFileOnly", "audioFileOnly"}, {"allFiles", "allFiles"}, {"masterFile", "masterFile"}}),
        enumeration("converter", {{"Apple Standard", "Apple Standard"}, {"Apple Low Quality", "Apple Low Quality"},
                                  {"Apple High Quality", "Apple High Quality"}, {"Tellvane Mastering", "Tellvane Mastering"}}),
        enumeration("dither type", {{"tellvane", "tellvane"}, {"triangular", "triangular"}}),
        enumeration("dither shape", {{"none", "none"}, {"high", "high"}}),
        enumeration("dither amount", {{"low", "low"}, {"normal", "normal"}}),
        enumeration("filter type", {{"linear phase", "linear phase"}, {"minimum phase", "minimum phase"}}),
    };
    return {{QStringLiteral("classes"), classes}, {QStringLiteral("commands"), commands}, {QStringLiteral("enumerations"), enumerations}};
}

// ---- handlers ---------------------------------------------------------------------

std::atomic<TestModel::Resume> TestModel::resumeMode{TestModel::Resume::Immediately};
// Filled only in the Never mode. It keeps the suspended command alive after its handler has
// returned, so a test can still reach it.
std::shared_ptr<ScriptCommand> TestModel::lastSuspended;

namespace {
// Guards s_calls, since a command may be recorded on a script thread while the test thread reads
// the list.
std::mutex s_callsLock;
std::vector<TestCall> s_calls;

// One registry for the whole process, created on first use. Models pass its address to their
// ScriptApplication, so it has to outlive each of them.
ScriptHandlers& testHandlers()
{
    static ScriptHandlers handlers;
    return handlers;
}

// Starts with the object itself and climbs through its containers, returning null if no match
// turns up. From an effect the steps are effect, layer, workspace, document, a match on the fourth
// look. The limit of 16 ends the walk even if containers were to form a loop.
std::shared_ptr<TestObject> ownerOfClass(ScriptableObjectPtr object, const QString& className)
{
    for (int guard = 0; object && guard < 16; ++guard) {
        if (object->className() == className)
            return std::dynamic_pointer_cast<TestObject>(object);
        object = object->scriptingContainer();
    }
    return nullptr;
}

// The specifier is taken at this moment, from the object's place in the tree. A new object
// therefore has to be added to its container before it is passed here.
ScriptValue refTo(const std::shared_ptr<TestObject>& object) { return ScriptValue::object(object, object->objectSpecifier()); }

// Suspends and resumes the way the test asks.
ScriptValue finishLater(ScriptCommand& command, const ScriptValue& result)
{
    // The suspension has to come before any resume, even in the Immediately mode, where the resume
    // happens inside the handler itself. The empty value returned at the end is not the command's
    // result; that one travels through resumeExecution.
    command.suspendExecution();
    // The lambdas below can run after the handler has returned and its reference has ended, so
    // they hold the command through this shared pointer and keep their own copy of the result.
    auto self = command.shared_from_this();
    switch (TestModel::resumeMode.load()) {
    case TestModel::Resume::Immediately: self->resumeExecution(result); break;
    case TestModel::Resume::Later:
        // The timer's context is the application object, so the resume runs on the application's
        // thread and needs that thread to be processing events.
        QTimer::singleShot(1, QCoreApplication::instance(), [self, result] { self->resumeExecution(result); });
        break;
    case TestModel::Resume::FromWorker:
        std::thread([self, result] {
            // The pause gives the handler time to return first, so the resume normally meets a
            // command that is already waiting. The thread is detached and touches only what it
            // captured.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            self->resumeExecution(result);
        }).detach();
        break;
    case TestModel::Resume::Never: TestModel::lastSuspended = self; break;
    }
    return {};
}

// Adds the asset to the document before returning it, so callers can take a reference to it
// straight away.
std::shared_ptr<TestObject> newAsset(const std::shared_ptr<TestObject>& document, const QString& name)
{
    auto asset = std::make_shared<TestAsset>();
    asset->properties.insert(QStringLiteral("name"), name);
    document->add(QStringLiteral("assets"), asset);
    return asset;
}

// Handlers are keyed by the class name of the receiver and the command's term. The constructor of
// TestModel makes sure that this runs once.
void registerHandlers()
{
    auto& h = testHandlers();
    // Adds one asset per file, named after the last part of its path: "/tmp/a.wav" gives an asset
    // called "a.wav". Only the path text is used, so the file does not have to exist.
    auto import = [](ScriptCommand& c) -> ScriptValue {
        TestModel::record(c);
        auto document = std::dynamic_pointer_cast<TestObject>(c.receiver());
        ScriptValue::List assets;
        for (const auto& f : c.argument(QStringLiteral("file")).toList())
            assets.push_back(refTo(newAsset(document, QFileInfo(f.toText()).fileName())));
        // Exactly one new asset is answered as a plain reference. Two or more come back as a list,
        // and so does the case where no file was given, with an empty list.
        return finishLater(c, assets.size() == 1 ? assets.front() : ScriptValue::list(assets));
    };
    h.registerHandler(QStringLiteral("TestDocument"), QStringLiteral("import"), import);
    // The raw variant shares the handler: its format parameters show up in the recorded call but
    // have no effect on the asset.
    h.registerHandler(QStringLiteral("TestDocument"), QStringLiteral("import raw"), import);
    h.registerHandler(QStringLiteral("TestAsset"), QStringLiteral("add"), [](ScriptCommand& c) -> ScriptValue {
        TestModel::record(c);
        auto asset = std::dynamic_pointer_cast<TestObject>(c.receiver());
        auto to = std::dynamic_pointer_cast<TestObject>(c.argument(QStringLiteral("to")).objectValue());
        // A target that is not an object of this model ends the command with error 1201 before
        // anything in the tree has changed.
        if (!to)
            c.setScriptErrorNumber(1201);
        if (!to)
            return {};
        std::shared_ptr<TestObject> layer;
        // A layer given as the target is reused; another target gets a new layer in its "layers"
        // list. Either way the layer then takes the asset's name, so a reused layer is renamed.
        if (to->className() == QLatin1String("TestLayer")) {
            layer = to;
        } else {
            layer = std::make_shared<TestLayer>();
            to->add(QStringLiteral("layers"), layer);
        }
        layer->properties.insert(QStringLiteral("name"), asset->get(QStringLiteral("name")));
        // Without "at" the location stays as it is: 0 for a new layer, the previous place for a
        // reused one.
        if (c.hasArgument(QStringLiteral("at")))
            layer->properties.insert(QStringLiteral("location"), c.argument(QStringLiteral("at")).toReal());
        // As the program's add: the layer that took the asset, new or given.
        return refTo(layer);
    });
    // Whatever is flattened, the result is a new asset called "Flat" in the document that contains
    // the receiver, found by climbing the containers. The flattened object itself is not changed.
    auto flatten = [](ScriptCommand& c) -> ScriptValue {
        TestModel::record(c);
        auto document = ownerOfClass(c.receiver(), QStringLiteral("TestDocument"));
        return finishLater(c, refTo(newAsset(document, QStringLiteral("Flat"))));
    };
    for (const char* name : {"TestWorkspace", "TestLayer", "TestEffect"})
        h.registerHandler(QString::fromLatin1(name), QStringLiteral("flatten"), flatten);
    h.registerHandler(QStringLiteral("TestChannel"), QStringLiteral("remove audio from"), [](ScriptCommand& c) -> ScriptValue {
        TestModel::record(c);
        return {};
    });
    h.registerHandler(QStringLiteral("TestWorkspace"), QStringLiteral("render"), [](ScriptCommand& c) -> ScriptValue {
        TestModel::record(c);
        auto workspace = std::dynamic_pointer_cast<TestObject>(c.receiver());
        // Deleting a workspace's layers is enough to reach this error. The call has been recorded
        // by then, so a test can see both the attempt and the failure.
        if (workspace->count(QStringLiteral("layers")) == 0) {
            c.setScriptErrorNumber(1201);
            c.setScriptErrorString(QStringLiteral("The workspace doesn't have any layers with content."));
            return {};
        }
        auto render = std::make_shared<TestRender>();
        // The name parameter is optional. Without it the rendering is called "Render".
        render->properties.insert(QStringLiteral("name"), c.argument(QStringLiteral("name")).isMissing()
                                                              ? QStringLiteral("Render") : c.argument(QStringLiteral("name")).toText());
        // The rendering joins the workspace before refTo runs, which is what lets the result read
        // as "rendering 1 of workspace 1 of document 1".
        workspace->add(QStringLiteral("renders"), render);
        return finishLater(c, refTo(render));
    });
    // These three only leave a record: nothing is written or sent, and the script gets an empty
    // result.
    for (const char* term : {"save", "send to dropbox", "send to soundcloud"})
        h.registerHandler(QStringLiteral("TestRender"), QString::fromLatin1(term), [](ScriptCommand& c) -> ScriptValue {
            TestModel::record(c);
            return {};
        });
}
}

// Chosen by the className in the dictionary entry for "generate". The command does the work
// itself, so it reads its target from the "to" argument instead of from a receiver.
class TestGenerateCommand : public ScriptCommand {
public:
    QBL_CLASS(TestGenerateCommand)
    ScriptValue performDefaultImplementation() override
    {
        TestModel::record(*this);
        // Doubles as the list of accepted waveforms. The lookup is case-sensitive and gives an
        // empty string for anything else, so "Sine" passes, while "sine" or "Square" ends in error
        // 1200 with the rejected text quoted in the message.
        static const QHash<QString, QString> waveforms = {{QStringLiteral("Sine"), QStringLiteral("sine")},
                                                          {QStringLiteral("White Noise"), QStringLiteral("whiteNoise")}};
        const QString waveform = waveforms.value(argument(QStringLiteral("waveform")).toText());
        if (waveform.isEmpty()) {
            setScriptErrorNumber(1200);
            setScriptErrorString(QStringLiteral("The waveform “%1” is not a valid type.").arg(argument(QStringLiteral("waveform")).toText()));
            return {};
        }
        // Tests the mapped name, not the script's text: "whiteNoise" ends in "Noise" and needs no
        // frequency, while "sine" without one ends in error 1201. An unknown waveform has already
        // been turned away, so it never gets this message.
        if (!waveform.endsWith(QLatin1String("Noise")) && !hasArgument(QStringLiteral("frequency"))) {
            setScriptErrorNumber(1201);
            setScriptErrorString(QStringLiteral("A freqency is required for periodic (non-noise) waveforms."));
            return {};
        }
        // The new asset is named after the mapped value, so generating "Sine" gives an asset
        // called "sine".
        auto document = std::dynamic_pointer_cast<TestObject>(argument(QStringLiteral("to")).objectValue());
        return finishLater(*this, refTo(newAsset(document, waveform)));
    }
};
QBL_REGISTER_CLASS(TestGenerateCommand, ScriptCommand);

// Answers with references to the objects it was given, in the same order, and changes nothing in
// the model. It returns directly without suspending, so the resume mode has no influence on it.
class TestSmartMergeCommand : public ScriptCommand {
public:
    QBL_CLASS(TestSmartMergeCommand)
    ScriptValue performDefaultImplementation() override
    {
        TestModel::record(*this);
        ScriptValue::List merged;
        for (const auto& object : directObjects())
            merged.push_back(ScriptValue::object(object, object->objectSpecifier()));
        return ScriptValue::list(merged);
    }
};
QBL_REGISTER_CLASS(TestSmartMergeCommand, ScriptCommand);

// ---- the model --------------------------------------------------------------------

TestModel::TestModel()
{
    // The comma expression makes the initialiser of a static run the registration, so it happens
    // with the first model and is skipped for later ones, which share the same registry.
    static const bool registered = (registerHandlers(), true);
    Q_UNUSED(registered);
    application = std::make_shared<TestApplication>();
    auto document = std::make_shared<TestDocument>();
    application->add(QStringLiteral("documents"), document);
    // Two workspaces with two layers each. Every layer gets two channels, a region, a marker and
    // an effect with one automation. Tests address these by position, as in "layer 2 of workspace
    // 2", so changing a count or an order here changes what their scripts refer to.
    for (int w = 0; w < 2; ++w) {
        auto workspace = std::make_shared<TestWorkspace>();
        workspace->properties.insert(QStringLiteral("name"), QStringLiteral("Workspace %1").arg(w + 1));
        document->add(QStringLiteral("workspaces"), workspace);
        for (int l = 0; l < 2; ++l) {
            auto layer = std::make_shared<TestLayer>();
            layer->properties.insert(QStringLiteral("name"), QStringLiteral("Layer %1").arg(l + 1));
            // With the default length of 10, the layers cover 0 to 10 and 10 to 20 and meet
            // without a gap.
            layer->properties.insert(QStringLiteral("location"), 10.0 * l);
            workspace->add(QStringLiteral("layers"), layer);
            for (int c = 0; c < 2; ++c)
                layer->add(QStringLiteral("channels"), std::make_shared<TestChannel>());
            auto region = std::make_shared<TestLabel>();
            region->properties.insert(QStringLiteral("type"), QStringLiteral("region"));
            region->properties.insert(QStringLiteral("name"), QStringLiteral("Song %1").arg(l + 1));
            // The region runs from 1 to 3 in the first layer and from 2 to 4 in the second, so the
            // two can be told apart by position as well as by name.
            region->properties.insert(QStringLiteral("location"), 1.0 + l);
            region->properties.insert(QStringLiteral("length"), 2.0);
            layer->add(QStringLiteral("labels"), region);
            // Relies on the class defaults for the rest: type "marker", length 0 and no name. It
            // is added after the region, so it is label 2 of its layer.
            auto marker = std::make_shared<TestLabel>();
            marker->properties.insert(QStringLiteral("location"), 3.0);
            layer->add(QStringLiteral("labels"), marker);
            auto effect = std::make_shared<TestEffect>();
            effect->add(QStringLiteral("automations"), std::make_shared<TestAutomation>());
            layer->add(QStringLiteral("effects"), effect);
        }
        // The current layer is the same object as layer 1, which already has its container, so it
        // is not owned a second time.
        workspace->setObject(QStringLiteral("currentLayer"), workspace->at(QStringLiteral("layers"), 0), false);
        // The master layer is not part of "layers", so the workspace still counts two. Being owned
        // through the property gives it a container, and with it a reference of its own, "master
        // layer of workspace 2 of document 1". Its region starts at the default 0 and has length
        // 4.
        auto master = std::make_shared<TestLayer>();
        master->properties.insert(QStringLiteral("name"), QStringLiteral("Master"));
        auto masterRegion = std::make_shared<TestLabel>();
        masterRegion->properties.insert(QStringLiteral("type"), QStringLiteral("region"));
        masterRegion->properties.insert(QStringLiteral("length"), 4.0);
        master->add(QStringLiteral("labels"), masterRegion);
        master->add(QStringLiteral("effects"), std::make_shared<TestEffect>());
        workspace->setObject(QStringLiteral("masterLayer"), master, true);
    }
    // Set as not owned, so the object keeps its place in the list and a script's "current
    // workspace" is recorded as "workspace 1".
    document->setObject(QStringLiteral("currentWorkspace"), document->at(QStringLiteral("workspaces"), 0), false);
    for (int a = 0; a < 3; ++a)
        newAsset(document, QStringLiteral("Asset %1").arg(a + 1));

    PlatformError error;
    auto dictionary = ScriptDictionary::fromPropertyList(testDictionaryPropertyList(), &error);
    Q_ASSERT(dictionary);
    // Joins the three parts: the dictionary gives the terms, the application object is the root of
    // the tree, and the shared registry supplies the handlers.
    scriptApplication = std::make_shared<ScriptApplication>(QStringLiteral("Sonavel"), dictionary, application, &testHandlers());
    environment.setApplication(scriptApplication);
    // These are static and would carry over from the previous test. Because the mode is set back
    // here, a test has to choose its resume mode after it has constructed the model.
    clearCalls();
    resumeMode = Resume::Immediately;
    lastSuspended.reset();
}

TestModel::~TestModel() = default;

// Returns a copy made under the lock, so the caller can go through it while further calls are
// being recorded.
std::vector<TestCall> TestModel::calls()
{
    std::lock_guard lock(s_callsLock);
    return s_calls;
}

void TestModel::clearCalls()
{
    std::lock_guard lock(s_callsLock);
    s_calls.clear();
}

// Called first in the handlers and command classes above, so the receiver's reference describes
// the tree before the command changes it, and commands that end in an error are recorded as well.
void TestModel::record(const ScriptCommand& command)
{
    const auto receiver = command.receiver();
    // A command without a receiver is still recorded, with an empty string in place of the
    // reference.
    auto specifier = receiver ? receiver->objectSpecifier() : nullptr;
    if (specifier && command.application())
        specifier = specifier->withTerms(*command.application()->dictionary());
    QVariantMap arguments = command.evaluatedArguments();
    // Texts of our own: the script side lets go of its shares on other
    // threads, and the last release here would run inside Qt, where the
    // thread sanitizer cannot see the reference count.
    for (auto& value : arguments)
        if (value.metaType().id() == QMetaType::QString) {
            const QString text = value.toString();
            // Building from a character pointer and a length copies the characters. Assigning the
            // text itself would only share its buffer and bring back the case described above.
            value = QString(text.constData(), text.size());
        }
    // The direct parameter is filed under "direct", a key that no parameter in the dictionary
    // uses, and only when the command has one. It is kept as display text, so tests compare it as
    // a string.
    if (!command.directParameter().isMissing())
        arguments.insert(QStringLiteral("direct"), command.directParameter().displayString());
    // Taken only now, when the reference and the arguments are already worked out, so the lock
    // covers nothing but the append.
    std::lock_guard lock(s_callsLock);
    s_calls.push_back({command.term(), specifier ? specifier->text() : QString(), arguments});
}

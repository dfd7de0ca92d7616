// Bytes as an asset's name and details (the property list after the first
// NUL, the text before it the name) and as the stored "Generate_instructions"
// (the same property list, else the bytes as text). The asset popover and
// the error popover show the asset; the name and switch statements and the
// generate form's script must compile against the application's dictionary
// and hold exactly the statements of ours: one set for the asset (whose
// text is the name, unchanged), one generate command for the form.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptProgram.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "platform/ui/UiClock.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/popovers/AssetErrorPopoverContent.h"
#include "project/popovers/AssetPopoverContent.h"
#include "project/popovers/GeneratePopoverContent.h"
#include "project/shell/ApplicationScripting.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Builds script statements from untrusted text, compiles them and inspects the resulting syntax
// tree, so text that breaks out of its literal shows up as an extra or different node. document()
// and environment() set up the application, document and scripting dictionary once for all runs.
// compiled() wraps and compiles statements, body() finds the statement list inside the wrapper,
// and countCommands() searches the whole tree. The run shows an asset in two popovers, checks the
// name and switch statements, then stores the instructions and checks the generate form's script
// with and without a new layer.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::shared_ptr<Document> document()
{
    static int argc = 1;
    static char name[] = "fuzz_asset_texts";
    static char* argv[] = {name, nullptr};
    // Both variables are set before the application exists, so settings kept under XDG_CONFIG_HOME
    // go to a fresh temporary folder and not to the user's own configuration.
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->path()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return dir;
    }();
    (void)home;
    static QApplication* app = [] {
        UiClock::setDurationsZeroed(true);
        qInstallMessageHandler(quiet);
        return new QApplication(argc, argv);
    }();
    (void)app;
    static std::shared_ptr<Document> document = Document::document();
    return document;
}

ScriptingEnvironment& environment()
{
    // Scripts are only compiled here, not run, so a bare ScriptableObject is enough as the
    // application's object; the dictionary supplies the terms.
    static ScriptingEnvironment* made = [] {
        auto* environment = new ScriptingEnvironment;
        environment->setApplication(std::make_shared<ScriptApplication>(
            "Sonavel", ApplicationScripting::dictionary(), std::make_shared<ScriptableObject>()));
        return environment;
    }();
    return *made;
}

// The statements inside the wrapper's tell block.
const ScriptNode* body(const ScriptProgram& program)
{
    // Steps down through blocks that hold a single child until it meets the tell, whose last child
    // is its body. For Block[Tell[target, Block[Set]]] it returns the inner block. A wrapper of
    // another shape traps instead of giving a misleading count. The result points into the
    // program, which the caller must keep alive while using it.
    const ScriptNode* node = program.root.get();
    while (node && node->kind == ScriptNode::Kind::Block && node->kids.size() == 1)
        node = node->kid(0);
    check(node && node->kind == ScriptNode::Kind::Tell);
    const ScriptNode* block = node->kid(node->kids.size() - 1);
    check(block && block->kind == ScriptNode::Kind::Block);
    return block;
}

std::shared_ptr<const ScriptProgram> compiled(const QString& statements)
{
    Script::Options options;
    options.environment = &environment();
    const Script script(statements, options);
    try {
        // Compiles the source as Script has wrapped it, not the bare statements. A rejected script
        // is itself a failure, so the exception ends in a trap, which does not return.
        return compileScript(script.source(), environment());
    } catch (const ScriptException&) {
        __builtin_trap();
    }
}

void countCommands(const ScriptNode& node, const QString& name, int& count)
{
    // Looks at every depth, so a command nested inside another statement counts too, while the
    // same word inside a string literal does not. The count is added to, so callers start it at
    // zero.
    if (node.kind == ScriptNode::Kind::Command && node.command && node.command->term == name)
        ++count;
    for (const auto& kid : node.kids)
        if (kid)
            countCommands(*kid, name, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto doc = document();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Without a zero byte the whole input is the name and the property-list part is empty.
    const qsizetype nul = bytes.indexOf('\0');
    const QString name = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    const QByteArray rest = nul < 0 ? QByteArray() : bytes.mid(nul + 1);
    const QVariant plist = PropertyList::read(rest);

    auto asset = Asset::asset();
    asset->setName(name);
    if (plist.typeId() == QMetaType::QVariantMap)
        asset->setDetails(plist.toMap());
    {
        // The two contents are used in opposite orders: the first makes its view and then receives
        // and releases the asset, the second receives the asset before its view is made and is
        // destroyed still holding it.
        AssetPopoverContent content;
        content.view();
        content.setAsset(asset);
        content.setAsset(nullptr);
        AssetErrorPopoverContent error;
        error.setAsset(asset);
        error.view();
    }

    const QString statement = AssetPopoverContent::nameStatement(0, QStringLiteral("document 1"), name);
    const auto program = compiled(statement);
    const ScriptNode* statements = body(*program);
    check(statements->kids.size() == 1 && statements->kid(0)->kind == ScriptNode::Kind::Set);
    // Child 1 of the set statement is the value assigned. A name such as a"b must come back from
    // the literal as exactly those three characters, whatever escaping the statement used.
    const ScriptNode* value = statements->kid(0)->kid(1);
    check(value && value->kind == ScriptNode::Kind::Literal && value->value.string() == name);
    check(body(*compiled(AssetPopoverContent::switchStatement(3, "document 2", "include labels", true)))->kids.size() == 1);

    // Stored before the form is constructed, so that the form meets this run's value and not the
    // previous one's.
    UserDefaults::standard().setValue(QStringLiteral("Generate_instructions"),
                                      plist.isValid() ? plist : QVariant(QString::fromUtf8(bytes)));
    GeneratePopoverContent form;
    form.setDocument(doc);
    form.view();
    for (bool addToNewLayer : {false, true}) {
        const auto text = GeneratePopoverContent::scriptText(form.instructions(), addToNewLayer);
        // Both answers must agree: a script is produced exactly when the form accepts the
        // instructions.
        check(GeneratePopoverContent::acceptsInstructions(form.instructions()) == text.has_value());
        if (!text)
            continue;
        const auto generated = compiled(*text);
        int generates = 0;
        countCommands(*generated->root, QStringLiteral("generate"), generates);
        check(generates == 1);
        // The script holds two statements, or four when the result also goes to a new layer. Any
        // other count means the instructions changed the script's structure.
        check(body(*generated)->kids.size() == (addToNewLayer ? 4u : 2u));
    }
    form.setDocument(nullptr);
    return 0;
}

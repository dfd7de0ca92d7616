// Bytes as a property list: its entries become the stored settings of the
// render sheet's panes ("<Class>_instructions"), and the whole is also taken
// as merged instructions. Every pane fills its controls and gives its share,
// then the sheet's script is built. The text must compile against the
// application's dictionary and hold exactly one render command per format
// entry it names, whatever was stored; the option panes keep their
// promises (a lowpass in range, a usable folder, its display).

#include "fuzz/support/FuzzInput.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/DocumentScripting.h"
#include "project/document/Workspace.h"
#include "project/jobs/FCPXMLBookmark.h"
#include "project/render/RenderDitherPane.h"
#include "project/render/RenderFormatPane.h"
#include "project/render/RenderTitlePane.h"
#include "project/render/RenderPanel.h"
#include "project/render/RenderScript.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// The model's dictionary with an application over documents, enough to
// compile "current workspace of front document".
ScriptingEnvironment& environment()
{
    static ScriptingEnvironment* made = [] {
        QFile file(QString::fromLatin1(DocumentScripting::DictionaryPath));
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        QVariantMap plist = PropertyList::read(file.readAll()).toMap();
        QVariantList classes = plist.value("classes").toList();
        classes.append(QVariantMap{{"className", "ScriptableObject"}, {"term", "application"}, {"plural", "applications"},
                                   {"elements", QVariantList{QVariantMap{{"class", "document"}, {"key", "documents"}}}}});
        classes.append(QVariantMap{{"className", "Document"}, {"term", "document"}, {"plural", "documents"},
                                   {"elements", QVariantList{QVariantMap{{"class", "workspace"}, {"key", "workspaces"}}}},
                                   {"properties", QVariantList{QVariantMap{{"term", "current workspace"}, {"key", "currentWorkspace"},
                                                                           {"type", "workspace"}, {"access", "rw"}}}}});
        plist.insert("classes", classes);
        auto* environment = new ScriptingEnvironment;
        environment->setApplication(std::make_shared<ScriptApplication>(
            "Sonavel", ScriptDictionary::fromPropertyList(plist), std::make_shared<ScriptableObject>()));
        return environment;
    }();
    return *made;
}

RenderPanel& panel()
{
    static int argc = 1;
    static char name[] = "fuzz_render_defaults";
    static char* argv[] = {name, nullptr};
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->path()));
        // The title pane makes its default folder and looks for the Trash here.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir->path() + "/data"));
        qputenv("XDG_MUSIC_DIR", QFile::encodeName(dir->path() + "/Music"));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return dir;
    }();
    (void)home;
    static QApplication* app = [] {
        UiClock::setDurationsZeroed(true);
        return new QApplication(argc, argv);
    }();
    (void)app;
    static DocumentPtr document = Document::document();
    static std::shared_ptr<RenderPanel> made = [] {
        auto p = std::dynamic_pointer_cast<RenderPanel>(ViewController::create("RenderPanel"));
        if (!p)
            std::abort();
        p->setWorkspace(document->currentWorkspace());
        p->view();
        return p;
    }();
    return *made;
}

const QStringList& storedKeys()
{
    static const QStringList keys = [] {
        QStringList made;
        for (const char* name : {"RenderContentPane", "RenderFormatPane", "RenderSampleRatePane", "RenderAIFFPane", "RenderWAVEPane",
                                 "RenderSFILPane", "RenderCAFPane", "RenderAUPane", "RenderWAV64Pane", "RenderM4APane",
                                 "RenderFLACPane", "RenderVorbisPane", "RenderMP3Pane", "RenderTitlePane"})
            made << QString::fromLatin1(name) + "_instructions";
        made << QString::fromLatin1(RenderDitherPane::DefaultsKey);
        return made;
    }();
    return keys;
}

// What the option panes promise whatever was stored: a lowpass inside the
// slider's span, a saved folder that exists and lies in no Trash, and the
// folder shown as the sheet shows one: from the root, or its last three
// folders after an ellipsis.
bool isFolderDisplay(const QString& display)
{
    if (display.startsWith(QStringLiteral("\u2026/")))
        return display.count('/') == 3 && !display.endsWith('/');
    return display.startsWith('/') && display.count('/') <= 3 && (display == QLatin1String("/") || !display.endsWith('/'));
}

void checkOptions(RenderPanel& sheet, const QVariant& bookmark)
{
    auto* formats = static_cast<RenderFormatPane*>(sheet.pane("RenderFormatPane"));
    if (auto* vorbis = formats ? formats->detailsPane("vorbis") : nullptr) {
        const QVariant lowpass = vorbis->instructions().value("lowpassFilter");
        if (lowpass.isValid() && !(lowpass.toDouble() >= 1.999 && lowpass.toDouble() <= 99.001))
            std::abort();
    }
    auto* title = static_cast<RenderTitlePane*>(sheet.pane("RenderTitlePane"));
    if (!title)
        std::abort();
    const QString folder = FCPXMLBookmark::resolveFolder(title->folderBookmark());
    if (folder.isEmpty() || RenderTitlePane::isInTrash(folder))
        std::abort();
    const QString shown = title->saveToDirectoryText()->text();
    if (shown != RenderTitlePane::folderDisplay(folder) || !isFolderDisplay(shown))
        std::abort();
    const QString text = bookmark.typeId() == QMetaType::QString ? bookmark.toString() : QString();
    if (!isFolderDisplay(RenderTitlePane::folderDisplay(FCPXMLBookmark::resolveFolder(text))))
        std::abort();
}

void check(const QString& text, qsizetype renders)
{
    Script::Options options;
    options.environment = &environment();
    Script script(text, options);
    if (!script.compile())
        std::abort();
    if (text.count(QStringLiteral("set aRender to render aWorkspace")) != renders)
        std::abort();
}

// Entries the builder keeps: dictionaries whose format the dictionary has.
qsizetype usableEntries(const QVariant& formats)
{
    const auto dictionary = DocumentScripting::dictionary();
    const ScriptEnumerationDef* types = dictionary ? dictionary->enumeration("as type") : nullptr;
    qsizetype count = 0;
    if (formats.typeId() != QMetaType::QVariantList || !types)
        return 0;
    for (const QVariant& entry : formats.toList()) {
        const QVariant format = entry.toMap().value("format");
        if (entry.typeId() != QMetaType::QVariantMap || format.typeId() != QMetaType::QString)
            continue;
        for (const auto& [term, code] : types->enumerators)
            if (term.compare(format.toString(), Qt::CaseInsensitive) == 0) {
                ++count;
                break;
            }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RenderPanel& sheet = panel();
    const QVariant root = PropertyList::read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QVariantMap map = root.toMap();

    // As merged instructions, straight into the builder.
    check(RenderScript::build(map), usableEntries(map.value("formats")));

    // As stored settings of every pane, through the sheet.
    for (const QString& key : storedKeys()) {
        if (map.contains(key))
            UserDefaults::standard().setValue(key, map.value(key));
        else
            UserDefaults::standard().removeValue(key);
    }
    for (const auto& pane : sheet.panes()) {
        pane->paneWillAppear();
        (void)pane->canContinue();
        (void)pane->instructions();
    }
    const QVariantMap instructions = sheet.instructions();
    check(sheet.script(), instructions.value("formats").toList().size());
    checkOptions(sheet, map.value("RenderTitlePane_instructions").toMap().value("saveToBookmark"));
    return 0;
}

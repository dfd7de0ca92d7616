// The bytes as a render record's saved dictionary, as a document would hand
// it over: whatever it holds, the record's files stay direct children of
// the package's "renders" folder, the names it saves under are single
// names, and deleting the record touches nothing outside that folder.

#include "platform/foundation/PropertyList.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"

#include "fuzz/support/FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Installed as the Qt message handler, it drops all text; a fatal message still ends the process
// once it returns.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Lays out Doc.sonavel/renders in a temporary folder, with outside.wav as the package's sibling to
// show whether a delete strayed.
struct Fixture {
    QTemporaryDir dir;
    DocumentPtr document = Document::document();
    QString package, renders, outside;
    Fixture()
    {
        package = QDir(dir.path()).filePath("Doc.sonavel");
        renders = QDir(package).filePath("renders");
        QDir().mkpath(renders);
        outside = QDir(dir.path()).filePath("outside.wav");
        QFile file(outside);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write("keep");
        document->setFileURL(QUrl::fromLocalFile(package));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    // Built once and shared by all inputs, so each run must end with no render records and the
    // folders still in place.
    static Fixture* fixture = [] {
        qInstallMessageHandler(quiet);
        return new Fixture;
    }();
    const QVariant value = PropertyList::read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    QVariantMap properties = value.toMap();
    // toMap() turns a list into an empty map, so a bare list such as ["a.wav"] is wrapped as the
    // file names to reach the same checks.
    if (value.typeId() == QMetaType::QVariantList)
        properties = {{"renderFilenames", value}, {"name", "Album"}, {"filename", "U"}};
    const auto workspace = fixture->document->currentWorkspace();
    auto record = Render::render();
    record->setProperties(properties);
    workspace->insertRecords(WorkspaceRecord::Kind::Render, {record}, IndexSet(0));
    const QString folder = QFileInfo(fixture->renders).absoluteFilePath();
    for (const QUrl& url : record->renderURLs()) {
        const QFileInfo info(url.toLocalFile());
        // The parent must equal the folder exactly: renders/sub/a.wav has the parent renders/sub
        // and aborts.
        if (info.absolutePath() != folder || info.fileName() == "." || info.fileName() == "..")
            std::abort();
        const QString exported = record->exportedName(url);
        // An exported name must be one path component; a/b.wav fails on the slash, and a NUL would
        // cut the name short in system calls.
        if (exported.isEmpty() || exported == "." || exported == ".." || exported.contains('/')
            || exported.contains(QChar(0)))
            std::abort();
    }
    (void)record->filenames();
    (void)record->keywords();
    (void)record->properties();
    record->deleteRender();
    // Checked after the delete: the record has left the workspace, while the folder itself
    // outlives its files.
    if (workspace->countOfRecords(WorkspaceRecord::Kind::Render) != 0 || !QFileInfo::exists(fixture->outside)
        || !QFileInfo(fixture->renders).isDir() || !QFileInfo::exists(QDir(fixture->dir.path()).filePath("Doc.sonavel")))
        std::abort();
    return 0;
}

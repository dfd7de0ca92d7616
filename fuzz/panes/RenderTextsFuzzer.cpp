// The bytes as render names and file names (split at NUL bytes): the music
// library and Mail texts built for those renders compile against the
// application's dictionary with one save line per render and the names as
// single string literals, and the files staged for a drag stay inside the
// staging folder.

#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/Script.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderSharing.h"
#include "project/shell/ApplicationScripting.h"

#include "fuzz/support/FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Builds up to four renders from the input, with small files on disk behind them, and aborts if
// the scripts or the staged files that RenderSharing makes from them break a rule. One Fixture,
// created on the first run, holds the temporary folder and the document for all runs. Each run
// adds its renders to the workspace, passes three generated texts through check(), compares staged
// paths with the staging root, and then deletes the renders and empties the staging folder so the
// next run can reuse the same names.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Reports success without composing anything, so no mail program is needed.
struct NoMail : MailComposer {
    bool compose(const QString&, const QStringList&, QString*) override { return true; }
};

struct Fixture {
    QTemporaryDir dir;
    DocumentPtr document = Document::document();
    QString renders;
    Fixture()
    {
        // mkpath creates the package folder together with the renders folder inside it, so both
        // exist before the document is given the package as its file.
        const QString package = QDir(dir.path()).filePath("Doc.sonavel");
        renders = QDir(package).filePath("renders");
        QDir().mkpath(renders);
        document->setFileURL(QUrl::fromLocalFile(package));
        DocumentController::shared().addDocument(document);
        ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                      std::make_shared<NoMail>(), std::make_shared<MusicFolderLibrary>(dir.path()));
    }
};

int saveLines(const QString& text)
{
    // Each matching line adds one. A name that escaped its string literal and began a new line
    // with these words would push the count above the number of renders, which check() treats as a
    // failure.
    int count = 0;
    for (const QString& line : text.split(u'\n'))
        count += line.startsWith(QLatin1String("save rendering "));
    return count;
}

void check(const QString& text, int renders)
{
    // Empty text is accepted only when there are no renders. Text that is not empty must compile
    // even for zero renders, and must then hold no save line.
    if (text.isEmpty() && renders == 0)
        return;
    if (saveLines(text) != renders)
        std::abort();
    PlatformError error;
    if (!Script(text).compile(&error))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static Fixture* fixture = [] {
        qInstallMessageHandler(quiet);
        return new Fixture;
    }();
    // Splitting always gives at least one part, even for empty input, so the last part used for
    // the folder name below exists. Three parts a, b, c make one render from a and b and leave c
    // for the folder; with two parts, b serves as both file name and folder name.
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    const auto workspace = fixture->document->currentWorkspace();
    QList<std::shared_ptr<Render>> renders;
    // Pairs of (name, file name); at most four renders.
    for (qsizetype i = 0; i + 1 < parts.size() && renders.size() < 4; i += 2) {
        const QString name = QString::fromUtf8(parts[i]);
        // Numbered by position, U0 to U3, so the identifiers are distinct within a run and come
        // back in the next one.
        const QString uuid = QStringLiteral("U%1").arg(renders.size());
        QString file = QString::fromUtf8(parts[i + 1]);
        auto render = Render::render();
        // The identifier goes in front of the input's file name, so the name is never empty:
        // ".aif" becomes "U0.aif". The second file, "U0.wav", has a plain name whatever the input
        // was.
        render->setProperties({{"name", name},
                               {"filename", uuid},
                               {"renderFilenames", QStringList{uuid + file, uuid + ".wav"}},
                               {"success", true}});
        workspace->insertRecords(WorkspaceRecord::Kind::Render, {render},
                                 IndexSet(workspace->countOfRecords(WorkspaceRecord::Kind::Render)));
        for (const QUrl& url : render->renderURLs()) {
            // A name the file system refuses, for instance one with a missing parent folder, is
            // skipped without an error, so a render may list a file that does not exist.
            QFile out(url.toLocalFile());
            if (out.open(QIODevice::WriteOnly))
                out.write("x");
        }
        renders.append(render);
    }
    const QString reference = QStringLiteral("document 1");
    const QString folder = QDir(fixture->dir.path()).filePath(QString::fromUtf8(parts.value(parts.size() - 1)).left(40));
    check(RenderSharing::addToMusicLibraryText(renders, reference, folder), int(renders.size()));
    check(RenderSharing::mailText(renders, reference, folder, RenderSharing::SubjectPlace::BeforeAttachments),
          int(renders.size()));
    check(RenderSharing::mailText(renders, reference, folder, RenderSharing::SubjectPlace::AfterAttachments),
          int(renders.size()));

    // Both sides are canonical, so symbolic links and ".." are resolved before comparing. The
    // added slash stops a sibling such as "/tmp/stage2/x" from passing for the root "/tmp/stage".
    // A staged file that does not exist has an empty canonical path and aborts as well.
    const QString root = QFileInfo(RenderSharing::privateRoot()).canonicalFilePath();
    for (const QUrl& url : RenderSharing::stageForDrag(renders)) {
        const QFileInfo staged(url.toLocalFile());
        if (!staged.canonicalFilePath().startsWith(root + QLatin1Char('/')))
            std::abort();
    }
    // Leave the workspace, the package and the staging folder as they were.
    for (const auto& render : renders)
        render->deleteRender();
    const QDir staging(RenderSharing::privateRoot());
    // Hidden entries are listed so that dot-named folders are removed too, and NoDotAndDotDot
    // keeps the loop from deleting the staging folder itself or its parent.
    for (const QString& entry : staging.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(staging.filePath(entry)).removeRecursively();
    return 0;
}

#include "project/jobs/RenderSharing.h"

#include "platform/scripting/ScriptQuoting.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace RenderSharing {

namespace {

std::function<QString()>& provider()
{
    static std::function<QString()> p;
    return p;
}

QTemporaryDir& root()
{
    // QTemporaryDir makes its folder readable by the owner only and removes
    // it when the process ends.
    static QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("sonavel-XXXXXX")));
    return dir;
}

QString saveLine(const Render& render, const QString& documentReference, const QString& folder)
{
    const QString rendering = renderingReference(render, documentReference);
    if (rendering.isEmpty())
        return {};
    return QStringLiteral("save %1 in POSIX file %2\n").arg(rendering, appleScriptQuoted(folder));
}

}  // namespace

QString musicFolder()
{
    if (provider())
        return provider()();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)).filePath(QStringLiteral("Sonavel"));
}

void setMusicFolderProvider(std::function<QString()> function)
{
    provider() = std::move(function);
}

QString privateRoot()
{
    return root().isValid() ? root().path() : QString();
}

QString newPrivateFolder()
{
    static std::mutex lock;
    const std::lock_guard guard(lock);
    if (!root().isValid())
        return {};
    QDir dir(root().path());
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!dir.mkdir(name))
        return {};
    return dir.filePath(name);
}

QString renderingReference(const Render& render, const QString& documentReference)
{
    const auto workspace = render.workspace();
    const auto document = workspace ? workspace->document() : nullptr;
    if (!workspace || !document || documentReference.isEmpty())
        return {};
    const auto records = workspace->records(WorkspaceRecord::Kind::Render);
    qsizetype index = -1;
    for (qsizetype i = 0; i < records.size(); ++i)
        if (records[i].get() == &render)
            index = i;
    const qsizetype workspaceIndex = document->indexOfObjectInWorkspaces(workspace.get());
    if (index < 0 || workspaceIndex < 0)
        return {};
    return QStringLiteral("rendering %1 of workspace %2 of %3").arg(index + 1).arg(workspaceIndex + 1).arg(documentReference);
}

QString addToMusicLibraryText(const QList<std::shared_ptr<Render>>& renders, const QString& documentReference,
                              const QString& folder)
{
    QString saves;
    QString adds;
    for (const auto& render : renders) {
        const QString save = render ? saveLine(*render, documentReference, folder) : QString();
        if (save.isEmpty())
            continue;
        saves += save;
        for (const QUrl& url : render->renderURLs())
            adds += QStringLiteral("add POSIX file %1\n").arg(appleScriptQuoted(QDir(folder).filePath(render->exportedName(url))));
    }
    if (saves.isEmpty())
        return {};
    return saves + QStringLiteral("tell application \"iTunes\"\n") + adds + QStringLiteral("end tell\n");
}

QString mailText(const QList<std::shared_ptr<Render>>& renders, const QString& documentReference, const QString& folder,
                 SubjectPlace place)
{
    QString saves;
    QString attachments;
    QStringList names;
    for (const auto& render : renders) {
        const QString save = render ? saveLine(*render, documentReference, folder) : QString();
        if (save.isEmpty())
            continue;
        saves += save;
        names.append(render->name());
        for (const QUrl& url : render->renderURLs())
            attachments += QStringLiteral("set theAttachment to POSIX file %1\n"
                                          "make new attachment with properties {file name:theAttachment}\n")
                               .arg(appleScriptQuoted(QDir(folder).filePath(render->exportedName(url))));
    }
    if (saves.isEmpty())
        return {};
    const QString subject = QStringLiteral("set subject to %1\n").arg(appleScriptQuoted(names.join(QStringLiteral(" + "))));
    QString text = saves;
    text += QStringLiteral("tell application \"Mail\"\n"
                           "set theNewMessage to make new outgoing message with properties {visible:true}\n"
                           "tell theNewMessage\n");
    text += place == SubjectPlace::BeforeAttachments ? subject + attachments : attachments + subject;
    text += QStringLiteral("end tell\nend tell\n");
    return text;
}

QList<QUrl> stageForDrag(const QList<std::shared_ptr<Render>>& renders)
{
    const QString folder = newPrivateFolder();
    if (folder.isEmpty())
        return {};
    QList<QUrl> staged;
    int index = 0;
    for (const auto& render : renders) {
        if (!render)
            continue;
        // One folder per render: two renders of one name stay apart.
        const QString own = QDir(folder).filePath(QString::number(++index));
        if (!QDir().mkdir(own))
            return {};
        for (const QUrl& url : render->renderURLs()) {
            const QString source = url.toLocalFile();
            const QString target = QDir(own).filePath(render->exportedName(url));
            if (QFileInfo(target).dir().absolutePath() != QDir(own).absolutePath())
                return {};
            const QByteArray from = QFile::encodeName(source);
            const QByteArray to = QFile::encodeName(target);
            if (::link(from.constData(), to.constData()) != 0) {
                if (errno != EXDEV && errno != EPERM)
                    return {};
                if (!QFile::copy(source, target))
                    return {};
            }
            staged.append(QUrl::fromLocalFile(target));
        }
    }
    return staged;
}

}  // namespace RenderSharing

/*
 * Carries out commands on renders and lists the formats they accept. saveTo() and
 * sendToSoundCloud() put up a panel or sheet and return at once; the work happens in a callback
 * when the user answers, so the callbacks hold what they need by shared pointer. runScript()
 * starts a text made elsewhere, and documentReference() supplies the document's name for such
 * texts.
 */
#include "project/popovers/RenderCommands.h"

#include "platform/scripting/Script.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/ViewController.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/window/SoundCloudSheet.h"
#include "project/window/WindowController.h"

#include <QDialog>
#include <QPointer>

namespace RenderCommands {

QStringList paneSoundCloudFormats()
{
    return {QStringLiteral("AIFF File"), QStringLiteral("WAVE File"), QStringLiteral("AAC Audio File"),
            QStringLiteral("Ogg Vorbis Audio File"), QStringLiteral("FLAC Audio File"), QStringLiteral("MP3 Audio File")};
}

QStringList paneMusicLibraryFormats()
{
    return {QStringLiteral("AIFF File"), QStringLiteral("WAVE File"), QStringLiteral("AU File"),
            QStringLiteral("AAC Audio File"), QStringLiteral("Apple Lossless File"), QStringLiteral("MP3 Audio File")};
}

// RenderPopoverContent compares Render::format() with these strings whole, so a changed spelling
// disables its menu item.
QStringList popoverSoundCloudFormats()
{
    return {QStringLiteral("AIFF File"), QStringLiteral("WAVE File"), QStringLiteral("M4A Audio File"),
            QStringLiteral("Ogg Vorbis Audio File"), QStringLiteral("FLAC Audio File"), QStringLiteral("MP3 Audio File")};
}

QStringList popoverMusicLibraryFormats()
{
    return {QStringLiteral("AIFF File"), QStringLiteral("WAVE File"), QStringLiteral("AU File"),
            QStringLiteral("M4A Audio File"), QStringLiteral("MP3 Audio File")};
}

void saveTo(const QList<std::shared_ptr<Render>>& renders, QWidget* window, const QString& title)
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::ChooseDirectory;
    request.title = title;
    // The callback keeps its own copy of the list, so the renders live until the panel is answered
    // even if the caller has let them go.
    FilePanel::shared().run(request, window, [renders](int response, const QList<QUrl>& urls) {
        if (response != NSModalResponseOK || urls.isEmpty())
            return;
        for (const auto& render : renders)
            render->saveTo(urls.first());
    });
}

void sendToSoundCloud(const std::shared_ptr<Render>& render, QWidget* window)
{
    if (!render || !window)
        return;
    const auto panel = ViewController::create(QStringLiteral("SoundCloudPanel"));
    auto* sheet = dynamic_cast<SoundCloudSheet*>(panel.get());
    if (!sheet)
        return;
    sheet->setRender(render);
    QDialog* dialog = sheet->sheet();
    // The dialog may be gone by the time the answer comes, and close() must not reach it then.
    QPointer<QDialog> guarded(dialog);
    // `sheet` is a plain pointer into `panel`; capturing both keeps the fields readable when the
    // instructions are taken.
    beginSheet(window, dialog, [panel, sheet, render, guarded](int code) {
        if (code == 1)
            render->sendToSoundCloudWithInstructions(sheet->instructions());
        if (guarded)
            guarded->close();
    });
}

void runScript(const QString& text)
{
    if (text.isEmpty())
        return;
    // A text that yields no script is dropped without a message.
    if (const auto script = Script::scriptWithSource(text))
        script->executeAsynchronously();
}

QString documentReference(const Render& render)
{
    // A render without a workspace, or a workspace without a document, passes a null pointer on;
    // the dynamic_cast keeps it null.
    const auto workspace = render.workspace();
    const auto document = workspace ? workspace->document() : nullptr;
    return WindowController::referenceForDocument(dynamic_cast<const DocumentBase*>(document.get()));
}

}  // namespace RenderCommands

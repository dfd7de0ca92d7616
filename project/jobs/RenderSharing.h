#pragma once
// Handing renders to other programs: the script texts that save renders
// and add them to the music library or attach them to a new mail, and the
// staging of their files for a drag out of the window. Every name and path
// goes into a text as one quoted string (appleScriptQuoted), so no render
// or folder name adds a statement; files go only into folders made for the
// purpose, under names that are single path components.

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class Render;

namespace RenderSharing {

// The music library's folder for our renders ("<Music>/Sonavel"). The shell
// installs its own; without it the system's Music folder is used.
QString musicFolder();
void setMusicFolderProvider(std::function<QString()> provider);

// A new empty folder inside a folder of this process alone (mode 0700,
// removed when the process ends); empty when it cannot be made.
QString newPrivateFolder();
// That process folder (tests look inside it).
QString privateRoot();

// "rendering N of workspace W of <document>", or empty for a render that
// has left its workspace or document.
QString renderingReference(const Render& render, const QString& documentReference);

// Saves the renders into the music folder and adds each file to the music
// library. Empty when no render can be named.
QString addToMusicLibraryText(const QList<std::shared_ptr<Render>>& renders, const QString& documentReference,
                              const QString& folder);
enum class SubjectPlace { BeforeAttachments, AfterAttachments };
// Saves the renders into `folder` and makes a new outgoing message with
// their names as the subject (joined by " + ") and every file attached.
QString mailText(const QList<std::shared_ptr<Render>>& renders, const QString& documentReference,
                 const QString& folder, SubjectPlace subject);

// Links (copies across file systems) every file of the renders into a new
// private folder under the names the renders export, one subfolder per
// render, and gives their URLs in order; none when a file cannot be staged.
QList<QUrl> stageForDrag(const QList<std::shared_ptr<Render>>& renders);

}  // namespace RenderSharing

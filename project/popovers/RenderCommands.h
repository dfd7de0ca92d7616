#pragma once
// What the renders pane and the render popover do with renders: save them
// into a folder chosen in a panel, open the SoundCloud sheet for one, and
// run the texts that hand them to the music library and to Mail.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;
class Render;

namespace RenderCommands {

// The formats each command accepts, as the pane and the popover list them.
QStringList paneSoundCloudFormats();
QStringList paneMusicLibraryFormats();
QStringList popoverSoundCloudFormats();
QStringList popoverMusicLibraryFormats();

// A folder panel (directories only, one, new folders allowed), run without
// blocking; on OK each render saves its files into the folder.
void saveTo(const QList<std::shared_ptr<Render>>& renders, QWidget* window, const QString& title);
// The "SoundCloudPanel" sheet on `window` for the render; on 1 the render is
// sent with the sheet's fields; the sheet closes in every case.
void sendToSoundCloud(const std::shared_ptr<Render>& render, QWidget* window);
// Runs the text asynchronously (nothing for empty text).
void runScript(const QString& text);
// "document N" of the render's document; empty when it has none open.
QString documentReference(const Render& render);

}  // namespace RenderCommands

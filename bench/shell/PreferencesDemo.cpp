// The manual check of the preferences window: every pane, and the shortcut
// sheet over the keyboard commands pane, saved as images. Usage:
// preferences_demo <folder> [--dark]. Run it at QT_SCALE_FACTOR=1 and 2.

#include "bench/support/DemoPalette.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/preferences/PreferencesWindowController.h"
#include "project/shell/preferences/QBLCommandsOutlineModel.h"
#include "project/shell/preferences/QBLCommandsPreferencesPane.h"

#include <QDialog>
#include <QDir>
#include <QMainWindow>
#include <QPalette>
#include <QTreeView>

#include <cstdio>

namespace {

// Opens the preferences window through the application delegate, presents each pane in turn and
// saves its picture, then does the same for the shortcut sheet and the expanded commands outline.
// main never enters the event loop; this function turns it by hand instead, and save() calls it
// before each grab so that pending layout and paint work is done first.
void settle()
{
    for (int i = 0; i < 30; ++i)
        QApplication::processEvents();
}

void save(QWidget* widget, const QString& path)
{
    settle();
    // A picture that cannot be written is reported and the run goes on with the next.
    std::printf("%s: %s\n", qPrintable(path), widget->grab().save(path) ? "saved" : "not saved");
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before the application object exists, so that anything reading them from its
    // construction onwards finds them.
    qputenv("SONAVEL_AUDIO_BACKEND", "null");
    qputenv("SONAVEL_MIDI_BACKEND", "loopback");
    QBLApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: preferences_demo <folder> [--dark]\n");
        return 2;
    }
    // The folder is taken by position, so it has to come before --dark.
    const QString folder = args.at(1);
    QDir().mkpath(folder);
    const bool dark = args.contains(QStringLiteral("--dark"));
    if (dark)
        QApplication::setPalette(demoDarkPalette());
    const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    app.loadDefaultCommands();
    PreferencesWindowController::install();
    app.delegate()->openPreferences();
    // The cast is unchecked: the delegate's controller must be a PreferencesWindowController by
    // this point.
    auto* controller = static_cast<PreferencesWindowController*>(app.delegate()->preferencesWindowController());
    for (const QString& identifier : controller->itemIdentifiers()) {
        controller->presentPane(identifier);
        save(controller->window(), QStringLiteral("%1/%2%3.png").arg(folder, identifier, suffix));
    }
    // The shortcut sheet of the first command, over the expanded outline.
    controller->presentPane(QStringLiteral("commands"));
    auto* commands = static_cast<QBLCommandsPreferencesPane*>(controller->currentPane());
    commands->table->expandAll();
    // Takes the first child of the first top-level row, because commands sit one level below their
    // group.
    const QModelIndex first = commands->model()->index(0, 0, commands->model()->index(0, 0));
    commands->openSetCommandPanel(first);
    settle();
    // Without a panel only the sheet's picture is left out; the expanded outline is still saved.
    if (commands->setCommandPanel)
        save(commands->setCommandPanel, QStringLiteral("%1/sheet%2.png").arg(folder, suffix));
    save(controller->window(), QStringLiteral("%1/commands-expanded%2.png").arg(folder, suffix));
    return 0;
}

// The shape, label and effect libraries with their own rows, a row hovered
// and then its popover open: library_rows_demo [--dark] [--shots <folder>].
// The commands come from the program's command list (the shapes get theirs
// as the application delegate makes them, the first with a shortcut); the
// effects database lives in a temporary support folder. Run with
// QT_SCALE_FACTOR=2 for the 2x pictures.

#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Shape.h"
#include "project/panes/LibraryPane.h"
#include "project/panes/LibraryController.h"
#include "project/shell/EffectsDatabase.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/libraries/LibraryCellViews.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

#include <QCursor>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

// Drives the real library pane through a timetable of single-shot timers and, if --shots names a
// folder, saves a screen picture at each stage. The set-up comes first: the shared effects
// database and shape library, the commands with their shortcuts, then a document and its window.
// Each of the three libraries then has a slot of 1,600 ms in which it is selected, a row is
// hovered and pictured, and the row's popover is opened, pictured and closed. The last timer
// closes the document and quits the event loop.
int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QBLApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const bool dark = args.contains(QStringLiteral("--dark"));
    const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
    // Empty when --shots is missing or is the last argument, and shoot() then does nothing.
    const QString shots = shotsAt >= 0 && shotsAt + 1 < args.size() ? args[shotsAt + 1] : QString();
    if (dark)
        QApplication::setPalette(demoDarkPalette());

    QTemporaryDir support;
    EffectsDatabase database(QUrl::fromLocalFile(support.path()));
    database.startup();
    EffectsDatabase::setShared(&database);
    const auto shapes = Shape::shapesFromResource();
    // The function refers to the local shapes list, so it must be replaced before main returns, as
    // is done after the event loop.
    Shape::setLibrary([&shapes] { return shapes; });
    QBLCommandHierarchy& commands = app.commandHierarchy();
    commands.loadDefaultCommands(QStringLiteral(":/resources/commands.plist"));
    auto shapeGroup = QBLCommandGroup::group();
    for (const auto& shape : shapes) {
        auto command = QBLCommand::command();
        command->setIdentifier(shape->commandIdentifier());
        command->setTitle(shape->commandTitle());
        shapeGroup->addItem(command);
        if (shape == shapes.first()) {
            command->setKeyEquivalentCode('1');
            command->setKeyEquivalentModifiers(KeyEquivalents::CommandFlag | KeyEquivalents::OptionFlag);
        }
    }
    commands.addCommandGroup(shapeGroup);
    for (const auto& command : commands.commands())
        if (command->identifier() == QLatin1String("addMarkerAtPlaybackHead")) {
            command->setKeyEquivalentCode('m');
            command->setKeyEquivalentModifiers(KeyEquivalents::CommandFlag);
        }

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->show();
    auto* pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
    if (!pane)
        return 1;

    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    auto shoot = [&](const QString& name) {
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        // Window 0 stands for the whole screen, so what lies over the main window is in the
        // picture as well.
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(shots).filePath(name + suffix));
        std::printf("saved %s%s\n", qPrintable(name), qPrintable(suffix));
    };
    // Looks the row up anew at each stage and returns the first of rows 0 to 5 that is a
    // PopoverRowView, passing over other kinds of row. Null means that the library, its table or
    // such a row was not found, and callers skip their step.
    auto rowOf = [&](const QString& identifier) -> PopoverRowView* {
        auto* library = pane->libraryForIdentifier(identifier);
        auto* table = library ? library->view()->findChild<RowTableView*>() : nullptr;
        if (!table)
            return nullptr;
        for (int i = 0; i < 6; ++i)
            if (auto* row = dynamic_cast<PopoverRowView*>(table->viewAtRow(i, true)))
                return row;
        return nullptr;
    };
    // Milliseconds from the start of the event loop's work. The slots begin at 600, 2200 and 3800,
    // and the quit comes at 5400; within the first, the hover is at 1000, its picture at 1400, the
    // popover at 1500 and its picture at 2000.
    int at = 600;
    for (const char* name : {"shape", "label", "effect"}) {
        const QString identifier = QString::fromLatin1(name);
        // The identifier is captured by value because it is gone once the loop moves on; what is
        // captured by reference lives in main until exec() returns.
        QTimer::singleShot(at, [&, identifier] {
            pane->setCurrentLibraryIdentifier(identifier);
        });
        QTimer::singleShot(at + 400, [&, identifier] {
            if (PopoverRowView* row = rowOf(identifier)) {
                QCursor::setPos(row->mapToGlobal(row->rect().center()));
                // Called directly as well as moving the cursor, so that the hovered state does not
                // depend on an enter event being delivered.
                row->mouseEntered();
            }
        });
        QTimer::singleShot(at + 800, [&, identifier] { shoot(identifier + QStringLiteral("-rows")); });
        QTimer::singleShot(at + 900, [&, identifier] {
            if (PopoverRowView* row = rowOf(identifier))
                row->openPopover();
        });
        QTimer::singleShot(at + 1400, [&, identifier] {
            shoot(identifier + QStringLiteral("-popover"));
            window->popover()->close();
        });
        at += 1600;
    }
    QTimer::singleShot(at, [&] {
        document->close();
        app.quit();
    });
    const int status = app.exec();
    // Both shared settings lead to locals of main, so they are cleared before those are destroyed.
    EffectsDatabase::setShared(nullptr);
    Shape::setLibrary({});
    return status;
}

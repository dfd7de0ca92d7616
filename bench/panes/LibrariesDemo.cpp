// A document window with the shape, label and effect libraries shown in
// turn, each with headers and a search: libraries_demo [--dark] [--shots
// <folder>]. The effects database lives in a temporary support folder. Run
// with QT_SCALE_FACTOR=2 for the 2x pictures.

#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Shape.h"
#include "project/panes/EffectLibrary.h"
#include "project/panes/LabelLibrary.h"
#include "project/panes/LibraryPane.h"
#include "project/panes/ShapeLibrary.h"
#include "project/shell/EffectsDatabase.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const bool dark = args.contains(QStringLiteral("--dark"));
    const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
    const QString shots = shotsAt >= 0 && shotsAt + 1 < args.size() ? args[shotsAt + 1] : QString();
    if (dark)
        QApplication::setPalette(demoDarkPalette());

    QTemporaryDir support;
    EffectsDatabase database(QUrl::fromLocalFile(support.path()));
    database.startup();
    EffectsDatabase::setShared(&database);
    const auto shapes = Shape::shapesFromResource();
    Shape::setLibrary([&shapes] { return shapes; });

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->show();
    auto* pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
    if (!pane)
        return 1;
    auto* effects = dynamic_cast<EffectLibrary*>(pane->libraryForIdentifier(QStringLiteral("effect")));
    if (effects)
        effects->setDatabase(&database);

    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    auto shoot = [&](const QString& name) {
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(shots).filePath(name + suffix));
        std::printf("saved %s%s\n", qPrintable(name), qPrintable(suffix));
    };
    const struct {
        const char* identifier;
        const char* search;
    } steps[] = {{"shape", ""}, {"shape", "fade"}, {"label", ""}, {"label", "cd"}, {"effect", ""}, {"effect", "e"}};
    int at = 600;
    for (const auto& step : steps) {
        QTimer::singleShot(at, [&, step] {
            const QString identifier = QString::fromLatin1(step.identifier);
            pane->setCurrentLibraryIdentifier(identifier);
            LibraryController* library = pane->libraryForIdentifier(identifier);
            if (auto* s = dynamic_cast<ShapeLibrary*>(library))
                s->searchField()->setText(QString::fromLatin1(step.search));
            if (auto* l = dynamic_cast<LabelLibrary*>(library))
                l->searchField()->setText(QString::fromLatin1(step.search));
            if (auto* e = dynamic_cast<EffectLibrary*>(library)) {
                e->setSortKey(QStringLiteral("manufacturer"));
                e->searchField()->setText(QString::fromLatin1(step.search));
            }
        });
        QTimer::singleShot(at + 700, [&, step] {
            shoot(QStringLiteral("%1-library%2").arg(QString::fromLatin1(step.identifier),
                                                      *step.search ? QStringLiteral("-search") : QString()));
        });
        at += 1000;
    }
    QTimer::singleShot(at, [&] {
        document->close();
        app.quit();
    });
    const int status = app.exec();
    EffectsDatabase::setShared(nullptr);
    Shape::setLibrary({});
    return status;
}

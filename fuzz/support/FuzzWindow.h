#pragma once
// Shared set-up of the fuzz targets that drive a live document window: one
// offscreen QApplication for the run, a document shown in its window, and
// the undo stack emptied after each input.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QByteArray>

#include <cstdlib>
#include <memory>

// One offscreen QApplication for the whole run, made on the first call with
// no animations, no sound card and no log output.
inline void fuzzWidgetApplication(const char* name)
{
    static QByteArray stored(name);
    static int argc = 1;
    static char* argv[] = {stored.data(), nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UiClock::setDurationsZeroed(true);
        AudioHardware::setPortAudioEnabled(false);
        auto* made = new QApplication(argc, argv);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return made;
    }();
    (void)app;
}

// A new document shown in its window, with the events of showing it handled.
struct FuzzDocumentWindow {
    std::shared_ptr<Document> document;
    std::shared_ptr<WindowController> window;

    FuzzDocumentWindow()
    {
        document = Document::document();
        DocumentController::shared().addDocument(document);
        window = std::shared_ptr<WindowController>(new WindowController);
        document->addWindowController(window);
        window->show();
        QCoreApplication::processEvents();
    }

    void close()
    {
        document->close();
        window.reset();
    }
};

// The view a target drives; a window without it ends the run.
template <class T, class U>
T* fuzzRequire(U* found)
{
    auto* view = dynamic_cast<T*>(found);
    if (!view)
        std::abort();
    return view;
}

// Undoes everything, closing any group an input left open.
inline void fuzzUndoAll(UndoManager* undo)
{
    while (undo->groupingLevel() > 0)
        undo->endUndoGrouping();
    while (undo->canUndo())
        undo->undo();
}

// The document window on a new document, for a look under a display or
// Xvfb (QT_QPA_PLATFORM=xcb): window_demo [--dark]. It runs until closed.
#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    if (QApplication::arguments().contains(QStringLiteral("--dark"))) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(demoDarkPalette());
    }
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->show();
    const int result = app.exec();
    document->close();
    return result;
}

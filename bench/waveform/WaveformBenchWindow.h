#pragma once
// The set-up the waveform bar's interleaved benchmarks share: no sound card,
// offscreen unless told otherwise, and a new document in a large window.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/Allocator.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <memory>

// Before the application object is made, as the program does.
inline void prepareWindowBench()
{
    keepFreedMemoryForReuse();
    AudioHardware::setPortAudioEnabled(false);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The rounds the first argument asks for (at least one), or `fallback`.
inline int benchRounds(int argc, char** argv, int fallback)
{
    return argc > 1 ? std::max(1, std::atoi(argv[1])) : fallback;
}

// A new document shown in a window of 2400 x 1000 points.
struct WaveformBenchWindow {
    std::shared_ptr<Document> document;
    std::shared_ptr<WindowController> window;
    std::shared_ptr<Workspace> workspace;

    WaveformBenchWindow()
    {
        document = Document::document();
        DocumentController::shared().addDocument(document);
        window = std::make_shared<WindowController>();
        document->addWindowController(window);
        window->resize(2400, 1000);
        window->show();
        workspace = document->currentWorkspace();
    }

    WaveformBar* bar() const
    {
        return dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
    }
};

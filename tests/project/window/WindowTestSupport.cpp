/*
 * Builds a document with a shown window for tests and feeds its widgets synthetic mouse input. The
 * fixture's constructor sets audio and animation state first, then creates the document, attaches
 * the window and runs the event loop once; the destructor closes the document before dropping the
 * window. The mouse helpers hand events straight to a host widget, so no real pointer is involved.
 */
#include "WindowTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "project/bars/OverviewBar.h"
#include "project/document/DocumentController.h"
#include "project/panes/LibraryPane.h"
#include "project/waveform/WaveformBar.h"
#include "project/window/FrameView.h"

#include <QCoreApplication>

WindowFixture::WindowFixture(bool zeroDurations)
{
    // The bar library registers the waveform bar when it loads; this call
    // keeps it linked.
    if (WaveformBar::defaultLayout().isEmpty())
        qFatal("no waveform bar");
    // Likewise the panes library, which registers the library pane.
    if (LibraryPane::defaultLayout().isEmpty())
        qFatal("no library pane");
    // And the bars library, which registers the overview and loop bars.
    if (OverviewBar::defaultLayout().isEmpty())
        qFatal("no overview bar");
    AudioHardware::setPortAudioEnabled(false);
    // Set before the window exists, so that showing it already runs with the requested durations.
    durations.emplace(zeroDurations);
    document = Document::document();
    DocumentController::shared().addDocument(document);
    window = std::shared_ptr<WindowController>(new WindowController);
    document->addWindowController(window);
    window->show();
    // Delivers the events queued by showing the window before a test reads any frames.
    QCoreApplication::processEvents();
}

WindowFixture::~WindowFixture()
{
    document->close();
    window.reset();
}

MouseEvent mouseEvent(MouseEvent::Type type, QPointF point, int clickCount, Qt::KeyboardModifiers modifiers)
{
    MouseEvent e;
    e.type = type;
    e.point = point;
    // A release carries no buttons because the left one is already up by then; presses and drags
    // report it as held.
    e.buttons = type == MouseEvent::Type::LeftMouseUp ? Qt::NoButton : Qt::LeftButton;
    e.modifiers = modifiers;
    e.clickCount = type == MouseEvent::Type::LeftMouseDragged ? 0 : clickCount;
    return e;
}

void pressDragRelease(LayerHostWidget& host, QPointF press, const std::vector<QPointF>& path, int clickCount)
{
    host.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, press, clickCount));
    // With an empty path the release lands on the press point, which makes the call a plain click.
    QPointF last = press;
    for (const QPointF& p : path) {
        host.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, p));
        last = p;
    }
    host.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, last, clickCount));
}

QRectF frameIn(const WindowController& window, QWidget* widget)
{
    return window.contentView()->frame(widget);
}

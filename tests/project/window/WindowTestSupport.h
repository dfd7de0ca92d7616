#pragma once
// A document with its window, shown offscreen, and mouse events sent to
// the window's strips as the host widgets receive them.

#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/MouseEvent.h"
#include "project/document/Document.h"
#include "project/window/WindowController.h"
#include "tests/support/UiTestSupport.h"

#include <memory>
#include <optional>

struct WindowFixture {
    explicit WindowFixture(bool zeroDurations = true);
    ~WindowFixture();
    WindowFixture(const WindowFixture&) = delete;

    // Zeroed or running as asked for the fixture's life, whatever an earlier
    // test left; outlives the window, whose closing may still animate.
    std::optional<ScopedDurations> durations;
    std::shared_ptr<Document> document;
    std::shared_ptr<WindowController> window;
};

MouseEvent mouseEvent(MouseEvent::Type type, QPointF point, int clickCount = 1,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A press, drags through `path`, and a release at its last point; points
// are y-up in `host` as it stands when each event is sent, given by a
// function of the host so a host that moves is followed.
void pressDragRelease(LayerHostWidget& host, QPointF press, const std::vector<QPointF>& path, int clickCount = 1);
// The frame of a widget in the window's content view.
QRectF frameIn(const WindowController& window, QWidget* widget);

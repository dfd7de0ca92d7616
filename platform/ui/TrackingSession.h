#pragma once
// A mouse drag as a set of callbacks instead of a modal event loop: the host
// widget routes the events after the press here until the button is released
// or the drag is cancelled. finish() runs exactly once in either case, so the
// work that must follow every drag (ending snapping, scrubbing off, undo
// suspension lifted) goes there.

#include <functional>
#include <memory>

class GraphicsLayer;
class UndoManager;
struct MouseEvent;

struct TrackingSession {
    std::function<void(const MouseEvent&)> dragged;
    // Every period of startPeriodicEvents, with the pointer's last position.
    std::function<void(const MouseEvent&)> periodic;
    std::function<void(const MouseEvent&)> released;
    // Escape, a lost grab, the widget hidden or gone, the layer gone.
    std::function<void()> cancelled;
    std::function<void()> finish;
    // When set, one undo group spans the press to finish(), so the whole
    // drag is one undo step. The manager must outlive the session.
    UndoManager* undoManager = nullptr;
    // When set, the session is cancelled as soon as this layer leaves the tree.
    std::weak_ptr<GraphicsLayer> layer;
};

#pragma once
// Work the program's first window does not need waits until that window is
// on the screen: while the program starts, it is queued, and it runs once
// every window shown by then (a document's window, its alert) is exposed
// and painted, a piece a turn. Outside a start it runs at once. Main thread.

#include <functional>

class QLineEdit;
class QObject;

namespace FirstWindow {

// The program starts: work handed to `afterShown` waits from now on.
void beginLaunch();
// The event loop runs: the queue runs once the windows shown are exposed,
// a turn later when none is waiting to be.
void loopStarted();
// Whether work handed over now would wait.
bool isLaunching();

// Runs `work` now, or once the first window is shown while the program
// starts; never when a `context` given is gone by then.
void afterShown(QObject* context, std::function<void()> work);

// A search field's clear button. Its icon is the first one asked of the
// icon theme, whose index costs more than the rest of a field; the button
// shows only once the field has text, so it is made when text first comes.
void enableClearButton(QLineEdit* field);

}  // namespace FirstWindow

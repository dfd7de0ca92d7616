#pragma once
// Sending work to the main thread (the thread of the QCoreApplication).

#include <functional>

// Queues `function` to run on the main thread's event loop and returns at
// once. Without an application object it runs at once on the caller's
// thread, as there is no main loop to queue on.
void dispatchToMainThread(std::function<void()> function);

// Runs `function` on the main thread and returns when it is done: at once
// when already on the main thread. Never call it from a thread the main
// thread is waiting for.
void dispatchToMainThreadSync(std::function<void()> function);

bool isMainThread();

#pragma once
// The one way a model object records an undoable change. A class states its
// policy through two hooks and inherits record():
//   recordingManager()  the manager that takes the inverse now, or null
//                       (outside a document, undo suspended, tearing down);
//                       by default the object's undoManager();
//   changeCounter()     when nothing is recorded, the manager told of the
//                       change so that its document still reads as edited
//                       (a suspended drag); by default none.
// `undo` is the inverse itself, or a maker of it (a callable that returns
// the inverse), which runs only where a manager takes it: an object being
// built or loaded then builds no closure.

#include "platform/foundation/UndoManager.h"

#include <type_traits>
#include <utility>

namespace UndoRecording {

template <class F>
void record(UndoManager* recorder, const void* target, F&& undo, UndoManager* counter = nullptr)
{
    if (recorder) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>)
            recorder->registerUndo(target, std::forward<F>(undo));
        else
            recorder->registerUndo(target, undo());
    } else if (counter) {
        counter->noteChange();
    }
}

} // namespace UndoRecording

template <class Owner>
class UndoRecorder {
protected:
    UndoManager* recordingManager() const { return owner().undoManager(); }
    UndoManager* changeCounter() const { return nullptr; }

    template <class F>
    void record(F&& undo) const
    {
        // The owner's hooks hide these defaults where it declares its own.
        const Owner& o = owner();
        UndoRecording::record(o.recordingManager(), &o, std::forward<F>(undo), o.changeCounter());
    }

private:
    const Owner& owner() const { return static_cast<const Owner&>(*this); }
};

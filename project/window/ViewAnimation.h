#pragma once
// Frames moved over a duration with an ease-in-out curve, stepped on the
// UiClock (instant while durations are zeroed). Not blocking: the caller
// goes on at once. Starting an animation of a target first ends the
// running animation of that target at its end frames, so code that reads
// frames before animating again reads where things are going.

#include "platform/ui/UiClock.h"

#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>
#include <vector>

class ViewAnimation {
public:
    struct Entry {
        // Identifies what moves (a widget); two animations never move one
        // target at once.
        const void* target = nullptr;
        std::function<void(const QRectF&)> setter;
        QRectF start;
        QRectF end;
    };

    ViewAnimation();
    ~ViewAnimation();
    ViewAnimation(const ViewAnimation&) = delete;
    ViewAnimation& operator=(const ViewAnimation&) = delete;

    // A frame of a widget in a FrameView (its superview), from where it
    // stands now to `end`.
    static Entry frameEntry(class QWidget* widget, const QRectF& end);

    void addEntry(Entry entry) { m_entries.push_back(std::move(entry)); }
    const std::vector<Entry>& entries() const { return m_entries; }
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    // Called after every step with the curve's value (0..1).
    void setProgressHandler(std::function<void(double)> handler) { m_progress = std::move(handler); }
    // Called once when the animation ends (at its end, or ended early).
    void setAnimationDidEnd(std::function<void()> handler) { m_didEnd = std::move(handler); }

    void startAnimation();
    // Jumps to the end frames and reports the end.
    void stopAnimation();
    bool isAnimating() const { return m_timer != 0; }

    // Ends, at their end frames, running animations that move `target`.
    static void finishAnimationsOf(const void* target);
    // Ends every running animation (tests, window close).
    static void finishAll();
    // 0..1 at progress 0..1: slow at both ends.
    static double easeInOut(double progress);

private:
    void step();
    void finish();

    std::vector<Entry> m_entries;
    double m_duration = 0.5;
    double m_startTime = 0;
    UiClock* m_clock = nullptr;
    UiClock::TimerId m_timer = 0;
    std::function<void(double)> m_progress;
    std::function<void()> m_didEnd;
};

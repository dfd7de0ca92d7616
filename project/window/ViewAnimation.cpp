/*
 * Moves a set of frames from start to end along a cosine curve, driven by ticks of the shared
 * UiClock. Starting puts the animation in one list of running ones, which lets a new animation end
 * another that moves the same target. A tick works out the frames from the time elapsed, not from
 * the last step. finish() ends a run whether time is up, stopAnimation() was called or the
 * duration is zero.
 */
#include "project/window/ViewAnimation.h"

#include "project/window/FrameView.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

std::vector<ViewAnimation*>& running()
{
    static std::vector<ViewAnimation*> list;
    return list;
}

// Position and size both move linearly in t: x from 0 to 200 at t = 0.25 is 50.
QRectF interpolate(const QRectF& a, const QRectF& b, double t)
{
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QRectF(mix(a.x(), b.x()), mix(a.y(), b.y()), mix(a.width(), b.width()), mix(a.height(), b.height()));
}

constexpr double kStep = 1.0 / 60.0;

} // namespace

ViewAnimation::ViewAnimation() = default;

// Only drops the timer and the list entry: end frames are not applied and the end handler is not
// called.
ViewAnimation::~ViewAnimation()
{
    if (m_timer && m_clock)
        m_clock->stopTimer(m_timer);
    m_timer = 0;
    auto& list = running();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

ViewAnimation::Entry ViewAnimation::frameEntry(QWidget* widget, const QRectF& end)
{
    // A widget destroyed during the run is skipped instead of written to.
    QPointer<QWidget> guarded(widget);
    return Entry{widget,
                 [guarded](const QRectF& frame) {
                     if (guarded)
                         FrameView::setFrameOf(guarded, frame);
                 },
                 FrameView::frameOf(widget), end};
}

double ViewAnimation::easeInOut(double progress)
{
    const double t = std::clamp(progress, 0.0, 1.0);
    // Progress 0.25 gives (1 - 0.707) / 2, about 0.15, and 0.5 gives 0.5.
    return (1.0 - std::cos(M_PI * t)) / 2.0;
}

void ViewAnimation::finishAnimationsOf(const void* target)
{
    if (!target)
        return;
    // Walks a copy, because finish() erases from the list.
    for (ViewAnimation* animation : std::vector(running()))
        for (const Entry& e : animation->m_entries)
            if (e.target == target) {
                animation->stopAnimation();
                break;
            }
}

void ViewAnimation::finishAll()
{
    for (ViewAnimation* animation : std::vector(running()))
        animation->stopAnimation();
}

void ViewAnimation::startAnimation()
{
    if (isAnimating())
        return;
    for (const Entry& e : m_entries)
        finishAnimationsOf(e.target);
    if (UiClock::durationsZeroed() || m_duration <= 0) {
        finish();
        return;
    }
    m_clock = &UiClock::shared();
    m_startTime = m_clock->now();
    running().push_back(this);
    m_timer = m_clock->startTimer(kStep, kStep, [this] { step(); });
}

void ViewAnimation::stopAnimation()
{
    if (isAnimating())
        finish();
}

void ViewAnimation::step()
{
    const double progress = (m_clock->now() - m_startTime) / m_duration;
    if (progress >= 1.0) {
        finish();
        return;
    }
    const double value = easeInOut(progress);
    for (const Entry& e : m_entries)
        if (e.setter)
            e.setter(interpolate(e.start, e.end, value));
    if (m_progress)
        m_progress(value);
}

void ViewAnimation::finish()
{
    if (m_timer && m_clock)
        m_clock->stopTimer(m_timer);
    // Cleared before the setters and handlers run, so isAnimating() is already false for them.
    m_timer = 0;
    auto& list = running();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    for (const Entry& e : m_entries)
        if (e.setter)
            e.setter(e.end);
    if (m_progress)
        m_progress(1.0);
    // The handler may delete this animation.
    if (auto didEnd = m_didEnd)
        didEnd();
}

/*
 * Writes input events as lines and plays them back through timers. The replayer parses all its
 * lines on construction, and start() then sets a timer for each step, delayed by its distance from
 * the first. The callbacks use the replayer itself, so its destructor stops the timers.
 */
#include "platform/ui/EventRecorder.h"

#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/UiClock.h"

#include <QPointer>

struct EventReplayer::Step {
    double time;
    bool cancel;
    MouseEvent event;
};

void EventRecorder::record(const MouseEvent& event) { m_lines << event.toLine(); }

// Twelve significant digits, since the default six would turn 12345.678 into 12345.7.
void EventRecorder::recordCancel(double time) { m_lines << QString::number(time, 'g', 12) + QStringLiteral(" cancel"); }

EventReplayer::EventReplayer(LayerHostWidget& host, const QStringList& lines) : m_host(host)
{
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        const double time = parts.value(0).toDouble(&ok);
        if (ok && parts.size() == 2 && parts[1] == QLatin1String("cancel")) {
            m_steps.push_back({time, true, {}});
        } else if (const std::optional<MouseEvent> e = MouseEvent::fromLine(line)) {
            m_steps.push_back({e->timestamp, false, *e});
        } else {
            ++m_skipped;
        }
    }
}

EventReplayer::~EventReplayer()
{
    for (unsigned long long id : m_timers)
        UiClock::shared().stopTimer(id);
}

void EventReplayer::start()
{
    if (m_steps.empty())
        return;
    UiClock& clock = UiClock::shared();
    const double first = m_steps.front().time;
    const double now = clock.now();
    m_remaining = int(m_steps.size());
    // The host may be destroyed while timers are still pending.
    QPointer<LayerHostWidget> host(&m_host);
    for (const Step& step : m_steps) {
        m_timers.push_back(clock.startTimer(step.time - first, 0, [this, host, step, now, first] {
            // Counted before the host check, so isFinished() turns true even when the host is
            // gone.
            --m_remaining;
            if (!host)
                return;
            if (step.cancel) {
                host->cancelTracking();
                return;
            }
            MouseEvent e = step.event;
            // The planned time, not the firing time, keeps recorded intervals exact: steps at 12.0
            // and 12.5 started at 100 get 100 and 100.5.
            e.timestamp = now + (step.time - first);
            host->dispatchMouseEvent(e);
        }));
    }
}

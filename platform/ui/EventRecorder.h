#pragma once
// Input events as text lines, one per event (MouseEvent::toLine), and a
// replayer that feeds such lines back into a host on the UiClock, at the
// recorded spacing. Periodic events are not recorded: the host makes them
// again while replaying. "<time> cancel" stands for a cancelled drag.

#include <QStringList>

#include <vector>

class LayerHostWidget;
struct MouseEvent;

class EventRecorder {
public:
    void record(const MouseEvent& event);
    // A cancel by the user (Escape) at clock time `time`.
    void recordCancel(double time);
    const QStringList& lines() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n'); }
    void clear() { m_lines.clear(); }

private:
    QStringList m_lines;
};

class EventReplayer {
public:
    // Lines that do not parse are skipped; blank lines and "#" comments too.
    EventReplayer(LayerHostWidget& host, const QStringList& lines);
    ~EventReplayer();
    // Schedules every line on the shared UiClock, the first one now.
    void start();
    bool isFinished() const { return m_remaining == 0; }
    int skippedLines() const { return m_skipped; }

private:
    struct Step;
    LayerHostWidget& m_host;
    std::vector<Step> m_steps;
    std::vector<unsigned long long> m_timers;
    int m_remaining = 0;
    int m_skipped = 0;
};

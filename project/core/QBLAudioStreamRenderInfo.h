#pragma once
// The context of one pass through a graph: the block's time, transport state
// and conductor. Written by its head (or a conductor or hinge for their own
// infos) and read by the processors of the pass on the same thread; no lock.

#include <QString>

#include <cstdint>

class QBLConductorAudioProcessor;

class QBLAudioStreamRenderInfo {
public:
    static constexpr uint64_t stackDepth = 16;

    uint64_t hostTime() const { return m_hostTime; }
    void setHostTime(uint64_t time) { m_hostTime = time; }

    // The entry at the cursor of the sample-time stack.
    int64_t sampleTime() const { return m_sampleTime[m_cursor]; }
    void setSampleTime(int64_t time) { m_sampleTime[m_cursor] = time; }
    uint64_t sampleTimeCursor() const { return m_cursor; }
    // A push on a full stack and a pop of the base entry are ignored, so an
    // unbalanced pair cannot move the cursor out of the stack.
    void pushSampleTime(int64_t time)
    {
        if (m_cursor < stackDepth - 1)
            m_sampleTime[++m_cursor] = time;
    }
    void popSampleTime()
    {
        if (m_cursor > 0)
            --m_cursor;
    }

    bool isRunning() const { return m_running; }
    void setRunning(bool running) { m_running = running; }
    bool isRealtime() const { return m_realtime; }
    void setRealtime(bool realtime) { m_realtime = realtime; }
    bool isReverse() const { return m_reverse; }
    void setReverse(bool reverse) { m_reverse = reverse; }
    QBLConductorAudioProcessor* conductor() const { return m_conductor; }
    void setConductor(QBLConductorAudioProcessor* conductor) { m_conductor = conductor; }

    QString description() const;

private:
    uint64_t m_hostTime = 0;
    int64_t m_sampleTime[stackDepth] = {};
    uint64_t m_cursor = 0;
    bool m_running = false;
    bool m_realtime = true;
    bool m_reverse = false;
    QBLConductorAudioProcessor* m_conductor = nullptr;  // not owned
};

#pragma once
// Helpers of a lane's ripples (the moves of every later edit after a range
// or an edit is deleted or a gap opened), shared by the lane's sources.

#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <QString>

class QBLAudioArrangementChannel::Ripple {
public:
    explicit Ripple(QBLAudioArrangementChannel& lane) : m_lane(lane) { ++m_lane.m_rippleDepth; }
    ~Ripple()
    {
        if (--m_lane.m_rippleDepth == 0 && m_lane.m_rippleMoved) {
            m_lane.m_rippleMoved = false;
            emit m_lane.editSpanChanged(nullptr);
        }
    }
    Ripple(const Ripple&) = delete;
    Ripple& operator=(const Ripple&) = delete;

private:
    QBLAudioArrangementChannel& m_lane;
};

class QBLAudioArrangementChannel::AssetRates {
public:
    // The rate of the edit's asset; the lane's edits mostly share one.
    double rateFor(const QBLAudioArrangementEdit& edit)
    {
        const QString key = edit.assetKey();
        if (!m_known || key != m_key || key.isNull() != m_key.isNull()) {
            m_key = key;
            m_rate = edit.assetSampleRate();
            m_known = true;
        }
        return m_rate;
    }

private:
    QString m_key;
    double m_rate = 0;
    bool m_known = false;
};

#pragma once
// One mono lane of an arrangement: an ordered list of edits summed when the
// lane is rendered.
//
// Unfinished: this holds only what the edits rely on (the lane's rate and
// the asset controller it reaches); the edit list, rendering, drawing,
// ripple delete, saving and the range edits are still to come.

#include "platform/scripting/ScriptableObject.h"

#include <atomic>
#include <memory>

class QBLAudioArrangementAssetController;

class QBLAudioArrangementChannel : public ScriptableObject {
    Q_OBJECT
public:
    QBL_CLASS(QBLAudioArrangementChannel)

    // Rendering threads read the rate while the main thread derives it.
    double sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    void setSampleRate(double rate) { m_sampleRate.store(rate, std::memory_order_relaxed); }

    // The controller that supplies the samples of the lane's edits; none
    // until the lane sits in an arrangement that has one.
    virtual std::shared_ptr<QBLAudioArrangementAssetController> assetController() const { return {}; }

private:
    std::atomic<double> m_sampleRate = 0;
};

/*
 * Sets up processors that only produce audio, and plays one controller asset by time instead of by
 * frame. The asset generator's initializeForRender() turns down a connection that is not mono or
 * whose rate is not the asset's. render() leans on both checks: it writes channel 0 alone and
 * turns frames into seconds with the connection's rate.
 */
#include "project/arrangement/QBLAudioGenerator.h"

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"

QBL_REGISTER_CLASS(QBLAudioGenerator, QBLAudioProcessor);
QBL_REGISTER_CLASS(QBLAudioArrangementAssetControllerAudioGenerator, QBLAudioGenerator);

bool QBLAudioGenerator::init(QBLErrorRef*)
{
    QBLAudioProcessor::init();
    setNumberOfInputBuses(0);
    setNumberOfOutputBuses(1);
    return true;
}

bool QBLAudioArrangementAssetControllerAudioGenerator::initializeForRender(QBLErrorRef*)
{
    const auto connection = outputConnection();
    if (!connection || connection->numberOfChannels() != 1)
        return false;
    if (m_assetKey.isEmpty())
        return true;
    const auto asset = m_assetController ? m_assetController->assetForKey(m_assetKey) : nullptr;
    return asset && asset->sampleRate() == connection->sampleRate();
}

void QBLAudioArrangementAssetControllerAudioGenerator::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&,
                                                              QBLAudioStreamRenderInfo& info)
{
    const auto connection = outputConnection();
    float* samples = buffer.channel(0);
    if (!connection || !samples || !m_assetController)
        return;
    // The controller is asked in seconds: at 48000 Hz, a block of 512 frames at sample time 96000
    // asks for 2.0 s onward, about 0.0107 s long.
    const double r = connection->sampleRate();
    // Frames the asset lacks (before its start) would otherwise keep the
    // previous block's samples.
    buffer.clearChannel(0);
    m_assetController->getAudio(samples, {double(info.sampleTime()) / r, double(buffer.frames()) / r}, m_assetKey);
}

#pragma once
// Drives a generator or pass-through processor without a stream: an output
// connection of a given rate and width, a render info and a block buffer.

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"

#include <memory>

struct SignalRig {
    std::shared_ptr<QBLAudioConnection> output = std::make_shared<QBLAudioConnection>();
    std::shared_ptr<QBLAudioConnection> input = std::make_shared<QBLAudioConnection>();
    std::shared_ptr<QBLAudioBufferList> buffer;
    QBLAudioStreamRenderInfo info;

    SignalRig(QBLAudioProcessor& processor, double rate, uint64_t channels, uint64_t maxFrames)
    {
        for (const auto& connection : {output, input}) {
            connection->setSampleRate(rate);
            connection->setNumberOfChannels(channels);
            connection->setMaxFrames(maxFrames);
        }
        if (processor.outputBus())
            processor.outputBus()->setConnection(output);
        if (processor.inputBus())
            processor.inputBus()->setConnection(input);
        buffer = QBLAudioBufferList::withChannels(channels, maxFrames);
        info.setRunning(true);
        info.setRealtime(true);
    }

    // One block rendered by the processor; the sample time advances.
    QBLAudioBufferList& render(QBLAudioProcessor& processor, uint64_t frames)
    {
        buffer->setFrames(frames);
        processor.render(*buffer, *processor.outputBus(), info);
        info.setSampleTime(info.sampleTime() + int64_t(frames));
        return *buffer;
    }
};

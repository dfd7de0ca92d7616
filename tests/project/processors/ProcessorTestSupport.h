#pragma once
// Small graphs for the processor tests: an offline head that pulls blocks of
// any size, a generator whose samples are a function of their sample time,
// and a chain generator -> processor -> head.

#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "tests/project/core/GraphTestSupport.h"

#include <functional>
#include <memory>
#include <vector>

// The graph tests' offline head, mono unless told otherwise.
class ProcessorTestHead : public GraphTestOfflineHead {
public:
    QBL_CLASS(ProcessorTestHead)
    ProcessorTestHead() { channels = 1; }

    // Pulls `total` frames in blocks cycling through `blocks`; channel c of
    // the result is out[c].
    std::vector<std::vector<float>> pullFrames(uint64_t total, const std::vector<uint64_t>& blocks);
};

struct GeneratorRequest {
    int64_t sampleTime = 0;
    uint64_t frames = 0;
};

class ProcessorTestGenerator : public QBLAudioProcessor {
public:
    QBL_CLASS(ProcessorTestGenerator)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // Sample of channel c at sample time t; silence when unset.
    std::function<float(int64_t t, uint64_t c)> signal;
    // Every request, while `record` is on (reserve room to keep it from
    // allocating).
    bool record = true;
    std::vector<GeneratorRequest> requests;
};

struct ProcessorChain {
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<ProcessorTestGenerator> generator;
    std::shared_ptr<QBLAudioProcessor> processor;
    std::shared_ptr<ProcessorTestHead> head;
};

// generator -> processor -> head, in a stream; not initialized.
ProcessorChain makeProcessorChain(const std::shared_ptr<QBLAudioProcessor>& processor, double outputRate,
                                  uint64_t channels, uint64_t maxFrames);

// Reads arbitrary bytes as a property list and hands the dictionary to
// setSettings of every processor class of the signal processors and meters; whatever a
// processor accepts must give settings it accepts again, and it must then
// render a block in a small graph.
#include "platform/foundation/PropertyList.h"
#include "project/core/QBLAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Later processor classes of this library join the list.
const char* const kClasses[] = {
    "QBLFaderAudioProcessor",  "QBLRemoveDCAudioProcessor", "RemoveDCAudioProcessor",
    "InvertPhaseAudioProcessor", "MSEncoderAudioProcessor", "MSDecoderAudioProcessor",
    "SumChannelsAudioProcessor", "TNZConverterAudioProcessor", "TNZDitherAudioProcessor",
    "QBLDynamicsAudioProcessor", "CrossfeedAudioProcessor", "QBLPitchDetectorAudioProcessor",
    "LevelMeterAudioProcessor", "QBLLevelMeterAudioProcessor", "CorrelationMeterAudioProcessor",
    "LissajousMeterAudioProcessor", "SpatialMeterAudioProcessor", "LUMeterAudioProcessor",
    "QBLLUMeterAudioProcessor", "VUMeterAudioProcessor", "BBCMeterAudioProcessor",
    "SpectrogramAudioProcessor", "SpectrographAudioProcessor", "TNZLUMeterAudioProcessor",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariant value = PropertyList::read(input);
    if (value.typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariantMap settings = value.toMap();
    for (const char* name : kClasses) {
        std::shared_ptr<QBLAudioProcessor> processor = QBLAudioProcessor::processorOfClass(QString::fromLatin1(name));
        if (!processor)
            std::abort();
        if (!processor->setSettings(settings))
            continue;
        auto again = QBLAudioProcessor::processorOfClass(QString::fromLatin1(name));
        if (!again->setSettings(processor->settings()))
            std::abort();
        ProcessorChain chain = makeProcessorChain(processor, 48000, 2, 64);
        chain.generator->record = false;
        chain.generator->signal = [](int64_t t, uint64_t c) { return float((t + int64_t(c)) % 7) / 7.0f; };
        if (chain.stream->initialize()) {
            chain.head->pull(64);
            chain.head->pull(17);
        }
    }
    return 0;
}

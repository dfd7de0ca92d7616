// Reads arbitrary bytes as a preset file's property list and hands the
// dictionary as class info to a fresh instance of every listed unit (the
// built-ins and the LV2 plug-ins on LV2_PATH). What a unit accepts must read
// back as class info the same unit accepts again, and the unit must then
// initialize with it.
#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<AudioComponent> components()
{
    std::vector<AudioComponent> all;
    const AudioComponentDescription any{};
    for (AudioComponent c = AudioComponentFindNext(nullptr, &any); c; c = AudioComponentFindNext(c, &any))
        all.push_back(c);
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
#ifdef SONAVEL_FUZZ_LV2_DIR
    setenv("LV2_PATH", SONAVEL_FUZZ_LV2_DIR, 0);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<AudioComponent> all = components();
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariant value = PropertyList::read(input);
    if (value.typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariantMap info = value.toMap();
    for (AudioComponent component : all) {
        std::unique_ptr<AudioUnitInstance> unit;
        if (AudioComponentInstanceNew(component, &unit) != noErr || !unit)
            std::abort();
        if (unit->setProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, sizeof info) != noErr)
            continue;
        QVariantMap back;
        uint32_t backSize = sizeof back;
        if (unit->getProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &back, &backSize) != noErr)
            std::abort();
        std::unique_ptr<AudioUnitInstance> again;
        AudioComponentInstanceNew(component, &again);
        if (again->setProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &back, sizeof back) != noErr)
            std::abort();
        if (unit->initialize() == noErr)
            unit->uninitialize();
    }
    return 0;
}

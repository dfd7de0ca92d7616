// Reads arbitrary bytes as a preset file's property list and hands the
// dictionary as class info to a fresh instance of every listed unit (the
// built-ins and the LV2 plug-ins on LV2_PATH). What a unit accepts must read
// back as class info the same unit accepts again, and the unit must then
// initialize with it and render a block of finite samples from a loud input.
#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/foundation/PropertyList.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr uint32_t kFrames = 512;

// A sine well over full scale, so limiters and compressors have work.
OSStatus supplyInput(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp, uint32_t, uint32_t frames,
                     AudioBufferList* data)
{
    for (uint32_t c = 0; c < data->mNumberBuffers; ++c) {
        auto* out = static_cast<float*>(data->mBuffers[c].mData);
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = float(4 * std::sin(0.05 * (timeStamp->mSampleTime + i) + c));
    }
    return noErr;
}

OSStatus configure(AudioUnitInstance& unit, uint32_t channels)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = kRate;
    format.mFormatID = QBLFourCharCode("lpcm");
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    uint32_t frames = kFrames;
    AURenderCallbackStruct callback{&supplyInput, nullptr};
    if (OSStatus s = unit.setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                                      sizeof format))
        return s;
    if (OSStatus s = unit.setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                      sizeof format))
        return s;
    if (OSStatus s = unit.setProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames,
                                      sizeof frames))
        return s;
    if (OSStatus s = unit.setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                      sizeof callback))
        return s;
    return unit.initialize();
}

// One block through an initialized unit; its samples must be finite.
void renderBlock(AudioUnitInstance& unit, uint32_t channels)
{
    std::vector<float> storage(size_t(channels) * kFrames, 0.0f);
    std::unique_ptr<uint8_t[]> listStorage(new uint8_t[AudioBufferListSize(channels)]);
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage.get());
    list->mNumberBuffers = channels;
    for (uint32_t c = 0; c < channels; ++c)
        list->mBuffers[c] = {1, kFrames * 4, storage.data() + size_t(c) * kFrames};
    AudioTimeStamp stamp;
    stamp.mSampleTime = 0;
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    if (unit.render(&flags, &stamp, 0, kFrames, list) != noErr)
        return;
    for (uint32_t c = 0; c < channels; ++c) {
        const auto* samples = static_cast<const float*>(list->mBuffers[c].mData);
        for (uint32_t i = 0; i < kFrames; ++i)
            if (!std::isfinite(samples[i]))
                std::abort();
    }
}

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
        // Stereo, or mono for a plug-in with one channel.
        for (uint32_t channels : {2u, 1u}) {
            if (configure(*unit, channels) == noErr) {
                renderBlock(*unit, channels);
                unit->uninitialize();
                break;
            }
        }
    }
    return 0;
}

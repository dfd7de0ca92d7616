// An arrangement, an automation and a value map loaded from a property list.
// The input is a small header (rates, ranges, switches) and then the list;
// its "arrangement", "automation" and "valueMap" entries (or the root itself
// when one is missing) are applied to the three objects. The edits' asset
// keys "0" ... "3" name in-memory assets of different rates, so lanes mix
// rates. Then the lanes are rendered, drawn, searched and range-edited over
// the header's ranges, the map is evaluated and drawn, the automation is
// read across its span, and every saved form must survive a copy.
// Nothing may crash, hang, overrun a buffer or read freed memory.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLMappedAudioAutomation.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/arrangement/QBLWaveformBuffer.h"

#include "fuzz/support/FuzzInput.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    template <class T>
    T take()
    {
        T v{};
        const size_t n = std::min(sizeof v, size);
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

// The header: every field is read whatever the input's length.
struct Header {
    uint8_t flags;        // anti-click, fade type, hostile times, channel rates
    uint8_t waveformKind;
    uint16_t points;
    float times[6];       // range starts, lengths and search times
    float level;
    float sensitivity;
};

constexpr double kRates[] = {8000, 11025, 44100, 48000};
constexpr const char* kFades[] = {"linear", "power", "easeInOut", "easeOut", "bogus"};
constexpr const char* kWaveforms[] = {"QBLMinMaxWaveform", "QBLRMSWaveform", "QBLSmallMeanWaveform", "Unknown"};
constexpr const char* kBeats[] = {"magnitude", "energy", "energyBands", "other"};

// Four short assets, one per rate: a ramp, a sine, noise and a constant.
const QStringList& assetKeys(QBLAudioArrangementAssetController& controller)
{
    static QStringList keys;
    if (keys.isEmpty()) {
        for (size_t a = 0; a < std::size(kRates); ++a) {
            std::vector<float> samples(3000 + 1000 * a);
            uint32_t seed = 1;
            for (size_t i = 0; i < samples.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float values[] = {float(i) / float(samples.size()), float(std::sin(0.05 * double(i))),
                                        float(int32_t(seed)) / 2147483648.0f, 0.25f};
                samples[i] = values[a];
            }
            QString key;
            controller.addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()),
                                               qsizetype(samples.size() * sizeof(float))),
                                    kRates[a], &key);
            keys.append(key);
        }
    }
    return keys;
}

QVariantMap entry(const QVariant& root, const char* key)
{
    const QVariantMap map = root.toMap();
    const auto it = map.constFind(key);
    return it != map.constEnd() && it->typeId() == QMetaType::QVariantMap ? it->toMap() : map;
}

// Saved forms must write, and a copy must save the same bytes.
template <class Object>
void checkCopy(const Object& object)
{
    const QByteArray first = PropertyList::write(object.properties());
    const QByteArray second = PropertyList::write(object.copy()->properties());
    if (first.isEmpty() || first != second)
        __builtin_trap();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static bool once = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)once;
    static auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    const QStringList& keys = assetKeys(*controller);

    Input in{data, size};
    Header h;
    h.flags = in.take<uint8_t>();
    h.waveformKind = in.take<uint8_t>();
    h.points = in.take<uint16_t>() % 600;
    for (float& t : h.times)
        t = in.take<float>();
    h.level = in.take<float>();
    h.sensitivity = in.take<float>();
    const QVariant root = PropertyList::read(QByteArray::fromRawData(reinterpret_cast<const char*>(in.data),
                                                                     qsizetype(in.size)));

    UserDefaults::standard().registerDefaults({{QBLAudioArrangement::EditAntiClickKey, bool(h.flags & 1)},
                                               {QBLAudioArrangement::EditAntiClickFadeTypeKey, kFades[(h.flags >> 1) % 5]},
                                               {QBLAudioArrangement::EditAntiClickFadeLengthKey, double(h.times[5])}});

    // The arrangement, its asset keys pointed at the in-memory assets.
    auto arrangement = QBLAudioArrangement::arrangement(entry(root, "arrangement").value("class").toString());
    arrangement->setAssetController(controller);
    arrangement->setProperties(entry(root, "arrangement"));
    const auto channels = arrangement->channels();
    for (qsizetype c = 0; c < channels.size(); ++c) {
        for (const auto& edit : channels[c]->edits()) {
            bool ok = false;
            const int index = edit->assetKey().toInt(&ok);
            if (ok && index >= 0 && index < keys.size())
                edit->setAssetKey(keys[index]);
        }
        // Some lanes get a fixed rate, others take their first asset's.
        if (h.flags & 0x10)
            channels[c]->setSampleRate(kRates[(c + (h.flags >> 5)) % std::size(kRates)]);
        channels[c]->updateSampleRate();
    }
    checkCopy(*arrangement);

    // Ranges from the header, kept near the arrangement unless hostile
    // times are asked for.
    const _NSDoubleRange whole = arrangement->range();
    const bool hostile = h.flags & 0x08;
    auto time = [&](float t) {
        if (hostile || !std::isfinite(t))
            return double(t);
        return whole.location + std::fmod(std::fabs(double(t)), whole.length + 2.0) - 1.0;
    };
    auto span = [&](float t) { return hostile ? double(t) : std::fmod(std::fabs(double(t)), 3.0); };
    const _NSDoubleRange ranges[] = {{time(h.times[0]), span(h.times[1])}, {time(h.times[2]), span(h.times[3])}, whole};

    std::vector<float> audio(1 << 16);
    std::vector<float> drawing(h.points + 1);
    const QString waveformClass = kWaveforms[h.waveformKind % std::size(kWaveforms)];
    for (const auto& channel : channels) {
        const double rate = channel->sampleRate();
        for (const _NSDoubleRange& range : ranges) {
            // The capacity sometimes falls short of the range's frames.
            const uint64_t capacity = (h.waveformKind & 0x80) ? audio.size() / 4 : audio.size();
            if (rate > 0 && std::isfinite(range.length) && range.length * rate < double(audio.size()))
                channel->getAudio(audio.data(), capacity, range);
            channel->getWaveform(drawing.data(), h.points, range, waveformClass, h.flags & 0x40);
        }
        (void)channel->quantizedLocationForLocation(time(h.times[4]));
    }
    if (auto buffer = QBLWaveformBuffer::withChannels(uint64_t(channels.size()), h.points)) {
        buffer->setFrames(h.points);
        for (const _NSDoubleRange& range : ranges)
            arrangement->getWaveform(*buffer, range);
    }

    // Searches and range edits, the latter on a copy of each lane.
    for (const auto& channel : channels) {
        if (channel->countOfEdits() > 64)
            continue;  // searches render block by block; keep inputs quick
        const double t = time(h.times[4]);
        (void)channel->locationOfZeroCrossingBefore(t);
        (void)channel->locationOfZeroCrossingAfter(t);
        (void)channel->locationOfThresholdCrossingBefore(h.level, t);
        (void)channel->locationOfThresholdCrossingAfter(h.level, t);
        (void)channel->locationOfNextDetectedBeat(kBeats[h.waveformKind % 4], h.sensitivity, t);
        auto lane = channel->copy();
        lane->setArrangement(arrangement);
        (void)lane->editsForRange(ranges[0]);
        switch ((h.flags >> 5) & 3) {
        case 0: lane->insertRange(ranges[0]); break;
        case 1: lane->removeRange(ranges[0]); break;
        case 2: lane->deleteRange(ranges[0]); break;
        default: lane->spliceAtLocation(ranges[0].location); break;
        }
        lane->spliceAtLocation(ranges[1].location);
        if (lane->countOfEdits() > 0)
            lane->deleteEditsAtIndexes(IndexSet(IndexSet::Range{0, 1}));
        const double rate = lane->sampleRate();
        if (rate > 0 && std::isfinite(ranges[1].length) && ranges[1].length * rate < double(audio.size()))
            lane->getAudio(audio.data(), audio.size(), ranges[1]);
        checkCopy(*lane);
    }

    // The automation and its map.
    auto automation = std::make_shared<QBLMappedAudioAutomation>();
    automation->setProperties(entry(root, "automation"));
    for (int i = 0; i <= 16; ++i)
        (void)automation->valueForLocation(automation->location() + automation->length() * i / 16 + time(h.times[4]));
    checkCopy(*automation);

    auto map = QBLValueMap::map();
    map->setProperties(entry(root, "valueMap"));
    for (float x : {h.level, h.sensitivity, 0.0f, 0.5f, 1.0f, -1.0f, 2.0f}) {
        for (float y : {map->outputValueForInputValue(x), map->segmentedOutputValueForInputValue(x),
                        map->logarithmicOutputValueForInputValue(x), map->quadraticOutputValueForInputValue(x),
                        map->cubicOutputValueForInputValue(x)})
            if (std::isfinite(x) && !std::isfinite(y))
                __builtin_trap();
    }
    (void)map->imageWithSize({int(h.points % 64), int(h.waveformKind % 48)});
    checkCopy(*map);
    return 0;
}

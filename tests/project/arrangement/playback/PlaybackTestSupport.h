#pragma once
// Fixtures of the playback generator tests: an arrangement whose samples
// name their own frame, generators wired to an open output connection, and
// fills run on command.

#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLAudioGeneratorFillQueue.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "tests/project/transport/GraphFixtures.h"

#include <QByteArray>
#include <QFile>

#include <vector>

#include <ostream>

inline std::ostream& operator<<(std::ostream& os, const _NSLongRange& r)
{
    return os << "{" << r.location << ", " << r.length << "}";
}

namespace PlaybackTest {

// Sample i of channel c: (i + 1) / 2^20, negated on odd channels; exact in
// float for every frame used here.
inline float frameValue(int64_t i, uint64_t c)
{
    const float v = float(i + 1) * (1.0f / 1048576.0f);
    return c % 2 ? -v : v;
}

// An arrangement of `channels` lanes, each one edit from 0 s playing
// `frames` frames of its own asset at `rate`.
struct Content {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<QBLAudioArrangement> arrangement = QBLAudioArrangement::arrangement();
    std::vector<std::shared_ptr<QBLAudioArrangementEdit>> edits;
    double rate;
    int64_t frames;

    Content(uint64_t channels, double sampleRate, int64_t length, float constant = 0) : rate(sampleRate), frames(length)
    {
        arrangement->setAssetController(controller);
        for (uint64_t c = 0; c < channels; ++c) {
            std::vector<float> samples(static_cast<size_t>(length));
            for (int64_t i = 0; i < length; ++i)
                samples[size_t(i)] = constant != 0 ? constant : frameValue(i, c);
            QString key;
            controller->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()),
                                                qsizetype(samples.size() * sizeof(float))),
                                     rate, &key);
            auto lane = QBLAudioArrangementChannel::channel();
            arrangement->insertObjectInChannelsAtIndex(lane, qsizetype(c));
            auto edit = QBLAudioArrangementEdit::edit();
            edit->setAssetKey(key);
            lane->insertObjectInEditsAtIndex(edit, 0);
            edit->setLocation(0);
            edit->setLength(double(length) / rate);
            edit->setAssetStart(0);
            edits.push_back(edit);
        }
    }
    float expected(int64_t frame, uint64_t c) const { return frame >= 0 && frame < frames ? frameValue(frame, c) : 0.0f; }
};

// A generator on an open output connection of the content's rate, filled
// only when the test runs the queue.
struct ArrangementRig {
    std::shared_ptr<QBLAudioStream> stream = std::make_shared<QBLAudioStream>();
    std::shared_ptr<QBLAudioArrangementAudioGenerator> generator =
        QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    std::shared_ptr<QBLAudioGeneratorFillQueue> fills = std::make_shared<QBLAudioGeneratorFillQueue>(0);
    std::shared_ptr<QBLAudioBufferList> buffer;
    QBLAudioStreamRenderInfo info;

    ArrangementRig(const Content& content, uint64_t maxFrames = 512, double seconds = 1.0)
    {
        stream->addProcessorsObject(generator);
        outlet(*stream, *generator, content.rate, uint64_t(content.arrangement->countOfChannels()), maxFrames);
        generator->setArrangement(content.arrangement);
        generator->setPlaybackBufferLength(seconds);
        generator->setFiller(fills);
        buffer = QBLAudioBufferList::withChannels(uint64_t(content.arrangement->countOfChannels()), maxFrames);
        info.setRealtime(true);
        info.setRunning(true);
    }
    // One block of n frames at `frame`.
    QBLAudioBufferList& pull(int64_t frame, uint64_t n)
    {
        buffer->setFrames(n);
        info.setSampleTime(frame);
        generator->render(*buffer, *generator->outputBus(), info);
        return *buffer;
    }
    _NSLongRange window(const char* role) const
    {
        const auto b = generator->playbackBufferForRole(QString::fromLatin1(role));
        return b ? b->window() : _NSLongRange{};
    }
};

// A 16-bit PCM WAVE of `frames` frames written without a tool (no process
// is started, which the thread sanitizer's records do not survive).
inline bool writeWave(const QString& path, uint16_t channels, uint32_t rate, uint32_t frames)
{
    QByteArray bytes;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.append(char(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { bytes.append(char(v)); bytes.append(char(v >> 8)); };
    const uint32_t data = frames * channels * 2;
    bytes.append("RIFF");
    u32(36 + data);
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(uint16_t(channels * 2));
    u16(16);
    bytes.append("data");
    u32(data);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint16_t c = 0; c < channels; ++c)
            u16(uint16_t(int16_t((int32_t(f * 37 + c * 1000) % 20000) - 10000)));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace PlaybackTest

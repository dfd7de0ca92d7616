// The analyzer head pulling a range through a small graph: its top-ten
// lists, clipped runs, beats, channel agreement, and sums checked against
// sox's statistics of sox-made files.

#include "platform/foundation/Operation.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/meters/AnalyzerAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using Signal = std::function<float(int64_t, uint64_t)>;

// A graph of two processors: a generator playing the given signal into the analyzer, which is the
// render head and so drives the pulling. Each object serves one analysis; the tests build a new
// one for each signal.
struct Analysis {
    std::shared_ptr<QBLAudioStream> stream = std::make_shared<QBLAudioStream>();
    std::shared_ptr<ProcessorTestGenerator> generator = QBLAudioProcessor::create<ProcessorTestGenerator>();
    std::shared_ptr<AnalyzerAudioProcessor> analyzer = QBLAudioProcessor::create<AnalyzerAudioProcessor>();

    Analysis(uint64_t channels, int64_t start, int64_t end, Signal signal, double rate = 44100)
    {
        generator->record = false;
        generator->signal = std::move(signal);
        stream->addProcessorsObject(generator);
        stream->addProcessorsObject(analyzer);
        // One connection joins the two: the generator's output bus feeds it and the analyzer's
        // input bus reads from it.
        auto c = std::make_shared<QBLAudioConnection>();
        stream->addConnectionsObject(c);
        stream->connectOutputBus(generator->outputBuses().at(0), c);
        stream->connectInputBus(analyzer->inputBuses().at(0), c);
        stream->setRenderHeadProcessor(analyzer);
        analyzer->setSampleRate(rate);
        analyzer->setNumberOfChannels(channels);
        // The range is half open: from 100 to 200 the last frame measured is 199.
        analyzer->setStartFrame(start);
        analyzer->setEndFrame(end);
    }
    QVariantMap run()
    {
        EXPECT_TRUE(stream->initialize());
        // start pulls the whole range before it returns, so the results can be read on the next
        // line.
        EXPECT_TRUE(stream->start());
        return analyzer->results();
    }
};

QVariantMap channel(const QVariantMap& results, int c)
{
    // An index or key that is not there gives an empty map instead of a crash, and its values then
    // read as 0.
    return results.value("channels").toList().value(c).toMap();
}

// value and location (frames at 44.1 kHz) of entry i of a top-ten list.
std::pair<float, int64_t> entry(const QVariantMap& ch, const char* list, int i)
{
    // A missing entry reads as 0 at 0, just like an unused one, so the tests check a list's size
    // separately.
    const QVariantMap e = ch.value(list).toList().value(i).toMap();
    // Locations are in seconds. Rounding after the multiplication gives the exact frame back; 120
    // / 44100 s becomes 120 again.
    return {e.value("value").toFloat(), std::llround(e.value("location").toDouble() * 44100)};
}

// A signal from a table of (frame, value); silence elsewhere.
Signal samples(std::vector<std::pair<int64_t, float>> table)
{
    // The table is copied into the closure, which outlives this call. Every channel gets the same
    // values.
    return [table](int64_t t, uint64_t) {
        for (auto [frame, value] : table)
            if (frame == t)
                return value;
        return 0.0f;
    };
}

std::vector<float> decode(const QString& path, int* channels)
{
    *channels = runToolForOutput("soxi", {"-c", path}).trimmed().toInt();
    // Raw 32-bit floats with the channels interleaved, so frame t of channel c is at t * channels
    // + c.
    const QByteArray raw = runToolForOutput("sox", {path, "-t", "f32", "-"});
    std::vector<float> out(size_t(raw.size()) / sizeof(float));
    // Copied rather than cast in place, so nothing depends on how the byte array is aligned.
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

}  // namespace

TEST(Analyzer, ClipsAndTopTenLists)
{
    // Exactly +-1 is no clip, 1.0000001 is; a run still open at the end counts
    // but is not listed; three positives still give ten entries; equal values
    // go below those kept.
    Analysis a(1, 100, 200,
               samples({{110, 1.0f}, {111, -1.0f}, {120, 1.0000001f}, {121, 1.5f}, {130, 0.25f}, {140, 0.25f},
                        {150, -0.5f}, {198, 2.0f}, {199, 2.0f}}));
    const QVariantMap r = a.run();
    const QVariantMap ch = channel(r, 0);
    // The runs are frames 120 to 121 and 198 to 199.
    EXPECT_EQ(ch.value("totalClipEvents").toULongLong(), 2u);
    const QVariantList clips = ch.value("clipEvents").toList();
    ASSERT_EQ(clips.size(), 1);
    EXPECT_EQ(std::llround(clips[0].toMap().value("location").toDouble() * 44100), 120);
    EXPECT_EQ(std::llround(clips[0].toMap().value("length").toDouble() * 44100), 2);

    const QVariantList positives = ch.value("positiveMaximums").toList();
    ASSERT_EQ(positives.size(), 10);
    EXPECT_EQ(entry(ch, "positiveMaximums", 0), std::make_pair(2.0f, int64_t(198)));  // first of equals stays on top
    EXPECT_EQ(entry(ch, "positiveMaximums", 1), std::make_pair(2.0f, int64_t(199)));
    // Ranks 2 and 3 are 1.5 at 121 and 1.0000001 at 120, which puts the sample of exactly 1 fifth.
    EXPECT_EQ(entry(ch, "positiveMaximums", 4), std::make_pair(1.0f, int64_t(110)));
    EXPECT_EQ(entry(ch, "positiveMaximums", 5), std::make_pair(0.25f, int64_t(130)));
    EXPECT_EQ(entry(ch, "positiveMaximums", 6), std::make_pair(0.25f, int64_t(140)));
    // Seven samples are positive, so the entries from index 7 on are unused.
    EXPECT_EQ(entry(ch, "positiveMaximums", 7), std::make_pair(0.0f, int64_t(0)));
    EXPECT_EQ(entry(ch, "negativeMaximums", 0), std::make_pair(-1.0f, int64_t(111)));
    EXPECT_EQ(entry(ch, "negativeMaximums", 1), std::make_pair(-0.5f, int64_t(150)));
    EXPECT_EQ(entry(ch, "negativeMaximums", 2), std::make_pair(0.0f, int64_t(0)));
    // This list ranks by magnitude over both signs: two samples of 2.0 come before the 1.5.
    EXPECT_EQ(entry(ch, "peaks", 2), std::make_pair(1.5f, int64_t(121)));
    EXPECT_FLOAT_EQ(r.value("peak").toFloat(), 2.0f);
    // From the highest sample to the lowest: 2.0 - (-1.0).
    EXPECT_FLOAT_EQ(r.value("peakToPeak").toFloat(), 3.0f);
    // One channel has no other to be compared with.
    EXPECT_FALSE(r.contains("difference"));

    // Three positive samples: seven of the ten entries are 0 at 0.
    const QVariantMap three = channel(Analysis(1, 0, 50, samples({{3, 0.1f}, {4, 0.3f}, {5, 0.2f}})).run(), 0);
    const QVariantList list = three.value("positiveMaximums").toList();
    ASSERT_EQ(list.size(), 10);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(entry(three, "positiveMaximums", i), std::make_pair(0.0f, int64_t(0)));
}

TEST(Analyzer, Beats)
{
    // Sensitivity 0.5 at 44.1 kHz: a beat starts at a sample >= 0.0224 and
    // ends 3308 frames after the first sample <= 0.0158 that is not undone.
    const Signal burst = [](int64_t t, uint64_t) {
        if (t >= 1000 && t < 2000)
            return 0.5f;  // beat
        if (t == 2500)
            return 0.03f;  // above the threshold while releasing: the quiet restarts
        if (t >= 10000)
            return 0.5f;  // still sounding at the end
        return 0.0f;
    };
    const QVariantMap ch = channel(Analysis(1, 0, 12000, burst).run(), 0);
    const QVariantList beats = ch.value("beats").toList();
    ASSERT_EQ(beats.size(), 2);
    const auto frames = [](const QVariant& v, const char* key) {
        return std::llround(v.toMap().value(key).toDouble() * 44100);
    };
    // Frame 1000 is the first sample over the start threshold.
    EXPECT_EQ(frames(beats[0], "location"), 1000);
    // Quiet first begins at 2000 and would end the beat at 5308, but the 0.03 at 2500 is above the
    // release level and undoes it. Counting starts again at 2501, so the beat ends at 5809 and is
    // 4809 frames long.
    EXPECT_EQ(frames(beats[0], "length"), 2501 + 3308 - 1000);
    EXPECT_EQ(frames(beats[1], "location"), 10000);
    EXPECT_EQ(frames(beats[1], "length"), 2000);  // closed at the end frame
}

TEST(Analyzer, DifferenceAndEmptyRange)
{
    struct Case {
        const char* name;
        uint64_t channels;
        Signal signal;
        bool hasDifference;
        float difference;
    };
    // The phase of 0.1 keeps frame 0 away from zero, so the channels agree on a real value from
    // the start.
    const Signal same = [](int64_t t, uint64_t) { return float(std::sin(0.01 * double(t) + 0.1)); };
    // The added 0.001 keeps frame 0 from being zero, where a sample and its negative could not be
    // told apart.
    const Signal inverted = [](int64_t t, uint64_t c) {
        const float x = float(std::sin(0.01 * double(t)) + 0.001);
        return c == 0 ? x : -x;
    };
    // The left is constant and the right alternates in sign, so of 4000 frames half agree in sign
    // and half oppose.
    const Signal half = [](int64_t t, uint64_t c) { return c == 0 ? 1.0f : (t % 2 ? 1.0f : -1.0f) * 0.5f; };
    const Case cases[] = {
        {"identical", 2, same, true, 0.0f},
        {"inverted", 2, inverted, true, -0.0f},
        {"balanced", 2, half, true, 100.0f},
        {"mono", 1, same, false, 0},
        {"three", 3, same, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap r = Analysis(c.channels, 0, 4000, c.signal).run();
        // Only two channels give a difference; with one or three the key itself is absent, not
        // zero.
        ASSERT_EQ(r.contains("difference"), c.hasDifference);
        if (c.hasDifference) {
            EXPECT_EQ(r.value("difference").toFloat(), c.difference);
            // 0.0 and -0.0 compare equal, so the check above cannot tell identical channels from
            // inverted ones. Only the sign bit does.
            EXPECT_EQ(std::signbit(r.value("difference").toFloat()), std::signbit(c.difference));
        }
    }

    // An empty range measures nothing: zeros, no "difference".
    Analysis empty(2, 500, 500, same);
    const QVariantMap r = empty.run();
    // No frames means a length of zero to divide by; progress must still be 0 and not NaN.
    EXPECT_EQ(empty.analyzer->progress(), 0.0f);
    // NaN equals nothing, so this also catches a ratio such as the crest factor taken as 0 / 0.
    for (const char* key : {"rms", "dcOffset", "average", "formFactor", "crestFactor", "peak"})
        EXPECT_EQ(r.value(key).toDouble(), 0.0) << key;
    EXPECT_FALSE(r.contains("difference"));
}

TEST(Analyzer, CancelStopsWithoutError)
{
    auto job = std::make_shared<Operation>();
    Analysis a(2, 0, 44100 * 10, [](int64_t t, uint64_t) { return float(t % 100) / 100.0f; });
    a.analyzer->setOperation(job);
    // Cancelled before the stream starts, so the analyzer meets the cancellation at its first
    // chance.
    job->cancel();
    ASSERT_TRUE(a.stream->initialize());
    QBLErrorRef error;
    // Cancelling shows as a false return with the error left unset, which tells it apart from a
    // failure.
    EXPECT_FALSE(a.stream->start(&error));
    EXPECT_FALSE(error);
    // One block of 512 frames out of 441000 was pulled before the analyzer stopped.
    EXPECT_EQ(a.analyzer->progress(), 512.0f / (44100 * 10));
}

TEST(Analyzer, AgreesWithSoxStatistics)
{
    QTemporaryDir dir;
    const QString mix = dir.filePath("mix.wav");
    // -R makes the noise the same on every run. The two synth types go to the two channels in
    // turn, and the 0.03 shift gives a mean well away from zero for dcOffset to match.
    ASSERT_EQ(runTool("/usr/bin/sox", {"-V1", "-R", "-n", "-r", "44100", "-c", "2", mix, "synth", "2", "sine", "440", "pinknoise",
                                       "gain", "-8", "dcshift", "0.03"}),
              0);
    int channels = 0;
    const std::vector<float> data = decode(mix, &channels);
    ASSERT_EQ(channels, 2);
    const int64_t frames = int64_t(data.size()) / 2;
    const QVariantMap r =
        Analysis(2, 0, frames, [&](int64_t t, uint64_t c) { return data[size_t(t) * 2 + c]; }).run();

    int code = -1;
    // sox prints stat's table on standard error, so the shell joins that to the output read here.
    const QString stat = QString::fromUtf8(
        runToolForOutput("/bin/sh", {"-c", "sox '" + mix + "' -n stat 2>&1"}, &code));
    ASSERT_EQ(code, 0);
    const auto field = [&](const char* name) {
        // The runs of spaces inside the names passed in must match sox's table exactly, since they
        // are part of the pattern.
        const QRegularExpression re(QString(name) + R"(:\s+(-?[0-9.]+))");
        return re.match(stat).captured(1);
    };
    // Rounds our value to as many decimals as sox printed: a reference of 0.030000 has 8
    // characters with the point at index 1, which leaves 6.
    const auto printed = [](double value, const QString& reference) {
        return QString::number(value, 'f', int(reference.size() - reference.indexOf('.') - 1));
    };
    EXPECT_EQ(printed(r.value("rms").toDouble(), field("RMS     amplitude")), field("RMS     amplitude"));
    EXPECT_EQ(printed(r.value("dcOffset").toDouble(), field("Mean    amplitude")), field("Mean    amplitude"));
    EXPECT_EQ(printed(r.value("average").toDouble(), field("Mean    norm")), field("Mean    norm"));
    // sox gives one figure for the whole file, while our lists are per channel, so the channels
    // are combined first.
    const float positive = std::max(entry(channel(r, 0), "positiveMaximums", 0).first,
                                    entry(channel(r, 1), "positiveMaximums", 0).first);
    const float negative = std::min(entry(channel(r, 0), "negativeMaximums", 0).first,
                                    entry(channel(r, 1), "negativeMaximums", 0).first);
    EXPECT_EQ(printed(positive, field("Maximum amplitude")), field("Maximum amplitude"));
    EXPECT_EQ(printed(negative, field("Minimum amplitude")), field("Minimum amplitude"));

    // A click spliced between silences, raised 1.5 times: its first full
    // sample is the peak and its whole half-period one clipped run.
    const QString silence = dir.filePath("silence.wav"), click = dir.filePath("click.wav"),
                  spliced = dir.filePath("spliced.wav");
    ASSERT_EQ(runTool("/usr/bin/sox", {"-n", "-r", "44100", "-c", "1", silence, "trim", "0", "0.25"}), 0);
    // 0.0005 s is about 22 samples, half a period at 1000 Hz, so the click stays on one side of
    // zero. The gain drives it to full scale.
    ASSERT_EQ(runTool("/usr/bin/sox", {"-V1", "-n", "-r", "44100", "-c", "1", click, "synth", "0.0005", "square", "1000",
                                       "gain", "10"}),
              0);
    // Several inputs are joined end to end, the silence being used twice.
    ASSERT_EQ(runTool("/usr/bin/sox", {silence, click, silence, spliced}), 0);
    const std::vector<float> clickData = decode(spliced, &channels);
    int64_t first = -1, length = 0, loudest = 0;
    for (size_t i = 0; i < clickData.size(); ++i) {
        // The analyzer's own rule: strictly above 1. Counting every such sample gives the run's
        // length, as the click is the only sound.
        if (clickData[i] * 1.5f > 1.0f) {
            if (first < 0)
                first = int64_t(i);
            ++length;
        }
        // The strict comparison keeps the first of equal samples, as the analyzer's lists do.
        if (clickData[i] > clickData[size_t(loudest)])
            loudest = int64_t(i);
    }
    ASSERT_EQ(first, 11025);  // the first silence is 0.25 s
    const QVariantMap c = channel(
        Analysis(1, 0, int64_t(clickData.size()), [&](int64_t t, uint64_t) { return 1.5f * clickData[size_t(t)]; })
            .run(),
        0);
    // The expected peak is the same float product that the signal computes, so it can be compared
    // exactly.
    EXPECT_EQ(entry(c, "peaks", 0), std::make_pair(1.5f * clickData[size_t(loudest)], loudest));
    EXPECT_EQ(c.value("totalClipEvents").toULongLong(), 1u);
    const QVariantMap event = c.value("clipEvents").toList().value(0).toMap();
    EXPECT_EQ(std::llround(event.value("location").toDouble() * 44100), first);
    EXPECT_EQ(std::llround(event.value("length").toDouble() * 44100), length);
}

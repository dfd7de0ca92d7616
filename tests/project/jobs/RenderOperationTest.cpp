// The render job against the files it writes, read back by sox, flac and
// ffprobe, and against the writer settings its instructions make.

#include "project/core/QBLAudioStream.h"
#include "project/document/DocumentPackage.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "project/files/QBLAudioFileDDPContent.h"
#include "project/files/QBLAudioFileReader.h"
#include "project/files/QBLAudioFileWriterAudioProcessor.h"
#include "project/files/QBLAudioLabel.h"
#include "project/jobs/JobGraph.h"
#include "project/jobs/RenderOperation.h"
#include "platform/foundation/OperationQueue.h"

#include "RenderTestSupport.h"

#include "project/document/DocumentPackage.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <tuple>

using namespace RenderTest;

namespace {

// The writer is found by its identifier in the stream of the prepared graph. The result is null
// when the job has no graph or the processor found is of another type, so callers assert it first.
std::shared_ptr<QBLAudioFileWriterAudioProcessor> writerOf(const RenderOperation& job)
{
    const auto graph = job.graph();
    return graph ? std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(
                       graph->stream()->processorWithIdentifier(QStringLiteral("writer")))
                 : nullptr;
}

QString path(const QUrl& url) { return url.toLocalFile(); }

// Location and length are in seconds. An empty name is not set at all, which leaves the label as
// its type made it.
LabelPtr label(const QString& type, double location, double length, const QString& name = {})
{
    auto l = Label::labelOfType(type);
    l->setLocation(location);
    l->setLength(length);
    if (!name.isEmpty())
        l->setValueForKey(QStringLiteral("name"), name);
    return l;
}

}  // namespace

TEST(RenderOperation, TwentyFourBitWaveIsTheFloatRenderQuantized)
{
    Package package;
    package.addLayer({sine(440, 0.5f), sine(660, 0.25f)}, 44100, 1.0);
    // Both renders use the same package and rate and differ only in sample format, so the float
    // file can serve as the exact source of the integer one.
    const auto floats = render(package, waveInstructions(48000, 32, true));
    const auto ints = render(package, waveInstructions(48000, 24, false));
    ASSERT_FALSE(floats->error()) << qPrintable(floats->error()->localizedDescription());
    ASSERT_FALSE(ints->error());
    ASSERT_EQ(floats->resultURLs().size(), 1);
    EXPECT_EQ(QFileInfo(path(floats->resultURLs()[0])).fileName(), floats->filename() + ".wav");
    EXPECT_NE(floats->filename(), ints->filename());
    EXPECT_EQ(floats->filename(), floats->filename().toUpper());
    const auto f = waveFloats(path(floats->resultURLs()[0]));
    const auto i = soxIntegers(path(ints->resultURLs()[0]));
    // One second at 48000 with two interleaved channels gives 96000 samples.
    ASSERT_EQ(f.size(), size_t(2 * 48000));
    ASSERT_EQ(i.size(), f.size());
    size_t wrong = 0, firstWrong = 0;
    float peak = 0;
    for (size_t k = 0; k < f.size(); ++k) {
        // The peak guards against an empty success: two silent files would agree in every sample,
        // but a sine of level 0.5 has to get above 0.4.
        peak = std::max(peak, std::abs(f[k]));
        // Nearest, ties to even, as the writer rounds.
        const double scaled = std::clamp(std::nearbyint(double(f[k]) * 8388608.0), -8388608.0, 8388607.0);
        // sox hands out 32-bit integers with the 24-bit sample in the upper bits, hence the factor
        // 256: 0.5 scales to 4194304 and is read as 1073741824. A full-scale 1.0 would scale to
        // 8388608 and is clamped to 8388607. The increment in the condition makes firstWrong keep
        // the first mismatch only.
        if (int64_t(i[k]) != int64_t(scaled) * 256 && !wrong++)
            firstWrong = k;
    }
    EXPECT_GT(peak, 0.4f);
    EXPECT_EQ(wrong, 0u) << "first at " << firstWrong << ": " << f[firstWrong] << " became " << i[firstWrong] / 256;
    EXPECT_TRUE(package.leftovers().isEmpty()) << qPrintable(package.leftovers().join(' '));
    EXPECT_EQ(package.renders().size(), 2);
}

// A 64-bit float file holds the float render's samples, widened.
TEST(RenderOperation, SixtyFourBitFloatWaveHoldsTheFloatRender)
{
    Package package;
    package.addLayer({sine(440, 0.5f), sine(660, 0.25f)}, 44100, 1.0);
    const auto floats = render(package, waveInstructions(48000, 32, true));
    // Same package and rate as the float render, so the wider file has no other source of
    // difference than its sample format.
    const auto doubles = render(package, waveInstructions(48000, 64, true));
    ASSERT_FALSE(floats->error());
    ASSERT_FALSE(doubles->error()) << qPrintable(doubles->error()->localizedDescription());
    const QString file = path(doubles->resultURLs().value(0));
    int code = -1;
    const QString info = QString::fromUtf8(runToolForOutput("sndfile-info", {file}, &code, {}, true));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(info.contains("WAVE_FORMAT_IEEE_FLOAT")) << qPrintable(info);
    EXPECT_TRUE(info.contains(QRegularExpression("Bit Width\\s*: 64"))) << qPrintable(info);
    EXPECT_TRUE(info.contains(QRegularExpression("frames\\s*: 48000"))) << qPrintable(info);   // the fact chunk
    EXPECT_FALSE(info.contains("**")) << qPrintable(info);
    const QString probe = QString::fromUtf8(runToolForOutput(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,bits_per_sample", "-of", "default=nw=1", file}));
    EXPECT_EQ(probe, "codec_name=pcm_f64le\nbits_per_sample=64\n");
    EXPECT_EQ(runToolForOutput("soxi", {"-b", file}).trimmed(), "64");
    // ffmpeg widens both to doubles: each sample the same.
    const auto asDoubles = [](const QString& f) {
        const QByteArray raw = runToolForOutput("ffmpeg", {"-nostdin", "-v", "error", "-i", f, "-f", "f64le", "-"});
        // The raw output has no header, so its size divided by 8 is the number of samples. The
        // bytes are copied into the vector instead of being read in place, which avoids relying on
        // the array's alignment.
        std::vector<double> samples(size_t(raw.size()) / sizeof(double));
        std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(double));
        return samples;
    };
    const auto wide = asDoubles(file);
    const auto narrow = asDoubles(path(floats->resultURLs().value(0)));
    // Checked before the comparison, because two empty vectors would also be equal.
    ASSERT_EQ(wide.size(), size_t(2 * 48000));
    EXPECT_TRUE(wide == narrow);
}

TEST(RenderOperation, ARangeThroughAConverterIsThatSliceOfTheWholeRender)
{
    Package package;
    package.addLayer({sine(440, 0.5f), sine(5123, 0.3f)}, 48000, 7.0);
    // A null filter type means the instruction is left out altogether, as for the Apple converter,
    // rather than passed as an empty text.
    const struct {
        const char* converter;
        const char* filterType;
    } converters[] = {{"Apple Standard", nullptr}, {"Tellvane SRC", "linearPhase"}, {"Tellvane SRC", "minimumPhase"}};
    for (const auto& c : converters) {
        // The layer is at 48000 and the render at 44100, so every sample has to come out of the
        // converter under test.
        QVariantMap instructions = waveInstructions(44100, 32, true);
        instructions.insert("converter", c.converter);
        if (c.filterType)
            instructions.insert("filterType", c.filterType);
        // The whole render has to come first, while the instructions still have no start and end.
        const auto whole = render(package, instructions);
        ASSERT_FALSE(whole->error()) << qPrintable(whole->error()->localizedDescription());
        const auto all = waveFloats(path(whole->resultURLs().value(0)));
        ASSERT_EQ(all.size(), size_t(2 * 7 * 44100));
        // From a frame where both rates meet (4.5 s) and from the frame after.
        for (const int64_t first : {int64_t(198450), int64_t(198451)}) {
            SCOPED_TRACE(testing::Message() << c.converter << " " << (c.filterType ? c.filterType : "") << " from " << first);
            const int64_t frames = 44100;
            // 198450 / 44100 is 4.5 s, which is source frame 216000 exactly. The next frame,
            // 198451, falls on source frame 216001.088, between two samples, so a range render
            // that starts its converter at a whole source frame would differ from the whole render
            // here.
            instructions.insert("start", double(first) / 44100);
            instructions.insert("end", double(first + frames) / 44100);
            const auto part = render(package, instructions);
            ASSERT_FALSE(part->error()) << qPrintable(part->error()->localizedDescription());
            const auto range = waveFloats(path(part->resultURLs().value(0)));
            ASSERT_EQ(range.size(), size_t(2 * frames));
            size_t differing = 0, firstDiffering = 0;
            // The range's first sample belongs at 2 x first in the whole render, as both files are
            // interleaved stereo. Halving k turns the sample index back into a frame for the
            // message.
            for (size_t k = 0; k < range.size(); ++k)
                if (range[k] != all[size_t(2 * first) + k] && !differing++)
                    firstDiffering = k / 2;
            EXPECT_EQ(differing, 0u) << "first at frame " << firstDiffering;
        }
        instructions.remove("start");
        instructions.remove("end");
    }
}

TEST(RenderOperation, SampleFilesRenderAsTheSumOfTheirFramesAcrossBlocks)
{
    // Sample files read block by block from several places in turn: two
    // layers play one file from different points, an edit starts between
    // block edges, and a reversed edit reads its file backwards. Every sum is
    // exact, so the render equals the frames' sum sample for sample.
    Package package;
    const double rate = 48000;
    // 96077 frames is not a multiple of 256, so with blocks of that size the last one holds only
    // 77 frames.
    const int64_t frames = 2 * 48000 + 77;
    // Each value is a whole number from -4095 to 4095 over 65536, so the sum of two is exact in a
    // float. File 0 at frame 1 gives 23757 % 8191 - 4095 = 3280, or about 0.05. The factors 3, 5
    // and 7 give each file its own sequence, so a mixed-up file shows. The product passes 32 bits
    // for late frames, so k has to stay 64-bit.
    auto value = [](int file, int64_t k) { return float((k * (2 * file + 3) * 7919) % 8191 - 4095) / 65536.0f; };
    QStringList keys;
    for (int f = 0; f < 3; ++f) {
        std::vector<float> samples(static_cast<size_t>(frames));
        for (int64_t k = 0; k < frames; ++k)
            samples[size_t(k)] = value(f, k);
        const QString key = QStringLiteral("sample%1").arg(f);
        // The file is bare samples of 4 bytes each, without a header. That is why rate, bit depth
        // and channel count have to be given when the asset is added below.
        ASSERT_TRUE(writeFile(package.assetsPath(key),
                              QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(frames * 4))));
        ASSERT_TRUE(package.document->controller->addAssetAtURL(QUrl::fromLocalFile(package.assetsPath(key)), rate, 32,
                                                                true, 1, nullptr));
        keys.append(key);
    }
    struct Play {
        int file;
        // All three are in frames: at is the place on the timeline, from the first frame used in
        // the file. The reversed edit starts at 300 and runs 95677 frames to 95977, and the other
        // shifted edit ends at 67078, so neither reaches past the first layer's 96077 and the
        // render's length is set by that layer.
        int64_t at, from, length;
        bool reversed;
    };
    // Per layer, the left and the right channel's edit.
    const Play layers[][2] = {{{0, 0, 0, frames, false}, {1, 0, 0, frames, false}},
                              {{0, 1001, 30000, frames - 30000, false}, {2, 300, 5, frames - 400, true}}};
    package.workspace->setNumberOfChannels(2);
    for (const auto& plays : layers) {
        auto layer = Layer::layer();
        QList<ChannelPtr> channels;
        for (int c = 0; c < 2; ++c) {
            auto edit = Edit::edit();
            edit->setAssetKey(keys[plays[c].file]);
            // Frames become seconds here, and 1001 / 48000 has no exact binary form. The render
            // has to come back to frame 1001 exactly, or the comparison below is off by one
            // throughout the edit.
            edit->setLocation(double(plays[c].at) / rate);
            edit->setAssetStart(double(plays[c].from) / rate);
            edit->setLength(double(plays[c].length) / rate);
            edit->setReversed(plays[c].reversed);
            auto channel = Channel::channel();
            channel->insertEdits({edit}, IndexSet(0));
            // The first edit of each pair goes to the left output and the second to the right,
            // which lets the check below take its plays by channel number.
            channel->setOutputChannelIndexes({c});
            channels.append(channel);
        }
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
        // The edits name their files only by key, so the arrangement is given the controller that
        // the assets were added to.
        layer->arrangement()->setAssetController(package.document->controller);
        package.workspace->insertLayers({layer}, IndexSet(package.workspace->countOfLayers()));
    }
    const auto job = render(package, waveInstructions(rate, 32, true));
    ASSERT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
    const auto rendered = waveFloats(path(job->resultURLs().value(0)));
    ASSERT_EQ(rendered.size(), size_t(2 * frames));
    size_t differing = 0, firstDiffering = 0;
    for (int64_t k = 0; k < frames; ++k)
        for (int c = 0; c < 2; ++c) {
            float sum = 0;
            for (const auto& plays : layers) {
                const Play& p = plays[c];
                // j is the position inside the edit, and outside its length the edit adds nothing.
                // A reversed edit counts down from its end: at frame 300 the last edit in the
                // table has j = 0 and plays file frame 5 + 95677 - 1 = 95681, and its last frame
                // plays file frame 5.
                const int64_t j = k - p.at;
                if (j >= 0 && j < p.length)
                    sum += value(p.file, p.from + (p.reversed ? p.length - 1 - j : j));
            }
            if (rendered[size_t(2 * k + c)] != sum && !differing++)
                firstDiffering = size_t(k);
        }
    EXPECT_EQ(differing, 0u) << "first at frame " << firstDiffering;
}

TEST(RenderOperation, InstructionsMakeTheWriterSettings)
{
    Package package;
    auto layer = package.addLayer({sine(440, 0.5f), sine(660, 0.5f)}, 44100, 4.0);
    layer->insertLabels({label("track", 2.006, 1.0, "One")}, IndexSet(0));
    // Each case adds its extra instructions to a common base, and its check then looks at the
    // writer that the prepared graph holds.
    struct Case {
        const char* name;
        QVariantMap extra;
        std::function<void(const QBLAudioFileWriterAudioProcessor&)> check;
    };
    // Several cases pin down when an instruction is dropped. FLAC's precision alone gives no
    // properties, but with mid-side encoding all four entries arrive. For Vorbis a quality goes to
    // the writer itself and the method is ignored, while without a quality the method and the five
    // rate settings all arrive.
    const std::vector<Case> cases = {
        {"bitrate and tail level", {{"bitrate", 320}, {"minimumTailLevel", -80.0}},
         [](const auto& w) {
             // The instruction counts in thousands, the writer in single bits per second.
             EXPECT_EQ(w.bitrate(), 320000u);
             // The level is given in decibels and kept as a linear gain: -80 dB is 10^(-80 / 20) =
             // 0.0001.
             EXPECT_NEAR(w.minimumTailLevel(), 0.0001f, 1e-9f);
             EXPECT_EQ(w.renderFrames(), 256u);
             EXPECT_DOUBLE_EQ(w.range().location, 0);
             EXPECT_DOUBLE_EQ(w.range().length, 4.0);
         }},
        {"mp3 cbr", {{"format", "MP3 Audio File"}, {"vbr", false}, {"jointStereo", true}},
         [](const auto& w) {
             EXPECT_EQ(w.fileContentProperties(), (QVariantMap{{"method", "cbr"}, {"useJointStereo", true}}));
         }},
        {"mp3 vbr", {{"format", "MP3 Audio File"}, {"vbr", true}},
         [](const auto& w) { EXPECT_EQ(w.fileContentProperties(), (QVariantMap{{"method", "vbr"}, {"useJointStereo", false}})); }},
        {"vorbis quality", {{"format", "Ogg Vorbis Audio File"}, {"quality", 0.5}, {"method", "abr"}},
         [](const auto& w) {
             EXPECT_TRUE(w.fileContentProperties().isEmpty());
             EXPECT_FLOAT_EQ(w.quality(), 0.5f);
         }},
        {"vorbis rates",
         {{"format", "Ogg Vorbis Audio File"}, {"method", "abr"}, {"targetBitRate", 128}, {"lowpassFilter", 18},
          {"impulseBias", 0.1}, {"minimumBitRate", 64}, {"maximumBitRate", 192}},
         [](const auto& w) { EXPECT_EQ(w.fileContentProperties().size(), 6); }},
        {"flac plain", {{"format", "FLAC Audio File"}, {"qlpPrecision", 12}},
         [](const auto& w) { EXPECT_TRUE(w.fileContentProperties().isEmpty()); }},
        {"flac mid-side",
         {{"format", "FLAC Audio File"}, {"midSideEncoding", true}, {"qlpPrecision", 12}, {"orderModels", 1},
          {"maxOrder", 8}},
         [](const auto& w) { EXPECT_EQ(w.fileContentProperties().size(), 4); }},
        {"ddp sectors", {{"format", "DDP"}, {"sampleRate", 44100.0}, {"bitDepth", 16}, {"md5Method", "none"}},
         [](const auto& w) {
             // round(2.006 x 75) = round(150.45) = 150 sectors = 2.0 s.
             EXPECT_DOUBLE_EQ(w.range().location, 2.0);
             // One block is one sector: 44100 / 75 = 588 frames.
             EXPECT_EQ(w.renderFrames(), 588u);
             EXPECT_EQ(w.fileContentProperties(), (QVariantMap{{"md5Method", "none"}}));
             ASSERT_EQ(w.countOfLabels(), 1);
             // The label moves onto the grid with it.
             EXPECT_DOUBLE_EQ(w.objectInLabelsAtIndex(0)->location(), 0.0);
             // The length of 1.0 s is 75 whole sectors, so moving to the grid leaves it as it was.
             EXPECT_DOUBLE_EQ(w.objectInLabelsAtIndex(0)->length(), 1.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap instructions = waveInstructions(44100, 24, false);
        // Extras replace base entries of the same name, so the DDP case gets its 16 bits in place
        // of the 24 set above.
        instructions.insert(c.extra);
        // The job is prepared but not started: the settings are complete at that point, and the
        // last check relies on no file having been placed.
        const auto job = prepared(package, instructions);
        ASSERT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
        const auto writer = writerOf(*job);
        ASSERT_TRUE(writer);
        c.check(*writer);
    }
    EXPECT_TRUE(package.renders().isEmpty());
}

TEST(RenderOperation, SchemesNameOneFilePerChannel)
{
    Package package;
    package.addLayer({sine(440, 0.5f), sine(660, 0.25f)}, 48000, 0.5);
    QVariantMap instructions = waveInstructions(48000, 32, true);
    // The parts between slashes are filled in for each channel, the rest is kept and the result
    // follows the job's file name: the first channel gives ".L.wav", the second ".R.wav".
    instructions.insert("schemeExpression", "./abbr/./ext/");
    const auto split = render(package, instructions);
    ASSERT_FALSE(split->error()) << qPrintable(split->error()->localizedDescription());
    // The same layer rendered without a scheme is the reference: each split file has to hold one
    // side of it.
    const auto whole = render(package, waveInstructions(48000, 32, true));
    ASSERT_EQ(split->resultURLs().size(), 2);
    EXPECT_EQ(QFileInfo(path(split->resultURLs()[0])).fileName(), split->filename() + ".L.wav");
    EXPECT_EQ(QFileInfo(path(split->resultURLs()[1])).fileName(), split->filename() + ".R.wav");
    const auto stereo = waveFloats(path(whole->resultURLs()[0]));
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(soxChannels(path(split->resultURLs()[c])), 1);
        const auto mono = waveFloats(path(split->resultURLs()[c]));
        // Each mono file has half the samples of the stereo file, and channel c's frame k is found
        // there at 2k + c.
        ASSERT_EQ(mono.size() * 2, stereo.size());
        size_t wrong = 0;
        for (size_t k = 0; k < mono.size(); ++k)
            wrong += mono[k] != stereo[2 * k + size_t(c)];
        EXPECT_EQ(wrong, 0u) << c;
    }
    // Without "/abbr/" both passes want one name: the second takes the
    // next free one, and each is listed once.
    instructions.insert("schemeExpression", "-mix./ext/");
    const auto same = render(package, instructions);
    ASSERT_FALSE(same->error());
    ASSERT_EQ(same->resultURLs().size(), 2);
    EXPECT_EQ(QFileInfo(path(same->resultURLs()[0])).fileName(), same->filename() + "-mix.wav");
    EXPECT_EQ(QFileInfo(path(same->resultURLs()[1])).fileName(), same->filename() + "-mix-1.wav");
    // Each placed file was noted in the package's record before it was there.
    EXPECT_EQ(DocumentPackage::recordedStems(package.packagePath(), DocumentPackage::JobFolder::Renders),
              (QSet<QString>{whole->filename(), split->filename(), same->filename()}));
    // A scheme that names a path is refused before any file exists.
    const int before = package.renders().size();
    for (const char* scheme : {"/../../x./ext/", "/x./ext/"}) {
        instructions.insert("schemeExpression", scheme);
        const auto refused = render(package, instructions);
        ASSERT_TRUE(refused->error()) << scheme;
        EXPECT_EQ(refused->error()->code(), RenderOperation::BadScheme);
    }
    EXPECT_EQ(package.renders().size(), before);
    EXPECT_TRUE(package.leftovers().isEmpty());
    EXPECT_TRUE(QDir(package.dir.path()).entryList({"x*"}).isEmpty());
}

TEST(RenderOperation, BadInstructionsAndFailuresLeaveNothing)
{
    Package package;
    package.addLayer({sine(440, 0.5f)}, 48000, 2.0);
    // The code is a plain int because the cases do not all end in one of the render operation's
    // own codes: the unknown format expects a bare 1.
    struct Case {
        const char* name;
        QVariantMap extra;
        int code;
    };
    // The NaN case matters apart from the reversed range: every ordering comparison with NaN is
    // false, so a test for an end before the start would let it through.
    const std::vector<Case> cases = {
        {"zero rate", {{"sampleRate", 0.0}}, RenderOperation::BadSampleRate},
        {"infinite rate", {{"sampleRate", qInf()}}, RenderOperation::BadSampleRate},
        {"start after end", {{"start", 1.5}, {"end", 1.0}}, RenderOperation::BadRange},
        {"NaN end", {{"end", qQNaN()}}, RenderOperation::BadRange},
        {"unknown format", {{"format", "Nonsense File"}}, 1},
    };
    for (const Case& c : cases) {
        QVariantMap instructions = waveInstructions(48000, 24, false);
        instructions.insert(c.extra);
        const auto job = render(package, instructions);
        ASSERT_TRUE(job->error()) << c.name;
        EXPECT_EQ(job->error()->code(), c.code) << c.name;
        EXPECT_TRUE(job->resultURLs().isEmpty()) << c.name;
    }
    // No layer with channels: no channel count.
    Package none;
    // A package without layers leaves nothing to take a channel count from, and the job has to
    // report that rather than write a file with no channels.
    EXPECT_EQ(render(none, waveInstructions(48000, 24, false))->error()->code(), RenderOperation::BadChannelCount);
    // A scheme render whose second placement fails takes the first file
    // away too: "renders" is a file.
    writeFile(package.rendersPath(), "not a folder");
    QVariantMap instructions = waveInstructions(48000, 24, false);
    // A plain file stands where the renders folder belongs, so finished audio cannot be placed.
    // The instructions are valid, which means that the failure comes from the placement.
    const auto blocked = render(package, instructions);
    ASSERT_TRUE(blocked->error());
    EXPECT_TRUE(blocked->resultURLs().isEmpty());
    EXPECT_TRUE(package.leftovers().isEmpty()) << qPrintable(package.leftovers().join(' '));
    // One of the two entries is the blocking file itself. Hidden entries are listed as well, so a
    // working file left under a hidden name would raise the count.
    EXPECT_EQ(QDir(package.packagePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

TEST(RenderOperation, CancelledJobsLeaveNothing)
{
    Package package;
    package.addLayer({sine(440, 0.5f), sine(660, 0.5f)}, 44100, 30.0);
    // Cancelled while queued: no graph runs, no file.
    auto queued = prepared(package, waveInstructions(48000, 24, false));
    queued->cancel();
    // Starting the cancelled job by hand shows that it ends without doing any work. Draining then
    // delivers what its end may have sent to the main thread, before the checks look at the
    // result.
    queued->start();
    drainMainThread();
    // A job cancelled before it starts has no error, unlike the one below that is stopped while
    // writing and ends with code 3072.
    EXPECT_FALSE(queued->error());
    EXPECT_TRUE(queued->resultURLs().isEmpty());
    // Cancelled mid-render, in the second pass of a scheme render.
    QVariantMap instructions = waveInstructions(48000, 24, false);
    instructions.insert("schemeExpression", "./abbr/./ext/");
    auto running = prepared(package, instructions);
    OperationQueue queue;
    queue.addOperation(running);
    // The first listed URL shows that the first pass has placed its file. Both loops also stop
    // when the job finishes, so a job that fails early cannot hang the test, and they process
    // events to keep the main thread serving the job meanwhile.
    while (!running->isFinished() && running->resultURLs().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    while (!running->isFinished() && running->progress() < 0.05f)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    running->cancel();
    // The job runs on the queue, so the cancel is only a request. The checks have to wait for its
    // end and then for the calls it left for the main thread.
    running->waitUntilFinished();
    drainMainThread();
    ASSERT_TRUE(running->error());
    EXPECT_EQ(running->error()->code(), 3072);
    // The first pass had already listed its file, so an empty list means that a finished file is
    // withdrawn too, not just the one being written.
    EXPECT_TRUE(running->resultURLs().isEmpty());
    EXPECT_TRUE(package.renders().isEmpty()) << qPrintable(package.renders().join(' '));
    EXPECT_TRUE(package.leftovers().isEmpty());
    EXPECT_FLOAT_EQ(running->progress(), 0.0f);
}

TEST(RenderOperation, FormatsReadBackWithTheirTools)
{
    Package package;
    auto layer = package.addLayer({sine(440, 0.5f), sine(660, 0.25f)}, 44100, 2.0);
    package.workspace->setMetadataValue("Album", "title");
    // Expectations inside a lambda that returns a value cannot stop the test. For that reason
    // value(0) is used: a failed job then gives an empty path instead of an access past the end.
    auto renderAs = [&](const QVariantMap& extra) {
        QVariantMap instructions = waveInstructions(44100, 16, false);
        instructions.insert(extra);
        auto job = render(package, instructions);
        EXPECT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
        EXPECT_EQ(job->resultURLs().size(), 1);
        return job->resultURLs().value(0).toLocalFile();
    };
    const QString wave = renderAs({});
    const QString flac = renderAs({{"format", "FLAC Audio File"}});
    EXPECT_TRUE(flac.endsWith(".flac"));
    // The flac tool decodes the whole file in test mode and returns 0 only if it finds no error;
    // the next check then compares the samples themselves, which a lossless format must keep.
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("flac"), {"-t", "-s", flac}), 0);
    EXPECT_EQ(soxIntegers(flac), soxIntegers(wave));
    for (const auto& [format, codec, extra] :
         {std::tuple{"MP3 Audio File", "mp3", QVariantMap{{"bitrate", 192}}},
          std::tuple{"Ogg Vorbis Audio File", "vorbis", QVariantMap{{"quality", 0.5}}}}) {
        QVariantMap instructions = extra;
        instructions.insert("format", format);
        const QString file = renderAs(instructions);
        // The title is asked for in both the container's and the stream's tags, since Ogg keeps it
        // with the stream. The key's case differs by format as well, so the title check ignores
        // case.
        const QString probe = QString::fromUtf8(runToolForOutput(
            "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:format=duration:format_tags=title:stream_tags=title",
                        "-of", "default=nw=1", file}));
        EXPECT_TRUE(probe.contains(QString("codec_name=%1\n").arg(codec))) << qPrintable(probe);
        EXPECT_TRUE(probe.contains("sample_rate=44100\n")) << qPrintable(probe);
        EXPECT_TRUE(probe.contains("channels=2\n")) << qPrintable(probe);
        EXPECT_TRUE(probe.contains("TAG:title=Album\n", Qt::CaseInsensitive)) << qPrintable(probe);
        const double duration = probe.section("duration=", 1).section('\n', 0, 0).toDouble();
        // Lossy formats pad to whole frames, so the length is not exact: an MP3 frame of 1152
        // samples lasts about 26 ms at 44100, and 0.06 s leaves room for two.
        EXPECT_NEAR(duration, 2.0, 0.06) << format;
    }

    // A DDP image of the track labels' range holds the PCM of a 16-bit
    // render of that range on the sector grid.
    auto one = Label::labelOfType("track");
    // On the grid of 75 sectors a second, 0.52 s is sector 39 and the second label's end at 1.52 s
    // is sector 114. The second label's start at 1.02 s is 76.5, halfway between two sectors,
    // which is why the positions read back are allowed to be off by one sector.
    one->setLocation(0.52);
    one->setLength(0.5);
    auto two = Label::labelOfType("track");
    two->setLocation(1.02);
    two->setLength(0.5);
    layer->insertLabels({one, two}, IndexSet(IndexSet::Range{0, 2}));
    const QString image = renderAs({{"format", "DDP"}, {"md5Method", "none"}});
    EXPECT_TRUE(QFileInfo(image).isDir());
    // The two names are equal only if there is no dot in them: the image is a folder without a
    // file extension.
    EXPECT_EQ(QFileInfo(image).fileName(), QFileInfo(image).baseName());
    const double start = std::round(0.52 * 75) / 75, end = std::round(1.52 * 75) / 75;
    const QString range = renderAs({{"start", start}, {"end", end}});
    const QByteArray pcm = runToolForOutput("sox", {range, "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"});
    // From sector 39 to 114 is 75 sectors, or one second: 44100 frames of 4 bytes, two channels at
    // 16 bits, make 176400 bytes.
    EXPECT_EQ(pcm.size(), int(std::lround((end - start) * 44100)) * 4);
    EXPECT_TRUE(readFile(QDir(image).filePath("image.dat")) == pcm);
    // The image is opened again through the project's own reader, so the track positions are those
    // written into it and not the labels still held by the layer.
    const auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(image));
    ASSERT_TRUE(reader);
    QList<double> tracks;
    for (const auto& label : reader->labels())
        if (label->type() == "track")
            tracks.append(label->location());
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_NEAR(tracks[0], 0, 1.0 / 75);
    EXPECT_NEAR(tracks[1], 0.5, 1.0 / 75);

    // Without a track label there is no DDP range: refused before any file.
    layer->removeLabelsAtIndexes(IndexSet(IndexSet::Range{0, 2}));
    const int before = package.renders().size();
    QVariantMap ddp = waveInstructions(44100, 16, false);
    ddp.insert("format", "DDP");
    const auto refused = render(package, ddp);
    ASSERT_TRUE(refused->error());
    // This error comes from the DDP content and not from the render operation, so the domain is
    // checked with the code: a 7 means something only within its own domain.
    EXPECT_EQ(refused->error()->domain(), QBLAudioFileDDPContentError::classDomain());
    EXPECT_EQ(refused->error()->code(), 7);
    EXPECT_EQ(package.renders().size(), before);
}

// ReCycle loops: refused on this system before any file exists; through a
// test library that renders a known loop, the rendering in batches, the
// derived metadata, slices, creator texts, and failures that discard every
// file, registered ones included.

#include "ImportTestSupport.h"

#include "project/jobs/RecycleLibrary.h"

using namespace ImportTest;

namespace {

// A loop of a ramp: frame f of channel c is (f % 1000) / 1000 + c.
class TestLibrary : public RecycleLibrary {
public:
    // What getInfo hands out. The tests set it before the import starts, and its tempo and channel
    // count also steer the preview methods below.
    Info info;
    std::vector<int32_t> slices;
    bool creator = true;
    // -1 matches no slice, so by default none fails.
    int32_t failSlice = -1;
    // The size of each rendered batch in order, for the tests to compare.
    std::vector<int32_t> batches;
    // Frames rendered so far; it carries the ramp on from one batch to the next.
    int32_t rendered = 0;
    // Goes up with create and down with deleteHandle, as the next counter does with the two DLL
    // calls. Both must be 0 after an import, whether it succeeded or failed.
    int handles = 0;
    int initialized = 0;

    int32_t initializeDLL() override { ++initialized; return Success; }
    int32_t create(Handle** handle, const char*, int32_t length) override
    {
        // An empty input fails before a handle exists, so the handle count stays as it was.
        if (length == 0)
            return 200;
        *handle = reinterpret_cast<Handle*>(this);
        ++handles;
        return Success;
    }
    int32_t getInfo(Handle*, int32_t size, Info* out) override
    {
        // Accepts only a caller that states the size of this very structure.
        if (size != int32_t(sizeof(Info)))
            return 201;
        *out = info;
        return Success;
    }
    int32_t startPreview(Handle*) override { return Success; }
    // Only the loop's own tempo is accepted, so an import that stretched the loop would fail with
    // 202.
    int32_t setPreviewTempo(Handle*, int32_t tempo) override { return tempo == info.tempo ? Success : 202; }
    int32_t renderPreviewBatch(Handle*, int32_t frames, float* buffers[2]) override
    {
        if (frames > batchFrames)
            return 203;
        // Recorded only after the size check, so a refused batch does not appear in the list.
        batches.push_back(frames);
        for (int32_t i = 0; i < frames; ++i) {
            // A mono loop leaves the second buffer untouched. Frame 65536, the first of a second
            // batch, is 0.536 on channel 0 and 1.536 on channel 1.
            for (int c = 0; c < info.channels; ++c)
                buffers[c][i] = float((rendered + i) % 1000) / 1000.0f + float(c);
        }
        rendered += frames;
        return Success;
    }
    int32_t stopPreview(Handle*) override { return Success; }
    int32_t getSliceInfo(Handle*, int32_t index, int32_t, SliceInfo* out) override
    {
        if (index == failSlice)
            return 204;
        // at() throws when the import asks for more slices than the test supplied.
        out->position = slices.at(size_t(index));
        return Success;
    }
    int32_t getCreatorInfo(Handle*, int32_t size, CreatorInfo* out) override
    {
        // A loop without creator texts is no failure: the import must succeed and leave those
        // entries out.
        if (!creator)
            return NoCreatorInformation;
        if (size != int32_t(sizeof(CreatorInfo)))
            return 205;
        const char* texts[5] = {"Loop", "(c) Us", "https://example.invalid", "us@example.invalid", "Drums"};
        // strncpy fills the rest of the copied range with zeros, so these short texts end
        // properly.
        for (int k = 0; k < 5; ++k)
            std::strncpy(out->texts[k], texts[k], creatorFieldLength - 1);
        return Success;
    }
    void deleteHandle(Handle** handle) override
    {
        --handles;
        *handle = nullptr;
    }
    void uninitializeDLL() override { --initialized; }
};

// Puts a fresh test library in place for one scope. The members' order matters: the library must
// exist before the initializer of the second member installs it and keeps the one it replaced. The
// destructor puts that one back even when an ASSERT leaves the test early.
struct Installed {
    std::shared_ptr<TestLibrary> library = std::make_shared<TestLibrary>();
    std::shared_ptr<RecycleLibrary> previous = ImportOperation::setRecycleLibrary(library);
    ~Installed() { ImportOperation::setRecycleLibrary(previous); }
};

// The tempo is in thousandths of a beat per minute and the length in ticks, 15360 to a quarter
// note: 120000 and 61440 are 120 BPM and four quarters. The slice count is left to the caller.
RecycleLibrary::Info loop(int32_t channels, int32_t rate, int32_t tempo, int32_t ticks, int32_t numerator,
                          int32_t denominator)
{
    RecycleLibrary::Info info;
    info.channels = channels;
    info.sampleRate = rate;
    info.tempo = tempo;
    info.length = ticks;
    info.numerator = numerator;
    info.denominator = denominator;
    return info;
}

}  // namespace

TEST(RecycleImport, RefusedOnThisSystemBeforeAnyFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("loop.rx2");
    // No test library is installed here, so the import meets the one the program starts with.
    writeFile(file, "CAT REX2 bytes");
    JobsTest::AssetFolder folder;
    auto import = job(folder, file);
    import->start();
    ASSERT_EQ(domainOf(*import), RecycleImportError::classDomain());
    EXPECT_EQ(import->error()->code(), RecycleLibrary::Unavailable);
    EXPECT_TRUE(import->error()->localizedDescription().contains("cannot be imported on this system"));
    expectNothingLeft(folder, *import);
}

TEST(RecycleImport, LoopsRenderInBatchesWithTheirMetadata)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("loop.rex");
    // The test library ignores the bytes; the file only has to be non-empty, or create refuses it.
    writeFile(file, "loop");
    struct Case {
        const char* name;
        RecycleLibrary::Info info;
        std::vector<int32_t> batches;
        int beats;
        bool creator;
    };
    // The batches follow from the length: 46080 ticks are 3 quarters, 2 s at 90 BPM, so 96000
    // frames at 48 kHz, or 65536 + 30464. One quarter at 100 BPM lasts 0.6 s, 13230 frames at
    // 22050 Hz.
    const Case cases[] = {
        // One bar of 4/4 at 120 BPM: 88200 frames, two batches, 2 s.
        {"4/4", loop(2, 44100, 120000, 61440, 4, 4), {65536, 22664}, 4, true},
        // (L ÷ 15360) × (8 ÷ 4): three quarter notes of 6/8.
        {"6/8", loop(1, 48000, 90000, 46080, 6, 8), {65536, 30464}, 6, false},
        // A denominator below 4 gives 0 beats; shorter than one batch.
        {"3/2", loop(2, 22050, 100000, 15360, 3, 2), {13230}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the counters and the ramp start from zero.
        Installed installed;
        installed.library->info = c.info;
        // Has to match the number of positions given on the next line.
        installed.library->info.slices = 3;
        installed.library->slices = {0, 7680, 30720};
        installed.library->creator = c.creator;
        JobsTest::AssetFolder folder;
        auto import = job(folder, file);
        import->start();
        ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
        EXPECT_EQ(installed.library->batches, c.batches);
        EXPECT_EQ(installed.library->handles, 0);
        EXPECT_EQ(installed.library->initialized, 0);
        // 120000 becomes 120 BPM and 0.5 s; the slice at 7680 ticks, half a quarter, then lies at
        // 0.25 s.
        const double secondsPerQuarter = 60.0 / (c.info.tempo / 1000.0);
        int64_t total = 0;
        for (int32_t n : c.batches)
            total += n;
        const auto all = samples(folder, *import);
        ASSERT_EQ(int(all.size()), c.info.channels);
        for (int ch = 0; ch < c.info.channels; ++ch) {
            ASSERT_EQ(int64_t(all[size_t(ch)].size()), total);
            // The first and last frames and the two on either side of the batch boundary, where a
            // lost or repeated frame would show as a break in the ramp.
            for (int64_t f : {int64_t(0), int64_t(65535), int64_t(65536), total - 1}) {
                // The shortest loop ends before the boundary, so those two frames are skipped for
                // it.
                if (f < total) {
                    EXPECT_EQ(all[size_t(ch)][size_t(f)], float(f % 1000) / 1000.0f + float(ch)) << f;
                }
            }
        }
        EXPECT_DOUBLE_EQ(edit(channels(*import)[0]).value("length").toDouble(), double(total) / c.info.sampleRate);
        expectSummariesOnTheGrid(folder, *import);
        const QVariantMap metadata = import->metadata();
        EXPECT_FLOAT_EQ(metadata.value("tempo").toFloat(), c.info.tempo / 1000.0f);
        EXPECT_EQ(metadata.value("meterNumerator").toInt(), c.info.numerator);
        EXPECT_EQ(metadata.value("meterDenominator").toInt(), c.info.denominator);
        EXPECT_EQ(metadata.value("beats").toInt(), c.beats);
        // A missing entry reads as an invalid QVariant, which equals a default one.
        EXPECT_EQ(metadata.value("name"), c.creator ? QVariant("Loop") : QVariant());
        EXPECT_EQ(metadata.contains("comments"), c.creator);
        const QList<QVariantMap> labels = import->labels();
        ASSERT_EQ(labels.size(), 3);
        for (int s = 0; s < 3; ++s) {
            // Slices mark points in time, hence the length of 0.
            EXPECT_EQ(labels[s].value("type"), QVariant("slice"));
            EXPECT_EQ(labels[s].value("length").toDouble(), 0.0);
            EXPECT_NEAR(labels[s].value("location").toDouble(),
                        installed.library->slices[size_t(s)] / 15360.0 * secondsPerQuarter, 1e-9);
        }
    }
}

TEST(RecycleImport, FailuresDiscardEveryFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("loop.rcy");
    writeFile(file, "loop");
    // A slice failing after the files were registered; then a loop the
    // library cannot read; then a loop with no tempo.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Installed installed;
        // A tempo of 0 gives the loop no duration in seconds, so it must be refused as invalid.
        installed.library->info = loop(2, 44100, variant == 2 ? 0 : 120000, 61440, 4, 4);
        installed.library->info.slices = 2;
        installed.library->slices = {0, 15360};
        // Slice 0 succeeds and slice 1 fails. The setting holds for all three variants, but the
        // other two fail earlier with codes of their own.
        installed.library->failSlice = 1;
        // The missing file reaches the library as empty input, which create answers with 200.
        const QString source = variant == 1 ? dir.filePath("missing.rcy") : file;
        JobsTest::AssetFolder folder;
        auto import = job(folder, source);
        import->start();
        ASSERT_EQ(domainOf(*import), RecycleImportError::classDomain());
        EXPECT_EQ(import->error()->code(), variant == 0 ? 204 : variant == 1 ? 200 : RecycleLibrary::InvalidLoop);
        expectNothingLeft(folder, *import);
        // Where create failed there is no handle to delete; a needless deletion would leave -1
        // here.
        EXPECT_EQ(installed.library->handles, 0);
        EXPECT_EQ(installed.library->initialized, 0);
    }
}

// ReCycle loops: rendered at their own tempo by the loop library, slices as
// labels, tempo, meter, beats and creator texts as metadata.

#include "project/jobs/ImportOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/jobs/AssetSampleFiles.h"
#include "project/jobs/RecycleLibrary.h"

#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Protects the shared pointer held by installedLibrary(), not the library: calls into the library
// itself run without this lock.
std::mutex libraryLock;
std::shared_ptr<RecycleLibrary>& installedLibrary()
{
    static std::shared_ptr<RecycleLibrary> library = std::make_shared<UnavailableRecycleLibrary>();
    return library;
}

// Releases the loop and the library however the import ends.
struct LoopGuard {
    RecycleLibrary& library;
    // Set only after initializeDLL() has succeeded, so that a failed start is not paired with an
    // uninitializeDLL().
    bool initialized = false;
    RecycleLibrary::Handle* handle = nullptr;
    // The handle belongs to the initialized library, so it is deleted before the library is shut
    // down.
    ~LoopGuard()
    {
        if (handle)
            library.deleteHandle(&handle);
        if (initialized)
            library.uninitializeDLL();
    }
};

}  // namespace

// Swaps in the new library and returns the previous one, so the caller can put it back later. An
// import already running keeps using the library it fetched at its start.
std::shared_ptr<RecycleLibrary> ImportOperation::setRecycleLibrary(std::shared_ptr<RecycleLibrary> library)
{
    std::lock_guard lock(libraryLock);
    std::swap(installedLibrary(), library);
    return library;
}

// Returns a copy of the pointer, which keeps the library alive for the caller even if another is
// installed meanwhile.
std::shared_ptr<RecycleLibrary> ImportOperation::recycleLibrary()
{
    std::lock_guard lock(libraryLock);
    return installedLibrary();
}

// Opens the loop, renders it in batches into sample files, then collects slices and texts. Library
// failures leave through refuse(), file failures through setError(). LoopGuard cleans up the
// library side on each return, and the sample files last only if commit() is reached.
void ImportOperation::importRecycle()
{
    const QString action = cocoaFormat(QBLLocalizedString(QStringLiteral("ImportOperation_importingRecycleDocument")),
                                       QFileInfo(sourceURL().toLocalFile()).fileName());
    // Must be declared before the guard: locals are destroyed in reverse order, so the guard's
    // destructor can still call the library.
    const auto library = recycleLibrary();
    LoopGuard loop{*library};
    auto refuse = [&](int32_t status) { setError(RecycleImportError::errorWithCode(status, action)); };

    int32_t status = library->initializeDLL();
    if (status != RecycleLibrary::Success)
        return refuse(status);
    loop.initialized = true;
    // A file that cannot be read is given as no data; the library decides.
    QByteArray bytes;
    if (const auto reader = QBLFileReader::withURL(sourceURL())) {
        const uint64_t length = reader->length();
        // create() takes the size as an int32_t, so a longer file is treated like an unreadable
        // one and passed on as empty data.
        if (length > uint64_t(INT32_MAX) || !reader->getData(&bytes, length))
            bytes.clear();
    }
    if ((status = library->create(&loop.handle, bytes.constData(), int32_t(bytes.size()))) != RecycleLibrary::Success)
        return refuse(status);
    RecycleLibrary::Info info;
    if ((status = library->getInfo(loop.handle, int32_t(sizeof info), &info)) != RecycleLibrary::Success)
        return refuse(status);
    setSampleRate(info.sampleRate);
    // The preview runs at the loop's own tempo, the same one the frame count below is worked out
    // from; changing one without the other would cut the audio short or run past its end.
    if ((status = library->startPreview(loop.handle)) != RecycleLibrary::Success ||
        (status = library->setPreviewTempo(loop.handle, info.tempo)) != RecycleLibrary::Success)
        return refuse(status);

    const double rate = info.sampleRate;
    // The tempo is in thousandths of a beat per minute: 120000 becomes 120, or 0.5 s per quarter
    // note. A tempo of 0 gives infinity here, which the isfinite() test below catches.
    const double secondsPerQuarterNote = 60.0 / double(float(info.tempo) / 1000.0f);
    // Length in ticks becomes quarter notes, then seconds, then frames: four quarter notes at 120
    // and 44100 Hz are 44100 * 4 * 0.5 = 88200 frames.
    const double frames = std::round(rate * double(float(info.length) / float(RecycleLibrary::ticksPerQuarterNote)) *
                                     secondsPerQuarterNote);
    // Nothing else can be rendered: a loop of no rate, tempo or channels
    // would give an endless or empty import.
    if (info.channels < 1 || info.channels > 2 || !(rate > 0) || !std::isfinite(frames) || frames < 0 ||
        frames > 0x1p48)
        return refuse(RecycleLibrary::InvalidLoop);
    // The cast is well defined only because the test above has ruled out NaN, infinity, negative
    // values and anything beyond 2^48.
    const uint64_t total = uint64_t(frames);

    std::vector<float> left(RecycleLibrary::batchFrames), right(RecycleLibrary::batchFrames);
    // Two buffers are handed over even for a mono loop; the sample files were then given one
    // channel.
    float* buffers[2] = {left.data(), right.data()};
    AssetSampleFiles files(assetController());
    QBLErrorRef failure;
    if (!files.addChannels(uint64_t(info.channels), &failure))
        return setError(failure);
    for (uint64_t done = 0; done < total;) {
        // The final batch is cut to what remains, so exactly the computed number of frames is
        // rendered.
        const int32_t n = int32_t(std::min<uint64_t>(RecycleLibrary::batchFrames, total - done));
        if ((status = library->renderPreviewBatch(loop.handle, n, buffers)) != RecycleLibrary::Success)
            return refuse(status);
        const float* channels[2] = {buffers[0], buffers[1]};
        if (!files.append(channels, uint64_t(n), &failure))
            return setError(failure);
        done += uint64_t(n);
        setProgress(float(double(done) / double(total)));
        if (isCancelled())
            return setError(nullptr);
    }
    if ((status = library->stopPreview(loop.handle)) != RecycleLibrary::Success)
        return refuse(status);
    if (!files.registerAll(rate, &failure))
        return setError(failure);
    // A failure from here on still discards the registered files.
    const QVariantMap arrangement = files.arrangementProperties(double(total) / rate);

    // Slices are gathered here first and become labels only after the last library call has
    // succeeded, so a refusal halfway adds none of them.
    QList<QVariantMap> slices;
    for (int32_t i = 0; i < info.slices; ++i) {
        RecycleLibrary::SliceInfo slice;
        if ((status = library->getSliceInfo(loop.handle, i, int32_t(sizeof slice), &slice)) != RecycleLibrary::Success)
            return refuse(status);
        // Positions are ticks from the loop's start. At 120 a slice two quarter notes in lies at 2
        // * 0.5 = 1.0 s, on the same time scale as the rendered audio.
        const double location =
            double(float(slice.position) / float(RecycleLibrary::ticksPerQuarterNote)) * secondsPerQuarterNote;
        slices.append({{QStringLiteral("class"), QStringLiteral("Label")},
                       {QStringLiteral("type"), QStringLiteral("slice")},
                       {QStringLiteral("location"), location},
                       {QStringLiteral("length"), 0.0},
                       {QStringLiteral("metadata"), QVariantList{}}});
    }
    // Beats are counted in units of the meter's denominator, in integers: four quarter notes in
    // 4/4 give 4 * 1 = 4, three quarter notes in 6/8 give 3 * 2 = 6.
    QVariantMap metadata{
        {QStringLiteral("tempo"), float(info.tempo) / 1000.0f},
        {QStringLiteral("meterNumerator"), info.numerator},
        {QStringLiteral("meterDenominator"), info.denominator},
        {QStringLiteral("beats"), (info.length / RecycleLibrary::ticksPerQuarterNote) * (info.denominator / 4)},
    };
    RecycleLibrary::CreatorInfo creator;
    // Creator texts are optional: NoCreatorInformation lets the import go on without them, while
    // other failures still refuse it.
    status = library->getCreatorInfo(loop.handle, int32_t(sizeof creator), &creator);
    if (status == RecycleLibrary::Success) {
        // The order must match the index into creator.texts.
        static const char* const keys[5] = {"name", "copyright", "url", "email", "comments"};
        for (int k = 0; k < 5; ++k) {
            const char* text = creator.texts[k];
            // Each field has a fixed length, and strnlen() stops there, so a text that fills its
            // field without a terminating zero is not read past the end.
            metadata.insert(QString::fromLatin1(keys[k]),
                            QString::fromUtf8(text, qsizetype(strnlen(text, RecycleLibrary::creatorFieldLength))));
        }
    } else if (status != RecycleLibrary::NoCreatorInformation) {
        return refuse(status);
    }
    // From here on nothing returns early, so labels, metadata, arrangement and files are handed
    // over together.
    for (const QVariantMap& slice : std::as_const(slices))
        appendLabel(slice);
    mergeMetadata(metadata);
    setArrangement(arrangement);
    files.commit();
    setError(nullptr);
}

// The video preview window: which packages get one, the movie's picture
// following the playhead (at once while stopped, 30 times a second while
// playing), the latest request winning, the title and the saved frame.
#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/window/SavedFrame.h"
#include "project/window/VideoPreviewController.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMovies.h"
#include "tests/support/UiTestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

constexpr double Rate = 48000;

// A document with ten seconds of silence, its package folder holding
// `entries` made by `make`.
struct PreviewFixture {
    // Declared first and so destroyed last: the folder and its movie outlive the document and the
    // preview.
    QTemporaryDir package;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    DocumentPtr document;
    std::shared_ptr<Stream> stream;
    std::shared_ptr<VideoPreviewController> preview;

    // `make` runs before the file URL is set, so the movie is already in place when the document
    // and its preview look for it. Nothing is saved here; the URL only says where the package is.
    explicit PreviewFixture(const std::function<void(const QString&)>& make)
    {
        AudioHardware::setPortAudioEnabled(false);
        PlaybackDefaults::registerDefaults();
        make(package.path());
        QString key;
        // Zeroed floats for one channel: 4 bytes x 48000 x 10 s = 1,920,000 bytes. The key that
        // comes back ties the edit below to them.
        assets->addAssetData(QByteArray(int(sizeof(float)) * int(Rate) * 10, 0), Rate, &key);
        document = Document::document();
        document->setFileURL(QUrl::fromLocalFile(package.path() + QStringLiteral("/Film.sonavel")));
        stream = std::dynamic_pointer_cast<Stream>(document->stream());
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(assets);
        // Ten seconds, longer than the movie, so a test can put the playhead past the last
        // picture.
        auto edit = DocumentTest::makeEdit(0, 10);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        document->currentWorkspace()->insertLayers({layer}, IndexSet(0));
    }
    ~PreviewFixture()
    {
        // The document closes while the fixture still holds the preview. A test that has closed
        // its document itself gets here too, so a second close has to work.
        document->close();
        preview.reset();
    }
    // The preview the document makes by name, its window shown.
    VideoPreviewController& open()
    {
        // Made through the registry, so the class must be registered under this exact name. The
        // wait further down lets the first picture arrive, and counts read afterwards start from a
        // settled state.
        preview = ClassRegistry::shared().create<VideoPreviewController>(QStringLiteral("VideoPreviewController"));
        document->addWindowController(preview);
        preview->showWindow();
        preview->waitForPictures();
        return *preview;
    }
};

// The package folder is the document's own: its file's folder here.
std::function<void(const QString&)> movie(TestMovies::Kind kind, const QString& name = QStringLiteral("video.mp4"))
{
    // Captured by value, because the closure runs later, inside the fixture's constructor. A
    // failed assertion leaves only the closure; the fixture goes on without a movie.
    return [kind, name](const QString& folder) {
        QDir(folder).mkpath(QStringLiteral("Film.sonavel/assets"));
        ASSERT_FALSE(TestMovies::make(folder + QStringLiteral("/Film.sonavel"), name, kind).isEmpty());
    };
}

}  // namespace

TEST(VideoPreviewTest, OnlyPackagesWithAVideoEntryGetOne)
{
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("a.sonavel"));
    QDir().mkpath(package);
    const QUrl url = QUrl::fromLocalFile(package);
    EXPECT_FALSE(VideoPreviewController::packageHoldsVideo(url));
    QFile(package + QStringLiteral("/videos.mp4")).open(QIODevice::WriteOnly);
    QFile(package + QStringLiteral("/.video.mp4")).open(QIODevice::WriteOnly);
    EXPECT_FALSE(VideoPreviewController::packageHoldsVideo(url));
    // An empty file is enough: the name decides, not the content, and mp4 is not the only
    // extension that counts.
    QFile(package + QStringLiteral("/video.mov")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(VideoPreviewController::packageHoldsVideo(url));
    EXPECT_FALSE(VideoPreviewController::packageHoldsVideo(QUrl()));
}

TEST(VideoPreviewTest, FollowsThePlayheadWhileStopped)
{
    PreviewFixture f(movie(TestMovies::Kind::H264InMP4));
    VideoPreviewController& p = f.open();
    EXPECT_TRUE(p.hasReader());
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Film-Video Preview"));
    EXPECT_EQ(p.pictureSize(), QSizeF(160, 120));
    EXPECT_EQ(p.size(), QSize(160, 120));
    EXPECT_EQ(p.picture().size(), QSize(160, 120));
    EXPECT_DOUBLE_EQ(p.pictureTime(), 0);

    // A location change seeks at once, to the nearest 1/60 s.
    f.stream->setLocation(2.5 + 0.004);
    p.waitForPictures();
    EXPECT_NEAR(p.pictureTime(), 2.5, 1e-6);
    const QByteArray expected = TestMovies::ffmpegFrame(p.moviePath(), 2.5);
    const QImage shown = p.picture();
    // Takes the raw buffer, row padding included, so both pictures need the same pixel format and
    // row length to be compared byte by byte.
    const QByteArray bytes(reinterpret_cast<const char*>(shown.constBits()), shown.sizeInBytes());
    EXPECT_LE(TestMovies::largestDifference(bytes, expected), 3);
    // So does a scrub-rate change, past the end showing the last frame.
    f.stream->setLocation(1.0);
    p.waitForPictures();
    // Read after the wait, so the picture for 1.0 s is already counted. The scrub rate must then
    // bring exactly one more, though the location stays the same.
    const int delivered = p.deliveredCount();
    f.stream->setScrubRate(0.5);
    p.waitForPictures();
    EXPECT_EQ(p.deliveredCount(), delivered + 1);
    f.stream->setLocation(9.0);
    p.waitForPictures();
    // The movie has 90 pictures at 30 a second; the last, number 89 from zero, starts at 89 / 30 =
    // 2.967 s.
    EXPECT_NEAR(p.pictureTime(), 89.0 / 30, 1e-6);
    EXPECT_FALSE(p.isSynchronizing());
}

TEST(VideoPreviewTest, SynchronizesThirtyTimesASecondWhilePlaying)
{
    PreviewFixture f(movie(TestMovies::Kind::H264InMP4));
    VideoPreviewController& p = f.open();
    // In place before playback starts, so the synchronizing runs on fake time and the second
    // passes without waiting.
    FakeClock clock;
    const quint64 before = p.requestCount();
    f.stream->setPlaying(true);
    EXPECT_TRUE(p.isSynchronizing());
    clock.advance(1.0);
    // Requests are counted, not pictures: a newer request may replace one that is still waiting,
    // so fewer pictures may arrive.
    EXPECT_EQ(p.requestCount(), before + 30);
    f.stream->setPlaying(false);
    EXPECT_FALSE(p.isSynchronizing());
    clock.advance(1.0);
    EXPECT_EQ(p.requestCount(), before + 30);
    p.waitForPictures();
}

TEST(VideoPreviewTest, RequestsDuringOneDecodeDeliverOnlyTheLast)
{
    PreviewFixture f(movie(TestMovies::Kind::H264InMP4));
    VideoPreviewController& p = f.open();
    std::mutex lock;
    std::condition_variable changed;
    bool holding = true, held = false;
    QList<double> decoded;
    // Runs on the decoding thread and holds it there until `holding` is cleared, while the main
    // thread goes on asking. The second decode finds `holding` false and passes straight through.
    p.setWillDecode([&](double seconds) {
        std::unique_lock guard(lock);
        decoded << seconds;
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return !holding; });
    });
    const int before = p.deliveredCount();
    f.stream->setLocation(0.5);
    {
        // Without this wait the worker might not have taken 0.5 yet, and a later request could
        // replace it.
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    // Asks for 0.52, 0.54 and so on up to 0.5 + 100 / 50 = 2.5, all while the first decode is
    // held.
    for (int i = 1; i <= 100; ++i)
        f.stream->setLocation(0.5 + i / 50.0);
    {
        std::lock_guard guard(lock);
        holding = false;
    }
    changed.notify_all();
    p.waitForPictures();
    // 99 of the 100 requests are never decoded. The list is read without the lock, as the worker
    // has nothing left to do after the wait.
    EXPECT_EQ(decoded, (QList<double>{0.5, 2.5}));
    EXPECT_EQ(p.deliveredCount(), before + 2);
    EXPECT_NEAR(p.pictureTime(), 2.5, 1e-6);
    // The hook refers to locals that are destroyed before the fixture, whose destructor still
    // closes the document.
    p.setWillDecode({});
}

TEST(VideoPreviewTest, WideSamplesShowTwiceAsWideAndTheFrameIsRestored)
{
    PreviewFixture f(movie(TestMovies::Kind::MPEG4InAVISar2, QStringLiteral("video.avi")));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed relative to the screen's free area so that it lies on screen. Its 400 x 150 differs
    // from the picture's 320 x 120, which shows that the saved frame wins over the picture's size.
    const QString saved = SavedFrame::string(QRect(screen.x() + 50, screen.y() + 60, 400, 150), screen,
                                             QGuiApplication::primaryScreen()->geometry().height());
    f.document->setSavedWindowLayout({{QStringLiteral("videoPreviewFrame"), saved}});
    VideoPreviewController& p = f.open();
    EXPECT_EQ(p.pictureSize(), QSizeF(320, 120));
    EXPECT_EQ(p.windowFrameString(), saved);

    // With no saved frame, the window takes the size of the picture.
    PreviewFixture plain(movie(TestMovies::Kind::MPEG4InAVISar2, QStringLiteral("video.avi")));
    EXPECT_EQ(plain.open().size(), QSize(320, 120));
}

TEST(VideoPreviewTest, AMovieWithoutPictureGivesAnEmptyWindow)
{
    PreviewFixture f([](const QString& folder) {
        QDir(folder).mkpath(QStringLiteral("Film.sonavel/assets"));
        int code = -1;
        runToolForOutput(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("sine=duration=1"), QStringLiteral("-c:a"),
                          QStringLiteral("aac"), folder + QStringLiteral("/Film.sonavel/video.m4a")},
                         &code);
        ASSERT_EQ(code, 0);
    });
    // Static, because a Qt message handler is a plain function pointer and its lambda can capture
    // nothing. Set to zero again for a repeated run in the same process.
    static int warnings = 0;
    warnings = 0;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg && message.contains(QLatin1String("video.m4a")))
                ++warnings;
        });
    VideoPreviewController& p = f.open();
    qInstallMessageHandler(previous);
    EXPECT_FALSE(p.hasReader());
    EXPECT_TRUE(p.isVisible());
    EXPECT_TRUE(p.picture().isNull());
    EXPECT_EQ(warnings, 1);
    f.stream->setLocation(1);   // nothing to ask
    EXPECT_EQ(p.requestCount(), 0u);
}

TEST(VideoPreviewTest, ClosingTheDocumentWhileDecodingStopsTheWorker)
{
    PreviewFixture f(movie(TestMovies::Kind::H264InMP4));
    VideoPreviewController& p = f.open();
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 40; ++i) {
            // Jumps 7 pictures at a time and wraps within the movie's 90: i = 12 gives 84 / 30 s,
            // i = 13 gives 1 / 30 s. Events run only at every eighth step, so the close below can
            // meet unfinished work.
            f.stream->setLocation((i * 7 % 90) / 30.0);
            if (i % 8 == 0)
                processEvents();
        }
    f.document->close();
    EXPECT_FALSE(p.hasReader());
    EXPECT_FALSE(p.isVisible());
    processEvents();   // pictures still queued are dropped
}

TEST(VideoPreviewTest, AMovieImportedSinceTheSaveIsShownInPlaceOfTheSavedOne)
{
    PreviewFixture f(movie(TestMovies::Kind::H264InMP4));
    const QString saved = f.package.filePath(QStringLiteral("Film.sonavel/video.mp4"));
    const QByteArray savedBytes = readFile(saved);
    EXPECT_EQ(f.open().pictureSize(), QSizeF(160, 120));
    QTemporaryDir sources;
    const QString imported =
        TestMovies::make(sources.path(), QStringLiteral("wide.mp4"), TestMovies::Kind::H264InMP4, 1, 320, 240);
    ASSERT_FALSE(imported.isEmpty());
    f.document->importVideoFromURL(QUrl::fromLocalFile(imported));
    // The import finishes later, through the event loop, so the test waits for the document to
    // name the new movie.
    ASSERT_TRUE(waitUntil([&] { return !f.document->unsavedMovie().isEmpty(); }));
    // The import replaces the window controller; the fixture still holds the old one. On an empty
    // list value(0) gives a null pointer, which the next assertion reports.
    const auto preview = std::dynamic_pointer_cast<VideoPreviewController>(f.document->windowControllers().value(0));
    ASSERT_TRUE(preview);
    EXPECT_NE(preview, f.preview);
    preview->waitForPictures();
    EXPECT_EQ(preview->moviePath(), f.document->unsavedMovie());
    EXPECT_EQ(preview->pictureSize(), QSizeF(320, 240));
    // The document has not been saved since the import, so the movie in the package must be byte
    // for byte the same.
    EXPECT_EQ(readFile(saved), savedBytes);
}

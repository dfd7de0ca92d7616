/*
 * Shows a document's movie in a window of its own, at the stream's current location. The first
 * showing opens the movie and starts a worker thread; from then on location, scrub and playing
 * signals, and a timer during playback, lead to synchronize(), which posts a numbered request. The
 * worker decodes the newest request and posts the picture to the main thread, where deliver()
 * drops stale numbers and repaints. The document has to be set before the window first loads,
 * since loading happens once and takes the movie from it. Widget state is touched on the main
 * thread, and callbacks posted there first check that the controller is still alive.
 */
#include "project/window/VideoPreviewController.h"

#include "platform/foundation/MainThread.h"
#include "platform/media/MediaVideoReader.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/DocumentPackage.h"
#include "project/window/LayoutValues.h"
#include "project/window/SavedFrame.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

QBL_REGISTER_CLASS(VideoPreviewController, RegisteredObject, [](ClassDescriptor& d) {
    // A window goes once the events already queued for it have run.
    d.factory = [] {
        return std::shared_ptr<RegisteredObject>(new VideoPreviewController, [](RegisteredObject* object) {
            static_cast<VideoPreviewController*>(object)->deleteLater();
        });
    };
});

// Decodes on its own thread. One request waits at a time: a new one replaces
// it, so the picture that comes back is always for the latest time asked.
class VideoFrameWorker {
public:
    using Delivery = std::function<void(quint64 serial, QImage picture, double time)>;

    // Both callbacks are called on the decoding thread without the lock held, so they must do
    // their own hop to reach the widget.
    VideoFrameWorker(std::unique_ptr<MediaVideoReader> reader, Delivery deliver, std::function<void(double)> willDecode)
        : m_reader(std::move(reader)), m_deliver(std::move(deliver)), m_willDecode(std::move(willDecode)),
          m_thread([this] { run(); })
    {
    }

    // A decode under way is finished and delivered before join returns, so this can block for that
    // long. A request still waiting is dropped, because run() checks m_stopping first.
    ~VideoFrameWorker()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Never waits for a decode, as the lock is held only briefly. If 5, 6 and 7 arrive while 4 is
    // being decoded, only 7 is decoded next.
    void request(quint64 serial, double seconds)
    {
        {
            std::lock_guard lock(m_lock);
            m_mailbox = Request{serial, seconds};
        }
        m_wake.notify_all();
    }

    // Takes effect from the next request taken up; a decode already begun keeps the copy it made.
    void setWillDecode(std::function<void(double)> willDecode)
    {
        std::lock_guard lock(m_lock);
        m_willDecode = std::move(willDecode);
    }

    // The serial of the last request decoded (or failed), once nothing waits.
    quint64 waitUntilIdle()
    {
        std::unique_lock lock(m_lock);
        // Both tests are needed: the mailbox is already empty while its request is being decoded.
        m_idle.wait(lock, [this] { return !m_mailbox && !m_busy; });
        return m_completed;
    }

private:
    struct Request {
        quint64 serial;
        double seconds;
    };

    void run()
    {
        for (;;) {
            Request request;
            std::function<void(double)> willDecode;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [this] { return m_stopping || m_mailbox; });
                if (m_stopping)
                    return;
                // Emptying the mailbox and setting m_busy happen under one lock, so waitUntilIdle
                // cannot find the worker idle between the two.
                request = *std::exchange(m_mailbox, std::nullopt);
                m_busy = true;
                willDecode = m_willDecode;
            }
            // From here to the delivery the lock is free, so the main thread can post newer
            // requests during a slow decode.
            if (willDecode)
                willDecode(request.seconds);
            MediaVideoFrame frame;
            QImage picture;
            // A failed decode leaves the picture null but is still delivered with its serial, so
            // that whoever waits for that serial is not left waiting.
            if (m_reader->frameAt(request.seconds, &frame)) {
                picture = QImage(frame.width, frame.height, QImage::Format_RGB32);
                // Copied row by row because the decoder's rows may be padded differently from
                // QImage's; each pixel is 4 bytes, so a row 100 wide copies 400.
                for (int y = 0; y < frame.height; ++y)
                    std::memcpy(picture.scanLine(y), frame.pixels.constData() + y * frame.bytesPerLine,
                                size_t(frame.width) * 4);
            }
            // Delivered before m_busy is cleared, so the result has already been handed over when
            // waitUntilIdle returns.
            m_deliver(request.serial, std::move(picture), frame.time);
            {
                std::lock_guard lock(m_lock);
                m_busy = false;
                m_completed = request.serial;
            }
            m_idle.notify_all();
        }
    }

    std::unique_ptr<MediaVideoReader> m_reader;
    Delivery m_deliver;
    std::function<void(double)> m_willDecode;
    // Guards the hook, the mailbox, the two flags and the completed serial. The reader needs no
    // lock, as only run() uses it.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Request> m_mailbox;
    bool m_busy = false;
    bool m_stopping = false;
    // Stays 0 until a first request is finished; replaced requests never appear here.
    quint64 m_completed = 0;
    std::thread m_thread;  // last: starts once the rest exists
};

namespace {

// Entries named "video" whatever their extension, by name.
QStringList videoEntries(const QString& package)
{
    // An empty path has to stop here, since QDir would take it as the current directory and list
    // that instead.
    QStringList found;
    if (package.isEmpty())
        return found;
    const QDir dir(package);
    // completeBaseName drops only the last extension: "video.mov" and a bare "video" match,
    // "video.old.mov" does not.
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        if (QFileInfo(name).completeBaseName() == QLatin1String("video") && !name.startsWith(QLatin1Char('.')))
            found << dir.filePath(name);
    return found;
}

}  // namespace

VideoPreviewController::VideoPreviewController() : QWidget(nullptr)
{
    // paintEvent fills the whole widget with black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoPreviewController::~VideoPreviewController()
{
    // The token goes first: stopping the worker may let it post one last picture, which must then
    // find the token expired and not touch this object.
    m_alive.reset();
    stopTimer();
    stopWorker();
    for (const auto& c : m_connections)
        disconnect(c);
}

bool VideoPreviewController::packageHoldsVideo(const QUrl& packageURL)
{
    return packageURL.isLocalFile() && !videoEntries(packageURL.toLocalFile()).isEmpty();
}

QString VideoPreviewController::windowTitleForDocumentDisplayName(const QString& displayName)
{
    return QStringLiteral("%1-Video Preview").arg(displayName);
}

// Runs f at once when already on the main thread, otherwise posts it. The posted copy holds only a
// weak token and is dropped if the controller has been destroyed meanwhile.
void VideoPreviewController::onMainThread(std::function<void()> f)
{
    if (isMainThread()) {
        f();
        return;
    }
    dispatchToMainThread([alive = std::weak_ptr<int>(m_alive), f = std::move(f)] {
        if (alive.lock())
            f();
    });
}

void VideoPreviewController::setDocument(DocumentBase* base)
{
    // The old document's signals are cut before anything else changes, so none can restart the
    // timer or request a picture during the switch.
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    stopTimer();
    m_stream = nullptr;
    if (!base) {
        m_document.reset();
        stopWorker();
        hide();
        return;
    }
    // The base must already be owned by a shared_ptr, or shared_from_this throws. The window is
    // not meant to extend the document's life: users of m_document lock it each time.
    m_document = std::static_pointer_cast<DocumentBase>(base->shared_from_this());
    m_connections.push_back(connect(base, &DocumentBase::documentEditedChanged, this, [this] { updateTitle(); }));
    m_connections.push_back(connect(base, &DocumentBase::fileURLChanged, this, [this] { updateTitle(); }));
    // A document of another kind, or one without such a stream, still gives the window its title,
    // but synchronize() then has nothing to follow.
    if (auto* document = dynamic_cast<Document*>(base))
        m_stream = dynamic_cast<Stream*>(document->stream().get());
    if (Stream* stream = m_stream) {
        // "playing" may change on the MIDI input thread.
        m_connections.push_back(connect(stream, &Stream::playingChanged, this,
                                        [this] { onMainThread([this] { playingChanged(); }); }, Qt::DirectConnection));
        // A direct connection runs the lambda on the emitting thread; onMainThread then either
        // handles the change within the signal or posts it.
        m_connections.push_back(connect(stream, &Stream::locationChanged, this,
                                        [this] { onMainThread([this] { synchronize(); }); }, Qt::DirectConnection));
        m_connections.push_back(connect(stream, &Stream::scrubRateChanged, this,
                                        [this] { onMainThread([this] { synchronize(); }); }, Qt::DirectConnection));
        // A stream that is already playing sends no signal on being attached, so the timer is
        // started from its present state.
        playingChanged();
    }
    updateTitle();
}

void VideoPreviewController::updateTitle()
{
    if (const auto document = m_document.lock())
        setWindowTitle(windowTitleForDocumentDisplayName(document->displayName()));
}

void VideoPreviewController::loadWindow()
{
    if (m_loaded)
        return;
    // Set before the work starts, so a show event arriving while the window loads does not load it
    // again. It stays set even when there is no document to load.
    m_loaded = true;
    windowDidLoad();
}

void VideoPreviewController::windowDidLoad()
{
    const auto document = m_document.lock();
    if (!document)
        return;
    const auto* model = dynamic_cast<const Document*>(document.get());
    openMovie(document->packageURL().toLocalFile(), model ? model->unsavedMovie() : QString());
    if (!m_pictureSize.isEmpty()) {
        // The picture's own size, scaled down to fit the screen.
        QSizeF size = m_pictureSize;
        // Only ever shrinks. A 3840 by 2160 picture in a room of 1920 by 1040 is bound by the
        // height and becomes 1849 by 1040 after rounding.
        if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            const QSizeF room = screen->availableGeometry().size();
            if (size.width() > room.width() || size.height() > room.height())
                size = size.scaled(room, Qt::KeepAspectRatio);
        }
        resize(std::max(1, int(std::lround(size.width()))), std::max(1, int(std::lround(size.height()))));
    }
    // The saved string is the outer frame: the window must know its margins.
    if (!testAttribute(Qt::WA_WState_Created))
        create();
    // Comes after the resize above, so a saved frame wins over the picture's own size.
    if (auto* model = dynamic_cast<Document*>(document.get()))
        if (const auto frame = LayoutValues::string(model->savedWindowLayout(), QStringLiteral("videoPreviewFrame")))
            SavedFrame::setWindowFrame(*this, *frame);
    // Asks for the first picture now; with the stream at rest there might be no signal to prompt
    // it.
    synchronize();
}

void VideoPreviewController::openMovie(const QString& package, const QString& unsavedMovie)
{
    // A movie imported since the last save stands for the saved one of its name.
    QStringList movies = videoEntries(package);
    if (!unsavedMovie.isEmpty()) {
        // The saved counterpart is matched by full path, so both must be built through
        // QDir::filePath. The unsaved movie goes first, and other entries stay as fallbacks should
        // it not open.
        movies.removeAll(QDir(package).filePath(DocumentPackage::savedMovieName(QFileInfo(unsavedMovie).fileName())));
        movies.prepend(unsavedMovie);
    }
    PlatformError firstError;
    QString failed;
    // The first movie that opens is used. Failures are reported only if none opens, and then just
    // the first with its error.
    for (const QString& path : std::as_const(movies)) {
        PlatformError error;
        auto reader = MediaVideoReader::openFile(path, &error);
        if (!reader) {
            if (failed.isEmpty()) {
                failed = path;
                firstError = error;
            }
            continue;
        }
        m_moviePath = path;
        m_pictureSize = reader->presentationSize();
        m_worker = std::make_unique<VideoFrameWorker>(
            std::move(reader), [alive = std::weak_ptr<int>(m_alive), this](quint64 serial, QImage picture, double time) {
                // This lambda is made on the worker thread but checks the token on the main
                // thread, and uses the controller only if that succeeds.
                dispatchToMainThread([alive, this, serial, picture = std::move(picture), time] {
                    if (alive.lock())
                        deliver(serial, picture, time);
                });
            },
            m_willDecode);
        return;
    }
    if (!failed.isEmpty())
        qWarning().noquote() << "No video to preview in" << failed << ":" << firstError.localizedDescription();
}

void VideoPreviewController::setWillDecode(std::function<void(double)> willDecode)
{
    // Kept here as well as passed on, because a worker may be created later, when the movie is
    // opened.
    m_willDecode = willDecode;
    if (m_worker)
        m_worker->setWillDecode(std::move(willDecode));
}

void VideoPreviewController::stopWorker()
{
    // The worker ends before the reader it decodes with is freed.
    m_worker.reset();
}

void VideoPreviewController::synchronize()
{
    const auto stream = m_stream;
    if (!m_worker || !stream)
        return;
    // Rounds to the nearest whole step of 1/Timescale second, so the requested times fall on a
    // fixed grid.
    const double seconds = std::round(stream->location() * Timescale) / Timescale;
    m_worker->request(++m_serial, seconds);
}

void VideoPreviewController::deliver(quint64 serial, const QImage& picture, double time)
{
    // Serials only rise, so after 7 has been delivered, anything numbered 7 or lower is ignored.
    if (serial <= m_lastDelivered)
        return;   // stale
    // Recorded before the null check, so a failed decode also counts as delivered and
    // waitForPictures can end.
    m_lastDelivered = serial;
    // A picture that failed to decode leaves the last one standing.
    if (picture.isNull())
        return;
    ++m_delivered;
    m_picture = picture;
    m_pictureTime = time;
    update();
    emit pictureChanged();
}

void VideoPreviewController::waitForPictures()
{
    if (!m_worker)
        return;
    // Blocks until the worker is idle, but its last picture may still be queued for the main
    // thread. The loop handles events until that arrives, giving up after 1000 rounds of up to
    // about 5 ms each. Call it on the main thread, where deliveries are run.
    const quint64 completed = m_worker->waitUntilIdle();
    for (int i = 0; i < 1000 && m_lastDelivered < completed; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void VideoPreviewController::playingChanged()
{
    const auto stream = m_stream;
    if (!stream || !stream->isPlaying()) {
        stopTimer();
        return;
    }
    // Zero means no timer, so a repeated playing signal does not start a second one.
    if (m_timer)
        return;
    m_clock = &UiClock::shared();
    m_timer = m_clock->startTimer(SynchronizationInterval, SynchronizationInterval, [this] { synchronize(); });
}

void VideoPreviewController::stopTimer()
{
    // May be called with no timer running. m_clock is set just before m_timer, so a nonzero
    // m_timer means the clock is there.
    if (m_timer)
        m_clock->stopTimer(m_timer);
    m_timer = 0;
}

QString VideoPreviewController::windowFrameString() const { return SavedFrame::stringForWindow(*this); }

void VideoPreviewController::showWindow()
{
    // Loads before showing, so the window already has its size and saved frame when it appears.
    loadWindow();
    show();
    raise();
}

void VideoPreviewController::showEvent(QShowEvent* event)
{
    // Covers a window shown by a plain show(); after showWindow this call does nothing.
    loadWindow();
    QWidget::showEvent(event);
}

void VideoPreviewController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_picture.isNull())
        return;
    // Scaled to fit, in the picture's presentation aspect.
    const QSizeF shape = m_pictureSize.isEmpty() ? QSizeF(m_picture.size()) : m_pictureSize;
    // The presentation size sets the shape, as pixels need not be square. A 720 by 480 image
    // presented as 640 by 480 fills 800 by 600 of an 800 by 800 window, with black bands of 100
    // above and below.
    const QSizeF fitted = shape.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);
}

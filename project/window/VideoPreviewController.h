#pragma once
// The video preview: a second window of a document whose package holds a
// movie named "video" (or that imported one since its last save), showing the movie's picture at the playhead of the
// document's stream. It seeks exactly to the stream's location whenever the
// location or the scrub rate changes and 30 times a second while playing.
// Decoding runs on one worker thread with a one-slot mailbox, so the latest
// request wins; pictures come back to the main thread. The movie's sound is
// never opened.

#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/UiClock.h"
#include "project/document/DocumentBase.h"
#include "project/document/Stream.h"

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class VideoFrameWorker;

class VideoPreviewController : public QWidget, public DocumentWindowController, public RegisteredObject {
    Q_OBJECT

public:
    QBL_CLASS(VideoPreviewController)

    static constexpr double SynchronizationInterval = 1.0 / 30;
    // Seeks go to the stream's location on this time scale.
    static constexpr int Timescale = 60;

    VideoPreviewController();
    ~VideoPreviewController() override;

    // Whether the package folder holds an entry whose name without its
    // extension is "video": the document then gets a preview.
    static bool packageHoldsVideo(const QUrl& packageURL);
    static QString windowTitleForDocumentDisplayName(const QString& displayName);

    // DocumentWindowController
    void setDocument(DocumentBase* document) override;
    QVariantMap layout() const override { return {}; }
    QString windowFrameString() const override;
    void showWindow() override;

    bool isWindowLoaded() const { return m_loaded; }
    void loadWindow();
    // The movie shown; empty when the package holds none that plays.
    QString moviePath() const { return m_moviePath; }
    bool hasReader() const { return m_worker != nullptr; }
    QSizeF pictureSize() const { return m_pictureSize; }
    QImage picture() const { return m_picture; }
    // The time of the picture shown (seconds; negative before the first).
    double pictureTime() const { return m_pictureTime; }
    bool isSynchronizing() const { return m_timer != 0; }

    // Asks for the picture at the stream's location now.
    void synchronize();
    // Blocks until the worker has nothing left to decode, then delivers
    // what it made (tests, tools).
    void waitForPictures();
    // Pictures decoded and delivered so far; requests made so far.
    int deliveredCount() const { return m_delivered; }
    quint64 requestCount() const { return m_serial; }
    // Called on the worker thread before each decode (tests hold it there).
    void setWillDecode(std::function<void(double seconds)> willDecode);

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void windowDidLoad();
    void openMovie(const QString& package, const QString& unsavedMovie);
    void updateTitle();
    void playingChanged();
    void stopTimer();
    void stopWorker();
    void deliver(quint64 serial, const QImage& picture, double time);
    // Runs `f` on the main thread while this controller lives.
    void onMainThread(std::function<void()> f);

    std::weak_ptr<DocumentBase> m_document;
    QPointer<Stream> m_stream;
    std::vector<QMetaObject::Connection> m_connections;
    bool m_loaded = false;
    QString m_moviePath;
    QSizeF m_pictureSize;
    std::unique_ptr<VideoFrameWorker> m_worker;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QImage m_picture;
    double m_pictureTime = -1;
    quint64 m_serial = 0;
    quint64 m_lastDelivered = 0;
    int m_delivered = 0;
    std::function<void(double)> m_willDecode;
    UiClock* m_clock = nullptr;
    UiClock::TimerId m_timer = 0;
};

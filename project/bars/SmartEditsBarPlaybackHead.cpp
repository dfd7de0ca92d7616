/*
 * Keeps an arrow beside the table at the row of the edit under the playhead. Stream notifications,
 * a polling timer and queued requests all end in updatePlaybackHead, which picks the row and has
 * placeArrow move the image. The scroll view mirrors the table's vertical scroll bar and measures
 * how far the table's rows lie below the strip's top. In the other direction, a left press in the
 * strip's content reaches clickAt, which turns its height into a row and sets the stream's
 * location.
 */
#include "project/bars/SmartEditsBarPlaybackHead.h"

#include "platform/ui/MouseEvent.h"
#include "platform/ui/PaletteColors.h"
#include "project/bars/SmartEditsBar.h"
#include "project/core/QBLAudioConnection.h"
#include "project/document/Edit.h"
#include "project/document/Stream.h"
#include "project/window/ContentArea.h"
#include "project/window/NamedImages.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {

// The arrow sits this far in from the strip's left edge and below its row's top.
constexpr double ArrowX = 2;
constexpr double ArrowY = 5;

// Eats the wheels that are to pass a scroll view by, leaving them ignored so
// that they go on to the views behind.
class PassedWheelFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on a viewport after the scroll view's own filter, so it runs first. Returning true
    // keeps the view from scrolling, and the ignored state lets Qt offer the wheel to the parent
    // widgets; both are needed.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel
            || !SmartEditsBarPlaybackHeadScrollView::isPassedWheel(*static_cast<QWheelEvent*>(event)))
            return false;
        event->ignore();
        return true;
    }
};

}  // namespace

// ---- arrow

const QString SmartEditsBarPlaybackHeadImage::ImageName = QStringLiteral("SmartEditsBar_playbackHead");

SmartEditsBarPlaybackHeadImage::SmartEditsBarPlaybackHeadImage(QWidget* parent) : QWidget(parent)
{
    // Sized from the image at scale 1, so the widget's size is in logical pixels whatever the
    // screen's scale.
    const QImage image = namedImage(ImageName, 1);
    resize(image.size());
    // A press on the arrow falls through to the strip's content and counts as a click on that row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SmartEditsBarPlaybackHeadImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The device's own ratio: a grab at another scale gets its own image.
    const QPaintDevice* target = p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr;
    QImage image = namedImage(ImageName, target ? target->devicePixelRatioF() : devicePixelRatioF());
    if (image.isNull())
        return;
    const QPalette& pal = palette();
    if (PaletteColors::isDark(pal)) {
        // SourceIn needs an alpha channel, which the image's own format may lack.
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tint(&image);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The fill takes the glyph colour and keeps the image's alpha. The painter works in
        // logical units here: an image 20 pixels wide at ratio 2 is covered by a width of 10.
        tint.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), PaletteColors::glyph(pal));
    }
    p.drawImage(QPointF(0, 0), image);
}

// ---- strip content

SmartEditsBarPlaybackHeadArea::SmartEditsBarPlaybackHeadArea(QWidget* parent)
    : QWidget(parent), m_image(new SmartEditsBarPlaybackHeadImage(this))
{
    m_image->move(int(ArrowX), int(ArrowY));
}

void SmartEditsBarPlaybackHeadArea::mousePressEvent(QMouseEvent* event)
{
    // Other buttons go to the base class, which ignores them so that they reach the parent
    // widgets.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    emit pressed(event->position().y());
}

// ---- strip scroll view

SmartEditsBarPlaybackHeadScrollView::SmartEditsBarPlaybackHeadScrollView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The hidden bars still hold a value and a range, which the pairing with the table works on.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setFixedWidth(Width);
    setWidget(new SmartEditsBarPlaybackHeadArea);
    // Must come after setWidget, which turns the content's background filling on.
    widget()->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    updateContentHeight();
}

SmartEditsBarPlaybackHeadScrollView::~SmartEditsBarPlaybackHeadScrollView() { setOtherScrollView(nullptr); }

// Both keys must be down; further modifiers do not matter, so Option, Control and Shift together
// pass too.
bool SmartEditsBarPlaybackHeadScrollView::isPassedWheel(const QWheelEvent& event)
{
    const Qt::KeyboardModifiers held = event.modifiers();
    return (held & Modifier::Option) && (held & Modifier::Control);
}

// The filter sits on the viewport, where wheels arrive, and is owned by the view. Each call adds
// another one.
void SmartEditsBarPlaybackHeadScrollView::passOptionControlWheels(QAbstractScrollArea* view)
{
    if (view)
        view->viewport()->installEventFilter(new PassedWheelFilter(view));
}

void SmartEditsBarPlaybackHeadScrollView::setOtherScrollView(QAbstractScrollArea* other)
{
    // A partner that was destroyed reads as null here while its connections are still listed, so a
    // null call goes on in that case to clear the list.
    if (other == m_other && (other || m_connections.isEmpty()))
        return;
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (m_other)
        m_other->removeEventFilter(this);
    m_other = other;
    if (other) {
        QScrollBar* theirs = other->verticalScrollBar();
        QScrollBar* ours = verticalScrollBar();
        m_connections.append(connect(theirs, &QScrollBar::valueChanged, this, [this, theirs, ours] { follow(theirs, ours); }));
        m_connections.append(connect(ours, &QScrollBar::valueChanged, this, [this, theirs, ours] { follow(ours, theirs); }));
        // The strip's own maximum comes from its content height, so a new range in the table has
        // to resize the content.
        m_connections.append(connect(theirs, &QScrollBar::rangeChanged, this, [this] { updateContentHeight(); }));
        // Its size and place: the scroll range and the header's band.
        other->installEventFilter(this);
    }
    updateContentHeight();
}

// Compares the two viewports, which stay put while their contents scroll, so the result does not
// depend on the scroll position. With the table's viewport at global y 124 and the strip's at 100
// it is 24.
double SmartEditsBarPlaybackHeadScrollView::headerHeight() const
{
    if (!m_other)
        return 0;
    return m_other->viewport()->mapToGlobal(QPoint(0, 0)).y() - viewport()->mapToGlobal(QPoint(0, 0)).y();
}

// setValue signals synchronously and cuts the value to the target's range. Without the guard a
// value of 50 sent to a bar that ends at 40 would come back and pull the sender to 40.
void SmartEditsBarPlaybackHeadScrollView::follow(QScrollBar* from, QScrollBar* to)
{
    // Each side's change comes back from the other: the guard ends the echo.
    if (m_following)
        return;
    m_following = true;
    to->setValue(from->value());
    m_following = false;
}

// A scroll area's maximum is its content height less its viewport height. With a viewport of 200
// and a partner's maximum of 300 the content becomes 500 high, which gives the strip a maximum of
// 300 as well.
void SmartEditsBarPlaybackHeadScrollView::updateContentHeight()
{
    // The same scroll range as the partner: its rows plus the header's band
    // above them and whatever lies below its rows (a horizontal scroll bar).
    const int range = m_other ? m_other->verticalScrollBar()->maximum() : 0;
    const QSize size(viewport()->width(), viewport()->height() + range);
    if (widget()->size() != size)
        widget()->resize(size);
    // Follows after the resize, since a position beyond the old maximum would have been cut to it.
    if (m_other)
        follow(m_other->verticalScrollBar(), verticalScrollBar());
}

// The viewport's height is part of the content's height, so each resize of the strip has to work
// it out again.
void SmartEditsBarPlaybackHeadScrollView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    updateContentHeight();
    emit geometryChanged();
}

bool SmartEditsBarPlaybackHeadScrollView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_other && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        updateContentHeight();
        emit geometryChanged();
    }
    // QScrollArea watches its own content widget through this same function, so events must go on
    // to it; the partner still gets its events too.
    return QScrollArea::eventFilter(watched, event);
}

void SmartEditsBarPlaybackHeadScrollView::wheelEvent(QWheelEvent* event)
{
    if (isPassedWheel(*event)) {
        event->ignore();
        return;
    }
    QScrollArea::wheelEvent(event);
}

// ---- playhead

SmartEditsBarPlaybackHead::SmartEditsBarPlaybackHead(SmartEditsBar& bar, SmartEditsBarPlaybackHeadScrollView* scrollView)
    : m_bar(bar), m_scrollView(scrollView)
{
    // Without a scroll view the row is still worked out, but there is no arrow to move and no
    // click to take.
    if (!scrollView)
        return;
    connect(scrollView->area(), &SmartEditsBarPlaybackHeadArea::pressed, this, &SmartEditsBarPlaybackHead::clickAt);
    // Only the header's band can have changed, not the row, so the arrow is placed again without
    // reading the edits.
    connect(scrollView, &SmartEditsBarPlaybackHeadScrollView::geometryChanged, this, &SmartEditsBarPlaybackHead::placeArrow);
}

SmartEditsBarPlaybackHead::~SmartEditsBarPlaybackHead()
{
    setStream(nullptr);
    if (m_scrollView)
        m_scrollView->setOtherScrollView(nullptr);
}

void SmartEditsBarPlaybackHead::setStream(const std::shared_ptr<Stream>& stream)
{
    if (stream == m_stream.lock() && (stream || m_stream.expired()))
        return;
    m_observations.clear();
    // Reset before the new stream is looked at: playingChanged starts a timer only while the id is
    // 0, and it is not called below for a stream that stands still.
    if (m_timer != 0) {
        UiClock::shared().stopTimer(m_timer);
        m_timer = 0;
    }
    // Set before playingChanged and updatePlaybackHead run, as both read the stream from here.
    m_stream = stream;
    if (stream) {
        m_observations.connect(stream.get(), &Stream::locationChanged, [this] { updatePlaybackHead(); });
        m_observations.connect(stream.get(), &Stream::playingChanged, [this] { playingChanged(); });
        // A stream that plays already needs its timer now, not at its next change.
        if (stream->isPlaying())
            playingChanged();
    }
    updatePlaybackHead();
}

// An id of 0 means no timer, so repeated notices of the same state neither start a second timer
// nor stop one twice.
void SmartEditsBarPlaybackHead::playingChanged()
{
    const auto stream = m_stream.lock();
    const bool playing = stream && stream->isPlaying();
    if (playing && m_timer == 0) {
        // Polled: rendering moves the playhead without telling.
        m_timer = UiClock::shared().startTimer(0.1, 0.1, [this] { updatePlaybackHead(); });
    } else if (!playing && m_timer != 0) {
        UiClock::shared().stopTimer(m_timer);
        m_timer = 0;
        // One last reading, as the playhead may have moved since the last tick.
        updatePlaybackHead();
    }
}

double SmartEditsBarPlaybackHead::sampleRate() const
{
    const auto stream = m_stream.lock();
    const auto connection = stream ? stream->connectionWithIdentifier(QStringLiteral("conductorToTapper")) : nullptr;
    return connection ? connection->sampleRate() : 0;
}

// Scans all rows, which need not be sorted by time, for the smallest distance back to a start.
// Starts of 0, 4, 2 and 4 with the playhead at 5 give distances 5, 1, 3 and 1: row 1 wins, since
// an equal distance does not replace it. An empty list also gives 0, so the result is not proof
// that such a row exists.
int SmartEditsBarPlaybackHead::rowForLocation(const QList<std::shared_ptr<Edit>>& rows, double location, double sampleRate)
{
    // Nothing assembled leaves the rate 0: times are then compared as they are.
    const bool rounded = std::isfinite(sampleRate) && sampleRate > 0;
    // At 48000 frames a second a start of 1.00001 s is frame 48000.48 and rounds to 48000, so it
    // counts as reached by a playhead at 1 s.
    const auto frames = [&](double seconds) { return rounded ? std::round(seconds * sampleRate) / sampleRate : seconds; };
    const double playhead = frames(location);
    double best = std::numeric_limits<double>::max();
    int row = 0;
    for (int i = 0; i < int(rows.size()); ++i) {
        const double start = frames(rows[i]->location());
        if (start <= playhead && playhead - start < best) {
            best = playhead - start;
            row = i;
        }
    }
    return row;
}

// Uses m_row as it stands, without settling a scheduled update. With a row height of 20 and a
// header of 24, row 2 gives y = 40 + 5 + 24 = 69.
QPointF SmartEditsBarPlaybackHead::arrowOriginForRow() const
{
    const double header = m_scrollView ? m_scrollView->headerHeight() : 0;
    return {ArrowX, SmartEditsBar::rowHeight() * m_row + ArrowY + header};
}

void SmartEditsBarPlaybackHead::updatePlaybackHead()
{
    // Cleared first, so a queued call that arrives after a direct update finds nothing left to do.
    m_updateScheduled = false;
    const auto stream = m_stream.lock();
    m_row = stream ? rowForLocation(m_bar.displayedEdits(), stream->location(), sampleRate()) : 0;
    ++m_updates;
    placeArrow();
}

void SmartEditsBarPlaybackHead::scheduleUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    // Queued with this object as context, so the call is dropped if the object is destroyed first.
    QMetaObject::invokeMethod(this, [this] { settle(); }, Qt::QueuedConnection);
}

void SmartEditsBarPlaybackHead::placeArrow()
{
    if (!m_scrollView)
        return;
    // Rounded to whole pixels, because a widget's position is an integer point.
    const QPoint origin = arrowOriginForRow().toPoint();
    SmartEditsBarPlaybackHeadImage* image = m_scrollView->area()->image();
    if (image->pos() != origin)
        image->move(origin);
}

void SmartEditsBarPlaybackHead::clickAt(double y)
{
    const auto stream = m_stream.lock();
    if (!stream || !m_scrollView)
        return;
    // Rounded down: the header's band above the first row is no row.
    const double row = std::floor((y - m_scrollView->headerHeight()) / SmartEditsBar::rowHeight());
    const auto& rows = m_bar.displayedEdits();
    if (row < 0 || row >= double(rows.size()))
        return;
    // The arrow is not moved here; it follows when the stream reports its location as changed.
    stream->setLocation(rows[qsizetype(row)]->location());
}

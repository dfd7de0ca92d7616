#pragma once
// The narrow strip beside the smart-edits table: an arrow at the row of the
// edit under the playhead (the last one, in row order, that starts at or
// before it, times rounded to the stream's frames), moved every 0.1 s while
// the stream plays. The strip scrolls up and down with the table, both ways,
// and a click in it moves the playhead to the start of the row's edit.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/UiClock.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>

#include <memory>

class Edit;
class QAbstractScrollArea;
class SmartEditsBar;
class Stream;

// The arrow, drawn from its named image at the screen's scale.
class SmartEditsBarPlaybackHeadImage : public QWidget {
    Q_OBJECT
public:
    static const QString ImageName;
    explicit SmartEditsBarPlaybackHeadImage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The strip's content: the header's band on top, then one row pitch per row
// of the table, y growing downwards.
class SmartEditsBarPlaybackHeadArea : public QWidget {
    Q_OBJECT
public:
    explicit SmartEditsBarPlaybackHeadArea(QWidget* parent = nullptr);
    SmartEditsBarPlaybackHeadImage* image() const { return m_image; }

signals:
    // A left press, at its height in the strip's content.
    void pressed(double y);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    SmartEditsBarPlaybackHeadImage* m_image;
};

class SmartEditsBarPlaybackHeadScrollView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int Width = 14;
    explicit SmartEditsBarPlaybackHeadScrollView(QWidget* parent = nullptr);
    ~SmartEditsBarPlaybackHeadScrollView() override;

    SmartEditsBarPlaybackHeadArea* area() const { return static_cast<SmartEditsBarPlaybackHeadArea*>(widget()); }
    // The table whose vertical position this strip takes and gives, and
    // whose scroll range its content matches; null unpairs.
    void setOtherScrollView(QAbstractScrollArea* other);
    QAbstractScrollArea* otherScrollView() const { return m_other; }
    // How far the partner's first row lies below this strip's top: the
    // header's band (0 without a partner).
    double headerHeight() const;

    // A wheel turned with Option and Control held passes the scroll view by,
    // on to the content area behind the bar.
    static bool isPassedWheel(const QWheelEvent& event);
    static void passOptionControlWheels(QAbstractScrollArea* view);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The partner moved within the window: the header's band may differ.
    void geometryChanged();

private:
    void updateContentHeight();
    void follow(QScrollBar* from, QScrollBar* to);

    QPointer<QAbstractScrollArea> m_other;
    QList<QMetaObject::Connection> m_connections;
    bool m_following = false;
};

// The bar's playhead: places the arrow, runs the timer while the stream
// plays and moves the playhead on clicks in the strip.
class SmartEditsBarPlaybackHead : public QObject {
    Q_OBJECT
public:
    SmartEditsBarPlaybackHead(SmartEditsBar& bar, SmartEditsBarPlaybackHeadScrollView* scrollView);
    ~SmartEditsBarPlaybackHead() override;

    SmartEditsBarPlaybackHeadScrollView* scrollView() const { return m_scrollView; }
    // The stream whose location the arrow shows; null for none.
    void setStream(const std::shared_ptr<Stream>& stream);

    // The row of the last edit starting at or before `location`, both
    // rounded to whole frames at `sampleRate` (compared as they are without
    // a usable rate); 0 when none does.
    static int rowForLocation(const QList<std::shared_ptr<Edit>>& rows, double location, double sampleRate);
    // The rate of the stream's "conductorToTapper" connection, 0 without one.
    double sampleRate() const;
    int playbackHeadRow()
    {
        settle();
        return m_row;
    }
    // The arrow's place in the strip's content.
    QPointF arrowOrigin()
    {
        settle();
        return arrowOriginForRow();
    }
    void updatePlaybackHead();
    // Places the arrow once when the event loop turns: a run of row changes
    // (edits moved one by one) reads the rows once, not once per change.
    // Reading the row or the arrow's place before then places it at once.
    void scheduleUpdate();
    // A press at `y` in the strip's content.
    void clickAt(double y);

    bool isTimerRunning() const { return m_timer != 0; }
    // How many times the arrow was placed.
    int updates() const { return m_updates; }

private:
    void playingChanged();
    void placeArrow();
    QPointF arrowOriginForRow() const;
    void settle()
    {
        if (m_updateScheduled)
            updatePlaybackHead();
    }

    SmartEditsBar& m_bar;
    QPointer<SmartEditsBarPlaybackHeadScrollView> m_scrollView;
    std::weak_ptr<Stream> m_stream;
    ObservationScope m_observations;
    UiClock::TimerId m_timer = 0;
    int m_row = 0;
    int m_updates = 0;
    bool m_updateScheduled = false;
};

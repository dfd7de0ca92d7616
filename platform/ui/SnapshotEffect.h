#pragma once
// Draws a widget and its children from a picture of them while nothing in
// them changes: rows of controls that are drawn again, or only moved, cost
// one copy in place of painting every control. The picture is taken the
// third time in a row the widget is drawn unchanged, so content drawn once
// or twice (rows a scroll brings and takes away) is painted directly.
// Any event reaching the widget or a child but a paint, and the value
// signals of line edits, buttons and pop-ups, drop the picture; so does
// code calling invalidate(). Nothing is kept while the focus or an open
// pop-up is inside the widget, or for a painter that scales.

#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointer>

class SnapshotEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    // Set on `widget`, which owns it (its own effect, if any, goes).
    explicit SnapshotEffect(QWidget* widget);

    void invalidate();
    bool hasSnapshot() const { return !m_picture.isNull(); }

protected:
    void draw(QPainter* painter) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget* widget);
    bool mustDrawLive() const;

    QPointer<QWidget> m_widget;
    QPixmap m_picture;
    int m_unchangedDrawings = 0;  // since the last change
};

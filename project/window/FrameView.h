#pragma once
// A widget whose children stand at frames in y-up points (origin at the
// bottom left), resized with the layer tree's autoresizing flags
// (kCALayer..., GraphicsLayer.h) when the view's own size changes. Frames
// are kept as doubles and rounded only when placed, so arithmetic written
// for y-up views runs unchanged.

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class FrameView : public QWidget {
    Q_OBJECT
public:
    explicit FrameView(QWidget* parent = nullptr);
    ~FrameView() override;

    // A flipped view's frames run y-down (origin at the top left), as a
    // stack that grows downwards wants.
    bool isFlipped() const { return m_flipped; }
    void setFlipped(bool flipped) { m_flipped = flipped; }

    // The view's own size as its superview last set it (or Qt resized it).
    QSizeF boundsSize() const { return m_size; }
    QRectF bounds() const { return QRectF(QPointF(0, 0), m_size); }

    // Adds `child` (reparenting it) at `frame`, or moves it there.
    void setFrame(QWidget* child, const QRectF& frame);
    // The child's frame; an empty rectangle for a widget that is not one.
    QRectF frame(const QWidget* child) const;
    unsigned autoresizingMask(const QWidget* child) const;
    void setAutoresizingMask(QWidget* child, unsigned mask);

    // One part of a child's frame; the rest is kept.
    void setXOrigin(QWidget* child, double x);
    void setYOrigin(QWidget* child, double y);
    void setOrigin(QWidget* child, QPointF origin);
    void setWidth(QWidget* child, double width);
    void setHeight(QWidget* child, double height);

    // The frame view a widget stands in, or nullptr.
    static FrameView* superview(const QWidget* widget);
    // The widget's frame in its frame view (its Qt geometry flipped when it
    // stands in another kind of parent).
    static QRectF frameOf(const QWidget* widget);
    static void setFrameOf(QWidget* widget, const QRectF& frame);

    // Sets the view's own size: children autoresize at once, also while
    // the view is hidden and Qt holds the resize event back.
    void setBoundsSize(QSizeF size);

signals:
    void frameChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Entry {
        QWidget* widget = nullptr;
        QRectF frame;
        unsigned mask = 0;
    };
    void place(const Entry& entry);

    QSizeF m_size;
    bool m_flipped = false;
    // Keyed by QObject: a child being destroyed is no longer a QWidget.
    QHash<const QObject*, Entry> m_entries;
};

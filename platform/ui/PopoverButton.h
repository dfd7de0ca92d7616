#pragma once
// A small round button drawn as a disc with a triangle cut out of it, for
// the buttons that open popovers and the like. Pressing, dragging out and
// back in, and releasing are QAbstractButton's: a release outside sends
// nothing, back inside it clicks once. Subclasses change only the glyph.

#include <QAbstractButton>
#include <QPolygonF>

class PopoverButton : public QAbstractButton {
    Q_OBJECT

public:
    // 0 light, 1 dark; any other value keeps the colour last drawn with.
    enum BackgroundStyle : qint64 { LightBackground = 0, DarkBackground = 1 };

    explicit PopoverButton(QWidget* parent = nullptr);

    qint64 backgroundStyle() const { return m_backgroundStyle; }
    void setBackgroundStyle(qint64 style);
    // Drawn pressed: the press is in progress and the pointer inside.
    bool isHighlighted() const { return isDown(); }

    QSize sizeHint() const override { return {14, 14}; }
    // The colour the glyph is drawn in now.
    virtual QColor glyphColor() const;
    // Painted with this opacity (0 draws nothing). The button fades by
    // itself: a graphics effect here would nest inside one on its row.
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;
    // In view points with y growing upwards (0 at the bottom edge).
    virtual QPolygonF glyphTriangle() const;

private:
    qint64 m_backgroundStyle = LightBackground;
    double m_opacity = 1;
    mutable QColor m_currentColor = QColor::fromRgbF(0, 0, 0, 0.25f);
};

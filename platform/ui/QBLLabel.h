#pragma once
// One line of text with an optional shadow. Every setter repaints only when
// the value really changes. The shadow offset is in y-up points, so the
// default (0, -1) puts the shadow one point below the text. Main thread only.

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class QBLLabel : public QWidget {
    Q_OBJECT

public:
    // The platform's line-break modes, by their numbers.
    enum class LineBreakMode { WordWrapping, CharWrapping, Clipping, TruncatingHead, TruncatingTail, TruncatingMiddle };

    explicit QBLLabel(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QFont font() const { return m_font; }
    // None keeps the font.
    void setFont(const std::optional<QFont>& font);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);
    // Invalid: no shadow.
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor& color);
    QSizeF shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(const QSizeF& offset);
    Qt::Alignment textAlignment() const { return m_textAlignment; }
    void setTextAlignment(Qt::Alignment alignment);
    LineBreakMode lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(LineBreakMode mode);
    // The geometry; repaints only when the size changes.
    void setFrame(const QRect& frame);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_textColor = Qt::black;
    QColor m_shadowColor;
    QSizeF m_shadowOffset{0, -1};
    Qt::Alignment m_textAlignment = Qt::AlignLeft;
    LineBreakMode m_lineBreakMode = LineBreakMode::TruncatingTail;
    // The truncated line last drawn and what it was cut from: lists paint
    // their rows' labels over and over with the same text and width.
    mutable QString m_line;
    mutable QString m_lineText;
    mutable QFont m_lineFont;
    mutable qreal m_lineWidth = -1;
    mutable LineBreakMode m_lineMode = LineBreakMode::Clipping;
};

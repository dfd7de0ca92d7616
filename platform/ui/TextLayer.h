#pragma once
// A layer that draws a string: lines from the top of its bounds down, in its
// font at `fontSize` points, upright.

#include "platform/ui/GraphicsLayer.h"

#include <QFont>

class TextLayer : public GraphicsLayer {
public:
    enum class Alignment { Natural, Left, Right, Center, Justified };

    TextLayer();
    static std::shared_ptr<TextLayer> layer() { return std::make_shared<TextLayer>(); }

    QString string() const { return m_string; }
    void setString(const QString& string);
    // The font's family and style; its size is fontSize().
    QFont font() const { return m_font; }
    void setFont(const QFont& font);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double points);
    QColor foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const QColor& color);
    Alignment alignmentMode() const { return m_alignment; }
    void setAlignmentMode(Alignment alignment);
    bool isWrapped() const { return m_wrapped; }

    // The font as drawn (family and style of font() at fontSize()).
    QFont drawingFont() const;
    void drawInContext(Painter& painter) override;

private:
    QString m_string;
    QFont m_font;
    double m_fontSize = 36;
    QColor m_foregroundColor = Qt::white;
    Alignment m_alignment = Alignment::Natural;
    bool m_wrapped = false;
};

#pragma once
// A plain view whose fill colour, border colour and border width are
// carried onto its root layer when set. A root layer set later keeps its
// own colours. Main thread only.

#include "platform/ui/LayerHostWidget.h"

#include <QColor>

namespace Sonavel {

class View : public LayerHostWidget {
    Q_OBJECT

public:
    explicit View(QWidget* parent = nullptr);

    QColor fillColor() const { return m_fillColor; }
    // An invalid colour clears the layer's.
    void setFillColor(const QColor& color);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);

private:
    QColor m_fillColor;
    double m_borderWidth = 0;
    QColor m_borderColor;
};

}  // namespace Sonavel

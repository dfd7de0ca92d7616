#pragma once
// A read-out: one line of text on an opaque grey backing as wide as the
// longest text it may show, so that a shorter text hides a longer one. Its
// time formatter counts positions (bars and beats from 1).

#include "platform/ui/TextLayer.h"
#include "project/core/QBLTimeFormatter.h"

#include <memory>

class LocationTextLayer : public TextLayer {
public:
    LocationTextLayer();

    // The width of "X: " and the formatter's text for three hours, in the
    // layer's font; subclasses whose texts differ measure their own.
    virtual double maximumWidth() const;
    // Sets the string from the subclass's values; nothing here.
    virtual void update() {}

    // The backing's colour (grey 0.86 unless set).
    QColor backingColor() const { return m_backingColor; }
    void setBackingColor(const QColor& color);
    void drawInContext(Painter& painter) override;

protected:
    // None in read-outs that format no times.
    QBLTimeFormatter* formatter() const { return m_formatter.get(); }
    void releaseFormatter() { m_formatter.reset(); }
    // Width of `text` in the layer's font.
    double widthOfText(const QString& text) const;

private:
    std::unique_ptr<QBLTimeFormatter> m_formatter;
    QColor m_backingColor = QColor::fromRgbF(0.86f, 0.86f, 0.86f, 1.0f);
};

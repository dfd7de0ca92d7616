#pragma once
// A title-strip button for one cursor mode of a bar ("shift", "magnify",
// "pencil"): the image "Bar_<mode>", invisible until its strip sets an
// opacity; selected, its dark parts turn blue and it glows white.

#include "platform/ui/GraphicsLayer.h"

#include <QString>

class BarCursorModeButton : public GraphicsLayer {
public:
    // `mode` is the class's cursor mode (none in the base class).
    explicit BarCursorModeButton(const QString& mode = {});
    QString cursorMode() const { return m_mode; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void update();
    // Fetches the image again for `scale` pixels per point.
    void updateContents(double scale);
    static FalseColor colorizeFilter();

private:
    QString m_mode;
    bool m_selected = false;
};

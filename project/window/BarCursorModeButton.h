#pragma once
// A title-strip button for one cursor mode of a bar ("shift", "magnify",
// "pencil"): the image "Bar_<mode>", invisible until its strip sets an
// opacity; selected, its dark parts turn blue and it glows white. Its strip
// passes on the tint of its palette (templateTint), which the image takes
// while not selected.

#include "platform/ui/GraphicsLayer.h"

#include <QString>

#include <optional>

class BarCursorModeButton : public GraphicsLayer {
public:
    // `mode` is the class's cursor mode (none in the base class).
    explicit BarCursorModeButton(const QString& mode = {});
    QString cursorMode() const { return m_mode; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void update();
    void setTemplateTint(const std::optional<FalseColor>& tint);
    // Fetches the image again for `scale` pixels per point.
    void updateContents(double scale);
    static FalseColor colorizeFilter();

private:
    QString m_mode;
    bool m_selected = false;
    std::optional<FalseColor> m_tint;
};

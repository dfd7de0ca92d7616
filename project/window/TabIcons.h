#pragma once
// The 20-point icons of the tab bars (details panes and libraries), drawn
// at twice their size so they stay sharp on dense screens.

#include <QImage>
#include <QString>

namespace TabIcons {

// Named "<Owner>_<identifier>_normal" or "..._selected"; a null image for
// names it does not know.
QImage image(const QString& name);

}  // namespace TabIcons

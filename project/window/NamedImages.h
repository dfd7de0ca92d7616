#pragma once
// Images by name, drawn in code: the 1x image at a scale of 1 or less, else
// the 2x one, its devicePixelRatio() set (points = pixels / ratio). A null
// image for names it does not know (nothing is drawn). A layer showing one
// as contents takes the image's ratio as its contents scale and fetches it
// again when its host's scale changes.
//
// Names: "Bar_disclosure_up", "Bar_disclosure_down" (17 x 17), "Bar_shift",
// "Bar_magnify", "Bar_pencil" (17 x 17), "Bar_action" (the gear, 13 x 13),
// "WaveformBar_footerTextDivider" (1 x 21), "WaveformLocationText_lock"
// (7 x 9), "PopoverTitleView_divider" (8 x 2), the layers pane's
// "LayersTableLayerCellView_layer", "LayersTableLayerCellView_masterLayer",
// "LayersTableEffectCellView_fade", "effect" and "automation" (16 x 16, to
// be tinted), "ChannelsBar_add" and "ChannelsBar_remove" (16 x 16), every
// name of TabIcons (20 x 20) and of LabelTypeImages,
// "WaveformSelectionBar_start" and "_end" (15 x 19), "WaveformPlaybackBar_head"
// (17 x 20), "DestinationSelectionBar_start" and "_end" (15 x 19),
// "WaveformEditHandleImage" (7 x 12), "WaveformEditHandleLock" (9 x 12),
// the asset library's row icon "AssetLibraryCellView_asset" (24 x 24),
// "WaveformAutomationBar_start_fade", "_start_automation", "_end",
// "_end_fade" and "_end_automation" (15 x 19), the smart-edits bar's
// playhead arrow "SmartEditsBar_playbackHead" (10 x 9), and the cursors
// "NSCursor_zoomInCursor", "_zoomOutCursor" (16 x 16), "_addCursor",
// "_removeCursor" (18 x 18) and "_pencilCursor" (20 x 20).

#include "platform/ui/GraphicsLayer.h"

#include <QImage>
#include <QPainterPath>
#include <QPalette>
#include <QString>

#include <optional>

QImage namedImage(const QString& name, double scale);

// The images are templates drawn in a dark ink for a light palette. A layer
// showing one on a `palette` that is dark takes this false colour, which
// turns the ink into the palette's glyph colour and keeps its alpha; none on
// a light palette.
std::optional<FalseColor> templateTint(const QPalette& palette);

// The closed triangle of the glyphs drawn in code.
QPainterPath trianglePath(QPointF a, QPointF b, QPointF c);

/*
 * Draws small pictures in code and hands them out by name, at one or two pixels to the point.
 * namedImage looks in its cache, then in the table that drawings builds, then asks TabIcons, and
 * at last LabelTypeImages. A table entry pairs a size in points with a function that paints into a
 * QPainter; render makes the image and scales the painter, so one drawing serves both ratios.
 * Results stay cached by name and ratio until the program ends. Nothing locks the cache, so calls
 * must come from one thread.
 */
#include "project/window/NamedImages.h"

#include "platform/ui/PaletteColors.h"
#include "project/window/LabelTypeImages.h"
#include "project/window/TabIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace {

// Template images: dark shapes on transparent ground, drawn in y-down points.
const QColor Ink(51, 51, 51);

// A picture's size in points and the function that paints it. A new QPainter has a black pen and
// no brush, so a function that calls the draw methods must set both: a filled shape needs
// Qt::NoPen to lose its outline, while fillPath and fillRect ignore pen and brush.
struct Drawing {
    QSizeF size;
    std::function<void(QPainter&)> draw;
};

// The table is built once, on the first call, and only read after that. The painting functions
// stored in it run later, from render, so whatever they need from this scope must be captured by
// value.
const QHash<QString, Drawing>& drawings()
{
    static const QHash<QString, Drawing> table = [] {
        QHash<QString, Drawing> t;
        t.insert(QStringLiteral("Bar_disclosure_up"), {{17, 17}, [](QPainter& p) {
                     // y grows downwards, so the tip at 5.5 lies above the base at 11 and the
                     // triangle points up. The next entry puts the tip at 11.5, below its base at
                     // 6.
                     p.fillPath(trianglePath({4.5, 11}, {12.5, 11}, {8.5, 5.5}), Ink);
                 }});
        t.insert(QStringLiteral("Bar_disclosure_down"), {{17, 17}, [](QPainter& p) {
                     p.fillPath(trianglePath({4.5, 6}, {12.5, 6}, {8.5, 11.5}), Ink);
                 }});
        t.insert(QStringLiteral("Bar_shift"), {{17, 17}, [](QPainter& p) {
                     // An open hand: palm and four fingers.
                     p.setPen(Qt::NoPen);
                     p.setBrush(Ink);
                     p.drawRoundedRect(QRectF(4.5, 8, 8.5, 6.5), 2.5, 2.5);
                     // The fingers start 2.2 apart and are 1.7 wide, which leaves gaps of 0.5:
                     // 4.5, 6.7, 8.9 and 11.1. The outer two begin at y 5, the inner two at 3.5.
                     // With a length of 6 they end at 11 and 9.5, inside the palm that starts at
                     // 8, so they join it.
                     for (int i = 0; i < 4; ++i)
                         p.drawRoundedRect(QRectF(4.5 + i * 2.2, 3.5 + (i == 0 || i == 3 ? 1.5 : 0), 1.7, 6), 0.85, 0.85);
                     p.drawRoundedRect(QRectF(2, 8.5, 3.5, 1.7), 0.85, 0.85);
                 }});
        t.insert(QStringLiteral("Bar_magnify"), {{17, 17}, [](QPainter& p) {
                     p.setPen(QPen(Ink, 1.6));
                     p.setBrush(Qt::NoBrush);
                     p.drawEllipse(QRectF(3, 3, 8, 8));
                     p.setPen(QPen(Ink, 2.4, Qt::SolidLine, Qt::RoundCap));
                     // The lens has its centre at 7, 7 and its outer rim 4.8 away. The handle
                     // starts 4.95 from the centre, and its round cap of radius 1.2 reaches back
                     // over the rim, so the two join.
                     p.drawLine(QPointF(10.5, 10.5), QPointF(14, 14));
                 }});
        t.insert(QStringLiteral("Bar_pencil"), {{17, 17}, [](QPainter& p) {
                     QPainterPath body(QPointF(3, 14));
                     body.lineTo(4, 10.5);
                     body.lineTo(11.5, 3);
                     body.lineTo(14, 5.5);
                     body.lineTo(6.5, 13);
                     body.closeSubpath();
                     p.fillPath(body, Ink);
                 }});
        t.insert(QStringLiteral("Bar_action"), {{13, 13}, [](QPainter& p) {
                     // A gear: eight teeth round a ring.
                     QPainterPath gear;
                     const QPointF c(6.5, 6.5);
                     for (int i = 0; i < 8; ++i) {
                         const double a = i * M_PI / 4;
                         QPainterPath tooth;
                         tooth.addRect(QRectF(-1.1, -6.2, 2.2, 3));
                         // QTransform applies the call made last first: the tooth, drawn upright
                         // above the origin, is turned by a multiple of 45 degrees and then moved
                         // to the centre. The other order would swing it round the image's corner.
                         gear.addPath(QTransform().translate(c.x(), c.y()).rotateRadians(a).map(tooth));
                     }
                     gear.addEllipse(c, 4.4, 4.4);
                     gear = gear.simplified();
                     QPainterPath hole;
                     hole.addEllipse(c, 1.8, 1.8);
                     p.fillPath(gear.subtracted(hole), Ink);
                 }});
        t.insert(QStringLiteral("WaveformBar_footerTextDivider"), {{1, 21}, [](QPainter& p) {
                     // The line fades out at both ends: alpha runs from 0 at the top to 90 at y
                     // 10.5 and back to 0, so a quarter of the way down, at 5.25, it is 45.
                     QLinearGradient g(0, 0, 0, 21);
                     g.setColorAt(0, QColor(0, 0, 0, 0));
                     g.setColorAt(0.5, QColor(0, 0, 0, 90));
                     g.setColorAt(1, QColor(0, 0, 0, 0));
                     p.fillRect(QRectF(0, 0, 1, 21), g);
                 }});
        t.insert(QStringLiteral("PopoverTitleView_divider"), {{8, 2}, [](QPainter& p) {
                     // An etched line: a shade over a highlight, stretched
                     // across the title strip.
                     p.fillRect(QRectF(0, 0, 8, 1), QColor(0, 0, 0, 56));
                     p.fillRect(QRectF(0, 1, 8, 1), QColor(255, 255, 255, 64));
                 }});
        t.insert(QStringLiteral("WaveformLocationText_lock"), {{7, 9}, [](QPainter& p) {
                     p.setPen(QPen(Ink, 1.2));
                     p.setBrush(Qt::NoBrush);
                     // The shackle is a whole rounded rectangle down to y 5.8. The body, painted
                     // next from y 4, covers its foot, so only the arch shows. The other padlocks
                     // below use the same order.
                     p.drawRoundedRect(QRectF(1.6, 0.8, 3.8, 5), 1.9, 1.9);
                     p.setPen(Qt::NoPen);
                     p.setBrush(Ink);
                     p.drawRoundedRect(QRectF(0, 4, 7, 5), 0.8, 0.8);
                 }});
        // The layers pane's row icons (16 x 16): template shapes the cells
        // tint with their text colour. Edges sit on whole or half points so
        // both scales stay sharp.
        t.insert(QStringLiteral("LayersTableLayerCellView_layer"), {{16, 16}, [](QPainter& p) {
                     // A strip of sound: a framed band with a waveform across.
                     p.setPen(QPen(Ink, 1));
                     p.setBrush(Qt::NoBrush);
                     p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
                     p.setPen(QPen(Ink, 1, Qt::SolidLine, Qt::RoundCap));
                     // Half-lengths about the middle line at y 8: the tallest, 4, runs from 4 to
                     // 12 and stays inside the frame's 3.5 to 12.5. The bars go from x 4 to 12.05.
                     // The loop's 8 must match the array's length.
                     const double heights[] = {1, 2.5, 4, 2, 3.5, 1.5, 3, 1};
                     for (int i = 0; i < 8; ++i)
                         p.drawLine(QPointF(4 + i * 1.15, 8 - heights[i]), QPointF(4 + i * 1.15, 8 + heights[i]));
                 }});
        t.insert(QStringLiteral("LayersTableLayerCellView_masterLayer"), {{16, 16}, [](QPainter& p) {
                     // Layers summed: two strips behind, a filled one in front.
                     p.setPen(QPen(Ink, 1));
                     p.setBrush(Qt::NoBrush);
                     p.drawRoundedRect(QRectF(4.5, 1.5, 10, 6), 1.5, 1.5);
                     p.drawRoundedRect(QRectF(3, 4.5, 10, 6), 1.5, 1.5);
                     p.setPen(Qt::NoPen);
                     p.setBrush(Ink);
                     p.drawRoundedRect(QRectF(1, 7.5, 11, 7), 1.5, 1.5);
                 }});
        // The channels bar's add and remove buttons.
        t.insert(QStringLiteral("ChannelsBar_add"), {{16, 16}, [](QPainter& p) {
                     p.fillRect(QRectF(3.5, 7.25, 9, 1.5), Ink);
                     p.fillRect(QRectF(7.25, 3.5, 1.5, 9), Ink);
                 }});
        t.insert(QStringLiteral("ChannelsBar_remove"), {{16, 16}, [](QPainter& p) {
                     p.fillRect(QRectF(3.5, 7.25, 9, 1.5), Ink);
                 }});
        // The smart-edits bar's column headers: a padlock and three fade shapes.
        t.insert(QStringLiteral("SmartEditsBar_headerImage_locked"), {{14, 14}, [](QPainter& p) {
                     p.setPen(QPen(Ink, 1.4));
                     p.setBrush(Qt::NoBrush);
                     p.drawRoundedRect(QRectF(4.5, 2, 5, 7), 2.5, 2.5);
                     p.fillRect(QRectF(3, 6.5, 8, 6), Ink);
                 }});
        t.insert(QStringLiteral("SmartEditsBar_headerImage_startFadeType"), {{14, 14}, [](QPainter& p) {
                     p.fillPath(trianglePath({1.5, 12}, {12.5, 12}, {12.5, 2}), Ink);
                 }});
        t.insert(QStringLiteral("SmartEditsBar_headerImage_endFadeType"), {{14, 14}, [](QPainter& p) {
                     p.fillPath(trianglePath({1.5, 12}, {12.5, 12}, {1.5, 2}), Ink);
                 }});
        t.insert(QStringLiteral("SmartEditsBar_headerImage_crossfadeFadeType"), {{14, 14}, [](QPainter& p) {
                     p.setPen(QPen(Ink, 1.6, Qt::SolidLine, Qt::RoundCap));
                     p.drawLine(QPointF(1.5, 2.5), QPointF(12.5, 11.5));
                     p.drawLine(QPointF(1.5, 11.5), QPointF(12.5, 2.5));
                 }});
        // The smart-edits bar's playhead arrow, pointing at its row.
        t.insert(QStringLiteral("SmartEditsBar_playbackHead"), {{10, 9}, [](QPainter& p) {
                     // The shaft runs to x 5 and the head starts at 4.5; the overlap keeps
                     // smoothed edges from leaving a faint seam.
                     p.fillRect(QRectF(0.5, 3, 4.5, 3), Ink);
                     p.fillPath(trianglePath({4.5, 0}, {9.5, 4.5}, {4.5, 9}), Ink);
                 }});
        t.insert(QStringLiteral("effect"), {{16, 16}, [](QPainter& p) {
                     // A knob: a ring of ticks round a dial with its pointer.
                     const QPointF c(8, 8);
                     p.setPen(QPen(Ink, 1, Qt::SolidLine, Qt::RoundCap));
                     for (int i = 0; i <= 6; ++i) {
                         const double a = (-225 + i * 45) * M_PI / 180;
                         p.drawLine(c + QPointF(std::cos(a), -std::sin(a)) * 6.2, c + QPointF(std::cos(a), -std::sin(a)) * 7.4);
                     }
                     QPainterPath dial;
                     dial.addEllipse(c, 4.8, 4.8);
                     QPainterPath pointer;
                     pointer.addRect(QRectF(-0.75, -4.4, 1.5, 3.4));
                     // The pointer is cut out of the dial and shows as a clear slot. Drawn
                     // straight up from the origin, it is turned 40 degrees clockwise and then
                     // moved to the centre. It reaches 4.4 out, within the dial's 4.8, so the rim
                     // stays whole.
                     dial = dial.subtracted(QTransform().translate(c.x(), c.y()).rotate(40).map(pointer));
                     p.fillPath(dial, Ink);
                 }});
        t.insert(QStringLiteral("LayersTableEffectCellView_fade"), {{16, 16}, [](QPainter& p) {
                     // A fade: the level ramping up across the icon.
                     QPainterPath ramp(QPointF(1.5, 13.5));
                     ramp.cubicTo(QPointF(7, 13.5), QPointF(10, 9), QPointF(14.5, 2.5));
                     ramp.lineTo(14.5, 13.5);
                     ramp.closeSubpath();
                     p.fillPath(ramp, Ink);
                     p.setPen(QPen(Ink, 1));
                     p.drawLine(QPointF(1, 14.5), QPointF(15, 14.5));
                 }});
        t.insert(QStringLiteral("automation"), {{16, 16}, [](QPainter& p) {
                     // A curve through its break points.
                     const QPointF points[] = {{2, 11.5}, {6, 5}, {10, 9.5}, {14, 3.5}};
                     p.setPen(QPen(Ink, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                     p.drawPolyline(points, 4);
                     // Without this the 1.2 pen would outline the dots too and take their radius
                     // from 1.7 to 2.3.
                     p.setPen(Qt::NoPen);
                     p.setBrush(Ink);
                     for (const QPointF& point : points)
                         p.drawEllipse(point, 1.7, 1.7);
                 }});
        t.insert(QStringLiteral("AssetLibraryCellView_asset"), {{24, 24}, [](QPainter& p) {
                     // A sound file: a page with a folded corner and a
                     // waveform across it.
                     QPainterPath page(QPointF(5.5, 2.5));
                     page.lineTo(14.5, 2.5);
                     page.lineTo(19.5, 7.5);
                     page.lineTo(19.5, 21.5);
                     page.lineTo(5.5, 21.5);
                     page.closeSubpath();
                     p.setPen(QPen(Ink, 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(page);
                     const QPointF fold[] = {{14.5, 2.5}, {14.5, 7.5}, {19.5, 7.5}};
                     p.drawPolyline(fold, 3);
                     // Whole-pixel bars with gaps, so it stays a waveform at 1x.
                     p.setPen(QPen(Ink, 1, Qt::SolidLine, Qt::FlatCap));
                     // Half-lengths about y 14. The bars stand at x 7.5, 9.5 and on to 17.5, and a
                     // pen of 1 centred on a half point fills one whole pixel column, 7 to 8 for
                     // the first, with 8 to 9 left empty.
                     const double heights[] = {1.5, 3.5, 5, 2.5, 4, 1.5};
                     for (int i = 0; i < 6; ++i)
                         p.drawLine(QPointF(7.5 + i * 2, 14 - heights[i]), QPointF(7.5 + i * 2, 14 + heights[i]));
                 }});
        // The selection handles' heads (15 x 19): a tab below the waveform
        // with its point towards the selection's edge.
        const QColor handle = QColor::fromRgbF(0.52f, 0.62f, 0.70f);
        t.insert(QStringLiteral("WaveformSelectionBar_start"), {{15, 19}, [handle](QPainter& p) {
                     QPainterPath path(QPointF(7.5, 0));
                     // The upright edge is at 7.5, the middle of the 15 points, in both handles.
                     // The start's body lies to its right, out to 14.5, and the end's is the
                     // mirror image, out to 0.5, so a change to one needs the same in the other.
                     path.lineTo(14.5, 6);
                     path.lineTo(14.5, 18.5);
                     path.lineTo(7.5, 18.5);
                     path.lineTo(7.5, 0);
                     p.fillPath(path, handle);
                 }});
        t.insert(QStringLiteral("WaveformSelectionBar_end"), {{15, 19}, [handle](QPainter& p) {
                     QPainterPath path(QPointF(7.5, 0));
                     path.lineTo(0.5, 6);
                     path.lineTo(0.5, 18.5);
                     path.lineTo(7.5, 18.5);
                     path.lineTo(7.5, 0);
                     p.fillPath(path, handle);
                 }});
        // An edit handle's grip (7 x 12): three ridges; its lock (9 x 12).
        t.insert(QStringLiteral("WaveformEditHandleImage"), {{7, 12}, [](QPainter& p) {
                     for (int i = 0; i < 3; ++i)
                         p.fillRect(QRectF(0.5 + i * 2.5, 1, 1, 10), QColor(0, 0, 0, 140));
                 }});
        t.insert(QStringLiteral("WaveformEditHandleLock"), {{9, 12}, [](QPainter& p) {
                     p.setPen(QPen(Ink, 1.4));
                     p.setBrush(Qt::NoBrush);
                     p.drawRoundedRect(QRectF(2.2, 0.9, 4.6, 6), 2.3, 2.3);
                     p.setPen(Qt::NoPen);
                     p.setBrush(Ink);
                     p.drawRoundedRect(QRectF(0.5, 5, 8, 6.5), 1, 1);
                 }});
        // The automation bars' heads (15 x 19), at the foot of their lines: a
        // tab pointing at the automation's edge, in the fade's or the
        // automation's colour; the plain end head until its automation is set.
        const auto automationHead = [](bool start, QColor color) {
            // start and color are copied into the painting function, since it runs long after this
            // helper has returned.
            return Drawing{{15, 19}, [start, color](QPainter& p) {
                               // The start head spreads right of the middle, to 14.5, and the end
                               // head left, to 0.5. The outer side runs down to 18.5 but the side
                               // at 7.5 stops at 12.5, which makes the foot slope to a point at
                               // the outer edge.
                               const double edge = start ? 14.5 : 0.5;
                               QPainterPath path(QPointF(7.5, 0.5));
                               path.lineTo(edge, 0.5);
                               path.lineTo(edge, 18.5);
                               path.lineTo(7.5, 12.5);
                               path.closeSubpath();
                               p.fillPath(path, color);
                               p.strokePath(path, QPen(color.darker(140), 0.8));
                           }};
        };
        const QColor fadeHead = QColor::fromRgbF(0.67f, 0.58f, 0.18f);
        const QColor automationHeadColor = QColor::fromRgbF(0.67f, 0.42f, 0.18f);
        t.insert(QStringLiteral("WaveformAutomationBar_start_fade"), automationHead(true, fadeHead));
        t.insert(QStringLiteral("WaveformAutomationBar_start_automation"), automationHead(true, automationHeadColor));
        t.insert(QStringLiteral("WaveformAutomationBar_end"), automationHead(false, QColor(140, 140, 140)));
        t.insert(QStringLiteral("WaveformAutomationBar_end_fade"), automationHead(false, fadeHead));
        t.insert(QStringLiteral("WaveformAutomationBar_end_automation"), automationHead(false, automationHeadColor));
        // The five cursors of the waveform's tools, drawn with a white rim so
        // they read on any ground.
        const auto rimmed = [](QPainter& p, const QPainterPath& path, double width) {
            // White goes first and 2 wider, so the black stroke over it leaves 1 point of white on
            // each side: for a width of 2.4 the white is 4.4 wide. In the other order the white
            // would hide the black.
            p.strokePath(path, QPen(Qt::white, width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.strokePath(path, QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        };
        const auto magnifier = [rimmed](bool plus) {
            return Drawing{{16, 16}, [rimmed, plus](QPainter& p) {
                               QPainterPath lens;
                               lens.addEllipse(QPointF(7, 7.5), 5, 5);
                               p.setBrush(QColor(255, 255, 255, 200));
                               p.setPen(Qt::NoPen);
                               p.drawPath(lens);
                               QPainterPath handle(QPointF(10.8, 11.3));
                               handle.lineTo(14.5, 15);
                               rimmed(p, handle, 2.4);
                               rimmed(p, lens, 1.4);
                               QPainterPath sign(QPointF(4.8, 7.5));
                               sign.lineTo(9.2, 7.5);
                               // moveTo lifts the pen, so the upright is a separate stroke in the
                               // same path; both strokes are 4.4 long and cross at 7, 7.5, the
                               // lens's centre.
                               if (plus) {
                                   sign.moveTo(7, 5.3);
                                   sign.lineTo(7, 9.7);
                               }
                               p.strokePath(sign, QPen(Qt::black, 1.2));
                           }};
        };
        const auto arrowWithSign = [rimmed](bool plus) {
            return Drawing{{18, 18}, [rimmed, plus](QPainter& p) {
                               QPainterPath arrow(QPointF(1, 3));
                               arrow.lineTo(1, 15);
                               arrow.lineTo(4, 12);
                               arrow.lineTo(6.5, 17);
                               arrow.lineTo(8.5, 16);
                               arrow.lineTo(6, 11);
                               arrow.lineTo(10, 11);
                               arrow.closeSubpath();
                               // The stroke is centred on the outline; the black fill then covers
                               // its inner half and leaves a white rim 1 point wide.
                               p.strokePath(arrow, QPen(Qt::white, 2));
                               p.fillPath(arrow, Qt::black);
                               QPainterPath sign(QPointF(10.5, 4.5));
                               sign.lineTo(16.5, 4.5);
                               if (plus) {
                                   sign.moveTo(13.5, 1.5);
                                   sign.lineTo(13.5, 7.5);
                               }
                               rimmed(p, sign, 1.6);
                           }};
        };
        t.insert(QStringLiteral("NSCursor_zoomInCursor"), magnifier(true));
        t.insert(QStringLiteral("NSCursor_zoomOutCursor"), magnifier(false));
        t.insert(QStringLiteral("NSCursor_addCursor"), arrowWithSign(true));
        t.insert(QStringLiteral("NSCursor_removeCursor"), arrowWithSign(false));
        t.insert(QStringLiteral("NSCursor_pencilCursor"), {{20, 20}, [](QPainter& p) {
                     QPainterPath body(QPointF(2, 17));
                     body.lineTo(3, 13);
                     body.lineTo(13, 3);
                     body.lineTo(16, 6);
                     body.lineTo(6, 16);
                     body.closeSubpath();
                     p.strokePath(body, QPen(Qt::white, 2));
                     p.fillPath(body, Qt::black);
                 }});
        // The playhead's grip (17 x 20): a shield pointing down at the line.
        t.insert(QStringLiteral("WaveformPlaybackBar_head"), {{17, 20}, [](QPainter& p) {
                     QPainterPath path(QPointF(2.5, 1));
                     path.lineTo(14.5, 1);
                     path.lineTo(14.5, 11);
                     path.lineTo(8.5, 19);
                     path.lineTo(2.5, 11);
                     path.closeSubpath();
                     p.fillPath(path, QColor(89, 89, 89));
                     p.strokePath(path, QPen(QColor(51, 51, 51), 1));
                 }});
        // The action popover's favourite mark: a star outlined, or filled in gold.
        const auto star = [] {
            QPainterPath path;
            for (int i = 0; i < 10; ++i) {
                const double radius = i % 2 ? 3.0 : 7.0;
                // Ten corners, 36 degrees apart, start straight up and take the radii 7 and 3 in
                // turn, which gives five points. Corner 0 is at 8, 1.5 and corner 1 at about 9.76,
                // 6.07. The centre sits at 8.5, below the middle, because the lower points reach
                // only 5.66 down.
                const double angle = -M_PI / 2 + i * M_PI / 5;
                const QPointF point(8 + radius * std::cos(angle), 8.5 + radius * std::sin(angle));
                if (i == 0)
                    path.moveTo(point);
                else
                    path.lineTo(point);
            }
            path.closeSubpath();
            return path;
        };
        t.insert(QStringLiteral("ActionPopoverContent_favorite_normal"), {{16, 16}, [star](QPainter& p) {
                     p.setPen(QPen(Ink, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(star());
                 }});
        t.insert(QStringLiteral("ActionPopoverContent_favorite_selected"), {{16, 16}, [star](QPainter& p) {
                     p.setPen(QPen(QColor(176, 124, 0), 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                     p.setBrush(QColor(250, 190, 30));
                     p.drawPath(star());
                 }});
        // The destination bar's selection handles: a tab whose inner edge
        // meets the selection line, with a notch pointing into the selection.
        for (const bool start : {true, false}) {
            t.insert(start ? QStringLiteral("DestinationSelectionBar_start") : QStringLiteral("DestinationSelectionBar_end"),
                     {{15, 19}, [start](QPainter& p) {
                          // The shape is written once for the start handle and mirrored for the
                          // end: x(15) is 15 or 0, x(4) is 4 or 11. The square side therefore
                          // faces right on the start handle and left on the end, and the rounded
                          // corners face away.
                          const auto x = [start](double v) { return start ? v : 15 - v; };
                          QPainterPath tab(QPointF(x(15), 0));
                          tab.lineTo(x(15), 19);
                          tab.lineTo(x(4), 19);
                          tab.quadTo(QPointF(x(0.5), 19), QPointF(x(0.5), 15.5));
                          tab.lineTo(x(0.5), 3.5);
                          tab.quadTo(QPointF(x(0.5), 0), QPointF(x(4), 0));
                          tab.closeSubpath();
                          p.fillPath(tab, Ink);
                          p.fillPath(trianglePath({x(6), 6}, {x(6), 13}, {x(11), 9.5}), QColor(255, 255, 255, 220));
                      }});
        }
        return t;
    }();
    return table;
}

QImage render(const Drawing& drawing, int ratio)
{
    const QSize pixels(int(std::ceil(drawing.size.width() * ratio)), int(std::ceil(drawing.size.height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is painted.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ratio, ratio);
    drawing.draw(p);
    p.end();
    // Set only after painting. A painter opened on an image whose ratio is 2 scales by 2 on its
    // own, and with the scale call above the drawing would come out twice too large.
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace

QPainterPath trianglePath(QPointF a, QPointF b, QPointF c)
{
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    return path;
}

// A light palette gives no tint, which leaves the dark Ink as drawn. A dark palette gives its
// glyph colour, since Ink's grey of 51 would hardly show on a dark ground.
std::optional<FalseColor> templateTint(const QPalette& palette)
{
    if (!PaletteColors::isDark(palette))
        return std::nullopt;
    const QColor glyph = PaletteColors::glyph(palette);
    return FalseColor{glyph, glyph};
}

// Finds or makes the image for a name; a name no source knows gives a null image. The returned
// QImage shares its pixels with the cached one until either is changed, so a caller that paints on
// its copy leaves the cache as it was.
QImage namedImage(const QString& name, double scale)
{
    // Two sizes exist: 1 and below give ratio 1, and 1.25, 1.5 or 3 give 2.
    const int ratio = scale > 1 ? 2 : 1;
    static QHash<QString, QImage> cache;
    const QString key = name + (ratio == 2 ? QStringLiteral("@2x") : QString());
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;
    QImage image;
    // The table wins over the other sources, so a drawing added there under a name TabIcons also
    // knows replaces that icon.
    if (const auto it = drawings().constFind(name); it != drawings().cend()) {
        image = render(*it, ratio);
    } else if (const QImage icon = TabIcons::image(name); !icon.isNull()) {
        // The tab icons are treated as two pixels to the point: at ratio 2 they pass unchanged, at
        // ratio 1 both sides are halved, 32 to 16.
        image = ratio == 2 ? icon
                           : icon.scaled(icon.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(ratio);
    } else if (name.startsWith(QLatin1String("Label"))) {
        image = LabelTypeImages::image(name, ratio);
    }
    // A null image is stored as well, so an unknown name is looked up just once for each ratio.
    cache.insert(key, image);
    return image;
}

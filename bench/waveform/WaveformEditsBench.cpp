// 300 scroll steps of the waveform bar with 2,000 edit boxes in view (eight
// stereo layers of 125 edits each per channel, with fades and names): each
// step moves the view by three points (back and forth), lays the boxes out and paints. Beside
// it a QGraphicsView of the same rounded title bars with their gradients,
// names and fade lines scrolls by the same steps. The two run interleaved,
// seven rounds by default; the program prints each round and the ratios'
// minimum and median. Offscreen unless told otherwise.

#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformViews.h"
#include "bench/support/Timing.h"
#include "bench/waveform/WaveformBenchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLinearGradient>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 578;
constexpr int kLayers = 8;
constexpr int kEditsPerChannel = 125;  // 2 x 8 x 125 = 2,000
constexpr int kSteps = 300;
constexpr double kShown = 120;   // seconds in view
constexpr double kSpacing = 0.9;  // seconds from one edit to the next
constexpr double kLength = 0.8;

// Back and forth over 117 points, three a step, so every box stays in view.
int stepPoints(int i) { return 3 * std::abs((i % 78) - 39); }

// The bar's shape of a title strip, rounded on its outer side (y down).
QPainterPath titlePath(double w, double h, bool top)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 7, 7);
    QPainterPath square;
    square.addRect(QRectF(0.5, top ? h / 2 : 0.5, w - 1, h / 2));
    return path.united(square);
}

}  // namespace

int main(int argc, char** argv)
{
    prepareWindowBench();
    QApplication app(argc, argv);
    const int rounds = benchRounds(argc, argv, 7);

    const WaveformBenchWindow opened;
    const auto& workspace = opened.workspace;
    for (int l = 0; l < kLayers; ++l) {
        auto layer = Layer::layer();
        QList<std::shared_ptr<Channel>> channels;
        for (int c = 0; c < 2; ++c) {
            auto channel = Channel::channel();
            QList<std::shared_ptr<Edit>> edits;
            for (int e = 0; e < kEditsPerChannel; ++e) {
                auto edit = Edit::edit();
                edit->setLocation(e * kSpacing + (l * 2 + c) * 0.011);
                edit->setLength(kLength);
                edit->setStartFadeLength(0.1);
                edit->setEndFadeLength(0.15);
                edit->setName(QStringLiteral("Take %1").arg(e + 1));
                edits.append(edit);
            }
            channel->insertEdits(edits, IndexSet(IndexSet::Range{0, IndexSet::Index(edits.size())}));
            channels.append(channel);
        }
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(l)));
        if (l == 0)
            workspace->setCurrentLayer(layer);
    }
    auto* bar = opened.bar();
    app.processEvents();
    WaveformWaveformView* view = bar->waveformView();
    view->setFixedSize(kWidth, kHeight);
    app.processEvents();
    workspace->setWaveformDisplayLength(kShown);
    workspace->setWaveformDisplayLocation(0);
    view->commit();
    view->repaint();

    // The same boxes in a scene: two gradient-filled rounded strips, a name
    // and two fade lines per edit, every layer's lanes over each other.
    const double perSecond = (kWidth - 30) / kShown;
    const double lane = (kHeight - 50) / 2.0;
    QGraphicsScene scene(0, 0, 15 + (kEditsPerChannel * kSpacing + 2) * perSecond + kWidth, kHeight);
    const QColor fill = QColor::fromHsvF(0.6f, 0.2f, 0.9f, 0.85f);
    for (int l = 0; l < kLayers; ++l)
        for (int c = 0; c < 2; ++c)
            for (int e = 0; e < kEditsPerChannel; ++e) {
                const double x = 15 + (e * kSpacing + (l * 2 + c) * 0.011) * perSecond;
                const double w = kLength * perSecond, y = 25 + c * lane;
                const double in = 0.1 * perSecond, out = 0.15 * perSecond;
                for (const bool top : {true, false}) {
                    const double bx = top ? x + in : x, bw = top ? w - in - out : w;
                    auto* strip = scene.addPath(titlePath(bw, 22, top), QPen(QColor(128, 128, 128)));
                    QLinearGradient shade(0, 22, 0, 0);
                    shade.setColorAt(0, QColor(0, 0, 0, 38));
                    shade.setColorAt(1, QColor(0, 0, 0, 0));
                    strip->setBrush(fill);
                    strip->setPos(bx, top ? y : y + lane - 22);
                    auto* gradient = scene.addPath(titlePath(bw, 22, top), Qt::NoPen, QBrush(shade));
                    gradient->setPos(strip->pos());
                    gradient->setOpacity(l == 0 ? 1 : 0.3);
                    strip->setOpacity(l == 0 ? 1 : 0.3);
                }
                auto* name = scene.addSimpleText(QStringLiteral("Take %1").arg(e + 1));
                name->setPos(x + 23, y + lane - 18);
                scene.addLine(x, y + lane - 21, x + in, y + 21, QPen(QColor(128, 128, 128)));
                scene.addLine(x + w - out, y + 21, x + w, y + lane - 21, QPen(QColor(128, 128, 128)));
            }
    QGraphicsView plain(&scene);
    plain.setFixedSize(kWidth, kHeight);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.setRenderHint(QPainter::Antialiasing);
    plain.show();
    app.processEvents();

    std::size_t shown = 0;
    const auto barScroll = [&] {
        for (int i = 0; i <= kSteps; ++i) {
            workspace->setWaveformDisplayLocation(stepPoints(i) / perSecond);
            view->commit();
            view->repaint(view->lastDamage());
        }
        shown = 0;
        for (const auto& box : bar->editLayers())
            shown += box->frame().width() > 0 && !box->isHidden();
        workspace->setWaveformDisplayLocation(0);
        view->commit();
    };
    const auto plainScroll = [&] {
        for (int i = 0; i <= kSteps; ++i) {
            plain.horizontalScrollBar()->setValue(stepPoints(i));
            plain.viewport()->repaint();
        }
        plain.horizontalScrollBar()->setValue(0);
    };

    std::vector<double> ratios;
    std::printf("round  bar scroll  graphics view scroll (ms for %d steps)\n", kSteps);
    for (int r = 0; r < rounds; ++r) {
        const double b = milliseconds(barScroll), p = milliseconds(plainScroll);
        ratios.push_back(b / p);
        std::printf("%5d  %10.1f  %20.1f\n", r + 1, b, p);
    }
    std::printf("boxes in view at the end: %zu\n", shown);
    std::printf("bar / graphics view: min %.2f  median %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                median(ratios));
    opened.document->close();
    return 0;
}

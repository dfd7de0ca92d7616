// A 1,000-event drag of the selection's start handle over eight stereo
// layers with 2,000 edits and 500 labels, soft snapping to every label and
// edit landmark of every layer: each event is snapped, sets the selection
// and is painted. Beside it a QGraphicsView of the same boxes and label lines
// moves a selection rectangle along the same path, snapping to the same
// landmarks by binary search. The two run interleaved, seven rounds by
// default; the program prints each round and the ratios' minimum and median.
// Offscreen unless told otherwise.

#include "platform/ui/MouseEvent.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "bench/support/Timing.h"
#include "bench/waveform/WaveformBenchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>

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
constexpr int kLabelsPerLayer = 63;    // about 500
constexpr int kEvents = 1000;
constexpr double kSpan = 600;  // seconds of content

// The path of the pointer: across the view and back, a point or two a step.
double pathX(int i) { return 200 + std::abs(((i * 3) % 2800) - 1400); }

}  // namespace

int main(int argc, char** argv)
{
    prepareWindowBench();
    QApplication app(argc, argv);
    const int rounds = benchRounds(argc, argv, 7);

    const WaveformBenchWindow opened;
    const auto& workspace = opened.workspace;
    std::vector<double> landmarks;
    const double editLength = kSpan / kEditsPerChannel;
    for (int l = 0; l < kLayers; ++l) {
        auto layer = Layer::layer();
        QList<std::shared_ptr<Channel>> channels;
        for (int c = 0; c < 2; ++c) {
            auto channel = Channel::channel();
            QList<std::shared_ptr<Edit>> edits;
            for (int e = 0; e < kEditsPerChannel; ++e) {
                // Each layer and channel cut at its own places.
                auto edit = Edit::edit();
                const double start = e * editLength + (l * 2 + c) * 0.0137;
                edit->setLocation(start);
                edit->setLength(editLength * 0.9);
                edit->setStartFadeLength(0.05 + 0.001 * c);
                edit->setEndFadeLength(0.07 + 0.001 * l);
                edits.append(edit);
                landmarks.insert(landmarks.end(), {start, start + editLength * 0.9, start + 0.05 + 0.001 * c,
                                                   start + editLength * 0.9 - 0.07 - 0.001 * l});
            }
            channel->insertEdits(edits, IndexSet(IndexSet::Range{0, IndexSet::Index(edits.size())}));
            channels.append(channel);
        }
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
        QList<std::shared_ptr<Label>> labels;
        for (int i = 0; i < kLabelsPerLayer; ++i) {
            const double at = (i + 0.5) * kSpan / kLabelsPerLayer + l * 0.31;
            labels.append(Label::labelWithProperties({{"type", "marker"}, {"location", at}}));
            landmarks.push_back(at);
        }
        layer->insertLabels(labels, IndexSet(IndexSet::Range{0, IndexSet::Index(labels.size())}));
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(l)));
        if (l == 0)
            workspace->setCurrentLayer(layer);
    }
    std::sort(landmarks.begin(), landmarks.end());
    landmarks.erase(std::unique(landmarks.begin(), landmarks.end()), landmarks.end());

    auto* bar = opened.bar();
    bar->setSnap(QStringLiteral("soft"));
    bar->addSnapIdentifiersObject(QStringLiteral("marker"));
    bar->addSnapIdentifiersObject(QStringLiteral("smartEdit"));
    bar->setSnapToAllLayers(true);
    app.processEvents();
    WaveformWaveformView* view = bar->waveformView();
    view->setFixedSize(kWidth, kHeight);
    app.processEvents();
    workspace->setWaveformDisplayLength(60);
    workspace->setWaveformDisplayLocation(0);
    view->commit();
    view->repaint();

    // The same items in a scene: a box per edit of the first layer's lanes in
    // view and a line per label, and the selection's rectangle.
    QGraphicsScene scene(0, 0, kWidth, kHeight);
    const double perSecond = (kWidth - 30) / 60.0;
    for (int l = 0; l < kLayers; ++l)
        for (int c = 0; c < 2; ++c)
            for (int e = 0; e < kEditsPerChannel; ++e) {
                const double start = e * editLength + (l * 2 + c) * 0.0137;
                scene.addRect(15 + start * perSecond, 25 + c * 250, editLength * 0.9 * perSecond, 250,
                              QPen(QColor(120, 140, 170)), QBrush(QColor(200, 210, 230, 60)));
            }
    for (int l = 0; l < kLayers; ++l)
        for (int i = 0; i < kLabelsPerLayer; ++i) {
            const double x = 15 + ((i + 0.5) * kSpan / kLabelsPerLayer + l * 0.31) * perSecond;
            scene.addLine(x, 25, x, kHeight - 25, QPen(QColor(200, 80, 80)));
        }
    QGraphicsRectItem* selection = scene.addRect(0, 25, 0, kHeight - 50, Qt::NoPen, QBrush(QColor(153, 178, 204, 84)));
    QGraphicsView plain(&scene);
    plain.setFixedSize(kWidth, kHeight);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.show();
    app.processEvents();

    const auto barDrag = [&] {
        workspace->setSelectionRange({5, 52});  // the end beyond the path
        view->commit();
        const auto press = [&](MouseEvent::Type type, QPointF point, double dx) {
            MouseEvent e;
            e.type = type;
            e.point = point;
            e.buttons = type == MouseEvent::Type::LeftMouseUp ? Qt::NoButton : Qt::LeftButton;
            e.clickCount = type == MouseEvent::Type::LeftMouseDown ? 1 : 0;
            e.deltaX = dx;
            view->dispatchMouseEvent(e);
        };
        const double head = std::floor(bar->positionForLocation(5)) + 8;
        press(MouseEvent::Type::LeftMouseDown, QPointF(head, 15), 0);
        double last = head;
        for (int i = 0; i < kEvents; ++i) {
            const double x = pathX(i);
            press(MouseEvent::Type::LeftMouseDragged, QPointF(x, 15), x - last == 0 ? 1 : x - last);
            last = x;
            view->commit();
            view->repaint(view->lastDamage());
        }
        press(MouseEvent::Type::LeftMouseUp, QPointF(last, 15), 0);
    };
    const auto plainDrag = [&] {
        double end = 15 + 57 * perSecond;
        QRectF shown = selection->rect();
        for (int i = 0; i < kEvents; ++i) {
            double t = (pathX(i) - 15) / perSecond;
            const auto it = std::lower_bound(landmarks.begin(), landmarks.end(), t);
            double best = 1e300;
            if (it != landmarks.begin())
                best = *(it - 1) - t;
            if (it != landmarks.end() && std::abs(*it - t) < std::abs(best))
                best = *it - t;
            if (std::abs(best) <= 10 / perSecond)
                t += best;
            const double x = 15 + t * perSecond;
            const QRectF next(std::min(x, end), 25, std::abs(end - x), kHeight - 50);
            selection->setRect(next);
            plain.viewport()->repaint(plain.mapFromScene(shown.united(next)).boundingRect().adjusted(-2, -2, 2, 2));
            shown = next;
        }
    };

    std::vector<double> ratios;
    std::printf("round  bar drag  graphics view drag (ms for %d events)\n", kEvents);
    for (int r = 0; r < rounds; ++r) {
        const double b = milliseconds(barDrag), p = milliseconds(plainDrag);
        ratios.push_back(b / p);
        std::printf("%5d  %8.1f  %18.1f\n", r + 1, b, p);
    }
    std::printf("landmarks: %zu; the drag leaves the selection at %.3f s\n", landmarks.size(),
                workspace->selectionRange().location);
    std::printf("bar / graphics view: min %.2f  median %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                median(ratios));
    opened.document->close();
    return 0;
}

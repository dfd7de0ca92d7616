// 300 scroll steps over eight layers with 2,000 labels and 200 automations
// of 20 control points each: every step moves the view, lays out the label
// heads, automation ranges, handles and bars, and paints. Beside it a
// QGraphicsView of the same label lines and head images, automation paths
// and handle ellipses scrolls the same steps. The two run interleaved, seven
// rounds by default; the program prints each round and the ratios' minimum
// and median. Offscreen unless told otherwise.

#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/ValueMap.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/NamedImages.h"
#include "project/window/WindowController.h"
#include "bench/support/Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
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
constexpr int kLabelsPerLayer = 250;      // 2,000
constexpr int kAutomationsPerLayer = 25;  // 200
// Control points per automation, so the scene gets 8 x 25 x 20 = 4,000 handle ellipses.
constexpr int kPoints = 20;
// Read at start-up, so const rather than constexpr. Step i shows the 60 seconds from i * kStep:
// the default 300 steps end at 149.5 to 209.5 s, and past 1,081 steps the view would run beyond
// kSpan.
const int kSteps = qEnvironmentVariableIsSet("BENCH_STEPS") ? qEnvironmentVariableIntValue("BENCH_STEPS") : 300;
constexpr double kSpan = 600;  // seconds of content
constexpr double kShown = 60;  // seconds in view
constexpr double kStep = 0.5;  // seconds per scroll step

// Stays within 0.05 to 0.95, so no point touches the top or bottom of its range. Both the document
// and the scene take their heights from here, which keeps the two curves alike.
double pointY(int i) { return 0.5 + 0.45 * std::sin(i * 0.9); }

}  // namespace

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    // Must come before the QApplication, which picks its platform plugin as it is constructed. A
    // platform set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // At least one round, even for an argument that is not a number (atoi gives 0), since the
    // minimum and median at the end need a ratio.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(2400, 1000);
    window->show();
    const auto workspace = document->currentWorkspace();
    const QStringList types = WaveformBar::allLabelTypes();
    for (int l = 0; l < kLayers; ++l) {
        auto layer = Layer::layer();
        QList<std::shared_ptr<Label>> labels;
        for (int i = 0; i < kLabelsPerLayer; ++i) {
            const QString type = types[(i + l) % types.size()];
            // Labels of a layer lie 600 / 250 = 2.4 s apart, the first at 1.2 s. The 0.31 s shift
            // per layer reaches 2.17 s at the eighth, so no two layers' labels coincide. The scene
            // loop repeats this formula; change both together.
            const double at = (i + 0.5) * kSpan / kLabelsPerLayer + l * 0.31;
            labels.append(Label::labelWithProperties(
                {{"type", type}, {"location", at}, {"length", Label::isRangeLabelForType(type) ? 0.8 : 0.0}}));
        }
        layer->insertLabels(labels, IndexSet(IndexSet::Range{0, IndexSet::Index(labels.size())}));
        auto effect = Effect::effect();
        effect->setSettings({{"class", "InvertPhaseAudioProcessor"}});
        QList<AutomationPtr> automations;
        for (int a = 0; a < kAutomationsPerLayer; ++a) {
            auto automation = Automation::automation();
            // One automation every 600 / 25 = 24 s, each 19.2 s long, which leaves 4.8 s free
            // before the next in the same layer.
            automation->setLocation(a * kSpan / kAutomationsPerLayer + l * 0.7);
            automation->setLength(kSpan / kAutomationsPerLayer * 0.8);
            const auto map = automation->documentValueMap();
            map->setType(QStringLiteral("segmented"));
            for (int p = 0; p < kPoints; ++p) {
                auto point = std::make_shared<ControlPoint>();
                // Positions run from 0 to 1 within the automation, both ends included: p / 19.
                // Adding a to the index shifts the wave, so neighbouring automations differ.
                point->setPoint(QPointF(double(p) / (kPoints - 1), pointY(p + a)));
                map->insertObjectInControlPointsAtIndex(point, p);
            }
            automations.append(automation);
        }
        effect->insertAutomations(automations, IndexSet(IndexSet::Range{0, IndexSet::Index(automations.size())}));
        layer->insertEffects({effect}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(l)));
        if (l == 0)
            workspace->setCurrentLayer(layer);
    }
    auto* bar = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
    app.processEvents();
    WaveformWaveformView* view = bar->waveformView();
    // The same fixed size as the graphics view below, so both sides paint equal areas.
    view->setFixedSize(kWidth, kHeight);
    app.processEvents();
    workspace->setWaveformDisplayLength(kShown);
    workspace->setWaveformDisplayLocation(0);
    // A first full layout and paint, kept out of the timed rounds.
    view->commit();
    view->repaint();

    // The same lines, head images, paths and ellipses in a scene as wide as
    // the content, scrolled by its scroll bar.
    const double perSecond = (kWidth - 30) / kShown;
    // 31.5 points a second make 18,900 points of content. The extra kWidth gives the scroll bar
    // room to bring even the end of the content to the left edge.
    QGraphicsScene scene(0, 0, 15 + kSpan * perSecond + kWidth, kHeight);
    for (int l = 0; l < kLayers; ++l) {
        // Only the first layer is current; the others are drawn faint here.
        const double opacity = l == 0 ? 1 : 0.3;
        for (int i = 0; i < kLabelsPerLayer; ++i) {
            const QString type = types[(i + l) % types.size()];
            const bool range = Label::isRangeLabelForType(type);
            const double at = (i + 0.5) * kSpan / kLabelsPerLayer + l * 0.31;
            const QBrush pattern = Label::patternForType(type);
            // A range gets a line and a head at each end, 0.8 s or 25.2 points apart; both heads
            // use the "start" image.
            for (const double t : range ? std::vector<double>{at, at + 0.8} : std::vector<double>{at}) {
                const double x = 15.5 + t * perSecond;
                auto* line = scene.addLine(x, 25, x, kHeight - 25, QPen(pattern, 1.5));
                line->setOpacity(opacity);
                const QImage head = namedImage(QStringLiteral("Label_%1_%2").arg(type, range ? "start" : "location"), 1);
                auto* image = scene.addPixmap(QPixmap::fromImage(head));
                image->setPos(x - 6.5, 8);
                image->setOpacity(opacity);
            }
        }
        for (int a = 0; a < kAutomationsPerLayer; ++a) {
            const double start = a * kSpan / kAutomationsPerLayer + l * 0.7;
            const double width = kSpan / kAutomationsPerLayer * 0.8 * perSecond;
            const double x0 = 15 + start * perSecond;
            const double h = 250 - 19;
            auto* band = scene.addRect(x0, 25, width, 250, Qt::NoPen, QBrush(QColor(255, 171, 84, 64)));
            band->setOpacity(opacity);
            QPainterPath polygon;
            for (int p = 0; p < kPoints; ++p) {
                // Values grow upwards while y grows downwards, hence 1 - value. The 9.5 point
                // margin at top and bottom is the 19 taken off h: value 1 lands at 34.5, 0.5 at
                // 150 and 0 at 265.5, inside the band from 25 to 275.
                const QPointF q(x0 + double(p) / (kPoints - 1) * width, 25 + 9.5 + (1 - pointY(p + a)) * h);
                p == 0 ? polygon.moveTo(q) : polygon.lineTo(q);
                auto* handle = scene.addEllipse(q.x() - 3.5, q.y() - 3.5, 7, 7, QPen(QColor(64, 64, 64)),
                                                QBrush(QColor(220, 220, 220)));
                handle->setOpacity(opacity);
            }
            // Added after the handles, so the curve is stacked above them.
            scene.addPath(polygon, QPen(QColor(128, 64, 0), 1.5))->setOpacity(opacity);
            scene.addPath(polygon, QPen(QColor(128, 64, 0, 128), 0.5))->setOpacity(opacity);
        }
    }
    // Declared after the scene, so it is destroyed before the scene it shows.
    QGraphicsView plain(&scene);
    plain.setFixedSize(kWidth, kHeight);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.show();
    app.processEvents();

    // Neither scroll returns to the start, so from the second round on the first step is a jump
    // back from the last position, on both sides alike.
    const auto barScroll = [&] {
        for (int i = 0; i < kSteps; ++i) {
            workspace->setWaveformDisplayLocation(i * kStep);
            view->commit();
            // The damage is read after the commit, for this step's change. repaint() paints before
            // it returns, where update() would leave the painting outside the timing.
            view->repaint(view->lastDamage());
        }
    };
    const auto plainScroll = [&] {
        for (int i = 0; i < kSteps; ++i) {
            // The scroll bar takes whole points: a step is 15.75, so the first steps go to 0, 16,
            // 32 and 47. Rounding the product each time keeps the error from adding up.
            plain.horizontalScrollBar()->setValue(int(std::lround(i * kStep * perSecond)));
            // Paints the whole viewport at once, within the timing.
            plain.viewport()->repaint();
        }
    };

    std::vector<double> ratios;
    std::printf("round  bar scroll  graphics view scroll (ms for %d steps)\n", kSteps);
    for (int r = 0; r < rounds; ++r) {
        // The bar runs first in each round. Taking the ratio within a round lets a slow spell of
        // the machine weigh on both sides.
        const double b = milliseconds(barScroll), p = milliseconds(plainScroll);
        ratios.push_back(b / p);
        std::printf("%5d  %10.1f  %20.1f\n", r + 1, b, p);
    }
    std::printf("label layers: %zu, automation layers: %zu\n", bar->labelLayers().size(), bar->automationLayers().size());
    // Below 1 the bar is the faster: 150 ms against 300 ms gives 0.50.
    std::printf("bar / graphics view: min %.2f  median %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                median(ratios));
    document->close();
    return 0;
}

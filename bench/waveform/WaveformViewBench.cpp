// 300 scroll steps and 300 pointer moves over a 1920 x 600 waveform bar of
// eight channels with its rulers, grid, read-outs and crosshairs shown,
// beside a plain widget that paints the same ticks, labels and lines with
// QPainter and is repainted whole for each step. The two run interleaved,
// seven rounds by default; the program prints each round and the ratios'
// minimum and median. Offscreen unless told otherwise.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/MouseEvent.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"
#include "bench/support/Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Both sides are built from these sizes, so a change here alters the bar and the plain widget
// together. The footer's 22 is written out separately in main, in the footer's resize and the
// plain widget's height, and has to follow by hand.
constexpr int kWidth = 1920;
constexpr int kHeight = 578;  // the waveform view; the footer makes it 600
constexpr int kChannels = 8;
constexpr int kSteps = 300;

// What the bar's rulers, read-outs and crosshairs draw, painted whole.
class PlainRulers : public QWidget {
public:
    double location = 0;
    QPointF pointer{400, 300};

protected:
    // Nothing is kept between paints: every call draws the whole picture again from location and
    // pointer, so the pointer steps pay for the rulers and grid as well.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSizeF(11);
        p.setFont(font);
        // The 1890 points between the two 15-point margins hold 20 s, which gives 94.5 points per
        // second. The span must equal the display length main sets on the workspace, or the two
        // sides draw different numbers of ticks.
        const double span = 20, perPoint = (kWidth - 30) / span;
        // Time ruler: a strip, major ticks with labels every second, minor
        // every tenth, grid lines down from the major ones.
        p.fillRect(QRectF(15, 0, kWidth - 30, 19), QColor::fromRgbF(0.96f, 0.96f, 0.96f));
        // Rounds up to the first tenth of a second in view: a location of 0.52 gives ceil(5.2) /
        // 10 = 0.6, so no tick is drawn left of the ruler's start.
        const double first = std::ceil(location * 10) / 10;
        for (double t = first; t <= location + span; t += 0.1) {
            // The floor plus 0.5 centres a one-point line on a pixel column. With location 0, t =
            // 1 gives 15 + 94 + 0.5 = 109.5.
            const double x = 15 + std::floor((t - location) * perPoint) + 0.5;
            // Adding 0.1 repeatedly gathers rounding error, so t rarely lands exactly on a whole
            // second. The tolerance finds the major ticks where a comparison for equality would
            // miss them.
            const bool major = std::abs(t - std::round(t)) < 1e-6;
            p.setPen(QColor::fromRgbF(0.69f, 0.69f, 0.69f));
            p.drawLine(QPointF(x, 24), QPointF(x, major ? 16 : 20));
            if (major) {
                p.setPen(QColor::fromRgbF(0.63f, 0.63f, 0.63f));
                p.drawText(QPointF(x + 2, 13), QString::number(std::round(t)));
                p.setPen(QColor::fromRgbF(0.375f, 0.574f, 0.75f, 0.25f));
                p.drawLine(QPointF(x, 25), QPointF(x, kHeight - 25));
            }
        }
        // Amplitude ruler: eleven levels on each side of each lane's zero.
        const double lane = (kHeight - 50.5) / kChannels;
        // Each lane is (578 - 50.5) / 8 = 65.94 high, so the zero line of the first is at 25 +
        // 32.97 = 57.97.
        for (int c = 0; c < kChannels; ++c) {
            const double z = 25 + (c + 0.5) * lane;
            p.setPen(QColor::fromRgbF(0.63f, 0.63f, 0.63f));
            p.drawText(QPointF(2, z), QStringLiteral("C"));
            for (int d = 0; d >= -60; d -= 6) {
                // Turns decibels into a distance from the zero line: 0 dB gives the full half
                // lane, 32.97, and -6 dB about half of that, 16.5. Levels therefore crowd together
                // towards the zero line.
                const double h = std::pow(10.0, d / 20.0) * lane / 2;
                for (const double y : {std::trunc(z - h) + 0.5, std::trunc(z + h) + 0.5}) {
                    p.setPen(QColor::fromRgbF(0.69f, 0.69f, 0.69f));
                    p.drawLine(QPointF(8, y), QPointF(14, y));
                    p.setPen(QColor::fromRgbF(0.375f, 0.574f, 0.75f, 0.25f));
                    p.drawLine(QPointF(15, y), QPointF(kWidth - 15, y));
                }
            }
        }
        // Crosshairs and the read-outs.
        p.setPen(QColor::fromRgbF(0.324f, 0.69f, 1.0f, 0.5f));
        p.drawLine(QPointF(15, pointer.y()), QPointF(kWidth - 15, pointer.y()));
        p.drawLine(QPointF(pointer.x(), 25), QPointF(pointer.x(), kHeight - 25));
        p.setPen(QColor::fromRgbF(0.33f, 0.33f, 0.33f));
        // This baseline lies below kHeight, in the extra 22 points main gives the widget to match
        // the bar's footer.
        p.drawText(QPointF(0, kHeight + 15), QStringLiteral("X: %1   Y: %2").arg(pointer.x()).arg(pointer.y()));
    }
};

}  // namespace

// Builds one document and one plain widget, brings both to a fixed size and a first painted state,
// then times four closures in each round. The closures use the same step counts, scroll distances
// and pointer positions on both sides, so a change to one has to be made in its counterpart too.
int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that. A value already given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An argument that is not a number reads as 0 and becomes one round. At least one round is
    // needed because the minimum at the end is read from a vector that must not be empty.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(2400, 1000);
    window->show();
    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    // One minute of mono samples, 2,880,000 floats, matching the 60 s length given to each edit
    // below.
    std::vector<float> samples(48000 * 60);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(double(i) * 0.01));
    // The asset's key comes back through the last argument. All eight edits use that one key, so
    // the channels share a single asset.
    assets->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()), int(samples.size() * sizeof(float))),
                         48000, &key);
    auto layer = Layer::layer();
    layer->arrangement()->setAssetController(assets);
    QList<std::shared_ptr<Channel>> channels;
    for (int c = 0; c < kChannels; ++c) {
        auto channel = Channel::channel();
        auto edit = Edit::edit();
        edit->setLength(60);
        edit->setAssetKey(key);
        channel->insertEdits({edit}, IndexSet(0));
        channels.append(channel);
    }
    layer->insertChannels(channels, IndexSet(IndexSet::Range{0, kChannels}));
    const auto workspace = document->currentWorkspace();
    workspace->insertLayers({layer}, IndexSet(0));
    workspace->setCurrentLayer(layer);
    auto* bar = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
    bar->setShowCrosshairs(true);
    // Handles the events already queued by showing the window and filling the document before the
    // view gets its fixed size.
    app.processEvents();
    WaveformWaveformView* view = bar->waveformView();
    view->resize(kWidth, kHeight);
    bar->footerView()->resize(kWidth, 22);
    workspace->setWaveformDisplayLength(20);
    workspace->setWaveformDisplayLocation(0);
    // The first commit and full repaint happen ahead of the timed rounds, which then measure steps
    // from a picture that already exists.
    view->commit();
    view->repaint();

    PlainRulers plain;
    plain.resize(kWidth, kHeight + 22);
    plain.show();
    app.processEvents();

    // Each step moves 0.05 s, so 300 steps cover 15 s and the 20 s view ends at 35 s, well inside
    // the 60 s of audio. The commit comes before the repaint because lastDamage is read to limit
    // the painting to what changed. Returning to 0 lets each round scroll the same stretch.
    const auto barScroll = [&] {
        for (int i = 0; i < kSteps; ++i) {
            workspace->setWaveformDisplayLocation(workspace->waveformDisplayLocation() + 0.05);
            view->commit();
            view->repaint(view->lastDamage());
            bar->footerView()->commit();
        }
        workspace->setWaveformDisplayLocation(0);
    };
    // Moves are handed straight to the view, without passing through the window system. The footer
    // is repainted here as well as the view, unlike in barScroll, where it is only committed.
    const auto barPointer = [&] {
        for (int i = 0; i < kSteps; ++i) {
            MouseEvent move;
            move.type = MouseEvent::Type::MouseMoved;
            // x climbs from 100 to 1595 without wrapping in 300 steps, while y starts again at 50
            // when i reaches 150, where the point is (850, 50).
            move.point = QPointF(100 + (i * 5) % 1700, 50 + (i * 3) % 450);
            view->dispatchMouseEvent(move);
            view->commit();
            view->repaint(view->lastDamage());
            bar->footerView()->commit();
            bar->footerView()->repaint(bar->footerView()->lastDamage());
        }
    };
    const auto plainScroll = [&] {
        for (int i = 0; i < kSteps; ++i) {
            plain.location += 0.05;
            plain.repaint();
        }
        plain.location = 0;
    };
    const auto plainPointer = [&] {
        for (int i = 0; i < kSteps; ++i) {
            plain.pointer = QPointF(100 + (i * 5) % 1700, 50 + (i * 3) % 450);
            plain.repaint();
        }
    };

    std::vector<double> scrollRatios, pointerRatios;
    std::printf("round  bar scroll  plain scroll  bar pointer  plain pointer (ms for %d steps)\n", kSteps);
    for (int r = 0; r < rounds; ++r) {
        // Bar and plain runs alternate within a round, so a slow spell of the machine tends to
        // touch both halves of a ratio. A ratio below 1 means the bar took less time: 30 ms
        // against 60 ms gives 0.5.
        const double bs = milliseconds(barScroll), ps = milliseconds(plainScroll);
        const double bp = milliseconds(barPointer), pp = milliseconds(plainPointer);
        scrollRatios.push_back(bs / ps);
        pointerRatios.push_back(bp / pp);
        std::printf("%5d  %10.1f  %12.1f  %11.1f  %13.1f\n", r + 1, bs, ps, bp, pp);
    }
    std::printf("bar / plain, scroll:  min %.2f  median %.2f\n", *std::min_element(scrollRatios.begin(), scrollRatios.end()),
                median(scrollRatios));
    std::printf("bar / plain, pointer: min %.2f  median %.2f\n",
                *std::min_element(pointerRatios.begin(), pointerRatios.end()), median(pointerRatios));
    document->close();
    return 0;
}

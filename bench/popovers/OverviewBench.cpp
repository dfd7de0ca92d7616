// The asset popover's overview of a one-hour stereo asset: its 304 points
// fetched from the summaries and drawn by the waveform layer in the
// popover's box, beside a plain QWidget that draws the same buffer with
// QPainter::drawPolyline and a filled path, in one run:
// bench_overview [runs]. Runs interleave the two ways; it prints the
// minimum and median of each and their ratios (ours / plain). A refresh
// that fetches the points the popover shows draws nothing new; the draw of
// changed points is timed on its own.
//
// The asset, a sine made by the generate job, is at 8 kHz to keep its
// files small; the overview reads its summaries, as at any rate.

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/jobs/GenerateOperation.h"
#include "project/popovers/AssetPopoverContent.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double rate = 8000;
constexpr double seconds = 3600;

// Two lanes, each the positive values as a line and the band between the
// positive and negative values filled, as a widget of one's own would.
class PlainOverview : public QWidget {
public:
    std::shared_ptr<QBLWaveformBuffer> buffer;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const int channels = int(buffer->numberOfChannels());
        const double lane = double(height()) / channels;
        for (int c = 0; c < channels; ++c) {
            const double mid = lane * (c + 0.5), half = lane / 2;
            const float* positive = buffer->positiveValuesForChannel(uint64_t(c));
            const float* negative = buffer->negativeValuesForChannel(uint64_t(c));
            const int points = int(buffer->frames());
            QPainterPath band;
            band.moveTo(0, mid - positive[0] * half);
            for (int x = 1; x < points; ++x)
                band.lineTo(x, mid - positive[x] * half);
            for (int x = points - 1; x >= 0; --x)
                band.lineTo(x, mid - negative[x] * half);
            band.closeSubpath();
            painter.fillPath(band, QColor(96, 96, 96));
            QPolygonF line;
            line.reserve(points);
            for (int x = 0; x < points; ++x)
                line.append(QPointF(x, mid - positive[x] * half));
            painter.setPen(QColor(64, 64, 64));
            painter.drawPolyline(line);
        }
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No sound card: the preview wires to the null device.
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(7, atoi(argv[1])) : 31;

    // The asset as the generate job writes it: samples and summaries.
    QTemporaryDir dir;
    auto document = Document::document();
    bool saved = false;
    document->saveToURL(QUrl::fromLocalFile(dir.filePath("Overview.sonavel")), DocumentBase::SaveOperation::SaveAs,
                        [&](const PlatformError*) { saved = true; });
    while (!saved)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    auto asset = Asset::asset();
    document->insertAssets({asset}, IndexSet(0));
    auto job = std::make_shared<GenerateOperation>();
    job->setInstructions({{"waveform", "sine"}, {"frequency", 220.0}, {"level", -3.0}, {"sampleRate", rate},
                          {"length", seconds}, {"numberOfChannels", 2}});
    job->setAssetController(document->assetController());
    asset->setOperation(job);
    document->addOperation(job);
    while (asset->operation())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (asset->countOfChannels() != 2) {
        std::printf("the asset was not generated\n");
        return 1;
    }

    AssetPopoverContent content;
    QWidget* view = content.view();
    view->show();
    content.setAsset(asset);
    LayerHostWidget* box = content.waveformBox();
    PlainOverview plain;
    plain.buffer = content.waveformLayer()->waveformBuffer();
    plain.setFixedSize(AssetPopoverContent::overviewPoints, 57);
    plain.show();
    QImage boxImage(box->size(), QImage::Format_ARGB32_Premultiplied);
    QImage plainImage(plain.size(), QImage::Format_ARGB32_Premultiplied);

    // The fetch alone too, to tell reading the summaries from drawing.
    auto fetched = QBLWaveformBuffer::withChannels(2, AssetPopoverContent::overviewPoints);
    fetched->setFrames(AssetPopoverContent::overviewPoints);
    std::vector<double> ours, theirs, fetches, redraws;
    for (int run = 0; run < runs + 2; ++run) {
        QElapsedTimer timer;
        timer.start();
        content.update();  // fetches the 304 points again
        box->commit();
        box->render(&boxImage);
        const double a = timer.nsecsElapsed() / 1e3;
        timer.restart();
        plain.render(&plainImage);
        const double b = timer.nsecsElapsed() / 1e3;
        timer.restart();
        asset->arrangement()->getWaveform(*fetched, _NSDoubleRange{0, asset->length()});
        const double c = timer.nsecsElapsed() / 1e3;
        // The same points drawn anew, as when the asset's audio changed.
        timer.restart();
        content.waveformLayer()->setNeedsDisplay();
        box->commit();
        box->render(&boxImage);
        const double d = timer.nsecsElapsed() / 1e3;
        if (run >= 2) {  // warm-up
            ours.push_back(a);
            theirs.push_back(b);
            fetches.push_back(c);
            redraws.push_back(d);
        }
    }
    if (qEnvironmentVariableIsSet("BENCH_OVERVIEW_IMAGES")) {
        boxImage.save(qEnvironmentVariable("BENCH_OVERVIEW_IMAGES") + "/ours.png");
        plainImage.save(qEnvironmentVariable("BENCH_OVERVIEW_IMAGES") + "/plain.png");
    }
    const double oursMin = *std::min_element(ours.begin(), ours.end());
    const double theirsMin = *std::min_element(theirs.begin(), theirs.end());
    std::printf("overview of %.0f s stereo: ours (fetch + draw) min %.1f us median %.1f us; drawPolyline + filled path "
                "min %.1f us median %.1f us; ratio min %.2f median %.2f; the fetch alone min %.1f us median %.1f us; "
                "drawn anew min %.1f us median %.1f us\n",
                seconds, oursMin, median(ours), theirsMin, median(theirs), oursMin / theirsMin,
                median(ours) / median(theirs), *std::min_element(fetches.begin(), fetches.end()), median(fetches),
                *std::min_element(redraws.begin(), redraws.end()), median(redraws));
    content.setAsset(nullptr);
    document->close();
    return 0;
}

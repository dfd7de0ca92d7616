// A 6000 × 4000 JPEG and PNG shown in the metadata pane's image cell (decoded
// at the cell's size) beside QPixmap::loadFromData then scaled, in one run:
// bench_metadata_image [runs]. Runs interleave the two ways; it prints the
// minimum and median of each and their ratios.

#include "project/panes/MetadataPaneTableCells.h"
#include "project/document/MetadataItem.h"
#include "project/popovers/MetadataValues.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray encoded(const char* format)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 4000);
    gradient.setColorAt(0, QColor(200, 60, 40));
    gradient.setColorAt(1, QColor(40, 60, 200));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(7);
    for (int i = 0; i < 200; ++i) {
        painter.setPen(QColor::fromRgb(random.generate()));
        painter.drawLine(random.bounded(6000), random.bounded(4000), random.bounded(6000), random.bounded(4000));
    }
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // PNG at its default compression: artwork must stay within 16 MiB.
    image.save(&buffer, format, qstrcmp(format, "PNG") == 0 ? -1 : 90);
    return buffer.data();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(7, atoi(argv[1])) : 7;
    MetadataPaneTableImageCell cell;
    cell.resize(300, 84);
    auto item = MetadataItem::metadataItemWithDescriptor({{"key", "imageData"}, {"valueType", "image"}});
    cell.setItem(item);
    for (const char* format : {"JPEG", "PNG"}) {
        const QByteArray bytes = encoded(format);
        std::vector<double> ours, theirs;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            item->setValue(bytes);  // the cell decodes at its size
            ours.push_back(timer.nsecsElapsed() / 1e6);
            if (cell.imageView()->isHidden()) {
                std::printf("%s of %.1f MB not shown\n", format, bytes.size() / 1e6);
                return 1;
            }
            item->setValue({});
            timer.restart();
            QPixmap pixmap;
            pixmap.loadFromData(bytes);
            const QPixmap scaled = pixmap.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            theirs.push_back(timer.nsecsElapsed() / 1e6);
            if (scaled.isNull())
                return 1;
        }
        const double oursMin = *std::min_element(ours.begin(), ours.end());
        const double theirsMin = *std::min_element(theirs.begin(), theirs.end());
        std::printf("%s %.1f MB: cell min %.1f ms median %.1f ms; loadFromData+scaled min %.1f ms median %.1f ms; "
                    "speed-up min %.2fx median %.2fx\n",
                    format, bytes.size() / 1e6, oursMin, median(ours), theirsMin, median(theirs), theirsMin / oursMin,
                    median(theirs) / median(ours));
    }
    return 0;
}

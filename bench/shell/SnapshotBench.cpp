// 500 editor snapshots fitted into the effect collection popover's picture
// and shadowed (blur 3, half black), beside the same picture scaled into a
// QLabel carrying a QGraphicsDropShadowEffect of blur 3 and rendered with
// QWidget::grab, in one run. The snapshots vary in size and shape, as the
// database's do.
#include "project/shell/libraries/LibraryPopoverContents.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSnapshots = 500;

const std::vector<QImage>& snapshots()
{
    static const std::vector<QImage> made = [] {
        std::vector<QImage> images;
        for (int i = 0; i < kSnapshots; ++i) {
            QImage image(QSize(240 + (i * 37) % 400, 120 + (i * 53) % 300), QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor::fromHsv((i * 29) % 360, 120, 200));
            QPainter painter(&image);
            painter.fillRect(QRect(10, 10, image.width() / 2, image.height() / 3), Qt::darkGray);
            images.push_back(image);
        }
        return images;
    }();
    return made;
}

const QSizeF kView(EffectLibraryPopoverContent::SnapshotWidth, EffectLibraryPopoverContent::SnapshotHeight);

void BM_FittedSnapshot(benchmark::State& state)
{
    const auto& images = snapshots();
    for (auto _ : state)
        for (const QImage& image : images)
            benchmark::DoNotOptimize(EffectLibraryPopoverContent::fittedSnapshot(image, kView, 1).constBits());
}
BENCHMARK(BM_FittedSnapshot)->Unit(benchmark::kMillisecond);

void BM_DropShadowEffect(benchmark::State& state)
{
    const auto& images = snapshots();
    QLabel label;
    label.setAttribute(Qt::WA_TranslucentBackground);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label.resize(kView.toSize());
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(3);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 128));
    label.setGraphicsEffect(shadow);
    for (auto _ : state)
        for (const QImage& image : images) {
            // The same fit: inside the view, inset by 3 on each side.
            const QSize fitted = image.size().scaled((kView - QSizeF(6, 6)).toSize(), Qt::KeepAspectRatio);
            label.setPixmap(QPixmap::fromImage(image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
            label.setContentsMargins(3, 3, 3, 3);
            benchmark::DoNotOptimize(label.grab().toImage().constBits());
        }
}
BENCHMARK(BM_DropShadowEffect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

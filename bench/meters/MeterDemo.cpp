// Shows every meter editor in a panel and in a dark popover, fed at real-time
// pace from stereo files that sox makes (in phase; one channel inverted; pink
// noise with a burst over full scale; for the needle and spectral meters a
// 1 kHz tone, a sweep and pink noise; 32-bit float), and saves a screenshot
// of each stage into the folder given. Run under Xvfb with
// QT_QPA_PLATFORM=xcb; "--dark" gives the document window a dark palette.

#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/meters/editors/MeterAudioProcessorEditor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

// Plays generated stereo files through the meters and photographs their editors. For each source,
// sox output is read into one interleaved sample vector, and each meter class gets its own render
// chain that loops over it. A separate thread pulls all chains at the pace of real audio while the
// main thread runs the Qt event loop, shows the editors first in panels and then in popovers, and
// saves the screen. The thread is joined before the chains are shut down and the samples go.
constexpr double Rate = 48000;

struct Source {
    QString name;
    QStringList soxEffects;  // after the synth of the first part
    QStringList burst;       // a second part, appended
};

std::vector<float> makeFile(const QString& folder, const Source& source)
{
    // Raw output has no header, so the file is nothing but interleaved 32-bit floats that can be
    // copied straight into the sample vector.
    const QStringList format = {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", "-t", "raw"};
    const auto sox = [&](const QStringList& effects, const QString& path) {
        QProcess p;
        p.start("sox", QStringList{"-n"} + format + QStringList{path} + effects);
        p.waitForFinished(30000);
        if (p.exitCode() != 0)
            std::printf("sox failed: %s\n", p.readAllStandardError().constData());
    };
    const QString first = folder + "/" + source.name + "-a.f32";
    sox(source.soxEffects, first);
    QStringList parts = {first};
    // The burst goes between two copies of the first part: 3 s of pink noise, 0.4 s of sine and 3
    // s of noise make a loop of 6.4 s.
    if (!source.burst.isEmpty()) {
        const QString second = folder + "/" + source.name + "-b.f32";
        sox(source.burst, second);
        parts << second << first;
    }
    std::vector<float> samples;
    for (int i = 0; i < parts.size(); ++i) {
        QFile f(parts[i]);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        const size_t at = samples.size();
        // Sizes the vector in whole floats, and the copy below takes its length from that, so
        // stray bytes at the end of a file are left out.
        samples.resize(at + size_t(bytes.size()) / sizeof(float));
        std::memcpy(samples.data() + at, bytes.constData(), (samples.size() - at) * sizeof(float));
        // sox works in 32-bit integers and cannot write above full scale:
        // the burst is raised by 3 dB here.
        if (i == 1)
            for (size_t k = at; k < samples.size(); ++k)
                samples[k] *= 1.4125375f;
    }
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    // Two samples make a frame: 614400 samples / 2 / 48000 is 6.40 s. The peak is taken after the
    // raise, so the burst shows here as a value above 1.
    std::printf("%s: %.2f s, peak %.3f\n", qPrintable(source.name), double(samples.size()) / 2 / Rate, double(peak));
    return samples;
}

// Waits by running the event loop, so that timers and repaints go on; a plain sleep would freeze
// the editors before the screenshot. The 10 ms limit on each pass brings control back to the clock
// check.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void saveScreen(const QString& path)
{
    // Window 0 means the whole screen, which takes in panels and popovers that are windows of
    // their own.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    std::printf("%s: %s\n", qPrintable(path), shot.save(path) ? "saved" : "not saved");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The folder counts only as the first argument; when that starts with a dash, as in a lone
    // "--dark", the pictures go to the temporary folder.
    const QString folder = argc > 1 && argv[1][0] != '-' ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const bool dark = app.arguments().contains("--dark");
    // Fusion paints from the application palette, so the dark colours below take effect.
    app.setStyle(QStyleFactory::create("Fusion"));
    if (dark) {
        QPalette p;
        p.setColor(QPalette::Window, QColor(45, 45, 45));
        p.setColor(QPalette::WindowText, QColor(230, 230, 230));
        p.setColor(QPalette::Base, QColor(30, 30, 30));
        p.setColor(QPalette::Text, QColor(230, 230, 230));
        p.setColor(QPalette::Button, QColor(60, 60, 60));
        p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        app.setPalette(p);
    }
    QDir().mkpath(folder);

    struct Group {
        QString name;
        QStringList classes;
        std::vector<Source> sources;
    };
    // Each source is a name, the sox effects of its first part and those of the burst, empty for
    // none. In "inverted", remix takes channel 1 twice, the second time with its sign flipped.
    const Group groups[] = {
        {"level",
         {"LevelMeterAudioProcessor", "CorrelationMeterAudioProcessor", "LissajousMeterAudioProcessor",
          "SpatialMeterAudioProcessor"},
         {{"in-phase", {"synth", "8", "sine", "220", "sine", "220", "gain", "-12"}, {}},
          {"inverted", {"synth", "8", "sine", "330", "remix", "1", "1i", "gain", "-9"}, {}},
          {"pink-burst", {"synth", "3", "pinknoise", "gain", "-18"}, {"synth", "0.4", "sine", "1000"}}}},
        // 1 kHz at -20 dBFS, a 20 Hz to 20 kHz sweep, pink noise.
        {"needle-spectral",
         {"VUMeterAudioProcessor", "BBCMeterAudioProcessor", "LUMeterAudioProcessor", "SpectrogramAudioProcessor",
          "SpectrographAudioProcessor"},
         {{"tone", {"synth", "8", "sine", "1000", "gain", "-20"}, {}},
          {"sweep", {"synth", "8", "sine", "20:20000", "gain", "-10"}, {}},
          {"pink", {"synth", "8", "pinknoise", "gain", "-12"}, {}}}},
    };

    QWidget document;
    document.setWindowTitle("Document");
    document.setGeometry(0, 0, 1000, 700);
    document.show();

    for (const Group& group : groups)
    for (const Source& source : group.sources) {
        const QStringList& classes = group.classes;
        // Tells the two groups apart by size: the level group has four classes, the needle and
        // spectral group five. It picks both the settings and the popover layout.
        const bool five = classes.size() > 4;
        const std::vector<float> samples = makeFile(folder, source);
        const int64_t frames = int64_t(samples.size() / 2);
        std::vector<ProcessorChain> chains;
        std::vector<std::shared_ptr<QBLAudioProcessor>> meters;
        for (const QString& name : classes) {
            auto meter = QBLAudioProcessor::processorOfClass(name);
            meter->setValue(true, "enabled");
            if (name.startsWith("Level"))
                meter->setValue(source.name == "pink-burst" ? "vu" : "standard", "scaleType");
            if (name.startsWith("Lissajous"))
                meter->setValue(source.name == "inverted" ? "vector" : "stereo", "displayType");
            if (five) {  // these meters' choices come with their effect's settings
                meter->setValue(-1, "channelsBitMask");
                meter->setValue("plus9", "scaleType");
                meter->setValue("momentary", "measurementType");
                meter->setValue("medium", "speed");
                meter->setValue("1/12oct", "resolution");
                meter->setValue("ppmTypeII", "ballistics");
                // The prefix matches both the spectrogram and the spectrograph.
                if (name.startsWith("Spectro")) {
                    meter->setValue(400, "width");
                    meter->setValue(240, "height");
                }
            }
            ProcessorChain chain = makeProcessorChain(meter, Rate, 2, 512);
            chain.generator->record = false;
            // Loops the file and picks the channel from the interleaved pair: with 384000 frames,
            // t = 384001 and c = 1 read sample 2 * 1 + 1 = 3. The samples are held by reference
            // and must outlive the rendering.
            chain.generator->signal = [&samples, frames](int64_t t, uint64_t c) {
                return samples[size_t(2 * (t % frames) + int64_t(c))];
            };
            chain.stream->initialize();
            chains.push_back(chain);
            meters.push_back(meter);
        }
        // The render side: 512 frames per chain every 512 / 48000 s.
        std::atomic<bool> stop{false};
        // Starts once all chains are built, since the thread walks the vector by reference and
        // adding a chain could move its elements.
        std::thread render([&] {
            auto next = std::chrono::steady_clock::now();
            while (!stop) {
                for (ProcessorChain& chain : chains)
                    chain.head->pull(512);
                // Each deadline is counted from the last one, not from the present time, so the
                // time spent rendering does not add up as drift. 512 frames come to 10666
                // microseconds, the fraction cut off.
                next += std::chrono::microseconds(int64_t(512 * 1e6 / Rate));
                std::this_thread::sleep_until(next);
            }
        });

        std::vector<std::shared_ptr<MeterAudioProcessorEditor>> editors;
        std::vector<std::shared_ptr<Panel>> panels;
        int x = 20, y = 40;
        for (size_t i = 0; i < meters.size(); ++i) {
            auto editor = std::dynamic_pointer_cast<MeterAudioProcessorEditor>(
                QBLAudioProcessorEditor::editorForProcessor(meters[i]));
            auto panel = std::make_shared<Panel>(&document);
            panel->setTitle(classes[int(i)]);
            editor->setContainer(panel);
            panel->setContentViewController(editor);
            panel->orderFront();
            panel->window()->move(x, y);
            // Panels fill a row from left to right; once the next one would start beyond 900, it
            // goes to a new row 330 lower.
            x += panel->window()->width() + 30;
            if (x > 900) {
                x = 20;
                y += 330;
            }
            editors.push_back(editor);
            panels.push_back(panel);
        }
        // Times the shot to the signal: 3300 ms aims into the burst, which lies between 3.0 and
        // 3.4 s, and 4000 ms at the middle of the 8 s sweep.
        settle(source.name == "pink-burst" ? 3300 : source.name == "sweep" ? 4000 : 2000);
        saveScreen(folder + "/" + source.name + "-panels.png");

        // The first meter's options over its panel.
        editors.front()->configure(editors.front()->configureButton());
        settle(300);
        saveScreen(folder + "/" + source.name + "-configure.png");
        editors.front()->configure(nullptr);

        // Each editor in a dark popover over the document.
        for (auto& editor : editors)
            editor->close();
        // Handles the events left by closing before the same editors are put into popovers.
        settle(100);
        for (size_t i = 0; i < editors.size(); ++i) {
            auto popover = std::make_shared<Popover>();
            editors[i]->setContainer(popover);
            popover->setContentViewController(editors[i]);
            popover->setContentSize(QSizeF(editors[i]->view()->size()));
            // Five editors stand in rows of three, so i = 4 is anchored at x = 60 + 470 and y = 20
            // + 300; i / 3 is a whole-number division made before the cast. Four editors share one
            // row, 230 apart.
            const QRectF anchor = five ? QRectF(60 + 470 * double(i % 3), 20 + 300 * double(i / 3), 30, 20)
                                       : QRectF(60 + 230 * double(i % 4), 20, 30, 20);
            popover->showRelativeTo(anchor, &document, Popover::BottomEdge);
        }
        settle(800);
        saveScreen(folder + "/" + source.name + "-popovers.png");
        for (auto& editor : editors)
            editor->close();
        settle(100);
        // The thread checks the flag once per round, so it ends after the current block. Joining
        // it first makes sure that no chain is pulled while it is being uninitialized.
        stop = true;
        render.join();
        for (ProcessorChain& chain : chains)
            chain.stream->uninitialize();
    }
    return 0;
}

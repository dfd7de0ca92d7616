// Model layers' waveforms drawn in the bar: sox tones as assets, the drawn
// extents against sox's own peak levels, deep zoom, background alpha and
// the buffer's reuse.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/WaveformWaveform.h"
#include "project/waveform/layers/ColumnWorkers.h"
#include "project/waveform/layers/WaveformRaster.h"
#include "project/window/ColorTable.h"
#include "project/window/ContentArea.h"
#include "tests/project/arrangement/ArrangementTestSupport.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <tuple>

namespace {

struct Tone {
    std::vector<QByteArray> channels;  // 32-bit floats per channel
    std::vector<double> maxima, minima;
};

// A sox-made stereo second at 48 kHz: `synth` on the left, silence right.
Tone soxTone(const QString& synth)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point", wav, "synth", "1",
                              synth, "440", "vol", "0.5", "remix", "1", "0"}),
              0);
    const QByteArray interleaved = runToolForOutput("sox", {wav, "-t", "f32", "-"});
    Tone tone;
    tone.channels.resize(2);
    const auto* samples = reinterpret_cast<const float*>(interleaved.constData());
    for (qsizetype i = 0; i < interleaved.size() / qsizetype(sizeof(float)); ++i)
        tone.channels[std::size_t(i % 2)].append(reinterpret_cast<const char*>(&samples[i]), sizeof(float));
    const QString stats = QString::fromUtf8(runToolForOutput("sox", {wav, "-n", "stats"}, nullptr, {}, true));
    for (const auto& [name, list] : {std::pair{"Max level", &tone.maxima}, std::pair{"Min level", &tone.minima}}) {
        const auto match = QRegularExpression(QString::fromLatin1(name) + "\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)").match(stats);
        EXPECT_TRUE(match.hasMatch()) << name;
        list->push_back(match.captured(2).toDouble());
        list->push_back(match.captured(3).toDouble());
    }
    return tone;
}

struct DrawingFixture : WindowFixture {
    // Arrangements hold their asset controller weakly.
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();

    explicit DrawingFixture(const Tone& tone, int layers = 1)
    {
        for (int n = 0; n < layers; ++n) {
            auto layer = DocumentTest::makeLayer(2);
            layer->arrangement()->setAssetController(assets);
            for (int c = 0; c < 2; ++c) {
                QString key;
                assets->addAssetData(tone.channels[std::size_t(c)], 48000, &key);
                auto edit = DocumentTest::makeEdit(0, 1);
                edit->setAssetKey(key);
                layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
            }
            workspace()->insertLayers({layer}, IndexSet(qsizetype(n)));
        }
        workspace()->setCurrentLayer(workspace()->layers().first());
        // A waveform area 200 x 200 points showing the whole second.
        bar().waveformView()->resize(230, 250);
        workspace()->setWaveformDisplayViewWidth(0);
        workspace()->setWaveformDisplayLength(1);
        workspace()->setWaveformDisplayLocation(0);
    }
    WaveformBar& bar() { return *dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName("WaveformBar")); }
    std::shared_ptr<Workspace> workspace() { return document->currentWorkspace(); }
    WaveformWaveform& waveform(int n = 0)
    {
        for (const auto& l : bar().waveformLayers())
            if (auto* w = dynamic_cast<WaveformWaveform*>(l.get()); w && w->layer() == workspace()->layers()[n])
                return *w;
        throw std::runtime_error("no waveform");
    }
    QImage draw(int n = 0)
    {
        WaveformWaveform& w = waveform(n);
        w.setContentsScale(1);
        w.displayIfNeeded();
        return w.renderImage(1);
    }
};

// The first and last rows (y down) in rows [from, to) with any ink.
std::pair<int, int> inkedRows(const QImage& image, int from, int to)
{
    int first = -1, last = -1;
    for (int row = from; row < to; ++row)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, row)) > 8) {
                if (first < 0)
                    first = row;
                last = row;
                break;
            }
    return {first, last};
}

}  // namespace

TEST(WaveformDrawing, ExtentsOfSoxTonesMatchTheirPeaksInEveryStyle)
{
    for (const char* synth : {"sine", "square"}) {
        const Tone tone = soxTone(synth);
        ASSERT_EQ(tone.maxima.size(), 2u);
        DrawingFixture f(tone);
        for (const bool rectified : {false, true})
            for (const char* style : {"solid", "line", "outline", "filled"}) {
                const std::string what = std::string(synth) + " " + style + (rectified ? " rectified" : " plain");
                f.bar().setWaveformStyle(style);
                f.bar().setRectified(rectified);
                const QImage image = f.draw();
                ASSERT_EQ(image.height(), 200) << what;
                // Lane 0 (rows 0-99): plain about y 150.5 with h = 50,
                // rectified up from y 100.5 with h = 100.
                const double H = 200;
                const double top = rectified ? 100.5 + std::max(tone.maxima[0], -tone.minima[0]) * 100
                                             : 150.5 + tone.maxima[0] * 50;
                const double bottom = rectified ? 100 : 150.5 + tone.minima[0] * 50;
                const auto [first, last] = inkedRows(image, 0, 100);
                EXPECT_NEAR(first, std::floor(H - top), 1) << what;
                if (std::string(style) != "line" || rectified) {
                    EXPECT_NEAR(last, std::ceil(H - bottom) - 1, 1) << what;
                }
                // The silent right channel: its zero line only (y 50.5).
                const auto [silentFirst, silentLast] = inkedRows(image, 100, 200);
                EXPECT_EQ(silentFirst, rectified ? 199 : 149) << what;
                EXPECT_EQ(silentLast, silentFirst) << what;
            }
    }
}

TEST(WaveformDrawing, DeepZoomBackgroundAlphaAndBufferReuse)
{
    DrawingFixture f(soxTone("sine"), 2);
    f.draw(0);
    f.draw(1);
    // The layer that is not current: its colour at a quarter, its fill
    // opaque, no zero line.
    EXPECT_NEAR(f.waveform(1).color().alphaF(), 0.25, 1.0 / 255);
    EXPECT_FLOAT_EQ(f.waveform(1).fillColor().alphaF(), 1.0f);
    EXPECT_FALSE(f.waveform(1).zeros());
    EXPECT_TRUE(f.waveform(0).zeros());

    // 48 samples over 200 columns: drawn as line, the style kept.
    f.workspace()->setWaveformDisplayLength(0.001);
    f.bar().setWaveformStyle("filled");
    const QImage deep = f.draw(0);
    EXPECT_EQ(f.waveform(0).waveformStyle(), "filled");
    f.waveform(0).setWaveformStyle("line");
    f.waveform(0).setNeedsDisplay();
    EXPECT_EQ(deep, f.draw(0));
    f.waveform(0).setWaveformStyle("filled");

    // The buffer grows when widened and is kept when narrowed.
    const QBLWaveformBuffer* buffer = f.waveform(0).waveformBuffer().get();
    EXPECT_EQ(buffer->frameCapacity(), 200u);
    f.bar().waveformView()->resize(130, 250);
    f.draw(0);
    EXPECT_EQ(f.waveform(0).waveformBuffer().get(), buffer);
    EXPECT_EQ(buffer->frames(), 100u);
    f.bar().waveformView()->resize(330, 250);
    f.draw(0);
    EXPECT_EQ(f.waveform(0).waveformBuffer()->frameCapacity(), 300u);

    // A disabled layer draws its zero lines only.
    f.workspace()->layers()[0]->setEnabled(false);
    const QImage disabled = f.draw(0);
    EXPECT_EQ(inkedRows(disabled, 0, 100), std::make_pair(49, 49));
}

TEST(WaveformDrawing, ReferenceImagesOfThreeLayersWithAndWithoutTheBackground)
{
    const auto old = ColorTable::setHook([](qsizetype i) {
        const QColor colors[] = {QColor(40, 40, 120), QColor(200, 40, 40), QColor(230, 130, 20)};
        return i >= 0 && i < 3 ? colors[i] : QColor();
    });
    DrawingFixture f(soxTone("sine"), 3);
    for (int n = 0; n < 3; ++n)
        f.workspace()->layers()[n]->setColorIndex(quint64(n));
    f.workspace()->layers()[1]->setLevel(0.5f);
    f.workspace()->layers()[2]->setLevel(1.5f);
    f.workspace()->setCurrentLayer(f.workspace()->layers()[1]);
    WaveformWaveformView& view = *f.bar().waveformView();
    const auto shot = [&] {
        view.commit();
        return view.grab().toImage();
    };
    EXPECT_TRUE(compareWithReference(shot(), "waveform-three-layers", 2));
    f.bar().setShowBackgroundLayers(false);
    EXPECT_TRUE(compareWithReference(shot(), "waveform-current-only", 2));
    ColorTable::setHook(old);
}

// The background waveforms keep one drawing between them: one image for the
// run whatever its length, and the picture stays right when the layers
// change under it (the holder's layer made current or removed).
TEST(WaveformDrawing, BackgroundWaveformsShareOneImage)
{
    const auto old = ColorTable::setHook([](qsizetype i) {
        const QColor colors[] = {QColor(40, 40, 120), QColor(200, 40, 40), QColor(230, 130, 20), QColor(40, 150, 60)};
        return i >= 0 && i < 4 ? colors[i] : QColor();
    });
    const auto made = [](int layers) {
        auto f = std::make_unique<DrawingFixture>(soxTone("sine"), layers);
        for (int n = 0; n < layers; ++n) {
            f->workspace()->layers()[n]->setColorIndex(quint64(n));
            f->workspace()->layers()[n]->setLevel(0.4f + 0.3f * float(n));
        }
        return f;
    };
    const auto shot = [](DrawingFixture& f) {
        f.bar().waveformView()->commit();
        return f.bar().waveformView()->grab().toImage();
    };
    const auto imagesHeld = [](DrawingFixture& f) {
        int held = 0;
        for (const auto& l : f.bar().waveformLayers())
            if (const auto* w = dynamic_cast<WaveformWaveform*>(l.get()); w && !w->layer()->isCurrent())
                held += w->hasDrawnContents() ? 1 : 0;
        return held;
    };
    auto four = made(4);
    const QImage whole = shot(*four);
    EXPECT_EQ(imagesHeld(*four), 1);
    EXPECT_TRUE(four->waveform(2).drawnByAnother());

    // The lowest (the holder) made current and back: the same picture.
    four->workspace()->setCurrentLayer(four->workspace()->layers()[3]);
    EXPECT_NE(shot(*four), whole);
    EXPECT_EQ(imagesHeld(*four), 1);
    four->workspace()->setCurrentLayer(four->workspace()->layers()[0]);
    EXPECT_EQ(shot(*four), whole);

    // A lane leaving the run and one joining it draw again, and the holder:
    // one that stays showed nothing of its own and is left so.
    four->workspace()->setCurrentLayer(four->workspace()->layers()[1]);
    EXPECT_TRUE(four->waveform(3).needsDisplay());
    EXPECT_FALSE(four->waveform(2).needsDisplay());
    EXPECT_TRUE(four->waveform(0).needsDisplay());
    auto other = made(4);
    other->workspace()->setCurrentLayer(other->workspace()->layers()[1]);
    EXPECT_EQ(shot(*four), shot(*other));
    four->workspace()->setCurrentLayer(four->workspace()->layers()[0]);
    EXPECT_EQ(shot(*four), whole);

    // The holder's layer removed: the rest look as three layers made so.
    four->workspace()->removeLayersAtIndexes(IndexSet(3));
    const QImage left = shot(*four);
    EXPECT_EQ(imagesHeld(*four), 1);
    auto three = made(3);
    const QImage expected = shot(*three);
    ASSERT_EQ(left.size(), expected.size());
    int most = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x) {
            const QRgb a = left.pixel(x, y), b = expected.pixel(x, y);
            most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(most, 2);
    ColorTable::setHook(old);
}

// Background boxes of one look lie one on another by the thousand: those
// under the topmost of each lane's run are covered (hidden, not laid out),
// and the view shows the pixels of drawing every box, through changes to
// covered and shown boxes, to the runs and to the view: mono layers, and
// stereo ones, whose two lanes' boxes alternate.
TEST(WaveformDrawing, BoxesUnderARunOfTheirLookAddNoPixel)
{
    const int repeats = GraphicsLayer::compositedRepeats();
    ASSERT_GE(repeats, 255);  // below, a run's blends need not have settled
    const auto old = ColorTable::setHook([](qsizetype i) { return i == 4 ? QColor(200, 40, 40) : QColor(); });
    struct Case {
        int channels, layers;
    };
    for (const Case c : {Case{1, 280}, Case{2, 280}}) {
        SCOPED_TRACE(c.channels);
        WindowFixture window;
        const auto workspace = window.document->currentWorkspace();
        for (int n = 0; n < c.layers; ++n) {
            auto layer = DocumentTest::makeLayer(c.channels);
            for (int ch = 0; ch < c.channels; ++ch)
                layer->objectInChannelsAtIndex(ch)->insertEdits({DocumentTest::makeEdit(0, 1)}, IndexSet(0));
            workspace->insertLayers({layer}, IndexSet(qsizetype(n)));
        }
        workspace->setCurrentLayer(workspace->layers().first());
        auto& bar = *dynamic_cast<WaveformBar*>(window.window->contentArea()->barForClassName("WaveformBar"));
        WaveformWaveformView& view = *bar.waveformView();
        view.resize(230, 250);
        workspace->setWaveformDisplayViewWidth(0);
        workspace->setWaveformDisplayLength(1);
        workspace->setWaveformDisplayLocation(0);
        // Counted from the top layer down.
        const auto layerOf = [&](int fromTop) {
            const auto layers = workspace->layers();
            return layers[layers.size() - 1 - fromTop];
        };
        const auto editOf = [&](int fromTop, int channel) { return layerOf(fromTop)->objectInChannelsAtIndex(channel)->editAt(0); };
        const auto covered = [&] {
            int n = 0;
            for (const auto& box : bar.editLayers())
                n += box->isCovered() ? 1 : 0;
            return n;
        };
        const auto shot = [&] {
            view.commit();
            return view.grab().toImage();
        };
        const auto setCovering = [&](bool on) {
            WaveformBackgroundRangesLayer::setCoversBoxes(on);
            bar.backgroundRangesLayer()->setNeedsLayout();
        };
        // The picture with the covers as the change left them, against
        // every box drawn; then covering again, for the next change.
        const auto check = [&](const char* what) {
            const QImage coveredShot = shot();
            const int count = covered();
            setCovering(false);
            EXPECT_TRUE(coveredShot == shot()) << what;
            EXPECT_EQ(covered(), 0) << what;
            setCovering(true);
            shot();
            return count;
        };
        shot();
        EXPECT_EQ(check("opened"), c.channels * (c.layers - 1 - repeats));

        const int top = c.channels - 1;
        const int deep = c.layers - 8;  // covered, under a run still long after the removals
        const std::vector<std::pair<const char*, std::function<void()>>> changes{
            {"a covered box's colour", [&] { editOf(deep, 0)->setColorIndex(4); }},
            {"a shown box selected", [&] { editOf(0, top)->setSelected(true); }},
            {"a covered edit moved", [&] { editOf(deep + 2, top)->setLocation(0.1); }},
            {"a covered edit's fade", [&] { editOf(deep + 4, 0)->setStartFadeLength(0.2); }},
            {"the top layer removed", [&] { workspace->removeLayersAtIndexes(IndexSet(workspace->layers().size() - 1)); }},
            {"shown layers removed",
             [&] {
                 const auto n = IndexSet::Index(workspace->layers().size());
                 workspace->removeLayersAtIndexes(IndexSet(IndexSet::Range{n - 4, 3}));
             }},
            {"a shown box named", [&] { editOf(1, 0)->setName(QStringLiteral("take")); }},
            {"a narrower view", [&] { view.resize(view.width() - 37, view.height()); }},
            {"a scroll", [&] { workspace->setWaveformDisplayLocation(0.05); }},
            {"a covered layer made current", [&] { workspace->setCurrentLayer(layerOf(repeats + 1)); }},
        };
        for (const auto& [what, change] : changes) {
            change();
            EXPECT_GT(check(what), 0) << what;
        }
    }
    WaveformBackgroundRangesLayer::setCoversBoxes(true);
    ColorTable::setHook(old);
}

// The solid style written straight into the image's pixels (one waveform
// on its own, or a run of background waveforms stacked topmost first) looks
// as QPainter's lines do, within the reference images' tolerance: plain and
// rectified, at two scales, with levels that overflow the lane and a square
// wave's flat tops.
TEST(WaveformDrawing, DirectSolidDrawingMatchesQPainter)
{
    const auto old = ColorTable::setHook([](qsizetype i) {
        const QColor colors[] = {QColor(40, 40, 120), QColor(200, 40, 40), QColor(230, 130, 20), QColor(40, 150, 60)};
        return i >= 0 && i < 4 ? colors[i] : QColor();
    });
    struct Case {
        const char* synth;
        bool rectified;
        double scale;  // of the current layer's own drawing
        float level;   // of the background layers, 0.2 apart
    };
    const Case cases[] = {{"sine", false, 1, 0.7f}, {"sine", true, 2, 1.1f}, {"square", false, 2, 0.4f},
                          {"square", true, 1, 2.5f}};
    for (const Case& c : cases) {
        const std::string what = std::string(c.synth) + (c.rectified ? " rectified" : " plain") + " at "
                                 + std::to_string(c.scale);
        const Tone tone = soxTone(c.synth);
        const auto drawn = [&](bool direct) {
            WaveformLayer::setDirectDrawing(direct);
            DrawingFixture f(tone, 7);
            for (int n = 0; n < 7; ++n) {
                f.workspace()->layers()[n]->setColorIndex(quint64(n % 4));
                f.workspace()->layers()[n]->setLevel(n == 0 ? 1.0f : c.level + 0.2f * float(n % 3));
            }
            f.bar().setRectified(c.rectified);
            WaveformWaveform& current = f.waveform(0);
            current.setContentsScale(c.scale);
            current.displayIfNeeded();
            const QImage own = current.renderImage(c.scale);
            f.bar().waveformView()->commit();
            const QImage view = f.bar().waveformView()->grab().toImage();
            WaveformLayer::setDirectDrawing(true);
            return std::pair(own, view);
        };
        const auto [ownQt, viewQt] = drawn(false);
        const auto [own, view] = drawn(true);
        for (const auto& [a, b, which] : {std::tuple(own, ownQt, "own"), std::tuple(view, viewQt, "view")}) {
            ASSERT_EQ(a.size(), b.size()) << what << " " << which;
            int most = 0, inked = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    inked += qAlpha(q) > 0 && q != b.pixel(0, 0) ? 1 : 0;
                    most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                     std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
                }
            EXPECT_LE(most, 2) << what << " " << which;
            EXPECT_GT(inked, 1000) << what << " " << which;
        }
    }
    ColorTable::setHook(old);
}

// A stack keeps each column as spans of rows alike and passes over strokes
// it finds hidden; the picture is still that of compositing every pixel on
// its own, topmost first, each waveform's coverage taken from its strokes
// drawn alone (opaque white: the alpha is the coverage) and a pixel taking
// no more ink once under a quarter level shows through. Many alike strokes
// hide most pixels, uneven ones split the spans, and lower waveforms reach
// past the upper ones.
TEST(WaveformDrawing, StackMatchesPixelByPixelCompositing)
{
    struct Case {
        int scale;
        int waveforms;
        bool alike;  // every waveform the same strokes
        bool halfClip;  // every other waveform clipped to a quarter
    };
    const Case cases[] = {{1, 200, true, false}, {1, 60, false, true}, {2, 120, true, true}, {2, 40, false, false}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        const int W = 150, H = 120;
        QImage ground(W * c.scale, H * c.scale, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < ground.height(); ++y)
            for (int x = 0; x < ground.width(); ++x)
                ground.setPixel(x, y, qRgba(x % 64, y % 80, 30, 120 + (x + y) % 100));
        const auto target = [&](QImage& image) {
            return WaveformRaster::Target{&image, c.scale, 0, H * c.scale, image.rect()};
        };
        const QRect area(3, 2, ground.width() - 6, ground.height() - 4);
        std::vector<std::vector<QLineF>> strokes;
        std::vector<QColor> colors;
        std::vector<QRect> clips;
        for (int n = 0; n < c.waveforms; ++n) {
            std::vector<QLineF> lines;
            for (int x = 0; x < W; ++x) {
                const double reach = c.alike ? 30 + 20 * std::sin(x * 0.1) : double(random() % 5000) / 100.0 + n * 0.1;
                const double dip = c.alike ? 25 : double(random() % 4000) / 100.0;
                lines.emplace_back(x + 0.5, H / 2.0 + reach, x + 0.5, H / 2.0 - dip);
            }
            if (!c.alike)
                lines[std::size_t(n % W)] = QLineF(n % W + 0.5, 10, n % W + 0.5, 10 + 1.0 / c.scale);
            strokes.push_back(lines);
            colors.push_back(QColor::fromHsv(n * 37 % 360, 180, 200, n % 9 == 0 ? 255 : 64));
            clips.push_back(c.halfClip && n / 3 % 2 ? QRect(area.topLeft() + QPoint(7, 5), area.size() / 2) : area);
        }
        QImage stacked = ground.copy();
        WaveformRaster::Stack stack(target(stacked), area);
        for (int n = 0; n < c.waveforms; ++n)
            stack.addBelow(clips[std::size_t(n)], strokes[std::size_t(n)], colors[std::size_t(n)]);
        stack.finish();
        // Alike strokes added once in all their colours: the same pixels.
        if (c.alike) {
            QImage grouped = ground.copy();
            WaveformRaster::Stack once(target(grouped), area);
            for (int n = 0; n < c.waveforms;) {
                std::vector<QColor> group;
                const int first = n;
                for (; n < c.waveforms && clips[std::size_t(n)] == clips[std::size_t(first)]; ++n)
                    group.push_back(colors[std::size_t(n)]);
                once.addBelow(clips[std::size_t(first)], strokes[std::size_t(first)], group);
            }
            once.finish();
            EXPECT_TRUE(grouped == stacked) << "scale " << c.scale << ", " << c.waveforms << " waveforms";
        }

        // Per pixel: what shows through, then the ink so far.
        std::vector<std::array<float, 4>> pixels(std::size_t(ground.width() * ground.height()), {1, 0, 0, 0});
        constexpr float Hidden = 0.25f / 255.0f;
        for (int n = 0; n < c.waveforms; ++n) {
            QImage coverage(ground.size(), QImage::Format_ARGB32_Premultiplied);
            coverage.fill(0);
            WaveformRaster::strokeColumns(target(coverage), clips[std::size_t(n)] & area, strokes[std::size_t(n)], Qt::white);
            const QRgb argb = qPremultiply(colors[std::size_t(n)].rgba64()).toArgb32();
            const float alpha = float(qAlpha(argb)) / (255.0f * 255.0f);
            const float r = float(qRed(argb)) / 255.0f, g = float(qGreen(argb)) / 255.0f, b = float(qBlue(argb)) / 255.0f;
            for (int y = 0; y < ground.height(); ++y)
                for (int x = 0; x < ground.width(); ++x) {
                    const float k = float(qAlpha(coverage.pixel(x, y)));
                    auto& p = pixels[std::size_t(y * ground.width() + x)];
                    if (k <= 0 || p[0] < Hidden)
                        continue;
                    const float t = p[0];
                    p[1] += t * r * k;
                    p[2] += t * g * k;
                    p[3] += t * b * k;
                    p[0] = t * (1.0f - alpha * k);
                }
        }
        const auto level = [](float v) { return int(std::clamp(int(v + 0.5f), 0, 255)); };
        int differing = 0, hidden = 0;
        for (int y = 0; y < ground.height(); ++y)
            for (int x = 0; x < ground.width(); ++x) {
                const auto& p = pixels[std::size_t(y * ground.width() + x)];
                hidden += p[0] < Hidden ? 1 : 0;
                QRgb expected = ground.pixel(x, y);
                if (p[0] != 1) {
                    const QRgb d = expected;
                    const float t = p[0];
                    const int a = level(255.0f * (1 - t) + float(qAlpha(d)) * t);
                    expected = qRgba(std::min(a, level(p[1] + float(qRed(d)) * t)),
                                     std::min(a, level(p[2] + float(qGreen(d)) * t)),
                                     std::min(a, level(p[3] + float(qBlue(d)) * t)), a);
                }
                differing += stacked.pixel(x, y) != expected ? 1 : 0;
            }
        EXPECT_EQ(differing, 0) << "scale " << c.scale << ", " << c.waveforms << " waveforms";
        EXPECT_GT(hidden, 1000) << "scale " << c.scale << ", " << c.waveforms << " waveforms";
    }
}

// A stack or stroke wide enough is drawn in ranges of columns on several
// threads: the picture is the one thread's, byte for byte, at both kinds of
// pen, with an area and clips that do not start on a range's edge (and at
// a scale whose area starts between points, drawn on one thread), strokes
// that many waveforms above hide and lower ones reaching past them.
TEST(WaveformDrawing, ColumnsDrawnInRangesOnThreadsMatchOneThread)
{
    if (ColumnWorkers::concurrency() < 2)
        GTEST_SKIP() << "one processor";
    struct Case {
        int scale;
        QRect area;  // device pixels
    };
    const int W = 900, H = 90;
    const Case cases[] = {{1, QRect(3, 2, W - 9, H - 4)}, {2, QRect(6, 4, 2 * W - 20, 2 * H - 8)},
                          {2, QRect(5, 4, 2 * W - 20, 2 * H - 8)}, {3, QRect(0, 0, 3 * W, 3 * H)}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        std::vector<std::vector<QLineF>> strokes;
        std::vector<QColor> colors;
        std::vector<QRect> clips;
        for (int n = 0; n < 40; ++n) {
            std::vector<QLineF> lines;
            for (int x = 0; x < W; ++x) {
                const double reach = n % 3 ? 20 + 15 * std::sin(x * 0.05) : double(random() % 4000) / 100.0;
                const double dip = n % 3 ? 18 : double(random() % 3000) / 100.0;
                lines.emplace_back(x + 0.5, H / 2.0 + reach, x + 0.5, H / 2.0 - dip);
            }
            strokes.push_back(lines);
            colors.push_back(QColor::fromHsv(n * 41 % 360, 170, 210, n % 7 == 0 ? 255 : 70));
            clips.push_back(n % 4 == 1 ? QRect(c.area.left() + 37 * c.scale, c.area.top(), 301 * c.scale, c.area.height())
                                       : c.area);
        }
        const auto draw = [&](int threads) {
            ColumnWorkers::setLimit(threads);
            QImage image(W * c.scale, H * c.scale, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixel(x, y, qRgba(x % 50, y % 70, 20, 100 + (x + y) % 120));
            const WaveformRaster::Target target{&image, c.scale, 0, H * c.scale, image.rect()};
            WaveformRaster::Stack stack(target, c.area);
            for (std::size_t n = 0; n < strokes.size(); ++n)
                stack.addBelow(clips[n], strokes[n], colors[n]);
            stack.finish();
            WaveformRaster::strokeColumns(target, clips[1], strokes[0], QColor(250, 20, 20, 140));
            ColumnWorkers::setLimit(0);
            return image;
        };
        const QImage one = draw(1), shared = draw(0);
        EXPECT_TRUE(one == shared) << "scale " << c.scale << ", area from " << c.area.left();
        // Drawn at all: the middle row took ink.
        EXPECT_NE(one.pixel(W * c.scale / 2, H * c.scale / 2), qRgba(W * c.scale / 2 % 50, H * c.scale / 2 % 70, 20,
                                                                      100 + (W * c.scale / 2 + H * c.scale / 2) % 120));
    }
}

// A run of columns passed over in one look lies hidden only where the look
// of each of its columns finds it so: runs of reaches within the hidden
// band, across its edges, partly or wholly off the clip, at both kinds of
// pen.
TEST(WaveformDrawing, ARunOfColumnsIsHiddenOnlyWhereEachOfItsColumnsIs)
{
    std::mt19937 random(11);
    for (const int scale : {1, 2}) {
        const int W = 120, H = 100;
        QImage image(W * scale, H * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        const WaveformRaster::Target target{&image, scale, 0, H * scale, image.rect()};
        const QRect area = image.rect();
        // Opaque strokes from 30 to 95 (points) hide those rows after one,
        // past the clip's top at 90.
        WaveformRaster::Stack stack(target, area);
        std::vector<QLineF> band;
        for (int x = 0; x < W; ++x)
            band.emplace_back(x + 0.5, 30, x + 0.5, 95);
        stack.addBelow(area, band, Qt::black);
        const QRect clip(0, 10 * scale, W * scale, 80 * scale);
        int hiddenRuns = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            const int first = int(random() % (W - 1)), count = 1 + int(random() % 40);
            const int last = std::min(W - 1, first + count - 1);
            std::vector<QLineF> reach;
            double low = INFINITY, high = -INFINITY, innerLow = -INFINITY, innerHigh = INFINITY;
            for (int x = first; x <= last; ++x) {
                const double a = 20 + double(random() % 7500) / 100.0;
                const double b = a + double(random() % 3000) / 100.0 * (trial % 3 == 0 ? 1 : 0.1);
                reach.emplace_back(x + 0.5, a, x + 0.5, b);
                low = std::min(low, a), high = std::max(high, b);
                innerLow = std::max(innerLow, a), innerHigh = std::min(innerHigh, b);
            }
            std::vector<char> showing;
            stack.markShowing(clip, reach, showing);
            const bool allHidden = std::find(showing.begin(), showing.end(), 1) == showing.end();
            const bool run = stack.hiddenRun(clip, first + 0.5, last + 0.5, low, high, innerLow, innerHigh);
            EXPECT_TRUE(!run || allHidden) << "scale " << scale << ", columns " << first << "..." << last;
            hiddenRuns += run ? 1 : 0;
        }
        EXPECT_GT(hiddenRuns, 50) << "scale " << scale;
        stack.finish();
    }
}

// A scroll keeps the background stack's columns still in view, moved, and
// draws those that came in; the picture is a fresh draw's of the same span
// whatever the steps: whole columns and not, forward and back, past the
// end where layers fall silent, and after model changes (an edit's gain, a
// layer turned off) that every kept column must follow. Noise makes every
// column differ from its neighbours; the edits start between columns, one
// runs backwards and one fades.
TEST(WaveformDrawing, ScrolledStackMatchesAFreshDrawOfTheSameSpan)
{
    Tone noise;
    std::mt19937 random(11);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> samples(48000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(int(random() % 2001) - 1000) / 1000.0f * float(0.2 + 0.8 * std::abs(std::sin(double(i) * 0.0007 + c)));
        noise.channels.emplace_back(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    }
    const auto edit = [](DrawingFixture& f, int layer, int channel) {
        return f.workspace()->layers()[layer]->objectInChannelsAtIndex(channel)->editAt(0);
    };
    const auto made = [&](double scale) {
        auto f = std::make_unique<DrawingFixture>(noise, 5);
        for (int c = 0; c < 2; ++c) {
            edit(*f, 1, c)->setLocation(0.1234);
            edit(*f, 1, c)->setLength(0.6);
            edit(*f, 1, c)->setAssetStart(0.0117);
            edit(*f, 2, c)->setLocation(0.0371);
            edit(*f, 2, c)->setReversed(true);
            edit(*f, 3, c)->setLocation(1.3);
            edit(*f, 3, c)->setStartFadeLength(0.3);
            edit(*f, 3, c)->setEndFadeLength(0.2);
        }
        for (int n = 0; n < 5; ++n)
            f->workspace()->layers()[n]->setColorIndex(quint64(n % 4 + 1));
        for (const auto& l : f->bar().waveformLayers())
            l->setContentsScale(scale);
        return f;
    };
    const auto holder = [](DrawingFixture& f) -> WaveformWaveform& {
        for (const auto& l : f.bar().waveformLayers())
            if (auto* w = dynamic_cast<WaveformWaveform*>(l.get()); w && !w->layer()->isCurrent() && !w->drawnByAnother())
                return *w;
        throw std::runtime_error("no holder");
    };
    const auto shot = [&](DrawingFixture& f, double scale) {
        f.bar().waveformView()->commit();
        return std::pair(holder(f).renderImage(scale), f.bar().waveformView()->grab().toImage());
    };
    // Seconds shown from; a point is 5 ms (a second over 200 points).
    const std::vector<double> steps = {0.05, 0.1, 0.15, 0.1123, 0.1073, 0.0573, 0.0073, 0.6, 0.95, 1.5, 0.9, 0.2};
    for (const double scale : {1.0, 2.0}) {
        auto scrolled = made(scale);
        shot(*scrolled, scale);
        // The model changes so far, made again on each fresh window.
        bool halved = false, off = false;
        const auto change = [&](DrawingFixture& f) {
            if (halved)
                edit(f, 2, 0)->setGain(0.5f);
            if (off)
                f.workspace()->layers()[4]->setEnabled(false);
        };
        int kept = 0;
        const auto compare = [&](double location, const std::string& what) {
            scrolled->workspace()->setWaveformDisplayLocation(location);
            const auto a = shot(*scrolled, scale);
            kept += holder(*scrolled).lastKeptShift() != 0 ? 1 : 0;
            auto fresh = made(scale);
            change(*fresh);
            fresh->workspace()->setWaveformDisplayLocation(location);
            const auto b = shot(*fresh, scale);
            EXPECT_TRUE(a.first == b.first) << what << " at " << location << " scale " << scale;
            EXPECT_TRUE(a.second == b.second) << what << " at " << location << " scale " << scale;
        };
        for (const double location : steps)
            compare(location, "scroll");
        EXPECT_GE(kept, 4) << "scale " << scale;
        halved = true;
        change(*scrolled);
        compare(0.15, "after a gain");
        EXPECT_EQ(holder(*scrolled).lastKeptShift(), 0);
        compare(0.1, "scrolled on");
        off = true;
        change(*scrolled);
        compare(0.05, "after a layer turned off");
        compare(0.0, "scrolled on");
    }
}

// A layer going from a stacked run and coming back leaves the other lanes
// what they worked out of their columns: each picture, and each whole-column
// scroll after it that keeps columns, is a fresh window's of the same layers.
TEST(WaveformDrawing, ALaneComingOrGoingLeavesTheRunAsAFreshDrawOfIt)
{
    const Tone tone = soxTone("sine");
    constexpr int Layers = 7, Gone = 3;
    const auto made = [&](bool without) {
        auto f = std::make_unique<DrawingFixture>(tone, Layers);
        const auto layers = f->workspace()->layers();
        for (int n = 0; n < Layers; ++n) {
            layers[n]->setColorIndex(quint64(n % 4 + 1));
            for (int c = 0; c < 2; ++c)
                layers[n]->objectInChannelsAtIndex(c)->editAt(0)->setLocation(0.01 * n);
        }
        if (without)
            f->workspace()->removeLayersAtIndexes(IndexSet(Gone));
        return f;
    };
    const auto holder = [](DrawingFixture& f) -> WaveformWaveform& {
        for (const auto& l : f.bar().waveformLayers())
            if (auto* w = dynamic_cast<WaveformWaveform*>(l.get()); w && !w->layer()->isCurrent() && !w->drawnByAnother())
                return *w;
        throw std::runtime_error("no holder");
    };
    // The run's drawing: the current layer's box covers the view.
    const auto shot = [&](DrawingFixture& f) {
        f.bar().waveformView()->commit();
        return holder(f).renderImage(1);
    };
    const auto moved = [](DrawingFixture& f) {
        for (int c = 0; c < 2; ++c)
            f.workspace()->layers()[5]->objectInChannelsAtIndex(c)->editAt(0)->setAssetStart(0.05);
    };
    auto f = made(false);
    shot(*f);
    const auto gone = f->workspace()->layers()[Gone];
    struct Step {
        const char* name;
        std::function<void()> change;
        bool without;
        double location;
    };
    const std::vector<Step> steps{
        {"gone", [&] { f->workspace()->removeLayersAtIndexes(IndexSet(Gone)); }, true, 0},
        {"gone, scrolled", nullptr, true, 0.05},
        {"back", [&] { f->workspace()->insertLayers({gone}, IndexSet(Gone)); }, false, 0.05},
        {"back, scrolled", nullptr, false, 0.1},
        // A lane's own change at the same span: it works its columns out again.
        {"moved", [&] { moved(*f); }, false, 0.1},
        {"moved, scrolled", nullptr, false, 0.15},
    };
    int kept = 0;
    for (const Step& step : steps) {
        if (step.change)
            step.change();
        f->workspace()->setWaveformDisplayLocation(step.location);
        const QImage a = shot(*f);
        kept += holder(*f).lastKeptShift() != 0 ? 1 : 0;
        auto fresh = made(step.without);
        if (std::string(step.name).starts_with("moved"))
            moved(*fresh);
        fresh->workspace()->setWaveformDisplayLocation(step.location);
        EXPECT_TRUE(a == shot(*fresh)) << step.name;
    }
    EXPECT_GE(kept, 2);
}

// Under many background waveforms, a column where those above already hide
// all a waveform's stroke could reach (bounds from its summary's runs of
// entries) is not read: the picture is the one drawn reading every column.
// Forty alike waveforms on top hide all but their outline; those below
// reach past it by a sliver in some columns: a larger amplitude, a single
// sample (some in the summary's last entries, past its whole runs), a gain,
// a phase inversion of a lopsided wave, a reversal of a swelling one, a
// fade, two edits summing, a higher level and a constant value (shorter
// than a row); plain and rectified, at two scales, and zoomed in past the
// summary, where the entries bound the samples read.
TEST(WaveformDrawing, ColumnsHiddenByTheWaveformsAboveAreNotRead)
{
    constexpr int Rate = 8000, Frames = 8 * Rate, Hiding = 40, Background = 112;
    DrawingFixture f(soxTone("sine"), 1);
    ArrangementTest::AssetFolder folder;
    ASSERT_TRUE(f.assets->setAssetDirectory(folder.url()));
    const auto asset = [&](const std::vector<float>& samples) {
        const QString name = QStringLiteral("tone%1").arg(folder.files().size());
        auto summary = QBLWaveform::waveformWithClassName("QBLMinMaxWaveform");
        summary->computeTableForSamples(samples.data(), samples.size());
        EXPECT_TRUE(folder.write(name, ArrangementTest::floatBytes(samples)));
        EXPECT_TRUE(folder.write(name + ".QBLMinMaxWaveform", summary->table()));
        QString key;
        EXPECT_TRUE(f.assets->addAssetAtURL(folder.url(name), Rate, 32, true, 1, &key));
        return key;
    };
    // From `low` to `high` about a sine of 200 Hz, its swing times
    // (1 + swell * t / 8 s).
    const auto wave = [&](double low, double high, double swell = 0) {
        std::vector<float> samples(Frames);
        for (int i = 0; i < Frames; ++i)
            samples[std::size_t(i)] = float((high + low) / 2 + (high - low) / 2 * (1 + swell * i / Frames)
                                                                 * std::sin(2 * M_PI * 200.0 * i / Rate));
        return samples;
    };
    const QString hiding = asset(wave(-0.3, 0.5));
    std::mt19937 random(11);
    QList<std::shared_ptr<Layer>> layers;
    for (int k = 0; k < Background; ++k) {
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(f.assets);
        QList<std::shared_ptr<Edit>> edits{DocumentTest::makeEdit(0, 8)};
        edits[0]->setAssetKey(hiding);
        const int kind = k % 10;
        // A sliver: a fraction of a row to a few rows.
        const double past = (k / 10) % 2 ? 0.002 * (1 + k / 20) : 0.0004 * (1 + k / 10);
        if (k >= Hiding) {
            std::vector<float> samples = wave(-0.3, 0.5);
            switch (kind) {
            case 0: samples = wave(-0.3 - past, 0.5 + past); break;
            case 1: samples[std::size_t(k % 3 ? int(random() % Frames) : Frames - 1 - int(random() % 2000))] = float(0.5 + past); break;
            case 2: edits[0]->setGain(float(1 + past)); break;
            case 3: samples = wave(-0.2, 0.45 + past); edits[0]->setPhaseInverted(true); break;
            case 4: samples = wave(-0.3, 0.5, 4 * past); edits[0]->setReversed(true); break;
            case 5: samples = wave(-0.3 - past, 0.5 + past); edits[0]->setStartFadeType(QStringLiteral("linear")); edits[0]->setStartFadeLength(3); break;
            case 6: samples[std::size_t(random() % Frames)] = float(-0.3 - past); break;
            case 7: {
                auto second = DocumentTest::makeEdit(2, 4, 1);
                second->setAssetKey(asset(wave(-past, past)));
                edits.append(second);
                break;
            }
            case 8: std::fill(samples.begin(), samples.end(), float(0.5 + past)); break;
            default: layer->setLevel(float(1 + past)); break;
            }
            if (kind != 7)
                edits[0]->setAssetKey(asset(samples));
        }
        layer->objectInChannelsAtIndex(0)->insertEdits(edits, IndexSet(IndexSet::Range{0, IndexSet::Index(edits.size())}));
        layers.append(layer);
    }
    f.workspace()->insertLayers(layers, IndexSet(IndexSet::Range{1, IndexSet::Index(Background)}));
    // At 4 s a column is finer than a summary entry: its samples are read,
    // and bounded by the entries that hold them.
    for (const auto& [rectified, scale, length] : {std::tuple(false, 1, 8.0), std::tuple(true, 2, 8.0), std::tuple(false, 2, 4.0)}) {
        f.workspace()->setWaveformDisplayLength(length);
        f.bar().setRectified(rectified);
        // The lowest draws the run.
        WaveformWaveform& holder = f.waveform(Background);
        ASSERT_TRUE(f.waveform(1).drawnByAnother());
        ASSERT_FALSE(holder.drawnByAnother());
        holder.setContentsScale(scale);
        const auto drawn = [&, scale = scale](bool showingOnly) {
            TimelineWaveform::setReadsShowingColumnsOnly(showingOnly);
            holder.setNeedsDisplay();
            holder.displayIfNeeded();
            TimelineWaveform::setReadsShowingColumnsOnly(true);
            return holder.renderImage(scale);
        };
        const QImage every = drawn(false);
        const uint64_t unread = TimelineWaveform::columnsLeftUnread();
        const QImage showing = drawn(true);
        // Finer than an entry a column's bound is looser: fewer are left.
        EXPECT_GT(TimelineWaveform::columnsLeftUnread() - unread, uint64_t(Background * (length < 8 ? 50 : 200) / 10))
            << (rectified ? "rectified" : "plain");
        ASSERT_EQ(showing.size(), every.size());
        int differing = 0;
        for (int y = 0; y < every.height(); ++y)
            for (int x = 0; x < every.width(); ++x)
                differing += showing.pixel(x, y) != every.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << (rectified ? "rectified" : "plain");
        // A scroll reads, of the columns that came into view, only those
        // still showing, over columns kept from a draw that read only
        // those: the picture is a fresh one's reading them all.
        const auto view = [&] {
            f.bar().waveformView()->commit();
            return f.bar().waveformView()->grab().toImage();
        };
        // A fade's factors seldom fall on the same frames after a scroll:
        // its waveforms are turned off meanwhile, so that columns are kept.
        for (int k = Hiding; k < Background; ++k)
            layers[k]->setEnabled(k % 10 != 5);
        int kept = 0;
        uint64_t unreadScrolling = 0;
        for (const double location : {0.4, 1.0, 0.84, 0.0}) {
            f.workspace()->setWaveformDisplayLocation(location);
            const uint64_t before = TimelineWaveform::columnsLeftUnread();
            const QImage scrolled = view();
            kept += holder.lastKeptShift() != 0 ? 1 : 0;
            unreadScrolling += TimelineWaveform::columnsLeftUnread() - before;
            TimelineWaveform::setReadsShowingColumnsOnly(false);
            holder.setNeedsDisplay();
            const QImage fresh = view();
            TimelineWaveform::setReadsShowingColumnsOnly(true);
            EXPECT_TRUE(scrolled == fresh) << (rectified ? "rectified" : "plain") << " at " << location;
            holder.setNeedsDisplay();
            view();
        }
        EXPECT_GE(kept, 3) << (rectified ? "rectified" : "plain");
        EXPECT_GT(unreadScrolling, uint64_t(0)) << (rectified ? "rectified" : "plain");
        for (const auto& layer : layers)
            layer->setEnabled(true);
    }
}

// Under forty waveforms swinging 0.5 each way, one whose every edit's gain,
// fade and loudest summary entry keep it within the rows those hide, in
// every column, is read nowhere; one whose bound is refused or reaches
// past them somewhere is read. Either way the picture is the one drawn
// reading every column; plain and rectified, at two scales.
TEST(WaveformDrawing, AWaveformHiddenInEveryColumnIsNotRead)
{
    constexpr int Rate = 8000, Frames = 8 * Rate, Hiding = 40;
    DrawingFixture f(soxTone("sine"), 1);
    ArrangementTest::AssetFolder folder;
    ASSERT_TRUE(f.assets->setAssetDirectory(folder.url()));
    const auto asset = [&](double swing, double spike = 0) {
        std::vector<float> samples(Frames);
        for (int i = 0; i < Frames; ++i)
            samples[std::size_t(i)] = float(swing * std::sin(2 * M_PI * 200.0 * i / Rate));
        if (spike != 0)
            samples[Frames / 3] = float(spike);
        const QString name = QStringLiteral("tone%1").arg(folder.files().size());
        auto summary = QBLWaveform::waveformWithClassName("QBLMinMaxWaveform");
        summary->computeTableForSamples(samples.data(), samples.size());
        EXPECT_TRUE(folder.write(name, ArrangementTest::floatBytes(samples)));
        EXPECT_TRUE(folder.write(name + ".QBLMinMaxWaveform", summary->table()));
        QString key;
        EXPECT_TRUE(f.assets->addAssetAtURL(folder.url(name), Rate, 32, true, 1, &key));
        return key;
    };
    const QString hiding = asset(0.5), quiet = asset(0.2), spiked = asset(0.2, 0.7);
    struct Case {
        const char* name;
        bool readNothing;
        std::function<void(QList<std::shared_ptr<Edit>>&)> set;
    };
    const std::vector<Case> cases{
        {"quiet", true, [](auto&) {}},
        {"quiet, faded and at a gain", true,
         [](auto& edits) {
             edits[0]->setStartFadeType(QStringLiteral("linear"));
             edits[0]->setStartFadeLength(3);
             edits[0]->setGain(2);
         }},
        {"two quiet edits summing", true,
         [&](auto& edits) {
             auto second = DocumentTest::makeEdit(2, 4, 1);
             second->setAssetKey(quiet);
             edits.append(second);
         }},
        {"a negative gain", false, [](auto& edits) { edits[0]->setGain(-1); }},
        {"a spike", false, [&](auto& edits) { edits[0]->setAssetKey(spiked); }},
        {"quiet at a louder gain", false, [](auto& edits) { edits[0]->setGain(3); }},
    };
    QList<std::shared_ptr<Layer>> layers;
    for (int k = 0; k < Hiding + int(cases.size()); ++k) {
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(f.assets);
        QList<std::shared_ptr<Edit>> edits{DocumentTest::makeEdit(0, 8)};
        edits[0]->setAssetKey(k < Hiding ? hiding : quiet);
        if (k >= Hiding)
            cases[std::size_t(k - Hiding)].set(edits);
        layer->objectInChannelsAtIndex(0)->insertEdits(edits, IndexSet(IndexSet::Range{0, IndexSet::Index(edits.size())}));
        layers.append(layer);
    }
    f.workspace()->insertLayers(layers, IndexSet(IndexSet::Range{1, IndexSet::Index(layers.size())}));
    f.workspace()->setWaveformDisplayLength(8);
    for (const auto& [rectified, scale] : {std::pair(false, 1), std::pair(true, 2)}) {
        f.bar().setRectified(rectified);
        WaveformWaveform& holder = f.waveform(int(layers.size()));
        ASSERT_FALSE(holder.drawnByAnother());
        holder.setContentsScale(scale);
        const auto drawn = [&, scale = scale](bool showingOnly) {
            TimelineWaveform::setReadsShowingColumnsOnly(showingOnly);
            holder.setNeedsDisplay();
            holder.displayIfNeeded();
            TimelineWaveform::setReadsShowingColumnsOnly(true);
            return holder.renderImage(scale);
        };
        const QImage every = drawn(false);
        const QImage showing = drawn(true);
        for (std::size_t c = 0; c < cases.size(); ++c)
            EXPECT_EQ(f.waveform(Hiding + 1 + int(c)).lastReadNothing(), cases[c].readNothing)
                << cases[c].name << (rectified ? ", rectified" : ", plain");
        EXPECT_TRUE(showing == every) << (rectified ? "rectified" : "plain");
    }
}

// Thousands of waveforms that end together in view: past their end only
// flat lines show, so one bound a lane still hides all but the columns
// round the ends, which alone are bounded, marked and read. A waveform
// sounding past the others' end, or louder than they are, is looked at
// column by column; the picture is the one reading every column.
TEST(WaveformDrawing, AWaveformEndingInViewIsLookedAtOnlyRoundItsEnds)
{
    constexpr int Rate = 8000, Frames = 8 * Rate, Hiding = 100;
    DrawingFixture f(soxTone("sine"), 1);
    ArrangementTest::AssetFolder folder;
    ASSERT_TRUE(f.assets->setAssetDirectory(folder.url()));
    const auto asset = [&](double swing) {
        std::vector<float> samples(Frames);
        for (int i = 0; i < Frames; ++i)
            samples[std::size_t(i)] = float(swing * std::sin(2 * M_PI * 200.0 * i / Rate));
        const QString name = QStringLiteral("tone%1").arg(folder.files().size());
        auto summary = QBLWaveform::waveformWithClassName("QBLMinMaxWaveform");
        summary->computeTableForSamples(samples.data(), samples.size());
        EXPECT_TRUE(folder.write(name, ArrangementTest::floatBytes(samples)));
        EXPECT_TRUE(folder.write(name + ".QBLMinMaxWaveform", summary->table()));
        QString key;
        EXPECT_TRUE(f.assets->addAssetAtURL(folder.url(name), Rate, 32, true, 1, &key));
        return key;
    };
    // Two copies of one sound in turn: no waveform draws as the one above
    // it does (such a one reads nothing of its own).
    const QString hiding[2] = {asset(0.5), asset(0.5)}, quiet = asset(0.2);
    struct Case {
        const char* name;
        double start, end, gain;
        bool roundEdgesOnly;
    };
    const std::vector<Case> cases{
        {"ending with them", 0, 6, 1, true},
        {"starting and ending in view", 1.5, 6, 1, true},
        {"sounding past their end", 0, 7, 1, false},
        {"louder", 0, 6, 3, false},
    };
    QList<std::shared_ptr<Layer>> layers;
    for (int k = 0; k < Hiding + int(cases.size()); ++k) {
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(f.assets);
        const Case* c = k < Hiding ? nullptr : &cases[std::size_t(k - Hiding)];
        auto edit = DocumentTest::makeEdit(c ? c->start : 0, c ? c->end - c->start : 6);
        edit->setAssetKey(c ? quiet : hiding[k % 2]);
        edit->setGain(c ? c->gain : 1);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(IndexSet::Range{0, 1}));
        layers.append(layer);
    }
    f.workspace()->insertLayers(layers, IndexSet(IndexSet::Range{1, IndexSet::Index(layers.size())}));
    f.workspace()->setWaveformDisplayLength(8);
    for (const auto& [rectified, scale] : {std::pair(false, 1), std::pair(true, 2)}) {
        f.bar().setRectified(rectified);
        WaveformWaveform& holder = f.waveform(int(layers.size()));
        ASSERT_FALSE(holder.drawnByAnother());
        holder.setContentsScale(scale);
        const auto drawn = [&, scale = scale](bool showingOnly) {
            TimelineWaveform::setReadsShowingColumnsOnly(showingOnly);
            holder.setNeedsDisplay();
            holder.displayIfNeeded();
            TimelineWaveform::setReadsShowingColumnsOnly(true);
            return holder.renderImage(scale);
        };
        const QImage every = drawn(false);
        const QImage showing = drawn(true);
        const char* style = rectified ? ", rectified" : ", plain";
        // Once the flat lines past the end hide what more of them would
        // add, those below hide all but their own ends. Rectified, a flat
        // line's reach is bounded from the layer's base: no lane is
        // passed over so.
        const bool plain = !rectified;
        EXPECT_EQ(f.waveform(Hiding).lastReadRoundEdgesOnly(), plain) << style;
        for (std::size_t c = 0; c < cases.size(); ++c)
            EXPECT_EQ(f.waveform(Hiding + 1 + int(c)).lastReadRoundEdgesOnly(), plain && cases[c].roundEdgesOnly)
                << cases[c].name << style;
        EXPECT_TRUE(showing == every) << style;
    }
}

// A waveform silent in every column it can show, while it sounds where
// those above hide it, is still a sounding one: it is read whole and its
// flat columns drawn, on a draw and on a scroll that keeps columns.
// Forty waveforms cover the first 6 s of an 8 s view; the two lanes below
// sound in their first 5 s, under them, and are silent after.
TEST(WaveformDrawing, AWaveformSilentWhereItShowsIsReadWhole)
{
    constexpr int Rate = 8000, Frames = 8 * Rate, Hiding = 40;
    DrawingFixture f(soxTone("sine"), 1);
    ArrangementTest::AssetFolder folder;
    ASSERT_TRUE(f.assets->setAssetDirectory(folder.url()));
    const auto asset = [&](double swing, int sounding) {
        std::vector<float> samples(Frames, 0.0f);
        for (int i = 0; i < sounding; ++i)
            samples[std::size_t(i)] = float(swing * std::sin(2 * M_PI * 200.0 * i / Rate));
        const QString name = QStringLiteral("tone%1").arg(folder.files().size());
        auto summary = QBLWaveform::waveformWithClassName("QBLMinMaxWaveform");
        summary->computeTableForSamples(samples.data(), samples.size());
        EXPECT_TRUE(folder.write(name, ArrangementTest::floatBytes(samples)));
        EXPECT_TRUE(folder.write(name + ".QBLMinMaxWaveform", summary->table()));
        QString key;
        EXPECT_TRUE(f.assets->addAssetAtURL(folder.url(name), Rate, 32, true, 1, &key));
        return key;
    };
    const QString hiding = asset(0.9, Frames), below = asset(0.5, 5 * Rate);
    QList<std::shared_ptr<Layer>> layers;
    for (int k = 0; k <= Hiding; ++k) {
        // Two lanes below: their zero lines lie apart from those above.
        const int lanes = k < Hiding ? 1 : 2;
        auto layer = DocumentTest::makeLayer(lanes);
        layer->arrangement()->setAssetController(f.assets);
        for (int c = 0; c < lanes; ++c) {
            auto edit = DocumentTest::makeEdit(0, k < Hiding ? 6 : 8);
            edit->setAssetKey(k < Hiding ? hiding : below);
            layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(IndexSet::Range{0, 1}));
        }
        layers.append(layer);
    }
    f.workspace()->insertLayers(layers, IndexSet(IndexSet::Range{1, IndexSet::Index(layers.size())}));
    f.workspace()->setWaveformDisplayLength(8);
    WaveformWaveform& holder = f.waveform(Hiding + 1);
    ASSERT_FALSE(holder.drawnByAnother());
    // The run's own picture: the current layer's zero line would cover
    // the flat columns in the view.
    const auto view = [&] {
        f.bar().waveformView()->commit();
        return holder.renderImage(1);
    };
    int kept = 0;
    for (const double location : {0.0, 0.4, 1.0, 0.84}) {
        f.workspace()->setWaveformDisplayLocation(location);
        const QImage drawn = view();
        kept += holder.lastKeptShift() != 0 ? 1 : 0;
        TimelineWaveform::setReadsShowingColumnsOnly(false);
        holder.setNeedsDisplay();
        const QImage every = view();
        TimelineWaveform::setReadsShowingColumnsOnly(true);
        EXPECT_TRUE(drawn == every) << "at " << location;
        holder.setNeedsDisplay();
        view();
    }
    EXPECT_GE(kept, 3);
}

// Under many layers of one sound in different colours, each drawing what
// the one above draws but for its colour reads nothing of its own: the
// first of them is read and its strokes go in for all. One differing in a
// single respect (a sample in one column, a field of its edit, its
// channel or layer) is read on its own, as is the one under it; two such
// alike in a row share a reading. The picture is the one reading every
// waveform's every column, on a draw and on scrolls that keep columns.
TEST(WaveformDrawing, WaveformsAlikeButForTheirColourAreReadOnce)
{
    constexpr int Rate = 8000, Frames = 8 * Rate, Plain = 3;
    const auto old = ColorTable::setHook([](qsizetype i) { return QColor::fromHsv(int(i) * 47 % 360, 200, 180); });
    DrawingFixture f(soxTone("sine"), 1);
    ArrangementTest::AssetFolder folder;
    ASSERT_TRUE(f.assets->setAssetDirectory(folder.url()));
    const auto asset = [&](int spikeAt) {
        std::vector<float> samples(Frames);
        for (int i = 0; i < Frames; ++i)
            samples[std::size_t(i)] = float(0.5 * std::sin(2 * M_PI * 200.0 * i / Rate));
        if (spikeAt >= 0)
            samples[std::size_t(spikeAt)] = 0.9f;
        const QString name = QStringLiteral("tone%1").arg(folder.files().size());
        auto summary = QBLWaveform::waveformWithClassName("QBLMinMaxWaveform");
        summary->computeTableForSamples(samples.data(), samples.size());
        EXPECT_TRUE(folder.write(name, ArrangementTest::floatBytes(samples)));
        EXPECT_TRUE(folder.write(name + ".QBLMinMaxWaveform", summary->table()));
        QString key;
        EXPECT_TRUE(f.assets->addAssetAtURL(folder.url(name), Rate, 32, true, 1, &key));
        return key;
    };
    const QString tone = asset(-1), spiked = asset(3 * Rate + 17);
    struct Case {
        const char* name;
        std::function<void(Layer&, Edit&)> set;
        bool alikeInARow = true;
    };
    const std::vector<Case> cases{
        {"a sample in one column", [&](Layer&, Edit& e) { e.setAssetKey(spiked); }},
        {"a gain", [](Layer&, Edit& e) { e.setGain(1.01f); }},
        {"an asset start", [](Layer&, Edit& e) { e.setAssetStart(0.001); }},
        {"a location", [](Layer&, Edit& e) { e.setLocation(0.3); }},
        {"a length", [](Layer&, Edit& e) { e.setLength(7.5); }},
        {"phase", [](Layer&, Edit& e) { e.setPhaseInverted(true); }},
        {"reversed", [](Layer&, Edit& e) { e.setReversed(true); }},
        {"a fade", [](Layer&, Edit& e) {
             e.setStartFadeType(QStringLiteral("linear"));
             e.setStartFadeLength(3);
         }},
        {"an edit off", [](Layer&, Edit& e) { e.setEnabled(false); }},
        {"a second edit", [&](Layer& l, Edit&) {
             auto second = DocumentTest::makeEdit(2, 4, 1);
             second->setAssetKey(tone);
             l.objectInChannelsAtIndex(0)->insertEdits({second}, IndexSet(1));
         }},
        {"a channel off", [](Layer& l, Edit&) { l.objectInChannelsAtIndex(0)->setEnabled(false); }},
        {"a level", [](Layer& l, Edit&) { l.setLevel(1.2f); }},
        {"a layer off", [](Layer& l, Edit&) { l.setEnabled(false); }, false},
    };
    // Per layer top to bottom: its case (none: plain) and whether it
    // should take the reading of the one above.
    std::vector<std::pair<const Case*, bool>> order;
    for (int k = 0; k < Plain; ++k)
        order.emplace_back(nullptr, k > 0);
    for (const Case& c : cases) {
        order.emplace_back(&c, false);
        order.emplace_back(&c, c.alikeInARow);
        for (int k = 0; k < Plain; ++k)
            order.emplace_back(nullptr, k > 0);
    }
    QList<std::shared_ptr<Layer>> layers;
    for (std::size_t k = 0; k < order.size(); ++k) {
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(f.assets);
        layer->setColorIndex(quint64(k));
        auto edit = DocumentTest::makeEdit(0, 8);
        edit->setAssetKey(tone);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        if (order[k].first)
            order[k].first->set(*layer, *edit);
        layers.append(layer);
    }
    f.workspace()->insertLayers(layers, IndexSet(IndexSet::Range{1, IndexSet::Index(layers.size())}));
    f.workspace()->setWaveformDisplayLength(8);
    for (const auto& [rectified, scale] : {std::pair(false, 1), std::pair(true, 2)}) {
        const char* style = rectified ? ", rectified" : ", plain";
        f.bar().setRectified(rectified);
        WaveformWaveform& holder = f.waveform(int(layers.size()));
        ASSERT_FALSE(holder.drawnByAnother());
        holder.setContentsScale(scale);
        const auto drawn = [&, scale = scale](bool showingOnly) {
            TimelineWaveform::setReadsShowingColumnsOnly(showingOnly);
            holder.setNeedsDisplay();
            holder.displayIfNeeded();
            TimelineWaveform::setReadsShowingColumnsOnly(true);
            return holder.renderImage(scale);
        };
        const QImage every = drawn(false);
        const QImage showing = drawn(true);
        EXPECT_TRUE(showing == every) << style;
        // The lowest draws the run and keeps its own reading.
        for (std::size_t k = 0; k + 1 < order.size(); ++k)
            EXPECT_EQ(f.waveform(int(k) + 1).lastFollowed(), order[k].second)
                << (order[k].first ? order[k].first->name : "plain") << " at " << k << style;
        const auto view = [&] {
            f.bar().waveformView()->commit();
            return f.bar().waveformView()->grab().toImage();
        };
        // A fade's factors seldom fall on the same frames after a scroll:
        // its waveforms are turned off meanwhile, so that columns are kept.
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k].first && std::string(order[k].first->name) == "a fade")
                layers[qsizetype(k)]->setEnabled(false);
        int kept = 0;
        for (const double location : {0.4, 1.0, 0.84, 0.0}) {
            f.workspace()->setWaveformDisplayLocation(location);
            const QImage scrolled = view();
            kept += holder.lastKeptShift() != 0 ? 1 : 0;
            TimelineWaveform::setReadsShowingColumnsOnly(false);
            holder.setNeedsDisplay();
            const QImage fresh = view();
            TimelineWaveform::setReadsShowingColumnsOnly(true);
            EXPECT_TRUE(scrolled == fresh) << "at " << location << style;
            holder.setNeedsDisplay();
            view();
        }
        EXPECT_GE(kept, 2) << style;
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k].first && std::string(order[k].first->name) == "a fade")
                layers[qsizetype(k)]->setEnabled(true);
    }
    ColorTable::setHook(old);
}

// Lanes alike in a run share one reading, and what the run found alike
// holds only until a lane's content changes: a change made to one of
// many alike layers (and made back) redraws it as a fresh drawing of the
// whole run would, and it shares the reading again once alike again.
TEST(WaveformDrawing, AChangeToOneOfManyAlikeLayersRedrawsItsLane)
{
    constexpr int Alike = 8, Changed = 4;
    const auto old = ColorTable::setHook([](qsizetype i) { return QColor::fromHsv(int(i) * 47 % 360, 200, 180); });
    const Tone tone = soxTone("sine");
    DrawingFixture f(tone, 1);
    QString key, other;
    f.assets->addAssetData(tone.channels[0], 48000, &key);
    f.assets->addAssetData(tone.channels[0].left(tone.channels[0].size() / 2), 48000, &other);
    QList<std::shared_ptr<Layer>> layers;
    for (int k = 0; k < Alike; ++k) {
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(f.assets);
        layer->setColorIndex(quint64(k));
        auto edit = DocumentTest::makeEdit(0, 1);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        layers.append(layer);
    }
    f.workspace()->insertLayers(layers, IndexSet(IndexSet::Range{1, IndexSet::Index(Alike)}));
    WaveformWaveform& holder = f.waveform(Alike);
    const auto view = [&] {
        f.bar().waveformView()->commit();
        return f.bar().waveformView()->grab().toImage();
    };
    // Every lane read on its own, nothing taken from the last drawing.
    const auto fresh = [&] {
        TimelineWaveform::setReadsShowingColumnsOnly(false);
        holder.setNeedsDisplay();
        const QImage image = view();
        TimelineWaveform::setReadsShowingColumnsOnly(true);
        holder.setNeedsDisplay();
        view();
        return image;
    };
    const auto followers = [&] {
        std::vector<int> k;
        for (int n = 1; n <= Alike; ++n)
            if (f.waveform(n).lastFollowed())
                k.push_back(n);
        return k;
    };
    // All but the top and the holder (which reads its own) follow.
    const std::vector<int> all{2, 3, 4, 5, 6, 7};
    std::vector<int> butChanged = all;
    butChanged.erase(std::find(butChanged.begin(), butChanged.end(), Changed));
    Layer& layer = *layers[Changed - 1];
    Channel& channel = *layer.objectInChannelsAtIndex(0);
    const auto edit = [&] { return channel.documentEdits().first(); };
    struct Case {
        const char* name;
        std::function<void()> change, back;
        std::vector<int> following;  // while changed
    };
    const std::vector<int> neither = [&] {
        auto v = butChanged;
        v.erase(std::find(v.begin(), v.end(), Changed + 1));
        return v;
    }();
    const std::vector<Case> cases{
        {"a gain", [&] { edit()->setGain(1.5f); }, [&] { edit()->setGain(1); }, neither},
        {"a move", [&] { edit()->setLocation(0.25); }, [&] { edit()->setLocation(0); }, neither},
        {"an asset", [&] { edit()->setAssetKey(other); }, [&] { edit()->setAssetKey(key); }, neither},
        {"a level", [&] { layer.setLevel(1.5f); }, [&] { layer.setLevel(1); }, neither},
        {"a channel off", [&] { channel.setEnabled(false); }, [&] { channel.setEnabled(true); }, neither},
        {"a layer off", [&] { layer.setEnabled(false); }, [&] { layer.setEnabled(true); }, neither},
        {"an edit removed", [&] { channel.removeEditsAtIndexes(IndexSet(0)); },
         [&] {
             auto e = DocumentTest::makeEdit(0, 1);
             e->setAssetKey(key);
             channel.insertEdits({e}, IndexSet(0));
         },
         neither},
        // Its colour alone: it still takes the reading above.
        {"a colour", [&] { layer.setColorIndex(40); }, [&] { layer.setColorIndex(quint64(Changed - 1)); }, all},
    };
    const QImage plain = view();
    ASSERT_EQ(followers(), all);
    for (int n = 1; n < Alike; ++n)
        ASSERT_TRUE(f.waveform(n).drawnByAnother());
    for (const Case& c : cases) {
        c.change();
        const QImage changed = view();
        EXPECT_EQ(followers(), c.following) << c.name;
        EXPECT_NE(changed, plain) << c.name;
        EXPECT_TRUE(changed == fresh()) << c.name;
        c.back();
        EXPECT_TRUE(view() == plain) << c.name << ", made back";
        EXPECT_EQ(followers(), all) << c.name << ", made back";
    }
    ColorTable::setHook(old);
}

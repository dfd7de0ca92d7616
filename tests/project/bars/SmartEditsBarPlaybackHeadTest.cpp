// The smart-edits bar's playhead strip in a document window over a layer
// made from a sox-made file: the arrow's row with frame rounding, clicks in
// the strip, the strip scrolling with the table, wheels passed on, the
// timer while playing, and the arrow's pixels.

#include "tests/project/window/WindowTestSupport.h"

#include "project/bars/SmartEditsBar.h"
#include "project/bars/SmartEditsBarPlaybackHead.h"
#include "project/core/QBLAudioConnection.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct PlaybackHeadFixture : WindowFixture {
    QTemporaryDir dir;
    SmartEditsBar* bar = nullptr;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Stream> stream;
    LayerPtr layer;
    QString assetKey;

    PlaybackHeadFixture() : WindowFixture(true)
    {
        workspace = document->currentWorkspace();
        stream = std::dynamic_pointer_cast<Stream>(document->stream());
        const QString path = dir.filePath(QStringLiteral("tone.wav"));
        int code = -1;
        runToolForOutput(QStringLiteral("sox"),
                         {"-R", "-n", "-b", "16", "-r", "44100", "-c", "1", path, "synth", "60", "sine", "440"}, &code);
        EXPECT_EQ(code, 0);
        document->importItems({QUrl::fromLocalFile(path)}, {});
        EXPECT_TRUE(waitUntil([&] {
            return document->countOfAssets() == 1 && !document->assets().value(0)->operation();
        }, 60000));
        if (document->countOfAssets() == 1) {
            workspace->insertAssets({document->assets().value(0)}, IndexSet{0});
            layer = workspace->layers().value(0);
            workspace->setCurrentLayer(layer);
        }
        bar = dynamic_cast<SmartEditsBar*>(window->contentArea()->barForClassName(QStringLiteral("SmartEditsBar")));
        if (bar) {
            bar->setExpanded(true);
            QCoreApplication::processEvents();
        }
        if (layer) {
            const auto c = channel();
            assetKey = c->objectInEditsAtIndex(0)->assetKey();
            c->removeEditsAtIndexes(IndexSet(IndexSet::Range{0, IndexSet::Index(c->countOfEdits())}));
        }
        QCoreApplication::processEvents();
    }
    ~PlaybackHeadFixture()
    {
        if (stream && stream->isPlaying()) {
            stream->stopPlayback();
            waitUntil([&] { return !stream->isPlaying(); });
        }
    }
    bool ready() const { return bar && layer && stream; }
    ChannelPtr channel() const { return layer->objectInChannelsAtIndex(0); }
    std::shared_ptr<Edit> add(double location, double length)
    {
        auto edit = Edit::edit();
        edit->setAssetKey(assetKey);
        edit->setLocation(location);
        edit->setLength(length);
        channel()->insertObjectInEditsAtIndex(edit, channel()->countOfEdits());
        return edit;
    }
    // Edits at 0 s, 1 s, ... each 1 s long.
    void addRows(int count)
    {
        for (int i = 0; i < count; ++i)
            add(i, 1);
        QCoreApplication::processEvents();
    }
    SmartEditsBarPlaybackHead& head() { return *bar->playbackHead(); }
    SmartEditsBarPlaybackHeadScrollView& strip() { return *head().scrollView(); }
    RowTableView& table() { return *bar->table(); }
    // The scroll view that moves the columns sideways.
    QScrollArea* columns()
    {
        for (auto* area : bar->contentView()->findChildren<QScrollArea*>())
            if (area != &strip())
                return area;
        return nullptr;
    }
    int row() { return head().playbackHeadRow(); }
    // Global y of the arrow's top and of a row's top.
    int arrowTop() { return strip().area()->image()->mapToGlobal(QPoint(0, 0)).y(); }
    int rowTop(int row) { return table().viewport()->mapToGlobal(table().rectOfRow(row).topLeft()).y(); }
    // A click in the strip at a global height.
    void clickStrip(int globalY)
    {
        SmartEditsBarPlaybackHeadArea* area = strip().area();
        const QPoint at = area->mapFromGlobal(QPoint(strip().viewport()->mapToGlobal(QPoint(6, 0)).x(), globalY));
        QTest::mouseClick(area, Qt::LeftButton, {}, at);
    }
};

bool sendWheel(QWidget* viewport, Qt::KeyboardModifiers modifiers)
{
    const QPointF at(5, 5);
    QWheelEvent event(at, viewport->mapToGlobal(at.toPoint()), {}, {0, -120}, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &event);
    return event.isAccepted();
}

}  // namespace

TEST(SmartEditsBarPlaybackHead, RowOfThePlayheadRoundedToFrames)
{
    PlaybackHeadFixture f;
    ASSERT_TRUE(f.ready());
    // No rows: row 0.
    f.stream->setLocation(3);
    EXPECT_EQ(f.row(), 0);
    f.add(5, 2);
    f.add(0, 2);
    const auto second = f.add(2, 3);
    QCoreApplication::processEvents();
    ASSERT_EQ(f.bar->displayedEdits().size(), 3);
    const double rate = f.head().sampleRate();
    ASSERT_GT(rate, 0);
    const double header = f.strip().headerHeight();
    EXPECT_EQ(header, SmartEditsBar::HeaderHeight);
    struct Case {
        const char* name;
        double location;
        int row;
    };
    const Case cases[] = {
        {"inside the second edit", 3, 1},
        {"at the third's start", 5, 2},
        {"less than half a frame before 2 s", 2 - 0.4 / rate, 1},
        {"more than half a frame before 2 s", 2 - 0.6 / rate, 0},
        {"after the last", 40, 2},
        {"at 0", 0, 0},
    };
    for (const Case& c : cases) {
        f.stream->setLocation(c.location);
        EXPECT_EQ(f.row(), c.row) << c.name;
        EXPECT_EQ(f.strip().area()->image()->pos(), QPoint(2, int(19 * c.row + 5 + header))) << c.name;
    }
    // Rounded to frames: a playhead or a start less than half a frame off
    // counts as on it.
    const auto& rows = f.bar->displayedEdits();
    EXPECT_EQ(SmartEditsBarPlaybackHead::rowForLocation(rows, 2 - 0.4 / rate, rate), 1);
    EXPECT_EQ(SmartEditsBarPlaybackHead::rowForLocation(rows, 2 - 0.6 / rate, rate), 0);
    second->setLocation(2 + 0.4 / rate);
    f.stream->setLocation(2);
    EXPECT_EQ(f.row(), 1);
    second->setLocation(2);
    // An edit moved under the playhead moves the arrow with its row.
    f.stream->setLocation(3);
    second->setLocation(4);
    EXPECT_EQ(f.row(), 0);
    second->setLocation(2);
    EXPECT_EQ(f.row(), 1);

    // Without frames (nothing assembled, rate 0) times compare as they are.
    for (double noRate : {0.0, std::nan("")}) {
        EXPECT_EQ(SmartEditsBarPlaybackHead::rowForLocation(rows, 3, noRate), 1);
        EXPECT_EQ(SmartEditsBarPlaybackHead::rowForLocation(rows, 2 - 1e-9, noRate), 0);
        EXPECT_EQ(SmartEditsBarPlaybackHead::rowForLocation(rows, -1, noRate), 0);
    }
    // Equal starts: the first of their rows; before the first: row 0.
    auto twin = Edit::edit();
    twin->setLocation(2);
    twin->setLength(1);
    auto before = Edit::edit();
    before->setLocation(1);
    EXPECT_EQ(SmartEditsBarPlaybackHead::rowForLocation({before, second, twin}, 2.5, rate), 1);
    EXPECT_EQ(SmartEditsBarPlaybackHead::rowForLocation({second, twin}, 0.5, rate), 0);
    EXPECT_EQ(SmartEditsBarPlaybackHead::rowForLocation({}, 0.5, rate), 0);
}

TEST(SmartEditsBarPlaybackHead, ClicksInTheStripMoveThePlayheadToTheRowsEdit)
{
    PlaybackHeadFixture f;
    ASSERT_TRUE(f.ready());
    f.addRows(4);
    f.stream->setLocation(0.5);
    // Level with row 3, low in it: its edit.
    f.clickStrip(f.rowTop(3) + 17);
    EXPECT_EQ(f.stream->location(), 3);
    EXPECT_EQ(f.row(), 3);
    // The header's band above row 0 is no row, nor is the room below the last.
    f.stream->setLocation(2.5);
    f.clickStrip(f.rowTop(0) - 3);
    EXPECT_EQ(f.stream->location(), 2.5);
    const int below = f.rowTop(3) + 19 + 3;
    ASSERT_LT(below, f.strip().viewport()->mapToGlobal(QPoint(0, f.strip().viewport()->height())).y());
    f.clickStrip(below);
    EXPECT_EQ(f.stream->location(), 2.5);
    for (int i = 4; i < 40; ++i)
        f.add(i, 1);
    QCoreApplication::processEvents();

    // Scrolled 100 points: the arrow stands level with its row and a click
    // hits the row level with it.
    f.table().verticalScrollBar()->setValue(100);
    EXPECT_EQ(f.strip().verticalScrollBar()->value(), 100);
    f.stream->setLocation(9.5);
    EXPECT_EQ(f.row(), 9);
    EXPECT_EQ(f.arrowTop(), f.rowTop(9) + 5);
    f.clickStrip(f.rowTop(11) + 1);
    EXPECT_EQ(f.stream->location(), 11);
    EXPECT_EQ(f.arrowTop(), f.rowTop(11) + 5);

    // Scrolled to the end: the last row.
    f.table().verticalScrollBar()->setValue(f.table().verticalScrollBar()->maximum());
    EXPECT_EQ(f.strip().verticalScrollBar()->value(), f.table().verticalScrollBar()->maximum());
    f.clickStrip(f.rowTop(39) + 2);
    EXPECT_EQ(f.stream->location(), 39);
    EXPECT_EQ(f.arrowTop(), f.rowTop(39) + 5);
}

TEST(SmartEditsBarPlaybackHead, TheStripScrollsWithTheTableAndPassesOptionControlWheels)
{
    PlaybackHeadFixture f;
    ASSERT_TRUE(f.ready());
    f.addRows(40);
    QScrollBar* table = f.table().verticalScrollBar();
    QScrollBar* strip = f.strip().verticalScrollBar();
    ASSERT_GT(table->maximum(), 200);
    EXPECT_EQ(strip->maximum(), table->maximum());
    // The content is as tall as the table's, with the header's band.
    EXPECT_EQ(f.strip().area()->height() - f.strip().viewport()->height(), table->maximum());

    table->setValue(120);
    EXPECT_EQ(strip->value(), 120);
    strip->setValue(40);
    EXPECT_EQ(table->value(), 40);
    // Fewer rows: the range shrinks on both and the positions stay together.
    f.channel()->removeEditsAtIndexes(IndexSet(IndexSet::Range{10, 30}));
    QCoreApplication::processEvents();
    EXPECT_EQ(strip->maximum(), table->maximum());
    EXPECT_EQ(strip->value(), table->value());

    // Sideways scrolling of the columns leaves the strip where it is.
    QScrollArea* columns = f.columns();
    ASSERT_TRUE(columns);
    const QPoint stripAt = f.strip().mapTo(f.bar->view(), QPoint(0, 0));
    const int before = strip->value();
    ASSERT_GT(columns->horizontalScrollBar()->maximum(), 0);
    columns->horizontalScrollBar()->setValue(columns->horizontalScrollBar()->maximum());
    EXPECT_EQ(f.strip().mapTo(f.bar->view(), QPoint(0, 0)), stripAt);
    EXPECT_EQ(strip->value(), before);
    EXPECT_EQ(f.strip().horizontalScrollBar()->value(), 0);

    // A plain wheel over the strip scrolls the table; with Option and
    // Control held no scroll view takes it.
    table->setValue(0);
    EXPECT_TRUE(sendWheel(f.strip().viewport(), Qt::NoModifier));
    EXPECT_GT(table->value(), 0);
    table->setValue(0);
    const int sideways = columns->horizontalScrollBar()->value();
    for (QWidget* viewport : {f.strip().viewport(), f.table().viewport(), columns->viewport()})
        EXPECT_FALSE(sendWheel(viewport, Qt::AltModifier | Qt::MetaModifier));
    EXPECT_EQ(table->value(), 0);
    EXPECT_EQ(strip->value(), 0);
    EXPECT_EQ(columns->horizontalScrollBar()->value(), sideways);
    EXPECT_TRUE(sendWheel(f.table().viewport(), Qt::NoModifier));
    EXPECT_GT(table->value(), 0);
}

TEST(SmartEditsBarPlaybackHead, TenUpdatesASecondOnlyWhilePlaying)
{
    PlaybackHeadFixture f;
    ASSERT_TRUE(f.ready());
    FakeClock clock;
    f.add(0, 2);
    f.add(2, 3);
    f.add(5, 2);
    QCoreApplication::processEvents();
    f.stream->setLocation(1.9);
    EXPECT_EQ(f.row(), 0);
    EXPECT_FALSE(f.head().isTimerRunning());
    int updates = f.head().updates();
    clock.advance(1);
    EXPECT_EQ(f.head().updates(), updates);

    f.stream->playWithInstructions(PlaybackInstructions::instructions());
    ASSERT_TRUE(waitUntil([&] { return f.stream->isPlaying(); }));
    EXPECT_TRUE(f.head().isTimerRunning());
    // The render thread moves the playhead past 2 s; only the timer shows it.
    ASSERT_TRUE(waitUntil([&] { return f.stream->location() > 2.05; }));
    updates = f.head().updates();
    clock.advance(1);
    EXPECT_EQ(f.head().updates() - updates, 10);
    EXPECT_EQ(f.row(), 1);
    // Rows deleted while it plays: the arrow goes on over what remains.
    f.channel()->removeEditsAtIndexes(IndexSet{2});
    clock.advance(0.5);
    EXPECT_EQ(f.row(), SmartEditsBarPlaybackHead::rowForLocation(f.bar->displayedEdits(), f.stream->location(),
                                                                  f.head().sampleRate()));

    f.stream->stopPlayback();
    ASSERT_TRUE(waitUntil([&] { return !f.stream->isPlaying(); }));
    EXPECT_FALSE(f.head().isTimerRunning());
    // The row of where it stopped is shown.
    EXPECT_EQ(f.row(), SmartEditsBarPlaybackHead::rowForLocation(f.bar->displayedEdits(), f.stream->location(),
                                                                  f.head().sampleRate()));
    updates = f.head().updates();
    clock.advance(1);
    EXPECT_EQ(f.head().updates(), updates);
}

TEST(SmartEditsBarPlaybackHead, ArrowPixelsStandOnTheirRows)
{
    PlaybackHeadFixture f;
    ASSERT_TRUE(f.ready());
    f.addRows(4);
    const double header = f.strip().headerHeight();
    SmartEditsBarPlaybackHeadArea* area = f.strip().area();
    for (const double scale : {1.0, 2.0}) {
        for (int row = 0; row < 3; ++row) {
            f.stream->setLocation(row + 0.5);
            QImage image(area->size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::white);
            area->render(&image, {}, {}, QWidget::DrawChildren);
            // The arrow's middle, on each row's height: ink on its own row only.
            for (int probe = 0; probe < 3; ++probe) {
                const QColor c = image.pixelColor(int(7 * scale), int((header + 19 * probe + 9.5) * scale));
                const bool ink = std::abs(c.red() - 51) <= 2 && std::abs(c.green() - 51) <= 2 && std::abs(c.blue() - 51) <= 2;
                EXPECT_EQ(ink, probe == row) << "scale " << scale << " arrow on " << row << " probe " << probe << " "
                                             << c.name().toStdString();
                // Above and below the arrow, within the row: ground.
                const QColor above = image.pixelColor(int(7 * scale), int((header + 19 * probe + 2) * scale));
                EXPECT_EQ(above, QColor(Qt::white));
            }
        }
    }
}

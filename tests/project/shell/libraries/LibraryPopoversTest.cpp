// The effect collection and shape popovers opened from their rows: what a
// collection's details say, its name, category and favourite, its picture
// (a shape's curve, a stored snapshot fitted with its shadow, the default
// one), a snapshot put into a copy of the effects database with sqlite3,
// and a shortcut recorded in the shape popover working at once and after a
// restart.

#include "platform/foundation/UndoManager.h"
#include "platform/ui/Popover.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/panes/LayersPane.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/EffectsDatabase.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/libraries/LibraryCellViews.h"
#include "project/shell/libraries/LibraryPopoverContents.h"
#include "project/shell/preferences/QBLCommandControl.h"
#include "project/window/SourcesArea.h"
#include "platform/ui/OutlineView.h"
#include "tests/support/TestProcess.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QStandardPaths>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "LibraryRowsTestSupport.h"

namespace {

// Without settings the effect carries an empty map, which is enough for the cases that test only
// titles, manufacturers or stored snapshots.
EffectsCollectionEffectPtr effect(const QString& title, const QString& manufacturer, const QVariantMap& settings = {})
{
    auto made = std::make_shared<EffectsCollectionEffect>();
    made->setTitle(title);
    made->setManufacturer(manufacturer);
    made->setSettings(settings);
    return made;
}

EffectsCollectionPtr collection(const QString& name, bool custom, const QList<EffectsCollectionEffectPtr>& effects)
{
    auto made = std::make_shared<EffectsCollection>();
    made->setName(name);
    made->setCustom(custom);
    // Custom and built-in are set as opposites here, so a collection of these tests is exactly one
    // of the two.
    made->setBuiltIn(!custom);
    // An empty list skips the insertion, so no empty range is passed. Otherwise the range starts
    // at 0 and is as long as the list, three effects giving {0, 3}.
    if (!effects.isEmpty())
        made->insertEffects(effects, IndexSet(IndexSet::Range{0, effects.size()}));
    return made;
}

QByteArray png(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into the byte array, so the array holds the encoded file once
    // save() returns.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table. Empty input gives 0,
// the start value inverted.
quint32 crc32(const char* data, qsizetype length)
{
    quint32 crc = 0xFFFFFFFF;
    for (qsizetype i = 0; i < length; ++i) {
        crc ^= quint8(data[i]);
        // The low bit decides each step: when it is 1, 0 - 1 wraps to all ones and the polynomial
        // is mixed in after the shift; when it is 0 the mask is 0 and only the shift remains.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG whose header claims another size (its pixels do not follow).
QByteArray withPngSize(QByteArray bytes, quint32 width, quint32 height)
{
    // Writes four bytes with the highest first, the byte order of PNG: 20000 is 0x4E20 and becomes
    // 00 00 4E 20.
    auto put = [&bytes](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(value >> (24 - 8 * i));
    };
    // A PNG opens with an 8-byte signature, a 4-byte length and the 4 letters IHDR, so the width
    // stands at 16 and the height at 20.
    put(16, width);
    put(20, height);
    // The header's checksum covers its type and 13 data bytes, 17 in all from offset 12, and is
    // stored right after them at 29. It must be worked out after both sizes are written, or a
    // reader would reject the header.
    put(29, crc32(bytes.constData() + 12, 17));
    return bytes;
}

// Stored snapshots by effect title, in place of the database's.
struct SnapshotScope {
    SnapshotScope()
    {
        // The lambda holds this object's address, so the scope must stay where it was made while
        // its source is installed. A title that was never stored gives an empty array, the same as
        // having no snapshot.
        previous = EffectLibraryPopoverContent::setSnapshotSource(
            [this](const EffectsCollectionEffect& e) { return snapshots.value(e.title()); });
    }
    // Puts back the source that was in force before, so scopes have to end in the reverse order of
    // their making.
    ~SnapshotScope() { EffectLibraryPopoverContent::setSnapshotSource(previous); }
    QHash<QString, QByteArray> snapshots;
    EffectLibraryPopoverContent::SnapshotSource previous;
};

struct PopoverFixture {
    // Rows and popovers read at rest; outlives the rows, which may still fade.
    const ScopedDurations instant{true};

    // Without a front window the constructor stops with a null window and no host, so a test must
    // assert the window before it calls open().
    PopoverFixture()
    {
        window = frontWindow();
        if (!window)
            return;
        window->resize(900, 700);
        window->show();
        host = std::make_unique<RowHost>(*window);
    }
    // The popover is closed before the host goes, because it was opened from one of the host's
    // rows.
    ~PopoverFixture()
    {
        if (window && window->popover()->isShown())
            window->popover()->close();
        host.reset();
    }
    // The collection's popover, opened from its row.
    std::shared_ptr<EffectLibraryPopoverContent> open(const EffectsCollectionPtr& c)
    {
        // A popover left from an earlier case is closed first, so the content read at the end
        // belongs to this collection.
        if (window->popover()->isShown())
            window->popover()->close();
        // The rows are emptied so that the one added next is row 0, where the lookup below expects
        // it.
        host->rows.clear();
        host->add("effectCell", [c](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setCollection(c); });
        host->reload();
        auto* row = host->row<EffectLibraryCellView>(0);
        if (!row)
            return nullptr;
        row->openPopover();
        // The content is taken from the window's popover right after opening. It is null if the
        // popover holds another kind of content, which the callers assert against.
        return std::dynamic_pointer_cast<EffectLibraryPopoverContent>(window->popover()->contentViewController());
    }
    // The same route for a shape: one fresh row, opened, and its content read back, or null if the
    // row is not of the expected class.
    std::shared_ptr<ShapePopoverContent> open(const std::shared_ptr<Shape>& shape)
    {
        host->rows.clear();
        host->add("shapeCell", [shape](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setShape(shape); });
        host->reload();
        auto* row = host->row<ShapeLibraryCellView>(0);
        if (!row)
            return nullptr;
        row->openPopover();
        return std::dynamic_pointer_cast<ShapePopoverContent>(window->popover()->contentViewController());
    }

    WindowController* window = nullptr;
    std::unique_ptr<RowHost> host;
};

// Brings the label's picture to one pixel format, so that comparing it with an expected image in
// that format turns on the pixels alone. The device pixel ratio is kept.
QImage shown(const QLabel* label)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(EffectLibraryPopover, DetailsNameCategoryAndFavorite)
{
    PopoverFixture f;
    ASSERT_TRUE(f.window);
    SnapshotScope snapshots;
    struct Case {
        const char* name;
        EffectsCollectionPtr collection;
        QString details;
    };
    // A single effect named like its collection is expected to leave just the manufacturer.
    // Otherwise the text lists each effect as "title (manufacturer)" in order, joined by commas.
    // An empty manufacturer keeps its brackets, as in "Limiter ()", and an empty collection leaves
    // "Includes: " with nothing after it.
    const std::vector<Case> cases = {
        {"named after its effect", collection("Crossfeed", false, {effect("Crossfeed", "Sonavel")}), "Sonavel"},
        {"named after it, no manufacturer", collection("Crossfeed", false, {effect("Crossfeed", "")}), ""},
        {"named otherwise", collection("Wide", true, {effect("Crossfeed", "Sonavel")}), "Includes: Crossfeed (Sonavel)"},
        {"three in order", collection("Chain", true, {effect("Remove DC", "Sonavel"), effect("Crossfeed", "Sonavel"),
                                                        effect("Limiter", "")}),
         "Includes: Remove DC (Sonavel), Crossfeed (Sonavel), Limiter ()"},
        {"empty", collection("Nothing", true, {}), "Includes: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = f.open(c.collection);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->detailsText()->text(), c.details);
        EXPECT_EQ(content->titleText()->text(), c.collection->name());
        // Only a custom collection can be renamed, so the field is read-only for all others.
        EXPECT_EQ(content->titleText()->isReadOnly(), !c.collection->isCustom());
    }

    // A custom name typed in is stored; a factory one cannot be typed.
    const auto custom = collection("Chain", true, {effect("Crossfeed", "Sonavel")});
    auto content = f.open(custom);
    ASSERT_TRUE(content);
    // The old text is selected before typing, so the keys replace it, and Return commits the new
    // name to the collection.
    content->titleText()->setFocus();
    content->titleText()->selectAll();
    QTest::keyClicks(content->titleText(), QStringLiteral("Wider"));
    QTest::keyClick(content->titleText(), Qt::Key_Return);
    EXPECT_EQ(custom->name(), QStringLiteral("Wider"));
    // The other direction: a name set on the collection must reach the popover while it is open,
    // without opening it again.
    custom->setName(QStringLiteral("Widest"));
    EXPECT_EQ(content->titleText()->text(), QStringLiteral("Widest"));

    // No category shows "none"; choosing "none" clears one.
    QComboBox* popup = content->categoryPopup();
    // "none" exists only as the menu's data; the collection itself stores an empty category for
    // it, as the check after choosing it shows.
    EXPECT_EQ(popup->currentData().toString(), QStringLiteral("none"));
    custom->setCategory(QStringLiteral("reverb"));
    EXPECT_EQ(popup->currentData().toString(), QStringLiteral("reverb"));
    popup->setCurrentIndex(popup->findData(QStringLiteral("none")));
    // Setting the index from code is not a user's choice, so the handler is called directly to
    // carry the selection over to the collection.
    content->categoryChanged();
    EXPECT_TRUE(custom->category().isEmpty());
    popup->setCurrentIndex(popup->findData(QStringLiteral("delay")));
    content->categoryChanged();
    EXPECT_EQ(custom->category(), QStringLiteral("delay"));
    // A category the menu lacks (a damaged database) selects nothing.
    custom->setCategory(QStringLiteral("unheard-of"));
    EXPECT_EQ(popup->currentIndex(), -1);

    // The button is checked by the image name it keeps as a property, not by its pixels.
    EXPECT_EQ(content->favoriteButton()->property("imageName").toString(),
              QStringLiteral("EffectLibraryPopoverContent_favorite_normal"));
    content->favoriteButton()->click();
    EXPECT_TRUE(custom->isFavorite());
    EXPECT_EQ(content->favoriteButton()->property("imageName").toString(),
              QStringLiteral("EffectLibraryPopoverContent_favorite_selected"));
    // Cleared on the collection and not by a click, so this shows that the button follows the
    // model too.
    custom->setFavorite(false);
    EXPECT_EQ(content->favoriteButton()->property("imageName").toString(),
              QStringLiteral("EffectLibraryPopoverContent_favorite_normal"));
}

TEST(EffectLibraryPopover, Pictures)
{
    PopoverFixture f;
    ASSERT_TRUE(f.window);
    SnapshotScope snapshots;
    const auto shape = Shape::library().value(0);
    ASSERT_TRUE(shape);
    // A fader's curve lies in its settings under the first automation's "valueMap"; this one is
    // taken from the first library shape.
    const QVariantMap fader{{"class", "QBLFaderAudioProcessor"},
                            {"automations", QVariantList{QVariantMap{{"valueMap", shape->valueMap()->properties()}}}}};
    // Three kinds of stored data: bytes that are there but do not decode, no bytes at all, and a
    // proper picture. The first two must both fall back to the default image.
    snapshots.snapshots.insert("Garbage", QByteArray("not an image at all"));
    snapshots.snapshots.insert("Nothing", QByteArray());
    snapshots.snapshots.insert("Wide", png({400, 100}, Qt::red));
    using Picture = EffectLibraryPopoverContent::Picture;
    struct Case {
        const char* name;
        EffectsCollectionPtr collection;
        Picture picture;
    };
    // The bare fader has no automation yet still expects a curve, so the choice follows the
    // effect's class and not whether a value map is present. "Crossfeed" has nothing stored and
    // gets the default.
    const std::vector<Case> cases = {
        {"a shape's curve", collection("Swell", true, {effect("Fader", "Sonavel", fader)}), Picture::Curve},
        {"a stored snapshot", collection("Wide", true, {effect("Wide", "Sonavel")}), Picture::Snapshot},
        {"no snapshot", collection("Crossfeed", false, {effect("Crossfeed", "Sonavel")}), Picture::Default},
        {"an empty collection", collection("Empty", true, {}), Picture::Default},
        {"a zero-size snapshot", collection("Nothing", true, {effect("Nothing", "X")}), Picture::Default},
        {"bytes that are no image", collection("Garbage", true, {effect("Garbage", "X")}), Picture::Default},
        {"a fader without automations", collection("Bare", true, {effect("Fader", "X", {{"class", "QBLFaderAudioProcessor"}})}),
         Picture::Curve},
    };
    const QImage defaultImage = libraryPopoverImage("EffectLibraryPopoverContent_snapshot_default", 1)
                                    .convertToFormat(QImage::Format_ARGB32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = f.open(c.collection);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->picture(), c.picture);
        const QImage image = shown(content->snapshotView());
        if (c.picture == Picture::Default) {
            EXPECT_EQ(image, defaultImage);
        }
        if (c.picture == Picture::Curve) {
            // The size is in points, pixels divided by the ratio: 144 x 144 pixels at a ratio of 2
            // are 72 x 72.
            EXPECT_EQ(image.deviceIndependentSize(), QSizeF(72, 72));
            QBLValueMap map;
            // The expected curve is drawn from the same settings the popover was given, so the two
            // images can be compared exactly.
            map.setProperties(fader.value("automations").toList().value(0).toMap().value("valueMap").toMap());
            // Only "Swell" carries a value map; for the bare fader just the size is checked.
            if (c.collection->name() == QLatin1String("Swell")) {
                EXPECT_EQ(image, map.imageWithSize({72, 72}).convertToFormat(QImage::Format_ARGB32));
            }
        }
    }
}

TEST(EffectLibraryPopover, SnapshotsFitTopLeftInsetWithShadow)
{
    const QSizeF view(EffectLibraryPopoverContent::SnapshotWidth, EffectLibraryPopoverContent::SnapshotHeight);
    struct Case {
        const char* name;
        QSize snapshot;
        // The scaled snapshot less 3 points on each side: 200 x 50 leaves 194 x 44, 35 x 140
        // leaves 29 x 134, and 200 x 140 leaves 194 x 134.
        QRect fitted;  // the picture inside its 3-point inset, in points
    };
    // 200 x 140: a 4:1 snapshot takes the width (50 high), a 1:4 one the height (35 wide).
    const std::vector<Case> cases = {
        {"wide", {400, 100}, QRect(3, 3, 194, 44)},
        {"tall", {100, 400}, QRect(3, 3, 29, 134)},
        {"the view's shape", {400, 280}, QRect(3, 3, 194, 134)},
    };
    for (const qreal ratio : {1.0, 2.0})
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(c.name).arg(ratio).toStdString());
            const QImage snapshot = EffectLibraryPopoverContent::decodeSnapshot(png(c.snapshot, Qt::red));
            ASSERT_FALSE(snapshot.isNull());
            const QImage image =
                EffectLibraryPopoverContent::fittedSnapshot(snapshot, view, ratio).convertToFormat(QImage::Format_ARGB32);
            // The result has the size of the whole view, whatever the snapshot's shape: 200 x 140
            // points are 400 x 280 pixels at a ratio of 2. The part without a picture stays clear.
            ASSERT_EQ(image.size(), (view * ratio).toSize());
            EXPECT_EQ(image.devicePixelRatio(), ratio);
            // Takes points and reads pixels, so the checks below hold at both ratios: x 3.5 is
            // pixel 3 at 1 and pixel 7 at 2.
            auto at = [&](double x, double y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
            // QRect's right() and bottom() are the last column and row inside: 3 + 194 - 1 = 196
            // for the wide case. Adding 0.5 stays within the picture, adding 1.5 steps just
            // outside it.
            const QRect r = c.fitted;
            // Red inside, to its edges.
            for (const QPointF p : {QPointF(r.left() + 0.5, r.top() + 0.5), QPointF(r.right() + 0.5, r.bottom() + 0.5),
                                    QPointF(r.center())})
            {
                // Smooth scaling may leave an edge a level short.
                const QColor c = at(p.x(), p.y());
                EXPECT_TRUE(c.red() >= 253 && c.green() <= 2 && c.blue() <= 2 && c.alpha() >= 253) << p.x() << "," << p.y();
            }
            // Just outside: the shadow, black and partly covering.
            const QColor shadow = at(r.right() + 1.5, r.center().y());
            EXPECT_EQ(shadow.red(), 0);
            EXPECT_GT(shadow.alpha(), 10);
            EXPECT_LT(shadow.alpha(), 128);
            // Well away from it: nothing.
            if (r.right() + 9 < view.width()) {
                // Checked only where the view has room beyond the shadow. The wide picture ends at
                // 196, and 205 would be outside the view; the tall one ends at 31, so column 40 is
                // read.
                EXPECT_EQ(at(r.right() + 9, r.center().y()).alpha(), 0);
            }
            // The same guard downwards: the wide picture ends at row 46, so row 56 is read, while
            // the tall one ends at 136 and is skipped.
            if (r.bottom() + 10 < view.height()) {
                EXPECT_EQ(at(r.center().x(), r.bottom() + 10).alpha(), 0);
            }
        }
    // Nothing to fit: no picture, and no division by zero.
    EXPECT_TRUE(EffectLibraryPopoverContent::fittedSnapshot(QImage(), view, 1).isNull());
    // A QImage made with a width of 0 is itself null. The line after it has a real image but a
    // default QSizeF, whose sides are -1, so both the picture and the view are tried as the
    // missing part.
    EXPECT_TRUE(EffectLibraryPopoverContent::fittedSnapshot(QImage(QSize(0, 10), QImage::Format_ARGB32), view, 1).isNull());
    EXPECT_TRUE(EffectLibraryPopoverContent::fittedSnapshot(QImage(QSize(10, 10), QImage::Format_ARGB32), {}, 1).isNull());
    // A snapshot beyond the allocation limit is not decoded.
    const QByteArray huge = withPngSize(png({8, 8}, Qt::red), 20000, 20000);
    QBuffer claimed;
    claimed.setData(huge);
    claimed.open(QIODevice::ReadOnly);
    // Shows that the altered header still parses and claims the large size, so the refusal below
    // does not come from a broken header. At four bytes a pixel, 20000 x 20000 would need 1.6
    // billion bytes.
    ASSERT_EQ(QImageReader(&claimed).size(), QSize(20000, 20000));
    EXPECT_TRUE(EffectLibraryPopoverContent::decodeSnapshot(huge).isNull());
}

TEST(EffectLibraryPopover, SnapshotFromTheEffectsDatabase)
{
    PopoverFixture f;
    ASSERT_TRUE(f.window);
    EffectsDatabase* shared = EffectsDatabase::shared();
    ASSERT_TRUE(shared);
    // The program opens it on first use, which run alone or shuffled may not have come yet.
    shared->ensureStarted();
    ASSERT_TRUE(shared->isOpen());
    // Declared outside the block that opens the copied database, so the folder is removed only
    // after that database has been shut down and destroyed.
    QTemporaryDir support;
    ASSERT_TRUE(support.isValid());
    const QString copy = support.filePath("effects.db");
    // The snapshot goes into a copy, so the program's own effects database is left unchanged.
    ASSERT_TRUE(QFile::copy(shared->fileURL().toLocalFile(), copy));
    const QString snapshot = support.filePath("snapshot.png");
    // Makes a single 300 x 100 frame of plain blue, a size whose fitted height is not a whole
    // number of points.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "color=c=0x0000ff:s=300x100", "-frames:v", "1",
                                 snapshot}),
              0);
    // readfile() belongs to the sqlite3 command-line shell and not to SQL itself, so the tool is
    // run here. An update that matches no row also exits with 0; the check for a stored snapshot
    // further down would catch that.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sqlite3"), {copy, "UPDATE t_processor SET snapshot = readfile('" + snapshot +
                                            "') WHERE title = 'Crossfeed';"}),
              0);
    {
        // The database is given the folder, not the file; the copy stands in it as effects.db.
        EffectsDatabase database(QUrl::fromLocalFile(support.path()));
        ASSERT_TRUE(database.startup());
        EffectsCollectionPtr crossfeed;
        for (const auto& c : database.effectsCollections())
            if (c->name() == QLatin1String("Crossfeed"))
                crossfeed = c;
        // Asserted before the shared database is swapped, so leaving the test here changes nothing
        // outside it.
        ASSERT_TRUE(crossfeed);
        // The popover reads its snapshot through the shared database, so the copy stands in for it
        // just while the popover opens. The old one is put back before the next assertion, which
        // could leave the test with the shared pointer aimed at a local object.
        EffectsDatabase::setShared(&database);
        const auto content = f.open(crossfeed);
        EffectsDatabase::setShared(shared);
        ASSERT_TRUE(content);
        // No snapshot source is set in this test, so the picture must have come out of the copied
        // database.
        EXPECT_EQ(content->picture(), EffectLibraryPopoverContent::Picture::Snapshot);
        // 300 x 100 into 200 x 140: 200 wide, 66.7 high, inset by 3.
        const QImage image = shown(content->snapshotView());
        // The points tried are in the view's points. The picture runs from 3 to about 197 across
        // and to about 63.7 down, so (195, 62) is near its far corner and (4, 4) near its first
        // one, while (100, 80) lies below both picture and shadow and must be clear.
        const qreal ratio = image.devicePixelRatio();
        // ffmpeg's colour passes through YUV: blue within a level or two.
        for (const QPoint p : {QPoint(100, 30), QPoint(195, 62), QPoint(4, 4)}) {
            const QColor c = image.pixelColor(int(p.x() * ratio), int(p.y() * ratio));
            EXPECT_TRUE(c.red() <= 4 && c.green() <= 4 && c.blue() >= 250 && c.alpha() == 255) << p.x() << "," << p.y();
        }
        EXPECT_EQ(image.pixelColor(int(100 * ratio), int(80 * ratio)).alpha(), 0);
        // The popover is closed while the database it was filled from still exists; shutting down
        // comes after.
        f.window->popover()->close();
        database.shutdown();
    }
}

TEST(ShapePopover, PictureFitsTheImageView)
{
    PopoverFixture f;
    ASSERT_TRUE(f.window);
    const auto shape = Shape::library().value(1);
    ASSERT_TRUE(shape);
    const auto content = f.open(shape);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->titleText()->text(), shape->title());
    EXPECT_TRUE(content->commandControl()->isEnabled());
    // One square and one wide size, to show that the curve is drawn to the image view's present
    // size and not to a fixed one. update() has to follow the resize for the picture to be drawn
    // again.
    for (const QSize size : {QSize(96, 96), QSize(150, 60)}) {
        content->imageView()->setFixedSize(size);
        content->update();
        const QImage image = shown(content->imageView());
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(size));
        EXPECT_EQ(image, shape->valueMap()->imageWithSize(size).convertToFormat(QImage::Format_ARGB32));
    }
    // A shape without a command: the control shows, disabled.
    auto lone = Shape::shape();
    lone->setTitle(QStringLiteral("Nowhere"));
    const auto without = f.open(lone);
    ASSERT_TRUE(without);
    // The shape made here was given only a title, so no command is found for it; the control must
    // cope with a null command and stay disabled.
    EXPECT_EQ(without->commandControl()->command(), nullptr);
    EXPECT_FALSE(without->commandControl()->isEnabled());
}

TEST(ShapePopover, RecordedShortcutAppliesAtOnceAndSurvivesRestart)
{
    PopoverFixture f;
    ASSERT_TRUE(f.window);
    ShortcutsScope shortcuts;
    const auto shape = Shape::library().value(0);
    ASSERT_TRUE(shape);
    QBLCommand* command = shortcuts.command(shape->commandIdentifier());
    ASSERT_TRUE(command);
    QBLApplication* app = QBLApplication::instance();
    const QString modified = QBLCommandHierarchy::modifiedCommandsPath(app->supportFolder());
    // An earlier file of saved shortcuts is removed, so finding one after the recording shows that
    // this recording wrote it.
    QFile::remove(modified);

    const auto content = f.open(shape);
    ASSERT_TRUE(content);
    QBLCommandControl* control = content->commandControl();
    EXPECT_EQ(control->command(), command);
    // The click puts the control into recording, seen as its selected state; only then is the next
    // key press taken as the new shortcut.
    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_TRUE(control->isSelected());
    QTest::keyClick(control, Qt::Key_F8, Qt::ControlModifier | Qt::AltModifier);
    const char16_t code = command->keyEquivalentCode();
    const quint64 modifiers = command->keyEquivalentModifiers();
    EXPECT_NE(code, 0);
    // Qt's Control and Alt are expected to be stored as the command and option flags.
    EXPECT_EQ(modifiers, KeyEquivalents::CommandFlag | KeyEquivalents::OptionFlag);
    EXPECT_TRUE(QFile::exists(modified));
    // The lookup from key to command must already know the new key, since the key press further
    // down depends on it.
    EXPECT_EQ(app->commandHierarchy().commandForKey(code, modifiers), command);
    f.window->popover()->close();

    // The key through the application's dispatch: the layers pane, a layer
    // selected, adds the shape to it as a fader drawn by the shape.
    const auto document = std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
    ASSERT_TRUE(document);
    const auto workspace = document->currentWorkspace();
    auto* pane = dynamic_cast<LayersPane*>(f.window->sourcesArea()->layersPane());
    ASSERT_TRUE(pane);
    // The extra layer is put in with undo registration off, and taken out the same way at the end,
    // so the document's undo history does not gain these steps.
    workspace->undoManager()->disableUndoRegistration();
    auto layer = Layer::layer();
    workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    workspace->undoManager()->enableUndoRegistration();
    OutlineView* outline = pane->table();
    ASSERT_TRUE(outline);
    // Gives the outline a chance to take in the new layer before it is asked for the layer's row.
    QCoreApplication::processEvents();
    const int row = outline->rowForItem(layer.get());
    ASSERT_GE(row, 0);
    outline->selectRowIndexes(IndexSet(IndexSet::Index(row)), false);
    // The key press should reach the command through the layers pane, so the window is made active
    // and the outline given the focus, with the new layer as the selection the command works on.
    QApplication::setActiveWindow(f.window);
    outline->setFocus();
    QTest::keyClick(outline, Qt::Key_F8, Qt::ControlModifier | Qt::AltModifier);
    // Exactly one effect shows that the key ran the command once; the checks after it show that
    // this effect is a fade with a single automation.
    ASSERT_EQ(layer->countOfEffects(), 1);
    const auto added = layer->objectInEffectsAtIndex(0);
    EXPECT_TRUE(added->isFade());
    EXPECT_EQ(added->countOfAutomations(), 1);

    // A restart reads the saved shortcuts again.
    command->resetKeyEquivalent();
    app->loadCommandEquivalents();
    EXPECT_EQ(command->keyEquivalentCode(), code);
    EXPECT_EQ(command->keyEquivalentModifiers(), modifiers);
    workspace->undoManager()->disableUndoRegistration();
    // The layer's index is looked up afresh, not remembered from the insertion.
    workspace->removeLayersAtIndexes(IndexSet(workspace->indexOfObjectInLayers(layer.get())));
    workspace->undoManager()->enableUndoRegistration();
}

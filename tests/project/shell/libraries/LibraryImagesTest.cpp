// Reference images of the library and automation rows, each hovered and
// not, and of the effect collection and shape popovers, at the scale the
// test runs at (ctest runs it again at QT_SCALE_FACTOR 2, "@2x").

#include "project/document/Automation.h"
#include "project/document/Shape.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/libraries/LibraryCellViews.h"
#include "project/shell/libraries/LibraryPopoverContents.h"
#include "platform/ui/Popover.h"

#include <QBuffer>
#include <QCursor>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

#include "LibraryRowsTestSupport.h"

namespace {

// Every ratio above 1 shares the one suffix: "library-rows" stays as it is at 1 and becomes
// "library-rows@2x" at 2.
QString scaled(const QString& name, qreal ratio)
{
    return ratio > 1 ? name + QStringLiteral("@2x") : name;
}

// The rows one above the other, each as it shows without and with the
// pointer over it.
QImage stack(const QList<QImage>& images)
{
    // The result is as wide as the widest image and as high as all of them together: 280 x 24 and
    // 280 x 40 give 280 x 64.
    int width = 0, height = 0;
    for (const QImage& image : images) {
        width = std::max(width, image.width());
        height += image.height();
    }
    QImage all(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled first. Narrower rows and see-through
    // parts then come out white in each run.
    all.fill(Qt::white);
    QPainter painter(&all);
    int y = 0;
    // Pixel for pixel, whatever the scale.
    for (QImage image : images) {
        // The loop variable is a copy, so the caller's image keeps its ratio. Left at 2, the image
        // would be drawn at half its pixel size while y still moves on by its full pixel height,
        // leaving gaps.
        image.setDevicePixelRatio(1);
        painter.drawImage(0, y, image);
        y += image.height();
    }
    return all;
}

}  // namespace

TEST(LibraryImages, RowsAndPopovers)
{
    // Durations are cut short so the rows are grabbed at rest and not halfway through a hover
    // fade.
    const ScopedDurations instant(true);
    WindowController* window = frontWindow();
    ASSERT_TRUE(window);
    window->resize(900, 700);
    window->show();
    const qreal ratio = window->devicePixelRatioF();
    ShortcutsScope shortcuts;
    // value(0) gives a null pointer for an empty library, which the assertion catches before the
    // shape is used.
    const auto shape = Shape::library().value(0);
    ASSERT_TRUE(shape);
    QBLCommand* shapeCommand = shortcuts.command(shape->commandIdentifier());
    QBLCommand* head = shortcuts.command(QStringLiteral("addMarkerAtPlaybackHead"));
    QBLCommand* start = shortcuts.command(QStringLiteral("addMarkerAtSelectionStart"));
    ASSERT_TRUE(shapeCommand && head && start);
    // Keys are set here so that the pictures do not depend on the shortcuts in force. The two
    // marker commands share 'm' and differ only by Shift.
    shapeCommand->setKeyEquivalentCode('1');
    shapeCommand->setKeyEquivalentModifiers(KeyEquivalents::CommandFlag | KeyEquivalents::OptionFlag);
    head->setKeyEquivalentCode('m');
    head->setKeyEquivalentModifiers(KeyEquivalents::CommandFlag);
    start->setKeyEquivalentCode('m');
    start->setKeyEquivalentModifiers(KeyEquivalents::CommandFlag | KeyEquivalents::ShiftFlag);
    // The identifiers are those of the two commands given keys above, which ties each abbreviation
    // to a known shortcut.
    const QVariantMap marker{{"type", "marker"},
                             {"commands", QVariantList{QVariantMap{{"identifier", "addMarkerAtPlaybackHead"}, {"abbreviation", "Head"}},
                                                       QVariantMap{{"identifier", "addMarkerAtSelectionStart"}, {"abbreviation", "Start"}}}}};
    // Still without effects while the rows are drawn; the same collection gets its effects,
    // category and favourite mark later, for the popover.
    auto collection = std::make_shared<EffectsCollection>();
    collection->setName(QStringLiteral("Warm Chain"));
    collection->setCustom(true);
    auto automation = Automation::automation();
    automation->setName(QStringLiteral("Gain"));

    {
        // The block ends the row host before the popover contents are placed in the same window.
        RowHost host(*window, QRect(20, 80, 280, 200));
        host.add("labelCell", [marker](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setLabelDescription(marker); });
        host.add("effectCell", [collection](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setCollection(collection); });
        host.add("shapeCell", [shape](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setShape(shape); });
        host.add("AutomationCell",
                 [automation](QWidget* view) { dynamic_cast<OutlineCell*>(view)->setObjectValue(automation.get()); });
        host.reload();
        QList<QImage> images;
        // The bound must match the number of rows added above, and the order of adding is the
        // order in the reference image.
        for (int i = 0; i < 4; ++i) {
            auto* row = dynamic_cast<PopoverRowView*>(host.table->viewAtRow(i, true));
            ASSERT_TRUE(row);
            // Both the cursor and the row's own handler are set, so the row is in the same state
            // whether it looks at the pointer's position or waits for the event.
            QCursor::setPos(0, 0);
            row->mouseExited();
            processEvents();
            images << row->grab().toImage();
            QCursor::setPos(row->mapToGlobal(row->rect().center()));
            row->mouseEntered();
            processEvents();
            images << row->grab().toImage();
            QCursor::setPos(0, 0);
            row->mouseExited();
        }
        // Eight images go in: each row plain, then the same row hovered.
        EXPECT_TRUE(compareWithReference(stack(images), scaled("library-rows", ratio)));
    }

    // A snapshot of two colours, so its fit and its shadow show.
    QImage snapshot(320, 120, QImage::Format_ARGB32);
    {
        // The painter lives in its own block because it must have finished with the image before
        // the image is saved.
        QPainter painter(&snapshot);
        QLinearGradient gradient(0, 0, 320, 0);
        gradient.setColorAt(0, QColor(40, 90, 200));
        gradient.setColorAt(1, QColor(230, 120, 40));
        painter.fillRect(snapshot.rect(), gradient);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    snapshot.save(&buffer, "PNG");
    // The same PNG is given for every effect. The lambda holds its own copy of the bytes, and the
    // former source is kept to be put back below.
    const auto previous =
        EffectLibraryPopoverContent::setSnapshotSource([png](const EffectsCollectionEffect&) { return png; });
    auto effect = std::make_shared<EffectsCollectionEffect>();
    effect->setTitle(QStringLiteral("Crossfeed"));
    effect->setManufacturer(QStringLiteral("Sonavel"));
    auto second = std::make_shared<EffectsCollectionEffect>();
    second->setTitle(QStringLiteral("Remove DC"));
    second->setManufacturer(QStringLiteral("Sonavel"));
    // The range is a start and a length: from 0, two effects, matching the list.
    collection->insertEffects({effect, second}, IndexSet(IndexSet::Range{0, 2}));
    collection->setCategory(QStringLiteral("utility"));
    collection->setFavorite(true);

    auto popoverContent = std::dynamic_pointer_cast<EffectLibraryPopoverContent>(
        ViewController::create(QStringLiteral("EffectLibraryPopoverContent")));
    ASSERT_TRUE(popoverContent);
    popoverContent->setCollection(collection);
    QWidget* view = popoverContent->view();
    // setParent() hides a widget, so show() has to follow it; the content is updated only once its
    // view stands in the window.
    view->setParent(window);
    view->move(400, 80);
    view->show();
    popoverContent->update();
    processEvents();
    EXPECT_TRUE(compareWithReference(view->grab().toImage(), scaled("effect-library-popover", ratio)));
    // The content lets go of the collection and is itself dropped before the former source
    // returns, so it never draws with any source but the one set here.
    popoverContent->setCollection(nullptr);
    popoverContent.reset();
    EffectLibraryPopoverContent::setSnapshotSource(previous);

    auto shapeContent = std::dynamic_pointer_cast<ShapePopoverContent>(ViewController::create(QStringLiteral("ShapePopoverContent")));
    ASSERT_TRUE(shapeContent);
    shapeContent->setShape(shape);
    // The pointer is used again for the second popover; the first view went with its content and
    // must not be touched from here on.
    view = shapeContent->view();
    view->setParent(window);
    view->move(400, 80);
    view->show();
    shapeContent->update();
    processEvents();
    EXPECT_TRUE(compareWithReference(view->grab().toImage(), scaled("shape-popover", ratio)));
}

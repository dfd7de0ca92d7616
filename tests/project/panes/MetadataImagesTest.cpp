// Reference images of metadata rows of each kind of cell and of the metadata
// popover with each structured editor.

#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/panes/MetadataPane.h"
#include "project/panes/MetadataPaneTableCells.h"
#include "project/popovers/MetadataPopoverContent.h"
#include "project/window/FrameView.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Encodes the picture in memory, so the image cell and the image editor get real PNG bytes without
// a file on disk. The pixels are the same on every run, which a comparison with a stored reference
// needs.
QByteArray pngBytes()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    // A white diagonal from corner to corner: x * 47 / 63 gives row 0 at x = 0 and row 47 at x =
    // 63, so it stays within the 48 rows.
    for (int x = 0; x < 64; ++x)
        image.setPixelColor(x, x * 47 / 63, Qt::white);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// Both tests store this list. The channel and interleave numbers are strings here, like the names.
const QVariantList twoTracks{
    QVariantMap{{"name", "Boom"}, {"function", "LEFT"}, {"channel_index", "1"}, {"interleave_index", "1"}},
    QVariantMap{{"name", "Lav"}, {"function", "RIGHT"}, {"channel_index", "2"}, {"interleave_index", "2"}}};

}  // namespace

TEST(MetadataImages, RowsOfEachCell)
{
    WindowFixture fixture;
    Workspace& workspace = *fixture.document->currentWorkspace();
    // The rows share one workspace, so values carry over between turns. The two imageData rows
    // rely on their order: the second stores an invalid QVariant over the PNG, which gives the
    // empty image cell.
    const struct {
        const char* name;
        const char* key;
        QVariant value;
    } rows[] = {
        {"metadata-row-text", "title", "Dawn Chorus"},
        {"metadata-row-image", "imageData", pngBytes()},
        {"metadata-row-image-empty", "imageData", QVariant()},
        {"metadata-row-popup", "playbackType", "loop"},
        {"metadata-row-tracks", "trackList", twoTracks},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto item = workspace.objectInMetadataForKey(QString::fromLatin1(r.key));
        ASSERT_TRUE(item);
        item->setValue(r.value);
        std::unique_ptr<MetadataPaneTableCellView> cell(MetadataPaneTableCellView::cellForValueType(item->valueType()));
        const bool image = item->valueType() == QLatin1String("image");
        cell->resize(300, int(image ? MetadataPane::ImageRowHeight : MetadataPane::RowHeight));
        // Away from the pointer, which rests at the screen's origin.
        cell->move(300, 300);
        cell->show();
        cell->setItem(item);
        processEvents();
        QImage shot(cell->size(), QImage::Format_ARGB32_Premultiplied);
        // DrawChildren alone leaves out the cell's own window background, so the image is first
        // filled with the palette's Base colour. Without the fill, unpainted pixels would hold
        // undefined data.
        shot.fill(cell->palette().color(QPalette::Base));
        cell->QWidget::render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(compareWithReference(shot, QString::fromLatin1(r.name)));
        // Detaches the item while the cell still exists; the unique_ptr deletes the cell at the
        // end of the turn.
        cell->setItem(nullptr);
    }
}

TEST(MetadataImages, PopoverWithEachEditor)
{
    WindowFixture fixture;
    Workspace& workspace = *fixture.document->currentWorkspace();
    const struct {
        const char* name;
        const char* key;
        QVariant value;
    } editors[] = {
        {"metadata-popover-text", "title", "Dawn Chorus"},
        {"metadata-popover-integer", "year", qint64(2026)},
        {"metadata-popover-image", "imageData", pngBytes()},
        {"metadata-popover-instrument", "instrument", "Bass>Electric Bass"},
        {"metadata-popover-speed", "speed",
         QVariantMap{{"timestamp_samples_since_midnight_hi", "1"},
                     {"timestamp_samples_since_midnight_lo", "5"},
                     {"timecode_flag", "DF"}}},
        {"metadata-popover-tracks", "trackList", twoTracks},
    };
    for (const auto& e : editors) {
        SCOPED_TRACE(e.name);
        const auto item = workspace.objectInMetadataForKey(QString::fromLatin1(e.key));
        ASSERT_TRUE(item);
        item->setValue(e.value);
        MetadataPopoverContent content;
        content.setItem(item);
        QWidget* view = content.view();
        // Done after setItem, because the height of the content depends on the editor that the
        // item gets.
        view->resize(content.contentView()->boundsSize().toSize());
        processEvents();
        EXPECT_TRUE(compareWithReference(view->grab().toImage(), QString::fromLatin1(e.name)));
        content.setItem(nullptr);
    }
}

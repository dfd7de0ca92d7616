// The metadata pane in a document window: which items it lists for a
// format and search words, clearing, row cells per value type, and the
// metadata popover's header and editors writing to the item.

#include "platform/foundation/UndoManager.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "project/core/QBLLocalizedString.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/MetadataItem.h"
#include "project/jobs/RenderOperation.h"
#include "project/document/Workspace.h"
#include "project/panes/MetadataPane.h"
#include "project/panes/MetadataPaneTableCells.h"
#include "project/popovers/MetadataPopoverAccessories.h"
#include "project/popovers/MetadataValues.h"
#include "project/window/DetailsArea.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QAbstractButton>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

class MetadataPaneTest : public ::testing::Test {
protected:
    // Looks the pane up by its identifier in the window's details area. The cast gives null for a
    // pane of another class, and a fatal failure in SetUp makes GoogleTest skip the test body, so
    // the tests can use the pane unchecked.
    void SetUp() override
    {
        pane = dynamic_cast<MetadataPane*>(fixture.window->detailsArea()->paneForIdentifier("metadata"));
        ASSERT_TRUE(pane);
    }
    // Asks the document on each call, so this and item() follow a change of the current workspace.
    // A test that needs the earlier workspace has to keep its own pointer to it.
    Workspace& workspace() const { return *fixture.document->currentWorkspace(); }
    std::shared_ptr<MetadataItem> item(const char* key) const { return workspace().objectInMetadataForKey(key); }
    // The keys come in row order, so the index of a key in this list serves the tests as its row
    // number in the table. It is -1 for an item that is not listed.
    QStringList shownKeys() const
    {
        QStringList keys;
        for (const auto& item : pane->displayedItems())
            keys.append(item->key());
        return keys;
    }

    // The fixture owns the document and window; the pane below is a plain pointer into that window
    // and is valid as long as the fixture lives.
    WindowFixture fixture;
    MetadataPane* pane = nullptr;
};

// An item made from a descriptor, in no workspace (no undo).
std::shared_ptr<MetadataItem> loose(const QVariantMap& descriptor, const QVariant& value = {})
{
    // With the default value the item is given an invalid QVariant, which the tests read as having
    // no value.
    auto item = MetadataItem::metadataItemWithDescriptor(descriptor);
    item->setValue(value);
    return item;
}

// One plain colour is enough here, since the callers care about the size of the picture and about
// its exact bytes, not about what it shows.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}


// The CRC-32 that PNG chunks carry, worked out bit by bit with the reflected polynomial. It starts
// from all ones and is inverted at the end; a decoder that checks checksums rejects the chunk if
// either step is left out.
quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast keeps a byte above 0x7f from being sign-extended where char is signed: 0x89
        // would otherwise become 0xffffff89 and disturb the upper 24 bits.
        crc ^= quint8(byte);
        // 0u - (crc & 1) is a mask: all ones when the lowest bit is set, zero when it is not. The
        // polynomial is thus applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG of these header fields and IDAT contents, its checksums right.
QByteArray pngOf(quint32 width, quint32 height, int depth, int colour, const QByteArray& data, int interlace = 0)
{
    const auto bigEndian = [](quint32 v) {
        QByteArray bytes(4, '\0');
        qToBigEndian(v, bytes.data());
        return bytes;
    };
    // The length counts the body alone, while the checksum covers the four type letters and the
    // body. An empty body, as for IEND, still gives a full chunk of twelve bytes.
    const auto chunk = [&](const char* type, const QByteArray& body) {
        const QByteArray typed = type + body;
        return bigEndian(quint32(body.size())) + typed + bigEndian(crc32Of(typed));
    };
    // Thirteen bytes: width and height with four each, depth and colour type with one each, two
    // zeros for the compression and filter methods, and the interlace flag. Nothing is checked
    // against the data, so a caller can declare a size that the rows do not fill.
    const QByteArray header =
        bigEndian(width) + bigEndian(height) + char(depth) + char(colour) + QByteArray(2, '\0') + char(interlace);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", {});
}

// Inflated rows as a zlib stream.
QByteArray deflated(const QByteArray& rows)
{
    // qCompress puts the uncompressed length in four bytes before the zlib stream. IDAT holds the
    // bare stream, so those bytes are dropped.
    return qCompress(rows).mid(4);
}

// The image's pixels in Adam7's seven passes, every row unfiltered.
QByteArray interlacedPng(const QImage& image)
{
    // Three bytes per pixel in the order red, green, blue, which is how a PNG of depth 8 and
    // colour type 2 stores them. The rows below can therefore copy the bytes as they are.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // Each entry is first column, first row, column step, row step. The first three passes
    // together hold the pixels whose column and row are both multiples of 4, which is why the
    // interlaced case is compared with a grid of spacing 4.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray rows;
    for (const auto& pass : passes)
        for (int y = pass[1]; y < rgb.height() && pass[0] < rgb.width(); y += pass[3]) {
            // The filter byte in front of the row; 0 means unfiltered. The loop condition also
            // tests the first column against the width, because a pass without columns has no rows
            // in the stream, not even filter bytes.
            rows += '\0';
            for (int x = pass[0]; x < rgb.width(); x += pass[2])
                rows += QByteArray(reinterpret_cast<const char*>(rgb.constScanLine(y)) + 3 * x, 3);
        }
    // Depth 8, colour type 2 and interlace 1 must match how the rows were laid out above, or a
    // decoder would read them wrongly.
    return pngOf(quint32(rgb.width()), quint32(rgb.height()), 8, 2, deflated(rows), 1);
}

// Every `spacing`th pixel of every `spacing`th row.
QImage grid(const QImage& image, int spacing)
{
    // Rounds up so that a last partial step still gives a pixel: a width of 10 with spacing 4
    // gives 3 columns, taken from x = 0, 4 and 8. The last sample stays inside the image.
    QImage out((image.width() + spacing - 1) / spacing, (image.height() + spacing - 1) / spacing, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, image.pixel(x * spacing, y * spacing));
    return out;
}

// Each output pixel the mean of the pixels it covers, premultiplied.
QImage boxAverage(const QImage& image, QSize size)
{
    // Straight alpha, because the loop below multiplies the colours by alpha itself; premultiplied
    // input would be weighted twice.
    const QImage full = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    const qint64 w = full.width(), h = full.height();
    for (int oy = 0; oy < size.height(); ++oy)
        for (int ox = 0; ox < size.width(); ++ox) {
            // One range ends where the next begins, so a source pixel is counted exactly once even
            // when the sizes do not divide. From 301 columns to 80, output column 0 covers 0 to 2
            // and column 1 covers 3 to 6. The requested size must not exceed the image's, or a
            // range would be empty and n below would be zero.
            const qint64 x0 = ox * w / size.width(), x1 = (ox + 1) * w / size.width();
            const qint64 y0 = oy * h / size.height(), y1 = (oy + 1) * h / size.height();
            quint64 sum[4] = {};
            for (qint64 y = y0; y < y1; ++y)
                for (qint64 x = x0; x < x1; ++x) {
                    const QRgb p = full.pixel(int(x), int(y));
                    const quint64 a = quint64(qAlpha(p));
                    // Colours are weighted by alpha, so a fully transparent pixel adds nothing to
                    // them, whatever colour it holds.
                    sum[0] += quint64(qRed(p)) * a, sum[1] += quint64(qGreen(p)) * a, sum[2] += quint64(qBlue(p)) * a, sum[3] += a;
                }
            const quint64 n = quint64((x1 - x0) * (y1 - y0));
            // Rounds to the nearest integer by adding half the divisor. Colour sums carry a factor
            // of up to 255 from alpha, hence the scale of 255; the alpha sum has none. One opaque
            // pixel of red 200 among four, the others transparent, gives (51000 + 510) / 1020 = 50
            // for red and (255 + 2) / 4 = 64 for alpha.
            const auto mean = [n](quint64 v, quint64 scale) { return int((v + n * scale / 2) / (n * scale)); };
            out.setPixel(ox, oy, qRgba(mean(sum[0], 255), mean(sum[1], 255), mean(sum[2], 255), mean(sum[3], 1)));
        }
    return out;
}

// The largest gap in a single channel of a single pixel, alpha included, so one bad pixel is not
// averaged away. It walks the size of the first image; the second must be at least as large.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}
}  // namespace

// One long scenario in which the steps build on each other: the title set near the start is what
// the searches look for, what clear() removes and what undo brings back. Moving a step changes
// what the later ones see.
TEST_F(MetadataPaneTest, ListsFiltersSearchesAndClears)
{
    // A new window has the empty format and no search words, which lists all the workspace's
    // items, with or without a value.
    EXPECT_EQ(pane->displayedItems().size(), workspace().metadata().size());
    EXPECT_EQ(fixture.window->layout().value("metadataPaneFormat").toString(), "");
    // The details area hands the pane its key; a value of another type is no format.
    DetailsArea& area = *fixture.window->detailsArea();
    area.setLayout({{"metadataPaneFormat", "ID3"}});
    EXPECT_EQ(area.layout().value("metadataPaneFormat").toString(), "ID3");
    area.setLayout({{"metadataPaneFormat", 7}});
    EXPECT_EQ(pane->format(), "ID3");
    // Back to the empty format, so the pop-up change below starts from the unfiltered list.
    area.setLayout({{"metadataPaneFormat", ""}});

    // "utilized": only set values; a value set fades its row in, clearing takes it out.
    pane->formatPopup()->setCurrentIndex(pane->formatPopup()->findData("utilized"));
    // The handler is called directly after the index is set from code. The same pattern, set the
    // control and then call its handler, is used for the pop-ups and text fields of the cells and
    // editors in the other tests.
    pane->formatChanged();
    EXPECT_TRUE(fixture.document->isDocumentEdited()) << "the format is part of the saved layout";
    EXPECT_TRUE(shownKeys().isEmpty());
    item("title")->setValue("Verse one");
    item("artist")->setValue("Bridge Band");
    // The title was set first, yet artist comes first: the rows do not follow the order in which
    // values were set.
    EXPECT_EQ(shownKeys(), QStringList({"artist", "title"}));
    item("artist")->setValue({});
    EXPECT_EQ(shownKeys(), QStringList({"title"}));
    EXPECT_LE(pane->formatPopup()->width(), MetadataPane::MaximumFormatPopupWidth);

    // A format keeps the items that format stores; "id3" also finds the id3v2 names.
    pane->setFormat("ixml");
    pane->updateWithAnimation(true);
    // trackList has no value at this point, so a format filter goes by what the format can store
    // and not by what is filled in.
    EXPECT_TRUE(shownKeys().contains("trackList"));
    EXPECT_FALSE(shownKeys().contains("title"));
    pane->setFormat("");

    const struct {
        const char* search;
        bool titleShown;
    } searches[] = {
        {"verse one", true},    // both in the value
        {"title verse", true},  // both in the printable "key = value"
        {"title band", false},  // split over title and another item's value
        {"verse ", false},      // a trailing blank lists none
    };
    for (const auto& s : searches) {
        // Setting the text is enough to filter the list; no handler is called here.
        pane->searchField()->setText(QString::fromUtf8(s.search));
        EXPECT_EQ(shownKeys().contains("title"), s.titleShown) << s.search;
    }
    pane->searchField()->setText("verse ");
    // The loop looked at the title alone; this shows that a trailing blank empties the whole list.
    EXPECT_TRUE(shownKeys().isEmpty());
    pane->searchField()->clear();

    // Clear: three rows, the read-only one kept, in one undo step.
    item("artist")->setValue("A");
    // Read-only does not stop setValue: the value is stored from code, and it is clear() that has
    // to pass the item by.
    item("encodedBy")->setValue("Encoder");
    ASSERT_TRUE(item("encodedBy")->isReadOnly());
    EXPECT_FALSE(pane->clearButton()->isEnabled());
    // Without this the two values set just above could fall into the same undo step as the
    // clearing, and the undo below would take them back too.
    QCoreApplication::processEvents();  // ends the event's undo group
    // Row numbers are looked up from the keys just before they are selected, since setting values
    // or changing the filter can move the rows.
    IndexSet rows;
    for (const char* key : {"title", "artist", "encodedBy"})
        rows.addIndex(shownKeys().indexOf(key));
    pane->table()->selectRowIndexes(rows, false);
    EXPECT_TRUE(pane->clearButton()->isEnabled());
    pane->clear();
    EXPECT_FALSE(item("title")->value().isValid());
    EXPECT_FALSE(item("artist")->value().isValid());
    EXPECT_EQ(item("encodedBy")->value().toString(), "Encoder");
    // Closes the undo group that clear() wrote into, so that a single undo restores both the title
    // and the artist.
    QCoreApplication::processEvents();
    workspace().undoManager()->undo();
    EXPECT_EQ(item("title")->value().toString(), "Verse one");
    EXPECT_EQ(item("artist")->value().toString(), "A");

    // Row heights: images 84, others 35.
    const int image = int(shownKeys().indexOf("imageData"));
    // indexOf gives -1 for a missing key, which must not be passed on as a row.
    ASSERT_GE(image, 0);
    EXPECT_EQ(pane->heightOfRow(*pane->table(), image), 84);
    EXPECT_EQ(pane->heightOfRow(*pane->table(), 0), 35);
    // A row number past the end gets the ordinary height and no failure.
    EXPECT_EQ(pane->heightOfRow(*pane->table(), 10000), 35);

    // Another workspace: rows replaced, and the old items no longer followed.
    const auto old = fixture.document->currentWorkspace();
    const auto other = Workspace::workspace();
    // Index 1 puts it after the workspace that is already there.
    fixture.document->insertWorkspaces({other}, IndexSet(1));
    fixture.document->setCurrentWorkspace(other);
    pane->setFormat("utilized");
    pane->updateWithAnimation(false);
    EXPECT_TRUE(shownKeys().isEmpty());
    // The format is still "utilized", so a pane that kept following the old workspace would now
    // list this album.
    old->objectInMetadataForKey("album")->setValue("Old");
    EXPECT_TRUE(shownKeys().isEmpty());
}

// The items are made by loose() and the cells stand alone, without the pane or a table. What is
// tested is the cell itself: how it shows a value, and what its handler writes back.
TEST_F(MetadataPaneTest, CellsShowAndWriteEachValueType)
{
    // The cell is sized and shown before it gets its item. The caller owns it; used as a
    // temporary, as in fieldText(*cellFor(x)), it lives to the end of the full expression, which
    // is long enough because fieldText returns its own string.
    auto cellFor = [](const std::shared_ptr<MetadataItem>& item) {
        auto* cell = MetadataPaneTableCellView::cellForValueType(item->valueType());
        cell->resize(300, 35);
        cell->show();
        cell->setItem(item);
        return std::unique_ptr<MetadataPaneTableCellView>(cell);
    };
    auto fieldText = [](MetadataPaneTableCellView& cell) {
        // An unchecked cast: the helper may be used only with value types whose cell is a field
        // cell, such as integer, date, umid or trackList.
        return static_cast<MetadataPaneTableFieldCellView&>(cell).valueText()->text();
    };
    // Typed values: an empty integer or real stores 0, an empty MIDI note none.
    const struct {
        const char* type;
        QVariant expected;
    } empties[] = {{"integer", qint64(0)}, {"real", 0.0}, {"midiNote", QVariant()}};
    for (const auto& e : empties) {
        // The item starts at 5, so an expected 0 can come only from the handler having stored it.
        auto item = loose({{"key", "k"}, {"valueType", e.type}}, qint64(5));
        auto cell = cellFor(item);
        auto& field = static_cast<MetadataPaneTableFieldCellView&>(*cell);
        field.valueText()->setText("");
        field.valueTextChanged();
        EXPECT_EQ(item->value(), e.expected) << e.type;
    }
    // The precision is the number of decimals shown: 3.14159 appears as 3.14 with a precision of
    // 2, and as 3 when the descriptor names none.
    auto real = loose({{"key", "k"}, {"valueType", "real"}, {"precision", 2}}, 3.14159);
    EXPECT_EQ(fieldText(*cellFor(real)), "3.14");
    auto whole = loose({{"key", "k"}, {"valueType", "real"}}, 3.14159);
    EXPECT_EQ(fieldText(*cellFor(whole)), "3");

    auto key = loose({{"key", "k"}, {"valueType", "musicalKey"}}, "Db");
    auto keyCell = cellFor(key);
    auto& popup = static_cast<MetadataPaneTablePopupCell&>(*keyCell);
    EXPECT_EQ(popup.valuePopup()->currentText(), "C#");
    // The handler runs without a new choice and stores the text shown, so the alias "Db" is
    // replaced by the pop-up's own spelling.
    popup.valuePopupChanged();
    EXPECT_EQ(key->value().toString(), "C#");
    EXPECT_LE(popup.valuePopup()->property("fittedWidth").toInt(), 160);
    EXPECT_GT(popup.valuePopup()->width(), 20);

    auto umid = loose({{"key", "k"}, {"valueType", "umid"}}, QByteArray::fromHex("060A2B"));
    EXPECT_EQ(fieldText(*cellFor(umid)), "0x060A2B");
    // 0x80 and 0xFF have their top bit set, so this catches a conversion that sign-extends bytes
    // before printing them as hex digits.
    umid->setValue(QByteArray::fromHex("80FF00"));
    EXPECT_EQ(fieldText(*cellFor(umid)), "0x80FF00");

    const QVariantMap track{{"name", "a"}};
    auto tracks = loose({{"key", "k"}, {"valueType", "trackList"}}, QVariantList{track});
    auto tracksCell = cellFor(tracks);
    EXPECT_TRUE(fieldText(*tracksCell).startsWith("1 "));
    // setItem is not called again: the cell picks the new value up from the item it already has.
    tracks->setValue(QVariantList{track, track, track});
    EXPECT_TRUE(fieldText(*tracksCell).startsWith("3 ")) << "the row follows the value";
    // mid(2) cuts off the digit and the blank and leaves the wording, which has to differ between
    // one track and three.
    EXPECT_NE(fieldText(*tracksCell).mid(2), QString(fieldText(*cellFor(loose({{"key", "k"}, {"valueType", "trackList"}}, QVariantList{track}))).mid(2)));

    auto instrument = loose({{"key", "k"}, {"valueType", "instrument"}});
    auto instrumentCell = cellFor(instrument);
    auto* pull = static_cast<MetadataPaneTableInstrumentCell&>(*instrumentCell).valuePopup();
    // No value shows as two dashes.
    EXPECT_EQ(pull->text(), "--");
    instrument->setValue("Bass>Electric Bass");
    // Of "category>instrument" the button shows just the part after the sign. "Mixed" below has no
    // such sign and is shown whole.
    EXPECT_EQ(pull->text(), "Electric Bass");
    instrument->setValue("Mixed");
    EXPECT_EQ(pull->text(), "Mixed");
    // A submenu's item stores its category too.
    QAction* bass = pull->menu()->actions().first()->menu()->actions().at(1);
    // The action alone reads "Acoustic Bass", or whatever its label is; the stored value must
    // carry the category before the sign, so that it can be shown and edited again.
    static_cast<MetadataPaneTableInstrumentCell&>(*instrumentCell).valuePopupChanged(bass);
    EXPECT_EQ(instrument->value().toString(), "Bass>Acoustic Bass");

    // Dates and times in their fixed forms; a value that is no date shows empty.
    auto date = loose({{"key", "k"}, {"valueType", "date"}}, QDateTime(QDate(2024, 3, 9), QTime(7, 5, 2)));
    auto dateCell = cellFor(date);
    EXPECT_EQ(fieldText(*dateCell), "2024-03-09");
    auto& dateField = static_cast<MetadataPaneTableFieldCellView&>(*dateCell);
    dateField.valueText()->setText("2025-12-31");
    dateField.valueTextChanged();
    EXPECT_EQ(date->value().toDateTime().date(), QDate(2025, 12, 31));
    // An emptied date removes the value, unlike an integer or a real, where empty text stores 0.
    dateField.valueText()->setText("");
    dateField.valueTextChanged();
    EXPECT_FALSE(date->value().isValid());
    auto time = loose({{"key", "k"}, {"valueType", "time"}}, QDateTime(QDate(2024, 3, 9), QTime(7, 5, 2)));
    EXPECT_EQ(fieldText(*cellFor(time)), "07:05:02");
    time->setValue("not a date");
    EXPECT_EQ(fieldText(*cellFor(time)), "");

    auto readOnly = loose({{"key", "k"}, {"valueType", "text"}, {"isReadOnly", true}}, "x");
    EXPECT_TRUE(static_cast<MetadataPaneTableFieldCellView&>(*cellFor(readOnly)).valueText()->isReadOnly());

    // Not an image: the placeholder, no crash.
    auto image = loose({{"key", "k"}, {"valueType", "image"}}, QByteArray("not an image"));
    auto imageCell = cellFor(image);
    EXPECT_TRUE(static_cast<MetadataPaneTableImageCell&>(*imageCell).imageView()->isHidden());
    // The same cell recovers when its item gets a real image. At 600 by 400 it has to be scaled
    // down, since its height may not exceed 80.
    image->setValue(pngBytes(600, 400));
    EXPECT_FALSE(static_cast<MetadataPaneTableImageCell&>(*imageCell).imageView()->isHidden());
    EXPECT_LE(static_cast<MetadataPaneTableImageCell&>(*imageCell).imageView()->pixmap().deviceIndependentSize().height(), 80);
}

// Large images are averaged down while they decode: each kind of PNG the
// cell reads itself comes out as the mean of the pixels each thumbnail pixel
// covers (an interlaced one as its first passes' grid smoothed), and broken
// or oversized ones show the placeholder.
TEST(MetadataImageCell, AveragesLargePngsAndRefusesBrokenOnes)
{
    QTemporaryDir dir;
    // Makes one frame of a test pattern with ffmpeg in the wanted pixel format and row filter. 301
    // by 203 does not divide evenly into a thumbnail 80 wide, so the output pixels cover source
    // ranges of unequal size. A file that cannot be opened gives empty bytes.
    const auto encoded = [&](const QString& name, const QStringList& options) {
        const QString path = dir.filePath(name + ".png");
        QStringList arguments{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=301x203:duration=0.04"};
        arguments << options << "-frames:v" << "1" << path;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(runTool(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), arguments), 0) << qPrintable(name);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Alpha equals the column up to 150 and is 255 beyond it, so the picture has a ramp of partly
    // transparent pixels and an opaque part. This is what tells premultiplied averaging from plain
    // averaging.
    const QString alpha = "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(gt(X,150),255,X)'";
    const QByteArray paeth = encoded("rgb-paeth", {"-pix_fmt", "rgb24", "-pred", "paeth"});
    // One unfiltered row for a picture 200 wide: a filter byte and 200 pixels of three bytes, 601
    // bytes in all.
    const QByteArray rgbRow = QByteArray(1, '\0') + QByteArray(600, '\x40');
    QByteArray badChecksum = paeth;
    // Flips the lowest bit of the byte in the middle and leaves the stored checksum as it was.
    badChecksum[badChecksum.size() / 2] = char(badChecksum[badChecksum.size() / 2] ^ 1);
    // Four times 301 by 203 in both directions, so the grid of spacing 4, which the first three
    // passes fill, is again 301 by 203 and still larger than the thumbnail.
    const QByteArray interlaced = interlacedPng(QImage::fromData(paeth).scaled(1204, 812));
    // Noise compresses too little to stream: it inflates at once, another way.
    QRandomGenerator random(5);
    // The generator above has a fixed seed, so the bytes are the same on every run. Its calls
    // share one sequence: adding or moving a call changes the noise that later cases get.
    const auto noise = [&](qsizetype size) {
        QByteArray bytes(size, '\0');
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        return bytes;
    };
    // Rows of 601 bytes as above, but with filter type 1, under which a byte is stored as the
    // difference from the pixel to its left.
    const auto noisyRows = [&](int count) {
        QByteArray rows;
        for (int i = 0; i < count; ++i)
            rows += '\1' + noise(600);
        return rows;
    };
    // The cases built by pngOf declare 200 by 100, except the huge one, so 100 rows are needed: 50
    // are refused, while 110 are accepted and the surplus is ignored. The unknown filter is 5, one
    // past the last type that PNG defines. The huge one declares 100000 by 100000 pixels but
    // carries a single short row.
    const struct {
        const char* name;
        QByteArray bytes;
        bool shown;
        // 0 means that the thumbnail is compared with the plain box average; another value is the
        // spacing of the grid that is smoothed instead.
        int gridSpacing = 0;
    } cases[] = {
        {"three-byte pixels, Paeth rows", paeth, true},
        {"four-byte pixels, average rows", encoded("rgba-average", {"-vf", alpha, "-pix_fmt", "rgba", "-pred", "avg"}), true},
        {"a palette with transparency",
         encoded("palette", {"-vf", alpha + ",split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128",
                             "-pix_fmt", "pal8"}),
         true},
        {"sixteen-bit grey", encoded("grey16", {"-pix_fmt", "gray16be", "-pred", "mixed"}), true},
        {"interlaced, from its first three passes", interlaced, true, 4},
        {"interlaced and truncated in its last pass", interlaced.left(interlaced.size() - 100), false},
        {"truncated", paeth.left(paeth.size() / 2), false},
        {"a bad chunk checksum", badChecksum, false},
        {"data that does not inflate", pngOf(200, 100, 8, 2, QByteArray(300, '\x7f')), false},
        {"an unknown filter", pngOf(200, 100, 8, 2, deflated(QByteArray(1, '\x05') + rgbRow.mid(1) + rgbRow.repeated(99))), false},
        {"too few rows", pngOf(200, 100, 8, 2, deflated(rgbRow.repeated(50))), false},
        {"ten billion pixels", pngOf(100000, 100000, 8, 2, deflated(rgbRow)), false},
        {"noise and data past the rows", pngOf(200, 100, 8, 2, deflated(noisyRows(110))), true},
        {"noise, too few rows", pngOf(200, 100, 8, 2, deflated(noisyRows(50))), false},
        {"noise that does not inflate", pngOf(200, 100, 8, 2, QByteArray("\x78\x9c") + noise(9000)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = loose({{"key", "k"}, {"valueType", "image"}}, c.bytes);
        std::unique_ptr<MetadataPaneTableCellView> cell(MetadataPaneTableCellView::cellForValueType("image"));
        cell->resize(300, 84);
        cell->setItem(item);
        const QLabel* view = static_cast<MetadataPaneTableImageCell&>(*cell).imageView();
        // isHidden and not isVisible, because the cell is never shown in this test: a child of an
        // unshown widget is not visible even when it would be drawn, whereas isHidden reports
        // whether the cell itself hid the view.
        ASSERT_EQ(!view->isHidden(), c.shown);
        if (!c.shown)
            continue;
        const QImage shown = view->pixmap().toImage();
        EXPECT_EQ(shown.width(), 80);
        // Qt decodes the same bytes in full, so the expected picture does not depend on the cell's
        // own reader.
        const QImage full = QImage::fromData(c.bytes);
        const QImage expected = c.gridSpacing ? grid(full, c.gridSpacing).scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                              : boxAverage(full, shown.size());
        // Sixteen-bit samples round to eight bits either way.
        EXPECT_LE(largestDifference(shown, expected), 1);
    }
}

TEST_F(MetadataPaneTest, PopoverHeaderAndEditors)
{
    // The rows cover several formats, one format, none, and a read-only item. "ends" is looked for
    // only in the row with several formats, where the last two names must be joined by " and ".
    const struct {
        QVariantList formats;
        bool readOnly;
        const char* ends;
    } headers[] = {
        {{"id3v22", "id3v23", "id3v24", "aiff"}, false, " and "},
        {{"aiff"}, false, "."},
        {{}, false, "Title"},
        {{"aiff"}, true, ""},
    };
    for (const auto& h : headers) {
        auto item = loose({{"key", "title"}, {"valueType", "text"}, {"description", "Title"}, {"formats", h.formats},
                           {"isReadOnly", h.readOnly}});
        const QString text = MetadataPopoverHeaderView::descriptionFor(*item);
        // The three id3v2 versions are merged into one mention, so "ID3" occurs once although
        // three of the four formats have it in their names.
        EXPECT_EQ(text.count(QStringLiteral("ID3")), h.formats.size() > 1 ? 1 : 0) << text.toStdString();
        if (h.formats.size() > 1) {
            EXPECT_TRUE(text.contains(h.ends) && text.endsWith('.')) << text.toStdString();
        }
        if (h.formats.isEmpty()) {
            EXPECT_EQ(text, "Title");
        } else {
            EXPECT_TRUE(text.startsWith("Title. ")) << "the phrase ends its sentence: " << text.toStdString();
        }
        // The read-only note comes last, after the sentence about formats.
        if (h.readOnly) {
            EXPECT_TRUE(text.endsWith(QBLLocalizedString("MetadataPopoverContent_isReadOnly")));
        }
    }

    // Frames: header text + 29 (at least 54), editor at (12, 33) y-up.
    auto title = item("title");
    MetadataPopoverContent content;
    content.setItem(title);
    auto* field = dynamic_cast<MetadataFieldAccessory*>(content.accessory());
    ASSERT_TRUE(field);
    const double header = content.headerView()->preferredHeight();
    EXPECT_GE(header, 54);
    const double editor = field->view()->height();
    // The parts from the bottom up: 33 below the editor, the editor, 8 between, the header, and 12
    // above. With the smallest header of 54 the content is 107 higher than its editor.
    EXPECT_EQ(content.contentView()->boundsSize().height(), editor + 33 + 8 + header + 12);
    EXPECT_EQ(content.contentView()->frame(field->view()).topLeft(), QPointF(12, 33));

    // Remaining count: red when over, the text still stored.
    const int max = int(title->maxCharacters());
    // Two characters over the limit leave a remaining count of -2.
    field->valueText()->setText(QString(max + 2, 'x'));
    field->updateNote();
    EXPECT_EQ(field->noteText()->text(), "-2");
    EXPECT_EQ(field->noteText()->palette().color(QPalette::WindowText), QColor(Qt::red));
    // Ends the current undo group, so that the undo below takes back the typed text and nothing
    // else.
    QCoreApplication::processEvents();
    // QLineEdit resets its modified flag in setText; setting it again makes the text count as
    // typed by the user.
    field->valueText()->setModified(true);
    field->valueTextChanged();
    QCoreApplication::processEvents();
    // The limit is a warning and not a cut: all max + 2 characters are stored.
    EXPECT_EQ(title->value().toString().size(), max + 2);
    workspace().undoManager()->undo();
    EXPECT_FALSE(title->value().isValid());
    EXPECT_TRUE(field->valueText()->text().isEmpty()) << "undo refreshes the editor";

    // A key stored as an alias shows its pop-up item; item 0 clears.
    auto key = item("key");
    ASSERT_EQ(key->valueType(), "musicalKey");
    key->setValue("A#");
    // The same content object moves on to another item and builds a new editor for it, so
    // accessory() must be asked again. Pointers taken from the previous editor are not used past
    // this point.
    content.setItem(key);
    auto* popup = dynamic_cast<MetadataPopupAccessory*>(content.accessory());
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->valuePopup()->currentText(), "Bb");
    popup->valuePopup()->setCurrentIndex(0);
    popup->valuePopupChanged();
    EXPECT_FALSE(key->value().isValid());

    // UMID: eight groups for 32 bytes.
    auto umid = loose({{"key", "umid"}, {"valueType", "umid"}}, QByteArray(32, char(0x80)));
    content.setItem(umid);
    auto* umidEditor = dynamic_cast<MetadataUMIDAccessory*>(content.accessory());
    ASSERT_TRUE(umidEditor);
    // 32 bytes in groups of four give eight groups of eight digits, each followed by a blank, the
    // last one included.
    EXPECT_EQ(umidEditor->valueText()->text(), QString("80808080 ").repeated(8));

    // A file set: one field writes all four keys.
    auto fileSet = loose({{"key", "fileSet"}, {"valueType", "fileSet"}});
    content.setItem(fileSet);
    auto* record = dynamic_cast<MetadataRecordAccessory*>(content.accessory());
    ASSERT_TRUE(record);
    record->field("family_name")->setText("Fam");
    record->valueTextChanged();
    // The record is written whole: the three fields left alone are stored as empty strings and not
    // left out.
    EXPECT_EQ(fileSet->value().toMap(), (QVariantMap{{"total_files", ""}, {"family_uid", ""}, {"family_name", "Fam"}, {"file_set_index", ""}}));

    content.setItem(nullptr);
    // Detaching the item leaves no editor behind.
    EXPECT_FALSE(content.accessory());
}

TEST_F(MetadataPaneTest, ImageEditorStoresOnlyImagesByteForByte)
{
    // Stands in for the file dialog and answers at once with the path set by the test. Because
    // done runs inside run(), choose() has finished its work when it returns, and no event loop is
    // needed.
    struct Answer : FilePanel {
        QString path;
        void run(const FilePanelRequest&, QWidget*, std::function<void(int, const QList<QUrl>&)> done) override
        {
            done(NSModalResponseOK, {QUrl::fromLocalFile(path)});
        }
    } panel;
    // Counts the alerts and presses the first button straight away, so a refused file cannot leave
    // the test waiting.
    struct Count : AlertPresenter {
        int shown = 0;
        void present(const Alert&, QWidget*, std::function<void(int)> done) override
        {
            ++shown;
            done(NSAlertFirstButtonReturn);
        }
    } alerts;
    // Both shared pointers refer to local objects, so they must be reset before the function
    // returns; the last two lines do this.
    FilePanel::setShared(&panel);
    AlertPresenter::setShared(&alerts);
    QTemporaryDir dir;
    const QString png = dir.filePath("a.png");
    // A real file of another kind, a tenth of a second of noise as WAVE, serves as the file that
    // is not an image.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable(QStringLiteral("sox")), {"-n", "-r", "8000", "-c", "1", dir.filePath("noise.wav"), "synth", "0.1", "noise"}), 0);
    QFile out(png);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(pngBytes(300, 200));
    // Closing flushes the bytes to disk before the editor reads the file.
    out.close();

    auto artwork = item("imageData");
    MetadataPopoverContent content;
    content.setItem(artwork);
    auto* editor = dynamic_cast<MetadataImageAccessory*>(content.accessory());
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->clearButton()->isEnabled());
    panel.path = dir.filePath("noise.wav");
    editor->choose();
    EXPECT_EQ(alerts.shown, 1);
    EXPECT_FALSE(artwork->value().isValid()) << "bytes that are no image are refused";
    panel.path = png;
    editor->choose();
    QFile written(dir.filePath("stored.png"));
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    // The stored value is written out and compared with the chosen file by cmp, whose exit code is
    // 0 only for identical bytes. An image that was decoded and encoded again would fail here even
    // if it looked the same.
    written.write(artwork->value().toByteArray());
    written.close();
    EXPECT_EQ(runTool(QStandardPaths::findExecutable(QStringLiteral("cmp")), {png, written.fileName()}), 0);
    EXPECT_TRUE(editor->clearButton()->isEnabled());
    editor->clear();
    EXPECT_FALSE(artwork->value().isValid());
    EXPECT_FALSE(editor->clearButton()->isEnabled());
    FilePanel::setShared(nullptr);
    AlertPresenter::setShared(nullptr);
}

// One content object serves four editors in turn. The items come from loose(), so the editors are
// tested without undo and without the workspace.
TEST_F(MetadataPaneTest, StructuredEditorsWriteWholeValues)
{
    MetadataPopoverContent content;

    // Instrument: a category with instruments stores its first one; another
    // instrument; item 0 clears; a category alone.
    auto instrument = loose({{"key", "instrument"}, {"valueType", "instrument"}});
    content.setItem(instrument);
    auto* instruments = dynamic_cast<MetadataInstrumentAccessory*>(content.accessory());
    ASSERT_TRUE(instruments);
    // Without a category there is nothing to choose an instrument from. The same state returns
    // below for "Mixed", which has no instruments of its own.
    EXPECT_FALSE(instruments->instrumentPopup()->isEnabled());
    instruments->categoryPopup()->setCurrentIndex(instruments->categoryPopup()->findText("Bass"));
    instruments->categoryPopupChanged();
    EXPECT_EQ(instrument->value().toString(), "Bass>Electric Bass");
    EXPECT_TRUE(instruments->instrumentPopup()->isEnabled());
    instruments->instrumentPopup()->setCurrentIndex(2);
    instruments->instrumentPopupChanged();
    EXPECT_EQ(instrument->value().toString(), "Bass>Synthetic Bass");
    instruments->categoryPopup()->setCurrentIndex(instruments->categoryPopup()->findText("Mixed"));
    instruments->categoryPopupChanged();
    EXPECT_EQ(instrument->value().toString(), "Mixed");
    EXPECT_FALSE(instruments->instrumentPopup()->isEnabled());
    instruments->categoryPopup()->setCurrentIndex(0);
    instruments->categoryPopupChanged();
    EXPECT_FALSE(instrument->value().isValid());

    // Descriptors: the left-most named word wins; nothing chosen is no value.
    auto descriptors = loose({{"key", "descriptors"}, {"valueType", "descriptors"}},
                             QVariantList{"Ensemble", "Single", "Unknown"});
    content.setItem(descriptors);
    auto* words = dynamic_cast<MetadataDescriptorsAccessory*>(content.accessory());
    ASSERT_TRUE(words);
    EXPECT_EQ(words->descriptorGroups()[0]->checkedId(), 0);
    // Button 1 of this group stands for no word. The word "Unknown" from the original list is not
    // kept either, so the result is empty.
    words->descriptorGroups()[0]->button(1)->setChecked(true);
    words->descriptorChanged();
    EXPECT_FALSE(descriptors->value().isValid()) << "an empty array is stored as no value";

    // Speed: the time stamp's two words, and a refused count.
    auto speed = loose({{"key", "speed"}, {"valueType", "speed"}},
                       QVariantMap{{"timestamp_samples_since_midnight_lo", "3000000000"}});
    content.setItem(speed);
    auto* record = dynamic_cast<MetadataSpeedAccessory*>(content.accessory());
    ASSERT_TRUE(record);
    // Just the low word is stored, and the missing high word counts as 0. The number is above the
    // largest signed 32-bit integer, so the word must be read as unsigned.
    EXPECT_EQ(record->timestampSamplesText()->text(), "3000000000");
    // 2^32 + 5 = 4294967301 needs both words: it is split into 1 for the high word and 5 for the
    // low one, and the field joins them again to the same number.
    record->timestampSamplesText()->setText(QString::number((quint64(1) << 32) + 5));
    record->timecodeFlagPopup()->setCurrentIndex(1);
    record->valueTextChanged();
    EXPECT_EQ(MetadataValues::stringIn(speed->value(), "timestamp_samples_since_midnight_hi"), "1");
    EXPECT_EQ(MetadataValues::stringIn(speed->value(), "timestamp_samples_since_midnight_lo"), "5");
    EXPECT_EQ(MetadataValues::stringIn(speed->value(), "timecode_flag"), "DF");
    EXPECT_EQ(record->timestampSamplesText()->text(), "4294967301");
    // A negative number, text that is no number, and 2^64, one more than 64 bits can hold. Each is
    // refused, and the two stored words stay as they were.
    for (const char* bad : {"-5", "abc", "18446744073709551616"}) {
        record->timestampSamplesText()->setText(bad);
        record->valueTextChanged();
        EXPECT_TRUE(record->timestampRefused()) << bad;
        EXPECT_EQ(MetadataValues::stringIn(speed->value(), "timestamp_samples_since_midnight_hi"), "1") << bad;
        EXPECT_EQ(MetadataValues::stringIn(speed->value(), "timestamp_samples_since_midnight_lo"), "5") << bad;
    }
    record->timecodeFlagPopup()->setCurrentIndex(0);
    // The refused text is still in the count field, yet the flag is stored, so a bad count does
    // not block the rest of the record.
    record->valueTextChanged();
    EXPECT_EQ(MetadataValues::stringIn(speed->value(), "timecode_flag"), "NDF");

    // Track list: add to none, edit, remove first, middle and the only one.
    auto tracks = loose({{"key", "trackList"}, {"valueType", "trackList"}});
    content.setItem(tracks);
    auto* list = dynamic_cast<MetadataTrackListAccessory*>(content.accessory());
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->removeButton()->isEnabled());
    EXPECT_FALSE(list->nameText()->isEnabled());
    // Adding to an item without a value creates the list; the new track is selected and starts
    // with the function LEFT.
    list->add();
    ASSERT_EQ(MetadataValues::listOf(tracks->value()).size(), 1);
    EXPECT_EQ(MetadataValues::stringIn(MetadataValues::listOf(tracks->value())[0], "function"), "LEFT");
    EXPECT_TRUE(list->removeButton()->isEnabled());
    list->nameText()->setText("Boom");
    list->valueChanged();
    EXPECT_EQ(list->table()->item(0)->text(), "Boom");
    list->add();
    list->add();
    EXPECT_EQ(list->table()->currentRow(), 2);
    // The list is now Boom, new track, new track. Removing the middle one selects the row above
    // it, 0. Removing row 0 then keeps row 0 selected, which now shows the track that was third.
    list->table()->setCurrentRow(1);
    list->remove();
    EXPECT_EQ(list->table()->count(), 2);
    EXPECT_EQ(list->table()->currentRow(), 0);
    list->remove();
    EXPECT_EQ(list->table()->currentRow(), 0);
    EXPECT_EQ(list->table()->item(0)->text(), "new track");
    list->table()->setCurrentRow(-1);
    list->remove();
    EXPECT_EQ(list->table()->count(), 1) << "no selected row removes nothing";
    list->table()->setCurrentRow(0);
    list->remove();
    // When the last track goes, the value becomes invalid and is not kept as an empty list.
    EXPECT_FALSE(tracks->value().isValid());
    content.setItem(nullptr);
}

// The window has one popover, which is opened three times here: twice from the cell and once by
// another opener. The checks after each closing therefore look at the same object.
TEST_F(MetadataPaneTest, PopoverFromARowCommitsOnEscapeAndClosesWithThePane)
{
    fixture.window->detailsArea()->setCurrentPaneIdentifier("metadata");
    const int row = int(shownKeys().indexOf("title"));
    ASSERT_GE(row, 0);
    // Brings the row into view before its cell is asked for, since the title may lie below the
    // visible part of the table.
    pane->table()->scrollRowToVisible(row);
    auto* cell = dynamic_cast<MetadataPaneTableCellView*>(pane->table()->viewAtRow(row, true));
    ASSERT_TRUE(cell);
    cell->openPopover();
    Popover* popover = fixture.window->popover();
    ASSERT_TRUE(popover->isShown());
    auto content = std::dynamic_pointer_cast<MetadataPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(content);
    auto* field = dynamic_cast<MetadataFieldAccessory*>(content->accessory());
    ASSERT_TRUE(field);
    field->valueText()->setFocus();
    field->valueText()->setText("Typed");
    field->valueText()->setModified(true);
    // The text has not been committed by a handler at this point. Escape stores it first and then
    // closes the popover; closing first would detach the item and lose what was typed.
    content->cancelOperation();  // Escape
    EXPECT_EQ(item("title")->value().toString(), "Typed");
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(content->item()) << "closing detaches the editor";

    // Hiding the pane closes a metadata popover and no other.
    cell->openPopover();
    ASSERT_TRUE(popover->isShown());
    pane->setHidden(true);
    EXPECT_FALSE(popover->isShown());
    pane->setHidden(false);
    // An opener other than the pane's cell. The request below uses the same content class and a
    // view in the pane, so what tells this popover apart is who opened it.
    struct Other : PopoverDelegate {
        void popoverWillClose(Popover&) override {}
    } other;
    PopoverRequest request;
    request.popover = popover;
    request.opener = &other;
    request.className = "MetadataPopoverContent";
    request.view = pane->table();
    request.configure = [&](ViewController& c) { static_cast<MetadataPopoverContent&>(c).setItem(item("artist")); };
    ASSERT_TRUE(togglePopover(request));
    pane->setHidden(true);
    EXPECT_TRUE(popover->isShown());
    // Closed while "other" still exists, because it is a local object and the popover's opener.
    popover->close();
}

// What the popover's editors store is what another program reads from a
// rendered WAVE file: the broadcast description, the iXML speed record with
// both words of its time stamp, and the track list.
TEST_F(MetadataPaneTest, EditedValuesReachARenderedWaveAsTyped)
{
    Document& document = *fixture.document;
    QTemporaryDir folder;
    bool saved = false;
    // The result is reported through the callback, so "saved" is meaningful only after
    // waitForSaves and a turn of the event loop. A null error means success.
    document.saveToURL(QUrl::fromLocalFile(folder.path() + QStringLiteral("/Tags.sonavel")),
                       DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
    document.waitForSaves();
    QCoreApplication::processEvents();
    ASSERT_TRUE(saved);
    // A second of silence to render.
    QString key;
    // 48000 zero floats at 48000 samples per second make one second. The key of the stored data
    // comes back through the pointer and is what the edit refers to.
    document.assetController()->addAssetData(QByteArray(int(sizeof(float)) * 48000, 0), 48000, &key);
    auto layer = Layer::layer();
    // The key belongs to the document's asset controller, so the new layer has to use the same one
    // to find the samples.
    layer->arrangement()->setAssetController(document.assetController());
    auto channel = Channel::channel();
    auto edit = Edit::edit();
    edit->setAssetKey(key);
    edit->setLength(1);
    // Built from the inside out: the edit goes into the channel, the channel into the layer, and
    // the layer into the workspace that is rendered.
    channel->insertEdits({edit}, IndexSet(0));
    channel->setOutputChannelIndexes({0});
    layer->insertChannels({channel}, IndexSet(0));
    workspace().insertLayers({layer}, IndexSet(0));

    // The content is used without a popover. Each setItem below replaces the editor, so the value
    // of one item has to be stored by its handler before the next item is set.
    MetadataPopoverContent content;
    content.setItem(item("description"));
    auto* field = dynamic_cast<MetadataFieldAccessory*>(content.accessory());
    ASSERT_TRUE(field);
    field->valueText()->setText(QStringLiteral("Dawn chorus, take 2"));
    field->valueTextChanged();

    content.setItem(item("speed"));
    auto* speed = dynamic_cast<MetadataSpeedAccessory*>(content.accessory());
    ASSERT_TRUE(speed);
    // The two words get different values, 1 and 5, so a file in which they were swapped or one was
    // missing would be noticed.
    speed->timestampSamplesText()->setText(QString::number((quint64(1) << 32) + 5));
    speed->timecodeFlagPopup()->setCurrentIndex(1);
    speed->valueTextChanged();

    content.setItem(item("trackList"));
    auto* tracks = dynamic_cast<MetadataTrackListAccessory*>(content.accessory());
    ASSERT_TRUE(tracks);
    tracks->add();
    // add() leaves the new track selected, so the name field now edits that track; the second
    // add() moves it on to the next.
    tracks->nameText()->setText(QStringLiteral("Boom"));
    tracks->valueChanged();
    tracks->add();
    tracks->nameText()->setText(QStringLiteral("Lav"));
    tracks->valueChanged();
    content.setItem(nullptr);

    auto job = std::make_shared<RenderOperation>();
    job->prepare(fixture.document->currentWorkspace(), {{"format", "WAVE File"},
                                                        {"encoding", "lpcm"},
                                                        {"sampleRate", 48000},
                                                        {"bitDepth", 16},
                                                        {"isFloatingPoint", false},
                                                        {"converter", "Apple Standard"}});
    job->start();
    // Read directly after start(), which means that the render is over when start() returns.
    ASSERT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
    ASSERT_EQ(job->resultURLs().size(), 1);
    const QByteArray json = runToolForOutput(QStringLiteral("exiftool"),
                                             {"-j", "-a", "-n", job->resultURLs().first().toLocalFile()});
    // exiftool answers with an array holding one object per file. -a keeps repeated tags and -n
    // gives raw values, so the numbers can be compared without their printed form.
    const QJsonObject tags = QJsonDocument::fromJson(json).array().at(0).toObject();
    EXPECT_EQ(tags.value("Description").toString(), QStringLiteral("Dawn chorus, take 2")) << json.constData();
    EXPECT_EQ(tags.value("BwfxmlSpeedTimestampSamplesSinceMidnightHi").toInt(), 1);
    EXPECT_EQ(tags.value("BwfxmlSpeedTimestampSamplesSinceMidnightLo").toInt(), 5);
    EXPECT_EQ(tags.value("BwfxmlSpeedTimecodeFlag").toString(), QStringLiteral("DF"));
    EXPECT_EQ(tags.value("BwfxmlTrackListTrackCount").toInt(), 2);
    // One name per line, repeated tags included.
    const QByteArray names = runToolForOutput(
        QStringLiteral("exiftool"), {"-a", "-s3", "-BwfxmlTrackListTrackName", job->resultURLs().first().toLocalFile()});
    // The names also have to come in the order in which the tracks were added.
    EXPECT_EQ(names, QByteArray("Boom\nLav\n"));
}

// A title wider than the row's title column ends in an ellipsis, fits the
// column, and shows the whole title as the label's tooltip; one that fits
// is shown whole, with none.
TEST_F(MetadataPaneTest, TitlesCutInTheColumnEndInAnEllipsisWithTheWholeTitleAsTooltip)
{
    fixture.window->detailsArea()->setCurrentPaneIdentifier("metadata");
    // A narrow window gives a narrow title column, so that some titles are cut while others still
    // fit.
    fixture.window->resize(700, fixture.window->height());
    ASSERT_TRUE(waitUntil([&] { return pane->table()->viewAtRow(0) != nullptr; }));
    MetadataPaneTableCellView* cut = nullptr;
    MetadataPaneTableCellView* whole = nullptr;
    // Looks for one row of each sort and stops when both are found. Rows without a cell or an item
    // are skipped, since the table need not have a view for rows out of sight.
    for (int row = 0; row < pane->displayedItems().size() && !(cut && whole); ++row) {
        auto* cell = dynamic_cast<MetadataPaneTableCellView*>(pane->table()->viewAtRow(row));
        if (!cell || !cell->item())
            continue;
        const QLabel& title = *cell->titleText();
        // Measures the item's title and not the label's text: the label of a cut title already
        // holds the shortened text, which would fit.
        if (title.fontMetrics().horizontalAdvance(cell->item()->title()) <= title.width()) {
            if (!whole)
                whole = cell;
        } else if (!cut) {
            cut = cell;
        }
    }
    ASSERT_TRUE(cut) << "no title is wider than its column";
    ASSERT_TRUE(whole);

    const QLabel& title = *cut->titleText();
    EXPECT_TRUE(title.text().endsWith(QChar(0x2026))) << qPrintable(title.text());
    EXPECT_LE(title.fontMetrics().horizontalAdvance(title.text()), title.width());
    EXPECT_LE(title.geometry().right(), cut->width());
    EXPECT_EQ(title.toolTip(), cut->item()->title());
    QHelpEvent help(QEvent::ToolTip, title.rect().center(), title.mapToGlobal(title.rect().center()));
    // The tooltip event is sent straight to the label, so the test does not depend on the pointer
    // or on the hover delay. The text is then awaited, as it may appear later.
    QCoreApplication::sendEvent(cut->titleText(), &help);
    EXPECT_TRUE(waitUntil([&] { return QToolTip::text() == cut->item()->title(); }));
    // The tooltip is global to the application and would otherwise stay up after this test.
    QToolTip::hideText();

    EXPECT_EQ(whole->titleText()->text(), whole->item()->title());
    EXPECT_TRUE(whole->titleText()->toolTip().isEmpty());
}

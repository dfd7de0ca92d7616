// The smart-edits bar in a document window over layers made from sox-made
// mono, stereo and 48 kHz files: the rows following the current channel,
// clicks, reveal, columns, the settings popover, and the cells' writes with
// "edit all channels" on and off, the crossfade arithmetic (heard through
// the layer's chain) and the asset pop-up.

#include "tests/project/bars/SmartEditsTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Popover.h"
#include "platform/ui/SnapshotEffect.h"
#include "project/bars/SmartEditsBar.h"
#include "project/bars/SmartEditsBarCells.h"
#include "project/bars/SmartEditsBarPlaybackHead.h"
#include "project/bars/SmartEditsBarPopoverContent.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLExtension.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/LayerChain.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFileWAVEContent.h"
#include "project/files/QBLAudioFileWriterAudioProcessor.h"
#include "project/jobs/ImportOperation.h"
#include "project/jobs/JobGraph.h"
#include "project/window/BarTitle.h"
#include "project/window/ClockControl.h"
#include "project/waveform/WaveformBar.h"
#include "project/window/ContentArea.h"
#include "project/window/FrameView.h"
#include "platform/ui/GraphicsLayer.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Made before any test starts a thread: mono and stereo at 44.1 kHz, a
// second stereo file, mono and stereo at 48 kHz.
struct SoxFiles : ::testing::Environment {
    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        make("m44", 44100, 1, "440");
        make("s44", 44100, 2, "330");
        make("t44", 44100, 2, "550");
        make("m48", 48000, 1, "660");
        make("s48", 48000, 2, "770");
    }
    void TearDown() override { dir.reset(); }
    static void make(const QString& name, int rate, int channels, const QString& frequency)
    {
        int code = -1;
        runToolForOutput(QStringLiteral("sox"),
                         {"-R", "-n", "-b", "16", "-r", QString::number(rate), "-c", QString::number(channels), path(name),
                          "synth", "12", "sine", frequency},
                         &code);
        EXPECT_EQ(code, 0);
    }
    static QString path(const QString& name) { return dir->filePath(name + QStringLiteral(".wav")); }
    static inline std::unique_ptr<QTemporaryDir> dir;
};
[[maybe_unused]] auto* const soxFiles = ::testing::AddGlobalTestEnvironment(new SoxFiles);

using EditRef = std::shared_ptr<Edit>;

struct SmartFixture : SmartEditsFixture {
    LayerPtr mono, stereo;

    SmartFixture() : SmartEditsFixture({"m44", "s44", "t44", "m48", "s48"}, SoxFiles::path)
    {
        EXPECT_EQ(assets.size(), 5) << assets.keys().join(' ').toStdString();
        if (assets.contains("m44") && assets.contains("s44")) {
            workspace->insertAssets({assets["m44"], assets["s44"]}, IndexSet{0, 1});
            const auto layers = workspace->layers();
            mono = layers.value(0);
            stereo = layers.value(1);
        }
        openBar();
        if (stereo) {
            workspace->setCurrentLayer(stereo);
            // Our own edits in place of the imported ones.
            removeAllEdits(*stereo);
        }
        settle();
        undo().removeAllActions();
        UserDefaults::standard().removeValue("SmartEditsBar_revealOnClick");
        UserDefaults::standard().removeValue("SmartEditsBar_setSelectionOnClick");
    }
    static QList<ChannelPtr> channels(const LayerPtr& layer)
    {
        QList<ChannelPtr> list;
        for (qsizetype i = 0; i < layer->countOfChannels(); ++i)
            list.append(layer->objectInChannelsAtIndex(i));
        return list;
    }
    ChannelPtr left() const { return stereo->objectInChannelsAtIndex(0); }
    ChannelPtr right() const { return stereo->objectInChannelsAtIndex(1); }
    EditRef add(const ChannelPtr& channel, double location, double length, double assetStart = 0, QString assetKey = {})
    {
        if (assetKey.isEmpty())
            assetKey = key(QStringLiteral("s44"), channel == right() ? 1 : 0);
        return addEdit(channel, location, length, assetStart, assetKey);
    }
    QList<double> rows() const
    {
        QList<double> list;
        for (const auto& edit : bar->displayedEdits())
            list.append(edit->location());
        return list;
    }
    void showAllColumns()
    {
        for (const QString& column : SmartEditsBar::columnIdentifiers())
            bar->setColumnHidden(false, column);
    }
    template <class T>
    T* cell(int row, const char* column)
    {
        return dynamic_cast<T*>(bar->cell(row, QString::fromLatin1(column)));
    }
    int rowOf(const EditRef& edit) const { return int(bar->displayedEdits().indexOf(edit)); }
    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(table().viewport(), Qt::LeftButton, modifiers, table().rectOfRow(row).center());
    }
};

// Types the text a field shows for `seconds` and confirms it with Return.
void type(TimeField* field, double seconds)
{
    field->setText(field->formatter().stringForObjectValue(seconds));
    field->setModified(true);
    emit field->editingFinished();
}

void type(QLineEdit* field, const QString& text)
{
    field->setText(text);
    field->setModified(true);
    emit field->editingFinished();
}

// The first channel of a file as 16-bit samples, read by sox.
QByteArray firstChannelSamples(const QString& file)
{
    const QString raw = file + QStringLiteral(".raw");
    int code = -1;
    runToolForOutput(QStringLiteral("sox"), {file, "-t", "raw", "-e", "signed", "-b", "16", raw, "remix", "1"}, &code);
    EXPECT_EQ(code, 0);
    QFile data(raw);
    return data.open(QIODevice::ReadOnly) ? data.readAll() : QByteArray();
}

// The layer's first channel from 0 s to `seconds`, rendered offline through
// a copy of the layer's chain ahead of its fader into a 16-bit file at 44.1 kHz.
QByteArray renderThroughChain(const SmartFixture& f, const LayerPtr& layer, double seconds)
{
    QTemporaryDir out;
    QBLErrorRef error;
    const auto stream = JobGraph::streamWithResource(QStringLiteral("ExportFCPXMLStream.plist"), &error);
    const auto writer = stream ? std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(
                                     stream->processorWithIdentifier(QStringLiteral("writer")))
                               : nullptr;
    const auto writerInput = stream ? stream->connectionWithIdentifier(QStringLiteral("writerInput")) : nullptr;
    EXPECT_TRUE(writer && writerInput);
    if (!writer || !writerInput)
        return {};
    const auto copy = layer->copy();
    copy->arrangement()->setAssetController(f.document->assetController());
    EXPECT_TRUE(LayerChain::assemble(*stream, *copy, nullptr, 1, &error));
    const auto tap = copy->faderInputConnection()->outputBus();
    EXPECT_TRUE(tap);
    if (!tap)
        return {};
    stream->disconnectOutputBus(tap);
    stream->connectOutputBus(tap, writerInput);
    writer->setFormat(QBLAudioFileWAVEContent::format());
    writer->setEncoding(QBLExtension::fourCharCode(QStringLiteral("lpcm")));
    writer->setBaseFilename(QStringLiteral("rendered"));
    writer->setBaseDirectory(QUrl::fromLocalFile(out.path()));
    writer->setSampleRate(44100);
    writer->setNumberOfChannels(uint32_t(layer->countOfChannels()));
    writer->setBitDepth(16);
    writer->setFloatingPoint(false);
    writer->setRenderFrames(256);
    writer->setRange({0, seconds});
    EXPECT_TRUE(stream->initialize(&error));
    EXPECT_TRUE(stream->start(&error));
    stream->stop();
    const QString rendered = writer->resultURL().toLocalFile();
    stream->uninitialize();
    stream->disconnectOutputBus(tap);
    stream->connectOutputBus(tap, copy->faderInputConnection());
    LayerChain::disassemble(*stream, *copy);
    EXPECT_FALSE(rendered.isEmpty());
    return rendered.isEmpty() ? QByteArray() : firstChannelSamples(rendered);
}

// Counts what the table asks of its delegate, and passes it on.
struct CountingDelegate : RowTableDelegate {
    RowTableDelegate* inner = nullptr;
    int added = 0;
    int removed = 0;
    int numberOfRows(RowTableView& t) override { return inner->numberOfRows(t); }
    QString identifierForRow(RowTableView& t, int row) override { return inner->identifierForRow(t, row); }
    double heightOfRow(RowTableView& t, int row) override { return inner->heightOfRow(t, row); }
    void didAddRow(RowTableView& t, QWidget* v, int row) override
    {
        ++added;
        inner->didAddRow(t, v, row);
    }
    void didRemoveRow(RowTableView& t, QWidget* v, int row) override
    {
        ++removed;
        inner->didRemoveRow(t, v, row);
    }
    void selectionDidChange(RowTableView& t) override { inner->selectionDidChange(t); }
};

}  // namespace

TEST(SmartEditsBar, RowsFollowTheCurrentChannelSortedByLocation)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo && f.mono);
    EXPECT_EQ(f.bar->currentChannel(), f.left());
    f.add(f.left(), 5, 1);
    const EditRef second = f.add(f.left(), 1, 1);
    const EditRef third = f.add(f.left(), 3, 1);
    f.add(f.right(), 7, 1);
    f.settle();
    EXPECT_EQ(f.rows(), (QList<double>{1, 3, 5}));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(f.table().rectOfRow(row).top(), row * 19);

    // A move re-sorts by moving the row: no row view is taken off or put on.
    CountingDelegate counting;
    counting.inner = f.bar;
    f.table().setDelegate(&counting);
    third->setLocation(6);
    EXPECT_EQ(f.rows(), (QList<double>{1, 5, 6}));
    // Past two rows, and onto another's location (then in channel order).
    second->setLocation(10);
    EXPECT_EQ(f.rows(), (QList<double>{5, 6, 10}));
    second->setLocation(6);
    EXPECT_EQ(f.rows(), (QList<double>{5, 6, 6}));
    EXPECT_EQ(f.bar->cell(1, "location")->edit(), second);
    second->setLocation(1);
    EXPECT_EQ(f.rows(), (QList<double>{1, 5, 6}));
    third->setLocation(5);
    EXPECT_EQ(f.rows(), (QList<double>{1, 5, 5}));
    EXPECT_EQ(f.bar->cell(2, "location")->edit(), third);
    third->setLocation(6);
    EXPECT_EQ(counting.removed, 0);
    EXPECT_EQ(counting.added, 0);
    f.table().setDelegate(f.bar);
    EXPECT_EQ(f.bar->cell(2, "location")->edit(), third);

    // The pop-up lists the layer's channels, the current one chosen.
    QComboBox* popup = f.bar->channelPopup();
    ASSERT_EQ(popup->count(), 2);
    popup->setCurrentIndex(1);
    emit popup->activated(1);
    EXPECT_EQ(f.bar->currentChannel(), f.right());
    EXPECT_EQ(f.rows(), (QList<double>{7}));

    // Switching layers ends on the new layer's first channel.
    f.workspace->setCurrentLayer(f.mono);
    EXPECT_EQ(f.bar->currentChannel(), f.mono->objectInChannelsAtIndex(0));
    EXPECT_EQ(f.rows(), (QList<double>{0}));
    f.workspace->setCurrentLayer(f.stereo);
    EXPECT_EQ(f.bar->currentChannel(), f.left());

    // Removing the current channel makes the first remaining one current;
    // removing another keeps it.
    f.settle();
    f.stereo->removeChannelsAtIndexes(IndexSet{0});
    EXPECT_EQ(f.bar->currentChannel(), f.stereo->objectInChannelsAtIndex(0));
    EXPECT_EQ(f.rows(), (QList<double>{7}));
    f.settle();
    f.undo().undo();
    EXPECT_EQ(f.bar->currentChannel(), f.stereo->objectInChannelsAtIndex(1));
    f.bar->setCurrentChannel(f.left());
    f.stereo->removeChannelsAtIndexes(IndexSet{1});
    EXPECT_EQ(f.bar->currentChannel(), f.left());
    f.settle();
    f.undo().undo();

    // Another workspace: nothing while it has no layer, then its layer's channel.
    auto other = Workspace::workspace();
    f.document->insertWorkspaces({other}, IndexSet{1});
    f.document->setCurrentWorkspace(other);
    EXPECT_EQ(f.bar->currentChannel(), nullptr);
    EXPECT_EQ(f.table().numberOfRows(), 0);
    other->insertAssets({f.assets["m48"]}, IndexSet{0});
    other->setCurrentLayer(other->layers().value(0));
    ASSERT_TRUE(f.bar->currentChannel());
    EXPECT_EQ(f.bar->currentChannel()->layer(), other->layers().value(0));
    EXPECT_EQ(f.table().numberOfRows(), 1);
    f.document->setCurrentWorkspace(f.workspace);
    EXPECT_EQ(f.bar->currentChannel(), f.left());
    EXPECT_EQ(f.rows(), (QList<double>{1, 5, 6}));
}

TEST(SmartEditsBar, EditAllChannelsBoxAndLayout)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo && f.mono);
    QCheckBox* box = f.bar->editAllChannelsButton();
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(f.bar->layout().value("editAllChannels"), QVariant(false));

    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(f.bar->editAllChannels());
    EXPECT_TRUE(f.document->isDocumentEdited());
    EXPECT_EQ(f.bar->layout().value("editAllChannels"), QVariant(true));

    // One channel: off and on, the stored value kept.
    f.workspace->setCurrentLayer(f.mono);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());
    f.bar->setEditAllChannels(false);
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(f.bar->editAllChannels());
    f.workspace->setCurrentLayer(f.stereo);
    EXPECT_FALSE(box->isChecked());

    // The layout marks the document only for a change.
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    f.bar->setLayout({{"editAllChannels", false}});
    EXPECT_FALSE(f.document->isDocumentEdited());
    f.bar->setLayout({{"contentHeight", 200.0}});
    EXPECT_FALSE(f.bar->editAllChannels());
    f.bar->setLayout({{"editAllChannels", true}});
    EXPECT_TRUE(f.document->isDocumentEdited());
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(SmartEditsBar::defaultLayout().value("editAllChannels"), QVariant(false));
    EXPECT_EQ(SmartEditsBar::defaultLayout().value("contentHeight"), QVariant(180.0));
}

TEST(SmartEditsBar, ClicksSelectEditsAndReveal)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    const EditRef a = f.add(f.left(), 1, 2);
    const EditRef b = f.add(f.left(), 10, 10);
    const EditRef twin = f.add(f.right(), 1, 2);
    const EditRef fadeDiffers = f.add(f.right(), 1, 2);
    fadeDiffers->setEndFadeType("power");
    const EditRef other = f.add(f.right(), 10, 10);
    f.settle();
    ASSERT_EQ(f.rows(), (QList<double>{1, 10}));
    auto selected = [&] {
        QList<bool> list;
        for (const auto& edit : {a, b, twin, fadeDiffers, other})
            list.append(edit->isSelected());
        return list;
    };

    // Arrow keys move the rows' selection only.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.table(), &down);
    EXPECT_FALSE(f.table().selectedRowIndexes().isEmpty());
    EXPECT_EQ(selected(), QList<bool>(5, false));
    f.table().deselectAll();

    // A click selects the row's edit alone.
    other->setSelected(true);
    f.click(0);
    EXPECT_EQ(selected(), (QList<bool>{true, false, false, false, false}));
    // With edit-all, the exact twins on every channel, nothing else.
    f.bar->setEditAllChannels(true);
    f.click(1);
    f.click(0);
    EXPECT_EQ(selected(), (QList<bool>{true, false, true, false, false}));
    // A selection made in the model shows in the rows.
    b->setSelected(true);
    EXPECT_TRUE(f.table().isRowSelected(1));
    b->setSelected(false);
    EXPECT_FALSE(f.table().isRowSelected(1));
    // Off by default: nothing selected by a click.
    UserDefaults::standard().setValue("SmartEditsBar_setSelectionOnClick", false);
    f.click(1);
    EXPECT_FALSE(b->isSelected());
    EXPECT_TRUE(a->isSelected());
    UserDefaults::standard().removeValue("SmartEditsBar_setSelectionOnClick");

    // Reveal: 10-20 s with 5 s shown asks 11 s at 9.5 s...
    f.workspace->setSuspendWaveformDisplayLocationQuantizing(true);
    f.workspace->setWaveformDisplayLength(5);
    f.workspace->setWaveformDisplayLocation(40);
    f.click(0);
    EXPECT_EQ(f.workspace->waveformDisplayLocation(), 40) << "off by default";
    UserDefaults::standard().setValue("SmartEditsBar_revealOnClick", true);
    f.click(1);
    EXPECT_DOUBLE_EQ(f.workspace->waveformDisplayLength(), 11);
    EXPECT_DOUBLE_EQ(f.workspace->waveformDisplayLocation(), 9.5);
    // ...with 30 s shown, only the location (0 s).
    f.workspace->setWaveformDisplayLength(30);
    f.click(0);
    f.workspace->setWaveformDisplayLocation(40);
    f.click(1);
    EXPECT_DOUBLE_EQ(f.workspace->waveformDisplayLength(), 30);
    EXPECT_DOUBLE_EQ(f.workspace->waveformDisplayLocation(), 0);
    UserDefaults::standard().removeValue("SmartEditsBar_revealOnClick");

    // Commands act on the selection, or on a clicked row outside it.
    f.table().selectRowIndexes(IndexSet{0, 1}, false);
    EXPECT_EQ(f.bar->editsForAction(), (QList<EditRef>{a, b}));
    // The twins line up channel by channel; a channel with another count gives none.
    const auto matching = f.bar->matchingEditChannelsForEdits({a});
    ASSERT_TRUE(matching);
    EXPECT_EQ(*matching, (QList<QList<EditRef>>{{twin}}));
    EXPECT_EQ(f.bar->matchingEditChannelsForEdits({a, b}), (QList<QList<EditRef>>{{twin, other}}));
    other->setLength(9);
    EXPECT_FALSE(f.bar->matchingEditChannelsForEdits({a, b}));
}

TEST(SmartEditsBar, HiddenColumnsHoldNothingAndThePopoverShowsThem)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.add(f.left(), 1, 2);
    f.add(f.left(), 4, 2);
    f.settle();
    EXPECT_TRUE(f.bar->isColumnHiddenForIdentifier("locked"));
    f.bar->setColumnHidden(false, "locked");
    for (int row = 0; row < 2; ++row) {
        SmartEditsBarTableCellView* cell = f.bar->cell(row, "locked");
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->edit(), f.bar->displayedEdits()[row]);
        EXPECT_GT(cell->observationCount(), 0u);
    }
    // The header's images and columns sit where the cells do.
    SmartEditsBarHeaderView* header = f.bar->header();
    EXPECT_EQ(header->columnRect("locked").left(), f.bar->cell(0, "locked")->geometry().left());
    EXPECT_EQ(header->columnRect("name").left(), 0);

    // Rows away in the pool (the other channel has no edits) come back
    // with the columns hidden and shown meanwhile, filled.
    f.bar->setCurrentChannel(f.right());
    f.settle();
    ASSERT_EQ(f.table().numberOfRows(), 0);
    f.bar->setColumnHidden(true, "locked");
    f.bar->setColumnHidden(false, "start");
    f.bar->setCurrentChannel(f.left());
    f.settle();
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(f.bar->rowView(row)->cell("locked")->isHidden());
        SmartEditsBarTableCellView* start = f.bar->cell(row, "start");
        ASSERT_TRUE(start);
        EXPECT_FALSE(start->isHidden());
        EXPECT_EQ(start->edit(), f.bar->displayedEdits()[row]);
        EXPECT_EQ(start->geometry().left(), header->columnRect("start").left());
    }
    f.bar->setColumnHidden(false, "locked");
    f.bar->setColumnHidden(true, "start");

    // The settings popover from the title's gear; its "locked" box hides the column.
    BarTitle* title = f.bar->title();
    const QRectF gear = title->settingsButton().frame();
    pressDragRelease(*title, gear.center(), {});
    Popover* popover = f.window->popover();
    ASSERT_TRUE(popover->isShown());
    auto content = std::dynamic_pointer_cast<SmartEditsBarPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(content);
    ASSERT_EQ(content->columnButtons().size(), 21);
    QCheckBox* locked = content->columnButton("locked");
    ASSERT_TRUE(locked && locked->isChecked());
    EXPECT_FALSE(content->columnButton("start")->isChecked());
    locked->click();
    EXPECT_TRUE(f.bar->isColumnHiddenForIdentifier("locked"));
    for (int row = 0; row < 2; ++row) {
        SmartEditsBarTableCellView* cell = f.bar->cell(row, "locked");
        EXPECT_FALSE(cell->edit());
        EXPECT_FALSE(cell->document());
        EXPECT_EQ(cell->observationCount(), 0u);
    }
    locked->click();
    EXPECT_EQ(f.bar->cell(1, "locked")->edit(), f.bar->displayedEdits()[1]);

    // The reveal default is stored for later launches.
    EXPECT_FALSE(content->revealButton()->isChecked());
    EXPECT_TRUE(content->setSelectionButton()->isChecked());
    content->revealButton()->click();
    UserDefaults::standard().synchronize();
    UserDefaults fresh(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Sonavel/Sonavel.conf"));
    EXPECT_TRUE(fresh.boolForKey("SmartEditsBar_revealOnClick"));
    UserDefaults::standard().removeValue("SmartEditsBar_revealOnClick");

    // Escape closes it.
    QTest::keyClick(content->view(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !popover->isShown(); }));
}

TEST(SmartEditsBarCells, TimesClampAndWriteOneUndoStepEach)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.showAllColumns();
    const EditRef edit = f.add(f.left(), 2, 4, 1);
    f.settle();
    f.undo().removeAllActions();
    struct Case {
        const char* column;
        double typed;
        const char* key;
        double expected;
    };
    const Case cases[] = {
        {"start", 9, "location", 6},          // past the end: length 0
        {"start", -1, "location", 0},         // negative: 0
        {"end", 1, "length", 0},              // before the location: the location
        {"startFadeLength", 9, "startFadeLength", 4},
        {"startFadeLength", -1, "startFadeLength", 0},
        {"endFadeLength", 5, "endFadeLength", 4},
        {"assetStart", -0.5, "assetStart", -0.5},  // kept as typed
        {"location", 3, "location", 3},
        {"length", 2.5, "length", 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        edit->setLocation(2);
        edit->setLength(4);
        f.settle();
        f.undo().removeAllActions();
        auto* cell = f.cell<SmartEditsBarTimeTableCellView>(f.rowOf(edit), c.column);
        ASSERT_TRUE(cell);
        type(cell->textField(), c.typed);
        EXPECT_DOUBLE_EQ(edit->property(c.key).toDouble(), c.expected);
        f.settle();
        EXPECT_TRUE(f.undo().canUndo());
        f.undo().undo();
        EXPECT_FALSE(f.undo().canUndo()) << "one step";
    }

    // The field shows the model exactly; confirming it untouched writes nothing.
    edit->setLocation(2.123456);
    f.settle();
    f.undo().removeAllActions();
    auto* location = f.cell<SmartEditsBarTimeTableCellView>(f.rowOf(edit), "location");
    EXPECT_EQ(location->textField()->doubleValue(), edit->location());
    const double before = edit->location();
    emit location->textField()->editingFinished();
    location->textField()->setFocus();
    location->textField()->clearFocus();
    f.settle();
    EXPECT_EQ(edit->location(), before);
    EXPECT_FALSE(f.undo().canUndo());
    // A format change shows the same value anew.
    f.document->setTimeFormat(0);
    EXPECT_EQ(location->textField()->text(), location->textField()->formatter().stringForObjectValue(before));
}

TEST(SmartEditsBarCells, EditAllChannelsReachesExactTwinsOnly)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.showAllColumns();
    const EditRef row = f.add(f.left(), 1, 2);
    const EditRef twin = f.add(f.right(), 1, 2);
    const EditRef near = f.add(f.right(), 1, 2);
    near->setEndFadeType("power");
    f.settle();
    f.undo().removeAllActions();
    const int r = f.rowOf(row);
    EXPECT_EQ(f.cell<SmartEditsBarTableCellView_channels>(r, "channels")->textField()->text(), "L/R");

    // Off: the row edit alone.
    type(f.cell<SmartEditsBarTimeTableCellView>(r, "startFadeLength")->textField(), 0.5);
    EXPECT_EQ(row->startFadeLength(), 0.5);
    EXPECT_EQ(twin->startFadeLength(), 0);
    EXPECT_EQ(f.cell<SmartEditsBarTableCellView_channels>(r, "channels")->textField()->text(), "L");
    row->setStartFadeLength(0);
    EXPECT_EQ(f.cell<SmartEditsBarTableCellView_channels>(r, "channels")->textField()->text(), "L/R");

    // On: a location change moves the twin, and they match again.
    f.bar->setEditAllChannels(true);
    type(f.cell<SmartEditsBarTimeTableCellView>(r, "location")->textField(), 3);
    EXPECT_EQ(row->location(), 3);
    EXPECT_EQ(twin->location(), 3);
    EXPECT_EQ(near->location(), 1);
    EXPECT_TRUE(SmartEditsBar::editMatchesEdit(*row, *twin));
    const int moved = f.rowOf(row);
    type(f.cell<SmartEditsBarTextTableCellView>(moved, "gain")->textField(), "-6");
    EXPECT_NEAR(row->gain(), 0.501, 0.0005);
    EXPECT_EQ(twin->gain(), row->gain());
    EXPECT_EQ(near->gain(), 1.0f);
    f.settle();
    auto* name = f.cell<SmartEditsBarTextTableCellView>(moved, "name");
    type(name->textField(), "Take");
    EXPECT_EQ(twin->name(), "Take");
    f.settle();
    auto* fade = f.cell<SmartEditsBarTableCellView_endFadeType>(moved, "endFadeType");
    const int easeIn = fade->popup()->findData("easeIn");
    fade->popup()->setCurrentIndex(easeIn);
    emit fade->popup()->activated(easeIn);
    EXPECT_EQ(row->endFadeType(), "easeIn");
    EXPECT_EQ(twin->endFadeType(), "easeIn");
    EXPECT_EQ(near->endFadeType(), "power");
    // Each change is one step.
    f.settle();
    f.undo().undo();
    EXPECT_EQ(twin->endFadeType(), "linear");
    EXPECT_EQ(row->endFadeType(), "linear");
    EXPECT_EQ(twin->name(), "Take");

    // Gains in decibels; 0 shows "-∞" and reads back.
    EXPECT_EQ(SmartEditsBarTableCellView_gain::text(0.5f), "-6.02");
    EXPECT_EQ(SmartEditsBarTableCellView_gain::text(1.0f), "0");
    EXPECT_EQ(SmartEditsBarTableCellView_gain::text(0.0f), "-∞");
    EXPECT_EQ(SmartEditsBarTableCellView_gain::gain("-∞"), 0.0f);
    EXPECT_FALSE(SmartEditsBarTableCellView_gain::gain("loud"));
    row->setGain(0);
    auto* gain = f.cell<SmartEditsBarTextTableCellView>(f.rowOf(row), "gain");
    EXPECT_EQ(gain->textField()->text(), "-∞");
    type(gain->textField(), gain->textField()->text());
    EXPECT_EQ(row->gain(), 0.0f);

    // Bad input selects and writes nothing.
    row->setColorIndex(999);
    auto* color = f.cell<SmartEditsBarTableCellView_color>(f.rowOf(row), "color");
    EXPECT_EQ(color->popup()->currentIndex(), -1);
    EXPECT_GT(color->popup()->count(), 0);
    row->setEndFadeType("wobble");
    EXPECT_EQ(f.cell<SmartEditsBarTableCellView_endFadeType>(f.rowOf(row), "endFadeType")->popup()->currentIndex(), -1);
}

TEST(SmartEditsBarCells, CheckBoxesWithOptionAndCommand)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.showAllColumns();
    const EditRef a = f.add(f.left(), 1, 2);
    const EditRef b = f.add(f.left(), 5, 2);
    const EditRef twin = f.add(f.right(), 1, 2);
    const EditRef c = f.add(f.right(), 5, 3);
    f.settle();
    const QList<EditRef> edits{a, b, twin, c};
    auto enabled = [&] {
        QList<bool> list;
        for (const auto& edit : edits)
            list.append(edit->isEnabled());
        return list;
    };
    auto* cell = f.cell<SmartEditsBarButtonTableCellView>(f.rowOf(a), "enabled");
    ASSERT_TRUE(cell);
    struct Case {
        bool all;
        Qt::KeyboardModifiers modifiers;
        QList<bool> expected;
    };
    const Case cases[] = {
        {false, Qt::NoModifier, {false, true, true, true}},
        {true, Qt::NoModifier, {false, true, false, true}},
        {false, Qt::AltModifier, {true, false, true, true}},
        {true, Qt::AltModifier, {true, false, true, false}},
        {false, Qt::ControlModifier, {false, false, true, true}},
        {true, Qt::ControlModifier, {false, false, false, false}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(QString("all %1 modifiers %2").arg(k.all).arg(int(k.modifiers)).toStdString());
        for (const auto& edit : edits)
            edit->setEnabled(true);
        f.bar->setEditAllChannels(k.all);
        cell->buttonChanged(k.modifiers);
        EXPECT_EQ(enabled(), k.expected);
        EXPECT_EQ(cell->button()->isChecked(), a->isEnabled());
    }
    // A plain click through the box itself.
    f.bar->setEditAllChannels(false);
    a->setEnabled(true);
    QTest::mouseClick(cell->button(), Qt::LeftButton);
    EXPECT_FALSE(a->isEnabled());
}

TEST(SmartEditsBarCells, EveryFadeTypeTitleFitsItsPopUpsField)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.showAllColumns();
    const EditRef lone = f.add(f.left(), 0, 1);
    f.settle();
    for (const char* column : {"startFadeType", "endFadeType", "crossfadeFadeType"}) {
        SCOPED_TRACE(column);
        auto* cell = f.cell<SmartEditsBarPopupTableCellView>(f.rowOf(lone), column);
        ASSERT_TRUE(cell);
        QComboBox* popup = cell->popup();
        EXPECT_TRUE(cell->rect().contains(popup->geometry()));
        QStyleOptionComboBox option;
        option.initFrom(popup);
        const QRect field = popup->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, popup);
        for (int i = 0; i < popup->count(); ++i)
            EXPECT_LE(popup->fontMetrics().horizontalAdvance(popup->itemText(i)), field.width())
                << popup->itemText(i).toStdString();
    }
    EXPECT_EQ(f.cell<SmartEditsBarPopupTableCellView>(f.rowOf(lone), "crossfadeFadeType")->popup()->currentText(), "Mismatch");
}

TEST(SmartEditsBarCells, CrossfadeCentreLengthAndType)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.showAllColumns();

    // The following edit: a gap, one inside, two overlapping (the later).
    {
        const EditRef e = f.add(f.right(), 20, 5);
        const EditRef gap = f.add(f.right(), 26, 1);
        const EditRef inside = f.add(f.right(), 21, 2);
        EXPECT_EQ(SmartEditsBarTableCellView::editFollowingEdit(e), nullptr);
        const EditRef first = f.add(f.right(), 24, 3);
        const EditRef atEnd = f.add(f.right(), 25, 3);
        EXPECT_EQ(SmartEditsBarTableCellView::editFollowingEdit(e), atEnd);
        (void)gap;
        (void)inside;
        (void)first;
    }

    const EditRef e = f.add(f.left(), 0, 10);
    const EditRef n = f.add(f.left(), 9, 2, 9);
    const EditRef lone = f.add(f.left(), 30, 1);
    e->setEndFadeLength(1);
    n->setStartFadeLength(1);
    f.settle();
    f.undo().removeAllActions();
    auto centre = [&] { return f.cell<SmartEditsBarTimeTableCellView>(f.rowOf(e), "crossfadeCenter"); };
    auto length = [&] { return f.cell<SmartEditsBarTimeTableCellView>(f.rowOf(e), "crossfadeLength"); };
    auto type_ = [&] { return f.cell<SmartEditsBarTableCellView_crossfadeFadeType>(f.rowOf(e), "crossfadeFadeType"); };
    EXPECT_DOUBLE_EQ(centre()->textField()->doubleValue(), 9.5);
    EXPECT_DOUBLE_EQ(length()->textField()->doubleValue(), 1.0);
    // No following edit: "--", and "mismatch" disabled.
    EXPECT_EQ(f.cell<SmartEditsBarTimeTableCellView>(f.rowOf(lone), "crossfadeCenter")->textField()->text(), "--");
    auto* loneType = f.cell<SmartEditsBarTableCellView_crossfadeFadeType>(f.rowOf(lone), "crossfadeFadeType");
    EXPECT_FALSE(loneType->popup()->isEnabled());
    EXPECT_EQ(loneType->popup()->currentData(), QVariant("mismatch"));

    // 9.7: E ends at 10.2, N starts at 9.2 with its audio 0.2 s later.
    type(centre()->textField(), 9.7);
    EXPECT_DOUBLE_EQ(e->end(), 10.2);
    EXPECT_DOUBLE_EQ(n->start(), 9.2);
    EXPECT_NEAR(n->assetStart(), 9.2, 1e-9);
    f.settle();
    f.undo().undo();
    EXPECT_DOUBLE_EQ(e->end(), 10);
    // 2.0: both fades 2, E to 10.5, N from 8.5, its audio 0.5 s earlier.
    type(length()->textField(), 2.0);
    EXPECT_DOUBLE_EQ(e->endFadeLength(), 2);
    EXPECT_DOUBLE_EQ(n->startFadeLength(), 2);
    EXPECT_DOUBLE_EQ(e->end(), 10.5);
    EXPECT_DOUBLE_EQ(n->start(), 8.5);
    EXPECT_NEAR(n->assetStart(), 8.5, 1e-9);
    f.settle();
    f.undo().undo();

    // Clamps: a centre before E's start plus half its fade, after N's end
    // minus half its fade; a length over twice the shorter edit.
    type(centre()->textField(), 0.1);
    EXPECT_DOUBLE_EQ(e->end(), 1);
    EXPECT_DOUBLE_EQ(n->start(), 0);
    f.settle();
    f.undo().undo();
    EXPECT_DOUBLE_EQ(n->start(), 9);
    type(centre()->textField(), 50);
    EXPECT_DOUBLE_EQ(e->end(), 11);
    EXPECT_DOUBLE_EQ(n->start(), 10);
    f.settle();
    f.undo().undo();
    type(length()->textField(), 9);
    EXPECT_DOUBLE_EQ(e->endFadeLength(), 4);
    f.settle();
    f.undo().undo();

    // The type sets E's end fade and N's start fade.
    const int power = type_()->popup()->findData("power");
    type_()->popup()->setCurrentIndex(power);
    emit type_()->popup()->activated(power);
    EXPECT_EQ(e->endFadeType(), "power");
    EXPECT_EQ(n->startFadeType(), "power");
    n->setStartFadeType("linear");
    EXPECT_EQ(type_()->popup()->currentData(), QVariant("mismatch"));
    f.settle();
    f.undo().removeAllActions();

    // An unaligned pair: E's end fade 0.4, N's start fade 1.0. Confirming
    // the shown centre moves nothing; a length change keeps it, and N's
    // audio stays where it was on the time line.
    e->setEndFadeLength(0.4);
    e->setEndFadeType(QStringLiteral("linear"));
    f.settle();
    f.undo().removeAllActions();
    const double shown = centre()->textField()->doubleValue();
    type(centre()->textField(), shown);
    f.settle();
    EXPECT_DOUBLE_EQ(e->end(), 10);
    EXPECT_DOUBLE_EQ(n->start(), 9);
    EXPECT_FALSE(f.undo().canUndo());

    // Heard through the layer's chain: N's unfaded part is what it was, and
    // is the source itself (N plays the file's own times).
    const double rate = 44100;
    const QByteArray before = renderThroughChain(f, f.stereo, 14);
    ASSERT_EQ(before.size(), qsizetype(14 * rate) * 2);
    type(length()->textField(), 1.6);
    EXPECT_DOUBLE_EQ(centre()->textField()->doubleValue(), shown);
    EXPECT_DOUBLE_EQ(e->endFadeLength(), 1.6);
    EXPECT_DOUBLE_EQ(n->startFadeLength(), 1.6);
    const QByteArray after = renderThroughChain(f, f.stereo, 14);
    ASSERT_EQ(after.size(), before.size());
    const QByteArray source = firstChannelSamples(SoxFiles::path(QStringLiteral("s44")));
    // N's unfaded part, from the later end of both fades to N's end.
    const qsizetype from = qsizetype(std::ceil(std::max(e->end(), n->start() + n->startFadeLength()) * rate)) + 1;
    const qsizetype to = qsizetype(n->end() * rate) - 1;
    ASSERT_LT(from, to);
    ASSERT_GE(source.size(), to * 2);
    EXPECT_TRUE(after.mid(from * 2, (to - from) * 2) == before.mid(from * 2, (to - from) * 2));
    EXPECT_TRUE(after.mid(from * 2, (to - from) * 2) == source.mid(from * 2, (to - from) * 2));
    // Both edits play the file's own times, so their linear crossfade, now
    // over one span, adds back up to the file.
    const auto* heard = reinterpret_cast<const qint16*>(after.constData());
    const auto* file = reinterpret_cast<const qint16*>(source.constData());
    int worst = 0;
    for (qsizetype i = 0; i < to; ++i)
        worst = std::max(worst, std::abs(int(heard[i]) - int(file[i])));
    EXPECT_LE(worst, 2);
}

TEST(SmartEditsBarCells, AssetPopupOffersChannelsOfTheSameRate)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.showAllColumns();
    const EditRef l48 = f.add(f.left(), 20, 1, 0, f.key("s48", 0));
    const EditRef l = f.add(f.left(), 1, 2, 0.5);
    const EditRef r = f.add(f.right(), 1, 2, 0.5);
    f.settle();
    auto items = [&](const EditRef& edit) {
        QStringList list;
        QComboBox* popup = f.cell<SmartEditsBarTableCellView_asset>(f.rowOf(edit), "asset")->popup();
        for (int i = 0; i < popup->count(); ++i)
            list.append(popup->itemText(i));
        return list;
    };
    // 48 kHz: the 48 kHz assets only, mono by name, stereo by channel.
    const QString m48 = f.assets["m48"]->name();
    const QString s48 = f.assets["s48"]->name();
    EXPECT_EQ(items(l48), (QStringList{m48, s48 + " (L)", s48 + " (R)"}));
    auto* cell = f.cell<SmartEditsBarTableCellView_asset>(f.rowOf(l48), "asset");
    EXPECT_EQ(cell->popup()->currentText(), s48 + " (L)");
    // An unknown key offers nothing.
    l48->setAssetKey("nowhere");
    EXPECT_EQ(cell->popup()->count(), 0);
    // A renamed asset is listed anew.
    f.assets["m44"]->setName("Voice");
    EXPECT_TRUE(items(l).contains("Voice"));

    // Edit-all, channel 0 of another stereo asset: the twin on channel 1
    // takes channel 1 of it, and both take its asset start.
    f.bar->setEditAllChannels(true);
    auto* asset = f.cell<SmartEditsBarTableCellView_asset>(f.rowOf(l), "asset");
    const QString t44 = f.assets["t44"]->name();
    int index = asset->popup()->findText(t44 + " (L)");
    ASSERT_GE(index, 0);
    asset->popup()->setCurrentIndex(index);
    emit asset->popup()->activated(index);
    EXPECT_EQ(l->assetKey(), f.key("t44", 0));
    EXPECT_EQ(r->assetKey(), f.key("t44", 1));
    EXPECT_EQ(l->assetStart(), 0);
    EXPECT_EQ(r->assetStart(), 0);
    // Channel 1 for the row on channel 0: the row alone.
    index = asset->popup()->findText(f.assets["s44"]->name() + " (R)");
    ASSERT_GE(index, 0);
    asset->popup()->setCurrentIndex(index);
    emit asset->popup()->activated(index);
    EXPECT_EQ(l->assetKey(), f.key("s44", 1));
    EXPECT_EQ(r->assetKey(), f.key("t44", 1));
}

namespace {

bool near(QColor a, QColor b, int levels = 2)
{
    return std::abs(a.red() - b.red()) <= levels && std::abs(a.green() - b.green()) <= levels
           && std::abs(a.blue() - b.blue()) <= levels;
}

}  // namespace

TEST(SmartEditsBar, PixelsOfRowsHeaderImagesAndBoxes)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    for (int i = 0; i < 4; ++i)
        f.add(f.left(), i * 3, 2);
    f.settle();
    f.bar->setColumnHidden(false, "locked");
    f.table().selectRowIndexes(IndexSet{0, 2}, false);
    f.left()->editAt(1)->setEnabled(false);
    QCoreApplication::processEvents();

    // Rows every 19 points: the selection fills rows 0 and 2 only, seen in
    // the margin of the enabled cell beside its box.
    const QImage rows = f.table().viewport()->grab().toImage();
    const int x = f.bar->header()->columnRect("enabled").left() + 1;
    const QColor selected = f.table().palette().color(QPalette::Highlight).lighter(150);
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        for (int y : {row * 19 + 1, row * 19 + 17})
            EXPECT_EQ(near(rows.pixelColor(x, y), selected), row % 2 == 0) << y;
    }

    // The header's padlock sits in the middle of its column, in the ink.
    const QImage header = f.bar->header()->grab().toImage();
    const QRect locked = f.bar->header()->columnRect("locked");
    EXPECT_TRUE(near(header.pixelColor(locked.center().x(), 11), QColor(51, 51, 51)));
    EXPECT_FALSE(near(header.pixelColor(locked.left() + 2, 11), QColor(51, 51, 51)));

    // A checked box draws as a checked box of the style; an unchecked one differs.
    auto* on = f.cell<SmartEditsBarButtonTableCellView>(0, "enabled")->button();
    auto* off = f.cell<SmartEditsBarButtonTableCellView>(1, "enabled")->button();
    ASSERT_TRUE(on->isChecked());
    ASSERT_FALSE(off->isChecked());
    QCheckBox reference;
    reference.resize(on->size());
    reference.setChecked(true);
    const QImage expected = reference.grab().toImage();
    const QImage drawn = on->grab().toImage();
    ASSERT_EQ(expected.size(), drawn.size());
    qsizetype differing = 0;
    for (int py = 0; py < drawn.height(); ++py)
        for (int px = 0; px < drawn.width(); ++px)
            differing += !near(drawn.pixelColor(px, py), expected.pixelColor(px, py));
    EXPECT_EQ(differing, 0);
    EXPECT_NE(off->grab().toImage(), drawn);
}

// Counts paint events per row of the table.
class RowPaints final : public QObject {
public:
    explicit RowPaints(RowTableView& table)
    {
        table.enumerateAvailableRowViews([&](QWidget* view, int row) {
            for (QWidget* child : view->findChildren<QWidget*>()) {
                rowOf[child] = row;
                child->installEventFilter(this);
            }
        });
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++counts[rowOf.value(watched, -1)];
        return false;
    }
    QHash<QObject*, int> rowOf;
    QHash<int, int> counts;
};

TEST(SmartEditsBar, RowsThatOnlyMoveDrawTheirCellsFromAPicture)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    QList<EditRef> edits;
    for (int i = 0; i < 5; ++i)
        edits.append(f.add(f.left(), i * 3, 1));
    f.settle();
    // Drawn unchanged a few times, every row keeps a picture.
    QWidget* viewport = f.table().viewport();
    auto pictured = [&] {
        const auto effects = viewport->findChildren<SnapshotEffect*>();
        return !effects.isEmpty()
               && std::all_of(effects.begin(), effects.end(), [](auto* effect) { return effect->hasSnapshot(); });
    };
    for (int i = 0; i < 10 && !pictured(); ++i)
        viewport->repaint();
    ASSERT_TRUE(pictured());

    // The last edit moves to the second row, overlapping nothing: its row
    // is drawn anew, the rows it passed only move.
    RowPaints paints(f.table());
    const int moved = f.table().rowForView(f.bar->rowView(4));
    edits[4]->setLocation(1.5);
    f.settle();
    ASSERT_EQ(f.rows(), (QList<double>{0, 1.5, 3, 6, 9}));
    viewport->repaint();
    EXPECT_GT(paints.counts.value(moved), 0);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(paints.counts.value(row), 0) << row;

    // As the cells draw themselves.
    const QImage drawn = viewport->grab().toImage();
    for (auto* effect : viewport->findChildren<SnapshotEffect*>())
        effect->setEnabled(false);
    EXPECT_EQ(viewport->grab().toImage(), drawn);
}

TEST(SmartEditsBar, ImportEndsWhileAssetCellsShowAndTheTableScrolls)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.bar->setColumnHidden(false, "asset");
    for (int i = 0; i < 60; ++i)
        f.add(f.left(), i * 2, 1);
    f.settle();
    const qsizetype before = f.document->countOfAssets();
    f.document->importItems({QUrl::fromLocalFile(SoxFiles::path("s44"))}, {});
    // Scroll while the job runs on its thread and the asset appears.
    int step = 0;
    EXPECT_TRUE(waitUntil([&] {
        f.table().verticalScrollBar()->setValue((step++ % 20) * 40);
        if (f.document->countOfAssets() <= before)
            return false;
        for (const auto& asset : f.document->assets())
            if (asset->operation())
                return false;
        return true;
    }, 60000));
    f.table().verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    // The new asset is offered in the rows in sight.
    auto* cell = f.cell<SmartEditsBarTableCellView_asset>(0, "asset");
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->popup()->count(), 2 + 2 + 1 + 2);
}

// With "show in waveform" on, every click that changes the row selection
// shows the row's edit in the waveform bar's view, zooming out when it does
// not fit, whether the click lands on a cell's field or beside its control.
// The clicks go through the window as the window system delivers them; the
// span is the one the waveform bar draws.
TEST(SmartEditsBar, ClicksOnRowsShowTheirEditsInTheWaveform)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    auto* waveform = dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
    ASSERT_TRUE(waveform);
    const EditRef early = f.add(f.left(), 0, 5);
    const EditRef middle = f.add(f.left(), 10, 12);
    const EditRef late = f.add(f.left(), 40, 1);
    f.settle();
    f.workspace->setWaveformDisplayLength(3);
    f.workspace->setWaveformDisplayLocation(0);
    UserDefaults::standard().setValue("SmartEditsBar_revealOnClick", true);
    QWidget* top = f.window->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    QCoreApplication::processEvents();

    const auto shown = [&] {
        const double width = waveform->horizontalRulerLayer()->frame().width();
        return std::pair{waveform->locationForPosition(0), waveform->locationForPosition(width)};
    };
    // Beside a cell's control, on the cell itself: a point of the cell no
    // child covers.
    const auto besideControl = [](QWidget* cell) {
        for (int x = 1; x < cell->width(); ++x)
            if (cell->childAt(x, cell->height() / 2) == nullptr)
                return QPoint(x, cell->height() / 2);
        return QPoint(-1, -1);
    };
    enum class On { Field, BesideControl };
    const struct {
        EditRef edit;
        const char* column;
        On on;
    } clicks[] = {{early, "location", On::Field},   {middle, "enabled", On::BesideControl},
                  {late, "enabled", On::BesideControl}, {early, "enabled", On::BesideControl},
                  {middle, "length", On::Field}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(QStringLiteral("%1-%2 s on %3").arg(c.edit->start()).arg(c.edit->end()).arg(c.column).toStdString());
        const int row = f.rowOf(c.edit);
        ASSERT_GE(row, 0);
        f.table().scrollRowToVisible(row);
        QWidget* cell = f.bar->cell(row, QString::fromLatin1(c.column));
        ASSERT_TRUE(cell && cell->isVisible());
        QWidget* target = cell;
        QPoint at = besideControl(cell);
        if (c.on == On::Field) {
            target = cell->findChild<QLineEdit*>();
            ASSERT_TRUE(target);
            at = target->rect().center();
        }
        ASSERT_GE(at.x(), 0);
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, target->mapTo(top, at));
        QCoreApplication::processEvents();
        EXPECT_TRUE(f.table().isRowSelected(row));
        const auto [from, to] = shown();
        // A pixel's worth of rounding to the view's points.
        const double slack = (to - from) / 100;
        EXPECT_LE(from, c.edit->start() + slack) << from << "-" << to;
        EXPECT_GE(to, c.edit->end() - slack) << from << "-" << to;
        // Centred on the edit.
        EXPECT_NEAR((from + to) / 2, std::max((c.edit->start() + c.edit->end()) / 2, (to - from) / 2), slack);
    }
    UserDefaults::standard().removeValue("SmartEditsBar_revealOnClick");
}

// Collapsed by the View menu's command, the bar's content is neither laid
// out nor painted while the window resizes; expanded again, it is laid out
// to the new width with its rows, scroll positions and selection as before.
TEST(SmartEditsBar, CollapsedContentSitsOutResizesAndComesBackAsItWas)
{
    SmartFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    for (int i = 0; i < 40; ++i)
        f.add(f.left(), i * 3, 2);
    f.settle();
    QWidget* top = f.window->window();
    top->resize(700, 700);
    QCoreApplication::processEvents();
    QScrollArea* columns = nullptr;
    for (auto* area : f.bar->contentView()->findChildren<QScrollArea*>())
        if (area->widget() && area->widget()->isAncestorOf(&f.table()))
            columns = area;
    ASSERT_TRUE(columns);
    QScrollBar* sideways = columns->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 40);
    sideways->setValue(40);
    f.table().verticalScrollBar()->setValue(5 * 19);
    f.table().selectRowIndexes(IndexSet{6, 7}, false);
    QCoreApplication::processEvents();
    QAbstractScrollArea* strip = f.bar->playbackHead()->scrollView();
    ASSERT_EQ(strip->verticalScrollBar()->value(), 5 * 19);

    const auto toggle = [&] {
        ActionSender sender;
        sender.representedObject = QStringLiteral("SmartEditsBar");
        f.window->performAction(QStringLiteral("toggleContentBar:"), sender);
    };
    toggle();
    ASSERT_FALSE(f.bar->isExpanded());
    EXPECT_TRUE(waitUntil([&] { return f.bar->barView()->height() == int(Bar::TitleHeight); }));
    QCoreApplication::processEvents();

    struct Counter final : QObject {
        int events = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            const auto type = event->type();
            events += type == QEvent::Paint || type == QEvent::Resize || type == QEvent::LayoutRequest;
            return false;
        }
    } counter;
    for (QWidget* widget : std::initializer_list<QWidget*>{columns, sideways, columns->viewport(), f.table().viewport()})
        widget->installEventFilter(&counter);
    for (int width : {1100, 800, 1000}) {
        top->resize(width, 700);
        QCoreApplication::processEvents();
        top->repaint();
    }
    EXPECT_EQ(counter.events, 0);

    toggle();
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.bar->isExpanded());
    EXPECT_TRUE(f.table().viewport()->isVisible());
    EXPECT_GT(counter.events, 0);
    EXPECT_EQ(columns->width(), f.bar->contentView()->width() - strip->width());
    EXPECT_EQ(sideways->value(), 40);
    EXPECT_EQ(f.table().verticalScrollBar()->value(), 5 * 19);
    EXPECT_EQ(strip->verticalScrollBar()->value(), 5 * 19);
    EXPECT_EQ(f.table().selectedRowIndexes(), (IndexSet{6, 7}));
    // Its rows in sight are there and drawn: the selected ones filled.
    ASSERT_TRUE(f.bar->rowView(6) && f.bar->rowView(6)->isVisible());
    const QImage rows = f.table().viewport()->grab().toImage();
    const QColor selected = f.table().palette().color(QPalette::Highlight).lighter(150);
    const int x = f.bar->header()->columnRect("enabled").left() + 1;
    EXPECT_TRUE(near(rows.pixelColor(x, f.table().rectOfRow(6).top() + 1), selected));
    EXPECT_FALSE(near(rows.pixelColor(x, f.table().rectOfRow(8).top() + 1), selected));
}

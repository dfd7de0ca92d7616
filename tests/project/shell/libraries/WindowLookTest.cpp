// The program's document window as a user reads it: a palette switched
// while the window is open reaches every row (its second line too), strip
// and check box with text and controls that keep their contrast; rows and pop-ups hold the lines of
// a font far deeper than the usual ones; long texts end in an ellipsis or
// fit.

#include "platform/ui/ElidingTextField.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/QBLLabel.h"
#include "platform/ui/RowTableView.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/bars/SmartEditsBar.h"
#include "project/bars/SmartEditsBarCells.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/jobs/Render.h"
#include "project/document/Workspace.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/AssetLibraryCellView.h"
#include "project/panes/LabelsPane.h"
#include "project/panes/LibraryPane.h"
#include "project/panes/MetadataPane.h"
#include "project/panes/PaneRowCell.h"
#include "project/panes/RendersPane.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/render/RenderFormatPane.h"
#include "project/shell/libraries/LibraryCellViews.h"
#include "project/render/RenderPanel.h"
#include "project/window/ContentArea.h"
#include "project/window/DetailsArea.h"
#include "project/window/Panes.h"
#include "project/window/SourcesArea.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformLabel.h"
#include "project/waveform/WaveformPlaybackBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/WindowController.h"
#include "tests/support/ScopedApplicationFont.h"
#include "tests/support/ScopedPalette.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

#include "../interface/ShellTestSupport.h"

namespace {

// An untitled document of the running program, its window made at the
// application's font of the moment, with a layer holding one edit and a
// label, one asset and one render; closed at the end.
struct LookDocument {
    // Rows added to the open window fade in, and a grab during the fade
    // reads them translucent: the look is read at rest.
    const ScopedDurations instant{true};
    std::shared_ptr<Document> document;
    WindowController* window = nullptr;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;

    LookDocument()
    {
        launchOnce();
        document = std::dynamic_pointer_cast<Document>(QBLApplication::instance()->delegate()->openUntitledDocument());
        if (!document)
            return;
        window = dynamic_cast<WindowController*>(document->windowControllers().first().get());
        window->resize(1200, 800);
        const auto workspace = document->currentWorkspace();
        QString key;
        assets->addAssetData(QByteArray(int(sizeof(float)) * 8000 * 4, 0), 8000, &key);
        layer = Layer::layer();
        layer->setName(QStringLiteral("Voice"));
        layer->arrangement()->setAssetController(assets);
        layer->insertChannels({Channel::channel()}, IndexSet(0));
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(4);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(workspace->countOfLayers())));
        workspace->setCurrentLayer(layer);
        auto label = Label::labelWithProperties({{"type", "marker"}, {"location", 1.0}});
        label->setValueForUndefinedKey(QStringLiteral("Journey"), QStringLiteral("name"));
        layer->insertLabels({label}, IndexSet(0));

        auto asset = Asset::asset();
        asset->setName(QStringLiteral("Journey gypsy"));
        auto channel = Channel::channel();
        auto assetEdit = Edit::edit();
        assetEdit->setAssetKey(key);
        assetEdit->setLength(4);
        channel->insertEdits({assetEdit}, IndexSet(0));
        asset->insertChannels({channel}, IndexSet(0));
        document->insertAssets({asset}, IndexSet(0));

        auto render = Render::render();
        render->setProperties({{"name", "Journey gypsy (mix)"},
                               {"filename", "R"},
                               {"renderFilenames", QStringList{"R.wav"}},
                               {"instructions", QVariantMap{{"format", "WAVE File"}, {"sampleRate", 44100.0}}},
                               {"success", true}});
        workspace->insertRecords(WorkspaceRecord::Kind::Render, {render}, IndexSet(0));
        window->show();
        processEventsFor(0);
    }
    ~LookDocument()
    {
        if (document)
            document->close();
        processEventsFor(0);
    }
    RowTableView* assetTable() const
    {
        auto* libraries = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
        if (!libraries)
            return nullptr;
        libraries->setCurrentLibraryIdentifier(QStringLiteral("asset"));
        processEventsFor(0);
        auto* library = dynamic_cast<AssetLibrary*>(libraries->libraryForIdentifier(QStringLiteral("asset")));
        return library ? library->view()->findChild<RowTableView*>() : nullptr;
    }
    // The details pane shown, and its list.
    RowTableView* paneTable(const QString& identifier) const
    {
        window->detailsArea()->setCurrentPaneIdentifier(identifier);
        processEventsFor(0);
        DetailsPane* pane = window->detailsArea()->paneForIdentifier(identifier);
        return pane ? pane->view()->findChild<RowTableView*>() : nullptr;
    }
    QWidget* controlBar(const QString& identifier) const
    {
        window->detailsArea()->setCurrentPaneIdentifier(identifier);
        processEventsFor(0);
        DetailsPane* pane = window->detailsArea()->paneForIdentifier(identifier);
        return pane ? pane->view()->findChild<DetailsAreaControlBarView*>() : nullptr;
    }
};

QPalette darkPalette()
{
    QPalette palette;
    for (const auto& [role, grey] : std::initializer_list<std::pair<QPalette::ColorRole, int>>{
             {QPalette::Window, 56}, {QPalette::WindowText, 235}, {QPalette::Base, 42}, {QPalette::AlternateBase, 50},
             {QPalette::Text, 235}, {QPalette::Button, 60}, {QPalette::ButtonText, 235}, {QPalette::Mid, 90},
             {QPalette::Light, 70}, {QPalette::Dark, 20}})
        palette.setColor(role, QColor(grey, grey, grey));
    palette.setColor(QPalette::Highlight, QColor(47, 101, 202));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// The most contrasting colour in `area` of `image` against `ground`.
double inkContrast(const QImage& image, const QRect& area, const QColor& ground)
{
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y))
                best = std::max(best, PaletteColors::contrastRatio(image.pixelColor(x, y), ground));
    return best;
}

// A widget's device-independent rectangle in an image grabbed of `from`.
QRect pixels(const QImage& image, const QRect& rect)
{
    const qreal ratio = image.devicePixelRatio();
    return QRect(QPoint(int(rect.left() * ratio), int(rect.top() * ratio)),
                 QPoint(int((rect.right() + 1) * ratio) - 1, int((rect.bottom() + 1) * ratio) - 1));
}

// Every shown text of `row` stands whole: its widget as high as its font's
// line (less the blank pixel below the usual fonts' descent, which the
// designed rows leave out) and inside the row.
void expectTextsHeld(const QWidget& row, const std::string& what)
{
    int texts = 0;
    for (QWidget* text : row.findChildren<QWidget*>()) {
        QString shown;
        if (auto* field = qobject_cast<QLineEdit*>(text))
            shown = field->text();
        else if (auto* label = qobject_cast<QLabel*>(text))
            shown = label->text();
        else if (auto* drawn = dynamic_cast<QBLLabel*>(text))
            shown = drawn->text();
        if (text->isHidden() || shown.isEmpty())
            continue;
        ++texts;
        const std::string name = what + " " + text->metaObject()->className();
        EXPECT_GE(text->height(), QFontMetrics(text->font()).height() - 1) << name;
        EXPECT_TRUE(row.rect().contains(text->geometry())) << name << " " << text->y() << "+" << text->height()
                                                          << " in a row of " << row.height();
    }
    EXPECT_GE(texts, 2) << what;
}

// For a look by eye: the widget as drawn, into SONAVEL_LOOK_SHOTS.
void shot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("SONAVEL_LOOK_SHOTS");
    if (!folder.isEmpty())
        widget.grab().save(QStringLiteral("%1/%2@%3.png").arg(folder, name, qEnvironmentVariable("QT_SCALE_FACTOR", "1")));
}

}  // namespace

TEST(WindowLook, APaletteSwitchedWithTheWindowOpenReachesRowsStripsAndCheckBoxes)
{
    LookDocument d;
    ASSERT_TRUE(d.window);
    const auto panel = std::dynamic_pointer_cast<RenderPanel>(d.window->beginRenderSheet(d.document->currentWorkspace()));
    ASSERT_TRUE(panel);
    processEventsFor(0);
    const QPalette light = QApplication::palette();
    ScopedPalette restore(light);
    for (const auto& [name, palette] : {std::pair{"dark", darkPalette()}, std::pair{"light", light}}) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        processEventsFor(0);
        const QColor text = palette.color(QPalette::Text);
        const QColor base = palette.color(QPalette::Base);
        ASSERT_GE(PaletteColors::contrastRatio(text, base), 4.5);

        // The labels pane's names.
        RowTableView* labels = d.paneTable(QStringLiteral("labels"));
        ASSERT_TRUE(labels);
        ASSERT_EQ(labels->numberOfRows(), 1);
        auto* labelRow = dynamic_cast<LabelsPaneTableCellView*>(labels->viewAtRow(0, true));
        ASSERT_TRUE(labelRow);
        EXPECT_EQ(labelRow->textField()->palette().color(QPalette::Text), text);

        // The asset's name and its icon, read off the row as drawn.
        RowTableView* assets = d.assetTable();
        ASSERT_TRUE(assets);
        auto* assetRow = dynamic_cast<AssetLibraryCellView*>(assets->viewAtRow(0, true));
        ASSERT_TRUE(assetRow);
        EXPECT_EQ(assetRow->textField()->palette().color(QPalette::Text), text);
        const QImage assetImage = assetRow->grab().toImage();
        const QColor ground = assetImage.pixelColor(1, 1);
        EXPECT_GE(PaletteColors::contrastRatio(text, ground), 4.5);
        EXPECT_GE(inkContrast(assetImage, pixels(assetImage, assetRow->imageView()->geometry()), ground), 4.5);

        // Each row's second line reads on the row's ground as drawn: the
        // asset's format, the render's details, the label's time.
        RowTableView* renders = d.paneTable(QStringLiteral("renders"));
        ASSERT_TRUE(renders);
        auto* renderRow = dynamic_cast<RendersPaneTableCellView*>(renders->viewAtRow(0, true));
        ASSERT_TRUE(renderRow);
        labelRow = dynamic_cast<LabelsPaneTableCellView*>(d.paneTable(QStringLiteral("labels"))->viewAtRow(0, true));
        ASSERT_TRUE(labelRow);
        const std::initializer_list<std::tuple<const char*, QWidget*, QWidget*, QColor>> secondLines{
            {"asset", assetRow, assetRow->detailsTextField(), assetRow->detailsTextField()->textColor()},
            {"render", renderRow, renderRow->detailsTextField(), renderRow->detailsTextField()->textColor()},
            {"label", labelRow, labelRow->detailsTextField(),
             labelRow->detailsTextField()->palette().color(QPalette::WindowText)}};
        for (const auto& [what, row, line, colour] : secondLines) {
            SCOPED_TRACE(what);
            ASSERT_FALSE(line->isHidden());
            const QImage image = row->grab().toImage();
            const QColor rowGround = image.pixelColor(1, 1);
            EXPECT_GE(PaletteColors::contrastRatio(colour, rowGround), 4.5)
                << colour.name().toStdString() << " on " << rowGround.name().toStdString();
            EXPECT_GE(inkContrast(image, pixels(image, line->geometry()), rowGround), 4.5);
        }
        // Selected, on the selection's colour: as readable as the
        // palette's own selected text allows.
        const QColor selection = palette.color(QPalette::Highlight);
        EXPECT_GE(PaletteColors::contrastRatio(PaneRowCell::detailsColor(1, palette), selection),
                  std::min(4.5, PaletteColors::contrastRatio(palette.color(QPalette::HighlightedText), selection)));

        // The panes' control strips take the palette's lightness, and their
        // text reads on them.
        for (const char* pane : {"labels", "metadata", "renders"}) {
            QWidget* bar = d.controlBar(QString::fromLatin1(pane));
            ASSERT_TRUE(bar) << pane;
            const QImage strip = bar->grab().toImage();
            shot(*bar, QStringLiteral("strip-%1-%2").arg(pane, name));
            for (const QPoint at : {QPoint(1, 2), QPoint(1, bar->height() / 2), QPoint(1, bar->height() - 3)}) {
                const QColor colour = strip.pixelColor(pixels(strip, QRect(at, QSize(1, 1))).topLeft());
                EXPECT_EQ(colour.lightness() < 128, PaletteColors::isDark(palette)) << pane;
                EXPECT_GE(PaletteColors::contrastRatio(palette.color(QPalette::WindowText), colour), 4.5) << pane;
            }
        }

        // An empty check box of the render sheet's format list shows on the
        // list's ground.
        auto* formats = static_cast<RenderFormatPane*>(panel->pane(QStringLiteral("RenderFormatPane")));
        ASSERT_TRUE(formats);
        QListWidget* list = formats->table();
        QListWidgetItem* unticked = nullptr;
        for (int i = 0; i < list->count() && !unticked; ++i)
            if (list->item(i)->checkState() == Qt::Unchecked && !list->item(i)->isSelected())
                unticked = list->item(i);
        ASSERT_TRUE(unticked);
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.rect = list->visualItemRect(unticked);
        option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = unticked->text();
        option.checkState = Qt::Unchecked;
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        ASSERT_FALSE(box.isEmpty());
        const QImage listImage = list->viewport()->grab().toImage();
        const QColor listGround = listImage.pixelColor(pixels(listImage, QRect(option.rect.right() - 2, option.rect.center().y(), 1, 1)).topLeft());
        EXPECT_EQ(listGround, base);
        // Its left edge, top to bottom.
        EXPECT_GE(inkContrast(listImage, pixels(listImage, QRect(box.left(), box.top() + 2, 1, box.height() - 4)), base), 4.5);
        shot(*d.window, QStringLiteral("window-%1").arg(name));
        shot(*panel->sheet(), QStringLiteral("sheet-%1").arg(name));
    }
    panel->cancel();
}

TEST(WindowLook, RowsAndPopUpsHoldTheLinesOfADeepFont)
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(SONAVEL_SOURCE_DIR "/tests/data/fonts/SonavelDeep.ttf"));
    ASSERT_GE(id, 0);
    QFont deep = QApplication::font();
    deep.setFamilies(QFontDatabase::applicationFontFamilies(id));
    // Its line is far deeper than the usual fonts' at the same size.
    ASSERT_GT(QFontMetrics(deep).height(), QFontMetrics(QApplication::font()).height() * 5 / 4);
    ScopedApplicationFont font(deep);
    LookDocument d;
    ASSERT_TRUE(d.window);

    RowTableView* assets = d.assetTable();
    ASSERT_TRUE(assets);
    QWidget* assetRow = assets->viewAtRow(0, true);
    ASSERT_TRUE(assetRow);
    EXPECT_GT(assetRow->height(), AssetLibrary::RowHeight);
    expectTextsHeld(*assetRow, "asset row");

    RowTableView* renders = d.paneTable(QStringLiteral("renders"));
    ASSERT_TRUE(renders);
    ASSERT_EQ(renders->numberOfRows(), 1);
    QWidget* renderRow = renders->viewAtRow(0, true);
    ASSERT_TRUE(renderRow);
    expectTextsHeld(*renderRow, "render row");

    auto* smartEdits = dynamic_cast<SmartEditsBar*>(d.window->contentArea()->barForClassName(QStringLiteral("SmartEditsBar")));
    ASSERT_TRUE(smartEdits);
    smartEdits->setExpanded(true);
    processEventsFor(0);
    RowTableView* table = smartEdits->table();
    ASSERT_EQ(table->numberOfRows(), 1);
    auto* row = dynamic_cast<SmartEditsBarRowView*>(table->viewAtRow(0, true));
    ASSERT_TRUE(row);
    auto* cell = dynamic_cast<SmartEditsBarTableCellView_asset*>(row->cell(QStringLiteral("asset")));
    ASSERT_TRUE(cell);
    QComboBox* popup = cell->popup();
    QStyleOptionComboBox option;
    option.initFrom(popup);
    option.editable = false;
    option.currentText = popup->currentText();
    option.subControls = QStyle::SC_All;
    const QRect field = popup->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, popup);
    // As much of the line as the designed rows show of the usual fonts'.
    EXPECT_GE(field.height(), QFontMetrics(popup->font()).height() - 2);
    EXPECT_TRUE(row->rect().contains(popup->geometry().translated(cell->pos()))) << popup->height() << " in " << row->height();
    shot(*d.window, QStringLiteral("window-deep-font"));
}

// The playhead rests at the start, its grip over a flag there: the flag
// stands over the grip, reads as it does with the playhead elsewhere and
// takes the double-click that opens its popover.
TEST(WindowLook, AFlagAtTheStartStandsOverTheRestingPlayheadsGrip)
{
    LookDocument d;
    ASSERT_TRUE(d.window);
    auto start = Label::labelWithProperties({{"type", "marker"}, {"location", 0.0}});
    start->setValueForUndefinedKey(QStringLiteral("Start"), QStringLiteral("name"));
    d.layer->insertLabels({start}, IndexSet(0));
    const auto workspace = d.document->currentWorkspace();
    workspace->setWaveformDisplayLocation(0);
    workspace->setWaveformDisplayLength(4);
    auto* bar = dynamic_cast<WaveformBar*>(d.window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
    ASSERT_TRUE(bar);
    processEventsFor(0);
    WaveformLabel* flag = bar->labelLayerFor(start.get(), QStringLiteral("location"));
    ASSERT_TRUE(flag);
    LayerHostWidget* view = bar->waveformView();
    GraphicsLayer* root = view->rootLayer().get();
    WaveformPlaybackBar* playhead = bar->playbackBar();
    ASSERT_FALSE(playhead->isHidden());
    const QRectF head = flag->headLayer()->convertRectToLayer(flag->headLayer()->bounds(), root);
    const QRectF grip = playhead->headLayer()->convertRectToLayer(playhead->headLayer()->bounds(), root);
    const QRectF shared = head.intersected(grip);
    ASSERT_FALSE(shared.isEmpty());

    const auto drawn = [&] {
        const QImage image = view->grab().toImage();
        const QRectF widget(view->widgetPointFromLayer(head.topLeft()), view->widgetPointFromLayer(head.bottomRight()));
        return image.copy(pixels(image, widget.normalized().toAlignedRect().adjusted(0, 0, -1, -1)));
    };
    const QImage atStart = drawn();
    auto stream = std::dynamic_pointer_cast<Stream>(d.document->stream());
    ASSERT_TRUE(stream);
    stream->setLocation(2);
    processEventsFor(0);
    const QImage away = drawn();
    stream->setLocation(0);
    processEventsFor(0);
    ASSERT_EQ(atStart.size(), away.size());
    // The flag's own pixels (its full colour; its antialiased edges take
    // what lies under them) as drawn with the playhead away.
    int flagPixels = 0;
    int kept = 0;
    for (int y = 0; y < away.height(); ++y)
        for (int x = 0; x < away.width(); ++x) {
            const QColor colour = away.pixelColor(x, y);
            if (colour.hsvSaturation() < 200 || colour.value() < 128)
                continue;
            ++flagPixels;
            kept += atStart.pixel(x, y) == away.pixel(x, y);
        }
    shot(*view, QStringLiteral("flag-at-start"));
    ASSERT_GT(flagPixels, 10);
    // Where the flag's pixels fall on its own line, the playhead's line
    // beside it may tint them; under the grip it would hide nearly all.
    EXPECT_GE(kept * 3, flagPixels * 2) << kept << " of " << flagPixels;

    // A press on the flag where the grip lies under it is the flag's.
    const QPointF within(shared.right() - 2, shared.center().y());
    EXPECT_EQ(root->hitTest(within), flag);
}

// Texts too long for their place end in an ellipsis; texts a larger font
// widens get the room: at 13 points the metadata pane's filter, the render
// sheet's Create Custom Action button and its format list.
TEST(WindowLook, LongTextsEndInAnEllipsisOrGetTheirRoom)
{
    {
        LookDocument d;
        ASSERT_TRUE(d.window);
        auto* libraries = dynamic_cast<LibraryPane*>(d.window->sourcesArea()->libraryPane());
        ASSERT_TRUE(libraries);
        libraries->setCurrentLibraryIdentifier(QStringLiteral("effect"));
        processEventsFor(0);
        auto* table = libraries->libraryForIdentifier(QStringLiteral("effect"))->view()->findChild<RowTableView*>();
        ASSERT_TRUE(table);
        EffectLibraryCellView* row = nullptr;
        for (int i = 0; i < table->numberOfRows() && !row; ++i)
            row = dynamic_cast<EffectLibraryCellView*>(table->viewAtRow(i, true));
        ASSERT_TRUE(row);
        auto* name = dynamic_cast<ElidingTextField*>(row->textField());
        ASSERT_TRUE(name);
        const QString plugin = QStringLiteral("Allpass delay line, cubic spline interpolation, feedback and gain");
        name->setText(plugin);
        const QString shown = name->shownText();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(plugin.startsWith(shown.chopped(1)));
        EXPECT_LE(name->fontMetrics().horizontalAdvance(shown), name->textRect().width());
    }
    ScopedApplicationFont font(13);
    LookDocument d;
    ASSERT_TRUE(d.window);
    {
        // The metadata pane's filter reads whole where its strip has room.
        auto* metadata = dynamic_cast<MetadataPane*>(d.window->detailsArea()->paneForIdentifier(QStringLiteral("metadata")));
        ASSERT_TRUE(metadata);
        d.window->detailsArea()->setCurrentPaneIdentifier(QStringLiteral("metadata"));
        processEventsFor(0);
        auto* filter = dynamic_cast<PopUpButton*>(metadata->formatPopup());
        ASSERT_TRUE(filter);
        ASSERT_TRUE(filter->isVisible());
        ASSERT_EQ(filter->currentText(), "All Items");
        const int free = metadata->clearButton()->x() - (filter->x() + filter->width());
        const QString shown = filter->shownTitle();
        EXPECT_TRUE(shown == filter->currentText() || (shown.endsWith(QChar(0x2026)) && free <= 8))
            << shown.toStdString() << " with " << free << " free";
        EXPECT_LE(filter->fontMetrics().horizontalAdvance(shown), filter->titleRect().width());
        shot(*metadata->view(), QStringLiteral("metadata-13pt"));
    }
    const auto panel = std::dynamic_pointer_cast<RenderPanel>(d.window->beginRenderSheet(d.document->currentWorkspace()));
    ASSERT_TRUE(panel);
    processEventsFor(0);
    QPushButton* custom = nullptr;
    for (QPushButton* button : panel->sheet()->findChildren<QPushButton*>())
        if (button->text() == "Create Custom Action")
            custom = button;
    ASSERT_TRUE(custom);
    EXPECT_GE(custom->width(), custom->sizeHint().width());

    auto* formats = static_cast<RenderFormatPane*>(panel->pane(QStringLiteral("RenderFormatPane")));
    ASSERT_TRUE(formats);
    // Panes out of sight are hidden and not laid out: go to the list as a user does.
    panel->next();
    processEventsFor(600);
    ASSERT_TRUE(formats->view()->isVisible());
    QListWidget* list = formats->table();
    EXPECT_GE(list->viewport()->width(), list->sizeHintForColumn(0));
    // At least as wide as its longest usual name after its check box.
    const QList<QListWidgetItem*> m4a = list->findItems(QStringLiteral("MPEG-4 Audio (M4A)"), Qt::MatchExactly);
    ASSERT_EQ(m4a.size(), 1);
    {
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.rect = list->visualItemRect(m4a.first());
        option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = m4a.first()->text();
        const QRect text = list->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list);
        EXPECT_GE(text.width(), list->fontMetrics().horizontalAdvance(option.text));
        EXPECT_LE(option.rect.right(), list->viewport()->width());
    }
    for (int i = 0; i < list->count(); ++i)
        EXPECT_GE(list->visualItemRect(list->item(i)).right() + 1, list->sizeHintForColumn(0)) << list->item(i)->text().toStdString();
    // On the last pane the custom-action button shows whole inside the
    // sheet, its text inside the button at both ends.
    for (int pane = 0; pane < 8 && custom->isHidden(); ++pane) {
        panel->next();
        processEventsFor(600);
    }
    ASSERT_TRUE(custom->isVisible());
    EXPECT_TRUE(panel->sheet()->rect().contains(QRect(custom->mapTo(panel->sheet(), QPoint(0, 0)), custom->size())));
    QStyleOptionButton option;
    option.initFrom(custom);
    option.text = custom->text();
    const QRect label = custom->style()->subElementRect(QStyle::SE_PushButtonContents, &option, custom);
    EXPECT_LE(custom->fontMetrics().horizontalAdvance(custom->text()), label.width() - 4) << label.width();
    shot(*panel->sheet(), QStringLiteral("sheet-13pt"));
    panel->cancel();
}

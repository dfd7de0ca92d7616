// The program's document window made under a larger system font (13
// points): the layers pane's and the libraries' rows grow with the font's
// metrics, so every name and key text stands whole in its row, and the
// libraries' pop-ups show their titles whole, or elided with an ellipsis
// where the pane is too narrow for them.

#include "platform/foundation/UndoManager.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/RowTableView.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/panes/LayersPane.h"
#include "project/panes/LayersTableCells.h"
#include "project/panes/LibraryController.h"
#include "project/panes/LibraryPane.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedApplicationFont.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "../interface/ShellTestSupport.h"

namespace {

// An untitled document of the running program, its window made under the
// larger font, with a layer holding an effect with an automation and one
// asset; closed at the end.
struct LargeFontDocument {
    // Declared first, so the 13-point font is in force before the constructor body opens the
    // document, and is given up last, after the destructor body has closed it. Moving it below the
    // other members would change that order.
    ScopedApplicationFont font{13};
    std::shared_ptr<Document> document;
    // Stays null when no document could be opened, so each test asserts it before touching
    // anything else.
    WindowController* window = nullptr;
    // The layer's arrangement and addAsset() share this one controller, so the sample data stored
    // by addAsset() is held where the layer's arrangement looks for it.
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;
    std::shared_ptr<Effect> effect;
    AutomationPtr automation;

    // A constructor cannot use the ASSERT macros, so a failed open just returns early with the
    // window still null and leaves the failure to the test's own check.
    LargeFontDocument()
    {
        launchOnce();
        document = std::dynamic_pointer_cast<Document>(QBLApplication::instance()->delegate()->openUntitledDocument());
        if (!document)
            return;
        window = dynamic_cast<WindowController*>(document->windowControllers().first().get());
        window->resize(1100, 760);
        const auto workspace = document->currentWorkspace();
        // Undo registration is off while the layer, effect, automation and asset go in, so the
        // set-up leaves no undo steps behind. It has to be turned on again below, before the
        // window is shown.
        workspace->undoManager()->disableUndoRegistration();
        layer = Layer::layer();
        layer->setName(QStringLiteral("Voice"));
        layer->arrangement()->setAssetController(assets);
        layer->insertChannels({Channel::channel()}, IndexSet(0));
        // The count serves as the index, so the new layer goes after those the untitled document
        // already has: with one layer present it is inserted at 1.
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(workspace->countOfLayers())));
        effect = Effect::effect();
        auto processor = std::make_shared<QBLAudioProcessor>();
        // One settable parameter, running from -1 to 1 and titled "Gain" like the automation added
        // below.
        processor->setParameters(
            {{"gain", QVariantMap{{"isSettable", true}, {"minimum", -1.0}, {"maximum", 1.0}, {"name", "Gain"}}}});
        effect->setProcessor(processor);
        effect->setName(QStringLiteral("Plain"));
        layer->insertEffects({effect}, IndexSet(0));
        automation = Automation::automation();
        automation->setName(QStringLiteral("Gain"));
        effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
        addAsset(QStringLiteral("Take"));
        workspace->undoManager()->enableUndoRegistration();
        window->show();
        // Lets the events posted by showing and resizing run, so the tests measure a window that
        // has been laid out.
        processEventsFor(0);
    }
    // The loop runs once more after the close, so whatever closing posted is handled while the
    // members, the font among them, still exist.
    ~LargeFontDocument()
    {
        if (document)
            document->close();
        processEventsFor(0);
    }
    void addAsset(const QString& name)
    {
        auto asset = Asset::asset();
        asset->setName(name);
        auto channel = Channel::channel();
        auto edit = Edit::edit();
        QString key;
        // Zero bytes for 8000 floats, 32000 bytes where a float takes four. The key comes back
        // through the pointer, so the data must be added before the edit is given its key.
        assets->addAssetData(QByteArray(int(sizeof(float)) * 8000, 0), 8000, &key);
        edit->setAssetKey(key);
        edit->setLength(1);
        channel->insertEdits({edit}, IndexSet(0));
        asset->insertChannels({channel}, IndexSet(0));
        // Appended after the assets already there, by the same count-as-index rule as the layers.
        document->insertAssets({asset}, IndexSet(IndexSet::Index(document->countOfAssets())));
    }
};

// A text line in `font` stands whole in `rect`, and `rect` in its row.
void expectHolds(const QWidget& row, const QRect& rect, const QFont& font, const std::string& what)
{
    // Only the height is compared with the font, so a name cut short in width still passes here.
    EXPECT_GE(rect.height(), QFontMetrics(font).height()) << what;
    EXPECT_TRUE(row.rect().contains(rect)) << what << " " << rect.y() << "+" << rect.height() << " in a row of "
                                          << row.height();
}

// The pop-up's title reads whole where the style draws it, or, where
// `mayElide`, ends in an ellipsis there with the whole title its tooltip.
void expectReadableTitle(const QComboBox& popup, bool mayElide, const std::string& what)
{
    // ASSERT in a helper leaves only the helper, so after a wrong kind of pop-up the calling test
    // goes on to the next title.
    const auto* button = dynamic_cast<const PopUpButton*>(&popup);
    ASSERT_TRUE(button) << what;
    const QFontMetrics metrics(popup.font());
    const QString title = popup.currentText();
    const QString shown = button->shownTitle();
    EXPECT_LE(metrics.horizontalAdvance(shown), button->titleRect().width()) << what;
    EXPECT_GE(button->titleRect().height(), metrics.height()) << what;
    // A title shown whole must have no tooltip, which also catches one left over from an elided
    // title chosen just before.
    if (shown == title) {
        EXPECT_TRUE(popup.toolTip().isEmpty()) << what;
        return;
    }
    EXPECT_TRUE(mayElide) << what << " reads " << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << what << " reads " << shown.toStdString();
    // With the ellipsis taken off, the rest must begin the full title: "Compr…" leaves "Compr",
    // which begins "Compressor". A title elided in its middle would fail.
    EXPECT_TRUE(title.startsWith(shown.chopped(1))) << what;
    EXPECT_EQ(popup.toolTip(), title) << what;
}

}  // namespace

TEST(LargerSystemFont, LayersPaneRowsHoldTheirNames)
{
    LargeFontDocument d;
    ASSERT_TRUE(d.window);
    auto* pane = dynamic_cast<LayersPane*>(d.window->sourcesArea()->layersPane());
    ASSERT_TRUE(pane);
    OutlineView* outline = pane->table();
    // The layer is expanded before the effect because the effect has no row until its parent is
    // open, and the automation none until the effect is.
    outline->expandItem(d.layer.get());
    outline->expandItem(d.effect.get());
    processEventsFor(0);
    const struct {
        const char* what;
        QObject* item;
    } rows[] = {{"master layer", d.document->currentWorkspace()->masterLayer().get()},
                {"layer", d.layer.get()},
                {"effect", d.effect.get()},
                {"automation", d.automation.get()}};
    for (const auto& row : rows) {
        const int index = outline->rowForItem(row.item);
        ASSERT_GE(index, 0) << row.what;
        auto* name = qobject_cast<LayersTableCellView*>(outline->viewAtColumn(index, QStringLiteral("column"), true));
        ASSERT_TRUE(name) << row.what;
        EXPECT_EQ(name->text().isEmpty(), false) << row.what;
        expectHolds(*name, name->textRect(), name->font(), row.what);
        // The check box is optional: a row whose "enabled" column gives no view, or one of another
        // class, passes without this check.
        if (auto* box = qobject_cast<LayersTableEnabledCellView*>(outline->viewAtColumn(index, QStringLiteral("enabled"), true))) {
            EXPECT_TRUE(box->rect().contains(box->boxRect())) << row.what;
        }
    }
}

TEST(LargerSystemFont, LibraryRowsAndPopupsHoldTheirTexts)
{
    LargeFontDocument d;
    ASSERT_TRUE(d.window);
    auto* libraries = dynamic_cast<LibraryPane*>(d.window->sourcesArea()->libraryPane());
    ASSERT_TRUE(libraries);
    // Widened as a user widens it for a larger font, every title reads
    // whole; at the least width no font fits two pop-ups with their longest
    // titles side by side, and a title that does not fit is elided.
    const struct {
        int width;
        bool mayElide;
    } widths[] = {{340, false}, {int(SourcesArea::minimumWidth()), true}};
    for (const auto& [width, mayElide] : widths) {
        d.window->setLayout({{QStringLiteral("sourcesAreaWidth"), width}});
        processEventsFor(0);
        // Two points of slack are allowed, but a pane that did not take the width stops the test,
        // since the checks below would be measuring some other width.
        ASSERT_NEAR(d.window->sourcesArea()->view()->width(), width, 2);
        for (const QString& identifier : LibraryPane::identifiers()) {
            const std::string library = identifier.toStdString() + " at " + std::to_string(width);
            libraries->setCurrentLibraryIdentifier(identifier);
            // The library is made current before its view is measured, and the events after it let
            // the new view be laid out.
            QWidget* view = libraries->libraryForIdentifier(identifier)->view();
            processEventsFor(0);
            auto* table = view->findChild<RowTableView*>();
            ASSERT_TRUE(table) << library;
            ASSERT_GT(table->numberOfRows(), 0) << library;
            // At most twelve rows are measured: a library of 40 gives rows 0 to 11, one of 5 gives
            // all five.
            for (int row = 0; row < std::min(table->numberOfRows(), 12); ++row) {
                QWidget* cell = table->viewAtRow(row, true);
                ASSERT_TRUE(cell) << library << " row " << row;
                const std::string what = library + " row " + std::to_string(row);
                // The cell must fill its row exactly, so that a text found inside the cell below
                // also stands inside the row.
                EXPECT_EQ(cell->height(), table->rectOfRow(row).height()) << what;
                // A row whose cell is itself a label has no child holding its text, so the label's
                // own contents rectangle is checked.
                if (auto* label = qobject_cast<QLabel*>(cell); label && !label->text().isEmpty())
                    expectHolds(*cell, cell->contentsRect(), label->font(), what + " header");
                for (QWidget* text : cell->findChildren<QWidget*>()) {
                    auto* field = qobject_cast<QLineEdit*>(text);
                    auto* label = qobject_cast<QLabel*>(text);
                    // A line edit is judged by its text, and any other widget counts only if it is
                    // a label with text, so buttons and plain containers are skipped. isHidden()
                    // is true only for widgets hidden themselves, not for those inside a hidden
                    // parent.
                    if (text->isHidden() || (field ? field->text().isEmpty() : !label || label->text().isEmpty()))
                        continue;
                    expectHolds(*cell, text->geometry(), text->font(), what + " " + text->metaObject()->className());
                }
            }
            // Each title chosen as a user chooses it, then the first choice again.
            for (QComboBox* popup : view->findChildren<QComboBox*>()) {
                const int chosen = popup->currentIndex();
                // Entries without text, such as separators, have no title to read and are skipped.
                for (int item = 0; item < popup->count(); ++item)
                    if (!popup->itemText(item).isEmpty()) {
                        popup->setCurrentIndex(item);
                        // Qt emits activated() only for a user's choice, not for
                        // setCurrentIndex(), so it is emitted by hand for code that listens to it.
                        emit popup->activated(item);
                        processEventsFor(0);
                        expectReadableTitle(*popup, mayElide, library + " pop-up: " + popup->itemText(item).toStdString());
                    }
                // The first choice is put back in the same two steps, so the second width starts
                // from the same selection as the first.
                popup->setCurrentIndex(chosen);
                emit popup->activated(chosen);
            }
        }
    }
}

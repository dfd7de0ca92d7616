// The program's document window made under a larger system font (13
// points): the layers pane's and the libraries' rows grow with the font's
// metrics, so every name and key text stands whole in its row, and the
// libraries' pop-ups show their titles whole.

#include "platform/foundation/UndoManager.h"
#include "platform/ui/OutlineView.h"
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
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

#include "../interface/ShellTestSupport.h"

namespace {

// An untitled document of the running program, its window made under the
// larger font, with a layer holding an effect with an automation and one
// asset; closed at the end.
struct LargeFontDocument {
    ScopedApplicationFont font{13};
    std::shared_ptr<Document> document;
    WindowController* window = nullptr;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;
    std::shared_ptr<Effect> effect;
    AutomationPtr automation;

    LargeFontDocument()
    {
        launchOnce();
        document = std::dynamic_pointer_cast<Document>(QBLApplication::instance()->delegate()->openUntitledDocument());
        if (!document)
            return;
        window = dynamic_cast<WindowController*>(document->windowControllers().first().get());
        window->resize(1100, 760);
        const auto workspace = document->currentWorkspace();
        workspace->undoManager()->disableUndoRegistration();
        layer = Layer::layer();
        layer->setName(QStringLiteral("Voice"));
        layer->arrangement()->setAssetController(assets);
        layer->insertChannels({Channel::channel()}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(workspace->countOfLayers())));
        effect = Effect::effect();
        auto processor = std::make_shared<QBLAudioProcessor>();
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
        processEventsFor(0);
    }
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
        assets->addAssetData(QByteArray(int(sizeof(float)) * 8000, 0), 8000, &key);
        edit->setAssetKey(key);
        edit->setLength(1);
        channel->insertEdits({edit}, IndexSet(0));
        asset->insertChannels({channel}, IndexSet(0));
        document->insertAssets({asset}, IndexSet(IndexSet::Index(document->countOfAssets())));
    }
};

// A text line in `font` stands whole in `rect`, and `rect` in its row.
void expectHolds(const QWidget& row, const QRect& rect, const QFont& font, const std::string& what)
{
    EXPECT_GE(rect.height(), QFontMetrics(font).height()) << what;
    EXPECT_TRUE(row.rect().contains(rect)) << what << " " << rect.y() << "+" << rect.height() << " in a row of "
                                          << row.height();
}

// The pop-up's title reads whole where the style draws it.
void expectWholeTitle(const QComboBox& popup, const std::string& what)
{
    QStyleOptionComboBox option;
    option.initFrom(&popup);
    option.currentText = popup.currentText();
    option.frame = true;
    const QRect field = popup.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &popup);
    const QFontMetrics metrics(popup.font());
    // The style draws the title a point in from each side of the field.
    EXPECT_EQ(metrics.elidedText(popup.currentText(), Qt::ElideRight, field.width() - 2), popup.currentText()) << what;
    EXPECT_GE(field.height(), metrics.height()) << what;
}

}  // namespace

TEST(LargerSystemFont, LayersPaneRowsHoldTheirNames)
{
    LargeFontDocument d;
    ASSERT_TRUE(d.window);
    auto* pane = dynamic_cast<LayersPane*>(d.window->sourcesArea()->layersPane());
    ASSERT_TRUE(pane);
    OutlineView* outline = pane->table();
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
        if (auto* box = qobject_cast<LayersTableEnabledCellView*>(outline->viewAtColumn(index, QStringLiteral("enabled"), true)))
            EXPECT_TRUE(box->rect().contains(box->boxRect())) << row.what;
    }
}

TEST(LargerSystemFont, LibraryRowsAndPopupsHoldTheirTexts)
{
    LargeFontDocument d;
    ASSERT_TRUE(d.window);
    // Widened as a user widens it for a larger font: at its least width no
    // font fits two pop-ups with their longest titles side by side.
    d.window->setLayout({{QStringLiteral("sourcesAreaWidth"), 340}});
    auto* libraries = dynamic_cast<LibraryPane*>(d.window->sourcesArea()->libraryPane());
    ASSERT_TRUE(libraries);
    for (const QString& identifier : LibraryPane::identifiers()) {
        const std::string library = identifier.toStdString();
        libraries->setCurrentLibraryIdentifier(identifier);
        QWidget* view = libraries->libraryForIdentifier(identifier)->view();
        processEventsFor(0);
        auto* table = view->findChild<RowTableView*>();
        ASSERT_TRUE(table) << library;
        ASSERT_GT(table->numberOfRows(), 0) << library;
        for (int row = 0; row < std::min(table->numberOfRows(), 12); ++row) {
            QWidget* cell = table->viewAtRow(row, true);
            ASSERT_TRUE(cell) << library << " row " << row;
            const std::string what = library + " row " + std::to_string(row);
            EXPECT_EQ(cell->height(), table->rectOfRow(row).height()) << what;
            if (auto* label = qobject_cast<QLabel*>(cell); label && !label->text().isEmpty())
                expectHolds(*cell, cell->contentsRect(), label->font(), what + " header");
            for (QWidget* text : cell->findChildren<QWidget*>()) {
                auto* field = qobject_cast<QLineEdit*>(text);
                auto* label = qobject_cast<QLabel*>(text);
                if (text->isHidden() || (field ? field->text().isEmpty() : !label || label->text().isEmpty()))
                    continue;
                expectHolds(*cell, text->geometry(), text->font(), what + " " + text->metaObject()->className());
            }
        }
        // Each title chosen as a user chooses it, then the first choice again.
        for (QComboBox* popup : view->findChildren<QComboBox*>()) {
            const int chosen = popup->currentIndex();
            for (int item = 0; item < popup->count(); ++item)
                if (!popup->itemText(item).isEmpty()) {
                    popup->setCurrentIndex(item);
                    emit popup->activated(item);
                    expectWholeTitle(*popup, library + " pop-up: " + popup->itemText(item).toStdString());
                }
            popup->setCurrentIndex(chosen);
            emit popup->activated(chosen);
        }
    }
}

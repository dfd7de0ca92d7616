// The Layer menu of the running program over a document window: with the
// layers pane's outline focused, Add Layer, Flatten, Analyze and Analyze
// Selection are enabled as the pane validates them and reach it through the
// routing; elsewhere nothing answers them.

#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/panes/LayersPane.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"

namespace {

QAction* layerItem(const QString& title)
{
    for (QMenu* menu : QBLApplication::instance()->mainMenu())
        if (menu->title() == QStringLiteral("Layer")) {
            QBLApplication::instance()->validateMenu(*menu);
            for (QAction* item : menu->actions())
                if (item->text().section(u'\t', 0, 0) == title)
                    return item;
        }
    return nullptr;
}

}  // namespace

TEST(LayerMenu, TheLayersPaneAnswersTheLayerMenu)
{
    launchOnce();
    const auto document = std::dynamic_pointer_cast<Document>(QBLApplication::instance()->delegate()->openUntitledDocument());
    ASSERT_TRUE(document);
    auto* window = dynamic_cast<WindowController*>(document->windowControllers().first().get());
    ASSERT_NE(window, nullptr);
    const auto workspace = document->currentWorkspace();
    auto layer = Layer::layer();
    workspace->insertLayers({layer}, IndexSet(0));
    workspace->setSelectionRange({2, 3});
    processEventsFor(0);

    auto* pane = dynamic_cast<LayersPane*>(window->sourcesArea()->layersPane());
    ASSERT_NE(pane, nullptr);
    LayersTable* table = pane->table();
    window->activateWindow();
    table->setFocus(Qt::OtherFocusReason);
    processEventsFor(0);
    ASSERT_TRUE(table->hasFocus());

    const QStringList titles{QStringLiteral("Add Layer"), QStringLiteral("Flatten"), QStringLiteral("Analyze"),
                             QStringLiteral("Analyze Selection")};
    auto enabled = [&] {
        QList<bool> states;
        for (const QString& title : titles) {
            QAction* item = layerItem(title);
            EXPECT_NE(item, nullptr) << title.toStdString();
            states.append(item && item->isEnabled());
        }
        return states;
    };
    // Nothing selected: a layer can be added, nothing flattened or analyzed.
    table->deselectAll();
    EXPECT_EQ(enabled(), (QList<bool>{true, false, false, false}));
    // One layer row: all of them.
    const int row = table->rowForItem(layer.get());
    ASSERT_GE(row, 0);
    table->selectRowIndexes(IndexSet(IndexSet::Index(row)), false);
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true, true}));
    // Two rows: only Add Layer.
    table->selectRowIndexes(IndexSet{0, IndexSet::Index(row)}, false);
    EXPECT_EQ(enabled(), (QList<bool>{true, false, false, false}));

    // The items reach the pane: the selection's range to the analysis, a new
    // current layer after the selected one.
    table->selectRowIndexes(IndexSet(IndexSet::Index(row)), false);
    QVariantMap analyzed;
    QObject* analyzedItem = nullptr;
    const auto previous = LayersPane::setAnalyzeHook([&](QObject* item, const QVariantMap& instructions) {
        analyzedItem = item;
        analyzed = instructions;
    });
    layerItem(QStringLiteral("Analyze Selection"))->trigger();
    LayersPane::setAnalyzeHook(previous);
    EXPECT_EQ(analyzedItem, layer.get());
    EXPECT_EQ(analyzed.value(QStringLiteral("start")).toDouble(), 2);
    EXPECT_EQ(analyzed.value(QStringLiteral("end")).toDouble(), 5);
    layerItem(QStringLiteral("Add Layer"))->trigger();
    processEventsFor(0);
    ASSERT_EQ(workspace->countOfLayers(), 2);
    EXPECT_EQ(workspace->layers().value(0), layer);
    EXPECT_TRUE(workspace->layers().value(1)->isCurrent());

    // Away from the pane no one answers them.
    table->clearFocus();
    window->setFocus(Qt::OtherFocusReason);
    processEventsFor(0);
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false, false}));
    document->close();
    processEventsFor(0);
}

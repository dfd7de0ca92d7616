// The layers bar in a document window: one button per layer, the overflow
// menu, renames, removals, clicks, the shortened names and the looks.

#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"

#include "platform/ui/Painter.h"
#include "project/bars/LayersBar.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/WorkspacesArea.h"
#include "platform/ui/WidgetExtension.h"

#include <QStyle>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QTextBoundaryFinder>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct LayersBarFixture : WindowFixture {
    LayersBar* bar = nullptr;
    std::shared_ptr<Workspace> workspace;

    LayersBarFixture()
    {
        workspace = document->currentWorkspace();
        bar = dynamic_cast<LayersBar*>(window->contentArea()->layersBar().get());
    }
    LayerPtr addLayer(const QString& name)
    {
        auto layer = Layer::layer();
        layer->setName(name);
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(workspace->countOfLayers())));
        return layer;
    }
    void setWidth(int width)
    {
        bar->view()->resize(width, int(ContentArea::LayersBarHeight));
        QCoreApplication::processEvents();
    }
    QStringList names() const
    {
        QStringList list;
        for (const auto& button : bar->buttons())
            list.append(button->name());
        return list;
    }
    QList<bool> hidden() const
    {
        QList<bool> list;
        for (const auto& button : bar->buttons())
            list.append(button->isHidden());
        return list;
    }
    // The items the menu shows, "*" marking the checked one, once it is shown.
    QStringList menuItems() const
    {
        emit bar->moreMenu()->aboutToShow();
        QStringList list;
        for (QAction* item : bar->moreMenu()->actions())
            if (item->isVisible())
                list.append(item->text() + (item->isChecked() ? "*" : ""));
        return list;
    }
    // Every item, shown or not, once the menu is about to show.
    QStringList allMenuItems() const
    {
        emit bar->moreMenu()->aboutToShow();
        QStringList list;
        for (QAction* item : bar->moreMenu()->actions())
            list.append(item->text());
        return list;
    }
    QPointF centreOf(int index) const { return bar->buttons()[index]->frame().center(); }
    void click(QPointF press, QPointF release)
    {
        pressDragRelease(*bar->buttonView(), press, {release});
    }
};

}  // namespace

TEST(LayersBar, ButtonsOverflowIntoTheMenuFromTheRight)
{
    LayersBarFixture f;
    ASSERT_TRUE(f.bar);
    f.setWidth(600);
    // Only the master layer: one button, no more button, an empty menu.
    EXPECT_EQ(f.names(), QStringList{f.workspace->masterLayer()->name()});
    EXPECT_TRUE(f.bar->moreButton()->isHidden());
    EXPECT_TRUE(f.bar->moreMenu()->actions().isEmpty());

    for (const char* name : {"Drums", "Bass", "Voice", "Strings"})
        f.addLayer(name);
    f.workspace->setCurrentLayer(f.workspace->objectInLayersAtIndex(3));
    EXPECT_EQ(f.names().mid(1), (QStringList{"Drums", "Bass", "Voice", "Strings"}));
    EXPECT_EQ(f.hidden(), (QList<bool>{false, false, false, false, false}));
    EXPECT_TRUE(f.bar->moreButton()->isHidden());
    EXPECT_TRUE(f.menuItems().isEmpty());

    // Narrower: the right-hand buttons hide and their layers are listed,
    // the current one checked; the master is never listed.
    const auto& buttons = f.bar->buttons();
    f.setWidth(int(buttons[2]->frame().right() + 2 + LayersBar::MoreButtonWidth));
    EXPECT_EQ(f.hidden(), (QList<bool>{false, false, false, true, true}));
    EXPECT_FALSE(f.bar->moreButton()->isHidden());
    EXPECT_EQ(f.menuItems(), (QStringList{"Voice", "Strings*"}));
    // Hidden names hold no pixels; shown again, they draw.
    const auto drawnNames = [&] {
        f.bar->buttonView()->commit();
        QList<bool> list;
        for (const auto& button : buttons)
            list.append(button->textLayer()->hasDrawnContents());
        return list;
    };
    EXPECT_EQ(drawnNames(), (QList<bool>{true, true, true, false, false}));
    f.setWidth(10);
    EXPECT_EQ(f.hidden(), (QList<bool>{true, true, true, true, true}));
    EXPECT_EQ(drawnNames(), (QList<bool>{false, false, false, false, false}));
    f.setWidth(600);
    EXPECT_EQ(drawnNames(), (QList<bool>{true, true, true, true, true}));
    f.setWidth(10);
    EXPECT_EQ(f.menuItems(), (QStringList{"Drums", "Bass", "Voice", "Strings*"}));
    // An item makes its layer current.
    f.bar->moreMenu()->actions()[1]->trigger();
    EXPECT_TRUE(f.workspace->objectInLayersAtIndex(1)->isCurrent());
    EXPECT_EQ(f.menuItems(), (QStringList{"Drums", "Bass*", "Voice", "Strings"}));
}

// Layers coming and going, made current and renamed while their buttons
// lie past the view leave the bar as a layout of every button would: the
// buttons that fit shown side by side, each showing whether its layer is
// current, and the rest hidden, their names too.
TEST(LayersBar, ButtonsPastTheViewComeIntoViewPlacedAndCurrent)
{
    LayersBarFixture f;
    f.setWidth(400);
    QList<LayerPtr> layers;
    for (int i = 0; i < 30; ++i)
        layers.append(f.addLayer(QStringLiteral("Layer %1").arg(i)));
    const auto expectLaidOut = [&](const char* step) {
        const auto& buttons = f.bar->buttons();
        const double width = f.bar->buttonView()->width();
        double x = LayersBar::Spacing;
        bool fits = true;
        int shown = 0;
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            fits = fits && std::round(x) + buttons[i]->bounds().width() <= width;
            EXPECT_EQ(buttons[i]->isHidden(), !fits) << step << ", button " << i;
            EXPECT_EQ(buttons[i]->textLayer()->isHidden(), !fits) << step << ", button " << i;
            if (fits) {
                ++shown;
                EXPECT_EQ(buttons[i]->frame().left(), std::round(x)) << step << ", button " << i;
                if (i > 0)
                    EXPECT_EQ(buttons[i]->isCurrent(), layers.contains(f.workspace->currentLayer())
                                                           && f.workspace->objectInLayersAtIndex(i - 1)->isCurrent())
                        << step << ", button " << i;
            }
            x += buttons[i]->bounds().width() + LayersBar::Spacing;
        }
        EXPECT_GT(shown, 1) << step;
        EXPECT_LT(shown, buttons.size()) << step;
        EXPECT_EQ(f.bar->moreButton()->isHidden(), shown == buttons.size()) << step;
    };
    expectLaidOut("made");
    f.workspace->setCurrentLayer(layers[20]);
    layers[21]->setName("A name much longer than the others");
    expectLaidOut("current and renamed out of view");
    f.workspace->removeLayersAtIndexes(IndexSet(0));
    expectLaidOut("the first gone");
    f.workspace->insertLayers({layers[0]}, IndexSet(0));
    expectLaidOut("the first back");
    f.workspace->insertLayers({Layer::layer()}, IndexSet(25));
    expectLaidOut("one added out of view");
    f.setWidth(1400);
    expectLaidOut("wider");
    f.setWidth(600);
    for (int i = 0; i < 8; ++i)
        f.workspace->removeLayersAtIndexes(IndexSet(0));
    expectLaidOut("eight gone, the current in view");
}

TEST(LayersBar, TheMenuListsTheHiddenLayersAsTheyAreWhenItOpens)
{
    LayersBarFixture f;
    f.setWidth(10);
    QList<LayerPtr> layers;
    for (const char* name : {"A", "B", "C", "D"})
        layers.append(f.addLayer(name));
    EXPECT_EQ(f.menuItems(), (QStringList{"A", "B", "C", "D"}));
    // Changes while it is closed: renamed, removed, inserted, the current
    // one moved by them; all in the menu when it next opens.
    layers[1]->setName("Bee");
    f.workspace->removeLayersAtIndexes(IndexSet{0, 2});
    auto e = Layer::layer();
    e->setName("E");
    f.workspace->insertLayers({e}, IndexSet(IndexSet::Index(1)));
    f.workspace->setCurrentLayer(layers[3]);
    EXPECT_EQ(f.menuItems(), (QStringList{"Bee", "E", "D*"}));
    // Wide enough for the master's and Bee's buttons: only the others are
    // listed. (A hidden button is placed as it comes into view.)
    f.setWidth(600);
    f.setWidth(int(f.bar->buttons()[1]->frame().right() + 2 + LayersBar::MoreButtonWidth));
    EXPECT_EQ(f.menuItems(), (QStringList{"E", "D*"}));
    f.bar->moreMenu()->actions()[1]->trigger();
    EXPECT_TRUE(e->isCurrent());
    // An item left from a list since shortened makes nothing current.
    QAction* last = f.bar->moreMenu()->actions()[2];
    f.workspace->removeLayersAtIndexes(IndexSet{2});
    last->trigger();
    EXPECT_TRUE(e->isCurrent());
    EXPECT_EQ(f.allMenuItems(), (QStringList{"Bee", "E"}));
}

TEST(LayersBar, RenamesResizeAndRemovalsTakeTheirButtons)
{
    LayersBarFixture f;
    f.setWidth(900);
    QList<LayerPtr> layers;
    for (const char* name : {"A", "B", "C", "D", "E"})
        layers.append(f.addLayer(name));
    const auto& buttons = f.bar->buttons();
    const double width = buttons[2]->bounds().width();
    const double next = buttons[3]->frame().left();
    layers[1]->setName("A much longer name");
    EXPECT_EQ(buttons[2]->name(), "A much longer name");
    const double grown = buttons[2]->bounds().width() - width;
    EXPECT_GT(grown, 20);
    // Places are whole points.
    EXPECT_NEAR(buttons[3]->frame().left(), next + grown, 1);
    EXPECT_EQ(f.allMenuItems(), (QStringList{"A", "A much longer name", "C", "D", "E"}));

    // Several at once: each removed layer's own button goes.
    const auto kept = {buttons[0], buttons[1], buttons[3], buttons[5]};
    f.workspace->removeLayersAtIndexes(IndexSet{1, 3});
    EXPECT_EQ(f.bar->buttons(), QList<std::shared_ptr<LayersBarButton>>(kept));
    EXPECT_EQ(f.names().mid(1), (QStringList{"A", "C", "E"}));
    EXPECT_EQ(f.bar->buttonView()->rootLayer()->sublayers().size(), 4u);
    EXPECT_EQ(f.allMenuItems(), (QStringList{"A", "C", "E"}));
    // A layer inserted between takes its place.
    auto layer = Layer::layer();
    layer->setName("New");
    f.workspace->insertLayers({layer}, IndexSet(IndexSet::Index(1)));
    EXPECT_EQ(f.names().mid(1), (QStringList{"A", "New", "C", "E"}));
    for (int i = 1; i < f.bar->buttons().size(); ++i)
        EXPECT_NEAR(f.bar->buttons()[i]->frame().left(), f.bar->buttons()[i - 1]->frame().right() + LayersBar::Spacing, 1);
}

TEST(LayersBar, ClicksMakeALayerCurrentOnlyWhenPressedAndReleasedOnIt)
{
    LayersBarFixture f;
    f.setWidth(600);
    const auto a = f.addLayer("A");
    const auto b = f.addLayer("B");
    f.workspace->setCurrentLayer(a);
    const auto& buttons = f.bar->buttons();
    EXPECT_TRUE(buttons[1]->isCurrent());
    EXPECT_FALSE(buttons[2]->isCurrent());

    // Pressed on B, released on the master: nothing.
    f.click(f.centreOf(2), f.centreOf(0));
    EXPECT_TRUE(a->isCurrent());
    EXPECT_FALSE(buttons[2]->isPressed());
    // On the current button: nothing.
    f.click(f.centreOf(1), f.centreOf(1));
    EXPECT_TRUE(a->isCurrent());
    // On B: B.
    f.click(f.centreOf(2), f.centreOf(2));
    EXPECT_TRUE(b->isCurrent());
    EXPECT_TRUE(buttons[2]->isCurrent());
    EXPECT_FALSE(buttons[1]->isCurrent());
    // Made current elsewhere: the looks follow.
    f.workspace->setCurrentLayer(f.workspace->masterLayer());
    EXPECT_TRUE(buttons[0]->isCurrent());
    EXPECT_FALSE(buttons[2]->isCurrent());

    // Hover from pointer moves, one button at a time; leaving clears it.
    f.bar->mouseMoved(f.centreOf(1));
    EXPECT_TRUE(buttons[1]->isMouseOver());
    f.bar->mouseMoved(f.centreOf(2));
    EXPECT_FALSE(buttons[1]->isMouseOver());
    EXPECT_TRUE(buttons[2]->isMouseOver());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.bar->buttonView(), &leave);
    EXPECT_FALSE(buttons[2]->isMouseOver());
}

TEST(LayersBar, ShortenedNamesLoseWholeGraphemesUntilTheyFit)
{
    QFont font = LayersBarButton::nameFont();
    ASSERT_EQ(font.family(), "DejaVu Sans");
    const QFontMetricsF metrics = Painter::fontMetrics(font);
    const struct {
        QString name;
        double width;
    } cases[] = {
        {"Short", 200},
        {"A rather long layer name for a small button", 80},
        {"A rather long layer name for a small button", 1},
        {QString::fromUtf8("Caf\u00e9\u0301 e\u0301e\u0301e\u0301e\u0301 \u00e0\u0300\u00e0\u0300 accents"), 60},
        {QString::fromUtf8("Drums \U0001F941\U0001F941\U0001F3B8\U0001F3B8\U0001F3B9 and more"), 50},
        {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467 family \U0001F1EB\U0001F1F7 flags"), 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString text = LayersBarButtonText::truncatedString(c.name, font, c.width);
        // Step by step as the drawing does: each step four graphemes off, "..." on.
        QString expected = c.name;
        auto graphemes = [](const QString& s) {
            QStringList list;
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
            qsizetype from = 0;
            for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
                list.append(s.mid(from, at - from));
                from = at;
            }
            return list;
        };
        while (metrics.horizontalAdvance(expected) > c.width && graphemes(expected).size() > 4) {
            QStringList g = graphemes(expected);
            g.resize(g.size() - 4);
            expected = g.join("") + "...";
            // Every step is whole text: no lone surrogate, no mark without its base.
            EXPECT_TRUE(expected.isValidUtf16());
            EXPECT_FALSE(expected.front().isMark());
        }
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(metrics.horizontalAdvance(text) <= c.width || graphemes(text).size() <= 4);
        if (metrics.horizontalAdvance(c.name) <= c.width)
            EXPECT_EQ(text, c.name);
        else
            EXPECT_TRUE(text.endsWith("..."));
    }
    // A cut inside a character would leave half a surrogate pair here.
    const QString emoji = LayersBarButtonText::truncatedString(QString::fromUtf8("ab\U0001F941\U0001F941\U0001F941cd"), font, 1);
    EXPECT_TRUE(emoji.isValidUtf16());
}

TEST(LayersBar, ButtonLooksAndBarGradientAtTheirPixels)
{
    LayersBarFixture f;
    f.setWidth(400);
    f.addLayer("Looks");
    const auto button = f.bar->buttons()[1];
    // Each look's gradient at the centre (the mean of its two greys), its
    // text colour.
    const struct {
        const char* name;
        bool pressed, current, over;
        double centre;  // grey level; < 0: transparent
        QColor text;
    } looks[] = {
        {"pressed", true, false, true, 0.325, Qt::white},
        {"current", false, true, false, 0.475, Qt::white},
        {"hover", false, false, true, 0.55, Qt::white},
        {"plain", false, false, false, -1, QColor::fromRgbF(0.2f, 0.2f, 0.2f)},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        button->setPressed(look.pressed);
        button->setCurrent(look.current);
        button->setMouseOver(look.over);
        button->textLayer()->setHidden(true);
        f.bar->buttonView()->commit();
        const QImage image = button->renderImage(1);
        button->textLayer()->setHidden(false);
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        if (look.centre < 0) {
            EXPECT_EQ(centre.alpha(), 0);
        } else {
            EXPECT_NEAR(centre.red(), look.centre * 255, 2);
            EXPECT_EQ(centre.alpha(), 255);
        }
        EXPECT_EQ(button->textLayer()->foregroundColor().rgb(), look.text.rgb());
    }

    // The strip: grey 0.71 at the bottom to 0.85 at the top in front, 0.82
    // to 0.96 behind; the line 0.59 at the bottom.
    QWidget* strip = f.bar->view();
    strip->setPalette(QApplication::style()->standardPalette());
    const QImage image = strip->grab().toImage();
    const bool front = QBLExtension::isFrontWindow(*strip->window());
    const double bottom = front ? 0.71 : 0.82;
    const double top = front ? 0.85 : 0.96;
    const int h = image.height();
    EXPECT_NEAR(image.pixelColor(300, 0).red(), top * 255, 2 + 255 * (top - bottom) / h);
    EXPECT_NEAR(image.pixelColor(300, h - 2).red(), bottom * 255, 2 + 255 * (top - bottom) / h);
    EXPECT_NEAR(image.pixelColor(300, h - 1).red(), 0.59 * 255, 2);
}

TEST(LayersBar, StripRedrawsWhenTheWindowComesToTheFrontOrLeavesIt)
{
    LayersBarFixture f;
    f.window->show();
    QApplication::setActiveWindow(f.window.get());
    QWidget* strip = f.bar->view();
    int paints = 0;
    struct Counter : QObject {
        int* paints;
        explicit Counter(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } counter(&paints);
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible() && f.window->windowHandle()->isExposed(); }));
    processEventsFor(50);
    strip->installEventFilter(&counter);
    // Its gradient depends on the window being in front, which its
    // children hear only as window (de)activation.
    for (QWidget* active : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(f.window.get())}) {
        paints = 0;
        QApplication::setActiveWindow(active);
        EXPECT_TRUE(waitUntil([&] { return paints > 0; }, 5000)) << (active ? "activated" : "deactivated");
    }
    strip->removeEventFilter(&counter);
    f.window->hide();
}

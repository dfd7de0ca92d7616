// The bar contract: title classes by name, the title strip's clicks and
// gear, the settings popover's bar, cursor-mode buttons, named images and
// the generalised popover toggle.

#include "WindowTestSupport.h"

#include "platform/ui/Popover.h"
#include "project/window/Bar.h"
#include "project/window/BarCursorModeButton.h"
#include "project/window/BarPopoverContent.h"
#include "project/window/BarTitle.h"
#include "project/window/ColorTable.h"
#include "project/window/ContentArea.h"
#include "project/window/FrameView.h"
#include "project/window/NamedImages.h"
#include "tests/support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Finds TestBarTitle and TestBarPopoverContent through its own name, so renaming one of the three
// breaks the match.
class TestBar : public Bar {
    Q_OBJECT
public:
    QBL_CLASS(TestBar)
};

// Has neither a title nor a popover content class registered under its name, so it gets the plain
// BarTitle and no gear.
class PlainTestBar : public Bar {
    Q_OBJECT
public:
    QBL_CLASS(PlainTestBar)
};

class TestBarTitle : public BarTitle {
    Q_OBJECT
public:
    QBL_CLASS(TestBarTitle)
};

class TestBarPopoverContent : public BarPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(TestBarPopoverContent)
    void setBar(Bar* bar) override
    {
        BarPopoverContent::setBar(bar);
        // Keeps the bar only if it arrives while the view is still unloaded. A call after loading
        // sets this to null, so a test must read it while the popover is open.
        barWhenViewLoaded = isViewLoaded() ? nullptr : bar;
    }
    Bar* barWhenViewLoaded = nullptr;

protected:
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        view->resize(120, 80);
        return view;
    }
};

// Bar::create() and the title and popover lookups go by class name, so the classes are registered
// during static initialisation, before a test asks for them.
const bool s_registered = [] {
    ClassRegistration<TestBar, Bar>();
    ClassRegistration<PlainTestBar, Bar>();
    BarTitle::registerTitleClass<TestBarTitle>();
    ClassRegistration<TestBarPopoverContent, BarPopoverContent>();
    return true;
}();

// A bar shown at the top of the window's content view, attached to its area.
std::shared_ptr<Bar> shownBar(WindowFixture& f, const QString& name, double y = 0)
{
    auto bar = Bar::create(name);
    bar->setContentHeight(100);
    bar->setExpanded(true);
    FrameView* content = f.window->contentView();
    // 122 is the content height of 100 plus the 22-high title strip.
    bar->barView()->setBoundsSize({500, 122});
    bar->windowDidLoad();
    content->setFrame(bar->barView(), QRectF(0, y, 500, 122));
    bar->barView()->show();
    bar->barView()->raise();
    // Attached last, when the bar is laid out and visible. The title knows its bar only while
    // there is a content area, as the first test shows.
    bar->setContentArea(f.window->contentArea());
    processEvents();
    return bar;
}

QPointF centre(const GraphicsLayer& layer) { return layer.frame().center(); }

void click(BarTitle& title, QPointF point, int clickCount = 1)
{
    pressDragRelease(title, point, {}, clickCount);
}

}  // namespace

TEST(Bar, TitleClassGearAndTextFollowTheBarsName)
{
    WindowFixture f;
    auto test = shownBar(f, "TestBar");
    auto plain = shownBar(f, "PlainTestBar", 130);
    EXPECT_EQ(test->title()->className(), "TestBarTitle");
    EXPECT_EQ(plain->title()->className(), "BarTitle");
    EXPECT_FALSE(test->title()->settingsButton().isHidden());
    EXPECT_TRUE(plain->title()->settingsButton().isHidden());
    EXPECT_EQ(test->title()->titleLayer().string(), "TestBar_title");

    // Detached, the title knows no bar and shows no gear.
    plain->setContentArea(nullptr);
    EXPECT_EQ(plain->title()->bar(), nullptr);
    // The bar itself is still expanded, for which an attached title shows the up image; with no
    // bar the title falls back to the down one.
    EXPECT_EQ(plain->title()->disclosureButton().imageName(), "Bar_disclosure_down");
}

TEST(Bar, TitleClicksFlipOrDoNothing)
{
    WindowFixture f;
    auto bar = shownBar(f, "TestBar");
    BarTitle& title = *bar->title();
    EXPECT_EQ(title.disclosureButton().imageName(), "Bar_disclosure_up");
    struct Case {
        const char* name;
        QPointF point;
        int clickCount;
        bool flips;
    };
    // The point 250, 11 is the middle of the 500 x 22 strip, away from the buttons, so only the
    // click count separates the last two cases.
    const Case cases[] = {
        {"disclosure", centre(title.disclosureButton()), 1, true},
        {"double click on the strip", QPointF(250, 11), 2, true},
        {"click and release", QPointF(250, 11), 1, false},
    };
    for (const Case& c : cases) {
        f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
        const bool before = bar->isExpanded();
        click(title, c.point, c.clickCount);
        // before != flips is the expected state: an expanded bar that flips gives true != true,
        // which is false. Two of the three cases flip, so the bar ends expanded again, as the
        // image check after the loop relies on.
        EXPECT_EQ(bar->isExpanded(), before != c.flips) << c.name;
        EXPECT_EQ(f.document->isDocumentEdited(), c.flips) << c.name;
    }
    EXPECT_EQ(title.disclosureButton().imageName(), "Bar_disclosure_up");
    // Also leaves the bar collapsed, so that the layout below has a real change of expanded to
    // make without a signal.
    click(title, centre(title.disclosureButton()));
    EXPECT_EQ(title.disclosureButton().imageName(), "Bar_disclosure_down");

    // A layout applied says nothing and marks nothing.
    int told = 0;
    QObject::connect(bar.get(), &Bar::expandedChanged, [&] { ++told; });
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    bar->setLayout({{"expanded", true}, {"contentHeight", 180}});
    EXPECT_TRUE(bar->isExpanded());
    EXPECT_EQ(bar->contentHeight(), 180);
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(f.document->isDocumentEdited());
}

TEST(Bar, GearTogglesTheBarsSettingsAndTheyForgetAClosedBar)
{
    WindowFixture f;
    auto bar = shownBar(f, "TestBar");
    auto other = shownBar(f, "TestBar", 130);
    BarTitle& title = *bar->title();
    Popover* popover = f.window->popover();
    const QPointF gear = centre(title.settingsButton());

    click(title, gear);
    ASSERT_TRUE(popover->isShown());
    auto content = std::dynamic_pointer_cast<TestBarPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->bar(), bar.get());
    EXPECT_EQ(content->barWhenViewLoaded, bar.get());  // given before its view loads
    EXPECT_EQ(content->popover(), popover);
    EXPECT_EQ(popover->delegate(), &title);
    // The gear's frame is a layer rectangle; the popover is placed with the same rectangle in
    // widget coordinates.
    EXPECT_EQ(popover->positioningRect(), title.widgetRectFromLayer(title.settingsButton().frame()));

    // The same gear closes; the content lets go of its bar.
    click(title, gear);
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(content->bar(), nullptr);

    // Another bar's gear replaces at once.
    click(title, gear);
    // Fetched again after each opening, as the earlier pointer belongs to the settings that were
    // closed before.
    content = std::dynamic_pointer_cast<TestBarPopoverContent>(popover->contentViewController());
    click(*other->title(), centre(other->title()->settingsButton()));
    ASSERT_TRUE(popover->isShown());
    EXPECT_EQ(content->bar(), nullptr);
    EXPECT_EQ(popover->delegate(), other->title());

    // A bar that leaves takes its open settings along.
    content = std::dynamic_pointer_cast<TestBarPopoverContent>(popover->contentViewController());
    other->setContentArea(nullptr);
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(content->bar(), nullptr);
    // A bar destroyed while its settings show leaves no dangling bar.
    click(title, gear);
    content = std::dynamic_pointer_cast<TestBarPopoverContent>(popover->contentViewController());
    // The test holds its own reference to the content, so the content outlives the bar and can be
    // asked for it afterwards.
    bar.reset();
    EXPECT_EQ(content->bar(), nullptr);
}

TEST(Bar, PopoverModesAndTheEdgeAsked)
{
    WindowFixture f;
    Popover* popover = f.window->popover();
    // Counts closings and takes itself off the popover, so a closed popover keeps no pointer to
    // its opener.
    struct Opener : PopoverDelegate {
        void popoverWillClose(Popover& p) override
        {
            ++closes;
            p.setDelegate(nullptr);
        }
        int closes = 0;
    } a, b;
    // All requests share class, view, rectangle and edge, so the opener, the mode and what is
    // already shown decide between opening, refusing and closing; a null result means nothing was
    // opened.
    auto request = [&](PopoverDelegate* opener, PopoverMode mode) {
        PopoverRequest r;
        r.popover = popover;
        r.opener = opener;
        r.className = QStringLiteral("TestBarPopoverContent");
        r.view = f.window->contentView();
        r.rect = QRectF(10, 10, 20, 20);
        r.edge = Popover::RightEdge;
        r.mode = mode;
        return togglePopover(r);
    };
    // From here a opens; b is refused because a popover is up; Replace from a closes it and opens
    // a new one, the first closing; Toggle from a closes that, the second; Toggle from b finds
    // nothing shown and opens.
    EXPECT_TRUE(request(&a, PopoverMode::Toggle));
    EXPECT_EQ(popover->shownEdge(), Popover::RightEdge);
    EXPECT_FALSE(request(&b, PopoverMode::WhenNoneShown));
    EXPECT_EQ(popover->delegate(), &a);
    EXPECT_TRUE(request(&a, PopoverMode::Replace));
    EXPECT_EQ(a.closes, 1);
    EXPECT_FALSE(request(&a, PopoverMode::Toggle));
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(a.closes, 2);
    EXPECT_FALSE(request(&b, PopoverMode::Toggle) == nullptr);
    EXPECT_EQ(popover->delegate(), &b);
    // a and b are destroyed before the fixture, so the popover must be closed while its delegate b
    // still exists.
    popover->close();
}

TEST(Bar, CursorModeButtonsAndNamedImages)
{
    BarCursorModeButton shift(QStringLiteral("shift"));
    EXPECT_EQ(shift.opacity(), 0);
    EXPECT_FALSE(shift.contents().isNull());
    EXPECT_FALSE(shift.falseColor());
    shift.setSelected(true);
    ASSERT_TRUE(shift.falseColor());
    EXPECT_EQ(shift.falseColor()->color0, QColor::fromRgbF(0.04f, 0.37f, 0.95f));
    EXPECT_EQ(shift.shadowOpacity(), 1.0);
    shift.setSelected(false);
    EXPECT_EQ(shift.shadowOpacity(), 0);
    EXPECT_TRUE(BarCursorModeButton().contents().isNull());

    struct Case {
        const char* name;
        double scale;
        QSize pixels;
        double ratio;
    };
    // The images come in two sizes, for 1 and 2, and a scale between them takes the larger: 1.5
    // gives the 34-pixel pencil with ratio 2, which is still 17 points. 0.5 gets the size for 1.
    const Case cases[] = {
        {"Bar_pencil", 1, {17, 17}, 1},        {"Bar_pencil", 0.5, {17, 17}, 1},
        {"Bar_pencil", 1.5, {34, 34}, 2},      {"WaveformLocationText_lock", 2, {14, 18}, 2},
        {"WaveformBar_footerTextDivider", 1, {1, 21}, 1}, {"DetailsArea_labels_normal", 1, {20, 20}, 1},
        {"DetailsArea_labels_normal", 2, {40, 40}, 2},
    };
    for (const Case& c : cases) {
        const QImage image = namedImage(QString::fromLatin1(c.name), c.scale);
        EXPECT_EQ(image.size(), c.pixels) << c.name << " at " << c.scale;
        EXPECT_EQ(image.devicePixelRatio(), c.ratio) << c.name << " at " << c.scale;
    }
    EXPECT_TRUE(namedImage(QStringLiteral("Bar_nothing"), 2).isNull());

    // setHook returns the hook it replaces, which is put back at the end because the table is
    // shared by the whole process.
    const auto old = ColorTable::setHook([](qsizetype i) { return i < 2 ? QColor(Qt::red) : QColor(); });
    EXPECT_EQ(ColorTable::colorAtIndex(1), QColor(Qt::red));
    EXPECT_FALSE(ColorTable::colorAtIndex(2).isValid());
    ColorTable::setHook(old);
}

TEST(Bar, TemplateImagesReadOnADarkPalette)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::Button, QColor(60, 60, 60));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    EXPECT_FALSE(templateTint(QPalette(Qt::white)));
    const std::optional<FalseColor> tint = templateTint(dark);
    ASSERT_TRUE(tint);
    // Each glyph drawn on the dark window colour, tinted, stands out from it.
    for (const char* name : {"Bar_disclosure_up", "Bar_disclosure_down", "Bar_shift", "Bar_magnify", "Bar_pencil",
                             "Bar_action", "WaveformLocationText_lock", "WaveformBar_footerTextDivider"}) {
        for (const double scale : {1.0, 2.0}) {
            const QImage image = namedImage(QString::fromLatin1(name), scale);
            auto ground = GraphicsLayer::layer();
            // Pixels divided by the ratio give points: a 34-pixel image with ratio 2 fills a
            // 17-point layer, so glyph and ground match at both scales.
            ground->setBounds(QRectF(QPointF(), QSizeF(image.size()) / image.devicePixelRatio()));
            ground->setBackgroundColor(dark.color(QPalette::Window));
            auto glyph = GraphicsLayer::layer();
            glyph->setFrame(ground->bounds());
            glyph->setContentsScale(image.devicePixelRatio());
            glyph->setContents(image);
            glyph->setFalseColor(tint);
            ground->addSublayer(glyph);
            const QImage drawn = ground->renderImage(scale);
            int lightest = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    lightest = std::max(lightest, qGray(drawn.pixel(x, y)));
            // The window colour has grey 45, so some pixel must be lighter than 85. A glyph darker
            // than the ground would leave 45 as the lightest and a difference of 0.
            EXPECT_GT(lightest - qGray(dark.color(QPalette::Window).rgb()), 40) << name << " at " << scale;
        }
    }

    // A cursor-mode button wears the tint unless selected.
    BarCursorModeButton pencil(QStringLiteral("pencil"));
    pencil.setTemplateTint(tint);
    ASSERT_TRUE(pencil.falseColor());
    EXPECT_EQ(pencil.falseColor()->color0, tint->color0);
    pencil.setSelected(true);
    // The selection colour takes the tint's place but does not erase it: deselecting brings the
    // tint back without another setTemplateTint.
    EXPECT_EQ(pencil.falseColor()->color0, BarCursorModeButton::colorizeFilter().color0);
    pencil.setSelected(false);
    EXPECT_EQ(pencil.falseColor()->color0, tint->color0);
    pencil.setTemplateTint(std::nullopt);
    EXPECT_FALSE(pencil.falseColor());
}

#include "BarTest.moc"

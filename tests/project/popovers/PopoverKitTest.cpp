// The kit every popover content and popover row shares: the title strip,
// time fields bound to the document's format, and the hover row that opens
// its object in the window's one popover.
#include "platform/foundation/ObservationSet.h"
#include "platform/ui/PopoverButton.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Workspace.h"
#include "project/popovers/PopoverRowView.h"
#include "project/popovers/PopoverTitleView.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"
#include "project/window/FrameView.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QCursor>
#include <QVBoxLayout>

#include <optional>

#include <gtest/gtest.h>

namespace {

// A content whose model is any object, with one time field.
class ProbeContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ProbeContent)
    std::shared_ptr<QObject> model;
    // Counts the calls of update(), so a test can check that showing the content refreshes it
    // exactly once.
    int updates = 0;
    // Null until loadView() has run. The view owns the field.
    TimeField* field = nullptr;
    void update() override { ++updates; }

protected:
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        view->resize(160, 60);
        field = new TimeField(view);
        field->setGeometry(10, 10, 120, 22);
        return view;
    }
};
// Registered by name, because the row asks for its content with the string ProbeContent and not
// with the type.
QBL_REGISTER_CLASS(ProbeContent, PopoverContent);

// A row with the smallest possible model, a bare QObject. Opening puts the object into the
// content, closing takes it out and counts, so tests can see whose object is shown and how often a
// row heard the close.
class ProbeRow : public PopoverRowView {
public:
    using PopoverRowView::PopoverRowView;
    std::shared_ptr<QObject> object = std::make_shared<QObject>();
    int closes = 0;
    QWidget* nameField = nullptr;

    void openPopover() override
    {
        showContent(QStringLiteral("ProbeContent"), [this](ViewController& content) {
            static_cast<ProbeContent&>(content).model = object;
        });
    }

protected:
    void clearPopoverContent(ViewController& content) override
    {
        ++closes;
        static_cast<ProbeContent&>(content).model.reset();
    }
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override
    {
        // The fixture sets the name field only after the row is built, so a layout before that has
        // nothing to place.
        if (!nameField)
            return {};
        // The name gives way while the button shows. With the button at x 180 the limit is 174, so
        // the field covers 4 to 173 and ends 6 points before the button. Otherwise it runs on
        // beneath the hidden button.
        const int right = mouseIn() || isPopoverOpen() ? popoverButton()->x() - 6 : popoverButton()->geometry().right();
        return {{nameField, QRect(4, 2, right - 4, 18)}};
    }
};

struct RowFixture : ::testing::Test {
    WindowFixture f;
    QWidget* list = nullptr;
    ProbeRow* rows[2] = {};

    void SetUp() override
    {
        // Away from the rows: they read the pointer when shown.
        QCursor::setPos(f.window->mapToGlobal(QPoint(500, 500)));
        list = new QWidget(f.window->contentView());
        list->setGeometry(20, 40, 200, 60);
        for (int i = 0; i < 2; ++i) {
            rows[i] = new ProbeRow(list);
            rows[i]->nameField = new QWidget(rows[i]);
            rows[i]->setGeometry(0, i * 24, 200, 22);
        }
        list->show();
    }
    Popover& popover() { return *f.window->popover(); }
    // Moves the real pointer, or takes it away for null. Tests call mouseEntered() and
    // mouseExited() themselves, and the pointer has to agree with them because the row also reads
    // its position.
    void pointerOver(ProbeRow* row)
    {
        QCursor::setPos(row ? row->mapToGlobal(QPoint(10, 10)) : f.window->mapToGlobal(QPoint(500, 500)));
    }
};

}  // namespace

TEST(PopoverTitleView, DrawsItsDividerAlongTheBottomWhateverItsHeight)
{
    for (const int height : {10, 40}) {
        SCOPED_TRACE(height);
        QWidget host;
        QPalette palette;
        // A fixed grey makes the limits of 220 and 236 below hold under whatever palette the
        // system has.
        palette.setColor(QPalette::Window, QColor(236, 236, 236));
        host.setPalette(palette);
        host.setAutoFillBackground(true);
        host.resize(120, height);
        auto* title = new PopoverTitleView(&host);
        title->setGeometry(0, 0, 120, height);
        const QImage image = host.grab().toImage();
        // A shade then a highlight on the last two rows, edge to edge; above
        // them the window's own grey.
        for (const int x : {0, 60, 119}) {
            // At height 10 the shade is row 8, the highlight row 9, and row 7 is still plain
            // background. At height 40 they are 38, 39 and 37.
            EXPECT_LT(image.pixelColor(x, height - 2).lightness(), 220);
            EXPECT_GT(image.pixelColor(x, height - 1).lightness(), 236);
            EXPECT_EQ(image.pixelColor(x, height - 3), QColor(236, 236, 236));
        }
        EXPECT_TRUE(compareWithReference(image, QStringLiteral("popover-title-view-%1").arg(height)));
    }
}

TEST(TimeFieldBinding, FieldsFollowFormatTempoAndMeterButAnEditKeepsItsText)
{
    WindowFixture f;
    auto workspace = f.document->currentWorkspace();
    ObservationSet observations;
    QWidget host;
    auto* a = new TimeField(&host);
    auto* b = new TimeField(&host);
    // The binding puts its observations into the caller's set, which lets the test count them at
    // the end.
    TimeFieldBinding binding(observations);
    f.document->setTimeFormat(QBLTimeFormatter::Seconds);
    binding.setDocument(f.document);
    binding.setWorkspace(workspace);
    binding.setSampleRate(48000);
    binding.addField(a);
    binding.addField(b);
    a->setDoubleValue(1.5);
    b->setDoubleValue(3);
    EXPECT_EQ(a->text(), "1.50");

    f.document->setTimeFormat(QBLTimeFormatter::Samples);
    // 1.5 s × 48000 = 72000 samples, and 3 s gives 144000. The stored seconds do not change, only
    // their text.
    EXPECT_EQ(a->text(), "72000");
    EXPECT_EQ(b->text(), "144000");

    // Bars and beats need tempo and meter, and follow both.
    f.document->setTimeFormat(QBLTimeFormatter::BarsBeats480);
    workspace->setMetadataValue(120.0, QStringLiteral("tempo"));
    workspace->setMetadataValue(4, QStringLiteral("meterNumerator"));
    EXPECT_EQ(binding.tempo(), 120.0);
    EXPECT_EQ(binding.meterNumerator(), 4u);
    const QString at120 = b->text();
    // The 3 s in the second field are 6 beats at tempo 120 and 3 beats at 60, so its text has to
    // change.
    workspace->setMetadataValue(60.0, QStringLiteral("tempo"));
    EXPECT_NE(b->text(), at120);
    QBLTimeFormatter expected;
    expected.setFormat(QBLTimeFormatter::BarsBeats480);
    expected.setTempo(60);
    expected.setMeterNumerator(4);
    // Copied from the field's own formatter, so that both treat the value alike as a position or
    // as a duration.
    expected.setIsPosition(b->formatter().isPosition());
    EXPECT_EQ(b->text(), expected.stringForObjectValue(3.0));

    // Text being typed stays until its edit ends.
    host.show();
    a->setFocus();
    a->setText(QStringLiteral("2|1|0"));
    // setText() clears the modified flag, so it is set again to make the text count as an edit in
    // progress.
    a->setModified(true);
    f.document->setTimeFormat(QBLTimeFormatter::Seconds);
    EXPECT_EQ(a->text(), "2|1|0");
    EXPECT_EQ(b->text(), "3.00");

    // No document, no workspace: nothing observed.
    EXPECT_GT(observations.count(), 0u);
    binding.setDocument(nullptr);
    binding.setWorkspace(nullptr);
    EXPECT_EQ(observations.count(), 0u);
    f.document->setTimeFormat(QBLTimeFormatter::Samples);
    // The text stays in the old format although the document has changed to samples, since the
    // binding no longer listens.
    EXPECT_EQ(b->text(), "3.00");
}

TEST_F(RowFixture, SameRowTogglesAnotherReplacesAndTheOldOneClearsItsContent)
{
    rows[0]->popoverButton()->click();
    ASSERT_TRUE(popover().isShown());
    auto first = std::dynamic_pointer_cast<ProbeContent>(popover().contentViewController());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->model, rows[0]->object);
    EXPECT_EQ(first->popover(), &popover());
    EXPECT_EQ(first->updates, 1);
    EXPECT_EQ(popover().delegate(), rows[0]);
    EXPECT_EQ(popover().shownEdge(), int(Popover::RightEdge));
    // Beside the whole button, not over it.
    const QRect button(rows[0]->popoverButton()->mapTo(f.window.get(), QPoint()), rows[0]->popoverButton()->size());
    // Both are mapped into the window's coordinates, as the popover's frame and the button have
    // different parents.
    EXPECT_GT(popover().frameWidget()->mapTo(f.window.get(), QPoint()).x(), button.right());

    // Another row replaces at once; the first hears the close once.
    rows[1]->popoverButton()->click();
    EXPECT_TRUE(popover().isShown());
    EXPECT_EQ(rows[0]->closes, 1);
    EXPECT_FALSE(first->model);
    auto second = std::dynamic_pointer_cast<ProbeContent>(popover().contentViewController());
    ASSERT_TRUE(second);
    // The first content is still held here, so its address cannot have been reused and a different
    // pointer means a different object.
    EXPECT_NE(second, first);
    EXPECT_EQ(popover().delegate(), rows[1]);

    // The same row again closes.
    rows[1]->popoverButton()->click();
    EXPECT_FALSE(popover().isShown());
    EXPECT_EQ(rows[1]->closes, 1);
    EXPECT_EQ(rows[0]->closes, 1);
    EXPECT_FALSE(second->model);
    EXPECT_EQ(popover().delegate(), nullptr);
}

TEST_F(RowFixture, TheButtonShowsWhileThePointerIsInOrTheRowsPopoverIsOpen)
{
    ProbeRow& row = *rows[0];
    EXPECT_FALSE(row.mouseIn());
    EXPECT_EQ(row.popoverButtonAlpha(), 0.0);
    // The name's full width while the button is hidden, kept to compare with the narrower and the
    // restored layout.
    const int closedWidth = row.nameField->width();

    pointerOver(&row);
    row.mouseEntered();
    EXPECT_TRUE(row.mouseIn());
    EXPECT_EQ(row.popoverButtonAlpha(), 1.0);
    EXPECT_EQ(row.nameField->geometry().right() + 1, row.popoverButton()->x() - 6);
    EXPECT_LT(row.nameField->width(), closedWidth);

    // Open, then the pointer leaves: the button stays for the open popover.
    row.popoverButton()->click();
    pointerOver(nullptr);
    row.mouseExited();
    // The leave event does not count while the row's own popover is open, so the name stays narrow
    // and the button visible.
    EXPECT_TRUE(row.mouseIn());
    EXPECT_EQ(row.popoverButtonAlpha(), 1.0);

    // Closing with the pointer gone hides it.
    popover().close();
    // No further leave event is sent. The close alone has to make the row notice that the pointer
    // is elsewhere.
    EXPECT_FALSE(row.mouseIn());
    EXPECT_EQ(row.popoverButtonAlpha(), 0.0);
    EXPECT_EQ(row.nameField->width(), closedWidth);

    // Opened without the pointer over it, the row shows its button while
    // its popover is open.
    rows[1]->popoverButton()->click();
    // The open popover is enough to show the button. The row does not pretend that the pointer is
    // over it.
    EXPECT_FALSE(rows[1]->mouseIn());
    EXPECT_EQ(rows[1]->popoverButtonAlpha(), 1.0);
    rows[1]->popoverButton()->click();
    EXPECT_EQ(rows[1]->popoverButtonAlpha(), 0.0);
}

TEST_F(RowFixture, HoverAnimatesOverATenthOfASecondWhenDurationsRun)
{
    // Held in an optional so that it can be ended before the test returns, ahead of deleting the
    // rows.
    std::optional<ScopedDurations> running(std::in_place, false);
    FakeClock clock;
    ProbeRow& row = *rows[0];
    const int closedWidth = row.nameField->width();
    pointerOver(&row);
    row.mouseEntered();
    // No time has passed on the fake clock, so the layout must not have jumped.
    EXPECT_EQ(row.nameField->width(), closedWidth);
    clock.advance(0.05);
    EXPECT_LT(row.nameField->width(), closedWidth);
    // Halfway through, the name is narrower than at the start but still wider than its final
    // width, which is the button's x less 6 less the left inset of 4.
    EXPECT_GT(row.nameField->width(), row.popoverButton()->x() - 6 - 4);
    // 0.05 + 0.06 = 0.11 s, just past the tenth of a second, so the final layout must be reached.
    clock.advance(0.06);
    EXPECT_EQ(row.nameField->geometry().right() + 1, row.popoverButton()->x() - 6);
    running.reset();
    // The rows go while the fake clock lives: an animation a late leave event
    // starts would otherwise end on a clock already gone.
    delete list;
    list = nullptr;
}

TEST_F(RowFixture, TheButtonIsDrawnForThePalettesBackground)
{
    EXPECT_EQ(rows[0]->popoverButton()->backgroundStyle(), PopoverButton::LightBackground);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    // Set on the list and not on the row. Qt passes the palette down to the children, and the
    // button has to pick its style from what it inherits.
    list->setPalette(dark);
    EXPECT_EQ(rows[0]->popoverButton()->backgroundStyle(), PopoverButton::DarkBackground);
    // An empty palette removes the list's own colours, so the inherited light ones apply again.
    list->setPalette(QPalette());
    EXPECT_EQ(rows[0]->popoverButton()->backgroundStyle(), PopoverButton::LightBackground);
}

#include "PopoverKitTest.moc"

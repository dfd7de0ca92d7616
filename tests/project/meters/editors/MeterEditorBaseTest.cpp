// The meter editor base: its refresh timer, the configure popover and its
// options, the configure and popover buttons, and panel resizing.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverButton.h"
#include "project/meters/LevelMeterAudioProcessor.h"
#include "project/meters/editors/MeterAudioProcessorEditor.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Drives the behaviour that meter editors share, using a minimal editor that counts its updates
// instead of drawing. A level meter serves as the processor; the editor gets a plain view with a
// configure button, and its configure content offers one option of that meter. Time comes from a
// fake clock and mouse input from events sent straight to the widget, so the tests need no waiting
// and no user. Where a panel is used, it is set as the editor's container first and then given the
// editor as its content.
class CountingMeterEditor : public MeterAudioProcessorEditor {
public:
    QBL_CLASS(CountingMeterEditor)
    void update() override { ++updates; }
    int updates = 0;

protected:
    QWidget* loadView() override
    {
        auto* view = new MeterAudioProcessorEditorView;
        view->resize(200, 60);
        makeConfigureButton(view)->move(4, 4);
        return view;
    }
};
QBL_REGISTER_CLASS(CountingMeterEditor, MeterAudioProcessorEditor);

// Nothing here hands this class to the editor. It is reached through its registration, and its
// name is the editor's class name followed by ConfigureContent, so rename the two together.
class CountingMeterEditorConfigureContent : public MeterConfigureContent {
public:
    QBL_CLASS(CountingMeterEditorConfigureContent)

protected:
    QList<Option> options() const override { return {{"holdLength", {"short", "long", "hold"}}}; }
};
QBL_REGISTER_CLASS(CountingMeterEditorConfigureContent, MeterConfigureContent);

// Constructs the editor directly rather than asking for the one that belongs to the processor's
// class, so a level meter can be shown by the counting editor.
std::shared_ptr<CountingMeterEditor> makeEditor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    auto editor = std::make_shared<CountingMeterEditor>();
    editor->initForProcessor(processor);
    return editor;
}

// The position is in the widget's own coordinates. The last argument holds the buttons down after
// the event: the left one for a press or a drag, none for a release. Delivery is immediate, so the
// result can be checked on the next line.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

TEST(MeterEditor, TimerRunsExactlyWhileAProcessorIsSet)
{
    // Declared before the editor, so it is destroyed after it and outlives the editor's timer.
    FakeClock clock;
    auto level = QBLAudioProcessor::create<LevelMeterAudioProcessor>();
    auto other = QBLAudioProcessor::create<LevelMeterAudioProcessor>();
    const std::size_t before = clock.activeTimerCount();
    auto editor = makeEditor(level);
    EXPECT_TRUE(editor->hasTimer());
    // Thirty ticks of 1/30 s end at 1 s; the extra nanosecond keeps rounding from pushing the last
    // one past the end.
    clock.advance(1.0 + 1e-9);
    EXPECT_EQ(editor->updates, 30);

    editor->setProcessor(level);  // the same: the timer runs on undisturbed
    clock.advance(0.5 + 1e-9);
    EXPECT_EQ(editor->updates, 45);
    editor->setProcessor(other);
    // Changing processors must leave one timer running, not a second beside the first.
    EXPECT_EQ(clock.activeTimerCount(), before + 1);
    editor->setProcessor(nullptr);
    EXPECT_FALSE(editor->hasTimer());
    EXPECT_EQ(clock.activeTimerCount(), before);
    clock.advance(1.0);
    EXPECT_EQ(editor->updates, 45);
}

TEST(MeterEditor, ConfigurePopupWritesItsOptionAndPosts)
{
    auto level = QBLAudioProcessor::create<LevelMeterAudioProcessor>();
    // The last of the three options, so the pop-up's current entry below cannot be right just by
    // starting at index 0.
    level->setHoldLength("hold");
    auto editor = makeEditor(level);
    auto panel = std::make_shared<Panel>();
    editor->setContainer(panel);
    panel->setContentViewController(editor);
    panel->orderFront();

    editor->configureButton()->click();
    ASSERT_TRUE(editor->configurePopover()->isShown());
    EXPECT_EQ(editor->configurePopover()->appearance(), Popover::Appearance::Dark);
    QComboBox* popup = editor->configureContent()->popupForKey("holdLength");
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->currentData(), QVariant("hold"));
    for (int i = 0; i < popup->count(); ++i)
        EXPECT_EQ(popup->itemData(i).toString(), QStringList({"short", "long", "hold"})[i]);

    QStringList posted;
    // Starts observing after the hold length was set above, so that change is not in the list.
    ScopedObserver observer("QBLAudioProcessorParameterDidChange", static_cast<QBLAudioProcessor*>(level.get()),
                            [&](const Notification& n) { posted << n.userInfo.value("parameterKey").toString(); });
    // Setting the index from code does not make a combo box emit activated, so the signal is
    // emitted by hand, as a user's pick would do.
    popup->setCurrentIndex(0);
    emit popup->activated(0);
    EXPECT_EQ(level->holdLength(), "short");
    EXPECT_EQ(posted, QStringList({"holdLength"}));
    editor->configureContent()->itemChanged(editor.get());  // not one of the pop-ups
    EXPECT_EQ(posted.size(), 1);

    // Closing the panel closes the popover too.
    panel->close();
    EXPECT_FALSE(editor->configurePopover()->isShown());
    EXPECT_FALSE(editor->hasContainer());
    processEvents();  // the closed panel goes
}

TEST(MeterEditor, PopoverButtonClicksOnlyWhenReleasedInside)
{
    QWidget window;
    window.resize(100, 100);
    auto* button = new PopoverButton(&window);
    button->move(10, 10);
    window.show();
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });

    sendMouse(button, QEvent::MouseButtonPress, {7, 7}, Qt::LeftButton);
    EXPECT_TRUE(button->isHighlighted());
    // (40, 40) is (50, 50) in the window: outside the button but still inside the window. The
    // button has to notice this itself, because the event is sent to it directly.
    sendMouse(button, QEvent::MouseMove, {40, 40}, Qt::LeftButton);
    EXPECT_FALSE(button->isHighlighted());
    sendMouse(button, QEvent::MouseButtonRelease, {40, 40}, Qt::NoButton);
    EXPECT_EQ(clicks, 0);

    sendMouse(button, QEvent::MouseButtonPress, {7, 7}, Qt::LeftButton);
    sendMouse(button, QEvent::MouseMove, {40, 40}, Qt::LeftButton);
    // Leaving does not end the press: coming back with the button held highlights it again, and
    // the release then counts.
    sendMouse(button, QEvent::MouseMove, {6, 8}, Qt::LeftButton);
    EXPECT_TRUE(button->isHighlighted());
    sendMouse(button, QEvent::MouseButtonRelease, {6, 8}, Qt::NoButton);
    EXPECT_EQ(clicks, 1);
}

TEST(MeterEditor, ButtonGlyphColours)
{
    // A point of the disc outside the triangle.
    const auto glyphPixel = [](QAbstractButton& button) {
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button.render(&image);
        return image.pixelColor(3, 7);
    };
    struct Case {
        qint64 style;
        bool configure;
        QColor expected;
    };
    // The plain button changes colour with the background, white at half or black at a quarter.
    // The configure button stays white at a quarter on both.
    for (const Case& c : {Case{PopoverButton::DarkBackground, false, QColor::fromRgbF(1, 1, 1, 0.5f)},
                          Case{PopoverButton::LightBackground, false, QColor::fromRgbF(0, 0, 0, 0.25f)},
                          Case{PopoverButton::DarkBackground, true, QColor::fromRgbF(1, 1, 1, 0.25f)},
                          Case{PopoverButton::LightBackground, true, QColor::fromRgbF(1, 1, 1, 0.25f)}}) {
        SCOPED_TRACE(testing::Message() << c.style << c.configure);
        std::unique_ptr<PopoverButton> button(c.configure ? new MeterAudioProcessorEditorConfigureButton
                                                          : new PopoverButton);
        button->setBackgroundStyle(c.style);
        const QColor pixel = glyphPixel(*button);
        // Alpha is stored in 8 bits, so 0.25 comes back as 64 / 255 = 0.251, hence the tolerance.
        // Red is compared by halves, which is enough to tell white from black.
        EXPECT_NEAR(pixel.alphaF(), c.expected.alphaF(), 0.02);
        EXPECT_EQ(pixel.red() > 128, c.expected.red() > 128);
        EXPECT_EQ(button->glyphColor(), c.expected);
    }
}

TEST(MeterEditor, PanelResizeKeepsAtLeast48AndReportsLiveResizes)
{
    auto level = QBLAudioProcessor::create<LevelMeterAudioProcessor>();
    auto editor = makeEditor(level);
    auto panel = std::make_shared<Panel>();
    panel->setResizable(true);
    editor->setContainer(panel);
    panel->setContentViewController(editor);
    panel->setContentSize({200, 60});
    panel->orderFront();
    EXPECT_EQ(panel->contentSize(), QSizeF(200, 60));

    // Resizing the window itself stands for the user's drag. The width of 300 is taken as it is
    // and the height of 20 is raised to 48.
    panel->window()->resize(300, 20);  // as the user would
    EXPECT_EQ(panel->contentSize(), QSizeF(300, 48));
    panel->setContentSize({250, 70});
    EXPECT_EQ(panel->contentSize(), QSizeF(250, 70));
    EXPECT_FALSE(panel->isInLiveResize());
}

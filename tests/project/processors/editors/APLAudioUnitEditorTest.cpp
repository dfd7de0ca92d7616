#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/processors/APLParametricEQAudioProcessor.h"
#include "project/processors/editors/APLAudioUnitEditor.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct RecordingPresenter : AlertPresenter {
    QStringList messages;
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        messages << alert.messageText;
        completion(NSAlertFirstButtonReturn);
    }
};

std::shared_ptr<APLParametricEQAudioProcessor> equalizer()
{
    auto eq = QBLAudioProcessor::create<APLParametricEQAudioProcessor>();
    eq->setName("EQ");
    eq->setManufacturer("Sonavel");
    return eq;
}

std::shared_ptr<APLAudioUnitEditor> editorOf(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    return std::dynamic_pointer_cast<APLAudioUnitEditor>(QBLAudioProcessorEditor::editorForProcessor(processor));
}

}  // namespace

TEST(APLAudioUnitEditor, WindowAddsTheBarAndPopoverTwiceItsHeight)
{
    auto eq = equalizer();
    ASSERT_EQ(eq->editorClass(), "APLAudioUnitEditor");

    auto inWindow = editorOf(eq);
    ASSERT_TRUE(inWindow);
    auto panel = std::make_shared<Panel>();
    inWindow->setContainer(panel);
    panel->setContentViewController(inWindow);
    panel->orderFront();
    const int content = inWindow->contentView()->height();
    EXPECT_EQ(inWindow->view()->height(), content + 40);
    EXPECT_FALSE(inWindow->barView()->isHidden());
    EXPECT_EQ(panel->title(), "EQ");

    auto inPopover = editorOf(eq);
    ASSERT_TRUE(inPopover);
    auto window = std::make_shared<QWidget>();
    window->resize(800, 600);
    window->show();
    auto popover = std::make_shared<Popover>();
    inPopover->setContainer(popover);
    popover->setContentViewController(inPopover);
    ASSERT_TRUE(inPopover->view());
    ASSERT_TRUE(inPopover->contentView());
    EXPECT_EQ(inPopover->view()->height(), inPopover->contentView()->height() + 80);
    EXPECT_TRUE(inPopover->barView()->isHidden());
    inWindow->close();
    inPopover->close();
    // The closed containers are let go on the next pass of the loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST(APLAudioUnitEditor, SlidersSetTheirParametersAndFollowTheUnit)
{
    auto eq = equalizer();
    auto editor = editorOf(eq);
    editor->view();
    QSlider* gain = editor->sliderForParameter(2);  // -20...20 dB
    ASSERT_TRUE(gain);
    gain->setValue(750);
    EXPECT_FLOAT_EQ(eq->gain(), 10.0f);
    eq->setGain(-20);  // on the main thread: the slider follows at once
    EXPECT_EQ(gain->value(), 0);
    editor->enabledButton()->click();
    EXPECT_FALSE(eq->isEnabled());
}

TEST(APLAudioUnitEditor, PresetsMenuInItsOrderAndABadFileAlerts)
{
    auto eq = equalizer();
    auto editor = editorOf(eq);
    editor->view();
    QStringList titles;
    for (QAction* action : editor->presetsMenu()->actions())
        titles << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Presets", "Load…", "Save…", "Manage…", "-", "Factory", "System", "User"}));
    QMenu* factory = editor->presetsMenu()->actions()[5]->menu();
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->actions().size(), 1);
    EXPECT_EQ(factory->actions()[0]->text(), "None");

    RecordingPresenter presenter;
    AlertPresenter::setShared(&presenter);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.aupreset");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("garbage");
    file.close();
    eq->setGain(3);
    EXPECT_FALSE(editor->loadPresetFromURL(QUrl::fromLocalFile(path)));
    AlertPresenter::setShared(nullptr);
    EXPECT_EQ(presenter.messages, QStringList{"The preset could not be loaded"});
    EXPECT_FLOAT_EQ(eq->gain(), 3.0f);
}

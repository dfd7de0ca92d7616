// Opens every processor editor in a floating panel and in a popover over a
// document-like window, prints what happens when each is closed, and saves
// a screenshot of each into the folder given.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QBLSlider.h"
#include "project/processors/EditedEffect.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Names channel 0 and returns an empty string for the others, so the editors get both a named and
// an unnamed channel.
class DemoEffect : public EditedEffect {
public:
    QString layerChannelName(uint64_t index) const override { return index == 0 ? QStringLiteral("Left") : QString(); }
};

// Handling one event may post others, as showing leads to layout and then painting, hence several
// rounds. It doesn't wait when the queue is empty, so timers that aren't due yet are not covered.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

// Reads the screen, so the widget has to be shown and painted first. A failed save is printed and
// the run goes on.
void save(QWidget* widget, const QString& path)
{
    settle();
    const QPixmap shot = widget->screen()->grabWindow(widget->winId());
    std::printf("%s: %s\n", qPrintable(path), shot.save(path) ? "saved" : "not saved");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    // Registered before there is an editor, and alive until main ends. It prints the object name,
    // so each editor must be named before it is closed.
    ScopedObserver closes(QBLAudioProcessorEditor::willCloseNotification, nullptr, [](const Notification& n) {
        std::printf("  closed: %s\n", qPrintable(n.userInfo.value("editor").value<QObject*>()->property("objectName").toString()));
    });
    auto effect = std::make_shared<DemoEffect>();
    QWidget document;
    document.setWindowTitle(QStringLiteral("Document"));
    document.resize(640, 420);
    document.show();
    for (const QString name : {"SumChannelsAudioProcessor", "RemoveDCAudioProcessor", "InvertPhaseAudioProcessor",
                               "MSEncoderAudioProcessor", "MSDecoderAudioProcessor", "CrossfeedAudioProcessor"}) {
        auto processor = QBLAudioProcessor::processorOfClass(name);
        // Lives until both editors of this processor have been shown and cancelled.
        ProcessorChain chain = makeProcessorChain(processor, 48000, 2, 512);
        chain.stream->initialize();
        // The processor is shared by both passes; the editor is new in each.
        for (bool inPanel : {true, false}) {
            auto editor = QBLAudioProcessorEditor::editorForProcessor(processor);
            editor->setObjectName(name + (inPanel ? " in a panel" : " in a popover"));
            editor->setEffect(effect);
            // Read before a container takes the view over, then given to that container as its
            // content size.
            const QSizeF size = editor->view()->size();
            std::printf("%s\n", qPrintable(editor->objectName()));
            if (inPanel) {
                auto panel = std::make_shared<Panel>(&document);
                panel->setTitle(name);
                panel->setResizable(editor->isUserResizable());
                // The editor knows its container before it becomes the content, here and in the
                // popover branch.
                editor->setContainer(panel);
                panel->setContentViewController(editor);
                panel->setContentSize(size);
                panel->orderFront();
                save(panel->window(), folder + "/" + name + "-panel.png");
                // A slider pressed and held shows its value tip over the knob.
                if (auto* slider = editor->view()->findChild<QBLSlider*>()) {
                    // The move has to be settled before the press, because mapToGlobal goes by
                    // where the window is then.
                    panel->window()->move(panel->window()->x() + 100, panel->window()->y() + 100);
                    settle();
                    const QPoint knob = slider->knobRect().center();
                    // Sent straight to the slider, so the real pointer doesn't matter. The press
                    // lists the left button as held; the release below lists none.
                    QMouseEvent press(QEvent::MouseButtonPress, knob, slider->mapToGlobal(knob), Qt::LeftButton,
                                      Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(slider, &press);
                    settle();
                    // Window 0 means the whole screen, so the tip is in the picture even where it
                    // reaches beyond the panel.
                    const QPixmap shot = slider->screen()->grabWindow(0);
                    std::printf("%s: %s\n", qPrintable(folder + "/" + name + "-tip.png"),
                                shot.save(folder + "/" + name + "-tip.png") ? "saved" : "not saved");
                    // Ends the press before the panel is closed, so the slider isn't left in the
                    // middle of a drag.
                    QMouseEvent release(QEvent::MouseButtonRelease, knob, slider->mapToGlobal(knob), Qt::LeftButton,
                                        Qt::NoButton, Qt::NoModifier);
                    QApplication::sendEvent(slider, &release);
                }
            } else {
                auto popover = std::make_shared<Popover>();
                editor->setContainer(popover);
                popover->setContentViewController(editor);
                popover->setContentSize(size);
                popover->showRelativeTo(QRectF(40, 40, 30, 20), &document, Popover::BottomEdge);
                // Takes the document window rather than the popover, to show the popover in its
                // place over it.
                save(&document, folder + "/" + name + "-popover.png");
            }
            // Both kinds of container are closed this way. Settling afterwards lets the closing
            // finish before the editor and its container go out of scope.
            editor->cancelOperation();  // Escape
            settle();
        }
    }
    return 0;
}

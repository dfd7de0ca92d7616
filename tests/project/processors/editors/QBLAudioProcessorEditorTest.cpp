/*
 * Tests the life of a processor editor inside a panel or popover. Helpers show an editor in either
 * container, then a table of closing actions runs against them while a counter listens for the
 * close notification. After every case the container and then the editor must be freed, which weak
 * pointers reveal. A second test covers lookup by class name and an editor that outlives its
 * processor.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

class EditorTestProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(EditorTestProcessor)
    QString editorClass() const override { return QStringLiteral("QBLAudioProcessorEditor"); }
};
QBL_REGISTER_CLASS(EditorTestProcessor, QBLAudioProcessor);

// Counts the close notifications of one editor.
struct CloseCounter {
    // The observer takes no sender filter, so it hears closes of other editors too and picks its
    // own by the pointer in the user info. The lambda captures this, so a counter must stay where
    // it was built.
    explicit CloseCounter(const QBLAudioProcessorEditor* editor)
        : observer(QBLAudioProcessorEditor::willCloseNotification, nullptr, [this, editor](const Notification& n) {
              EXPECT_EQ(n.object, nullptr);
              if (n.userInfo.value("editor").value<QObject*>() == editor)
                  ++count;
          })
    {
    }
    // Declared before the observer so that it is set to zero before a notification can arrive and
    // outlives the subscription.
    int count = 0;
    ScopedObserver observer;
};

void pressEscape(QWidget* widget)
{
    // sendEvent delivers before it returns and takes no ownership, which is why the event can live
    // on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// The window stays null for a panel. For a popover it keeps the anchor widget alive as long as the
// case runs.
struct Shown {
    std::shared_ptr<QBLAudioProcessorEditor> editor;
    std::shared_ptr<QWidget> window;  // the popover's document window
};

Shown showInPanel(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    Shown shown{QBLAudioProcessorEditor::editorForProcessor(processor), nullptr};
    auto panel = std::make_shared<Panel>();
    shown.editor->setContainer(panel);
    panel->setContentViewController(shown.editor);
    panel->orderFront();
    return shown;
}

Shown showInPopover(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    Shown shown{QBLAudioProcessorEditor::editorForProcessor(processor), std::make_shared<QWidget>()};
    shown.window->resize(600, 400);
    shown.window->show();
    auto popover = std::make_shared<Popover>();
    shown.editor->setContainer(popover);
    popover->setContentViewController(shown.editor);
    popover->setContentSize(QSizeF(100, 60));
    popover->showRelativeTo(QRectF(10, 10, 20, 20), shown.window.get(), Popover::BottomEdge);
    return shown;
}

}  // namespace

TEST(QBLAudioProcessorEditor, EveryWayOfClosingAnnouncesOnce)
{
    auto processor = QBLAudioProcessor::create<EditorTestProcessor>();
    // The show functions build a new editor and container per case, while all cases share one
    // processor.
    const struct {
        const char* name;
        std::function<Shown()> show;
        std::function<void(Shown&)> close;
    } cases[] = {
        {"panel, close()", [&] { return showInPanel(processor); }, [](Shown& s) { s.editor->close(); }},
        {"panel, close button", [&] { return showInPanel(processor); }, [](Shown& s) { s.editor->panel()->window()->close(); }},
        {"panel, Escape", [&] { return showInPanel(processor); }, [](Shown& s) { pressEscape(s.editor->panel()->window()); }},
        {"panel, close action", [&] { return showInPanel(processor); }, [](Shown& s) { s.editor->performClose(nullptr); }},
        {"popover, close()", [&] { return showInPopover(processor); }, [](Shown& s) { s.editor->close(); }},
        {"popover, Escape", [&] { return showInPopover(processor); }, [](Shown& s) { s.editor->popover()->cancelOperation(); }},
    };
    for (const auto& c : cases) {
        Shown shown = c.show();
        ASSERT_TRUE(shown.editor) << c.name;
        // Weak pointers let the test watch both objects without keeping them alive itself.
        std::weak_ptr<QBLAudioProcessorEditor> watched = shown.editor;
        const bool inPanel = shown.editor->panel() != nullptr;
        std::weak_ptr<QObject> container = inPanel ? std::weak_ptr<QObject>(shown.editor->panel())
                                                   : std::weak_ptr<QObject>(shown.editor->popover());
        CloseCounter counter(shown.editor.get());
        c.close(shown);
        EXPECT_EQ(counter.count, 1) << c.name;
        EXPECT_FALSE(shown.editor->hasContainer()) << c.name;
        shown.editor->close();  // no container: nothing more
        EXPECT_EQ(counter.count, 1) << c.name;
        // The container may be released from the event loop, so events run before the check. The
        // test still holds the editor here, which proves that a closed editor no longer keeps its
        // container.
        QCoreApplication::processEvents();
        EXPECT_TRUE(container.expired()) << c.name;  // let go once the close is over
        shown.editor.reset();
        QCoreApplication::processEvents();
        EXPECT_TRUE(watched.expired()) << c.name;
    }
}

TEST(QBLAudioProcessorEditor, BindsByClassNameAndHoldsTheProcessorWeakly)
{
    auto processor = QBLAudioProcessor::create<EditorTestProcessor>();
    auto editor = QBLAudioProcessorEditor::editorForProcessor(processor);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->className(), "QBLAudioProcessorEditor");
    EXPECT_EQ(editor->processor(), processor);
    EXPECT_FALSE(editor->isUserResizable());
    EXPECT_FALSE(editor->hasContainer());
    CloseCounter counter(editor.get());
    editor->close();
    EXPECT_EQ(counter.count, 0);

    EXPECT_EQ(QBLAudioProcessorEditor::editorWithClass("ViewController", processor), nullptr);
    EXPECT_EQ(QBLAudioProcessorEditor::editorWithClass("NoSuchEditor", processor), nullptr);
    // The temporary processor lives until the whole statement ends, so the null result comes from
    // its having no editor, not from its being gone.
    EXPECT_EQ(QBLAudioProcessorEditor::editorForProcessor(QBLAudioProcessor::create<QBLAudioProcessor>()), nullptr);

    // The test held the last strong reference; an editor that owned its processor would still
    // return it here.
    processor.reset();
    EXPECT_EQ(editor->processor(), nullptr);
}

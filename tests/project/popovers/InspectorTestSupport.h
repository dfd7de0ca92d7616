#pragma once
// The fixture of the fade, automation and edit inspector tests: a document
// window (offscreen, zeroed durations, a fake clock) whose current
// workspace holds a stereo layer of two edits, each on its own asset file
// of the document, a fade on that layer, and an opener standing in for the
// rows and handles that open contents in the window's popover.

#include "platform/ui/Popover.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/PopoverContent.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QPushButton>

#include <functional>
#include <memory>

class Asset;

// Opens a content next to its button; when the popover closes it runs
// `clear` on the content (the model set to none) and leaves the popover.
class TestOpener : public PopoverDelegate {
public:
    TestOpener(WindowController& window, QPoint at);
    ~TestOpener() override;
    std::shared_ptr<ViewController> open(const QString& className, std::function<void(ViewController&)> configure,
                                         std::function<void(ViewController&)> clear,
                                         PopoverMode mode = PopoverMode::Toggle);
    void popoverWillClose(Popover& popover) override;
    QPushButton* button() const { return m_button; }
    int closes = 0;

private:
    WindowController& m_window;
    QPushButton* m_button;
    std::function<void(ViewController&)> m_clear;
};

struct InspectorFixture : WindowFixture {
    static constexpr double Rate = 48000;
    FakeClock clock;
    std::shared_ptr<Workspace> workspace;
    LayerPtr layer;
    QList<std::shared_ptr<Edit>> edits;  // the left and right edit, counterparts
    std::shared_ptr<Effect> fade;
    std::shared_ptr<TestOpener> opener;

    InspectorFixture();
    ~InspectorFixture();
    UndoManager& undo() { return *workspace->undoManager(); }
    Popover& popover() { return *window->popover(); }
    // An asset of the document: one edit per channel over `seconds` of
    // `value` samples at `rate`, channel abbreviations as given.
    std::shared_ptr<Asset> addAsset(const QString& name, double rate, const QStringList& abbreviations,
                                    double seconds = 1, float value = 0);
    // Closes the undo group of this event-loop turn.
    void endTurn();
};

// Types `text` into the field and presses Return.
void typeInto(QWidget* field, const QString& text);

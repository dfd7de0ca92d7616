// Manual check of the interface layer as a user meets it (not run by the
// tests): the demo view, a playhead dragged with autoscroll events, a slider
// with its value tip, a popover toggled by its button, a panel and a sheet.
// What happens is printed, so a scripted session (Xvfb and xdotool) can be
// checked too. Options: --dark (a dark palette), --shots <folder> (saves
// the screen with the demo, with the slider's tip mid-drag and with the
// popover open, then quits).
#include "bench/support/DemoPalette.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QBLSlider.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/ViewController.h"
#include "tests/support/UiDemoScene.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>

namespace {

// Shows a window with a layer-drawn host, a slider with a tip, and buttons for a popover, a panel
// and a sheet, printing a line as interactions happen. main() keeps the delegates, the popover and
// the panel on its stack, and the button handlers reach them by reference. DemoHost turns a press
// on the bar into a tracking session, and Opener decides whether a click opens or closes the
// popover. When screenshots are requested main() never enters exec(), so settle() pumps the events
// and mouse() sends synthetic ones to the slider. say() flushes each line so that a script reading
// a pipe sees it at once.
void say(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

class DemoHost final : public LayerHostWidget {
public:
    UiDemoScene scene;

protected:
    // A press outside the bar is only printed. One on the bar moves the playhead there at once and
    // then hands the rest of the gesture to the session's callbacks.
    void mouseDown(const MouseEvent& e) override
    {
        say(QStringLiteral("down x=%1 y=%2 clicks=%3").arg(e.point.x()).arg(e.point.y()).arg(e.clickCount));
        if (!scene.bar->frame().contains(e.point))
            return;
        movePlayhead(e.point.x());
        TrackingSession s;
        // Periodic events start with the first drag, so a plain click requests none; the flag
        // keeps later drags from starting them again.
        s.dragged = [this](const MouseEvent& d) {
            if (!m_periodic) {
                startPeriodicEvents(0, 0.05);
                m_periodic = true;
            }
            movePlayhead(d.point.x());
        };
        // Prints how far the pointer is beyond an edge: x = -8 gives "autoscroll left 8". Between
        // the edges it prints nothing.
        s.periodic = [this](const MouseEvent& p) {
            if (p.point.x() > width())
                say(QStringLiteral("autoscroll right %1").arg(p.point.x() - width()));
            else if (p.point.x() < 0)
                say(QStringLiteral("autoscroll left %1").arg(-p.point.x()));
        };
        s.released = [](const MouseEvent& r) { say(QStringLiteral("released x=%1").arg(r.point.x())); };
        s.cancelled = [] { say(QStringLiteral("cancelled")); };
        // Clearing the flag lets the next session start periodic events again.
        s.finish = [this] {
            m_periodic = false;
            say(QStringLiteral("finish"));
        };
        beginTracking(std::move(s));
    }

private:
    // Clamps to the bar, then adds half the playhead's width because the position is its centre.
    // With a bar from 20 to 580, x = 700 gives 580.5. The vertical position is kept.
    void movePlayhead(double x)
    {
        const QRectF bar = scene.bar->frame();
        scene.playhead->setPosition(QPointF(std::clamp(x, bar.left(), bar.right()) + 0.5, scene.playhead->position().y()));
    }
    bool m_periodic = false;
};

class SettingsContent final : public ViewController {
protected:
    // The label and button are created without a parent; the layout installed on w makes them its
    // children, so they are deleted with it.
    QWidget* loadView() override
    {
        auto* w = new QWidget;
        auto* layout = new QVBoxLayout(w);
        layout->addWidget(new QLabel(QStringLiteral("Popover content")));
        auto* close = new QPushButton(QStringLiteral("Close"));
        layout->addWidget(close);
        QObject::connect(close, &QPushButton::clicked, [] { say(QStringLiteral("close button")); });
        return w;
    }
};

// The popover's delegate doubles as the record of who opened it: click() closes the popover only
// while this object is still the delegate, and otherwise opens it afresh.
struct Opener final : PopoverDelegate {
    Popover* popover;
    QWidget* button;
    void click()
    {
        if (popover->isShown() && popover->delegate() == this) {
            popover->performClose(button);
            return;
        }
        // Anything still open is closed without animation before the content is replaced;
        // animation is then restored for the new showing.
        popover->setAnimates(false);
        popover->close();
        popover->setAnimates(true);
        popover->setContentViewController(std::make_shared<SettingsContent>());
        popover->setContentSize(QSizeF(160, 70));
        popover->setDelegate(this);
        popover->showRelativeTo(QRectF(button->rect()), button, Popover::BottomEdge);
        say(QStringLiteral("popover shown"));
    }
    void popoverWillClose(Popover& p) override
    {
        say(QStringLiteral("popoverWillClose"));
        // Giving up the delegate role here makes the next click open the popover, even if
        // isShown() is still true at that moment.
        p.setDelegate(nullptr);
    }
};

struct LevelTips final : QBLSliderDelegate {
    // One decimal is always shown, so -6 reads "-6.0 dB".
    std::optional<QString> tipTextForSlider(QBLSlider* slider) override
    {
        return QStringLiteral("%1 dB").arg(slider->doubleValue(), 0, 'f', 1);
    }
    void sliderDidEndMoving(QBLSlider* slider) override { say(QStringLiteral("slider %1").arg(slider->doubleValue())); }
};

// Repeated passes let work posted by one pass run in the next. processEvents() does not wait for
// timers that are not yet due.
void settle()
{
    for (int i = 0; i < 30; ++i)
        QApplication::processEvents();
}

// Window 0 stands for the whole screen, so a tip or popover in a window of its own is captured
// too. A failed save is printed and the run goes on.
void shoot(const QString& path)
{
    settle();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    say(QStringLiteral("%1: %2").arg(path, shot.save(path) ? QStringLiteral("saved") : QStringLiteral("not saved")));
}

// The event is delivered before this returns. The buttons argument is the state after the event,
// so a release passes NoButton.
void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &e);
}

struct PanelWatcher final : PanelDelegate {
    void windowWillClose(Panel&) override { say(QStringLiteral("panel windowWillClose")); }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const bool dark = args.contains(QStringLiteral("--dark"));
    const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
    // Stays empty when --shots is the last argument, and the demo then runs interactively.
    const QString shots = shotsAt >= 0 && shotsAt + 1 < args.size() ? args[shotsAt + 1] : QString();
    if (dark) {
        // Fusion draws its controls from the palette, which native styles may partly ignore.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(demoDarkPalette());
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Sonavel interface demo"));
    auto* layout = new QVBoxLayout(&window);
    auto* buttons = new QHBoxLayout;
    auto* settings = new QPushButton(QStringLiteral("Settings"));
    auto* panelButton = new QPushButton(QStringLiteral("Panel"));
    auto* sheetButton = new QPushButton(QStringLiteral("Sheet"));
    for (QPushButton* b : {settings, panelButton, sheetButton})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);
    auto* host = new DemoHost;
    host->setMinimumSize(kUiDemoWidth, kUiDemoHeight);
    layout->addWidget(host);
    host->scene = buildUiDemoScene(*host->rootLayer());
    auto* slider = new QBLSlider(Qt::Horizontal);
    slider->setMinValue(-60);
    slider->setMaxValue(12);
    slider->setDoubleValue(-6);
    LevelTips tips;
    slider->setDelegate(&tips);
    slider->setUsesTip(true);
    layout->addWidget(slider);

    Popover popover;
    Opener opener;
    opener.popover = &popover;
    opener.button = settings;
    QObject::connect(settings, &QPushButton::clicked, [&] { opener.click(); });
    // An open popover is asked to close before a sheet begins on this window.
    QObject::connect(SheetAnnouncer::forWindow(&window), &SheetAnnouncer::willBeginSheet,
                     [&] { popover.performClose(&window); });

    Panel panel(&window);
    PanelWatcher watcher;
    panel.setDelegate(&watcher);
    panel.setTitle(QStringLiteral("Panel"));
    panel.setContentViewController(std::make_shared<SettingsContent>());
    panel.setContentSize(QSizeF(200, 100));
    QObject::connect(panelButton, &QPushButton::clicked, [&] {
        panel.orderFront();
        say(QStringLiteral("panel shown"));
    });

    QObject::connect(sheetButton, &QPushButton::clicked, [&] {
        // Allocated on the heap because the handler returns while the sheet is still open; the
        // attribute below deletes it once closed.
        auto* sheet = new QDialog;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, sheet);
        (new QVBoxLayout(sheet))->addWidget(box);
        // The code passed here is the one the beginSheet() callback prints: OK gives "sheet ended
        // 1", Cancel gives 0.
        QObject::connect(box, &QDialogButtonBox::accepted, sheet, [sheet] { endSheet(sheet, 1); });
        QObject::connect(box, &QDialogButtonBox::rejected, sheet, [sheet] { endSheet(sheet, 0); });
        beginSheet(&window, sheet, [](int code) { say(QStringLiteral("sheet ended %1").arg(code)); });
        say(QStringLiteral("sheet begun"));
    });

    window.resize(kUiDemoWidth + 40, kUiDemoHeight + 110);
    window.move(40, 40);
    window.show();
    say(QStringLiteral("ready"));
    if (shots.isEmpty())
        return app.exec();
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    shoot(shots + QStringLiteral("/demo") + suffix);
    // Read after the first shot, whose settle() has let the layout give the slider its size.
    const QPoint knob = slider->knobRect().center();
    mouse(slider, QEvent::MouseButtonPress, knob, Qt::LeftButton);
    mouse(slider, QEvent::MouseMove, knob + QPoint(40, 0), Qt::LeftButton);
    // Taken between press and release, while the drag is still in progress, so that the tip is
    // showing.
    shoot(shots + QStringLiteral("/slider-tip") + suffix);
    mouse(slider, QEvent::MouseButtonRelease, knob + QPoint(40, 0), Qt::NoButton);
    // Calls the same function as the Settings button's handler, without a synthetic click.
    opener.click();
    shoot(shots + QStringLiteral("/popover") + suffix);
    return 0;
}

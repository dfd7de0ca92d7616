// Manual check of the interface layer as a user meets it (not run by the
// tests): the demo view, a playhead dragged with autoscroll events, a
// popover toggled by its button, a panel and a sheet. What happens is
// printed, so a scripted session (Xvfb and xdotool) can be checked too.
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/ViewController.h"
#include "tests/support/UiDemoScene.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

void say(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

class DemoHost final : public LayerHostWidget {
public:
    UiDemoScene scene;

protected:
    void mouseDown(const MouseEvent& e) override
    {
        say(QStringLiteral("down x=%1 y=%2 clicks=%3").arg(e.point.x()).arg(e.point.y()).arg(e.clickCount));
        if (!scene.bar->frame().contains(e.point))
            return;
        movePlayhead(e.point.x());
        TrackingSession s;
        s.dragged = [this](const MouseEvent& d) {
            if (!m_periodic) {
                startPeriodicEvents(0, 0.05);
                m_periodic = true;
            }
            movePlayhead(d.point.x());
        };
        s.periodic = [this](const MouseEvent& p) {
            if (p.point.x() > width())
                say(QStringLiteral("autoscroll right %1").arg(p.point.x() - width()));
            else if (p.point.x() < 0)
                say(QStringLiteral("autoscroll left %1").arg(-p.point.x()));
        };
        s.released = [](const MouseEvent& r) { say(QStringLiteral("released x=%1").arg(r.point.x())); };
        s.cancelled = [] { say(QStringLiteral("cancelled")); };
        s.finish = [this] {
            m_periodic = false;
            say(QStringLiteral("finish"));
        };
        beginTracking(std::move(s));
    }

private:
    void movePlayhead(double x)
    {
        const QRectF bar = scene.bar->frame();
        scene.playhead->setPosition(QPointF(std::clamp(x, bar.left(), bar.right()) + 0.5, scene.playhead->position().y()));
    }
    bool m_periodic = false;
};

class SettingsContent final : public ViewController {
protected:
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

struct Opener final : PopoverDelegate {
    Popover* popover;
    QWidget* button;
    void click()
    {
        if (popover->isShown() && popover->delegate() == this) {
            popover->performClose(button);
            return;
        }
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
        p.setDelegate(nullptr);
    }
};

struct PanelWatcher final : PanelDelegate {
    void windowWillClose(Panel&) override { say(QStringLiteral("panel windowWillClose")); }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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

    Popover popover;
    Opener opener;
    opener.popover = &popover;
    opener.button = settings;
    QObject::connect(settings, &QPushButton::clicked, [&] { opener.click(); });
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
        auto* sheet = new QDialog;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, sheet);
        (new QVBoxLayout(sheet))->addWidget(box);
        QObject::connect(box, &QDialogButtonBox::accepted, sheet, [sheet] { endSheet(sheet, 1); });
        QObject::connect(box, &QDialogButtonBox::rejected, sheet, [sheet] { endSheet(sheet, 0); });
        beginSheet(&window, sheet, [](int code) { say(QStringLiteral("sheet ended %1").arg(code)); });
        say(QStringLiteral("sheet begun"));
    });

    window.resize(kUiDemoWidth + 40, kUiDemoHeight + 80);
    window.show();
    say(QStringLiteral("ready"));
    return app.exec();
}

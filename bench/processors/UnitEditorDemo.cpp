// Opens the equalizer's editor (or, with --lv2 <uri>, that LV2 plug-in's
// generic view) in a panel and in a popover, opens its save and manage
// panels over each, and saves a screenshot of the whole screen at each step
// into the folder given; --dark uses a dark palette. Presets go to a
// temporary data folder.

#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "platform/audiounits/Lv2Units.h"
#include "project/processors/APLParametricEQAudioProcessor.h"
#include "project/processors/editors/APLAudioUnitEditor.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void settle()
{
    // One pass is not enough: handling an event can post others, such as a layout that leads to a
    // repaint. The fixed count also ends the wait when something keeps posting events.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

void shoot(const QString& path)
{
    settle();
    // Window id 0 stands for the whole screen, so panels and popovers that are windows of their
    // own are in the picture too.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    // A failed save is only printed; the run goes on and the exit code stays the same.
    std::printf("%s: %s\n", qPrintable(path), shot.save(path) ? "saved" : "not saved");
}

}  // namespace

int main(int argc, char** argv)
{
    // Declared before the application and the processor, so it is destroyed after them and the
    // folder outlasts whatever still uses it.
    QTemporaryDir data;
    // Must be set before anything looks up the data folder, or presets would land in the user's
    // own.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // The folder counts only as the first argument: with "--dark out" the pictures go to the
    // system's temporary folder.
    const QString folder = args.size() > 1 && !args[1].startsWith("--") ? args[1] : QDir::tempPath();
    const bool dark = args.contains("--dark");
    const qsizetype lv2At = args.indexOf("--lv2");
    // A trailing --lv2 with no URI after it leaves this empty, which selects the equalizer.
    const QString lv2 = lv2At >= 0 && lv2At + 1 < args.size() ? args[lv2At + 1] : QString();
    if (dark) {
        // Fusion draws its controls from the palette, whereas a native style may ignore these
        // colours.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QPalette p;
        p.setColor(QPalette::Window, QColor(45, 45, 45));
        p.setColor(QPalette::WindowText, QColor(230, 230, 230));
        p.setColor(QPalette::Base, QColor(30, 30, 30));
        p.setColor(QPalette::Text, QColor(230, 230, 230));
        p.setColor(QPalette::Button, QColor(60, 60, 60));
        p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        p.setColor(QPalette::Highlight, QColor(42, 110, 200));
        p.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::setPalette(p);
    }
    // Names come out like unit-editor-panel-light.png or lv2-editor-popover-save-dark.png. The URI
    // is not part of them, so a second plug-in shot into the same folder replaces the first one's
    // pictures.
    const QString prefix = lv2.isEmpty() ? QStringLiteral("unit-editor-") : QStringLiteral("lv2-editor-");
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    QWidget document;
    document.setWindowTitle(QStringLiteral("Document"));
    document.resize(640, 420);
    document.show();
    std::shared_ptr<APLAudioUnitAudioProcessor> eq;
    if (lv2.isEmpty()) {
        eq = QBLAudioProcessor::create<APLParametricEQAudioProcessor>();
        eq->setName("Parametric EQ");
        eq->setManufacturer("Sonavel");
    } else {
        eq = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
        if (!eq->setComponent(kAudioUnitType_Effect, Lv2Units::subtypeForURI(lv2.toUtf8()), Lv2Units::kManufacturer)) {
            std::printf("%s: no such plug-in\n", qPrintable(lv2));
            return 1;
        }
    }
    // Both rounds share one processor, while the editor and its container are made anew in each.
    for (bool inPanel : {true, false}) {
        auto editor = std::dynamic_pointer_cast<APLAudioUnitEditor>(QBLAudioProcessorEditor::editorForProcessor(eq));
        const QString where = inPanel ? "panel" : "popover";
        std::shared_ptr<Panel> panel;
        std::shared_ptr<Popover> popover;
        if (inPanel) {
            panel = std::make_shared<Panel>(&document);
            editor->setContainer(panel);
            panel->setContentViewController(editor);
            panel->setContentSize(editor->view()->size());
            panel->orderFront();
        } else {
            popover = std::make_shared<Popover>();
            editor->setContainer(popover);
            popover->setContentViewController(editor);
            popover->setContentSize(editor->view()->size());
            // The anchor is in the document's coordinates: its bottom edge runs from x 40 to 70 at
            // y 60.
            popover->showRelativeTo(QRectF(40, 40, 30, 20), &document, Popover::BottomEdge);
        }
        shoot(folder + "/" + prefix + where + suffix);
        editor->savePreset();
        // The second name holds a slash, which separates folders in a path, so it cannot serve
        // unchanged as a file name.
        editor->savePresetText()->setText(inPanel ? "Warm" : "Bright/Air");
        shoot(folder + "/" + prefix + where + "-save" + suffix);
        editor->closeSavePresetPanel(1);
        // Lets the closing of the save panel play out before the manage panel opens.
        settle();
        editor->manageUserPresets();
        // With no presets listed there is no row to select; the picture is taken all the same.
        if (editor->manageTable()->rowCount() > 0)
            editor->manageTable()->selectRow(0);
        shoot(folder + "/" + prefix + where + "-manage" + suffix);
        std::printf("%s: %d user presets\n", qPrintable(where), editor->manageTable()->rowCount());
        editor->closeManagePanel(0);
        editor->close();
        // Runs the events left by closing while the editor and its container still exist; both
        // pointers go at the end of the round.
        settle();
    }
    return 0;
}

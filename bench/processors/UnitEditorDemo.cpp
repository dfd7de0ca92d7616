// Opens the equalizer's editor in a panel and in a popover, opens its save
// and manage panels over each, and saves a screenshot of the whole screen at
// each step into the folder given. Presets go to a temporary data folder.

#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/processors/APLParametricEQAudioProcessor.h"
#include "project/processors/editors/APLAudioUnitEditor.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void settle()
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

void shoot(const QString& path)
{
    settle();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    std::printf("%s: %s\n", qPrintable(path), shot.save(path) ? "saved" : "not saved");
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QWidget document;
    document.setWindowTitle(QStringLiteral("Document"));
    document.resize(640, 420);
    document.show();
    auto eq = QBLAudioProcessor::create<APLParametricEQAudioProcessor>();
    eq->setName("Parametric EQ");
    eq->setManufacturer("Sonavel");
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
            popover->showRelativeTo(QRectF(40, 40, 30, 20), &document, Popover::BottomEdge);
        }
        shoot(folder + "/unit-editor-" + where + ".png");
        editor->savePreset();
        editor->savePresetText()->setText(inPanel ? "Warm" : "Bright/Air");
        shoot(folder + "/unit-editor-" + where + "-save.png");
        editor->closeSavePresetPanel(1);
        settle();
        editor->manageUserPresets();
        if (editor->manageTable()->rowCount() > 0)
            editor->manageTable()->selectRow(0);
        shoot(folder + "/unit-editor-" + where + "-manage.png");
        std::printf("%s: %d user presets\n", qPrintable(where), editor->manageTable()->rowCount());
        editor->closeManagePanel(0);
        editor->close();
        settle();
    }
    return 0;
}

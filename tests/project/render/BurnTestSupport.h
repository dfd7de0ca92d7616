/*
 * Gives a burn test a document window, a workspace with audio in it and simulated CD writers.
 * While a Rig lives, its simulated backend takes the place of the shared device backend, and the
 * destructor puts the former one back. Audio comes in through importSine: sox writes a WAV, the
 * import script makes an asset of it, and the asset becomes layer 0 of the current workspace.
 * Tests then mark tracks on that layer with trackLabel, list writers with attach and change a
 * writer's disc with setMedia.
 */
#pragma once
// A document window whose workspace takes audio made with sox, simulated
// CD writers for the device list and drives for the burn.

#include "platform/disc/SimulatedDiscDrive.h"
#include "platform/scripting/Script.h"
#include "project/document/Document.h"
#include "project/document/JobScripts.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "tests/project/document_commands/TextsApplication.h"
#include "tests/project/render/RenderSettingsTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace BurnTest {

struct Rig {
    QTemporaryDir dir;
    WindowFixture window;
    // Built from window.document, so it has to stay declared after window: members are initialised
    // in the order of their declaration.
    CommandsTest::TextsApplication application{window.document};
    std::shared_ptr<SimulatedDiscDrive::DeviceBackend> devices = std::make_shared<SimulatedDiscDrive::DeviceBackend>();
    std::shared_ptr<DiscDeviceBackend> oldDevices;
    int imports = 0;

    Rig()
    {
        forgetRenderSettings();
        window.document->setScriptingContainer(application.root, QStringLiteral("documents"));
        oldDevices = DiscDevices::setBackend(devices);
    }
    ~Rig() { DiscDevices::setBackend(oldDevices); }
    std::shared_ptr<Workspace> workspace() const { return window.document->currentWorkspace(); }

    static SimulatedDiscDrive::Settings drive(const QString& address = QStringLiteral("simulated:0"))
    {
        SimulatedDiscDrive::Settings settings;
        settings.address = address;
        return settings;
    }
    // Replaces the simulated writers and reads the list again.
    void attach(const QList<SimulatedDiscDrive::Settings>& drives)
    {
        devices->setDrives(drives);
        DiscDevices::shared().poll();
    }
    void setMedia(const DiscMediaStatus& media, const QString& address = QStringLiteral("simulated:0"))
    {
        devices->update(address, [&](SimulatedDiscDrive::Settings& s) { s.media = media; });
    }

    // A layer of a stereo sine at `rate`, `seconds` long.
    std::shared_ptr<Layer> importSine(int rate, double seconds)
    {
        // The counter gives each import its own name, sine0.wav and then sine1.wav, so a second
        // sine does not overwrite the source of the first.
        const QString file = dir.filePath(QStringLiteral("sine%1.wav").arg(imports++));
        EXPECT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-R", "-n", "-b", "16", "-r", QString::number(rate), "-c", "2",
                                                                  file, "synth", QString::number(seconds), "sine", "440"}),
                  0);
        Script script(JobScripts::importFiles({QUrl::fromLocalFile(file)}, false), application.options(600));
        ScriptError error;
        script.execute(&error);
        EXPECT_TRUE(error.isNull()) << error.message.toStdString();
        // The last asset is taken to be the one just imported. Its layer goes in at index 0, which
        // is why layer 0 is returned and earlier layers move down by one.
        const auto asset = window.document->objectInAssetsAtIndex(window.document->countOfAssets() - 1);
        const auto workspace = this->workspace();
        const qsizetype before = workspace->countOfLayers();
        workspace->insertAssets({asset}, IndexSet(0));
        EXPECT_EQ(workspace->countOfLayers(), before + 1);
        return workspace->objectInLayersAtIndex(0);
    }
};

inline std::shared_ptr<Label> trackLabel(double location, double length, const QString& name)
{
    auto label = std::make_shared<Label>();
    label->setType("track");
    label->setLocation(location);
    label->setLength(length);
    label->setValueForUndefinedKey(name, "name");
    return label;
}

}  // namespace BurnTest

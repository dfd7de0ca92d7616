// The DDP format pane: when the sheet may go on with DDP chosen, the entry
// its controls give, and a DDP image rendered through the sheet with its
// checksum file.

#include "BurnTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "project/document/MasterLayer.h"
#include "project/jobs/Render.h"
#include "project/render/RenderContentPane.h"
#include "project/render/RenderDDPPane.h"
#include "project/render/RenderFormatPane.h"
#include "project/render/RenderPanel.h"
#include "project/render/RenderSampleRatePane.h"
#include "project/render/RenderScript.h"
#include "project/render/RenderTitlePane.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/UiTestSupport.h"

#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>

using namespace BurnTest;

namespace {

// A rig with the render sheet set up for DDP. The panel's hooks are shared by all panels, so the
// script runs in this rig's application and its end arrives in finished, which stays empty until
// then.
struct DDPSheet : Rig {
    std::shared_ptr<RenderPanel> panel;
    std::optional<ScriptError> finished;
    DDPSheet()
    {
        // Stored before open is called, so the sheet comes up with DDP already chosen and the
        // tests need not tick it in the list.
        UserDefaults::standard().setValue("RenderFormatPane_instructions", QVariantMap{{"formats", QVariantList{"ddp"}}});
        RenderPanel::hooks().environment = &application.environment;
        RenderPanel::hooks().scriptFinished = [this](const ScriptError& error) { finished = error; };
    }
    ~DDPSheet()
    {
        // A test may end with the sheet still open. It is cancelled before the hooks are reset,
        // because one of them captures this object.
        if (panel && panel->sheet()->isVisible())
            panel->cancel();
        RenderPanel::hooks() = {};
    }
    void open()
    {
        panel = std::dynamic_pointer_cast<RenderPanel>(window.window->beginRenderSheet(workspace()));
        // A failed assertion here returns from open alone and the test goes on, with panel null.
        ASSERT_TRUE(panel);
    }
    RenderFormatPane& formats() { return *static_cast<RenderFormatPane*>(panel->pane("RenderFormatPane")); }
    RenderContentPane& content() { return *static_cast<RenderContentPane*>(panel->pane("RenderContentPane")); }
    RenderDDPPane& ddp() { return *static_cast<RenderDDPPane*>(formats().detailsPane("ddp")); }
};

}  // namespace

TEST(RenderDDPPane, GoesOnOnlyForAWholeStereoWorkspaceWithTrackLabels)
{
    DDPSheet s;
    const auto workspace = s.workspace();
    auto stereo = DocumentTest::makeLayer(2);
    auto mono = DocumentTest::makeLayer(1);
    // The stereo layer is at index 0 and the mono one at 1; removing index 0 further down leaves
    // the mono layer alone.
    workspace->insertLayers({stereo, mono}, IndexSet{0, 1});
    auto region = std::make_shared<Label>();
    // A region label on the layer must not count as a track. It also gives the workspace a region,
    // for the content choice tried later.
    region->setType("region");
    region->setLength(1);
    stereo->insertLabels({region}, IndexSet(0));
    workspace->setSelectionRange({0.0, 1.0});
    s.open();
    s.panel->next();
    ASSERT_EQ(s.formats().chosenKeys(), QStringList{"ddp"});
    RenderDDPPane& ddp = s.ddp();
    EXPECT_FALSE(ddp.canContinue()) << "no track label";
    EXPECT_FALSE(s.panel->nextButton()->isEnabled());

    auto track = trackLabel(0, 1, "One");
    // The master layer is tried first and cleared again before the same label goes to the stereo
    // layer, so each place is shown to be enough by itself.
    workspace->masterLayer()->insertLabels({track}, IndexSet(0));
    EXPECT_TRUE(ddp.canContinue()) << "a track label on the master layer, no channel count: the widest layer's 2";
    workspace->masterLayer()->removeLabelsAtIndexes(IndexSet(0));
    // Index 1, because the region label already stands at 0 on this layer.
    stereo->insertLabels({track}, IndexSet(1));
    EXPECT_TRUE(ddp.canContinue()) << "a track label on a layer";

    const struct {
        quint64 channels;
        bool canContinue;
    } counts[] = {{1, false}, {6, false}, {2, true}};
    for (const auto& c : counts) {
        workspace->setNumberOfChannels(c.channels);
        EXPECT_EQ(ddp.canContinue(), c.canContinue) << c.channels;
    }
    // With 0 the workspace has no count of its own and the widest layer decides. Once the stereo
    // layer is gone that is 1 channel, which DDP refuses.
    workspace->setNumberOfChannels(0);
    workspace->removeLayersAtIndexes(IndexSet(0));
    EXPECT_FALSE(ddp.canContinue()) << "only the mono layer is left";
    workspace->insertLayers({stereo}, IndexSet(0));

    s.content().paneWillAppear();
    QComboBox* content = s.content().contentPopup();
    // All the other conditions hold at this point, so a refusal can come from the choice of
    // content alone.
    for (const char* other : {"selection", "regions", "tracks"}) {
        const int index = content->findData(QString::fromLatin1(other));
        ASSERT_GE(index, 0) << other;
        content->setCurrentIndex(index);
        EXPECT_FALSE(ddp.canContinue()) << other;
    }
    content->setCurrentIndex(content->findData("workspace"));
    s.content().retainTailButton()->setChecked(true);
    EXPECT_FALSE(ddp.canContinue()) << "a tail";
    s.content().retainTailButton()->setChecked(false);
    // Taking the tail off brings the permission back, which shows that nothing else had changed
    // along the way.
    EXPECT_TRUE(ddp.canContinue());
}

TEST(RenderDDPPane, StoresItsChoicesAndGivesOnlyWhatIsChosen)
{
    DDPSheet s;
    s.open();
    s.panel->next();
    RenderDDPPane& ddp = s.ddp();
    ddp.paneWillAppear();
    // The factory choices are left out of the entry altogether and not given as false or "none",
    // and so the script does not mention them.
    EXPECT_EQ(ddp.instructions(), QVariantMap({{"format", "DDP"}}));
    EXPECT_FALSE(RenderScript::build(s.panel->instructions()).contains("md5 creation"));
    EXPECT_FALSE(RenderScript::build(s.panel->instructions()).contains("CD TEXT"));
    QStringList methods;
    for (int i = 0; i < ddp.md5MethodPopup()->count(); ++i)
        methods << ddp.md5MethodPopup()->itemData(i).toString();
    // The order matters to the rest of the test: index 2, chosen below, is "allFiles".
    EXPECT_EQ(methods, QStringList({"none", "audioFileOnly", "allFiles", "masterFile"}));

    ddp.includeCDTextButton()->setChecked(true);
    ddp.itemChanged();
    EXPECT_EQ(ddp.instructions(), QVariantMap({{"format", "DDP"}, {"includeCDText", true}}));
    EXPECT_TRUE(s.panel->script().contains(" include CD TEXT true"));
    ddp.md5MethodPopup()->setCurrentIndex(2);
    ddp.itemChanged();
    // The stored form differs from the entry the pane gives: the key is includeCDTEXT with the
    // number 1 here, and includeCDText with true in the instructions.
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey("RenderDDPPane_instructions"),
              QVariantMap({{"includeCDTEXT", 1}, {"md5Method", "allFiles"}}));
    EXPECT_TRUE(s.panel->script().contains(" md5 creation allFiles"));

    // A fresh pane takes what is stored; something odd reads as the factory choice.
    ddp.includeCDTextButton()->setChecked(false);
    // The controls are turned back without itemChanged, so the stored choices stay as they are and
    // paneWillAppear has something to bring back.
    ddp.md5MethodPopup()->setCurrentIndex(0);
    ddp.paneWillAppear();
    EXPECT_TRUE(ddp.includeCDTextButton()->isChecked());
    EXPECT_EQ(ddp.md5MethodPopup()->currentData(), "allFiles");
    // Neither value has a usable type or content: a text where a flag belongs, and a number where
    // the name of a method belongs.
    UserDefaults::standard().setValue("RenderDDPPane_instructions", QVariantMap{{"includeCDTEXT", "x"}, {"md5Method", 7}});
    ddp.paneWillAppear();
    EXPECT_FALSE(ddp.includeCDTextButton()->isChecked());
    EXPECT_EQ(ddp.md5MethodPopup()->currentData(), "none");
}

TEST(RenderDDPPane, TheSheetRendersAnImageAt44100WithAChecksumFileMd5sumAccepts)
{
    DDPSheet s;
    const auto layer = s.importSine(44100, 1);
    layer->insertLabels({trackLabel(0, 0.5, "One"), trackLabel(0.5, 0.5, "Two")}, IndexSet{0, 1});
    s.workspace()->setNumberOfChannels(2);
    // Stored before the sheet opens, so the pane takes the checksum method from the defaults and
    // no control has to be worked.
    UserDefaults::standard().setValue("RenderDDPPane_instructions", QVariantMap{{"md5Method", "audioFileOnly"}});
    s.open();
    // A folder of its own: an image left by an earlier run would be kept, cancelling this one.
    QTemporaryDir renders;
    auto& title = *static_cast<RenderTitlePane*>(s.panel->pane("RenderTitlePane"));
    // The folder is set before the box is ticked, so the pane already has a destination when
    // saving is turned on.
    title.setChosenFolder(renders.path());
    title.saveToButton()->setChecked(true);
    s.panel->next();
    ASSERT_TRUE(s.panel->nextButton()->isEnabled());
    s.panel->next();
    auto* rate = static_cast<RenderSampleRatePane*>(s.panel->pane("RenderSampleRatePane"));
    // The rate is fixed with DDP: the pane shows 44100 and its field cannot be edited.
    EXPECT_EQ(rate->sampleRate(), 44100.0);
    EXPECT_FALSE(rate->sampleRateText()->isEnabled());
    // Goes to the last pane. The next() after the loop is the one that starts the render, and its
    // end is then awaited through the hook.
    while (s.panel->currentPaneIndex() + 1 < s.panel->panes().size())
        s.panel->next();
    s.panel->next();
    ASSERT_TRUE(waitUntil([&] { return s.finished.has_value(); }, 120000));
    ASSERT_TRUE(s.finished->isNull()) << s.finished->message.toStdString();
    const auto records = s.workspace()->records(WorkspaceRecord::Kind::Render);
    ASSERT_EQ(records.size(), 1);
    const auto render = std::dynamic_pointer_cast<Render>(records[0]);
    ASSERT_TRUE(render && render->success()) << (render ? render->history().toStdString() : "");
    ASSERT_FALSE(render->renderURLs().isEmpty());
    // The image is a folder; its checksum file names the audio file beside it.
    QString folder = render->renderURLs()[0].toLocalFile();
    // The render may name the image's folder itself or a file inside it; both lead to the folder
    // that holds the checksum file.
    if (!QFileInfo(folder).isDir())
        folder = QFileInfo(folder).path();
    const QStringList sums = QDir(folder).entryList({"*.md5", "*.MD5", "*md5*", "*MD5*"}, QDir::Files);
    ASSERT_FALSE(sums.isEmpty()) << QDir(folder).entryList().join(" ").toStdString();
    QProcess md5sum;
    // The names in the checksum file are relative, so md5sum has to run inside the image's folder
    // to find the audio.
    md5sum.setWorkingDirectory(folder);
    md5sum.start(QStandardPaths::findExecutable("md5sum"), {"-c", sums[0]});
    ASSERT_TRUE(md5sum.waitForFinished(60000));
    // With -c md5sum reads the listed files again and exits with 0 when their sums agree, so this
    // compares the audio on disk with the sum written for it.
    EXPECT_EQ(md5sum.exitCode(), 0) << md5sum.readAll().toStdString();
}

TEST(RenderDDPPane, LooksAsItsReferenceImage)
{
    DDPSheet s;
    s.open();
    s.panel->next();
    // The format is selected as well as ticked, because the details beside the list belong to the
    // selected row and they are what the picture is about.
    s.formats().selectFormat("ddp");
    s.ddp().paneWillAppear();
    EXPECT_TRUE(compareWithReference(s.panel->sheet()->grab().toImage(), "render-ddp-pane"));
}

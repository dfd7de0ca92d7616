// A render set up in the sheet and run from its own script: the files the
// render job leaves are read back with sox, and a script that fails is told
// to the user on the document's window.

#include "platform/ui/AlertPresenter.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentPackage.h"
#include "project/document/JobScripts.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/ui/DragBridge.h"
#include "project/panes/EffectLibrary.h"
#include "project/panes/LayersPane.h"
#include "project/panes/LibraryPane.h"
#include "project/render/RenderScript.h"
#include "project/shell/EffectsDatabase.h"
#include "project/window/SourcesArea.h"
#include "project/shell/interface/Action.h"
#include "project/shell/interface/ShellUserInterface.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/render/RenderFormatPane.h"
#include "project/render/RenderLinearPCMPanes.h"
#include "project/render/RenderPanel.h"
#include "project/render/RenderCodedPanes.h"
#include "project/render/RenderDitherPane.h"
#include "project/render/RenderTitlePane.h"
#include "platform/services/SoundCloudClient.h"
#include "platform/services/OAuthBroker.h"
#include "platform/services/SecretStore.h"
#include "project/jobs/RenderServicesSender.h"
#include "tests/project/render/RenderSettingsTestSupport.h"
#include "tests/support/FakeServices.h"
#include <QJsonArray>
#include "project/render/RenderSampleRatePane.h"
#include "platform/scripting/ForeignApplications.h"
#include "project/jobs/RenderSharing.h"
#include "project/panes/RendersPane.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/shell/ApplicationScripting.h"
#include "project/window/DetailsArea.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/project/document_commands/TextsApplication.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/DecodedSNR.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QRegularExpression>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace CommandsTest;

namespace {

// Plug-ins come from the test bundle only, never the system's.
const bool s_plugins = [] {
    setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR, 1);
    return true;
}();

// Takes the place of the alert windows and notes what would have been shown and on which window.
// It answers at once with the first button, so code that asks for confirmation has gone on before
// present returns.
struct RecordingAlerts : AlertPresenter {
    QList<Alert> alerts;
    QList<QWidget*> windows;
    void present(const Alert& alert, QWidget* window, std::function<void(int)> completion) override
    {
        alerts.append(alert);
        windows.append(window);
        completion(NSAlertFirstButtonReturn);
    }
};

// A document window with the render sheet. A test imports audio, opens the sheet, sets panes and
// calls render, which waits for the script's end. The hooks are shared by all panels and one
// captures this rig, so the destructor has to clear them.
struct RenderRig {
    QTemporaryDir dir;
    WindowFixture window;
    TextsApplication application{window.document};
    std::shared_ptr<RenderPanel> panel;
    // Empty until a script ends, with or without an error. A test that renders twice has to reset
    // it in between, or the second wait returns at once with the first result.
    std::optional<ScriptError> finished;
    RenderRig()
    {
        forgetRenderSettings();
        window.document->setScriptingContainer(application.root, QStringLiteral("documents"));
        RenderPanel::hooks().environment = &application.environment;
        RenderPanel::hooks().scriptFinished = [this](const ScriptError& error) { finished = error; };
    }
    ~RenderRig() { RenderPanel::hooks() = {}; }
    // A stereo 44.1 kHz sine, or sines at these gains (dB) one after another.
    void importSine(const QList<int>& gains = {})
    {
        const QString file = dir.filePath("source.wav");
        const QString sox = QStandardPaths::findExecutable("sox");
        if (gains.isEmpty()) {
            // The source has 24 bits so that very quiet sines survive in it. A sine at -100 dB
            // peaks at 0.00001, less than half a 16-bit step of about 0.00003, and would be
            // rounded to silence.
            ASSERT_EQ(runTool(sox, {"-R", "-n", "-b", "24", "-r", "44100", "-c", "2", file, "synth", "0.5", "sine", "440"}), 0);
        } else {
            QStringList parts;
            for (int gain : gains) {
                // The name is made from the list's size before the append, so the files are
                // part0.wav, part1.wav and so on, in the order of the gains.
                parts << dir.filePath(QString("part%1.wav").arg(parts.size()));
                ASSERT_EQ(runTool(sox, {"-R", "-n", "-b", "24", "-r", "44100", "-c", "2", parts.last(), "synth", "0.5", "sine",
                                        "440", "gain", QString::number(gain)}),
                          0);
            }
            // Given several inputs and no mixing option, sox joins them end to end. Three gains
            // give 1.5 s, with a change of level at 0.5 s and at 1 s.
            ASSERT_EQ(runTool(sox, parts + QStringList{file}), 0);
        }
        import(file);
    }
    // Works once per rig: it asserts that the document holds exactly one asset and the workspace
    // one layer afterwards.
    void import(const QString& file)
    {
        Script script(JobScripts::importFiles({QUrl::fromLocalFile(file)}, false), application.options(600));
        ScriptError error;
        script.execute(&error);
        ASSERT_TRUE(error.isNull()) << error.message.toStdString();
        const auto workspace = window.document->currentWorkspace();
        ASSERT_EQ(window.document->countOfAssets(), 1);
        workspace->insertAssets({window.document->objectInAssetsAtIndex(0)}, IndexSet(0));
        ASSERT_EQ(workspace->countOfLayers(), 1);
    }
    void open()
    {
        // Each call begins a new sheet and replaces the panel, so references to panes taken from
        // an earlier one must not be used after it.
        panel = std::dynamic_pointer_cast<RenderPanel>(window.window->beginRenderSheet(window.document->currentWorkspace()));
        ASSERT_TRUE(panel);
    }
    RenderFormatPane& formats() { return *static_cast<RenderFormatPane*>(panel->pane("RenderFormatPane")); }
    void tick(const char* key, bool on)
    {
        // Rows are found by the format key they carry, not by their label. A key that is not in
        // the list changes nothing and raises no failure.
        QListWidget* table = formats().table();
        for (int i = 0; i < table->count(); ++i)
            if (table->item(i)->data(Qt::UserRole) == key)
                table->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    void depth(const char* key, int bits)
    {
        auto& pane = *static_cast<RenderLinearPCMPane*>(formats().detailsPane(key));
        // findData gives -1 for a depth the popup does not offer, and that would clear the popup's
        // choice. The pane is then told of the change explicitly.
        pane.bitDepthPopup()->setCurrentIndex(pane.bitDepthPopup()->findData(bits));
        pane.itemChanged(pane.bitDepthPopup());
    }
    void rate(const QString& text)
    {
        auto& pane = *static_cast<RenderSampleRatePane*>(panel->pane("RenderSampleRatePane"));
        pane.sampleRateText()->setCurrentText(text);
        pane.itemChanged(pane.sampleRateText());
    }
    void render()
    {
        // Steps forward from whichever pane is showing, so a test may have moved on already. The
        // next() on the last pane closes the sheet and starts the script.
        while (panel->currentPaneIndex() + 1 < panel->panes().size())
            panel->next();
        ASSERT_TRUE(panel->nextButton()->isEnabled());
        panel->next();
        EXPECT_FALSE(panel->sheet()->isVisible());  // at once, before any render ran
        // The wait ends with a failed script too; callers look at finished to tell the two apart.
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }, 120000));
    }
};

QString soxi(const QString& option, const QString& file)
{
    // soxi ends its answer with a line break, which has to go before the answer can be compared
    // with plain text.
    return QString::fromUtf8(runToolForOutput(QStandardPaths::findExecutable("soxi"), {option, file})).trimmed();
}

}  // namespace

TEST(RenderSheetEndToEnd, TheSheetsScriptRendersEachChosenFormat)
{
    RenderRig rig;
    rig.importSine();
    rig.open();
    rig.panel->next();
    // AIFF is taken out and ticked again after WAVE. The records are expected as WAV first and
    // AIFF second.
    rig.tick("aiff", false);
    rig.tick("wave", true);
    rig.tick("aiff", true);
    rig.depth("wave", 24);
    rig.depth("aiff", 16);
    rig.panel->next();
    // The rate of the first layer is proposed.
    EXPECT_EQ(static_cast<RenderSampleRatePane*>(rig.panel->pane("RenderSampleRatePane"))->sampleRate(), 44100.0);
    // No converter is named while the render rate equals the layer's own 44100. It appears as soon
    // as the rate differs, as the next lines show.
    EXPECT_EQ(rig.panel->instructions().value("converter"), QVariant());
    rig.rate("48000");
    const QVariantMap instructions = rig.panel->instructions();
    EXPECT_EQ(instructions.value("converter"), "Tellvane SRC");  // the layer plays at 44100
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();

    const auto records = rig.window.document->currentWorkspace()->records(WorkspaceRecord::Kind::Render);
    ASSERT_EQ(records.size(), 2);
    // One line for each record, in the order of the records. The depths differ, so settings
    // swapped between the two formats would be noticed.
    const struct {
        const char* format;
        const char* type;
        const char* bits;
    } expected[] = {{"WAV", "wav", "24"}, {"AIFF", "aiff", "16"}};
    for (int i = 0; i < 2; ++i) {
        const auto record = std::dynamic_pointer_cast<Render>(records[i]);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->success()) << record->history().toStdString();
        ASSERT_EQ(record->renderURLs().size(), 1) << expected[i].format;
        const QString file = record->renderURLs()[0].toLocalFile();
        EXPECT_EQ(soxi("-t", file), expected[i].type) << file.toStdString();
        EXPECT_EQ(soxi("-r", file), "48000");
        EXPECT_EQ(soxi("-b", file), expected[i].bits);
        EXPECT_EQ(soxi("-c", file), "2");
        EXPECT_EQ(soxi("-s", file), "24000");  // 0.5 s at the new rate
    }
}

TEST(RenderSheetEndToEnd, AFailedRenderIsShownOnTheDocumentsWindow)
{
    RenderRig rig;
    RecordingAlerts alerts;
    // The shared presenter is a plain pointer to a local object. The guard is declared after that
    // object and so takes the pointer away before the object is destroyed.
    AlertPresenter::setShared(&alerts);
    const auto restore = qScopeGuard([] { AlertPresenter::setShared(nullptr); });
    rig.open();  // a workspace without layers: the render command refuses it
    rig.panel->next();
    rig.panel->next();
    // There is no layer whose rate could be proposed, so one is typed in; without it the sheet
    // might stop here before the script is reached.
    rig.rate("48000");
    rig.render();
    // The error has to reach two places: the hook, checked by its number, and a single alert on
    // the document's window that carries the same message.
    EXPECT_NE(rig.finished->number, 0);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.windows[0], rig.window.window.get());
    EXPECT_EQ(alerts.alerts[0].informativeText, rig.finished->message);
}

TEST(RenderSheetEndToEnd, AFailedTrackRenderPutsTheWorkspacesMetadataBack)
{
    RenderRig rig;
    const auto workspace = rig.window.document->currentWorkspace();
    auto label = std::make_shared<Label>();
    label->setType("track");
    label->setValueForUndefinedKey("Song", "name");
    label->setLength(0.25);
    // The label gives the track loop one track to work on. It sits on the master layer because the
    // workspace has no other.
    workspace->masterLayer()->insertLabels({label}, IndexSet(0));
    // Runs a script in the rig's application and hands back both its value and its error, so a
    // failure can be expected as well as ruled out.
    auto run = [&](const QString& text) {
        Script script(text, rig.application.options(600));
        ScriptError error;
        const ScriptValue value = script.execute(&error);
        return std::make_pair(value, error);
    };
    ASSERT_TRUE(run("set title of current workspace of front document to \"Album\"").second.isNull());
    // Without layers the render fails inside the track loop.
    const QString text = RenderScript::build(QVariantMap{
        {"content", "tracks"}, {"sampleRate", 48000}, {"formats", QVariantList{QVariantMap{{"format", "AIFF"}, {"bitDepth", 16}}}}});
    const auto [value, error] = run(text);
    EXPECT_NE(error.number, 0);
    // The track is called "Song", so a title left behind by the loop would not read "Album". The
    // script fails and still has to put the title back.
    EXPECT_EQ(run("title of current workspace of front document").first.string(), "Album");
}

TEST(RenderSheetEndToEnd, TheRenderCommandOpensTheSheetOnTheDocumentsWindow)
{
    RenderRig rig;
    rig.importSine();
    DocumentBase::setUserInterface(std::make_shared<ShellUserInterface>());
    const auto restore = qScopeGuard([] { DocumentBase::setUserInterface(nullptr); });
    ASSERT_TRUE(rig.window.document->validateMenuItem("render:").enabled);
    // Noted beforehand so that the modal widget found afterwards is known to be a new one and not
    // something already open.
    auto* before = QApplication::activeModalWidget();
    rig.window.document->render();
    // The sheet is freed with its panel once it ends.
    QPointer<QDialog> sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(sheet);
    EXPECT_NE(sheet, before);
    EXPECT_EQ(sheet->parentWidget(), rig.window.window.get());
    auto* panel = dynamic_cast<RenderPanel*>(ViewController::controllerOfView(sheet));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->workspace(), rig.window.document->currentWorkspace());
    panel->cancel();
    // Either the dialog has been deleted, which leaves the QPointer null, or it still exists and
    // must be hidden.
    EXPECT_TRUE(!sheet || !sheet->isVisible());
}

TEST(RenderSheetEndToEnd, ATailEndsAtTheFirstBlockAtOrBelowItsLevel)
{
    // Full level, then -60 dB, then -100 dB, half a second each: rendering
    // the first half second with a tail down to -80 dB keeps the quiet part
    // and stops where the quietest begins.
    RenderRig rig;
    rig.importSine({-1, -60, -100});
    rig.window.document->currentWorkspace()->setSelectionRange({0, 0.5});
    // A tail of up to 10 s is allowed, far more than the 1 s that follows the selection, so it is
    // the level that ends the tail and not the length.
    UserDefaults::standard().setValue("RenderContentPane_instructions",
                                      QVariantMap{{"content", "selection"}, {"retainTail", 1},
                                                  {"maximumTailLength", 10.0}, {"minimumTailLevel", -80.0}});
    rig.open();
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const auto records = rig.window.document->currentWorkspace()->records(WorkspaceRecord::Kind::Render);
    ASSERT_EQ(records.size(), 1);
    const auto record = std::dynamic_pointer_cast<Render>(records[0]);
    ASSERT_EQ(record->renderURLs().size(), 1);
    const QString rendered = record->renderURLs()[0].toLocalFile();
    const double seconds = soxi("-D", rendered).toDouble();
    // The level drops below -80 dB at 1 s. The end is found block by block, so the file may run a
    // little past that point but not to the 1.5 s of the source.
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 1.1);
    // Past one second, what is left is at or below the level.
    const QString stat = QString::fromUtf8(runToolForOutput(QStandardPaths::findExecutable("sox"),
                                                            {rendered, "-n", "trim", "1.0", "stat"}, nullptr, {}, true));
    const QRegularExpressionMatch peak = QRegularExpression(R"(Maximum amplitude:\s+([0-9.e+-]+))").match(stat);
    ASSERT_TRUE(peak.hasMatch()) << stat.toStdString();
    // -80 dB is an amplitude of 10^(-80/20) = 0.0001. The last part of the source, at -100 dB,
    // peaks at 0.00001 and stays below it.
    EXPECT_LE(peak.captured(1).toDouble(), std::pow(10.0, -80.0 / 20));
    // Before it, the -60 dB part was kept.
    const QString kept = QString::fromUtf8(runToolForOutput(QStandardPaths::findExecutable("sox"),
                                                            {rendered, "-n", "trim", "0.6", "0.3", "stat"}, nullptr, {}, true));
    const QRegularExpressionMatch keptPeak = QRegularExpression(R"(Maximum amplitude:\s+([0-9.e+-]+))").match(kept);
    ASSERT_TRUE(keptPeak.hasMatch());
    // -60 dB is an amplitude of 0.001, so the kept part has to peak between 0.0005 and 0.0015.
    EXPECT_NEAR(keptPeak.captured(1).toDouble(), std::pow(10.0, -60.0 / 20), 0.0005);
}

TEST(RenderSheetEndToEnd, EachTrackIsRenderedWithItsOwnTitleAndISRC)
{
    RenderRig rig;
    rig.importSine();
    const auto workspace = rig.window.document->currentWorkspace();
    const auto layer = workspace->objectInLayersAtIndex(0);
    const struct {
        const char* name;
        const char* isrc;
        double location;
    } tracks[] = {{"First \"One\"", "USABC1234567", 0.0}, {"Second", "USABC7654321", 0.25}};
    QList<std::shared_ptr<Label>> labels;
    for (const auto& t : tracks) {
        auto label = std::make_shared<Label>();
        label->setType("track");
        label->setLocation(t.location);
        label->setLength(0.25);
        label->setValueForUndefinedKey(QString::fromUtf8(t.name), "name");
        label->setValueForUndefinedKey(QString::fromUtf8(t.isrc), "isrc");
        labels.append(label);
    }
    layer->insertLabels(labels, IndexSet{0, 1});
    UserDefaults::standard().setValue("RenderContentPane_instructions", QVariantMap{{"content", "tracks"}});
    // With one format and two tracks, two records are to be expected, in the order of the tracks.
    UserDefaults::standard().setValue("RenderFormatPane_instructions", QVariantMap{{"formats", QVariantList{"aiff"}}});
    rig.open();
    EXPECT_EQ(rig.panel->instructions().value("content"), "tracks");
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const auto records = workspace->records(WorkspaceRecord::Kind::Render);
    ASSERT_EQ(records.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto record = std::dynamic_pointer_cast<Render>(records[i]);
        ASSERT_EQ(record->renderURLs().size(), 1);
        // The -a option makes exiftool list repeated tags too, so a title or ISRC is found
        // wherever the file holds it.
        const QString tags = QString::fromUtf8(runToolForOutput(QStandardPaths::findExecutable("exiftool"),
                                                                {"-s", "-a", record->renderURLs()[0].toLocalFile()}));
        // The name and the code are looked for in the same file, so a title of one track with the
        // code of the other would fail.
        EXPECT_TRUE(tags.contains(QString::fromUtf8(tracks[i].name))) << tags.toStdString();
        EXPECT_TRUE(tags.contains(tracks[i].isrc)) << tags.toStdString();
    }
}

// Run under the thread sanitizer: the script runs on the script pool and the
// render on the job queue while the sheet opens again and again and the
// document is edited.
TEST(RenderSheetThreads, ARenderRunsWhileTheSheetReopensAndTheDocumentIsEdited)
{
    RenderRig rig;
    rig.importSine();
    const auto workspace = rig.window.document->currentWorkspace();
    const auto layer = workspace->objectInLayersAtIndex(0);
    UserDefaults::standard().setValue("RenderFormatPane_instructions", QVariantMap{{"formats", QVariantList{"aiff", "wave", "caf"}}});
    rig.open();
    // The sheet is worked by hand here, because render() would wait for the end and leave no time
    // to do anything alongside.
    while (rig.panel->currentPaneIndex() + 1 < rig.panel->panes().size())
        rig.panel->next();
    rig.panel->next();
    int turn = 0;
    // The condition does the work: each time it is asked, it opens another sheet, builds its
    // script, cancels it and renames the layer, until the first script has ended.
    ASSERT_TRUE(waitUntil([&] {
        auto again = std::dynamic_pointer_cast<RenderPanel>(rig.window.window->beginRenderSheet(workspace));
        if (again) {
            // Moves on one pane and builds the script so that the sheet's settings and the
            // workspace are read while the render is running. The text itself is not needed.
            again->next();
            (void)again->script();
            again->cancel();
        }
        layer->setName(QString("Take %1").arg(turn++));
        return rig.finished.has_value();
    }, 120000));
    EXPECT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    // Three formats give three records. The sheets opened in between were cancelled and must not
    // have added any.
    EXPECT_EQ(workspace->countOfRecords(WorkspaceRecord::Kind::Render), 3);
    EXPECT_GT(turn, 0);
}

namespace {

// Prints bare values of the first audio stream, one to a line, so two entries compare as one text
// such as "mp3" and "160000" with a line break between. The order of the lines is ffprobe's own.
QString probe(const QString& file, const QString& entries)
{
    return QString::fromUtf8(runToolForOutput("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", entries,
                                                          "-of", "default=noprint_wrappers=1:nokey=1", file}))
        .trimmed();
}

// Gives the file of a render by its place in the records. The answer is empty when there is no
// such record or when it does not name exactly one file, so a comparison made with it fails.
QString renderedFile(const Workspace& workspace, qsizetype index)
{
    const auto records = workspace.records(WorkspaceRecord::Kind::Render);
    const auto record = index < records.size() ? std::dynamic_pointer_cast<Render>(records[index]) : nullptr;
    if (!record || record->renderURLs().size() != 1)
        return {};
    return record->renderURLs()[0].toLocalFile();
}

double rms(const QString& file)
{
    // sox writes the stat report to standard error and makes no output file, as -n stands in its
    // place.
    const QString stat = QString::fromUtf8(runToolForOutput("sox", {file, "-n", "stat"}, nullptr, {}, true));
    const QRegularExpressionMatch match = QRegularExpression(R"(RMS\s+amplitude:\s+([0-9.e+-]+))").match(stat);
    // -1 cannot be a real RMS value, so a report that could not be read fails a check for a level
    // above zero instead of passing as silence.
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

}  // namespace

// Each coded format rendered through the sheet, once with its factory
// settings and once with one setting changed; the files are read back with
// the formats' own tools.
TEST(RenderSheetEndToEnd, TheCodedFormatsEncodeAsTheirPanesSay)
{
    RenderRig rig;
    rig.importSine();
    const auto workspace = rig.window.document->currentWorkspace();
    // The order here is the order of the records: FLAC, MP3, M4A and Vorbis at 0 to 3 for the
    // first render, and again at 4 to 7 for the second.
    UserDefaults::standard().setValue("RenderFormatPane_instructions",
                                      QVariantMap{{"formats", QVariantList{"flac", "mp3", "m4a", "vorbis"}}});
    rig.open();
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();

    // Cleared before the second render; otherwise its wait would end at once on the first one's
    // result.
    rig.finished.reset();
    rig.open();
    auto& formats = rig.formats();
    // Picks an entry by its value and tells the pane about it, as a choice made by the user would.
    auto choose = [](QComboBox* popup, const QVariant& data, RenderCodedPane& pane) {
        popup->setCurrentIndex(popup->findData(data));
        pane.itemChanged(popup);
    };
    auto& flac = *static_cast<RenderFLACPane*>(formats.detailsPane("flac"));
    choose(flac.bitDepthPopup(), 24, flac);
    auto& mp3 = *static_cast<RenderMP3Pane*>(formats.detailsPane("mp3"));
    choose(mp3.bitRatePopup(), 320, mp3);
    auto& m4a = *static_cast<RenderM4APane*>(formats.detailsPane("m4a"));
    // The encoding is changed before the depth, and the file at index 6 is then expected to be
    // lossless with 24 bits.
    choose(m4a.encodingPopup(), "Apple Lossless", m4a);
    choose(m4a.bitDepthPopup(), 24, m4a);
    auto& vorbis = *static_cast<RenderVorbisPane*>(formats.detailsPane("vorbis"));
    vorbis.qualitySlider()->setDoubleValue(0.8);
    vorbis.itemChanged(vorbis.qualitySlider());
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    ASSERT_EQ(workspace->countOfRecords(WorkspaceRecord::Kind::Render), 8);

    const QString flac16 = renderedFile(*workspace, 0), flac24 = renderedFile(*workspace, 4);
    // metaflac answers with one value to a line in the order asked: bits per sample, then the
    // sample rate.
    EXPECT_EQ(runToolForOutput("metaflac", {"--show-bps", "--show-sample-rate", flac16}).trimmed(), "16\n44100");
    EXPECT_EQ(runToolForOutput("metaflac", {"--show-bps", "--show-sample-rate", flac24}).trimmed(), "24\n44100");
    // The factory bit rate is 160 kbit/s, and the second render was set to 320. Both MP3 files
    // come from the same source, so the setting alone makes the difference.
    EXPECT_EQ(probe(renderedFile(*workspace, 1), "stream=codec_name,bit_rate"), "mp3\n160000");
    EXPECT_EQ(probe(renderedFile(*workspace, 5), "stream=codec_name,bit_rate"), "mp3\n320000");
    const QString aac = renderedFile(*workspace, 2);
    EXPECT_EQ(probe(aac, "stream=codec_name"), "aac");
    // A short sine takes fewer bits than the rate allows: FFmpeg's own AAC
    // encoder at 256 kbit/s on the same source is the measure.
    const QString reference = rig.dir.filePath("reference.m4a");
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("ffmpeg"), {"-v", "error", "-i", rig.dir.filePath("source.wav"), "-c:a", "aac", "-b:a", "256k", reference}), 0);
    const double referenceRate = probe(reference, "stream=bit_rate").toDouble();
    // The file may differ from the reference by a tenth of the reference's own rate, up or down.
    EXPECT_NEAR(probe(aac, "stream=bit_rate").toDouble(), referenceRate, referenceRate * 0.1);
    // Checks the measure itself: had the reference come out at 160 kbit/s or less, the agreement
    // above would say little about a setting of 256.
    EXPECT_GT(referenceRate, 160000);
    const QString alac = renderedFile(*workspace, 6);
    EXPECT_EQ(probe(alac, "stream=codec_name,bits_per_raw_sample"), "alac\n24");
    // Vorbis's nominal rate follows the quality.
    const double nominal4 = probe(renderedFile(*workspace, 3), "stream=bit_rate").toDouble();
    const double nominal8 = probe(renderedFile(*workspace, 7), "stream=bit_rate").toDouble();
    EXPECT_EQ(probe(renderedFile(*workspace, 3), "stream=codec_name"), "vorbis");
    EXPECT_GT(nominal4, 96000);
    // The second file was made with the slider at 0.8. Its nominal rate must be more than one and
    // a half times that of the factory setting, so the change cannot be mistaken for a rounding
    // difference.
    EXPECT_GT(nominal8, nominal4 * 1.5);
}

// The MP3 pane's stereo box decides the file's mode, and joint stereo
// encodes as well as lame's own defaults at the same rate, measured
// against the WAVE of the same render.
TEST(RenderSheetEndToEnd, TheMP3PanesStereoModeIsHeardAndJointMatchesLame)
{
    RenderRig rig;
    // Two voices panned apart over a little noise: stereo that is partly
    // shared, where the stereo mode shows.
    const QString sox = QStandardPaths::findExecutable("sox");
    // The two parts are made separately and then mixed. All three lie in the rig's folder and go
    // away with it.
    const QString tones = rig.dir.filePath("tones.wav"), noise = rig.dir.filePath("noise.wav"), source = rig.dir.filePath("source.wav");
    ASSERT_EQ(runTool(sox, {"-R", "-n", "-b", "16", "-r", "44100", "-c", "2", tones, "synth", "6", "sine", "220", "sine", "330",
                            "synth", "6", "sine", "amod", "5", "60", "remix", "1", "1,2"}),
              0);
    // With -R sox starts its random numbers from a fixed value, so the noise, and with it the
    // figures measured below, are the same in each run.
    ASSERT_EQ(runTool(sox, {"-R", "-n", "-b", "16", "-r", "44100", "-c", "2", noise, "synth", "6", "whitenoise", "vol", "0.01"}), 0);
    ASSERT_EQ(runTool(sox, {"-R", "-m", tones, noise, source, "vol", "0.8"}), 0);
    rig.import(source);
    const auto workspace = rig.window.document->currentWorkspace();
    // The WAVE is rendered along with the MP3 to have the samples the encoder was given. It serves
    // below as the input for lame and as the reference for both files.
    UserDefaults::standard().setValue("RenderFormatPane_instructions", QVariantMap{{"formats", QVariantList{"wave", "mp3"}}});
    rig.open();
    // The factory setting is plain stereo, and the box is heard.
    auto& mp3 = *static_cast<RenderMP3Pane*>(rig.formats().detailsPane("mp3"));
    ASSERT_FALSE(mp3.jointStereoButton()->isChecked());
    // 320 kbit/s is what lame is asked for below, so the comparison is made at equal rates.
    mp3.bitRatePopup()->setCurrentIndex(mp3.bitRatePopup()->findData(320));
    mp3.itemChanged(mp3.bitRatePopup());
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const QString wave = renderedFile(*workspace, 0), plain = renderedFile(*workspace, 1);
    ASSERT_EQ(probe(plain, "stream=codec_name,bit_rate"), "mp3\n320000");
    // mediainfo shows the encoder settings noted in the file, where "-m s" is plain stereo and "-m
    // j" is joint stereo.
    EXPECT_TRUE(runToolForOutput("mediainfo", {plain}).contains("-m s"));

    // Ticked: joint stereo, as LAME's own default, and as good.
    rig.finished.reset();
    rig.open();
    auto& again = *static_cast<RenderMP3Pane*>(rig.formats().detailsPane("mp3"));
    // click() toggles the box and sends the signal a user's click would, so the pane hears of it
    // without a call to itemChanged.
    again.jointStereoButton()->click();
    // WAVE is taken out for the second run, so that run adds one record and the joint stereo file
    // is at index 2. The WAVE of the first run stays the reference.
    rig.tick("wave", false);
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const QString joint = renderedFile(*workspace, 2);
    EXPECT_TRUE(runToolForOutput("mediainfo", {joint}).contains("-m j"));
    const QString lame = rig.dir.filePath("lame.mp3");
    // lame gets no mode option and so uses its own default for stereo at this rate.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("lame"), {"--quiet", "-b", "320", wave, lame}), 0);
    const QList<double> snr = decodedSNR(wave, {joint, lame});
    ASSERT_EQ(snr.size(), 2);
    // A check on the measure: if lame's own file came out at 30 dB or less, the decoding or the
    // alignment would be in doubt and the comparison below would mean nothing.
    EXPECT_GT(snr[1], 30);
    // Half a decibel is allowed for differences between the two encodes; our file may be better by
    // any amount.
    EXPECT_GE(snr[0], snr[1] - 0.5) << "ours " << snr[0] << " dB, lame " << snr[1] << " dB";
}

TEST(RenderSheetEndToEnd, DitherLiftsASineBelowTheLastBitOffZero)
{
    RenderRig rig;
    // At -100 dB the sine peaks at 0.00001, while a 16-bit step is 1 / 32768, about 0.00003. The
    // peak is a third of a step, so plain rounding gives 0 for every sample.
    rig.importSine({-100});
    const auto workspace = rig.window.document->currentWorkspace();
    // Off comes first, which fixes the order of the records: index 0 is the plain file and index 1
    // the dithered one. It also lets the single click below turn dither on from the factory state.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        rig.finished.reset();
        rig.open();
        if (on) {
            auto& dither = *static_cast<RenderDitherPane*>(rig.panel->pane("RenderDitherPane"));
            dither.enabledButton()->click();
        }
        rig.render();
        ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    }
    const QString plain = renderedFile(*workspace, 0), dithered = renderedFile(*workspace, 1);
    EXPECT_EQ(soxi("-b", plain), "16");
    // Exactly zero, not merely small: without dither nothing of the sine is left in the file.
    EXPECT_EQ(rms(plain), 0.0);
    EXPECT_GT(rms(dithered), 0.0);
    // Dither adds noise of about the size of the last bit. The limit of 0.001 is some 33 steps of
    // 16 bits, so noise that is far too loud would fail.
    EXPECT_LT(rms(dithered), 1.0e-3);
}

TEST(RenderSheetEndToEnd, AChosenFolderReceivesTheRenderedFiles)
{
    RenderRig rig;
    rig.importSine();
    const QString folder = rig.dir.filePath("Delivered");
    ASSERT_TRUE(QDir().mkpath(folder));
    UserDefaults::standard().setValue("RenderFormatPane_instructions", QVariantMap{{"formats", QVariantList{"wave", "flac"}}});
    rig.open();
    auto& title = *static_cast<RenderTitlePane*>(rig.panel->pane("RenderTitlePane"));
    // The folder is given before the box is clicked, so the pane already has a destination when
    // saving is turned on.
    title.setChosenFolder(folder);
    title.saveToButton()->click();
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const auto workspace = rig.window.document->currentWorkspace();
    ASSERT_EQ(workspace->countOfRecords(WorkspaceRecord::Kind::Render), 2);
    // Two formats must give two files in the folder and nothing more, so a leftover such as a
    // temporary file would be noticed.
    const QStringList delivered = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(delivered.size(), 2) << delivered.join(", ").toStdString();
    for (qsizetype i = 0; i < 2; ++i) {
        const QString made = renderedFile(*workspace, i);
        const QString suffix = QFileInfo(made).suffix();
        // The formats differ in their suffix, so the suffix is enough to pair each rendered file
        // with its copy.
        const QStringList copy = QDir(folder).entryList({"*." + suffix}, QDir::Files);
        ASSERT_EQ(copy.size(), 1) << suffix.toStdString();
        // The copy carries the workspace's name and not the name of the file inside the document.
        EXPECT_EQ(copy[0], workspace->name() + "." + suffix);
        // cmp exits with 0 when the two files agree byte for byte.
        EXPECT_EQ(runTool(QStandardPaths::findExecutable("cmp"), {made, QDir(folder).filePath(copy[0])}), 0);
    }
}

TEST(RenderSheetEndToEnd, SoundCloudReceivesThePanesSharingOptions)
{
    RenderRig rig;
    FakeServices fake;
    if (!fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    // Keeps the tokens of this test in memory, so the user's own keyring is neither read nor
    // changed.
    SecretStore::shared().setMemoryOnly();
    QList<QUrl> opened;
    // Catches the sign-in address in place of a browser and reports success, so the client goes on
    // to wait for the redirect.
    const auto previousOpener = OAuthBroker::setOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    const auto previousSender = Render::setSender(std::make_shared<RenderServicesSender>());
    // The opener refers to the local list of addresses. The guard is declared after that list and
    // so puts the former opener back before the list is gone, even when an assertion ends the test
    // early.
    const auto restore = qScopeGuard([&] {
        SoundCloudClient::shared().removeAccess();
        Render::setSender(previousSender);
        OAuthBroker::setOpener(previousOpener);
    });
    // The order counts: the fake first writes its addresses to the defaults, and the client then
    // reads its configuration from there.
    fake.configure(UserDefaults::standard());
    SoundCloudClient::shared().configureFromDefaults(UserDefaults::standard());
    ASSERT_TRUE(waitUntil([] { return SoundCloudClient::shared().isLoaded(); }));
    std::optional<bool> linked;
    // The sign-in runs in steps: the request opens an address, the fake grants it and answers with
    // a redirect, and handing that to the broker lets the client finish and call back.
    SoundCloudClient::shared().requestAccess([&](bool ok) { linked = ok; });
    ASSERT_FALSE(opened.isEmpty());
    OAuthBroker::dispatchRedirect(fake.authorize(opened.takeLast()));
    // The wait ends on either answer, so the value is checked as well: a refused sign-in must not
    // pass as a link.
    ASSERT_TRUE(waitUntil([&] { return linked.has_value(); }) && *linked);

    rig.importSine();
    UserDefaults::standard().setValue("RenderFormatPane_instructions", QVariantMap{{"formats", QVariantList{"mp3"}}});
    rig.open();
    while (rig.panel->currentPaneIndex() + 1 < rig.panel->panes().size())
        rig.panel->next();
    auto& title = *static_cast<RenderTitlePane*>(rig.panel->pane("RenderTitlePane"));
    // Sending is turned on before its options are set. The choices are then taken over by
    // updateInstructions.
    title.sendToSoundCloudButton()->click();
    title.visibilityPopup()->setCurrentIndex(title.visibilityPopup()->findData("private"));
    title.typePopup()->setCurrentIndex(title.typePopup()->findData("demo"));
    title.licensePopup()->setCurrentIndex(title.licensePopup()->findData("cc-by-sa"));
    // This click turns streaming off, while the download box is left as it was. The request is
    // accordingly expected to say streamable false and downloadable true.
    title.allowStreamingButton()->click();
    title.updateInstructions();
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const auto workspace = rig.window.document->currentWorkspace();
    const auto record = std::dynamic_pointer_cast<Render>(workspace->records(WorkspaceRecord::Kind::Render).value(0));
    ASSERT_TRUE(record);
    // The upload goes on after the script has ended, so the test waits for the track to arrive at
    // the fake service and for the record to be done with it.
    ASSERT_TRUE(waitUntil([&] { return !fake.log().value("tracks").toArray().isEmpty() && !record->isBusy(); }));
    // The first upload's form fields, as the service received them, so this checks what was sent
    // and not what the pane shows.
    const QJsonObject fields = fake.log().value("tracks").toArray().at(0).toObject().value("fields").toObject();
    EXPECT_EQ(fields.value("track[title]").toString(), workspace->name());
    EXPECT_EQ(fields.value("track[sharing]").toString(), "private");
    EXPECT_EQ(fields.value("track[downloadable]").toString(), "true");
    EXPECT_EQ(fields.value("track[streamable]").toString(), "false");
    EXPECT_EQ(fields.value("track[track_type]").toString(), "demo");
    EXPECT_EQ(fields.value("track[license]").toString(), "cc-by-sa");
}

// Run under the thread sanitizer: coded renders run on the job queue while
// the sheet opens again and again and its encoder, dither and destination
// settings change.
TEST(RenderSheetThreads, CodedRendersRunWhileThePaneSettingsChange)
{
    RenderRig rig;
    rig.importSine();
    const auto workspace = rig.window.document->currentWorkspace();
    UserDefaults::standard().setValue("RenderFormatPane_instructions",
                                      QVariantMap{{"formats", QVariantList{"flac", "vorbis", "mp3", "m4a"}}});
    // Dither is on in the stored settings, so the running render dithers while the same settings
    // are changed in the other sheets.
    UserDefaults::standard().setValue(RenderDitherPane::DefaultsKey, QVariantMap{{"enabled", 1}});
    rig.open();
    while (rig.panel->currentPaneIndex() + 1 < rig.panel->panes().size())
        rig.panel->next();
    // Started by hand and not with render(), which would wait for the end and leave no time for
    // the changes.
    rig.panel->next();
    int turn = 0;
    ASSERT_TRUE(waitUntil([&] {
        auto again = std::dynamic_pointer_cast<RenderPanel>(rig.window.window->beginRenderSheet(workspace));
        if (again) {
            auto& formats = *static_cast<RenderFormatPane*>(again->pane("RenderFormatPane"));
            // Alternates between the first two tabs of the FLAC pane from one turn to the next.
            static_cast<RenderCodedPane*>(formats.detailsPane("flac"))->selectTab(turn % 2);
            auto& vorbis = *static_cast<RenderVorbisPane*>(formats.detailsPane("vorbis"));
            // Runs through 0.0 to 0.9 in tenths and starts over after ten turns, so the value
            // differs from one turn to the next.
            vorbis.qualitySlider()->setDoubleValue((turn % 10) / 10.0);
            auto& dither = *static_cast<RenderDitherPane*>(again->pane("RenderDitherPane"));
            // Each click flips the box, so the setting goes on and off while the render is
            // running.
            dither.tellvaneAutoBlankingButton()->click();
            (void)again->script();
            // The sheet is cancelled and not rendered, so that the four records counted at the end
            // belong to the first sheet alone.
            again->cancel();
        }
        ++turn;
        return rig.finished.has_value();
    }, 120000));
    EXPECT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    EXPECT_EQ(workspace->countOfRecords(WorkspaceRecord::Kind::Render), 4);
    EXPECT_GT(turn, 0);
}

// The sheet says why it cannot go on, beside its disabled Next, and goes on
// once the reason is gone: MP3 for a 5.1 workspace, DDP without a track
// label, no format at all.
TEST(RenderSheetEndToEnd, ADisabledNextShowsItsReasonInTheSheet)
{
    RenderRig rig;
    rig.importSine();
    const auto workspace = rig.window.document->currentWorkspace();
    // mend changes the document or the sheet so that the reason goes away. said lists pieces that
    // must all occur in the text; for the MP3 case these are the format, the 2 channels it takes
    // and the 6 the workspace has.
    const struct {
        const char* name;
        QVariantList formats;
        std::function<void()> mend;
        QStringList said;  // in the reason
    } cases[] = {
        {"MP3 of six channels", {"mp3", "vorbis"}, [&] { workspace->setNumberOfChannels(2); }, {"MP3", "2", "6"}},
        {"DDP without a track label", {"ddp"},
         [&] {
             // This label stays in the document after its case. The case that follows has no
             // format chosen, so it is not affected.
             auto label = std::make_shared<Label>();
             label->setType("track");
             label->setLength(0.25);
             workspace->masterLayer()->insertLabels({label}, IndexSet(0));
         },
         {"DDP", "track label"}},
        {"no format", {}, [&] { rig.tick("aiff", true); }, {"format"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Six channels for the MP3 case. The others get 0, no count of their own, and so follow
        // the stereo layer; this also undoes what the case before had set.
        workspace->setNumberOfChannels(c.formats.contains("mp3") ? 6 : 0);
        UserDefaults::standard().setValue("RenderFormatPane_instructions", QVariantMap{{"formats", c.formats}});
        rig.open();
        EXPECT_TRUE(rig.panel->nextButton()->isEnabled());
        EXPECT_TRUE(rig.panel->reasonText()->isHidden());
        rig.panel->next();
        // The first pane does not object to any of the three. The reason belongs to the format
        // pane, which is at index 1.
        ASSERT_EQ(rig.panel->currentPaneIndex(), 1u);
        EXPECT_FALSE(rig.panel->nextButton()->isEnabled());
        ASSERT_FALSE(rig.panel->reasonText()->isHidden());
        const QString reason = rig.panel->reasonText()->text();
        for (const QString& part : c.said)
            EXPECT_TRUE(reason.contains(part)) << reason.toStdString();
        // Inside the sheet, clear of the buttons.
        const QRect shown = rig.panel->reasonText()->geometry();
        EXPECT_TRUE(rig.panel->sheet()->rect().contains(shown));
        EXPECT_FALSE(shown.intersects(rig.panel->cancelButton()->geometry()));
        c.mend();
        // The document was changed behind the sheet's back, so going back and forward again makes
        // the sheet look at its conditions anew.
        rig.panel->previous();
        rig.panel->next();
        EXPECT_TRUE(rig.panel->nextButton()->isEnabled());
        EXPECT_TRUE(rig.panel->reasonText()->isHidden());
        // Closes this case's sheet before the next pass opens another on the same window.
        rig.panel->cancel();
    }
}

// A render that fails (an MP3 custom action made for a stereo workspace,
// run on a 5.1 one) names its file and why, and the render queued after it
// still runs to its end.
TEST(RenderSheetEndToEnd, AFailedRenderNamesItsFileAndTheNextRenderStillRuns)
{
    RenderRig rig;
    rig.importSine();
    const auto workspace = rig.window.document->currentWorkspace();
    QList<std::shared_ptr<Action>> made;
    // Collects the actions the sheet makes instead of adding them to the application, so the test
    // can run one itself.
    RenderPanel::hooks().addCustomActions = [&](const QList<std::shared_ptr<Action>>& actions) { made += actions; };
    UserDefaults::standard().setValue("RenderFormatPane_instructions", QVariantMap{{"formats", QVariantList{"mp3", "vorbis"}}});
    rig.open();
    while (rig.panel->currentPaneIndex() + 1 < rig.panel->panes().size())
        rig.panel->next();
    rig.panel->createCustomAction();
    // The sheet was needed for the action alone. Cancelling it means that the two records counted
    // below come from the script.
    rig.panel->cancel();
    ASSERT_EQ(made.size(), 1);

    // Changed after the action was made, so the sheet's own check for MP3 has passed and the
    // refusal has to come from the render.
    workspace->setNumberOfChannels(6);
    Script script(made[0]->script(), rig.application.options(600));
    ScriptError error;
    script.execute(&error);
    // The first record is the MP3 and the second the Vorbis file, in the order of the formats
    // stored above.
    const auto records = workspace->records(WorkspaceRecord::Kind::Render);
    ASSERT_EQ(records.size(), 2);
    const auto mp3 = std::dynamic_pointer_cast<Render>(records[0]);
    const auto vorbis = std::dynamic_pointer_cast<Render>(records[1]);
    ASSERT_TRUE(mp3 && vorbis);
    EXPECT_FALSE(mp3->success());
    // The name in curly quotation marks is how the message refers to the file, built from the
    // workspace's name and the suffix.
    const QString named = "“" + workspace->name() + ".mp3”";
    EXPECT_TRUE(mp3->history().contains(named)) << mp3->history().toStdString();
    EXPECT_TRUE(mp3->history().contains("one or two channels")) << mp3->history().toStdString();
    // The script still ends in the failure, after the other render.
    EXPECT_NE(error.number, 0);
    EXPECT_TRUE(error.message.contains(named)) << error.message.toStdString();
    ASSERT_TRUE(vorbis->success()) << vorbis->history().toStdString();
    ASSERT_EQ(vorbis->renderURLs().size(), 1);
    // The other format takes all six channels, which shows that the channel count by itself does
    // not stop a render.
    EXPECT_EQ(probe(vorbis->renderURLs()[0].toLocalFile(), "stream=codec_name,channels"), "vorbis\n6");
}

// A mono LV2 plug-in from the effect library on a stereo layer runs once
// per channel: the layer still renders, both channels through the plug-in.
TEST(RenderSheetEndToEnd, AMonoPlugInOnAStereoLayerRendersBothChannels)
{
    RenderRig rig;
    rig.importSine();
    QTemporaryDir support;
    // The database lives in a temporary folder, so the user's own effects are neither read nor
    // changed.
    EffectsDatabase database(QUrl::fromLocalFile(support.path()));
    QBLErrorRef error;
    ASSERT_TRUE(database.startup(&error)) << (error ? error->localizedDescription().toStdString() : "");
    auto* libraries = dynamic_cast<LibraryPane*>(rig.window.window->sourcesArea()->libraryPane());
    ASSERT_TRUE(libraries);
    auto* effects = dynamic_cast<EffectLibrary*>(libraries->libraryForIdentifier("effect"));
    ASSERT_TRUE(effects);
    effects->setDatabase(&database);
    // The library holds a plain pointer to the local database. The guard is declared after the
    // database and so takes the pointer away first.
    const auto restore = qScopeGuard([&] { effects->setDatabase(nullptr); });
    int row = -1;
    for (int i = 0; i < effects->displayedRows().size(); ++i)
        if (const auto collection = effects->displayedRows()[i]->collection; collection && collection->name() == "Test Delay")
            row = i;
    ASSERT_GE(row, 0) << "the mono plug-in of the test bundle";

    const auto workspace = rig.window.document->currentWorkspace();
    const auto layer = workspace->objectInLayersAtIndex(0);
    ASSERT_EQ(layer->countOfChannels(), 2);
    auto* layers = dynamic_cast<LayersPane*>(rig.window.window->sourcesArea()->layersPane());
    ASSERT_TRUE(layers);
    // The plug-in goes to the layer as a user would drag it: the library writes its row to the
    // drag pasteboard, and the layers pane checks the drop and then accepts it.
    ASSERT_TRUE(effects->writeRows(IndexSet(IndexSet::Index(row)), *Pasteboard::drag()));
    DropInfo info{Pasteboard::drag(), nullptr, DragOperation::Every, {}};
    ASSERT_NE(layers->validateDrop(*layers->table(), info, layer.get(), -1), DragOperation::None);
    ASSERT_TRUE(layers->acceptDrop(*layers->table(), info, layer.get(), -1));
    // The drag pasteboard is shared, so it is emptied again before other drags can find this one's
    // contents.
    Pasteboard::drag()->clearContents();
    ASSERT_EQ(layer->countOfEffects(), 1);

    rig.open();
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const QString rendered = renderedFile(*workspace, 0);
    ASSERT_FALSE(rendered.isEmpty());
    EXPECT_EQ(soxi("-c", rendered), "2");
    for (const char* channel : {"1", "2"}) {
        const QString one = rig.dir.filePath(QString("channel%1.wav").arg(channel));
        // remix with a single number writes that channel alone, so each side is measured by itself
        // and a silent one cannot hide behind the other.
        ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"), {rendered, one, "remix", channel}), 0);
        // A sine at full level has an RMS of about 0.707. The limit of 0.25 leaves room for what
        // the plug-in does to the level.
        EXPECT_GT(rms(one), 0.25) << channel;  // the sine, not silence
    }
}

namespace {

// The warnings Qt logs about painters while one lives.
struct PainterWarnings {
    static inline QStringList logged;
    static inline QtMessageHandler previous = nullptr;
    PainterWarnings()
    {
        logged.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.contains(QLatin1String("QPainter")) || message.contains(QLatin1String("paint device")))
                logged.append(message);
            // Messages are passed on whether they were noted or not, so the usual output of the
            // test run stays complete.
            if (previous)
                previous(type, context, message);
        });
    }
    ~PainterWarnings() { qInstallMessageHandler(previous); }
};

}  // namespace

// A render the renders pane shows as it runs and ends, then added to the
// music library from the pane: every widget is painted by one painter.
TEST(RenderSheetEndToEnd, TheRendersPaneShowsAFinishedRenderAndAddsItToTheMusicLibraryPaintingOnce)
{
    // Declared before the rig, so it also hears what is painted while the window is built and
    // while it is torn down.
    PainterWarnings warnings;
    RenderRig rig;
    rig.importSine();
    DetailsArea* area = rig.window.window->detailsArea();
    ASSERT_TRUE(area);
    // The renders pane is brought forward first, because its rows have to be visible for the
    // painting to be tested.
    area->setCurrentPaneIdentifier(QStringLiteral("renders"));
    auto* pane = dynamic_cast<RendersPane*>(area->paneForIdentifier(QStringLiteral("renders")));
    ASSERT_TRUE(pane);
    rig.open();
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    // The row of the finished render, shown and painted.
    RendersPaneTableCellView* row = nullptr;
    // The table may replace its row views while the render runs, so the row is fetched anew each
    // time. It has to show a successful render, have stopped its progress timer and be visible.
    ASSERT_TRUE(waitUntil([&] {
        row = dynamic_cast<RendersPaneTableCellView*>(pane->table()->viewAtRow(0));
        return row && row->render() && row->render()->success() && !row->hasProgressTimer() && row->isVisible();
    }));
    // repaint() paints at once and does not wait for the event loop; the events processed after it
    // bring whatever painting was still queued.
    rig.window.window->repaint();
    QCoreApplication::processEvents();

    QTemporaryDir music;
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                  std::make_shared<XdgEmailComposer>(), std::make_shared<MusicFolderLibrary>(music.path()));
    // The provider refers to the temporary folder, so it is taken away again near the end, before
    // the folder is destroyed.
    RenderSharing::setMusicFolderProvider([&music] { return music.path(); });
    pane->table()->selectRowIndexes(IndexSet(0), false);
    ASSERT_TRUE(pane->validateAction(QStringLiteral("addToITunesLibrary:"), {}).enabled);
    pane->performAction(QStringLiteral("addToITunesLibrary:"), {});
    // The expected file has the name the render would export it under, which need not be the name
    // of the file inside the document.
    const QString added = QDir(music.path()).filePath(row->render()->exportedName(row->render()->renderURLs().value(0)));
    // A file may be there before its contents are, so the wait is for a size above zero and for
    // the render to have finished its work.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(added).size() > 0 && !row->render()->isBusy(); })) << added.toStdString();
    rig.window.window->repaint();
    QCoreApplication::processEvents();
    RenderSharing::setMusicFolderProvider({});
    // Comparing with an empty list and not just counting makes a failure print the warnings
    // themselves.
    EXPECT_EQ(PainterWarnings::logged, QStringList());
}

namespace {

// Sorted by name and with hidden files included, so two lists taken at different times can be
// compared directly. The plist that describes the assets is left out, as it is not one of the
// audio files being counted.
QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    names.removeAll("assets.plist");
    return names;
}

// Saves and waits until the save is complete. The completion sets done and notes whether there was
// an error; the answer is false for a failed save and for one that did not report back in time.
bool saveDocument(Document& document, const QString& path, DocumentBase::SaveOperation operation)
{
    bool done = false, ok = false;
    document.saveToURL(QUrl::fromLocalFile(path), operation, [&](const PlatformError* error) {
        done = true;
        ok = !error;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    document.waitForSaves();
    return ok;
}

}  // namespace

// The saved document keeps every file it lists until a save that no longer
// lists it: a render deleted from the renders pane is still there, listed
// and saved out after closing without saving, while a render and an import
// never saved leave with the close. A save takes a deleted render's files
// and an orphan render file a crash left, never a user's own file.
TEST(RenderSheetEndToEnd, TheSavedDocumentKeepsEveryFileItListsUntilTheNextSave)
{
    RecordingAlerts alerts;
    AlertPresenter::setShared(&alerts);
    const auto restore = qScopeGuard([] { AlertPresenter::setShared(nullptr); });
    RenderRig rig;
    rig.importSine();
    const QString path = rig.dir.filePath("Kept.sonavel"), renders = path + "/renders", assets = path + "/assets";
    // Saved before the render, so that the document has its package and the render's files go to
    // the folder named above.
    ASSERT_TRUE(saveDocument(*rig.window.document, path, DocumentBase::SaveOperation::SaveAs));
    rig.open();
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const auto workspace = rig.window.document->currentWorkspace();
    ASSERT_EQ(workspace->countOfRecords(WorkspaceRecord::Kind::Render), 1);
    // Kept to recognise this render later, both in the pane's rows and after the deletion.
    const auto first = std::dynamic_pointer_cast<Render>(workspace->records(WorkspaceRecord::Kind::Render)[0]);
    ASSERT_TRUE(saveDocument(*rig.window.document, path, DocumentBase::SaveOperation::Save));
    // These two lists are what the saved document accounts for. The folders have to return to them
    // after closing without saving.
    const QStringList savedRenders = filesIn(renders), savedAssets = filesIn(assets);
    ASSERT_FALSE(savedRenders.isEmpty());
    ASSERT_FALSE(savedAssets.isEmpty());

    // Never saved: a second render and a second import.
    rig.finished.reset();
    rig.open();
    rig.render();
    ASSERT_TRUE(rig.finished->isNull()) << rig.finished->message.toStdString();
    const QString second = rig.dir.filePath("second.wav");
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-n", "-r", "44100", "-c", "1", second, "synth", "0.2", "sine", "220"}), 0);
    Script script(JobScripts::importFiles({QUrl::fromLocalFile(second)}, false), rig.application.options(600));
    ScriptError error;
    script.execute(&error);
    ASSERT_TRUE(error.isNull()) << error.message.toStdString();
    // The new files are in the package as soon as the jobs have written them, before a save. That
    // is why closing has to remove them again.
    EXPECT_GT(filesIn(renders).size(), savedRenders.size());
    EXPECT_GT(filesIn(assets).size(), savedAssets.size());

    // The first render deleted from the renders pane, the alert confirmed.
    DetailsArea* area = rig.window.window->detailsArea();
    ASSERT_TRUE(area);
    area->setCurrentPaneIdentifier(QStringLiteral("renders"));
    auto* pane = dynamic_cast<RendersPane*>(area->paneForIdentifier(QStringLiteral("renders")));
    ASSERT_TRUE(pane);
    QCoreApplication::processEvents();
    int row = -1;
    // The row is looked up by its render, so the test does not depend on the order in which the
    // pane lists the two.
    for (int i = 0; i < pane->table()->numberOfRows(); ++i)
        if (const auto* cell = dynamic_cast<RendersPaneTableCellView*>(pane->table()->viewAtRow(i)); cell && cell->render() == first)
            row = i;
    ASSERT_GE(row, 0);
    pane->table()->selectRowIndexes(IndexSet(row), false);
    const qsizetype alertsBefore = alerts.alerts.size();
    // The alert is answered with its first button inside this call, so the record is already gone
    // when it returns.
    pane->performAction(QStringLiteral("delete:"), {});
    EXPECT_EQ(alerts.alerts.size(), alertsBefore + 1);
    EXPECT_EQ(workspace->countOfRecords(WorkspaceRecord::Kind::Render), 1);
    // The record that is left must be the second render, which shows that the selected one was
    // deleted.
    EXPECT_NE(workspace->records(WorkspaceRecord::Kind::Render)[0], first);

    // Closed without saving: the package is as saved.
    rig.window.document->close();
    // Two things are checked at once: the deleted render's files are back in the count because the
    // saved document still lists them, and those of the unsaved render and import are gone.
    EXPECT_EQ(filesIn(renders), savedRenders);
    EXPECT_EQ(filesIn(assets), savedAssets);

    auto reopened = Document::document();
    DocumentController::shared().addDocument(reopened);
    // The reopened document is registered with the shared controller, so it is closed even when an
    // assertion ends the test early.
    const auto closeReopened = qScopeGuard([&] { reopened->close(); });
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
    const auto records = reopened->currentWorkspace()->records(WorkspaceRecord::Kind::Render);
    ASSERT_EQ(records.size(), 1);
    const auto kept = std::dynamic_pointer_cast<Render>(records[0]);
    ASSERT_TRUE(kept && kept->success());
    ASSERT_FALSE(kept->renderURLs().isEmpty());
    for (const QUrl& url : kept->renderURLs())
        EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile()) << url.toLocalFile().toStdString();
    const QString out = rig.dir.filePath("Out");
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(kept->saveTo(QUrl::fromLocalFile(out)));
    // Saving out goes on after saveTo has returned, so the files can be counted only when the
    // render is no longer busy.
    ASSERT_TRUE(waitUntil([&] { return !kept->isBusy(); }));
    EXPECT_EQ(filesIn(out).size(), kept->renderURLs().size()) << kept->history().toStdString();

    // A crash's orphan (its job noted it first) and a file of the user's own
    // beside the render; the next save after the delete takes the render's
    // files and the orphan.
    const QString orphanStem = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(DocumentPackage::recordJobFiles(path, DocumentPackage::JobFolder::Renders, orphanStem));
    const QString orphan = QDir(renders).filePath(orphanStem + ".wav");
    for (const QString& file : {orphan, QDir(renders).filePath("notes.txt")}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes");
    }
    kept->deleteRender();
    // This save no longer lists the render, so its files may go now, together with the orphan.
    ASSERT_TRUE(saveDocument(*reopened, path, DocumentBase::SaveOperation::Save));
    EXPECT_EQ(filesIn(renders), QStringList({"notes.txt"}));
    // The assets are untouched, because the layer still uses the imported sine.
    EXPECT_EQ(filesIn(assets), savedAssets);
}

// The render sheet's encoder, dither and destination options: the phrases
// each coded pane puts into the render command, what the dither and title
// panes give and store, and stored values that make no sense.

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/FilePanel.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/jobs/FCPXMLBookmark.h"
#include "project/render/RenderCodedPanes.h"
#include "project/render/RenderContentPane.h"
#include "project/render/RenderDitherPane.h"
#include "project/render/RenderFormatPane.h"
#include "project/render/RenderPanel.h"
#include "project/render/RenderTitlePane.h"
#include "project/shell/ApplicationDefaults.h"
#include "tests/project/render/RenderSettingsTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QDialog>
#include <QDir>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

namespace {

// Opens the real render sheet on a test window, and closes it again when the test ends. The tests
// move widgets on its panes and then compare three results: the pane's instructions, the script
// text the panel builds from them, and the dictionary kept in the user defaults. Those defaults
// are shared by the tests, so the constructor clears the render settings first. Settings a test
// wants the sheet to start from must be stored before open() runs.
struct Sheet {
    WindowFixture window;
    std::shared_ptr<RenderPanel> panel;
    // `formats`: the ticked rows, stored before the sheet opens.
    explicit Sheet(const QStringList& formats = {}, bool forget = true)
    {
        // Passing false keeps what the test stored beforehand; clearing here would wipe the odd
        // values before the sheet could read them.
        if (forget)
            forgetRenderSettings();
        // With no formats given nothing is written, and the sheet opens on whatever the settings
        // already give.
        if (!formats.isEmpty())
            UserDefaults::standard().setValue("RenderFormatPane_instructions",
                                              QVariantMap{{"formats", QVariantList(formats.begin(), formats.end())}});
        open();
    }
    ~Sheet() { close(); }
    void open()
    {
        // The pane accessors below dereference this pointer, so they need the sheet to have opened
        // as a RenderPanel.
        panel = std::dynamic_pointer_cast<RenderPanel>(window.window->beginRenderSheet(window.document->currentWorkspace()));
    }
    void close()
    {
        // The visibility test lets close() run on a sheet that is already gone, as when the
        // destructor follows an earlier close.
        if (panel && panel->sheet()->isVisible())
            panel->cancel();
    }
    // Builds a new panel from the stored settings, which is how the tests see what was kept. Pane
    // references taken earlier belong to the old panel, so fetch them again afterwards.
    void reopen()
    {
        close();
        open();
    }
    // The casts in these accessors are unchecked: the name and the type have to belong together.
    RenderFormatPane& formats() { return *static_cast<RenderFormatPane*>(panel->pane("RenderFormatPane")); }
    RenderDitherPane& dither() { return *static_cast<RenderDitherPane*>(panel->pane("RenderDitherPane")); }
    RenderTitlePane& title() { return *static_cast<RenderTitlePane*>(panel->pane("RenderTitlePane")); }
    template <class T>
    T& details(const char* key)
    {
        // T must be the pane class that goes with the format key, such as RenderFLACPane with
        // "flac".
        return *static_cast<T*>(formats().detailsPane(key));
    }
    // The render command line of the first format block.
    QString command()
    {
        // Cuts from the first render command to the end of its line. With several formats ticked
        // this sees the first one only; the others have to be picked out of the whole script.
        const QString script = panel->script();
        const qsizetype start = script.indexOf("set aRender to render");
        return start < 0 ? QString() : script.mid(start, script.indexOf('\n', start) - start);
    }
    void goTo(std::size_t index)
    {
        // Walks one pane at a time, as the sheet's own buttons would, so the panes in between are
        // passed through too. At most one of the two loops runs. The tests use 0 for content, 1
        // for format, 3 for dither and 4 for title.
        while (panel->currentPaneIndex() < index)
            panel->next();
        while (panel->currentPaneIndex() > index)
            panel->previous();
    }
};

// Selects the item carrying the data and then tells the pane itself, so the change does not hang
// on a signal from the popup. A value no item carries gives index -1, which leaves the popup with
// no selection.
void choose(QComboBox* popup, const QVariant& data, RenderCodedPane& pane)
{
    popup->setCurrentIndex(popup->findData(data));
    pane.itemChanged(popup);
}

}  // namespace

// The two tabs exclude each other: the first gives bit depth and quality, the second the mid side
// and order phrases. Each half checks that the other tab's phrase is missing from the command.
TEST(RenderOptions, TheFLACPaneWritesTheSettingsOfTheTabOnShow)
{
    Sheet s({"flac"});
    auto& flac = s.details<RenderFLACPane>("flac");
    EXPECT_EQ(flac.tabView()->currentIndex(), 0);
    // The number 0.625 appears in the command as 0.625000, since fractions are written with six
    // decimals.
    EXPECT_EQ(flac.instructions(), (QVariantMap{{"format", "FLAC"}, {"bitDepth", 16}, {"quality", 0.625}}));
    EXPECT_TRUE(s.command().contains(" as type FLAC"));
    EXPECT_TRUE(s.command().contains(" bit depth 16 quality 0.625000"));
    EXPECT_FALSE(s.command().contains("mid side"));

    flac.selectTab(1);
    // The tab index is stored as soon as the tab changes, without the sheet being confirmed. The
    // reopened sheet below depends on that.
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey("RenderFLACPane_instructions").value("selectedTabIndex"), 1);
    EXPECT_TRUE(s.command().contains(
        R"( mid side encoding "enabled" QLP precision "default" order models "estimate" max order 5)"))
        << s.command().toStdString();
    EXPECT_FALSE(s.command().contains(" quality "));

    // The tab comes back with the next sheet.
    s.reopen();
    EXPECT_EQ(s.details<RenderFLACPane>("flac").tabView()->currentIndex(), 1);
}

TEST(RenderOptions, TheVorbisPaneWritesQualityOrItsBitRateMethod)
{
    Sheet s({"vorbis"});
    auto& vorbis = s.details<RenderVorbisPane>("vorbis");
    EXPECT_EQ(vorbis.instructions(), (QVariantMap{{"format", "Ogg Vorbis"}, {"quality", 0.4}}));
    EXPECT_TRUE(s.command().contains(" as type Ogg Vorbis name "));
    // Matching the end of the line proves that no bit rate phrase follows the quality while the
    // first tab shows.
    EXPECT_TRUE(s.command().endsWith(" sample rate 0.000000 quality 0.400000")) << s.command().toStdString();

    // The factory lowpass lies below the slider: it stands at the top, no lowpass.
    EXPECT_DOUBLE_EQ(vorbis.lowpassFilterSlider()->doubleValue(), RenderVorbisPane::MaximumLowpass);
    vorbis.selectTab(1);
    // The instructions carry kHz, so a slider at its top reaches the command as 99.000000.
    EXPECT_NEAR(vorbis.instructions().value("lowpassFilter").toDouble(), 99.0, 1e-9);
    EXPECT_TRUE(vorbis.minimumBitRatePopup()->isEnabled());
    EXPECT_TRUE(s.command().contains(R"( bit rate method "variable" target bit rate 112 lowpass filter 99.000000 impulse bias 0.000000)"
                                     " minimum bit rate 48 maximum bit rate 192"))
        << s.command().toStdString();
    // Only the variable method has limits. With the average method both limit popups go grey and
    // their phrases leave the command, while the target bit rate stays.
    choose(vorbis.methodPopup(), "average", vorbis);
    EXPECT_FALSE(vorbis.minimumBitRatePopup()->isEnabled());
    EXPECT_FALSE(vorbis.maximumBitRatePopup()->isEnabled());
    EXPECT_TRUE(s.command().contains(R"( bit rate method "average" target bit rate 112)"));
    EXPECT_FALSE(s.command().contains("minimum bit rate"));

    // The lowpass slider is log10 of Hz; its tips and its entry are kHz.
    const struct {
        double hz;
        // Below 10 kHz the tips keep one decimal and at 20 kHz none, so 9940 Hz is 9.94 kHz and
        // shows as "9.9 kHz".
        const char* tip;
    } tips[] = {{5000, "5.0 kHz"}, {20000, "20 kHz"}, {9940, "9.9 kHz"}, {2000, "2.0 kHz"}};
    for (const auto& t : tips) {
        // Moving the slider is enough here, because the tip is worked out from its current
        // position and nothing has to be stored.
        vorbis.lowpassFilterSlider()->setDoubleValue(std::log10(t.hz));
        EXPECT_EQ(vorbis.tipTextForSlider(vorbis.lowpassFilterSlider()), QString(t.tip)) << t.hz;
    }
    vorbis.lowpassFilterSlider()->setDoubleValue(std::log10(5000.0));
    // Two units meet in this step. The instructions give 5.0, in kHz, while the defaults keep the
    // raw slider position, log10(5000), about 3.699. Mixing them up would put the slider in the
    // wrong place on the next load.
    vorbis.itemChanged(vorbis.lowpassFilterSlider());
    EXPECT_NEAR(vorbis.instructions().value("lowpassFilter").toDouble(), 5.0, 1e-9);
    EXPECT_NEAR(UserDefaults::standard().dictionaryForKey("RenderVorbisPane_instructions").value("lowpassFilter").toDouble(),
                std::log10(5000.0), 1e-12);
    vorbis.impulseBiasSlider()->setDoubleValue(-2.34);
    EXPECT_EQ(vorbis.tipTextForSlider(vorbis.impulseBiasSlider()), "-2.3");
    // The quality slider has no tip text of its own, which is told apart from an empty text by
    // nullopt.
    EXPECT_EQ(vorbis.tipTextForSlider(vorbis.qualitySlider()), std::nullopt);

    s.reopen();
    auto& again = s.details<RenderVorbisPane>("vorbis");
    EXPECT_EQ(again.tabView()->currentIndex(), 1);
    // The stored value is the slider position itself, so it comes back without a conversion and
    // the tolerance can be tiny.
    EXPECT_NEAR(again.lowpassFilterSlider()->doubleValue(), std::log10(5000.0), 1e-12);
}

TEST(RenderOptions, TheMP3AndM4APanesWriteTheirRatesAndFlags)
{
    // The ticks are in this order, so the MP3 block comes first in the script and command() reads
    // that one.
    Sheet s({"mp3", "m4a"});
    auto& mp3 = s.details<RenderMP3Pane>("mp3");
    // The check boxes are carried as 0 and 1, but the command names a flag only when it is on:
    // neither phrase appears until its button is clicked.
    EXPECT_EQ(mp3.instructions(),
              (QVariantMap{{"format", "MP3"}, {"bitrate", 160}, {"quality", 0.8}, {"vbr", 0}, {"jointStereo", 0}}));
    QString command = s.command();
    EXPECT_TRUE(command.contains(" bit rate 160 quality 0.800000")) << command.toStdString();
    EXPECT_FALSE(command.contains("variable bit rate"));
    EXPECT_FALSE(command.contains("joint stereo"));
    mp3.vbrButton()->click();
    mp3.jointStereoButton()->click();
    choose(mp3.bitRatePopup(), 320, mp3);
    EXPECT_TRUE(s.command().contains(" bit rate 320 quality 0.800000 variable bit rate true joint stereo true"));
    // The stored dictionary has no "format" entry; the pane adds that only to its instructions.
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey("RenderMP3Pane_instructions"),
              (QVariantMap{{"bitrate", 320}, {"quality", 0.8}, {"vbr", 1}, {"jointStereo", 1}}));

    auto& m4a = s.details<RenderM4APane>("m4a");
    EXPECT_EQ(m4a.instructions(), (QVariantMap{{"format", "M4A"}, {"encoding", "AAC"}, {"bitrate", 256}}));
    // Sections count from zero: 0 is the text before the first "set aRender", 1 the MP3 block and
    // 2 the M4A block, which runs to the end of the script.
    const QString m4aLine = s.panel->script().section("set aRender", 2, 2);
    EXPECT_TRUE(m4aLine.contains(" with encoding AAC bit rate 256")) << m4aLine.toStdString();
    EXPECT_FALSE(m4aLine.contains("bit depth"));
    // The encoding decides the tab as well as the keys: AAC gives a bit rate, Apple Lossless a bit
    // depth in its place.
    choose(m4a.encodingPopup(), "Apple Lossless", m4a);
    EXPECT_EQ(m4a.tabView()->currentIndex(), 1);
    choose(m4a.bitDepthPopup(), 24, m4a);
    EXPECT_EQ(m4a.instructions(), (QVariantMap{{"format", "M4A"}, {"encoding", "Apple Lossless"}, {"bitDepth", 24}}));
    EXPECT_TRUE(s.panel->script().section("set aRender", 2, 2).contains(" bit depth 24 with encoding Apple Lossless"));
}

// Stored values of the wrong type, outside a slider or carried by no item
// read as the registered default, which is stored again.
TEST(RenderOptions, OddStoredValuesReadAsTheDefaultStoredAgain)
{
    // Clears the settings by hand, before the odd values go in, because the sheet is told further
    // down not to do so.
    forgetRenderSettings();
    auto& defaults = UserDefaults::standard();
    // Each entry fails in its own way: text for a number, a tab index of 7 where the tests know
    // tabs 0 and 1, a quality of 3.5 beyond the slider, and a negative order.
    defaults.setValue("RenderFLACPane_instructions", QVariantMap{{"bitDepth", "sixteen"}, {"selectedTabIndex", 7},
                                                                 {"quality", 3.5}, {"midSideEncoding", 1}, {"maxOrder", -4}});
    defaults.setValue("RenderVorbisPane_instructions", QVariantMap{{"lowpassFilter", "high"}, {"method", "loud"}});
    // Here the whole entry is a string where a dictionary belongs, so no single value can be read
    // from it.
    defaults.setValue("RenderMP3Pane_instructions", QStringLiteral("garbage"));
    // The box is the one sensible value in this dictionary. A depth of 13 is a number, but the
    // popup offers only 8, 12, 16, 20, 24 and 32.
    defaults.setValue(RenderDitherPane::DefaultsKey, QVariantMap{{"enabled", 1}, {"manufacturer", QVariantList{}},
                                                                {"tellvaneDepth", 13}, {"tellvaneShape", "loud"}});
    defaults.setValue(RenderTitlePane::DefaultsKey, QVariantMap{{"saveTo", "yes"}, {"saveToBookmark", "not base64 @@"},
                                                                {"visibility", "everyone"}});
    Sheet s({"flac", "vorbis", "mp3"}, false);
    EXPECT_EQ(s.details<RenderFLACPane>("flac").instructions(), (QVariantMap{{"format", "FLAC"}, {"bitDepth", 16}, {"quality", 0.625}}));
    // Comparing whole dictionaries also covers values that the tab on show does not put into the
    // instructions, such as the tab index and the maximum order.
    EXPECT_EQ(defaults.dictionaryForKey("RenderFLACPane_instructions"), RenderDefaults::factory("RenderFLACPane"));
    const QVariantMap vorbis = defaults.dictionaryForKey("RenderVorbisPane_instructions");
    EXPECT_EQ(vorbis.value("method"), "variable");
    // The lowpass ends at the top of the slider, because the factory value lies outside the
    // slider's range and is not stored as it stands.
    EXPECT_DOUBLE_EQ(vorbis.value("lowpassFilter").toDouble(), RenderVorbisPane::MaximumLowpass);
    EXPECT_EQ(defaults.dictionaryForKey("RenderMP3Pane_instructions"), RenderDefaults::factory("RenderMP3Pane"));

    // The walk to the title pane passes the dither pane, so both have been shown before their
    // stored dictionaries are compared.
    s.goTo(4);
    // Repair works value by value: the sensible box stays on while the maker, depth and shape
    // around it return to the factory settings.
    QVariantMap dither = RenderDitherPane::factorySettings();
    dither.insert("enabled", 1);
    EXPECT_EQ(defaults.dictionaryForKey(RenderDitherPane::DefaultsKey), dither);
    const QVariantMap title = defaults.dictionaryForKey(RenderTitlePane::DefaultsKey);
    EXPECT_EQ(title.value("saveTo"), 0);
    EXPECT_EQ(title.value("visibility"), "public");
    // A bookmark that cannot be decoded falls back to the music folder. The test compares the
    // resolved folders, not the bookmark texts.
    EXPECT_EQ(FCPXMLBookmark::resolveFolder(title.value("saveToBookmark").toString()), ApplicationDefaults::musicFolder());
}

TEST(RenderOptions, TheDitherPaneGivesTheTellvaneSettingsOnlyWhenOn)
{
    Sheet s;
    s.goTo(3);
    auto& dither = s.dither();
    EXPECT_FALSE(dither.enabledButton()->isChecked());
    // An empty dictionary is how the pane says no dither, and the command then gets no dither
    // phrase.
    EXPECT_EQ(dither.instructions(), QVariantMap());
    // The items carry the values the render's dither takes.
    auto data = [](QComboBox* popup) {
        QVariantList values;
        for (int i = 0; i < popup->count(); ++i)
            values << popup->itemData(i);
        return values;
    };
    EXPECT_EQ(data(dither.tellvaneDepthPopup()), (QVariantList{8, 12, 16, 20, 24, 32}));
    EXPECT_EQ(data(dither.tellvaneShapePopup()), (QVariantList{"optimal", "none", "low", "medium", "high"}));
    EXPECT_EQ(data(dither.tellvaneAmountPopup()), (QVariantList{"none", "low", "optimal", "high"}));

    dither.enabledButton()->click();
    EXPECT_EQ(dither.instructions(), (QVariantMap{{"ditherType", "tellvane"}, {"ditherBitDepth", 16}, {"ditherShape", "optimal"},
                                                  {"ditherAmount", "optimal"}, {"ditherAutoBlanking", false}}));
    // The command always spells out peaks and harmonics as false once dither is on, although the
    // pane's instructions hold neither key.
    EXPECT_TRUE(s.command().contains(R"( dither type "tellvane" dither bit depth 16 shape "optimal" amount "optimal")"
                                     " auto blanking false minimize peaks false silence harmonics false"))
        << s.command().toStdString();
    dither.tellvaneAutoBlankingButton()->click();
    EXPECT_EQ(dither.instructions().value("ditherAutoBlanking"), true);

    // Moving between panes keeps the box; the stored box is read once, at load.
    s.goTo(0);
    // The factory settings have both the box and auto blanking off, the opposite of what the pane
    // shows now. After the return the box is still on while auto blanking reads false: the other
    // settings are read again, the box is not.
    UserDefaults::standard().setValue(RenderDitherPane::DefaultsKey, RenderDitherPane::factorySettings());
    s.goTo(3);
    EXPECT_TRUE(dither.enabledButton()->isChecked());
    EXPECT_FALSE(dither.instructions().isEmpty());
    EXPECT_EQ(dither.instructions().value("ditherAutoBlanking"), false);

    // A maker the render does not know gives nothing, and its own page.
    dither.manufacturerPopup()->addItem("Other", "other");
    // Index 1 is the added item only as long as the popup starts out with a single maker.
    dither.manufacturerPopup()->setCurrentIndex(1);
    dither.itemChanged(dither.manufacturerPopup());
    EXPECT_EQ(dither.instructions(), QVariantMap());
    EXPECT_NE(dither.manufacturerTabView()->currentWidget()->objectName(), "tellvane");
    // The choice is stored even though the render gets nothing from it.
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey(RenderDitherPane::DefaultsKey).value("manufacturer"), "other");

    s.reopen();
    // The stored box was off from the moment the factory settings went in above, so a checked box
    // here shows that the pane wrote its own state back afterwards.
    EXPECT_TRUE(s.dither().enabledButton()->isChecked());
}

namespace {

// Stands in for the system's file dialog: it notes each request and answers with whatever the test
// has put in `answer`. An empty answer counts as Cancel.
struct RecordingPanel : FilePanel {
    QList<FilePanelRequest> requests;
    QList<QUrl> answer;
    void run(const FilePanelRequest& request, QWidget*, std::function<void(int, const QList<QUrl>&)> completion) override
    {
        requests.append(request);
        // The completion runs before run() returns, so a test can check the outcome on the line
        // after the click.
        completion(answer.isEmpty() ? NSModalResponseCancel : NSModalResponseOK, answer);
    }
};

}  // namespace

TEST(RenderOptions, TheTitlePaneKeepsItsFolderUntilItIsGoneOrTrashed)
{
    QTemporaryDir dir;
    const QString chosen = dir.filePath("Masters/2026/Album");
    ASSERT_TRUE(QDir().mkpath(chosen));
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    ASSERT_TRUE(QDir().mkpath(trash));
    // The folder this test puts in the Trash leaves with it.
    const auto emptyTrash = qScopeGuard([trash] { QDir(trash + "/Album").removeRecursively(); });
    RecordingPanel files;
    FilePanel::setShared(&files);
    // Locals go in reverse order, so the sheet closes first, then the shared pointer is reset, and
    // only then does the recording panel die. Declaring them in another order could leave the
    // shared pointer dangling.
    const auto restore = qScopeGuard([] { FilePanel::setShared(nullptr); });
    const QString music = ApplicationDefaults::musicFolder();
    // Reads the defaults anew on each call, so it tells what was stored and not what the pane
    // shows.
    auto storedFolder = [] {
        return FCPXMLBookmark::resolveFolder(
            UserDefaults::standard().dictionaryForKey(RenderTitlePane::DefaultsKey).value("saveToBookmark").toString());
    };

    Sheet s;
    s.goTo(4);
    auto& title = s.title();
    EXPECT_EQ(FCPXMLBookmark::resolveFolder(title.folderBookmark()), music);
    EXPECT_EQ(title.saveToDirectoryText()->text(), RenderTitlePane::folderDisplay(music));

    files.answer = {QUrl::fromLocalFile(chosen)};
    title.chooseButton()->click();
    ASSERT_EQ(files.requests.size(), 1);
    EXPECT_EQ(files.requests[0].mode, FilePanelRequest::Mode::ChooseDirectory);
    EXPECT_EQ(files.requests[0].prompt, "Choose");
    // Folders left out show as an ellipsis, never as a path from the root;
    // the whole path is the tooltip.
    EXPECT_EQ(title.saveToDirectoryText()->text(), "…/Masters/2026/Album");
    EXPECT_EQ(title.saveToDirectoryText()->toolTip(), chosen);
    EXPECT_EQ(storedFolder(), chosen);
    // Save off: the folder is kept and shown, but nothing is saved.
    EXPECT_FALSE(title.instructions().contains("saveToURL"));
    title.saveToButton()->click();
    // The saving box alone decides whether the folder reaches the instructions; the same folder
    // was chosen and stored before the click.
    EXPECT_EQ(title.instructions().value("saveToURL").toUrl(), QUrl::fromLocalFile(chosen));
    EXPECT_TRUE(s.panel->script().contains("save aRender in URL \"" + QUrl::fromLocalFile(chosen).toString() + "\"\n"));

    // A folder that cannot be bookmarked changes nothing.
    files.answer = {QUrl::fromLocalFile(dir.filePath("missing"))};
    title.choose();
    EXPECT_EQ(storedFolder(), chosen);

    // The order of the cases matters: the second chooses the folder that the first one moved into
    // the Trash.
    const struct {
        const char* what;
        std::function<void()> move;
    } cases[] = {
        {"moved into the Trash", [&] { ASSERT_TRUE(QDir().rename(chosen, trash + "/Album")); }},
        {"chosen inside the Trash", [&] {
             // The pane accepts and stores this folder at first. It is turned down only when the
             // next sheet loads it.
             s.title().setChosenFolder(trash + "/Album");
             ASSERT_EQ(storedFolder(), trash + "/Album");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.move();
        // Loading is where the folder is checked: the new pane falls back to the music folder and
        // also stores it, so the old bookmark does not come back later.
        s.reopen();
        s.goTo(4);
        EXPECT_EQ(FCPXMLBookmark::resolveFolder(s.title().folderBookmark()), music);
        EXPECT_EQ(storedFolder(), music);
        EXPECT_EQ(s.title().saveToDirectoryText()->text(), RenderTitlePane::folderDisplay(music));
    }
    // Besides the one in the home folder, a volume can have a trash at its root, in two forms:
    // ".Trash-" with the user id, or a folder named after the user id inside ".Trash".
    EXPECT_TRUE(RenderTitlePane::isInTrash(QStorageInfo(dir.path()).rootPath() + "/.Trash-" + QString::number(::getuid()) + "/x"));
    EXPECT_TRUE(RenderTitlePane::isInTrash(QStorageInfo(dir.path()).rootPath() + "/.Trash/" + QString::number(::getuid()) + "/x"));
    // A name that merely begins like a trash folder does not count.
    EXPECT_FALSE(RenderTitlePane::isInTrash(dir.filePath(".Trash-other/x")));
    // Three components or fewer are shown whole, without an ellipsis. A closing slash is dropped,
    // except for the root, which is nothing but a slash.
    EXPECT_EQ(RenderTitlePane::folderDisplay("/Music"), "/Music");
    EXPECT_EQ(RenderTitlePane::folderDisplay("/srv/music/renders/"), "/srv/music/renders");
    EXPECT_EQ(RenderTitlePane::folderDisplay("/"), "/");
}

TEST(RenderOptions, TheTitlePaneNamesAndSendsAsItsBoxesSay)
{
    Sheet s;
    const auto workspace = s.window.document->currentWorkspace();
    // Gives the workspace a track label of some length, for the switch to tracks near the end of
    // the test.
    auto label = std::make_shared<Label>();
    label->setType("track");
    label->setLength(1);
    workspace->masterLayer()->insertLabels({label}, IndexSet(0));
    s.goTo(4);
    auto& title = s.title();
    EXPECT_TRUE(title.nameText()->isEnabled());
    EXPECT_EQ(title.nameText()->text(), workspace->name());
    // With every box off the name is all that is passed on; no key appears with a false value for
    // saving or sending.
    EXPECT_EQ(title.instructions(), (QVariantMap{{"name", workspace->name()}}));

    // SoundCloud: short keys stored, long keys passed on.
    title.sendToSoundCloudButton()->click();
    title.visibilityPopup()->setCurrentIndex(title.visibilityPopup()->findData("private"));
    title.typePopup()->setCurrentIndex(title.typePopup()->findData("remix"));
    title.licensePopup()->setCurrentIndex(title.licensePopup()->findData("cc-by"));
    title.allowDownloadsButton()->click();
    title.sendToDropboxButton()->click();
    // Read after the last click, so it holds the popups and boxes together. Downloads are 0
    // because they start on and the one click turned them off; streaming was not touched.
    const QVariantMap stored = UserDefaults::standard().dictionaryForKey(RenderTitlePane::DefaultsKey);
    EXPECT_EQ(stored.value("sendToSoundCloud"), 1);
    EXPECT_EQ(stored.value("visibility"), "private");
    EXPECT_EQ(stored.value("type"), "remix");
    EXPECT_EQ(stored.value("license"), "cc-by");
    EXPECT_EQ(stored.value("allowDownloads"), 0);
    EXPECT_EQ(stored.value("allowStreaming"), 1);
    // The long key belongs to the instructions only. The stored dictionary uses the short "type"
    // for the same value.
    EXPECT_FALSE(stored.contains("soundCloudOptionsType"));
    // The pane turns the stored 0 and 1 into booleans here, as well as renaming the keys.
    QVariantMap expected{{"name", workspace->name()},
                         {"sendToDropbox", true},
                         {"sendToSoundCloud", true},
                         {"soundCloudOptionsVisibility", "private"},
                         {"soundCloudOptionsAllowDownloads", false},
                         {"soundCloudOptionsAllowStreaming", true},
                         {"soundCloudOptionsType", "remix"},
                         {"soundCloudOptionsLicense", "cc-by"}};
    EXPECT_EQ(title.instructions(), expected);
    // Switching SoundCloud off drops its options from the instructions altogether.
    title.sendToSoundCloudButton()->click();
    for (const QString& key : title.instructions().keys())
        EXPECT_FALSE(key.startsWith("soundCloudOptions")) << key.toStdString();

    // Each track names its own file: the field is off and empty.
    s.goTo(0);
    auto& content = *static_cast<RenderContentPane*>(s.panel->pane("RenderContentPane"));
    content.contentPopup()->setCurrentIndex(content.contentPopup()->findData("tracks"));
    // The title pane learns of the new content only through the panel, so the change is announced
    // before the walk back to it.
    content.itemChanged();
    s.goTo(4);
    EXPECT_FALSE(title.nameText()->isEnabled());
    EXPECT_EQ(title.nameText()->text(), "");
    EXPECT_EQ(title.nameText()->placeholderText(), "Each file is named after its label");
    EXPECT_EQ(title.instructions().value("name"), "");
}

TEST(RenderOptions, LookAsTheirReferenceImages)
{
    Sheet s({"flac"});
    // This pointer stays good for the whole test because the sheet is never reopened.
    QDialog* sheet = s.panel->sheet();
    s.goTo(1);
    const struct {
        const char* key;
        const char* image;
        int tab;
    } panes[] = {{"m4a", "render-options-m4a-aac", 0},     {"m4a", "render-options-m4a-alac", 1},
                 {"flac", "render-options-flac-simple", 0}, {"flac", "render-options-flac-advanced", 1},
                 {"vorbis", "render-options-vorbis-simple", 0}, {"vorbis", "render-options-vorbis-advanced", 1},
                 {"mp3", "render-options-mp3", 0}};
    for (const auto& p : panes) {
        s.formats().selectFormat(p.key);
        auto* pane = static_cast<RenderCodedPane*>(s.formats().detailsPane(p.key));
        // The M4A tab follows the encoding, so the encoding is chosen and the tab comes with it.
        // The other panes take their tab directly, and MP3 is asked for tab 0 only.
        if (auto* m4a = dynamic_cast<RenderM4APane*>(pane))
            choose(m4a->encodingPopup(), p.tab == 0 ? "AAC" : "Apple Lossless", *m4a);
        else
            pane->selectTab(p.tab);
        EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), p.image)) << p.image;
    }
    s.goTo(3);
    s.dither().enabledButton()->click();
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), "render-options-dither"));
    s.goTo(4);
    // The last three components show, whatever the temporary folder is called.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Renders/Masters/Final")));
    // Sets the folder directly, so no file panel has to be replaced for this test.
    s.title().setChosenFolder(dir.filePath("Renders/Masters/Final"));
    s.title().saveToButton()->click();
    s.title().sendToSoundCloudButton()->click();
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), "render-options-title"));
}

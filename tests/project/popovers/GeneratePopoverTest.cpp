// The generate popover, opened as the import button's menu opens it: the
// script texts it writes, Generate held off for values the job would
// refuse, the values kept for next time, and a signal generated end to end
// and read back by sox.

#include "InspectorTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "platform/ui/AlertPresenter.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/GeneratePopoverContent.h"
#include "project/shell/ApplicationScripting.h"
#include "project/window/Toolbar.h"
#include "project/window/ToolbarButton.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

// The thread sanitizer ends a process that starts threads after spawning
// a child (sox, dbus-run-session).
#if defined(__SANITIZE_THREAD__)
#define SKIP_WITH_CHILD_PROCESSES() GTEST_SKIP() << "spawns a child process"
#else
// An expression without effect, so the macro still reads as a statement with its semicolon. In the
// other form GTEST_SKIP() returns from the test, so it has to come before the work it spares.
#define SKIP_WITH_CHILD_PROCESSES() (void)0
#endif

namespace {

// The entry in the user defaults where the form's values are kept between openings.
const QString key = QStringLiteral("Generate_instructions");

// Runs each test between two clearings of the stored values. The inspector fixture sits behind a
// pointer so that it is built after the first clearing and destroyed before the second.
struct GeneratePopoverTest : ::testing::Test {
    std::unique_ptr<InspectorFixture> f;

    void SetUp() override
    {
        UserDefaults::standard().removeValue(key);
        UserDefaults::standard().removeValue(QStringLiteral("addNewAssetToNewLayer"));
        f = std::make_unique<InspectorFixture>();
    }
    void TearDown() override
    {
        // The window and its popover go first, so that nothing of theirs can store values after
        // the clearing.
        f.reset();
        UserDefaults::standard().removeValue(key);
        UserDefaults::standard().removeValue(QStringLiteral("addNewAssetToNewLayer"));
    }
    // As the toolbar's import button opens it.
    std::shared_ptr<GeneratePopoverContent> open()
    {
        auto& area = *static_cast<ToolbarArea*>(f->window->toolbarArea().get());
        // Null for a missing button or one of another class; the tests then stop at their ASSERT
        // on the content.
        auto* button = dynamic_cast<ImportButton*>(area.button(QStringLiteral("importButton")));
        if (!button)
            return nullptr;
        button->generate();
        // generate() hands nothing back, so the content is taken from the popover. The cast gives
        // null if something else is shown there.
        return std::dynamic_pointer_cast<GeneratePopoverContent>(f->popover().contentViewController());
    }
};

// The form's values when nothing is stored, also used as the base for the expected maps below.
QVariantMap defaults()
{
    return {{"waveform", "Sine"}, {"frequency", 1000.0}, {"level", -6.0},
            {"sampleRate", 48000.0}, {"numberOfChannels", 1}, {"length", 10.0}};
}

// The start that every script text shares, up to the quoted name of the waveform.
const QString head = QStringLiteral("set aDocument to front document\nset anAsset to generate waveform ");

}  // namespace

TEST_F(GeneratePopoverTest, TheScriptTextsOfTheForm)
{
    auto content = open();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->instructions(), defaults());
    // scriptText() gives an empty optional for values it refuses; value_or("") turns that into a
    // failed comparison. The numbers carry six decimals, the channel count none. With `false` the
    // text ends after the generate command, with `true` two lines follow that add a layer and make
    // it current.
    EXPECT_EQ(GeneratePopoverContent::scriptText(content->instructions(), false).value_or(""),
              head + "\"Sine\" frequency 1000.000000 level -6.000000 sample rate 48000.000000 channels 1 length "
                     "10.000000 to aDocument\n");
    EXPECT_TRUE(content->generateButton()->isEnabled());

    // The noises: frequency off, but written as it stands.
    content->waveformPopup()->setCurrentIndex(content->waveformPopup()->findData("White Noise"));
    EXPECT_FALSE(content->frequencyText()->isEnabled());
    // setText() works on a disabled field as well, and the 440 still appears in the script.
    content->frequencyText()->setText("440");
    content->channelsPopup()->setCurrentIndex(content->channelsPopup()->findData(2));
    // A rate typed that the list does not hold.
    content->sampleRateText()->setEditText("12345");
    EXPECT_EQ(GeneratePopoverContent::scriptText(content->instructions(), true).value_or(""),
              head + "\"White Noise\" frequency 440.000000 level -6.000000 sample rate 12345.000000 channels 2 length "
                     "10.000000 to aDocument\nset theNewLayer to add anAsset to current workspace of aDocument\n"
                     "set current layer of current workspace of aDocument to theNewLayer\n");
    content->waveformPopup()->setCurrentIndex(content->waveformPopup()->findData("Square"));
    EXPECT_TRUE(content->frequencyText()->isEnabled());

    // A length typed in bars and beats arrives in seconds: one bar of 4/4
    // at 120 beats per minute is 2 s.
    f->workspace->setMetadataValue(4, QStringLiteral("meterNumerator"));
    f->workspace->setMetadataValue(120.0, QStringLiteral("tempo"));
    f->document->setTimeFormat(QBLTimeFormatter::BarsBeats480);
    // Set up like the popover's length field, so that the text for 2 s is made by the formatter
    // and not spelled out here.
    QBLTimeFormatter formatter;
    formatter.setFormat(QBLTimeFormatter::BarsBeats480);
    // The text stands for a duration and not for a place on the timeline.
    formatter.setIsPosition(false);
    formatter.setTempo(120);
    formatter.setMeterNumerator(4);
    formatter.setSampleRate(f->layer->sampleRate());
    const QString oneBar = formatter.stringForObjectValue(2.0);
    ASSERT_FALSE(oneBar.isEmpty());
    typeInto(content->lengthText(), oneBar);
    // 4 beats at 120 a minute are 4 × 0.5 s.
    EXPECT_DOUBLE_EQ(content->instructions().value("length").toDouble(), 2.0);
    EXPECT_TRUE(GeneratePopoverContent::scriptText(content->instructions(), false).value_or("").contains(" length 2.000000 to"));
}

// Puts one bad value at a time into an otherwise good form. The button and scriptText() are asked
// separately and must both refuse it.
TEST_F(GeneratePopoverTest, ValuesTheJobWouldRefuseHoldGenerateOff)
{
    auto content = open();
    ASSERT_TRUE(content);
    struct Row {
        QLineEdit* field;
        const char* text;
    };
    // The sample rate is an editable list; its inner line edit lets it share the table with the
    // plain fields.
    QLineEdit* rate = content->sampleRateText()->lineEdit();
    // Covers zero, negative, not a number, infinite, empty and plain text. 1e300 is a valid double
    // but far beyond a float or an integer, so testing for finite doubles would not be enough.
    const Row rows[] = {
        {content->frequencyText(), "0"},     {content->frequencyText(), "-440"}, {content->frequencyText(), "nan"},
        {content->frequencyText(), "inf"},   {content->frequencyText(), "1e300"}, {content->frequencyText(), ""},
        {content->levelText(), "nan"},       {content->levelText(), "1e6"},      {rate, "0"},
        {rate, "-48000"},                    {rate, "1e300"},                    {rate, "fast"},
        {content->lengthText(), "-1"},       {content->lengthText(), "1e300"},
    };
    for (const Row& row : rows) {
        const QString before = row.field->text();
        row.field->setText(QString::fromLatin1(row.text));
        // QLineEdit clears its modified flag in setText(), so it is set here to make the text
        // count as typed.
        row.field->setModified(true);
        EXPECT_FALSE(content->generateButton()->isEnabled()) << row.text;
        EXPECT_FALSE(GeneratePopoverContent::scriptText(content->instructions(), false)) << row.text;
        // Putting the old text back must enable the button again, which also keeps one row from
        // spoiling the next.
        row.field->setText(before);
        row.field->setModified(false);
        EXPECT_TRUE(content->generateButton()->isEnabled()) << row.text;
    }
    // Clicking a disabled Generate does nothing; the stored values stay.
    content->frequencyText()->setText("0");
    // Called directly, past the disabled button, so the method has to refuse the 0 by itself.
    content->generate();
    EXPECT_FALSE(UserDefaults::standard().dictionaryForKey(key).value("frequency").toDouble() == 0);
}

TEST_F(GeneratePopoverTest, StoredValuesOfTheWrongFormReadAsTheFactoryOnes)
{
    // A number for the waveform, a word for the frequency, a channel count far out of range and a
    // list for the length. Only the level has a usable form, and the sample rate is missing.
    UserDefaults::standard().setValue(key, QVariantMap{{"waveform", 7}, {"frequency", "loud"}, {"numberOfChannels", 1e12},
                                                       {"length", QVariantList{}}, {"level", -12.0}});
    auto content = open();
    ASSERT_TRUE(content);
    QVariantMap expected = defaults();
    // Values are judged one by one: the good level survives beside the bad ones.
    expected["level"] = -12.0;
    EXPECT_EQ(content->instructions(), expected);
    // Now the whole entry is of the wrong type, and every value falls back. The popover is closed
    // first so that opening it reads the entry again.
    UserDefaults::standard().setValue(key, QStringLiteral("not a dictionary"));
    f->popover().close();
    content = open();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->instructions(), defaults());
}

TEST_F(GeneratePopoverTest, GeneratesATestToneEndToEndAndReopensWithItsValues)
{
    SKIP_WITH_CHILD_PROCESSES();
    QTemporaryDir dir;
    bool saved = false;
    // Saving gives the document a package on disk, where the generated samples are looked for
    // below.
    f->document->saveToURL(QUrl::fromLocalFile(dir.filePath("Tones.sonavel")), DocumentBase::SaveOperation::SaveAs,
                           [&](const PlatformError*) { saved = true; });
    ASSERT_TRUE(waitUntil([&] { return saved; }));
    // The script starts with "front document", which an environment without the application cannot
    // answer, as the last test shows.
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); }, nullptr,
                                  nullptr);
    f->window->activateWindow();
    // Differs from the factory values in frequency and level, so the form can only match it by
    // reading the stored entry.
    QVariantMap earlier = defaults();
    earlier["frequency"] = 440.0;
    earlier["level"] = -12.0;
    UserDefaults::standard().setValue(key, earlier);

    auto content = open();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->instructions(), earlier);
    content->levelText()->setText("-6");
    content->frequencyText()->setText("1000");
    content->sampleRateText()->setEditText("48000");
    typeInto(content->lengthText(), "10");
    bool finished = false;
    ScriptError finishedWith;
    // hooks() is shared beyond this test while the lambda refers to its locals, so the hooks are
    // reset once the script has finished.
    GeneratePopoverContent::hooks().scriptFinished = [&](const ScriptError& error) {
        finished = true;
        finishedWith = error;
    };
    // The tone also becomes the current workspace's new current layer.
    UserDefaults::standard().setValue(QStringLiteral("addNewAssetToNewLayer"), true);
    const auto workspace = f->document->currentWorkspace();
    const qsizetype layersBefore = workspace->countOfLayers();
    // With the counts from before, the new asset and the new layer are found at those same
    // indexes.
    const qsizetype before = f->document->countOfAssets();
    content->generateButton()->click();
    // The popover closes with the click, while the script is still to be waited for.
    EXPECT_FALSE(f->popover().isShown());
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000));
    GeneratePopoverContent::hooks() = {};
    EXPECT_TRUE(finishedWith.isNull()) << finishedWith.message.toStdString();
    ASSERT_EQ(f->document->countOfAssets(), before + 1);
    const auto asset = f->document->objectInAssetsAtIndex(before);
    EXPECT_FALSE(asset->operation());
    EXPECT_EQ(asset->sampleRate(), 48000);
    EXPECT_NEAR(asset->length(), 10, 1e-9);
    ASSERT_EQ(workspace->countOfLayers(), layersBefore + 1);
    EXPECT_EQ(workspace->currentLayer(), workspace->objectInLayersAtIndex(layersBefore));

    // The samples as sox reads them: the asset's one file of raw floats.
    QString samples;
    QDirIterator files(QDir(f->document->packageURL().toLocalFile()).filePath("assets"), QDir::Files);
    while (files.hasNext()) {
        const QString file = files.next();
        // 480000 samples are 10 s at 48000, or 1920000 bytes of floats. Property lists and smaller
        // files are passed over.
        if (!file.endsWith(".plist") && QFileInfo(file).size() >= qint64(480000 * sizeof(float)))
            samples = file;
    }
    ASSERT_FALSE(samples.isEmpty());
    const QString wave = dir.filePath("tone.wav");
    // Raw floats have no header, so sox is told the sample type, the rate and the channel count.
    // The WAVE file it writes is the one measured.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                      {"-t", "f32", "-r", "48000", "-c", "1", samples, "-e", "floating-point", wave}),
              0);
    // A full-scale tone at -6 dB peaks at 10^(-0.3), about 0.501.
    EXPECT_NEAR(soxStat(wave, 0, "Maximum amplitude"), 0.501, 0.0005);
    EXPECT_NEAR(soxStat(wave, 0, "Samples read"), 480000, 0.5);

    // Next time the form starts from these values.
    content = open();
    ASSERT_TRUE(content);
    // The values typed above turned the stored ones into the factory ones, so both the form and
    // the entry must now equal defaults().
    EXPECT_EQ(content->instructions(), defaults());
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey(key), defaults());
}

namespace {

// Stands in for the alert windows: keeps every alert with the window it was meant for and answers
// at once, so no test waits for a click.
class RecordingAlerts : public AlertPresenter {
public:
    struct Shown {
        Alert alert;
        QWidget* window;
    };
    QList<Shown> shown;
    void present(const Alert& alert, QWidget* window, std::function<void(int)> completion) override
    {
        shown.append({alert, window});
        // Answers as if the first button had been pressed, before present() returns.
        completion(NSAlertFirstButtonReturn);
    }
};

}  // namespace

TEST_F(GeneratePopoverTest, AScriptThatFailsIsAlertedOnTheDocumentsWindow)
{
    // An environment without the application: "front document" fails.
    ScriptingEnvironment bare;
    RecordingAlerts alerts;
    // A pointer to a local object, so the shared presenter is set back to null before the test
    // ends. The same holds for the environment given to the hooks.
    AlertPresenter::setShared(&alerts);
    bool finished = false;
    GeneratePopoverContent::hooks().environment = &bare;
    GeneratePopoverContent::hooks().scriptFinished = [&](const ScriptError&) { finished = true; };
    auto content = open();
    ASSERT_TRUE(content);
    content->generateButton()->click();
    EXPECT_FALSE(f->popover().isShown());
    // EXPECT and not ASSERT: after a timeout the test still goes on to the two resets below.
    EXPECT_TRUE(waitUntil([&] { return finished; }));
    GeneratePopoverContent::hooks() = {};
    AlertPresenter::setShared(nullptr);
    // Exactly one alert for one failure; the check also guards the [0] that follows.
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].window, f->window->window());
    // The alert has to carry some explanation; its wording is left open.
    EXPECT_FALSE(alerts.shown[0].alert.informativeText.isEmpty());
}

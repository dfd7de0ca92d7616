// The factory actions with sheets, run through their sheets on a layer of
// sox audio in the program's document, the layer rendered to WAVE and
// measured with sox (and aubio for the pitch).

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/Sheets.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/shell/actions/SpeedPitchActionViewController.h"
#include "project/window/ClockControl.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

#include "ActionTestSupport.h"

namespace {

constexpr double kRate = 48000;

// 0.5 s of silence, 2 s of a 1 kHz sine at -6 dBFS, 0.5 s of silence.
struct AudioLayer {
    AudioLayer()
    {
        document = frontDocument();
        workspace = document->currentWorkspace();
        if (!document->assetController())
            document->setFileURL(QUrl());
        int status = 0;
        const QByteArray samples = runToolForOutput(
            "sox", {"-R", "-n", "-r", "48000", "-c", "1", "-t", "f32", "-", "synth", "2", "sine", "1000", "gain", "-6",
                    "pad", "0.5", "0.5"},
            &status);
        EXPECT_EQ(status, 0);
        QString key;
        document->assetController()->addAssetData(samples, kRate, &key);
        layer = Layer::layer();
        layer->setName("Sine");
        layer->arrangement()->setAssetController(document->assetController());
        layer->insertChannels({Channel::channel()}, IndexSet(0));
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(double(samples.size() / 4) / kRate);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(workspace->countOfLayers())));
        previous = workspace->currentLayer();
        workspace->setCurrentLayer(layer);
    }
    ~AudioLayer()
    {
        workspace->setSelectionRange({0, 0});
        workspace->setCurrentLayer(previous ? previous : LayerPtr(workspace->masterLayer()));
        const qsizetype index = workspace->layers().indexOf(layer);
        if (index >= 0)
            workspace->removeLayersAtIndexes(IndexSet(IndexSet::Index(index)));
    }
    // The layer's one channel rendered to a WAVE file.
    QString render(const QString& name) const
    {
        const auto channel = layer->objectInChannelsAtIndex(0);
        const double end = channel->range().end();
        const auto frames = uint64_t(std::llround(end * kRate));
        std::vector<float> buffer(frames);
        EXPECT_TRUE(channel->getAudio(buffer.data(), frames, {0, end}));
        const QString raw = dir.filePath(name + ".f32");
        QFile file(raw);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(buffer.data()), qint64(buffer.size() * sizeof(float)));
        file.close();
        const QString wave = dir.filePath(name + ".wav");
        EXPECT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                          {"-t", "f32", "-r", "48000", "-c", "1", raw, "-b", "32", "-e", "floating-point", wave}),
                  0);
        return wave;
    }

    QTemporaryDir dir;
    std::shared_ptr<Document> document;
    std::shared_ptr<Workspace> workspace;
    LayerPtr layer;
    LayerPtr previous;
};

// "Pk lev dB" and "RMS lev dB" of sox's stats.
std::pair<double, double> levels(const QString& wave)
{
    int status = 0;
    const QString text = QString::fromUtf8(runToolForOutput("sox", {wave, "-n", "stats"}, &status, {}, true));
    const auto value = [&text](const char* label) {
        const auto match = QRegularExpression(QString::fromLatin1(label) + QStringLiteral("\\s+(-?[0-9.]+)")).match(text);
        return match.hasMatch() ? match.captured(1).toDouble() : NAN;
    };
    return {value("Pk lev dB"), value("RMS lev dB")};
}

double seconds(const QString& wave)
{
    return QString::fromUtf8(runToolForOutput("soxi", {"-D", wave})).trimmed().toDouble();
}

// Runs the factory action through its sheet, set up by `configure`, and
// waits until `done` holds (the scripts run in the background).
bool runFactory(const QString& key, const std::function<void(SettingsActionViewController&)>& configure,
                const std::function<bool()>& done)
{
    const auto action = ActionsScope::factory(key);
    if (!action)
        return false;
    QDialog* dialog = nullptr;
    const auto connection = QObject::connect(SheetAnnouncer::forWindow(frontWindow()), &SheetAnnouncer::willBeginSheet,
                                             [&dialog](QDialog* sheet) { dialog = sheet; });
    action->run();
    QObject::disconnect(connection);
    if (!dialog)
        return false;
    SettingsActionViewController* controller = nullptr;
    for (QWidget* child : dialog->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<SettingsActionViewController*>(ViewController::controllerOfView(child)))
            controller = found;
    if (!controller)
        return false;
    configure(*controller);
    controller->close(1);
    return waitUntil(done, 60000);
}

void typeLevel(SettingsActionViewController& sheet, const QString& text)
{
    QLineEdit* field = static_cast<LevelActionViewController&>(sheet).levelText();
    field->setText(text);
    emit field->editingFinished();
}

// Every edit of the layer as (channel, location, length, asset start, gain),
// and its labels' locations.
QList<QList<double>> contentsOf(const LayerPtr& layer)
{
    QList<QList<double>> contents;
    for (qsizetype c = 0; c < layer->countOfChannels(); ++c)
        for (qsizetype e = 0; const auto edit = layer->objectInChannelsAtIndex(c)->editAt(e); ++e)
            contents.append(QList<double>{double(c), edit->location(), edit->length(), edit->assetStart(), edit->gain()});
    for (const auto& label : layer->labels())
        contents.append(QList<double>{-1, label->location()});
    return contents;
}

double firstGain(const LayerPtr& layer)
{
    const auto edit = layer->objectInChannelsAtIndex(0)->editAt(0);
    return edit ? edit->gain() : 0;
}

}  // namespace

TEST(FactoryActionsEndToEnd, LevelActionsMeasuredWithSox)
{
    if (QStandardPaths::findExecutable("sox").isEmpty())
        GTEST_SKIP() << "sox is not installed";
    SheetSettingsScope settings;
    {
        AudioLayer f;
        const auto [peak, rms] = levels(f.render("before"));
        ASSERT_TRUE(runFactory("changeGain", [](SettingsActionViewController& s) { typeLevel(s, "-6"); },
                               [&f] { return firstGain(f.layer) != 1; }));
        const auto [peakAfter, rmsAfter] = levels(f.render("gain"));
        EXPECT_NEAR(peakAfter - peak, -6.0, 0.05);
        EXPECT_NEAR(rmsAfter - rms, -6.0, 0.05);
    }
    {
        AudioLayer f;
        ASSERT_TRUE(runFactory("normalize", [](SettingsActionViewController& s) { typeLevel(s, "-1"); },
                               [&f] { return firstGain(f.layer) != 1; }));
        EXPECT_NEAR(levels(f.render("normalized")).first, -1.0, 0.05);
    }
}

// An action that changes several edits or labels is one step of Undo, and
// one that stops on an error leaves no undo group open behind it.
TEST(FactoryActionsEndToEnd, EachActionUndoesInOneStep)
{
    if (QStandardPaths::findExecutable("sox").isEmpty())
        GTEST_SKIP() << "sox is not installed";
    SheetSettingsScope settings;
    struct Case {
        const char* key;
        std::function<void(SettingsActionViewController&)> configure;
        bool fails;
    };
    const QList<Case> cases{
        {"changeGain", [](SettingsActionViewController& s) { typeLevel(s, "-6"); }, false},
        {"trim",
         [](SettingsActionViewController& s) {
             typeLevel(s, "-60");
             static_cast<TrimActionViewController&>(s).afterButton()->setChecked(true);
         },
         false},
        {"insertSilence", [](SettingsActionViewController&) {}, false},
        {"addLabelsAtBeats", [](SettingsActionViewController&) {}, false},
        {"addMarkerAtFirstAndLastThreshold", [](SettingsActionViewController&) {}, false},
        // The master layer has no channel to search.
        {"addMarkerAtFirstAndLastThreshold", [](SettingsActionViewController&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        AudioLayer f;
        // A second channel, so each action changes more than one object.
        const auto copy = Edit::edit();
        const auto first = f.layer->objectInChannelsAtIndex(0)->editAt(0);
        copy->setAssetKey(first->assetKey());
        copy->setLength(first->length());
        f.layer->insertChannels({Channel::channel()}, IndexSet(1));
        f.layer->objectInChannelsAtIndex(1)->insertEdits({copy}, IndexSet(0));
        f.workspace->setSelectionRange({1, 0});
        if (c.fails)
            f.workspace->setCurrentLayer(f.workspace->masterLayer());
        UndoManager* undo = f.workspace->undoManager();
        ASSERT_TRUE(waitUntil([undo] { return undo->groupingLevel() == 0; }, 5000));
        const auto before = contentsOf(f.layer);
        bool opened = false;
        const auto token = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(NSUndoManagerDidOpenUndoGroupNotification), undo,
            [&opened](const Notification&) { opened = true; });
        // Done when its group has closed and, unless it fails, its change
        // has landed: on a loaded machine a group can close first.
        const bool ran = runFactory(c.key, c.configure, [&] {
            return opened && undo->groupingLevel() == 0 && (c.fails || contentsOf(f.layer) != before);
        });
        NotificationCenter::defaultCenter().removeObserver(token);
        ASSERT_TRUE(ran);
        if (c.fails) {
            EXPECT_EQ(contentsOf(f.layer), before);
            continue;
        }
        ASSERT_NE(contentsOf(f.layer), before);
        undo->undo();
        EXPECT_EQ(contentsOf(f.layer), before);
        undo->redo();
        EXPECT_NE(contentsOf(f.layer), before);
    }
}

TEST(FactoryActionsEndToEnd, EditActionsMeasuredWithSox)
{
    if (QStandardPaths::findExecutable("sox").isEmpty())
        GTEST_SKIP() << "sox is not installed";
    SheetSettingsScope settings;
    {
        AudioLayer f;
        ASSERT_TRUE(runFactory(
            "trim",
            [](SettingsActionViewController& s) {
                typeLevel(s, "-60");
                static_cast<TrimActionViewController&>(s).afterButton()->setChecked(true);
            },
            [&f] { return f.layer->objectInChannelsAtIndex(0)->range().length < 2.1; }));
        const QString wave = f.render("trimmed");
        EXPECT_NEAR(seconds(wave), 2.0, 0.01);
        // No silence left at either end: sox's silence effect removes nothing.
        const QString cut = f.dir.filePath("cut.wav");
        ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                          {wave, cut, "silence", "1", "0", "-60d", "reverse", "silence", "1", "0", "-60d", "reverse"}),
                  0);
        EXPECT_NEAR(seconds(cut), seconds(wave), 0.002);
    }
    {
        AudioLayer f;
        f.workspace->setSelectionRange({1, 0});
        const double before = seconds(f.render("before"));
        ASSERT_TRUE(runFactory("insertSilence", [](SettingsActionViewController&) {},
                               [&f] { return f.layer->objectInChannelsAtIndex(0)->range().length > 3.5; }));
        EXPECT_NEAR(seconds(f.render("inserted")) - before, 3.0, 0.001);
    }
}

TEST(FactoryActionsEndToEnd, SpeedAndPitchKeepsThePitch)
{
    if (QStandardPaths::findExecutable("sox").isEmpty() || QStandardPaths::findExecutable("aubiopitch").isEmpty())
        GTEST_SKIP() << "sox or aubiopitch is not installed";
    SheetSettingsScope settings;
    // The processed audio is written into the saved document's asset folder.
    QTemporaryDir package;
    {
        bool finished = false, failed = true;
        frontDocument()->saveToURL(QUrl::fromLocalFile(package.filePath("Speed.sonavel")),
                                   DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) {
                                       finished = true;
                                       failed = error != nullptr;
                                   });
        ASSERT_TRUE(waitUntil([&] { return finished; }, 60000) && !failed);
    }
    AudioLayer f;
    f.workspace->setSelectionRange({0, 0});
    ASSERT_TRUE(runFactory(
        "speedPitch",
        [](SettingsActionViewController& s) {
            auto& sheet = static_cast<SpeedPitchActionViewController&>(s);
            sheet.resultLengthText()->setDoubleValue(3.75);
            sheet.preservePitchButton()->setChecked(true);
            sheet.updateProcessor();
        },
        [&f] { return std::abs(f.layer->objectInChannelsAtIndex(0)->range().length - 3.75) < 0.01; }));
    const QString wave = f.render("stretched");
    EXPECT_NEAR(seconds(wave), 3.75, 0.01);
    const QString pitches = QString::fromUtf8(runToolForOutput("aubiopitch", {"-i", wave}));
    QList<double> found;
    for (const QString& line : pitches.split(u'\n', Qt::SkipEmptyParts)) {
        const auto parts = line.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() == 2 && parts[0].toDouble() > 1.0 && parts[0].toDouble() < 3.0 && parts[1].toDouble() > 0)
            found.append(parts[1].toDouble());
    }
    ASSERT_FALSE(found.isEmpty());
    std::sort(found.begin(), found.end());
    const double median = found[found.size() / 2];
    EXPECT_NEAR(1200 * std::log2(median / 1000), 0, 5);
}

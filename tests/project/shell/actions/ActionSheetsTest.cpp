// The parameter sheets run by their actions on the program's document
// window: what OK hands the script and stores, what Cancel leaves, typed
// values not yet committed, values that must not reach a script, and the
// speed and pitch arithmetic.

#include "platform/ui/Sheets.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/shell/actions/SpeedPitchActionViewController.h"
#include "project/window/ClockControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cmath>

#include "ActionTestSupport.h"

namespace {

// Runs an action whose script names the workspace after the arguments, and
// hands over its sheet.
class SheetRun {
public:
    explicit SheetRun(const QString& className, const QStringList& keys)
        : key(className + QStringLiteral("_settings"))
    {
        window = frontWindow();
        workspace = frontDocument()->currentWorkspace();
        workspace->setName(QStringLiteral("before"));
        QStringList placeholders;
        for (const QString& key : keys)
            placeholders << u'%' + key + u'%';
        action = Action::action();
        action->setBackground(false);
        action->setViewControllerClassName(className);
        action->setScript(QStringLiteral("set name of workspace 1 of document 1 to \"%1\"").arg(placeholders.join(u'|')));
        QDialog* dialog = nullptr;
        const auto connection = QObject::connect(SheetAnnouncer::forWindow(window), &SheetAnnouncer::willBeginSheet,
                                                 [&dialog](QDialog* sheet) { dialog = sheet; });
        action->run();
        QObject::disconnect(connection);
        if (!dialog)
            return;
        for (QWidget* child : dialog->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<SettingsActionViewController*>(ViewController::controllerOfView(child)))
                controller = found;
    }
    template <class T>
    T* sheet() const
    {
        return dynamic_cast<T*>(controller);
    }
    // The name the script gave the workspace: the arguments in order.
    QString ran() const { return workspace->name() == QLatin1String("before") ? QString() : workspace->name(); }
    // The sheet's controller is gone once the sheet ended.
    QVariantMap stored() const { return UserDefaults::standard().dictionaryForKey(key); }

    QString key;
    WindowController* window = nullptr;
    std::shared_ptr<Workspace> workspace;
    ActionPtr action;
    SettingsActionViewController* controller = nullptr;
};

}  // namespace

TEST(ActionSheets, FirstRunsHandOverAndStoreTheirValues)
{
    SheetSettingsScope scope;
    struct Case {
        const char* className;
        QStringList keys;
        std::function<void(SettingsActionViewController&)> change;
        QString ran;
        QVariantMap stored;
    } cases[] = {
        {"ChangeGainActionViewController", {"scalar"}, {}, "1.000000", {{"gain", 0.0}}},
        {"TrimActionViewController", {"level", "before", "after", "zeroCross", "inPlace"}, {},
         "0.001000|true|false|false|false",
         {{"level", -60.0}, {"before", 1}, {"after", 0}, {"zeroCross", 0}, {"inPlace", 0}}},
        {"NormalizeActionViewController", {"level", "rms"},
         [](SettingsActionViewController& c) {
             static_cast<NormalizeActionViewController&>(c).measurementMatrix()->button(1)->click();
         },
         "1.000000|true", {{"level", 0.0}, {"rms", 1}}},
        {"InsertSilenceActionViewController", {"length", "makeEdit"}, {}, "3.000000|false",
         {{"length", "3.000000"}, {"makeEdit", "false"}}},
        {"AddLabelsAtBeatsActionViewController", {"sensitivity", "zeroCross", "type"},
         [](SettingsActionViewController& c) {
             static_cast<AddLabelsAtBeatsActionViewController&>(c).sensitivitySlider()->setValue(75);
         },
         "0.750000|false|marker", {{"sensitivity", "0.750000"}, {"zeroCross", "false"}, {"type", "marker"}}},
        {"AddMarkerAtFirstAndLastThresholdActionViewController", {"level", "zeroCross"}, {}, "0.001000|false",
         {{"level", -60.0}, {"zeroCross", 0}}},
    };
    for (const Case& c : cases) {
        SheetRun run(c.className, c.keys);
        ASSERT_TRUE(run.controller) << c.className;
        if (c.change)
            c.change(*run.controller);
        run.controller->okButton()->click();
        EXPECT_EQ(run.ran(), c.ran) << c.className;
        EXPECT_EQ(run.stored(), c.stored) << c.className;
    }
    // The stored length reads back as 3 seconds.
    SheetRun again("InsertSilenceActionViewController", {"length"});
    ASSERT_TRUE(again.controller);
    EXPECT_EQ(again.sheet<InsertSilenceActionViewController>()->lengthText()->doubleValue(), 3.0);
    again.controller->close(0);
}

TEST(ActionSheets, CancelStoresNothingAndTypedTextIsUsed)
{
    SheetSettingsScope scope;
    {
        SheetRun run("ChangeGainActionViewController", {"scalar"});
        ASSERT_TRUE(run.controller);
        run.sheet<ChangeGainActionViewController>()->levelSlider()->setValue(-60);
        QPushButton cancel;
        run.controller->close(0);
        EXPECT_EQ(run.ran(), "");
        EXPECT_TRUE(run.stored().isEmpty());
    }
    {
        // Typed, focus still in the field, then OK.
        SheetRun run("ChangeGainActionViewController", {"scalar"});
        ASSERT_TRUE(run.controller);
        QLineEdit* text = run.sheet<ChangeGainActionViewController>()->levelText();
        text->setFocus();
        text->selectAll();
        QTest::keyClicks(text, "-6");
        run.controller->close(1);
        EXPECT_EQ(run.ran(), "0.501187");
        EXPECT_EQ(run.stored().value("gain").toDouble(), -6.0);
    }
    {
        // Values that are not finite keep OK disabled and never run.
        SheetRun run("TrimActionViewController", {"level"});
        ASSERT_TRUE(run.controller);
        QLineEdit* text = run.sheet<TrimActionViewController>()->levelText();
        for (const char* typed : {"nan", "inf", "1000"}) {
            text->selectAll();
            QTest::keyClicks(text, typed);
            EXPECT_FALSE(run.controller->okButton()->isEnabled()) << typed;
        }
        run.controller->close(1);
        EXPECT_EQ(run.ran(), "");
        text->selectAll();
        QTest::keyClicks(text, "-20");
        EXPECT_TRUE(run.controller->okButton()->isEnabled());
        run.controller->close(1);
        EXPECT_EQ(run.ran(), "0.100000");
    }
    {
        // A stored type that matches no item selects none: the default stands in.
        UserDefaults::standard().setValue("AddLabelsAtBeatsActionViewController_settings", QVariantMap{{"type", "nothing"}, {"sensitivity", 3}});
        SheetRun run("AddLabelsAtBeatsActionViewController", {"type", "sensitivity"});
        ASSERT_TRUE(run.controller);
        EXPECT_EQ(run.sheet<AddLabelsAtBeatsActionViewController>()->typePopup()->currentIndex(), -1);
        run.controller->close(1);
        EXPECT_EQ(run.ran(), "marker|1.000000");
    }
}

TEST(ActionSheets, SettingsOfTheWrongTypeReadAsNothing)
{
    SheetSettingsScope scope;
    UserDefaults::standard().setValue("TrimActionViewController_settings",
                                      QVariantMap{{"level", QVariantList{1}}, {"before", "maybe"}, {"after", QVariantMap()}});
    SheetRun run("TrimActionViewController", {"level", "before", "after"});
    ASSERT_TRUE(run.controller);
    run.controller->close(1);
    EXPECT_EQ(run.ran(), "1.000000|false|false");
}

namespace {

// A layer with ten seconds of audio, current, and a 10 s selection.
struct SpeedPitchFixture {
    SpeedPitchFixture()
    {
        document = frontDocument();
        workspace = document->currentWorkspace();
        if (!document->assetController())
            document->setFileURL(QUrl());
        layer = Layer::layer();
        layer->arrangement()->setAssetController(document->assetController());
        layer->insertChannels({Channel::channel()}, IndexSet(0));
        std::vector<float> samples(size_t(48000 * 20), 0.25f);
        QString key;
        document->assetController()->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 4)), 48000, &key);
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(20);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(workspace->countOfLayers())));
        previous = workspace->currentLayer();
        workspace->setCurrentLayer(layer);
        workspace->setSelectionRange({2, 10});
    }
    ~SpeedPitchFixture()
    {
        workspace->setSelectionRange({0, 0});
        workspace->setCurrentLayer(previous ? previous : LayerPtr(workspace->masterLayer()));
        const qsizetype index = workspace->layers().indexOf(layer);
        if (index >= 0)
            workspace->removeLayersAtIndexes(IndexSet(IndexSet::Index(index)));
        UserDefaults::standard().removeValue("SpeedPitchActionViewController_settings");
    }
    std::shared_ptr<Document> document;
    std::shared_ptr<Workspace> workspace;
    LayerPtr layer;
    LayerPtr previous;
};

void selectData(QComboBox* popup, const QVariant& data)
{
    popup->setCurrentIndex(popup->findData(data));
}

}  // namespace

TEST(SpeedPitchSheet, FactorsFromEachMethod)
{
    SpeedPitchFixture f;
    const QStringList keys{"speedFactor", "pitchFactor", "quality", "processorName"};
    {
        SheetRun run("SpeedPitchActionViewController", keys);
        auto* sheet = run.sheet<SpeedPitchActionViewController>();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->method(), "length");
        EXPECT_EQ(sheet->lengthValues(), (QList<double>{10, 20}));
        EXPECT_FALSE(sheet->okButton()->isEnabled()) << "equal lengths";
        EXPECT_EQ(sheet->factorText()->text(), "200") << "the stored exponent 1.0";
        sheet->resultLengthText()->setDoubleValue(12.5);
        sheet->preservePitchButton()->setChecked(true);
        sheet->updateProcessor();
        EXPECT_TRUE(sheet->okButton()->isEnabled());
        sheet->okButton()->click();
        EXPECT_EQ(run.ran(), "0.800000|1.000000|1.000000|Apple Speed & Pitch Processor 1");
    }
    const float semitone = float(SpeedPitchActionViewController::SemitoneRatio);
    struct Case {
        const char* what;
        std::function<void(SpeedPitchActionViewController&)> set;
        std::pair<float, float> factors;
    } cases[] = {
        {"tempo 120 to 150",
         [](SpeedPitchActionViewController& s) {
             selectData(s.methodPopup(), "tempo");
             s.resultTempoText()->setText("150");
         },
         {1.25f, 1.25f}},
        {"50 % typed",
         [](SpeedPitchActionViewController& s) {
             selectData(s.methodPopup(), "factor");
             s.factorText()->setText("50");
             emit s.factorText()->editingFinished();
             EXPECT_EQ(s.factor(), -1.0f);
             EXPECT_EQ(s.factorSlider()->value(), -100);
         },
         {0.5f, 0.5f}},
        {"interval 7, one octave, down",
         [](SpeedPitchActionViewController& s) {
             selectData(s.methodPopup(), "interval");
             s.intervalPopup()->setCurrentIndex(7);
             s.octavesPopup()->setCurrentIndex(1);
             s.directionButton(-1)->click();
         },
         {std::pow(semitone, -19.0f), std::pow(semitone, -19.0f)}},
        {"interval with the speed kept",
         [](SpeedPitchActionViewController& s) {
             selectData(s.methodPopup(), "interval");
             s.intervalPopup()->setCurrentIndex(7);
             s.preserveSpeedButton()->setChecked(true);
         },
         {1.0f, std::pow(semitone, 7.0f)}},
        {"100 cents",
         [](SpeedPitchActionViewController& s) {
             selectData(s.methodPopup(), "cents");
             s.centsText()->setText("100");
             emit s.centsText()->editingFinished();
             EXPECT_EQ(s.centsText()->text(), "+100");
         },
         {semitone, semitone}},
    };
    for (const Case& c : cases) {
        SheetRun run("SpeedPitchActionViewController", keys);
        auto* sheet = run.sheet<SpeedPitchActionViewController>();
        ASSERT_TRUE(sheet);
        c.set(*sheet);
        EXPECT_EQ(sheet->factors(), c.factors) << c.what;
        EXPECT_TRUE(sheet->okButton()->isEnabled()) << c.what;
        sheet->close(0);
    }
    SheetRun run("SpeedPitchActionViewController", keys);
    auto* sheet = run.sheet<SpeedPitchActionViewController>();
    ASSERT_TRUE(sheet);
    selectData(sheet->methodPopup(), "cents");
    sheet->centsText()->setText("100");
    emit sheet->centsText()->editingFinished();
    sheet->okButton()->click();
    EXPECT_EQ(run.ran(), "1.059463|1.059463|1.000000|Apple Speed & Pitch Processor 1");
}

TEST(SpeedPitchSheet, EnablingFollowsProcessorLayerAndRange)
{
    SpeedPitchFixture f;
    SheetRun run("SpeedPitchActionViewController", {"speedFactor"});
    auto* sheet = run.sheet<SpeedPitchActionViewController>();
    ASSERT_TRUE(sheet);
    selectData(sheet->methodPopup(), "factor");
    sheet->preservePitchButton()->setChecked(true);
    selectData(sheet->processorPopup(), "Apple Speed Processor");
    EXPECT_FALSE(sheet->preservePitchButton()->isEnabled());
    EXPECT_FALSE(sheet->preservePitchButton()->isChecked());
    EXPECT_EQ(sheet->factors().first, sheet->factors().second);
    selectData(sheet->methodPopup(), "cents");
    EXPECT_FALSE(sheet->preserveSpeedButton()->isEnabled());
    EXPECT_FALSE(sheet->preservePitchButton()->isEnabled());

    // Factors the processors cannot take keep OK disabled.
    selectData(sheet->methodPopup(), "tempo");
    for (const char* tempo : {"0", "1000", "nan"}) {
        sheet->resultTempoText()->setText(tempo);
        EXPECT_FALSE(sheet->okButton()->isEnabled()) << tempo;
    }
    sheet->resultTempoText()->setText("240");
    EXPECT_TRUE(sheet->okButton()->isEnabled());
    sheet->close(0);

    f.workspace->setCurrentLayer(f.workspace->masterLayer());
    SheetRun master("SpeedPitchActionViewController", {"speedFactor"});
    auto* masterSheet = master.sheet<SpeedPitchActionViewController>();
    ASSERT_TRUE(masterSheet);
    for (const char* method : {"length", "factor", "tempo", "cents", "interval"}) {
        selectData(masterSheet->methodPopup(), method);
        EXPECT_FALSE(masterSheet->okButton()->isEnabled()) << method;
    }
    masterSheet->close(0);
}

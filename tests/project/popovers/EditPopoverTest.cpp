// The edit inspector: changes go to every action edit (the asset file to
// the shown edit alone), the asset menu lists files of the edit's rate, and
// a gain of -6 dB set here sounds at half the level.

#include "InspectorTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/document/Asset.h"
#include "project/document/DocumentModel.h"
#include "project/popovers/EditPopoverContent.h"

#include "tests/project/document/OfflinePlayback.h"
#include "tests/project/document/PlaybackCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// 32-bit float WAVE of the channels.
bool writeFloatWave(const QString& path, const OfflinePlayback::Channels& channels, double rate)
{
    // WAVE fields are little-endian. The argument's type decides how many bytes are appended, so
    // the casts at the calls matter: uint16_t(3) appends the two bytes 03 00.
    const auto put = [](QByteArray& out, auto value) {
        const auto le = qToLittleEndian(value);
        out.append(reinterpret_cast<const char*>(&le), sizeof(le));
    };
    const uint16_t count = uint16_t(channels.size());
    // No channels means no frames, which also keeps channels[0] from being read. The other
    // channels must be at least as long as the first.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const uint32_t dataBytes = uint32_t(frames * count * sizeof(float));
    QByteArray out("RIFF");
    // What follows the size field: 4 bytes for "WAVE", 24 for the format chunk with its header, 8
    // for the data chunk's header, then the samples. 1000 mono frames make 4036.
    put(out, uint32_t(4 + 24 + 8 + dataBytes));
    // The blank belongs to the chunk's four-character name "fmt ".
    out.append("WAVEfmt ");
    put(out, uint32_t(16));
    put(out, uint16_t(3));  // IEEE float
    put(out, count);
    put(out, uint32_t(rate));
    // Bytes per second: frames times channels times the 4 bytes of a float. Two channels at 48000
    // give 384000.
    put(out, uint32_t(rate) * count * 4);
    // The product is an int, so without the cast four bytes would be written and the fields after
    // it would shift.
    put(out, uint16_t(count * 4));
    put(out, uint16_t(32));
    out.append("data");
    put(out, dataBytes);
    // Interleaved: one sample of every channel for a frame, then the next frame.
    for (size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
            put(out, channel[i]);
    QFile file(path);
    // A short write counts as failure. The file closes as the function returns, so the caller can
    // hand the path straight to sox.
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// Opens the popover on request and not while being built, since the tests choose different edits
// to show and to act on.
struct EditFixture : InspectorFixture {
    std::shared_ptr<EditPopoverContent> content;

    std::shared_ptr<EditPopoverContent> open(const std::shared_ptr<Edit>& edit, const QList<std::shared_ptr<Edit>>& actionEdits)
    {
        content = std::dynamic_pointer_cast<EditPopoverContent>(opener->open(
            QStringLiteral("EditPopoverContent"),
            [&](ViewController& c) {
                auto& editContent = static_cast<EditPopoverContent&>(c);
                // The workspace goes in before the edit and comes out after it, so between these
                // two functions the content has no edit without a workspace.
                editContent.setWorkspace(workspace);
                editContent.setEdit(edit);
                editContent.setActionEdits(actionEdits);
            },
            [](ViewController& c) {
                auto& editContent = static_cast<EditPopoverContent&>(c);
                editContent.setEdit(nullptr);
                editContent.setWorkspace(nullptr);
            },
            PopoverMode::WhenNoneShown));
        // Null when the opener refused. `content` is overwritten by each call, so a refused one
        // clears it too.
        return content;
    }
};

}  // namespace

// One table of changes made through the controls. After each, every action edit is read, then one
// undo must restore them all.
TEST(EditPopover, ChangesReachEveryActionEditAndUndoAsOneStep)
{
    EditFixture f;
    // A third edit selected on the left channel with the first two.
    auto third = Edit::edit();
    // Shares the first edit's file but has a place of its own, 3.5 to 4 s.
    third->setAssetKey(f.edits[0]->assetKey());
    third->setLocation(3.5);
    third->setLength(0.5);
    f.undo().disableUndoRegistration();
    f.layer->objectInChannelsAtIndex(0)->insertEdits({third}, IndexSet(1));
    f.undo().enableUndoRegistration();
    // A second file of the same rate, so that its channels are offered in the asset menu.
    const auto other = f.addAsset(QStringLiteral("Take"), f.Rate, {QStringLiteral("L"), QStringLiteral("R")});
    const QList<std::shared_ptr<Edit>> actionEdits{f.edits[0], f.edits[1], third};
    ASSERT_TRUE(f.open(f.edits[0], actionEdits));
    EditPopoverContent& c = *f.content;

    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<QVariant(const Edit&)> read;
        QVariant expected;        // on every action edit
        bool shownEditOnly = false;
    };
    // The model's gain is a linear factor: -6 dB is 10^(-0.3), about 0.501.
    const float minus6 = float(std::pow(10.0, -6.0 / 20));
    // In the rows for "enabled off" and "reversed" the last value is the expected one. Only the
    // asset row fills in the fifth member, shownEditOnly.
    const Case cases[] = {
        {"enabled off", [&] { c.enabledButton()->click(); }, [](const Edit& e) { return QVariant(e.isEnabled()); }, false},
        {"gain -6", [&] { typeInto(c.gainText(), QStringLiteral("-6")); },
         [](const Edit& e) { return QVariant(e.gain()); }, minus6},
        {"reversed", [&] { c.reversedButton()->click(); }, [](const Edit& e) { return QVariant(e.isReversed()); }, true},
        {"name", [&] { typeInto(c.nameText(), QStringLiteral("Verse")); },
         [](const Edit& e) { return QVariant(e.name()); }, QStringLiteral("Verse")},
        {"end fade type",
         [&] {
             // Looks the row up by its stored key, so titles and order of the menu do not matter
             // here.
             const int i = c.endFadeTypePopup()->findData(QStringLiteral("easeOut"));
             c.endFadeTypePopup()->setCurrentIndex(i);
             // setCurrentIndex() does not emit activated(), which stands for the user's choice.
             emit c.endFadeTypePopup()->activated(i);
         },
         [](const Edit& e) { return QVariant(e.endFadeType()); }, QStringLiteral("easeOut")},
        {"asset file",
         [&] {
             const int i = c.assetPopup()->findText(QStringLiteral("Take (R)"));
             c.assetPopup()->setCurrentIndex(i);
             emit c.assetPopup()->activated(i);
         },
         [](const Edit& e) { return QVariant(e.assetKey()); },
         other->objectInChannelsAtIndex(1)->objectInEditsAtIndex(0)->assetKey(), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Read anew for each case and edit by edit, since the edits need not agree beforehand.
        QList<QVariant> before;
        for (const auto& e : actionEdits)
            before.append(test.read(*e));
        test.act();
        f.endTurn();
        for (qsizetype i = 0; i < actionEdits.size(); ++i) {
            // For the asset file only the shown edit may change; the other two have to keep what
            // they had.
            const bool changed = !test.shownEditOnly || actionEdits[i] == f.edits[0];
            EXPECT_EQ(test.read(*actionEdits[i]), changed ? test.expected : before[i]) << "edit " << i;
        }
        f.undo().undo();
        // Three edits changed in one step. The empty stack also lets the next case start from the
        // same state.
        EXPECT_FALSE(f.undo().canUndo());
        for (qsizetype i = 0; i < actionEdits.size(); ++i)
            EXPECT_EQ(test.read(*actionEdits[i]), before[i]) << "edit " << i;
    }

    // Return on the shown gain and time texts writes nothing (both are rounded).
    f.edits[0]->setGain(0.3f);
    // 0.3 is about -10.46 dB and a third of a second has no finite decimal, so the texts cannot
    // give the values back exactly. Writing them would alter the edit and leave an undo step.
    f.edits[0]->setLocation(1.0 / 3);
    f.endTurn();
    // Clears the steps of the two setters above, so the last check sees only what Return did.
    f.undo().removeAllActions();
    for (QWidget* field : {static_cast<QWidget*>(c.gainText()), static_cast<QWidget*>(c.locationText())}) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
    }
    f.endTurn();
    EXPECT_FALSE(f.undo().canUndo());
}

TEST(EditPopover, CounterpartsMoveTogetherAndTheAssetMenuListsFilesOfTheEditsRate)
{
    EditFixture f;
    f.addAsset(QStringLiteral("Room"), f.Rate, {QStringLiteral("L"), QStringLiteral("R")});
    // Another rate than the edit's, so this file must be missing from the titles below.
    f.addAsset(QStringLiteral("Phone"), 8000, {QStringLiteral("M")});
    f.addAsset(QStringLiteral("Click"), f.Rate, {QStringLiteral("M")});
    // A channel without edits names no file and is passed over.
    const auto gap = f.addAsset(QStringLiteral("Gap"), f.Rate, {QStringLiteral("L"), QStringLiteral("R")});
    // Leaves "Gap" with its right channel alone, which is why only "Gap (R)" is listed.
    gap->objectInChannelsAtIndex(0)->removeEditsAtIndexes(IndexSet(0));
    ASSERT_TRUE(f.open(f.edits[1], f.edits));
    EditPopoverContent& c = *f.content;

    QStringList titles;
    for (int i = 0; i < c.assetPopup()->count(); ++i)
        titles.append(c.assetPopup()->itemText(i));
    // Files stand in the order they were added. A file of two channels gives one row for each,
    // with the channel's name; "Click" has one channel and needs none.
    EXPECT_EQ(titles, (QStringList{"Room (L)", "Room (R)", "Click", "Gap (R)"}));
    // QComboBox gives -1 when no row is current.
    EXPECT_EQ(c.assetPopup()->currentIndex(), -1);

    // With the format in seconds, "1.25" is read as 1.25 s.
    f.document->setTimeFormat(QBLTimeFormatter::Seconds);
    typeInto(c.lengthText(), QStringLiteral("1.25"));
    f.endTurn();
    for (const auto& edit : f.edits)
        EXPECT_DOUBLE_EQ(edit->length(), 1.25);
    EXPECT_DOUBLE_EQ(c.endTimeText()->doubleValue(), f.edits[1]->end());
    f.undo().undo();
    // Both edits were lengthened in one step, so a single undo takes both back to 2.
    EXPECT_FALSE(f.undo().canUndo());
    for (const auto& edit : f.edits)
        EXPECT_DOUBLE_EQ(edit->length(), 2);

    // A colour renamed in the preferences renames the item.
    DocumentModel::registerDefaults();
    QVariantList colors = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
    // Guards the index used on the next line.
    ASSERT_GT(colors.size(), f.edits[1]->colorIndex());
    colors[qsizetype(f.edits[1]->colorIndex())] = QStringLiteral("Sunset");
    UserDefaults::standard().setValue(QStringLiteral("colorTitles"), colors);
    EXPECT_EQ(c.colorPopup()->currentText(), QStringLiteral("Sunset"));
    // The defaults are shared by the whole process, so the changed titles are removed for the
    // tests that follow.
    UserDefaults::standard().removeValue(QStringLiteral("colorTitles"));

    // The edit button opens nothing while another content shows.
    EXPECT_FALSE(f.open(f.edits[0], {f.edits[0]}));
    // The refused open() left f.content null, so the test goes on through `c`.
    c.close();
    EXPECT_EQ(c.observations().count(), 0u);

    // Shown again for an edit outside any layer: no file menu of the last edit.
    const auto loose = Edit::edit();
    const auto again = f.open(loose, {loose});
    ASSERT_TRUE(again);
    // The same content is shown again. Rows kept from the earlier edit would therefore still be
    // there, and the count of 0 shows they were cleared.
    EXPECT_EQ(again.get(), &c);
    EXPECT_EQ(again->assetPopup()->count(), 0);
}

// A full-scale tone whose edit gets -6 dB in the popover renders, through
// the layer's chain, at half the amplitude, as sox measures the WAVE file.
TEST(EditPopover, GainSetHereRendersAtThatLevel)
{
    EditFixture f;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto controller = f.document->assetController();
    const OfflinePlayback::LayerSpec spec{"add", true, {{"sine", "1000"}}, {{0}}};
    const auto tone = OfflinePlayback::makePlayingLayer(spec, *controller, &dir, f.Rate, 1);
    f.workspace->insertLayers({tone}, IndexSet(1));
    const auto edit = std::dynamic_pointer_cast<Edit>(tone->objectInChannelsAtIndex(0)->objectInEditsAtIndex(0));
    ASSERT_TRUE(edit);

    // Renders one second, as many frames as the rate, and lets sox measure the peak. EXPECT_TRUE
    // is used because ASSERT_TRUE returns without a value, which a lambda returning one does not
    // allow.
    const auto maximumAmplitude = [&](const QString& name) {
        const auto out = OfflinePlayback::renderOffline({tone}, controller, 1, f.Rate, 512, 0, int64_t(f.Rate));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFloatWave(path, out, f.Rate));
        return soxStat(path, 0, QStringLiteral("Maximum amplitude"));
    };
    // Measures the source first: with a peak of 1.0, the later reading is the gain itself.
    EXPECT_NEAR(maximumAmplitude(QStringLiteral("source.wav")), 1.0, 1e-3);
    ASSERT_TRUE(f.open(edit, {edit}));
    typeInto(f.content->gainText(), QStringLiteral("-6"));
    f.endTurn();
    EXPECT_FLOAT_EQ(edit->gain(), float(std::pow(10.0, -6.0 / 20)));
    // 1.0 times 0.5012 falls within 0.001 of 0.501.
    EXPECT_NEAR(maximumAmplitude(QStringLiteral("gain.wav")), 0.501, 1e-3);
}

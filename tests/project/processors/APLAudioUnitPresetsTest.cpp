/*
 * Runs preset saving, listing, loading, renaming and deleting against files in temporary folders.
 * A parameter value set on one processor goes through savePreset into a file and comes back
 * through loadPreset into another, so a round trip needs two processors from gain(). touch()
 * plants files by hand and contents() reads them back for byte comparison. A preset group shows
 * what is on disk only after refresh(), so each listing test calls that first.
 */
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/APLAudioUnitUserPresetGroup.h"
#include "tests/project/processors/TestAudioUnits.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each call makes a separate processor, so a value set on one cannot reach another. The test units
// are registered before setComponent names one of them.
std::shared_ptr<APLAudioUnitAudioProcessor> gain()
{
    TestAudioUnits::registerAll();
    auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
    processor->setComponent(kAudioUnitType_Effect, TestAudioUnits::kGain, TestAudioUnits::kHighManufacturer);
    return processor;
}

// An unreadable file and an empty one both give an empty array, so a caller that compares bytes
// must first check that they are not empty.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly truncates, so the same path can be written again with other bytes. QFile makes no
// folders: the parent must exist, or this returns false.
bool touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(APLAudioUnitPresets, SaveNamesAFileSafelyAndReplacesOnlyWhenAskedAndWhole)
{
    QTemporaryDir dir;
    // None of these three nested folders exists yet, so the first save has to make them.
    const QUrl folder = QUrl::fromLocalFile(dir.filePath("Presets/Test/Gain"));
    auto processor = gain();
    processor->setValue(2.0f, 0, 0, 0);
    // The slash would otherwise be read as a folder separator; it becomes an underscore, giving
    // a_b.aupreset directly in the folder.
    ASSERT_EQ(APLAudioUnitPresets::savePreset(*processor, folder, "a/b", false), APLAudioUnitPresets::SaveResult::Saved);
    const QString saved = dir.filePath("Presets/Test/Gain/a_b.aupreset");
    const QByteArray first = contents(saved);
    ASSERT_FALSE(first.isEmpty());

    auto group = APLAudioUnitUserPresetGroup::groupWithBaseURL(folder);
    group->refresh();
    ASSERT_EQ(group->numberOfItems(), 1);
    EXPECT_EQ(group->itemAtIndex(0).preset, QUrl::fromLocalFile(saved));
    // Index 1 is one past the single item and gives an item with an empty URL.
    EXPECT_TRUE(group->itemAtIndex(1).preset.isEmpty());

    // Over an existing name: nothing is written unless replacing.
    processor->setValue(3.0f, 0, 0, 0);
    EXPECT_EQ(APLAudioUnitPresets::savePreset(*processor, folder, "a/b", false), APLAudioUnitPresets::SaveResult::Exists);
    EXPECT_EQ(contents(saved), first);
    EXPECT_EQ(APLAudioUnitPresets::savePreset(*processor, folder, "a/b", true), APLAudioUnitPresets::SaveResult::Saved);
    // The value went from 2 to 3 in between, so a file with the same bytes would mean the replace
    // did not happen.
    EXPECT_NE(contents(saved), first);
    // Hidden files are listed too, so that a temporary file left behind by the replacing save
    // would show up here.
    EXPECT_EQ(QDir(folder.toLocalFile()).entryList(QDir::Files | QDir::Hidden), QStringList{"a_b.aupreset"});

    // Loading takes the file's values and names the present preset after it.
    auto other = gain();
    ASSERT_TRUE(APLAudioUnitPresets::loadPreset(*other, QUrl::fromLocalFile(saved)));
    EXPECT_EQ(other->valueForParameter(0, 0, 0), 3.0f);
    AUPreset present;
    uint32_t size = sizeof present;
    other->audioUnit()->getProperty(kAudioUnitProperty_PresentPreset, 0, 0, &present, &size);
    // The name comes from the file, so it is a_b and not the a/b that was asked for when saving.
    EXPECT_EQ(present.presetName, "a_b");
}

TEST(APLAudioUnitPresets, FoldersListPresetsInAnyCaseAndHideEmptySubfolders)
{
    QTemporaryDir dir;
    QDir root(dir.path());
    // Both folders hold only a subfolder, and just the one under "full" has a preset. Telling them
    // apart takes a search of the whole subtree, not only of the first level.
    ASSERT_TRUE(root.mkpath("empty/deeper"));
    ASSERT_TRUE(root.mkpath("full/deeper"));
    ASSERT_TRUE(touch(dir.filePath("LOUD.AUPRESET")));
    ASSERT_TRUE(touch(dir.filePath("notes.txt")));
    ASSERT_TRUE(touch(dir.filePath("empty/deeper/readme")));
    ASSERT_TRUE(touch(dir.filePath("full/deeper/soft.aupreset")));
    auto group = APLAudioUnitUserPresetGroup::groupWithBaseURL(QUrl::fromLocalFile(dir.path()));
    group->refresh();
    QStringList listed;
    for (const auto& item : group->contents())
        listed << (item.group ? "group " + item.group->name() : item.preset.fileName());
    // Sorting makes the check independent of the listing order. The comparison is case-sensitive,
    // so the capital L comes before the small g.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"LOUD.AUPRESET", "group full"}));

    // A folder that does not exist acts as an empty group.
    auto missing = APLAudioUnitUserPresetGroup::groupWithBaseURL(QUrl::fromLocalFile(dir.filePath("none")));
    missing->refresh();
    EXPECT_FALSE(missing->hasItems());
}

TEST(APLAudioUnitPresets, NamesFromDocumentsAndUsersStayInsideTheirFolder)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/Presets/";
    const struct {
        QString maker, name, path;
    } cases[] = {
        {"../..", "a/b", base + ".._../a_b"},  // one literal name once the slash is gone
        {"..", ".", base + "_/_"},
        {"", "x", base + "_/x"},
    };
    // Only the expected path is cleaned. If a ".." were left as a folder of its own in the result,
    // the two strings would differ. A maker or name that is empty, "." or ".." becomes a single
    // underscore.
    for (const auto& c : cases)
        EXPECT_EQ(APLAudioUnitPresets::userFolder(c.maker, c.name).toLocalFile(), QDir::cleanPath(c.path)) << c.maker.toStdString();

    QTemporaryDir dir;
    const QString preset = dir.filePath("p.aupreset");
    ASSERT_TRUE(touch(preset));
    QBLErrorRef error;
    // With its slash this name would move the file to the parent folder, so the rename is refused
    // and the file stays where it was.
    EXPECT_FALSE(APLAudioUnitPresets::renamePreset(QUrl::fromLocalFile(preset), "../x", &error));
    EXPECT_TRUE(QFile::exists(preset));
    // The new name is given without an extension; the file keeps .aupreset.
    ASSERT_TRUE(APLAudioUnitPresets::renamePreset(QUrl::fromLocalFile(preset), "q"));
    EXPECT_TRUE(QFile::exists(dir.filePath("q.aupreset")));
    ASSERT_TRUE(APLAudioUnitPresets::deletePreset(QUrl::fromLocalFile(dir.filePath("q.aupreset"))));
    EXPECT_FALSE(QFile::exists(dir.filePath("q.aupreset")));
}

TEST(APLAudioUnitPresets, AGarbagePresetLeavesTheUnitAndAFactoryLoadTellsEveryParameter)
{
    QTemporaryDir dir;
    auto processor = gain();
    processor->setValue(2.5f, 0, 0, 0);
    // The inputs fail at different depths: bytes that are no property list, a list whose root is
    // an array, and a dictionary that holds nothing but a type. After each one the parameter must
    // still be 2.5, so a failed load may not apply anything.
    for (const QByteArray& bytes : {QByteArray("not a property list"),
                                    QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"),
                                    QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>type</key>"
                                               "<integer>1</integer></dict></plist>")}) {
        const QString path = dir.filePath("bad.aupreset");
        ASSERT_TRUE(touch(path, bytes));
        // Made anew in each round, so an error from the round before cannot satisfy the check.
        QBLErrorRef error;
        EXPECT_FALSE(APLAudioUnitPresets::loadPreset(*processor, QUrl::fromLocalFile(path), &error));
        EXPECT_TRUE(error);
        EXPECT_EQ(processor->valueForParameter(0, 0, 0), 2.5f);
    }

    // Declared before the listener, whose callback holds a reference to it, so it is destroyed
    // after the listener.
    std::vector<AudioUnitParameterID> heard;
    AudioUnitParameterListener listener([&](AudioUnitInstance*, AudioUnitParameterID id) { heard.push_back(id); });
    listener.addParameter(processor->audioUnit(), 0);
    EXPECT_FALSE(APLAudioUnitPresets::loadFactoryPreset(*processor, 0, "none"));  // the test gain has none
    EXPECT_TRUE(heard.empty());
    const QString good = dir.filePath("good.aupreset");
    auto source = gain();
    ASSERT_EQ(APLAudioUnitPresets::savePreset(*source, QUrl::fromLocalFile(dir.path()), "good", false),
              APLAudioUnitPresets::SaveResult::Saved);
    ASSERT_TRUE(APLAudioUnitPresets::loadPreset(*processor, QUrl::fromLocalFile(good)));
    // The listener was added for parameter 0 only, yet it ends with the wildcard id: a preset can
    // change every value at once, so the load is not announced as a change of parameter 0.
    EXPECT_EQ(heard.back(), kAUParameterListener_AnyParameter);
}

// Voice-over packages written by python (plistlib, numpy): channels copied
// sample for sample and named by number, takes of nested groups as labels
// in document order, and packages that cannot be read.

#include "ImportTestSupport.h"

#include <sys/stat.h>

using namespace ImportTest;

namespace {

// argv: package folder, channel count, nesting depth, sample rate (0: none).
const char* const kMakePackage = R"(
import os, plistlib, sys, numpy as np
folder, count, depth, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
os.makedirs(folder, exist_ok=True)
for c in range(count):
    n = 70000 + 1000 * c
    (np.sin(np.arange(n) * 0.01 * (c + 1)) * 0.5).astype('<f4').tofile(os.path.join(folder, '%02d.audio' % c))
def take(name, start, length):
    return {'name': name, 'length': length, 'audio': [{'start': start}]}
group = {'items': [{'lines': [{'takes': [take('deep', 48000, 0.5)]}]}]}
for level in range(depth):
    group = {'items': [{'lines': [{'takes': [take('level %d' % level, level * 1000, 1.0)]}]}, group]}
root = {'items': [{'lines': [{'takes': [take('first', 96000, 2.5), take(' second ', 0, 0.25)]},
                             {'takes': [take('third', 12, 0.1)]}]}, group]}
meta = {'rootGroup': root, 'script': 'not read'}
if rate:
    meta['sampleRate'] = rate
with open(os.path.join(folder, 'meta.xml'), 'wb') as f:
    plistlib.dump(meta, f)
)";

// Runs the script above with the arguments as text. A rate of 0 leaves the sampleRate key out of
// meta.xml, and with 0 channels the takes are still written. A failing python fails the test, but
// the folder's path is returned all the same.
QString makePackage(const QTemporaryDir& dir, const QString& name, int channels, int depth = 3, double rate = 48000)
{
    const QString folder = dir.filePath(name + ".voicepkg");
    EXPECT_EQ(runTool(JobsTest::python(), {"-c", kMakePackage, folder, QString::number(channels),
                                            QString::number(depth), QString::number(rate)}),
              0);
    return folder;
}

// Metadata is a list of maps with a key and a value. Gives the value of the first entry whose key
// is "name", or a null string if there is none.
QString nameOf(const QVariantMap& label)
{
    for (const QVariant& item : label.value("metadata").toList()) {
        if (item.toMap().value("key") == "name")
            return item.toMap().value("value").toString();
    }
    return {};
}

}  // namespace

// The import must give back each channel's samples unchanged and the takes as labels. A take's
// start is in sample frames in the package but in seconds on its label.
TEST(VoicePackage, ChannelsAndTakesArriveInOrder)
{
    QTemporaryDir dir;
    const QString package = makePackage(dir, "session", 2);
    // A gap in the numbering ends the channels.
    QFile::copy(package + "/01.audio", package + "/03.audio");
    JobsTest::AssetFolder folder;
    auto import = job(folder, package);
    import->start();
    ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
    EXPECT_EQ(import->sampleRate(), 48000);
    const QVariantList list = channels(*import);
    ASSERT_EQ(list.size(), 2);
    const auto all = samples(folder, *import);
    for (int c = 0; c < 2; ++c) {
        const QVariantMap channel = list[c].toMap();
        // File numbers start at 0 and names at 1: 00.audio becomes "Channel 1" on output channel
        // 0.
        EXPECT_EQ(channel.value("name"), QVariant(QStringLiteral("Channel %1").arg(c + 1)));
        EXPECT_EQ(channel.value("abbreviation"), QVariant(QString::number(c + 1)));
        EXPECT_EQ(channel.value("outputChannelIndexes").toList(), QVariantList{qulonglong(c)});
        // The number is padded to two digits, so c = 1 reads 01.audio.
        EXPECT_TRUE(all[size_t(c)] == JobsTest::readFloats(QStringLiteral("%1/%2.audio").arg(package).arg(c, 2, 10, QChar('0'))));
        EXPECT_DOUBLE_EQ(edit(list[c]).value("length").toDouble(), (70000 + 1000 * c) / 48000.0);
    }
    expectSummariesOnTheGrid(folder, *import);

    // Each pass of the script's loop wraps the group made so far, so the last pass, level 2, is
    // outermost and comes before the others, and deep comes last. The order is not by time:
    // "first" lies at 2 s, "second" at 0.
    const QList<QVariantMap> labels = import->labels();
    QStringList names;
    for (const QVariantMap& label : labels) {
        EXPECT_EQ(label.value("type"), QVariant("take"));
        names.append(nameOf(label));
    }
    // Depth first, in document order; names are trimmed as label values are.
    EXPECT_EQ(names, (QStringList{"first", "second", "third", "level 2", "level 1", "level 0", "deep"}));
    // Only the start is converted: 96000 / 48000 = 2.0, while the length of 2.5 is in seconds
    // already.
    EXPECT_DOUBLE_EQ(labels[0].value("location").toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(labels[0].value("length").toDouble(), 2.5);
    EXPECT_DOUBLE_EQ(labels[6].value("location").toDouble(), 1.0);
}

// The first two packages, with one channel and with none, must import without an error; the four
// in the table must each fail with the error domain given there.
TEST(VoicePackage, SingleChannelsEmptyPackagesAndUnreadableOnes)
{
    QTemporaryDir dir;
    {
        JobsTest::AssetFolder folder;
        auto import = job(folder, makePackage(dir, "mono", 1, 0));
        import->start();
        ASSERT_FALSE(import->error());
        ASSERT_EQ(channels(*import).size(), 1);
        EXPECT_EQ(channels(*import)[0].toMap().value("outputChannelIndexes").toList(), QVariantList{0ull});
    }
    {
        // No 00.audio: no channels, no error.
        JobsTest::AssetFolder folder;
        auto import = job(folder, makePackage(dir, "silent", 0, 0));
        import->start();
        EXPECT_FALSE(import->error());
        EXPECT_TRUE(channels(*import).isEmpty());
        // Three takes in the root group and "deep", as depth 0 adds no levels; the takes arrive
        // even without audio.
        EXPECT_EQ(import->labels().size(), 4);
        EXPECT_EQ(folder.files(), QStringList());
    }
    const QString noMeta = makePackage(dir, "nometa", 1, 0);
    QFile::remove(noMeta + "/meta.xml");
    const QString noRate = makePackage(dir, "norate", 1, 0, 0);
    const QString garbage = makePackage(dir, "garbage", 1, 0);
    // The plist breaks off inside its dict, so it cannot be parsed.
    writeFile(garbage + "/meta.xml", "<?xml version=\"1.0\"?><plist><dict><key>sampleRate</key>");
    const QString fifo = makePackage(dir, "fifo", 0, 0);
    // The package was made with 0 channels, so the name 00.audio is free for mkfifo. Nothing opens
    // the FIFO for writing, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo + "/00.audio").constData(), 0600), 0);
    struct Case {
        QString package;
        // A file that cannot be read gives the domain of QBLFileError; a meta.xml that is there
        // but broken or without a rate gives that of QBLCocoaError.
        QString domain;
    };
    // A missing meta.xml is the reading error; a FIFO fails at once.
    for (const Case& c : {Case{noMeta, QBLFileError::classDomain()}, Case{noRate, QBLCocoaError::classDomain()},
                          Case{garbage, QBLCocoaError::classDomain()}, Case{fifo, QBLFileError::classDomain()}}) {
        SCOPED_TRACE(qPrintable(c.package));
        JobsTest::AssetFolder folder;
        auto import = job(folder, c.package);
        import->start();
        EXPECT_EQ(domainOf(*import), c.domain);
        expectNothingLeft(folder, *import);
    }
}

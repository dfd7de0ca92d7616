/*
 * Runs the asset controller on real temporary folders and checks which files enter the saved
 * index, what audio a time range gives, and which display points are drawn from that audio or from
 * its summaries. A typical case writes the sample files, opens the folder with
 * setAssetDirectory(), registers a sample with addAssetAtURL() and compares the controller's keys
 * with the index read back from disk. Summaries come in with their sample, found by file name, so
 * their files have to exist before that call. The cases on sox noise take their expected values
 * from numpy, so both tools must be installed.
 */
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioGenerator.h"
#include "project/arrangement/QBLWaveform.h"

#include "ArrangementTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

using namespace ArrangementTest;

namespace {

// Shared stem of the sample names. A suffix such as ".10" makes a key, and deleting the bare stem
// takes every file that continues it with a dot.
const QString U = QStringLiteral("6F1C0A2E-4B7D-4E0F-9A55-0123456789AB");

// The defaults describe a 32-bit float format the controller accepts, so an entry that overrides
// some fields is refused because of those fields and not for another reason.
QVariantMap sampleEntry(const QVariant& key, const QVariant& rate = 44100.0, const QVariant& bits = 32,
                        const QVariant& isFloat = true, const QVariant& endian = 1)
{
    return {{"key", key}, {"sampleRate", rate}, {"bitDepth", bits}, {"isFloatingPoint", isFloat}, {"endian", endian}};
}

// Sorted, so comparisons do not depend on the order in which the controller saves its entries.
// Duplicates are kept, so a key saved twice makes a comparison fail.
QStringList keysOf(const QVariantList& index)
{
    QStringList keys;
    for (const QVariant& e : index)
        keys.append(e.toMap().value("key").toString());
    keys.sort();
    return keys;
}

}  // namespace

// The names are chosen to catch a plain prefix match: K ends in ".10", and the files of ".100"
// begin with the same characters. Only a name that continues K with a dot and a known summary
// class may follow it into the index, which also rules out ".NotAWaveform".
TEST(AssetController, RegistersASampleFileWithTheSummariesNamedAfterIt)
{
    AssetFolder folder;
    const QString K = U + ".10";
    for (const QString& name : {K, K + ".QBLMinMaxWaveform", K + ".QBLRMSWaveform", K + ".NotAWaveform", U + ".11",
                                U + ".100", U + ".100.QBLMinMaxWaveform", K + "0.QBLRMSWaveform"})
        ASSERT_TRUE(folder.write(name, QByteArray(8, '\0')));
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    QString key;
    ASSERT_TRUE(controller.addAssetAtURL(folder.url(K), 44100, 32, true, 1, &key));
    EXPECT_EQ(key, K);
    // Summaries are reachable through waveformForKey() and are saved in the index, but they are
    // not counted among the asset keys.
    EXPECT_EQ(controller.assetKeys(), QSet<QString>{K});
    EXPECT_TRUE(controller.waveformForKey(K + ".QBLMinMaxWaveform"));
    EXPECT_FALSE(controller.waveformForKey(U + ".100.QBLMinMaxWaveform"));

    const QVariantList index = folder.index();
    EXPECT_EQ(keysOf(index), (QStringList{K, K + ".QBLMinMaxWaveform", K + ".QBLRMSWaveform"}));
    // The value types matter as well as the values: the rate is saved as a double although it was
    // passed as the integer 44100, and the integers are saved as 64-bit ones. A summary's entry
    // holds its key and nothing else.
    for (const QVariant& e : index) {
        const QVariantMap m = e.toMap();
        if (m.value("key") == K) {
            EXPECT_EQ(m.value("sampleRate").typeId(), QMetaType::Double);
            EXPECT_EQ(m.value("bitDepth"), QVariant(qint64(32)));
            EXPECT_EQ(m.value("isFloatingPoint"), QVariant(true));
            EXPECT_EQ(m.value("endian"), QVariant(qint64(1)));
        } else {
            EXPECT_EQ(m.size(), 1);
        }
    }

    // Files outside the folder, odd formats and the index itself are refused.
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath("x"), QByteArray(4, '\0'));
    EXPECT_FALSE(controller.addAssetAtURL(QUrl::fromLocalFile(elsewhere.filePath("x")), 44100, 32, true, 1, &key));
    // The ".11" file exists inside the folder, so these three refusals come from the format alone:
    // 4 bits, a rate of 0, and floating point at 16 bits.
    EXPECT_FALSE(controller.addAssetAtURL(folder.url(U + ".11"), 44100, 4, false, 1, &key));
    EXPECT_FALSE(controller.addAssetAtURL(folder.url(U + ".11"), 0, 16, false, 1, &key));
    EXPECT_FALSE(controller.addAssetAtURL(folder.url(U + ".11"), 44100, 16, true, 1, &key));
    EXPECT_FALSE(controller.addAssetAtURL(folder.url("assets.plist"), 44100, 16, false, 1, &key));
    // A refused call leaves no trace: the one key registered before is still the only one.
    EXPECT_EQ(controller.assetKeys(), QSet<QString>{K});
}

// A batch writes the index once at its end; a package writer that holds
// the index meanwhile finds every file registered so far in it.
TEST(AssetController, ABatchWritesTheIndexAtItsEndAndBeforeAPackageIsCarried)
{
    AssetFolder folder;
    for (const QString& name : {U + ".00", U + ".01", U + ".01.QBLMinMaxWaveform"})
        ASSERT_TRUE(folder.write(name, QByteArray(8, '\0')));
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    controller.beginIndexBatch();
    QString key;
    ASSERT_TRUE(controller.addAssetAtURL(folder.url(U + ".00"), 44100, 32, true, 1, &key));
    // The sample is registered in memory, but the open batch keeps it out of the file on disk.
    EXPECT_TRUE(keysOf(folder.index()).isEmpty());
    {
        // The returned object is kept to the end of the block, and the index on disk is complete
        // while it lives. The next file is added only after the block has released it.
        const auto held = controller.holdIndex();
        EXPECT_EQ(keysOf(folder.index()), QStringList{U + ".00"});
    }
    ASSERT_TRUE(controller.addAssetAtURL(folder.url(U + ".01"), 44100, 32, true, 1, &key));
    // Summaries can be looked up during the batch, before any entry for them has reached the disk.
    EXPECT_TRUE(controller.waveformForKey(U + ".01.QBLMinMaxWaveform"));
    EXPECT_TRUE(controller.endIndexBatch());
    EXPECT_EQ(keysOf(folder.index()), (QStringList{U + ".00", U + ".01", U + ".01.QBLMinMaxWaveform"}));
}

TEST(AssetController, OpeningSkipsHostileAndBrokenIndexEntries)
{
    AssetFolder folder;
    QTemporaryDir outside;
    // Both temporary folders are made in the same parent, so the relative key below really leads
    // to this file. It exists, which means its entry is refused for where it lies and not for
    // being absent.
    const QString victim = QDir(outside.path()).filePath("victim");
    writeFile(victim, QByteArray(8, '\0'));
    for (const QString& name : {U + ".00", U + ".00.QBLMinMaxWaveform", U + ".01", U + ".02", U + ".03", U + ".00.Foo"})
        ASSERT_TRUE(folder.write(name, QByteArray(8, '\0')));
    // The first two entries are the valid ones, a sample and its summary. Each of the others
    // breaks one rule, and their files exist where that is needed to show that the rule itself,
    // not a missing file, keeps them out.
    const QVariantList index{
        sampleEntry(U + ".00"),
        QVariantMap{{"key", U + ".00.QBLMinMaxWaveform"}},
        sampleEntry(U + ".01", 44100.0, 4, false),     // bit depth below 8
        sampleEntry(U + ".02", 0.0, 16, false),        // no rate
        sampleEntry(U + ".03", 44100.0, 16, true),     // no 16-bit floats
        sampleEntry("../" + QFileInfo(outside.path()).fileName() + "/victim"),
        QVariantMap{{"key", ".."}},
        QVariantMap{{"key", ""}},
        QVariantMap{{"key", 17}},
        QVariant(QStringLiteral("not a dictionary")),
        sampleEntry(U + ".99"),                        // missing file
        QVariantMap{{"key", U + ".00.Foo"}},           // no summary class
        QVariantMap{{"key", U + ".00.QBLWaveform"}},   // the base names no summary
    };
    // Replaces the empty index that AssetFolder wrote in its constructor.
    ASSERT_TRUE(KeyedArchive::archiveFile(index, folder.path("assets.plist")));

    QBLAudioArrangementAssetController controller;
    // Bad entries do not make opening fail; they are skipped one by one and the rest of the index
    // is used.
    EXPECT_TRUE(controller.setAssetDirectory(folder.url()));
    EXPECT_EQ(controller.assetKeys(), QSet<QString>{U + ".00"});
    EXPECT_TRUE(controller.waveformForKey(U + ".00.QBLMinMaxWaveform"));
    // After update() the file on disk holds just the two entries that survived, so the skipped
    // ones are not carried along.
    controller.update();
    EXPECT_EQ(keysOf(folder.index()), (QStringList{U + ".00", U + ".00.QBLMinMaxWaveform"}));

    // Deleting every asset never reaches outside the folder.
    EXPECT_TRUE(controller.deleteAssets({U}));
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_FALSE(QFile::exists(folder.path(U + ".00")));

    // A missing folder, a missing index or an index that is no archive.
    QBLAudioArrangementAssetController other;
    EXPECT_FALSE(other.setAssetDirectory(folder.url("nothing")));
    EXPECT_FALSE(other.setAssetDirectory(QUrl::fromLocalFile(outside.path())));
    // A failed open leaves no directory set, so the controller does not end up half attached to
    // the folder.
    EXPECT_TRUE(other.assetDirectory().isEmpty());
    folder.write("assets.plist", "garbage");
    // The samples are gone by now, but the refusal comes from the index: its bytes cannot be read
    // as an archive, and unlike a bad entry this fails the whole open.
    EXPECT_FALSE(other.setAssetDirectory(folder.url()));
    EXPECT_TRUE(other.assetKeys().isEmpty());
}

// Deletion goes by name, so the keys are again ".10" beside ".100". The case also mixes in an
// asset that lives in memory, which has a key but neither a file nor an index entry.
TEST(AssetController, DeletesAKeyAndItsDottedFilesOnly)
{
    AssetFolder folder;
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    const QStringList names{U + ".10", U + ".10.QBLMinMaxWaveform", U + ".100", U + ".100.QBLMinMaxWaveform", U + ".11"};
    for (const QString& name : names)
        ASSERT_TRUE(folder.write(name, QByteArray(8, '\0')));
    for (const QString& key : {U + ".10", U + ".100", U + ".11"})
        ASSERT_TRUE(controller.addAssetAtURL(folder.url(key), 8000, 16, false, 1, nullptr));
    QString memoryKey;
    // One sample held in memory. Its key shows up in assetKeys() below, but not in the folder or
    // in the saved index.
    controller.addAssetData(floatBytes({0.5f}), 8000, &memoryKey);

    EXPECT_FALSE(controller.deleteAssets({""}));  // would match every file
    // Five files plus assets.plist: nothing was removed, and the asset in memory added no file.
    EXPECT_EQ(folder.files().size(), names.size() + 1);
    EXPECT_TRUE(controller.deleteAssets({U + ".10"}));
    // The summary of ".10" goes with its sample, while ".100" and its summary stay although their
    // names begin with the same characters.
    EXPECT_EQ(folder.files(), (QStringList{U + ".100", U + ".100.QBLMinMaxWaveform", U + ".11", "assets.plist"}));
    EXPECT_EQ(controller.assetKeys(), (QSet<QString>{U + ".100", U + ".11", memoryKey}));

    // A file that cannot be removed: false with the error, the key stays;
    // the other keys are still processed.
    QFile::remove(folder.path(U + ".11"));
    // The file of ".11" was just removed behind the controller's back, so deleting that key has to
    // fail. It stands first in the list to show that ".100" after it is still deleted.
    QBLErrorRef error;
    EXPECT_FALSE(controller.deleteAssets({U + ".11", U + ".100", memoryKey}, &error));
    EXPECT_TRUE(error);
    // The key in memory was in the list too and is still there, so this call does not drop assets
    // that have no file.
    EXPECT_EQ(controller.assetKeys(), (QSet<QString>{U + ".11", memoryKey}));
    // The index is written again even though the call returned false: ".100" and its summary are
    // gone from it, and ".11" is still listed.
    EXPECT_EQ(keysOf(folder.index()), QStringList{U + ".11"});
}

// Lookups remembered while drawing must follow every change, including to
// the same key objects asked again.
TEST(AssetController, SummaryLookupsFollowEveryChange)
{
    AssetFolder folder;
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    const QString a = U + ".20", b = U + ".21", minMax = QStringLiteral("QBLMinMaxWaveform");
    for (const QString& name : {a, a + "." + minMax, b, b + "." + minMax})
        ASSERT_TRUE(folder.write(name, QByteArray(8, '\0')));
    // Asks for the same summary in both ways, as sample key plus class name and as one joined key.
    // The two must agree after every change, so a remembered answer that has gone stale shows up
    // as a difference.
    const auto found = [&](const QString& key) {
        const auto summary = controller.waveformForKey(key, minMax);
        EXPECT_EQ(bool(summary), bool(controller.waveformForKey(key + "." + minMax))) << qPrintable(key);
        return bool(summary);
    };
    // Lives until the end of the test, so every lookup this thread makes below runs with
    // remembering switched on.
    const QBLAudioArrangementAssetController::RememberedLookups remembered;
    // The files are on disk but not registered, so the answer is no. This miss must not be
    // remembered past the addAssetAtURL() that follows.
    EXPECT_FALSE(found(a));
    EXPECT_FALSE(controller.waveformForKey(a, QString()));
    ASSERT_TRUE(controller.addAssetAtURL(folder.url(a), 8000, 16, false, 1, nullptr));
    EXPECT_TRUE(found(a));
    EXPECT_FALSE(found(b));
    ASSERT_TRUE(controller.addAssetAtURL(folder.url(b), 8000, 16, false, 1, nullptr));
    // Repeated and alternating on purpose, so later rounds ask for answers that were already given
    // and one key cannot stand in for the other.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(found(a) && found(b));
    EXPECT_FALSE(controller.waveformForKey(a, QStringLiteral("QBLRMSWaveform")));
    // Deleting one key must end its remembered summary without losing that of the other.
    ASSERT_TRUE(controller.deleteAssets({a}));
    EXPECT_FALSE(found(a));
    EXPECT_TRUE(found(b));
    // deleteAssets() removed both files, so they are written again before the same key is
    // registered a second time.
    ASSERT_TRUE(folder.write(a, QByteArray(8, '\0')));
    ASSERT_TRUE(folder.write(a + "." + minMax, QByteArray(8, '\0')));
    ASSERT_TRUE(controller.addAssetAtURL(folder.url(a), 8000, 16, false, 1, nullptr));
    EXPECT_TRUE(found(a));

    // Another thread uses nothing this one remembers, and may remember its own.
    bool elsewhere = false, remembering = false;
    // The first lookup runs before this thread has an object of its own. The two under "own" cover
    // a first answer and a repeated one. join() comes before the flags are read, because the
    // thread writes them by reference.
    std::thread([&] {
        elsewhere = bool(controller.waveformForKey(b, minMax));
        const QBLAudioArrangementAssetController::RememberedLookups own;
        remembering = bool(controller.waveformForKey(b, minMax)) && bool(controller.waveformForKey(b, minMax));
    }).join();
    EXPECT_TRUE(elsewhere && remembering);
}

// Every format stores the same ten values, so one table of expected reads serves them all. At a
// rate of 10 the file lasts one second and a tenth of a second is one frame, which makes the
// ranges easy to follow.
TEST(AssetController, FileAssetsReadEveryFormatWithTheRangeGeometry)
{
    AssetFolder folder;
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    // Ten frames, frame i = (i - 5) / 8 of full scale.
    struct Format {
        const char* name;
        uint64_t bits;
        bool isFloat;
        int64_t endian;
    };
    // Endian 2 marks big-endian data. Both 1 and 0 are written here as little-endian bytes.
    const Format formats[] = {{"s8", 8, false, 1},   {"s16le", 16, false, 1}, {"s16be", 16, false, 2},
                              {"s24le", 24, false, 0}, {"s24be", 24, false, 2}, {"s32be", 32, false, 2},
                              {"f32be", 32, true, 2},  {"f32le", 32, true, 1},  {"f64le", 64, true, 1}};
    for (const Format& f : formats) {
        QByteArray bytes;
        for (int i = 0; i < 10; ++i) {
            const double v = double(i - 5) / 8.0;
            QByteArray sample;
            if (f.isFloat && f.bits == 32) {
                const float x = float(v);
                sample = QByteArray(reinterpret_cast<const char*>(&x), 4);
            } else if (f.isFloat) {
                sample = QByteArray(reinterpret_cast<const char*>(&v), 8);
            } else {
                // Full scale is 2 to the power bits - 1: at 16 bits, frame 0 is -5/8 * 32768 =
                // -20480. Eighths are exact in every format listed, so the reads can be compared
                // without a tolerance. Copying the first bits / 8 bytes of the 64-bit integer
                // takes its low bytes on a little-endian host.
                const int64_t x = int64_t(v * std::ldexp(1.0, int(f.bits) - 1));
                sample = QByteArray(reinterpret_cast<const char*>(&x), int(f.bits / 8));
            }
            // The sample was built in the host's little-endian order, so big-endian data is the
            // same bytes reversed.
            if (f.endian == 2)
                std::reverse(sample.begin(), sample.end());
            bytes += sample;
        }
        const QString name = U + "." + f.name;
        ASSERT_TRUE(folder.write(name, bytes));
        ASSERT_TRUE(controller.addAssetAtURL(folder.url(name), 10, f.bits, f.isFloat, f.endian, nullptr));
        auto asset = controller.assetForKey(name);
        ASSERT_TRUE(asset);
        EXPECT_DOUBLE_EQ(asset->length(), 1.0) << f.name;

        // Expected values are in eighths, like the samples. They run from -5 to 4, so 9 cannot
        // come from the file and marks a slot the read left alone.
        struct Read {
            double location, length;
            bool expected;
            std::vector<float> out;  // 9 = untouched
        };
        // A range is laid out frame by frame. The second one starts two frames before the file and
        // spans five, so slots 0 and 1 keep their contents and frames 0 to 2 land in slots 2 to 4.
        // A read that starts inside and runs out leaves the rest alone, while one that starts past
        // the end writes zeros.
        const Read reads[] = {
            {0.0, 0.4, true, {-5, -4, -3, -2, 9, 9}},
            {-0.2, 0.5, true, {9, 9, -5, -4, -3, 9}},   // lead gap keeps old contents
            {0.8, 0.4, true, {3, 4, 9, 9, 9, 9}},       // runs past the end
            {1.2, 0.4, true, {0, 0, 0, 0, 9, 9}},       // starts past the end
            {-0.9, 0.5, true, {9, 9, 9, 9, 9, 9}},      // ends before 0
        };
        for (const Read& r : reads) {
            // Refilled for each read, so a slot left alone can be told from one written earlier.
            std::vector<float> out(6, 9.0f / 8);
            EXPECT_EQ(controller.getAudio(out.data(), {r.location, r.length}, name), r.expected);
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_EQ(out[i] * 8, r.out[i]) << f.name << " read " << r.location << " at " << i;
        }
    }
    float x = 0;
    // An unknown key is the one read that returns false; ranges outside the file still return
    // true.
    EXPECT_FALSE(controller.getAudio(&x, {0, 0.1}, "unknown"));
}

TEST(AssetController, FileAssetsReadInTurnGiveEachBlockItsFrames)
{
    // Blocks of several lengths read in turn from four places (one file at
    // two of them, a 16-bit file through the converter), as a render reads
    // its channels, then jumps back and forth: every block holds exactly its
    // frames, whatever was read before, across windows and at the end.
    AssetFolder folder;
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    const double rate = 1000;
    // Not a multiple of any block length below, so blocks run over the end of the file instead of
    // stopping on it.
    const int64_t frames = 20011;
    // Values are whole 16-bit steps, exact both as float and as int16_t: frame 1 of file 0 is (62
    // - 32768) / 32768. The step per frame differs by file (62, 93 and 124), so a block from the
    // wrong file or one frame off does not match.
    auto value = [](int file, int64_t k) { return float((k * (file + 2) * 31) % 65536 - 32768) / 32768.0f; };
    for (int f = 0; f < 3; ++f) {
        QByteArray bytes;
        for (int64_t k = 0; k < frames; ++k) {
            const float x = value(f, k);
            const int16_t i = int16_t(x * 32768);
            // Files 0 and 1 are stored as 32-bit floats, file 2 as 16-bit integers.
            bytes += f < 2 ? QByteArray(reinterpret_cast<const char*>(&x), 4) : QByteArray(reinterpret_cast<const char*>(&i), 2);
        }
        ASSERT_TRUE(folder.write(U + QString::number(f), bytes));
        ASSERT_TRUE(controller.addAssetAtURL(folder.url(U + QString::number(f)), rate, f < 2 ? 32 : 16, f < 2, 1, nullptr));
    }
    // Frames past the end must keep the 9 they were filled with. That holds only when the block
    // starts inside the file, since a read starting past the end writes zeros, so callers keep
    // "first" below "frames".
    auto check = [&](int file, int64_t first, int64_t n) {
        std::vector<float> out(size_t(n), 9.0f);
        EXPECT_TRUE(controller.getAudio(out.data(), {double(first) / rate, double(n) / rate}, U + QString::number(file)));
        // Counts the mismatches, so a bad block gives one failure and not one for each frame.
        size_t wrong = 0;
        for (int64_t j = 0; j < n; ++j)
            wrong += out[size_t(j)] != (first + j < frames ? value(file, first + j) : 9.0f);
        EXPECT_EQ(wrong, 0u) << "file " << file << " from " << first << " for " << n;
    };
    struct Place {
        int file;
        int64_t next;
    };
    // Two positions share file 0, 5000 frames apart, so reads of one file keep jumping between
    // them while files 1 and 2 are read in between.
    Place places[] = {{0, 0}, {0, 5000}, {1, 3}, {2, 0}};
    const int64_t lengths[] = {256, 1000, 17, 9000, 256, 4096};
    for (int step = 0; step < 40; ++step)
        for (Place& p : places) {
            const int64_t n = lengths[size_t(step) % std::size(lengths)];
            // Places that have run out are skipped. For the first one, the tenth step starts at
            // 15898 and asks for 9000 frames: 4113 exist and the other 4887 slots must stay
            // untouched.
            if (p.next < frames)
                check(p.file, p.next, n);
            p.next += n;
        }
    // Jumps with no pattern: 19990 leaves 21 frames before the end, 8256 continues the block at
    // 8000, and 7999 then steps back to one frame before it.
    for (const int64_t first : {int64_t(100), int64_t(19990), int64_t(8000), int64_t(8256), int64_t(7999)})
        for (int f = 0; f < 3; ++f)
            check(f, first, 256);
}

// No folder is opened here: data held in memory needs neither a directory nor an index.
TEST(AssetController, InMemoryAssetsShareTheGeometry)
{
    QBLAudioArrangementAssetController controller;
    QString key;
    auto asset = controller.addAssetData(floatBytes({1, 2, 3, 4}), 4, &key);
    EXPECT_FALSE(key.isEmpty());
    EXPECT_EQ(controller.assetForKey(key), asset);
    EXPECT_DOUBLE_EQ(asset->length(), 1.0);
    std::vector<float> out(4, 9);
    // Four samples at a rate of 4 make one second, so -0.25 is one frame before the start: the
    // first slot keeps its 9 and samples 1 to 3 follow.
    EXPECT_TRUE(controller.getAudio(out.data(), {-0.25, 1.0}, key));
    EXPECT_EQ(out, (std::vector<float>{9, 1, 2, 3}));
    // The buffer is reused on purpose. Two frames past the end become 0, and the 2 and 3 behind
    // them are left from the read before.
    EXPECT_TRUE(controller.getAudio(out.data(), {2.0, 0.5}, key));
    EXPECT_EQ(out, (std::vector<float>{0, 0, 2, 3}));
    EXPECT_FALSE(controller.assetForKey(QString()));
}

// One second of audio with a min/max and an RMS summary beside it, registered and ready to draw.
// The samples stay in memory, so tests can work out the expected points themselves.
class DisplayPoints : public ::testing::Test {
protected:
    AssetFolder folder;
    QBLAudioArrangementAssetController controller;
    std::vector<float> samples = std::vector<float>(44100);
    const QString key = U + ".00";

    // The order matters: the summaries are computed and written before addAssetAtURL(), which is
    // where files named after the sample are picked up.
    void SetUp() override
    {
        // A fixed seed gives the same samples on each run. The random factor lies between 0.2 and
        // 0.9, so neighbours differ and no sample reaches the 9 used as the untouched mark.
        QRandomGenerator random(5);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(std::sin(double(i) * 0.01) * (0.2 + 0.7 * random.generateDouble()));
        ASSERT_TRUE(folder.write(key, floatBytes(samples)));
        // No QBLMeanWaveform file is written, and the last request of ThreeRegimesOverOneSecond
        // relies on that.
        for (const char* name : {"QBLMinMaxWaveform", "QBLRMSWaveform"}) {
            auto w = QBLWaveform::waveformWithClassName(name);
            w->computeTableForSamples(samples.data(), samples.size());
            ASSERT_TRUE(folder.write(key + "." + name, w->table()));
        }
        ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
        ASSERT_TRUE(controller.addAssetAtURL(folder.url(key), 44100, 32, true, 1, nullptr));
    }
};

// The number of frames per point decides the source: many frames read summary entries, fewer
// reduce the audio itself, and less than one frame per point shows single samples.
TEST_F(DisplayPoints, ThreeRegimesOverOneSecond)
{
    auto minMax = controller.waveformForKey(key + ".QBLMinMaxWaveform");
    ASSERT_TRUE(minMax);
    // 100 points: 441 frames each, the two entries under each point.
    std::vector<float> points(100, 9);
    controller.getWaveform(points.data(), 100, {0, 1}, key, "QBLMinMaxWaveform", true);
    for (int i = 0; i < 100; ++i) {
        float entries[3] = {};
        // An entry covers 256 frames, and a point takes each entry it touches. Point 0 has frames
        // 0 to 440, entries 0 and 1; point 1 has frames 441 to 881, entries 1 to 3, which is why
        // the array has room for three.
        const int64_t first = int64_t(i * 441) / 256, last = (int64_t(i + 1) * 441 - 1) / 256;
        minMax->getPositiveValues(entries, first, last - first + 1);
        EXPECT_EQ(points[size_t(i)], *std::max_element(entries, entries + (last - first + 1))) << i;
    }
    // The last argument picks the side: true for the positive extremes, false for the negative
    // ones.
    controller.getWaveform(points.data(), 100, {0, 1}, key, "QBLMinMaxWaveform", false);
    float entries[2] = {};
    // Point 50 covers frames 22050 to 22490, which lie in entries 86 and 87.
    minMax->getNegativeValues(entries, 22050 / 256, 2);
    EXPECT_EQ(points[50], std::min(entries[0], entries[1]));

    // 1000 points: 44.1 frames, 45 samples reduced per point.
    points.assign(1000, 9);
    controller.getWaveform(points.data(), 1000, {0, 1}, key, "QBLMinMaxWaveform", true);
    for (int i : {0, 1, 500, 999}) {
        const int64_t s = int64_t(std::round(i * 44.1));
        // The positive side does not go below 0, so a stretch of negative samples is expected to
        // show 0. The 44 samples of the last point end exactly at sample 44100, the end of the
        // data.
        const float want = std::max(0.0f, *std::max_element(samples.begin() + s, samples.begin() + s + 44));
        EXPECT_GE(points[size_t(i)], want) << i;  // the 45th value comes from the previous read
        EXPECT_LE(points[size_t(i)], want + 0.03f) << i;
    }

    // 50000 points: raw samples, either sign.
    points.assign(50000, 9);
    // With less than one frame per point there is nothing to reduce, so the side asked for makes
    // no difference. Point 12345 falls at 10888.29 and shows sample 10888.
    controller.getWaveform(points.data(), 50000, {0, 1}, key, "QBLMinMaxWaveform", false);
    for (int i : {0, 1, 12345, 49999})
        EXPECT_EQ(points[size_t(i)], samples[size_t(std::trunc(i * (1.0 / 50000) * 44100))]) << i;

    // Odd requests write nothing; an unregistered summary gives 0.
    points.assign(4, 9);
    // In turn: no class name, a range of no length, a range that ends before 0, an unknown key and
    // a length that is not a number. The 9s show that none of them touches the buffer.
    controller.getWaveform(points.data(), 4, {0, 1}, key, QString(), true);
    controller.getWaveform(points.data(), 4, {0, 0}, key, "QBLMinMaxWaveform", true);
    controller.getWaveform(points.data(), 4, {-2, 1}, key, "QBLMinMaxWaveform", true);
    controller.getWaveform(points.data(), 4, {0, 1}, "unknown", "QBLMinMaxWaveform", true);
    controller.getWaveform(points.data(), 4, {0, NAN}, key, "QBLMinMaxWaveform", true);
    EXPECT_EQ(points, std::vector<float>(4, 9));
    controller.getWaveform(points.data(), 4, {0, 1}, key, "QBLMeanWaveform", true);
    EXPECT_EQ(points, std::vector<float>(4, 0));
}

TEST_F(DisplayPoints, PointsBeyondTheDataAndBeforeZero)
{
    std::vector<float> points(10, 9);
    // Summary path: the first points lie before 0 and keep their contents,
    // points past the end read 0.
    controller.getWaveform(points.data(), 10, {-0.5, 2.0}, key, "QBLRMSWaveform", true);
    // Each point covers 0.2 s, starting at -0.5. Points 0 and 1 end before 0, point 2 straddles it
    // and is left unchecked, point 3 covers 0.1 to 0.3, and point 9 starts at 1.3, past the end.
    EXPECT_EQ(points[0], 9.0f);
    EXPECT_EQ(points[1], 9.0f);
    EXPECT_GT(points[3], 0.0f);
    EXPECT_EQ(points[9], 0.0f);
    // Raw path at the very end: the last index is bounded.
    points.assign(10, 9);
    // The last five frames spread over ten points, so each frame serves about two of them and
    // rounding at the end could ask for a frame that does not exist.
    controller.getWaveform(points.data(), 10, {1.0 - 5.0 / 44100, 5.0 / 44100}, key, "QBLMinMaxWaveform", true);
    for (float p : points)
        EXPECT_NE(p, 9.0f);
    // A huge range with one point stays bounded.
    controller.getWaveform(points.data(), 1, {0, 1e12}, key, "QBLMinMaxWaveform", true);
}

// Ten seconds of sox noise under a moving level, drawn from its summary at
// 100 and 1,000 points (4,410 and 441 frames each): every point shows the
// extremes of its own frames, give or take the summary entries it shares
// with its neighbours, as numpy finds them in the same file.
TEST(DisplayPointsFromSox, EachPointCoversAllItsFrames)
{
    // sox writes bare mono 32-bit floats without a header, so its output can be registered as a
    // sample file directly.
    AssetFolder folder;
    const QString key = U + ".01";
    int code = -1;
    runToolForOutput("sox", {"-n", "-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw",
                             folder.path(key), "synth", "10", "whitenoise", "vol", "0.5", "tremolo", "3.3", "90"},
                     &code);
    ASSERT_EQ(code, 0);
    QFile file(folder.path(key));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / 4);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 4);
    ASSERT_EQ(samples.size(), 441000u);
    auto summary = QBLWaveform::waveformWithClassName("QBLMinMaxWaveform");
    // The summary comes from the same samples numpy will read, and it must be on disk before the
    // sample is registered.
    summary->computeTableForSamples(samples.data(), samples.size());
    ASSERT_TRUE(folder.write(key + ".QBLMinMaxWaveform", summary->table()));
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    ASSERT_TRUE(controller.addAssetAtURL(folder.url(key), 44100, 32, true, 1, nullptr));

    // Per point: the extremes of its frames, and of the whole entries that hold them.
    const QString script = QStringLiteral(R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype='<f4')
for count in (100, 1000):
    b = [i * len(x) // count for i in range(count + 1)]
    for i in range(count):
        lo, hi = b[i], b[i + 1]
        wlo, whi = lo // 256 * 256, -(-hi // 256) * 256
        print(x[lo:hi].max(), x[lo:hi].min(), x[wlo:whi].max(), x[wlo:whi].min())
)");
    // The system's interpreter, which has numpy.
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Trimmed first, because the newline after the last line would otherwise count as one more,
    // empty line. The script prints 100 lines and then 1000.
    const QList<QByteArray> lines = runToolForOutput(python, {"-c", script, folder.path(key)}, &code)
                                        .trimmed()
                                        .split('\n');
    ASSERT_EQ(code, 0);
    ASSERT_EQ(lines.size(), 1100);
    const float q = 2.0f / 32767;  // the entries' 16-bit steps
    // Not reset between the two counts, because the script prints its results one after the other
    // in the same order.
    qsizetype line = 0;
    for (const uint64_t count : {100u, 1000u}) {
        std::vector<float> tops(count), bottoms(count);
        controller.getWaveform(tops.data(), count, {0, 10}, key, "QBLMinMaxWaveform", true);
        controller.getWaveform(bottoms.data(), count, {0, 10}, key, "QBLMinMaxWaveform", false);
        for (uint64_t i = 0; i < count; ++i, ++line) {
            // The four numbers are the highest and lowest of the point's own frames, then of the
            // whole entries around them. At 100 points, point 1 has frames 4410 to 8819 and the
            // entries around them cover 4352 to 8959. Each drawn extreme must lie between the two,
            // within the rounding of the entries.
            const QList<QByteArray> v = lines[line].split(' ');
            ASSERT_EQ(v.size(), 4);
            SCOPED_TRACE(testing::Message() << count << " points, point " << i);
            EXPECT_GE(tops[i], v[0].toFloat() - q);
            EXPECT_LE(tops[i], v[2].toFloat() + q);
            EXPECT_LE(bottoms[i], v[1].toFloat() + q);
            EXPECT_GE(bottoms[i], v[3].toFloat() - q);
        }
    }
}

// Closer in, points read the audio itself: at 1, 7, 100 and about 255
// frames per point, over the whole second and over a stretch that starts
// off the frame grid, every point shows exactly the extremes of its own
// frames as numpy finds them (and the frame itself at one per point).
TEST(DisplayPointsFromSox, PointsReadingTheAudioCoverAllTheirFrames)
{
    AssetFolder folder;
    const QString key = U + ".01";
    int code = -1;
    // The -R option makes the noise repeatable. No summary file is made in this test: below 256
    // frames per point the audio itself is read, so the points must come out right without one.
    runToolForOutput("sox", {"-R", "-n", "-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw",
                             folder.path(key), "synth", "1", "whitenoise", "vol", "0.5", "tremolo", "7.7", "90"},
                     &code);
    ASSERT_EQ(code, 0);
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    ASSERT_TRUE(controller.addAssetAtURL(folder.url(key), 44100, 32, true, 1, nullptr));

    struct Request {
        double location, length;
        uint64_t count;
    };
    // Frames per point are 1, 7, 100 and 254.9 over the whole second, then 1, 7, 100.2 and 255.7
    // over 0.8 s. The second group starts at frame 4410.4, which rounds to 4410.
    const Request requests[] = {{0, 1, 44100},  {0, 1, 6300},  {0, 1, 441},  {0, 1, 173},
                                {0.1 + 0.4 / 44100, 0.8, 35280}, {0.1 + 0.4 / 44100, 0.8, 5040},
                                {0.1 + 0.4 / 44100, 0.8, 352},   {0.1 + 0.4 / 44100, 0.8, 138}};
    // Bounds are whole frames, rounded down, so the points join without gaps or overlaps. With 173
    // points, point 0 takes frames 0 to 253 and point 1 takes 254 to 508. Each point gets at least
    // one frame.
    QStringList arguments = {"-c", QStringLiteral(R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype='<f4')
for request in sys.argv[2:]:
    location, length, count = request.split(',')
    first, frames, count = round(float(location) * 44100), round(float(length) * 44100), int(count)
    for i in range(count):
        lo = first + i * frames // count
        hi = max(first + (i + 1) * frames // count, lo + 1)
        print(x[lo:hi].max(), x[lo:hi].min())
)"),
                             folder.path(key)};
    // Seventeen significant digits bring a double back unchanged, so the script rounds the same
    // location and length as the controller is given.
    for (const Request& request : requests)
        arguments << QStringLiteral("%1,%2,%3").arg(request.location, 0, 'g', 17).arg(request.length, 0, 'g', 17)
                         .arg(request.count);
    // The system's interpreter, which has numpy.
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const QList<QByteArray> lines = runToolForOutput(python, arguments, &code).trimmed().split('\n');
    ASSERT_EQ(code, 0);
    qsizetype line = 0;
    for (const Request& request : requests) {
        std::vector<float> tops(request.count), bottoms(request.count);
        controller.getWaveform(tops.data(), request.count, {request.location, request.length}, key,
                               "QBLMinMaxWaveform", true);
        controller.getWaveform(bottoms.data(), request.count, {request.location, request.length}, key,
                               "QBLMinMaxWaveform", false);
        // True when there is one point per frame, as with 44100 points over 1 s and 35280 over 0.8
        // s.
        const bool raw = request.count * 1.0 == std::round(request.length * 44100);
        int wrong = 0;
        for (uint64_t i = 0; i < request.count; ++i, ++line) {
            ASSERT_LT(line, lines.size());
            const QList<QByteArray> v = lines[line].split(' ');
            ASSERT_EQ(v.size(), 2);
            const float top = v[0].toFloat(), bottom = v[1].toFloat();
            // At one frame per point both sides show the sample with its sign. Otherwise the top
            // is at least 0 and the bottom at most 0. The comparison is exact, as no summary
            // rounding is involved and numpy prints enough digits to restore the float.
            const bool right = raw ? tops[i] == top && bottoms[i] == top
                                   : tops[i] == std::max(0.0f, top) && bottoms[i] == std::min(0.0f, bottom);
            // Only the first three wrong points of a request are described; the total is reported
            // after the loop.
            if (!right && ++wrong <= 3)
                ADD_FAILURE() << request.count << " points from " << request.location << ", point " << i << ": "
                              << tops[i] << " " << bottoms[i] << " against " << top << " " << bottom;
        }
        EXPECT_EQ(wrong, 0) << request.count << " points from " << request.location;
    }
    // Every line the script printed must have been used, or the two sides disagree on the number
    // of points.
    EXPECT_EQ(line, lines.size());
}

// The generator is a source: it has one output bus and no input, and its limit of 0 inputs means a
// request for one is refused.
TEST(AssetControllerGenerator, PlaysOneAssetAtItsRate)
{
    auto generator = QBLAudioProcessor::create<QBLAudioArrangementAssetControllerAudioGenerator>();
    ASSERT_TRUE(generator);
    EXPECT_EQ(generator->numberOfInputBuses(), 0u);
    EXPECT_EQ(generator->numberOfOutputBuses(), 1u);
    EXPECT_EQ(generator->maximumNumberOfInputBuses(), 0u);
    EXPECT_FALSE(generator->setNumberOfInputBuses(1));
}

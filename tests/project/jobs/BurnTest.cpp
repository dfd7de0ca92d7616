// Audio-CD burns on the simulated drive: the layout the drive is given, the
// sectors it writes against the DDP render of the same workspace, the
// record's status from the drive's states, failures, cancellation and the
// saved form.

#include "RenderTestSupport.h"

#include "platform/disc/SimulatedDiscDrive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/UserNotifications.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "project/files/QBLAudioFileDDPContent.h"
#include "project/jobs/Burn.h"
#include "project/jobs/BurnLayout.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include "tests/support/ScopedSetting.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <libburn/libburn.h>

#include <array>

#include <gtest/gtest.h>

using namespace RenderTest;

namespace {

// Runs burns on a simulated drive and reads back the two files it leaves, the disc image and a
// property list of the layout. The fixture holds a workspace with one stereo layer and swaps the
// drive opener for the test's life; burn() inserts a record, starts it and turns the event loop
// until it ends. Notified collects the notifications posted meanwhile and puts the earlier hook
// back when it goes. Further tests compare the disc with a DDP render of the same workspace, set
// the drive's state by hand, or stop a burn midway.
struct Notified {
    // Declared before the hook that appends to it, so the list exists once the hook is installed.
    QList<UserNotification> list;
    // Installing a hook returns the one it replaces, which the destructor needs.
    UserNotifications::Hook old =
        UserNotifications::setRecordingHook([this](const UserNotification& n) { list.append(n); });
    ~Notified() { UserNotifications::setRecordingHook(old); }
};

// Times are in seconds. Further properties go in by key, so one call can describe a track with its
// name, ISRC and flags.
LabelPtr label(const char* type, double location, double length, const QVariantMap& values = {})
{
    auto l = Label::labelOfType(QString::fromLatin1(type));
    l->setLocation(location);
    l->setLength(length);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        l->setValueForKey(it.key(), it.value());
    return l;
}

// A package with one stereo layer, a simulated drive installed for the
// test's life, and burns run to their end.
struct BurnFixture : ::testing::Test {
    Package package;
    LayerPtr layer;
    // Tests change these settings before install() or the first burn(), which hands them to the
    // opener.
    SimulatedDiscDrive::Settings drive;
    // Null until an opener is installed. burn() looks at this to install the simulated drive only
    // when a test has not already done so.
    std::unique_ptr<ScopedSetting<DiscDrive::Opener>> opener;
    Notified notified;

    void SetUp() override
    {
        layer = package.addLayer({sine(441, 0.5f), sine(882, 0.25f)}, 44100, 8);
        package.workspace->setNumberOfChannels(2);
        drive.imagePath = QDir(package.dir.path()).filePath("disc.img");
        drive.layoutPath = QDir(package.dir.path()).filePath("disc.plist");
    }
    void install() { opener = std::make_unique<ScopedSetting<DiscDrive::Opener>>(DiscDrive::setOpener, SimulatedDiscDrive::opener(drive)); }
    void addLabels(const QList<LabelPtr>& labels)
    {
        // The range starts at the present count, so new labels are appended and repeated calls add
        // up.
        layer->insertLabels(labels, IndexSet(IndexSet::Range{layer->countOfLabels(), labels.size()}));
    }
    // Runs one burn to its end and returns its record. The drive's address is always filled in, a
    // converter only if the test gave none.
    std::shared_ptr<Burn> burn(QVariantMap instructions = {})
    {
        if (!opener)
            install();
        instructions.insert("device", drive.address);
        if (!instructions.contains("converter"))
            instructions.insert("converter", "Apple Standard");
        auto record = Burn::burn();
        record->setInstructions(instructions);
        package.workspace->insertRecords(WorkspaceRecord::Kind::Burn, {record},
                                         IndexSet(package.workspace->countOfRecords(WorkspaceRecord::Kind::Burn)));
        record->start();
        QElapsedTimer clock;
        clock.start();
        // Events are processed during the wait because the record works on this thread. After 60 s
        // the loop gives up, and the check below fails instead of the test hanging.
        while (record->isBurning() && clock.elapsed() < 60000) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        EXPECT_FALSE(record->isBurning());
        return record;
    }
    // Read from the drive's file at each call, so it describes the latest burn that wrote one.
    QVariantMap layout() const
    {
        return PropertyList::readFile(drive.layoutPath).toMap();
    }
    QVariantList tracks() const { return layout().value("tracks").toList(); }
};

// Has libburn turn raw CD-TEXT packs of 18 bytes into a readable sheet, with runs of spaces cut to
// one so that tests can look for lines such as "Album Title = The Disc". The packs are taken by
// value because libburn wants a writable pointer. Gives an empty string when no sheet comes out.
QString cdText(QByteArray packs)
{
    char* sheet = nullptr;
    int charCode = -1;
    const int n = burn::burn_make_input_sheet_v07t(reinterpret_cast<unsigned char*>(packs.data()), int(packs.size() / 18),
                                                   0, 0, &sheet, &charCode, 0);
    if (n <= 0)
        return {};
    // The text is copied out before the sheet, which libburn leaves to its caller, is freed.
    const QString text = QString::fromLatin1(sheet, n).replace(QRegularExpression(" +"), " ");
    std::free(sheet);
    return text;
}

}  // namespace

TEST(BurnFrames, RoundToNearestCDFrameWithHalvesAwayFromZero)
{
    // A CD has 75 frames a second. 0.0066 s is 0.495 frames and gives 0; 0.0067 s is 0.5025 and
    // gives 1. The end at 2.02 s is 151.5 frames and gives 152. Negative positions and NaN become
    // 0, and huge ones stop at 1e18.
    const struct {
        double location, length;
        uint64_t start, end;
    } cases[] = {{0.0066, 1, 0, 75}, {0.0067, 1, 1, 76}, {2.0, 0.02, 150, 152}, {-1, 0.5, 0, 0},
                 {std::nan(""), 1, 0, 0}, {1e30, 1, uint64_t(1e18), uint64_t(1e18)}};
    for (const auto& c : cases) {
        // A core label: the model's labels never hold such positions.
        const auto l = QBLAudioLabel::labelOfType("track");
        l->setLocation(c.location);
        l->setLength(c.length);
        EXPECT_EQ(frameLocation(*l), c.start) << c.location;
        EXPECT_EQ(frameStart(*l), c.start) << c.location;
        EXPECT_EQ(frameEnd(*l), c.end) << c.location;
        // The length is the rounded end less the rounded start, so a label that begins where
        // another ends meets it on the same frame.
        EXPECT_EQ(frameLength(*l), c.end - c.start) << c.location;
    }
    // Lower case is accepted and raised to capitals.
    EXPECT_EQ(isrcData(*label("track", 0, 1, {{"isrc", "usrc17607839"}})), "USRC17607839");
    // In turn: 11 characters, 13 characters, a hyphen, a letter where a digit belongs, a letter
    // outside ASCII, and a digit in the country code.
    for (const char* bad : {"USRC1760783", "USRC176078391", "US-C17607839", "USRC1760783X", "ÜSRC17607839", "1SRC17607839"})
        EXPECT_TRUE(isrcData(*label("track", 0, 1, {{"isrc", QString::fromUtf8(bad)}})).isEmpty()) << bad;
    EXPECT_EQ(catalogNumberData("0123456789012"), "0123456789012");
    // Twelve digits, fourteen, a letter in last place, and nothing: a catalog number is exactly 13
    // digits.
    for (const char* bad : {"012345678901", "01234567890123", "012345678901X", ""})
        EXPECT_TRUE(catalogNumberData(QString::fromUtf8(bad)).isEmpty()) << bad;
}

TEST_F(BurnFixture, LaysTracksGapsAndIndexesOutOnTheDisc)
{
    package.workspace->setMetadataValue("0123456789012", "ean/upc");
    package.workspace->setMetadataValue("The Disc", "title");
    package.workspace->setMetadataValue("Band", "performers");
    package.workspace->setMetadataValue("For the plant", "private");
    package.workspace->setMetadataValue("ID-77", "identification");
    package.workspace->setMetadataValue("Krautrock", "genre");
    package.workspace->setMetadataValue(25, "genreCode");
    // In frames, track 1 runs from 75 to 225, track 2 from 338 to 413 (4.5 s is 337.5, rounded up)
    // and track 3 from 413 to 450. The expected values below follow from these.
    addLabels({label("track", 1.0, 2.0,
                     {{"name", "One"}, {"isrc", "usrc17607839"}, {"performer", "P1"}, {"other", "Take 3"}}),
               // A gap of 1.5 s: index 0 of track 2 opens its source.
               label("track", 4.5, 1.0, {{"name", "Two"}, {"scms", true}, {"preEmphasis", true}}),
               // Adjacent: no gap.
               label("track", 5.5, 0.5, {{"isrc", "bad"}}),
               // At track 1's start and end: no index; inside: counted from the track's start.
               label("index", 1.0, 0), label("index", 3.0, 0), label("index", 1.5, 0), label("index", 2.5, 0),
               label("index", 5.0, 0)});
    const auto record = burn({{"speed", 1764}, {"includeCDTEXT", true}});
    ASSERT_FALSE(record->error()) << qPrintable(record->error()->localizedDescription());
    const QVariantList t = tracks();
    ASSERT_EQ(t.size(), 3);
    const auto track = [&](int i) { return t[i].toMap(); };
    // The second before track 1 is not a gap: the disc's programme begins at the first track's
    // start.
    EXPECT_EQ(track(0).value("gapSectors").toLongLong(), 0);
    EXPECT_EQ(track(0).value("sectors").toLongLong(), 150);
    // 1.5 s is frame 113 and 2.5 s is frame 188; less the track's start at 75 they give 38 and
    // 113.
    EXPECT_EQ(track(0).value("indexes").toList(), (QVariantList{qint64(38), qint64(113)}));
    EXPECT_EQ(track(0).value("isrc").toString(), "USRC17607839");
    EXPECT_FALSE(track(0).value("scms").toBool());
    // Track 2 starts at 338 and track 1 ended at 225, which leaves 113.
    EXPECT_EQ(track(1).value("gapSectors").toLongLong(), 113);
    // The gap is part of the track's own source, so its sector count covers both.
    EXPECT_EQ(track(1).value("sectors").toLongLong(), 113 + 75);
    // 5.0 s is frame 375, 37 past the track's start at 338. Positions count from the start of the
    // source, so the gap's 113 are added.
    EXPECT_EQ(track(1).value("indexes").toList(), (QVariantList{qint64(113 + 37)}));
    EXPECT_TRUE(track(1).value("scms").toBool());
    EXPECT_TRUE(track(1).value("preEmphasis").toBool());
    EXPECT_EQ(track(2).value("gapSectors").toLongLong(), 0);
    // An invalid ISRC is dropped and the burn goes on without it.
    EXPECT_EQ(track(2).value("isrc").toString(), "");
    EXPECT_EQ(layout().value("mcn").toString(), "0123456789012");
    EXPECT_EQ(layout().value("speed").toInt(), 1764);
    // The invalid ISRC was left out, and the final status says so.
    EXPECT_TRUE(record->status().contains(QBLLocalizedString("Burn_status_done"))) << qPrintable(record->status());
    EXPECT_TRUE(record->status().contains("track 3")) << qPrintable(record->status());
    const QString text = cdText(layout().value("cdTextPacks").toByteArray());
    for (const char* line : {"Album Title = The Disc", "Artist Name = Band", "Track 01 Title = One", "Track 02 Title = Two",
                             "Track 01 Artist = P1", "ISRC 01 = USRC17607839", "UPC / EAN = 0123456789012",
                             "Closed Information = For the plant", "Catalog Number = ID-77",
                             "Genre Information = Krautrock"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("bad", Qt::CaseInsensitive)) << text.toStdString();
    // The track's closed information follows the disc's in their block.
    QByteArray closed;
    const QByteArray packs = layout().value("cdTextPacks").toByteArray();
    // A pack is a four-byte header that opens with the type, twelve bytes of text and a two-byte
    // CRC. Joining the text of the 0x8D packs, the closed information, gives back strings that run
    // across packs.
    for (qsizetype at = 0; at + 18 <= packs.size(); at += 18)
        if (uchar(packs[at]) == 0x8D)
            closed += packs.mid(at + 4, 12);
    // The length is given because the text holds null bytes: 13 + 1 for the disc's string and 6 +
    // 1 for the track's make 21.
    EXPECT_TRUE(closed.startsWith(QByteArray("For the plant\0Take 3\0", 21))) << closed.toStdString();
    // The whole disc: track 1's pregap, then every source.
    EXPECT_EQ(QFileInfo(drive.imagePath).size(), (150 + 150 + 188 + 37) * 2352);
    ASSERT_EQ(notified.list.size(), 1);
    EXPECT_EQ(notified.list[0].title, QBLLocalizedString("Burn_notification_success_title"));
    EXPECT_TRUE(record->endDate().isValid());
}

TEST_F(BurnFixture, DriveCapabilitiesDecideWhatIsWrittenBesideTheAudio)
{
    // With the three flags off, the ISRC, the index marks and the CD-TEXT are left out of the
    // layout, and the burn still succeeds.
    drive.capabilities = {false, false, false, {1764}};
    package.workspace->setMetadataValue("0123456789012", "ean/upc");
    package.workspace->setMetadataValue("The Disc", "title");
    addLabels({label("track", 1.0, 2.0, {{"isrc", "USRC17607839"}}), label("index", 1.5, 0)});
    const auto record = burn({{"includeCDTEXT", true}});
    ASSERT_FALSE(record->error());
    const QVariantMap one = tracks().value(0).toMap();
    EXPECT_EQ(one.value("isrc").toString(), "");
    EXPECT_TRUE(one.value("indexes").toList().isEmpty());
    EXPECT_TRUE(layout().value("cdTextPacks").toByteArray().isEmpty());
    // The catalog number does not depend on those flags.
    EXPECT_EQ(layout().value("mcn").toString(), "0123456789012");
    // The instructions name no speed, so the layout has 0 even though the drive lists 1764.
    EXPECT_EQ(layout().value("speed").toInt(), 0);
}

TEST_F(BurnFixture, RefusedLayoutsEndWithTheErrorAndWriteNothing)
{
    // The overlap is one frame: track 1 ends at 225 and the next starts at 224. The empty track
    // runs from 75 to 75.075, which rounds to no frame at all. 6000 s are 450000 frames, 100
    // minutes without the pregap.
    const struct Case {
        const char* name;
        QList<std::pair<double, double>> tracks;
        // Empty stands for the simulated drive's own address.
        QString device;
        int code;
    } cases[] = {
        {"one-frame overlap", {{1.0, 2.0}, {3.0 - 1.0 / 75, 1.0}}, {}, BurnLayout::Overlap},
        {"no track", {}, {}, BurnLayout::Unfit},
        {"empty track", {{1.0, 0.001}}, {}, BurnLayout::Unfit},
        {"over 100 minutes", {{1.0, 6000.0}}, {}, BurnLayout::Unfit},
        {"unknown drive", {{1.0, 1.0}}, "simulated:1", BurnLayout::DriveFailed},
        {"file address", {{1.0, 1.0}}, "stdio:/tmp/sonavel-burn-test.img", BurnLayout::DriveFailed},
    };
    install();
    for (const Case& c : cases) {
        // Labels of the case before would otherwise count as tracks of this one.
        layer->removeLabelsAtIndexes(IndexSet(IndexSet::Range{0, layer->countOfLabels()}));
        for (const auto& [start, length] : c.tracks)
            addLabels({label("track", start, length)});
        // Cleared before each case, so that an image found afterwards could only come from this
        // burn.
        QFile::remove(drive.imagePath);
        notified.list.clear();
        auto record = Burn::burn();
        record->setInstructions({{"device", c.device.isEmpty() ? drive.address : c.device}});
        package.workspace->insertRecords(WorkspaceRecord::Kind::Burn, {record}, IndexSet(0));
        record->start();
        // No events are processed between start() and these checks: a refused burn has its error,
        // status and end date by the time start() returns.
        ASSERT_TRUE(record->error()) << c.name;
        EXPECT_EQ(record->error()->domain(), BurnError::classDomain()) << c.name;
        EXPECT_EQ(record->error()->code(), c.code) << c.name;
        EXPECT_EQ(record->status(), record->error()->localizedDescription()) << c.name;
        EXPECT_FALSE(record->isBurning()) << c.name;
        EXPECT_TRUE(record->endDate().isValid()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(drive.imagePath)) << c.name;
        // To libburn a stdio: address means a plain file, so this checks that the refused burn has
        // not created one.
        EXPECT_FALSE(QFileInfo::exists("/tmp/sonavel-burn-test.img")) << c.name;
        ASSERT_EQ(notified.list.size(), 1) << c.name;
        EXPECT_EQ(notified.list[0].title, QBLLocalizedString("Burn_notification_fail_title")) << c.name;
    }
}

TEST_F(BurnFixture, SectorsEqualTheDDPRenderOfTheSameWorkspace)
{
    // A 48 kHz layer beside the 44.1 kHz one, and a master effect.
    package.addLayer({sine(1000, 0.3f), sine(1500, 0.3f)}, 48000, 8);
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    fader->setScalar(0.8f);
    auto effect = Effect::effect();
    effect->setProcessor(fader);
    package.workspace->masterLayer()->insertEffects({effect}, IndexSet(0));
    package.workspace->setMetadataValue("The Disc", "title");
    package.workspace->setMetadataValue("Band", "performers");
    package.workspace->setMetadataValue("0123456789012", "ean/upc");
    addLabels({label("track", 2.006, 1.5, {{"name", "One"}, {"performer", "P1"}, {"isrc", "USRC17607839"}}),
               label("track", 4.0, 2.0, {{"name", "Two"}, {"songwriter", "S2"}}), label("index", 2.5, 0),
               label("index", 5.0, 0)});
    const auto record = burn({{"includeCDTEXT", true}});
    ASSERT_FALSE(record->error()) << qPrintable(record->error()->localizedDescription());

    // Rate, depth and converter match the burn's, which is what allows a comparison byte for byte.
    const auto ddp = RenderTest::render(package, {{"format", "DDP"},
                                                  {"sampleRate", 44100.0},
                                                  {"bitDepth", 16},
                                                  {"encoding", "lpcm"},
                                                  {"converter", "Apple Standard"},
                                                  {"includeCDTEXT", true},
                                                  {"md5Method", "none"}});
    ASSERT_FALSE(ddp->error()) << qPrintable(ddp->error()->localizedDescription());
    const QString image = ddp->resultURLs().value(0).toLocalFile();
    const QByteArray disc = readFile(drive.imagePath);
    // The drive's image opens with 150 silent sectors of pregap that image.dat does not have, so
    // the comparison starts after them.
    ASSERT_EQ(disc.left(150 * 2352), QByteArray(150 * 2352, '\0'));
    const QByteArray dat = readFile(QDir(image).filePath("image.dat"));
    // More than three seconds of 16-bit stereo, so two empty or cut-off files cannot pass as
    // equal.
    EXPECT_GT(dat.size(), 3 * 44100 * 4);
    EXPECT_EQ(disc.size() - 150 * 2352, dat.size());
    EXPECT_TRUE(disc.mid(150 * 2352) == dat);

    // The CD-TEXT types both write are the same packs but for their
    // sequence numbers and CRCs.
    const auto packsOf = [](const QByteArray& packs) {
        QList<QByteArray> shared;
        for (qsizetype at = 0; at + 18 <= packs.size(); at += 18) {
            // Types 0x80 to 0x85 hold title, performer, songwriter, composer, arranger and
            // message, and 0x8E the UPC and ISRC codes. Byte 2 (the sequence number) and bytes 16
            // and 17 (the CRC) are left out of what is kept.
            const uchar type = uchar(packs[at]);
            if ((type >= 0x80 && type <= 0x85) || type == 0x8E)
                shared.append(packs.mid(at, 2) + packs.mid(at + 3, 13));
        }
        return shared;
    };
    const QByteArray burnt = layout().value("cdTextPacks").toByteArray();
    EXPECT_EQ(packsOf(burnt), packsOf(readFile(QDir(image).filePath("CDTEXT.BIN"))));
    // Two empty lists would be equal as well, so there must be something to compare.
    EXPECT_FALSE(packsOf(burnt).isEmpty());
    EXPECT_TRUE(cdText(burnt).contains("Track 02 Title = Two")) << cdText(burnt).toStdString();
}

TEST_F(BurnFixture, TheDDPTableIsTheBurnsLayoutWhereverTheFirstTrackStarts)
{
    // First tracks off the sector grid; track 2 a little under half a sector
    // past one, where rounding from the unrounded first track tipped it over.
    for (const double first : {0.5, 1.234}) {
        SCOPED_TRACE(first);
        layer->removeLabelsAtIndexes(IndexSet(IndexSet::Range{0, layer->countOfLabels()}));
        // With the first track at 1.234 s, its start is frame 93 (92.55) and track 2's is 300
        // (300.47), which puts them 207 apart. Rounding the difference of 2.7723 s instead would
        // give 207.92 and so 208.
        addLabels({label("track", first, 1.5), label("index", first + 0.77, 0), label("track", 4.0063, 1.0)});
        const auto record = burn();
        ASSERT_FALSE(record->error()) << qPrintable(record->error()->localizedDescription());
        // The burn's disc as (track, index, sector) from the disc's start.
        QList<std::array<qint64, 3>> disc;
        QList<double> ends;  // each track's end, seconds from track 1's index 1
        // The first track's index 1 comes right after the 150 sectors of pregap.
        qint64 at = 150;
        const QVariantList burnt = tracks();
        for (qsizetype k = 0; k < burnt.size(); ++k) {
            const QVariantMap track = burnt[k].toMap();
            const qint64 gap = track.value("gapSectors").toLongLong();
            if (gap > 0)
                disc.append({k + 1, 0, at});
            disc.append({k + 1, 1, at + gap});
            // Index 0 is the gap and 1 the track's start, so index labels are numbered from 2.
            qint64 number = 2;
            for (const QVariant& index : track.value("indexes").toList())
                disc.append({k + 1, number++, at + index.toLongLong()});
            // The count includes the gap, so this lands on the start of the next track's source.
            at += track.value("sectors").toLongLong();
            ends.append(double(at - 150) / 75);
        }
        // The lead-out is entered as track 100. For a first track at 1.234 s the list is
        // (1,1,150), (1,2,207), (2,0,262), (2,1,357), (100,1,432).
        disc.append({100, 1, at});

        const auto ddp = RenderTest::render(
            package, {{"format", "DDP"}, {"sampleRate", 44100.0}, {"bitDepth", 16}, {"converter", "Apple Standard"},
                      {"md5Method", "none"}});
        ASSERT_FALSE(ddp->error()) << qPrintable(ddp->error()->localizedDescription());
        const QString image = ddp->resultURLs().value(0).toLocalFile();
        const QByteArray pq = readFile(QDir(image).filePath("PQ_DESCR"));
        QList<std::array<qint64, 3>> table;
        for (qsizetype e = 0; e + 64 <= pq.size(); e += 64) {
            const QByteArray entry = pq.mid(e, 64);
            // The table writes the lead-out's track as AA; 100 matches the entry made for it
            // above.
            const qint64 track = entry.mid(4, 2) == "AA" ? 100 : entry.mid(4, 2).toLongLong();
            const qint64 index = entry.mid(6, 2).toLongLong();
            // Minutes, seconds and frames become sectors, with 60 × 75 = 4500 to the minute:
            // 00:04:57 is 4 × 75 + 57 = 357.
            const qint64 sector = entry.mid(10, 2).toLongLong() * 4500 + entry.mid(12, 2).toLongLong() * 75
                                + entry.mid(14, 2).toLongLong();
            // The lead-in's and track 1's index 0 entries (at 0), and the
            // lead-out's second entry, have no counterpart on the drive.
            if (track == 0 || (track == 1 && index == 0) || (!table.isEmpty() && table.last()[0] == 100))
                continue;
            table.append({track, index, sector});
        }
        EXPECT_EQ(table, disc);
        EXPECT_EQ(QFileInfo(QDir(image).filePath("image.dat")).size(), (at - 150) * 2352);

        QBLAudioFileDDPContent content;
        content.setURL(QUrl::fromLocalFile(image));
        QBLErrorRef error;
        ASSERT_TRUE(content.parse(&error)) << qPrintable(error->localizedDescription());
        // Reading the image back must give track ends on the same time base as ends, with 0 at
        // track 1's index 1.
        QList<double> read;
        for (const auto& label : content.labels())
            if (label->type() == "track")
                read.append(label->end());
        ASSERT_EQ(read.size(), ends.size());
        for (qsizetype k = 0; k < ends.size(); ++k)
            EXPECT_NEAR(read[k], ends[k], 1e-9) << k;
        // Both files go, so the second pass cannot read the first one's results.
        QFile::remove(drive.imagePath);
        QFile::remove(drive.layoutPath);
    }
}

namespace {

// A drive whose state the test sets; it never reads its sources.
struct ScriptedDrive : DiscDrive {
    // Not owned. The test changes the status behind this pointer between polls, and status() hands
    // out a copy.
    DiscDriveStatus* state;
    explicit ScriptedDrive(DiscDriveStatus* s) : state(s) {}
    QString address() const override { return "scripted"; }
    DiscDriveCapabilities capabilities() const override { return {true, true, true, {}}; }
    // Accepts the layout, and the sources are released unread on return. All progress therefore
    // comes from the state the test sets.
    bool write(const DiscLayout&, std::vector<std::unique_ptr<DiscTrackSource>>, QString*) override { return true; }
    DiscDriveStatus status() const override { return *state; }
    void cancel() override {}
    void wait() override {}
    bool eject() override { return true; }
};

}  // namespace

TEST_F(BurnFixture, StatusFollowsTheDriveStates)
{
    DiscDriveStatus state;
    opener = std::make_unique<ScopedSetting<DiscDrive::Opener>>(
        DiscDrive::setOpener, [&state](const QString&, QString*) { return std::make_unique<ScriptedDrive>(&state); });
    addLabels({label("track", 1.0, 1.0, {{"name", "One"}}), label("track", 2.0, 1.0, {{"name", "Two"}})});
    auto record = Burn::burn();
    record->setInstructions({{"device", "scripted"}});
    package.workspace->insertRecords(WorkspaceRecord::Kind::Burn, {record}, IndexSet(0));
    int statusChanges = 0;
    QObject::connect(record.get(), &Burn::statusChanged, [&] { ++statusChanges; });
    record->start();
    ASSERT_TRUE(record->isBurning()) << qPrintable(record->status());
    const QString writing = QBLLocalizedString("Burn_status_writing");
    // Progress is done over total: 250 of 400 is 0.625 and 100 of 400 is 0.25. The title is looked
    // up by track number, counted from 1.
    const struct {
        DiscDriveState state;
        int track;
        quint64 done;
        QString status;
        float progress;
    } steps[] = {
        {DiscDriveState::Spawning, 0, 0, QBLLocalizedString("Burn_status_preparing"), 0},
        {DiscDriveState::LeadIn, 0, 0, QBLLocalizedString("Burn_status_preparing"), 0},
        {DiscDriveState::Writing, 2, 250, writing + " “Two”", 0.625f},
        {DiscDriveState::Pregap, 1, 100, writing + " “One”", 0.25f},
        // A track the layout does not have has no title.
        {DiscDriveState::Writing, 7, 100, writing + " “”", 0.25f},
        {DiscDriveState::Closing, 2, 400, QBLLocalizedString("Burn_status_sessionClose"), 1},
        {DiscDriveState::LeadOut, 2, 400, QBLLocalizedString("Burn_status_finishing"), 1},
    };
    for (const auto& step : steps) {
        state.state = step.state;
        state.track = step.track;
        state.sectorsDone = step.done;
        state.sectorsTotal = 400;
        // Polled by hand, so each step is checked without waiting for events.
        record->pollDrive();
        EXPECT_EQ(record->status(), step.status);
        EXPECT_FLOAT_EQ(record->progress(), step.progress) << qPrintable(step.status);
        EXPECT_TRUE(record->isBurning());
    }
    // Spawning and lead-in share one text, so there can be fewer changes than steps; the test asks
    // only for more than four.
    EXPECT_GT(statusChanges, 4);
    // Resetting first clears the last step's state and counts, so the end is told by finished and
    // wroteWell alone.
    state = {};
    state.finished = true;
    state.wroteWell = true;
    record->pollDrive();
    EXPECT_EQ(record->status(), QBLLocalizedString("Burn_status_done"));
    EXPECT_FALSE(record->isBurning());
    EXPECT_FALSE(record->error());
    EXPECT_TRUE(record->endDate().isValid());
    ASSERT_EQ(notified.list.size(), 1);
    EXPECT_EQ(notified.list[0].title, QBLLocalizedString("Burn_notification_success_title"));
    // Stopped: polling again changes nothing.
    record->pollDrive();
    EXPECT_EQ(notified.list.size(), 1);
}

TEST_F(BurnFixture, ADriveFailureIsTheStatusAndTheError)
{
    // Lies within the 150 sectors of pregap and the track's 225, so the burn starts normally and
    // fails on the way.
    drive.failAtSector = 200;
    drive.failureMessage = "Write error at sector 200";
    addLabels({label("track", 1.0, 3.0, {{"name", "One"}})});
    const auto record = burn();
    ASSERT_TRUE(record->error());
    EXPECT_EQ(record->error()->domain(), BurnError::classDomain());
    EXPECT_EQ(record->error()->code(), BurnLayout::DriveFailed);
    EXPECT_TRUE(record->error()->localizedDescription().contains("Write error at sector 200"));
    // The status is the drive's message alone, while the error's description need only contain it;
    // the notification shows that description.
    EXPECT_EQ(record->status(), "Write error at sector 200");
    EXPECT_TRUE(record->endDate().isValid());
    ASSERT_EQ(notified.list.size(), 1);
    EXPECT_EQ(notified.list[0].title, QBLLocalizedString("Burn_notification_fail_title"));
    EXPECT_EQ(notified.list[0].informativeText, record->error()->localizedDescription());
}

TEST_F(BurnFixture, RemovingOrDestroyingARunningBurnStopsTheDriveFirst)
{
    // 150 sectors of pregap and 450 of sound at 2 ms each take at least 1.2 s, so the burn is
    // still running when it is stopped after 50 ms.
    drive.delayPerSector = std::chrono::microseconds(2000);
    install();
    addLabels({label("track", 1.0, 6.0, {{"name", "One"}})});
    for (const bool remove : {true, false}) {
        auto record = Burn::burn();
        record->setInstructions({{"device", drive.address}});
        // Unlisted, the record's last reference is the test's.
        if (remove)
            package.workspace->insertRecords(WorkspaceRecord::Kind::Burn, {record}, IndexSet(0));
        else
            record->setWorkspace(package.workspace);
        record->start();
        ASSERT_TRUE(record->isBurning()) << qPrintable(record->status());
        QThread::msleep(50);
        if (remove) {
            package.workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Burn, IndexSet(0));
            // The test still holds the record, so its state can be read after the workspace has
            // let it go.
            EXPECT_FALSE(record->isBurning());
            EXPECT_TRUE(record->endDate().isValid());
            EXPECT_EQ(record->status(), QBLLocalizedString("Burn_status_cancelled"));
        } else {
            // The drive's thread ends before the graph it pulls goes.
            record.reset();
        }
        // A complete image would have all 600 sectors; a smaller one shows that the drive was
        // stopped early.
        EXPECT_LT(QFileInfo(drive.imagePath).size(), (150 + 450) * 2352);
    }
    // Neither way of stopping a burn posts a notification, for success or for failure.
    EXPECT_TRUE(notified.list.isEmpty());
}

TEST_F(BurnFixture, TheSavedFormRoundTripsAndNeverRestarts)
{
    addLabels({label("track", 1.0, 1.0)});
    const auto record = burn({{"speed", 706}});
    ASSERT_FALSE(record->error());
    const QVariantMap saved = record->properties();
    EXPECT_EQ(saved.value("class").toString(), "Burn");
    EXPECT_EQ(saved.value("instructions").toMap().value("speed").toInt(), 706);
    EXPECT_TRUE(saved.value("endDate").toDateTime().isValid());
    EXPECT_EQ(saved.value("status").toString(), QBLLocalizedString("Burn_status_done"));

    // Through the workspace's own saved form.
    const QVariantMap workspace = package.workspace->properties();
    auto copy = Workspace::workspace();
    // The copy gets its document before its properties are set, which is when its records are
    // rebuilt.
    copy->setDocument(package.document);
    copy->setProperties(workspace);
    const auto restored = std::dynamic_pointer_cast<Burn>(copy->records(WorkspaceRecord::Kind::Burn).value(0));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->properties(), saved);
    // With the old image gone, any writing by the restored record would show as a new file.
    QFile::remove(drive.imagePath);
    // A record that already has its outcome stays as it is: start() neither burns again nor
    // touches the status.
    restored->start();
    EXPECT_FALSE(restored->isBurning());
    EXPECT_EQ(restored->status(), saved.value("status").toString());
    EXPECT_FALSE(QFileInfo::exists(drive.imagePath));
    // Odd values are skipped.
    auto odd = Burn::burn();
    // A string for a map, a number for a date and a list for a string: each is ignored, and the
    // record keeps its empty values.
    odd->setProperties({{"instructions", "x"}, {"startDate", 3}, {"status", QVariantList{}}});
    EXPECT_TRUE(odd->instructions().isEmpty());
    EXPECT_FALSE(odd->startDate().isValid());
    EXPECT_EQ(odd->status(), "");
    // Scripts reach it as a burn of its workspace.
    EXPECT_EQ(restored->scriptingContainerKey(), "burns");
}

// The thread sanitizer's test: the drive's thread pulls the private graph
// while the main thread polls, edits the live workspace and cancels.
TEST_F(BurnFixture, TheDrivePullsWhileTheMainThreadPollsEditsAndCancels)
{
    // The two tracks and the gap make 525 sectors, 675 with the pregap, so the drive needs at
    // least 0.135 s and overlaps with the loop below.
    drive.delayPerSector = std::chrono::microseconds(200);
    install();
    addLabels({label("track", 0.5, 5.0, {{"name", "One"}}), label("track", 6.0, 1.5, {{"name", "Two"}})});
    auto record = Burn::burn();
    record->setInstructions({{"device", drive.address}});
    package.workspace->insertRecords(WorkspaceRecord::Kind::Burn, {record}, IndexSet(0));
    record->start();
    ASSERT_TRUE(record->isBurning()) << qPrintable(record->status());
    float last = 0;
    // Two hundred turns, and on until the drive has written something, which
    // on a busy machine it may not have started to by then.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; record->isBurning() && (i < 200 || (last == 0 && clock.elapsed() < 20000)); ++i) {
        record->pollDrive();
        // Keeps the highest progress seen, so a later reading cannot bring it back to 0.
        last = std::max(last, record->progress());
        // The level and the labels change in the live workspace, while the burn renders from its
        // own graph; the drive's thread must not meet these edits.
        layer->setLevel(i % 2 ? 0.5f : 1.0f);
        addLabels({label("index", 0.1 * i, 0)});
        QThread::usleep(500);
    }
    EXPECT_GT(last, 0.0f);
    package.workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Burn, IndexSet(0));
    EXPECT_FALSE(record->isBurning());
}

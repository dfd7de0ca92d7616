/*
 * Checks the import of FCPXML files into a document, and the bookmarks through which moved media
 * is found again. The cases write their media with sox, ffmpeg or the export job, put an exchange
 * file beside it and run an import job as an operation of a document. Once the job has ended and
 * the pending events have run, they compare the job's error, warnings and layers with the
 * document's assets and, where nothing may stay behind, with the asset controller's keys. The job
 * hands its layers over without placing them in a workspace, while its assets are already in the
 * document.
 */
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Effect.h"
#include "project/document/ValueMap.h"
#include "project/jobs/ExportFCPXMLOperation.h"
#include "project/jobs/FCPXMLBookmark.h"
#include "project/jobs/ImportFCPXMLOperation.h"

#include "FCPXMLTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace FCPXMLTest;

namespace {

// Delivers events queued for this thread, since no event loop runs during a test. Several passes
// give events posted by earlier ones their turn. It belongs after the end of a job and before
// reading what the job left.
void drain()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Keeps the job next to its layers, so a test can still ask it for its error and warnings.
struct Imported {
    std::shared_ptr<ImportFCPXMLOperation> job;
    QList<LayerPtr> layers;
};

// Runs one import to its end. A refused file does not fail here: the caller looks at the job's
// error, because many cases expect one.
Imported import(SavedDocument& saved, const QString& path, bool cancelFirst = false)
{
    // The job is made by class name and comes back as the general type, so it is cast to reach the
    // layers.
    auto job = std::dynamic_pointer_cast<ImportFCPXMLOperation>(ExchangeJob::make(ExchangeJob::ImportClassName));
    EXPECT_TRUE(job);
    job->setSourceURL(QUrl::fromLocalFile(path));
    job->setDocument(saved.document);
    if (cancelFirst)
        job->cancel();
    saved.document->addOperation(job);
    // Blocks until the operation is over; the events are drained after that, so those posted by
    // the finished job are included, and the layers are read last.
    job->waitUntilFinished();
    drain();
    return {job, job->layers()};
}

// A file of `body` inside an fcpxml root.
QString exchangeFile(const QTemporaryDir& dir, const QString& name, const QString& body)
{
    const QString path = dir.filePath(name);
    // The body goes in as it stands, without escaping or checks, so a case can also pass broken
    // markup.
    writeFile(path, ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.2\">" + body
                     + "</fcpxml>")
                        .toUtf8());
    return path;
}

// The id doubles as the name. The element claims audio whatever the file holds, and the inner text
// is the place for a bookmark.
QString asset(const QString& id, const QString& path, const QString& inner = {})
{
    // One arg call with three values fills the markers in a single pass. Chained calls would take
    // an escape such as %20 in the encoded URL for another marker.
    return QStringLiteral("<asset id=\"%1\" name=\"%1\" src=\"%2\" hasAudio=\"1\">%3</asset>")
        .arg(id, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), inner);
}

// Writes a 440 Hz tone, 16-bit at 48000 Hz. The length matters to callers, because clips reaching
// past the end of their media are refused.
QString wave(const QTemporaryDir& dir, const QString& name, double seconds = 1, int channels = 1)
{
    const QString path = dir.filePath(name);
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-n", "-b", "16", "-r", "48000", "-c", QString::number(channels), path, "synth",
                              QString::number(seconds), "sine", "440"}),
              0);
    return path;
}

// Gives the control points in their text form, "{position, value}", so that whole curves compare
// as string lists. Anything that is not an Automation gives an empty list and shows as a plain
// mismatch.
QStringList points(const std::shared_ptr<QBLAudioAutomation>& core)
{
    const auto automation = std::dynamic_pointer_cast<Automation>(core);
    QStringList list;
    if (!automation)
        return list;
    for (const QVariant& p : automation->valueMap()->properties().value("controlPoints").toList())
        list.append(p.toString());
    return list;
}

// Reads the first edit of the first channel. A missing layer, channel or edit gives -1, which none
// of the expected gains equals.
float gainOf(const LayerPtr& layer)
{
    const auto channel = layer ? layer->objectInChannelsAtIndex(0) : nullptr;
    const auto edit = channel ? channel->editAt(0) : nullptr;
    return edit ? edit->gain() : -1.0f;
}

}  // namespace

TEST(ImportFCPXML, TimeDescriptionsReadTheirLeadingNumbers)
{
    // A fraction is divided out and exponents are read, so "1.5e1s" is 15. Where no number leads,
    // 0 is taken, as for "x/2s", and a zero denominator also gives 0 here. The import does not
    // accept that last form as a time: a duration of "1/0s" ends in TimeNotFinite further down.
    const std::pair<const char*, double> cases[] = {
        {"1001/30000s", 1001.0 / 30000}, {"5s", 5}, {"0s", 0}, {"", 0}, {"1.5e1s", 15}, {"x/2s", 0}, {"3/0s", 0},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_DOUBLE_EQ(ImportFCPXMLOperation::secondsForTimeDescription(text), seconds) << text;
}

TEST(ImportFCPXML, ClipsArePlacedWithTheirGainsFadesAndKeyframes)
{
    SavedDocument saved;
    QTemporaryDir dir;
    // Long enough for every clip that plays them.
    const QString a = wave(dir, "a.wav", 20, 2);
    const QString b = wave(dir, "b.wav", 5);
    // Each clip carries one rule and is found again by its name. Asset b is declared twice, first
    // with a.wav and then with b.wav; v says it has no audio; and m1 holds a ref-clip to itself.
    const QString path = exchangeFile(dir, "Film.fcpxml", QStringLiteral(R"(<project name="P"><resources>%1%2%3
<asset id="v" name="video only" src="file:///nowhere" hasAudio="0"/>
<media id="m1"><sequence><spine><ref-clip ref="m1" offset="1s"/><clip offset="0s" duration="1s"><audio ref="b" name="InMedia" duration="1s"/></clip></spine></sequence></media>
</resources>
<sequence><spine>
 <gap offset="3600s" start="3600s" duration="10s"><clip name="Hour" offset="3600s" duration="20s"><audio ref="a" duration="20s"/>
  <adjust-volume amount="-6dB"><param name="amount" keyValues="-6dB;0dB" keyTimes="0s;10s"><fadeIn duration="2s"/><fadeOut duration="3s" type="odd"/></param></adjust-volume>
 </clip></gap>
 <clip name="Outer" offset="10s" duration="4s" start="1s">
  <video offset="2s" duration="3s"><audio ref="b" name="InVideo" duration="10s"/></video>
  <audio ref="b" duration="8s"/><adjust-volume amount="0"><param name="amount"><fadeIn duration="1s" type="linear"/><fadeIn duration="1s" type="mystery"/></param></adjust-volume>
 </clip>
 <clip name="Bad keys" offset="0s" duration="5s"><audio ref="b" duration="5s"/><adjust-volume amount="-30dB"><param name="amount" keyValues="-6dB;0dB;6dB" keyTimes="0s;1s"/></adjust-volume></clip>
 <clip name="Loud" offset="0s" duration="4s"><audio ref="b" duration="4s"/><adjust-volume><param name="amount" keyValues="6dB" keyTimes="0s"/></adjust-volume></clip>
 <clip name="Empty" offset="0s" duration="0s"><audio ref="b"/><adjust-volume><param name="amount" keyValues="0dB" keyTimes="0s"/></adjust-volume></clip>
 <clip name="Missing" offset="0s" duration="1s"><audio ref="nothing"/></clip>
 <ref-clip ref="m1" offset="30s"/>
</spine></sequence></project>)")
                                                            .arg(asset("a", a), asset("b", a), asset("b", b)));
    const auto imported = import(saved, path);
    // The streamed message is evaluated on failure alone, so the error is not dereferenced when
    // there is none.
    ASSERT_FALSE(imported.job->error()) << imported.job->error()->localizedDescription().toStdString();
    // Three audio assets; the second "b" is the one audio elements play.
    ASSERT_EQ(saved.document->countOfAssets(), 3);
    // The assets stand in the order of the file, and v is not among them because its hasAudio is
    // 0.
    const auto last = saved.document->objectInAssetsAtIndex(2);
    EXPECT_EQ(last->details().value("id").toString(), "b");
    EXPECT_EQ(last->details().value("URL").toUrl(), QUrl::fromLocalFile(b));
    EXPECT_EQ(saved.document->objectInAssetsAtIndex(0)->countOfChannels(), 2);

    QMap<QString, LayerPtr> byName;
    for (const auto& layer : imported.layers)
        byName.insert(layer->name(), layer);
    // The list is counted rather than the map, since equal names would collapse in the map. The
    // seven are Hour, Outer, InVideo, Bad keys, Loud, Empty and InMedia; Missing gives none.
    ASSERT_EQ(imported.layers.size(), 7) << byName.keys().join(',').toStdString();

    // The gap's start cancels its offset.
    const auto hour = byName.value("Hour");
    // The gap adds its offset and takes off its start for what it contains: 3600 - 3600 + 3600 =
    // 3600.
    EXPECT_DOUBLE_EQ(hour->location(), 3600);
    // The clip keeps its 20 s although the gap around it lasts 10 s.
    EXPECT_DOUBLE_EQ(hour->length(), 20);
    EXPECT_EQ(hour->countOfChannels(), 2);
    EXPECT_NEAR(gainOf(hour), 0.501187, 1e-6);
    const auto effects = hour->effects();
    // One param holds two fades and a pair of keyframes, and each of the three becomes an effect
    // of its own, the fades before the volume.
    ASSERT_EQ(effects.size(), 3);
    EXPECT_EQ(effects[0]->name(), "Fade In");
    // Fade points are fractions of the fade, not seconds. Without a type the curve bends upwards
    // and is at full level after two thirds.
    EXPECT_EQ(points(effects[0]->objectInAutomationsAtIndex(0)),
              QStringList({"{0, 0}", "{0.33, 0.67}", "{0.67, 1}", "{1, 1}"}));
    EXPECT_EQ(effects[1]->name(), "Fade Out");
    // A fade out is placed from the end of the layer: 20 - 3 = 17.
    EXPECT_DOUBLE_EQ(effects[1]->objectInAutomationsAtIndex(0)->location(), 17);
    // These points are the untyped fade in mirrored in time: its 0.67 at 0.33 stands here at 0.67.
    EXPECT_EQ(points(effects[1]->objectInAutomationsAtIndex(0)),
              QStringList({"{0, 1}", "{0.33, 1}", "{0.67, 0.67}", "{1, 0}"}));
    EXPECT_EQ(effects[2]->name(), "Volume");
    // Full precision: -6 dB is 0.501187, not 0.5.
    const QStringList volume = points(effects[2]->objectInAutomationsAtIndex(0));
    // Key times become fractions of the layer's length, so 10 s of 20 s is 0.5. A point at 0 and
    // one at 1 are added around the two keys, which makes four, and the last value is held to the
    // end.
    ASSERT_EQ(volume.size(), 4);
    EXPECT_TRUE(volume[0].startsWith("{0, 0.50118")) << volume[0].toStdString();
    EXPECT_EQ(volume.mid(2), QStringList({"{0.5, 1}", "{1, 1}"}));
    EXPECT_EQ(std::dynamic_pointer_cast<Automation>(effects[2]->objectInAutomationsAtIndex(0))->valueMap()->type(),
              "segmented");

    // Audio in a video in a clip: both offsets, the shorter duration.
    EXPECT_DOUBLE_EQ(byName.value("InVideo")->location(), 12);
    EXPECT_DOUBLE_EQ(byName.value("InVideo")->length(), 3);
    const auto outer = byName.value("Outer");
    EXPECT_DOUBLE_EQ(outer->location(), 10);
    EXPECT_DOUBLE_EQ(outer->length(), 4);
    // The clip's start moves the reading position within the asset and leaves the layer's location
    // alone. The audio offers 8 s, but the clip's own 4 s set the length.
    EXPECT_DOUBLE_EQ(outer->objectInChannelsAtIndex(0)->editAt(0)->assetStart(), 1);
    // An amount without a unit is read as decibels too, so "0" is unity gain and not silence.
    EXPECT_EQ(gainOf(outer), 1.0f);
    ASSERT_EQ(outer->countOfEffects(), 2);
    // The types "linear" and "mystery" both give a straight line, whereas the fade in without any
    // type, in Hour, is curved. A missing type and an unfamiliar one are thus separate cases.
    for (const auto& effect : outer->effects())
        EXPECT_EQ(points(effect->objectInAutomationsAtIndex(0)),
                  QStringList({"{0, 0}", "{0.33, 0.33}", "{0.67, 0.67}", "{1, 1}"}));

    // Malformed keyframes are skipped; -30 dB stays -30 dB.
    EXPECT_EQ(byName.value("Bad keys")->countOfEffects(), 0);
    EXPECT_NEAR(gainOf(byName.value("Bad keys")), 0.0316228, 1e-6);
    // Above unity is held at 1; a layer without length gets no keyframes.
    EXPECT_EQ(points(byName.value("Loud")->objectInEffectsAtIndex(0)->objectInAutomationsAtIndex(0)),
              QStringList({"{0, 1}", "{0, 1}", "{1, 1}"}));
    // Positions are key time divided by layer length, which a length of 0 cannot give.
    EXPECT_EQ(byName.value("Empty")->countOfEffects(), 0);

    // A media sequence referring to itself ends with a warning.
    EXPECT_DOUBLE_EQ(byName.value("InMedia")->location(), 30);
    // An audio element whose ref names no asset is passed over, and the import as a whole still
    // succeeds.
    EXPECT_FALSE(byName.contains("Missing"));
    EXPECT_FALSE(imported.job->warnings().isEmpty());
}

TEST(ImportFCPXML, FilesAndReferencesThatCannotBeUsedEndAsTheyShould)
{
    QTemporaryDir dir;
    const QString b = wave(dir, "b.wav");
    // These elements are well formed, so the XML itself is accepted. The importer gives up on the
    // nesting of the clips: the case expects no error, no layer and a warning.
    QString deep;
    for (int i = 0; i < 100; ++i)
        deep += "<clip offset=\"1s\" duration=\"1s\">";
    deep += "<audio ref=\"b\"/>";
    for (int i = 0; i < 100; ++i)
        deep += "</clip>";
    QString nested;
    for (int i = 0; i < 300; ++i)
        nested += "<x>";
    const QString movie = dir.filePath("video.mp4");
    // The asset element will claim audio for this file, so the absence of an audio stream has to
    // be discovered from the media itself.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.2", "-c:v", "mpeg4", movie}), 0);
    // The explicit length is needed because the literal contains zero bytes. The bookmark is not
    // one the import can use, and the case expects the asset to be found through its src instead.
    const QByteArray foreign = QByteArray("book\0\0\0\0mark\0\0\0\0", 16).toBase64();

    // Each row gives the error code and the counts left in the document and the job. When a
    // project exists, its own resources count: resources beside an empty project end in code 8,
    // while without any project they are imported. The /dev/zero row must be refused and not read,
    // as that device never reaches an end.
    const struct {
        const char* name;
        QString body;
        qint64 code;  // 0: no error
        int assets;
        int layers;
    } cases[] = {
        {"no project", "<resources>" + asset("b", b) + "</resources>", 0, 1, 0},
        {"project without resources", "<resources>" + asset("b", b) + "</resources><project/>", 8, 0, 0},
        {"entity declaration", "", 512, 0, 0},
        {"too deep", nested, 512, 0, 0},
        {"device as src", "<project><resources>" + asset("b", "/dev/zero") + "</resources></project>", 1, 0, 0},
        {"foreign bookmark", "<project><resources>" + asset("b", b, "<bookmark>" + foreign + "</bookmark>")
                                 + "</resources><sequence><spine><clip duration=\"1s\"><audio ref=\"b\"/></clip></spine></sequence></project>",
         0, 1, 1},
        {"video only", "<project><resources>" + asset("v", movie) + "</resources></project>", 4, 0, 0},
        {"clips nested deeply", "<project><resources>" + asset("b", b) + "</resources><sequence><spine>" + deep
                                    + "</spine></sequence></project>",
         0, 1, 0},
        {"sequence without spine", "<project><resources>" + asset("b", b) + "</resources><sequence/></project>", 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedDocument saved;
        QString path = exchangeFile(dir, "case.fcpxml", c.body);
        // The helper writes its own DOCTYPE, so the case that needs a declaration inside it
        // replaces the file.
        if (QByteArray(c.name) == "entity declaration") {
            path = dir.filePath("case.fcpxml");
            // Declaring an entity is enough for a refusal; the text is not imported with the
            // entity expanded.
            writeFile(path, "<?xml version=\"1.0\"?><!DOCTYPE fcpxml [<!ENTITY a \"aaaa\">]><fcpxml>&a;</fcpxml>");
        }
        const auto imported = import(saved, path);
        if (c.code) {
            // Asserted, not just expected, because the next line dereferences the error.
            ASSERT_TRUE(imported.job->error());
            EXPECT_EQ(imported.job->error()->code(), c.code);
        } else {
            EXPECT_FALSE(imported.job->error());
        }
        EXPECT_EQ(saved.document->countOfAssets(), c.assets);
        EXPECT_EQ(imported.layers.size(), c.layers);
        if (QByteArray(c.name) == "clips nested deeply") {
            EXPECT_FALSE(imported.job->warnings().isEmpty());
        }
    }
}

TEST(ImportFCPXML, AnExportedFolderMovedElsewhereImportsAsItWasExported)
{
    QTemporaryDir dir;
    QList<std::pair<double, double>> ranges;
    std::vector<float> source;
    {
        // The inner scope ends the original document before the import starts, so the import has
        // the exported folder to work from and nothing else. The ranges are copied out for that
        // reason.
        SavedDocument saved("Original");
        saved.addLayer("Dialog", {sine(0.01, 0.8f), sine(0.02, 0.4f)}, 48000, 0.5, 1.25);
        saved.addLayer("Music", {sine(0.005, 0.5f)}, 44100, 0.75);
        for (const auto& layer : saved.workspace()->layers())
            ranges.append({layer->location(), layer->length()});
        auto job = std::dynamic_pointer_cast<ExportFCPXMLOperation>(ExchangeJob::make(ExchangeJob::ExportClassName));
        ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
        job->setDocument(saved.document);
        job->setDestinationURL(QUrl::fromLocalFile(dir.filePath("out")));
        // Started directly, not through the document's operations, and not waited for: the export
        // has to be complete once this call and the drain return.
        job->start();
        drain();
        ASSERT_FALSE(job->error());
    }
    // Moved: the absolute src names nothing now, the bookmark's relative path does.
    ASSERT_TRUE(QDir(dir.path()).rename("out", "moved"));
    SavedDocument target("Target");
    const auto imported = import(target, dir.filePath("moved/Original.fcpxml"));
    ASSERT_FALSE(imported.job->error());
    ASSERT_EQ(imported.layers.size(), 2);
    // The job hands over loose layers and the caller inserts them, here at indexes 0 and 1.
    target.workspace()->insertLayers(imported.layers, IndexSet(IndexSet::Range{0, 2}));
    // The layers come back in the order they had in the exported workspace, so ranges can be
    // compared by index.
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(imported.layers[i]->location(), ranges[i].first);
        EXPECT_DOUBLE_EQ(imported.layers[i]->length(), ranges[i].second);
    }
    EXPECT_EQ(imported.layers[0]->name(), "Dialog");
    EXPECT_EQ(imported.layers[0]->countOfChannels(), 2);
    // Each layer keeps the rate of its own audio; the export and import do not bring the two to a
    // common one.
    EXPECT_EQ(imported.layers[0]->sampleRate(), 48000);
    EXPECT_EQ(imported.layers[1]->sampleRate(), 44100);

    // Equal samples: the 24-bit stems read back as the exported signal.
    const auto asset = target.document->objectInAssetsAtIndex(1);
    // The asset key is also the name of the sample file in the asset folder, which allows reading
    // the samples directly. Index 1 is the asset of Music.
    const QString key = asset->objectInChannelsAtIndex(0)->editAt(0)->assetKey();
    const auto samples = JobsTest::readFloats(QDir(target.controller()->assetDirectory().toLocalFile()).filePath(key));
    // 0.75 s at 44100 Hz are 33075 samples. The check comes before the loop, which indexes that
    // far.
    ASSERT_GE(samples.size(), size_t(44100 * 0.75));
    int worst = 0;
    for (size_t k = 0; k < size_t(44100 * 0.75); ++k)
        worst = std::max<int>(worst, std::abs(quantized24(samples[k]) - quantized24(sine(0.005, 0.5f)(int64_t(k)))));
    EXPECT_LE(worst, 1);
}

TEST(ImportFCPXML, BookmarksResolveRelativeThenAbsoluteAndRefuseOthers)
{
    QTemporaryDir dir;
    const QString file = wave(dir, "a.wav");
    // The second argument is the folder the relative path counts from; resolving takes the folder
    // of the exchange file in the same role.
    const QByteArray ours = FCPXMLBookmark::make(file, dir.path());
    EXPECT_EQ(FCPXMLBookmark::resolve(QString::fromLatin1(ours), dir.path()), file);
    // From another folder, the absolute path still holds.
    EXPECT_EQ(FCPXMLBookmark::resolve(QString::fromLatin1(ours), "/nowhere"), file);
    EXPECT_TRUE(FCPXMLBookmark::resolve("Ym9vaw==", dir.path()).isEmpty());
    // One character over the limit is enough to be refused with an empty result.
    EXPECT_TRUE(FCPXMLBookmark::resolve(QString(FCPXMLBookmark::maximumTextLength + 1, 'A'), dir.path()).isEmpty());
}

// The folder form (the render sheet's save folder): an existing folder
// only; one moved away is stale; a file bookmark or garbage is none.
TEST(FCPXMLBookmark, TheFolderFormResolvesExistingFoldersOnly)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Renders");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = wave(dir, "a.wav");
    // The folder is passed with a trailing slash and comes back without one.
    const QString text = QString::fromLatin1(FCPXMLBookmark::makeFolder(folder + "/"));
    // Starts as true, so the check below proves that a successful resolve writes false.
    bool stale = true;
    EXPECT_EQ(FCPXMLBookmark::resolveFolder(text, &stale), folder);
    EXPECT_FALSE(stale);
    // A file, a missing folder and a null string all give an empty bookmark, so nothing is stored
    // that could not be resolved at that moment.
    for (const QString& notFolder : {file, dir.filePath("missing"), QString()})
        EXPECT_TRUE(FCPXMLBookmark::makeFolder(notFolder).isEmpty()) << notFolder.toStdString();
    for (const QString& other : {QString::fromLatin1(FCPXMLBookmark::make(file, dir.path())), QStringLiteral("Ym9vaw=="),
                                 QStringLiteral("@@ not base64")}) {
        EXPECT_TRUE(FCPXMLBookmark::resolveFolder(other, &stale).isEmpty());
        // Text that is no folder bookmark is not stale. The flag is kept for a folder that was
        // once there, so a caller can tell the two empty results apart.
        EXPECT_FALSE(stale);
    }
    // The bookmark does not follow the rename: the old path is gone, which gives an empty result
    // with the flag set.
    ASSERT_TRUE(QDir().rename(folder, dir.filePath("Moved")));
    EXPECT_TRUE(FCPXMLBookmark::resolveFolder(text, &stale).isEmpty());
    EXPECT_TRUE(stale);
}

// Cancelled while a media file decodes, or once decoded while its samples
// are being registered, by our readers (WAVE) or by the media path
// (Matroska): that file leaves no sample file, no registration and no
// layer, and the job ends once, cancelled, without an error.
TEST(ImportFCPXML, CancellingWhileAMediaFileImportsLeavesNothingBehind)
{
    QTemporaryDir dir;
    // Ninety seconds: hundreds of blocks, so a cancel seen early lands mid-decode.
    const QString stream = wave(dir, "long.wav", 90, 2);
    // The same length of tone in a container that takes the other import path.
    const QString media = dir.filePath("long.mka");
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("ffmpeg"),
                      {"-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=90", "-ac", "2", "-c:a", "pcm_s16le", media}),
              0);
    for (const QString& source : {stream, media})
        for (const bool registering : {false, true}) {
            SCOPED_TRACE(source.toStdString() + (registering ? " registering" : " decoding"));
            SavedDocument saved;
            const auto controller = saved.controller();
            const QString folder = controller->assetDirectory().toLocalFile();
            // Hidden files are listed as well, so a temporary file left in the asset folder would
            // be noticed.
            const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            const QString path = exchangeFile(dir, "Film.fcpxml", "<project><resources>" + asset("a", source)
                                                                      + "</resources><sequence><spine><clip duration=\"90s\">"
                                                                        "<audio ref=\"a\"/></clip></spine></sequence></project>");
            auto job = std::dynamic_pointer_cast<ImportFCPXMLOperation>(ExchangeJob::make(ExchangeJob::ImportClassName));
            ASSERT_TRUE(job);
            job->setSourceURL(QUrl::fromLocalFile(path));
            job->setDocument(saved.document);
            // Atomic because the observer may run on the job's thread. It captures this local by
            // reference, so the wait below has to come before the scope ends.
            std::atomic<int> ends{0};
            job->addFinishedObserver([&] { ends.fetch_add(1); });
            // Held, the index stops the registration of the decoded file's
            // first channel until the cancel is in.
            std::unique_lock<std::mutex> index;
            // The lock must be held before the job is queued, or a fast import could register
            // everything before the test gets to cancel.
            if (registering)
                index = controller->holdIndex();
            saved.document->addOperation(job);
            // A job that gets stuck ends in a failed check after a minute, not in an endless loop.
            const QDeadlineTimer deadline(60000);
            // Progress above 0 shows that decoding has begun; the first asset key shows that
            // registering has.
            const auto reached = [&] {
                return registering ? !controller->assetKeys().isEmpty() : job->progress() > 0;
            };
            while (!reached() && !job->isFinished() && !deadline.hasExpired())
                std::this_thread::yield();
            // The cancel comes before the index is released. The other way round, the registration
            // could complete without ever seeing it.
            job->cancel();
            if (registering)
                index.unlock();
            else
                // Read after the cancel: below this, the decoder had blocks left to check it.
                EXPECT_LT(job->progress(), 0.9f);
            job->waitUntilFinished();
            drain();

            EXPECT_TRUE(job->isCancelled());
            // Counted after the wait and the drain, so a second notification delivered late would
            // show up.
            EXPECT_EQ(ends.load(), 1);
            EXPECT_FALSE(job->error());
            EXPECT_TRUE(job->layers().isEmpty());
            EXPECT_EQ(saved.document->countOfAssets(), 0);
            EXPECT_TRUE(controller->assetKeys().isEmpty());
            // Compared with the listing from before the import, so files the controller keeps
            // there for itself do not matter.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
        }
}

// Times a file gives that no document can hold: each is refused naming the
// file and the element, before any media is read where the file alone shows
// it, and nothing stays in the document.
TEST(ImportFCPXML, HostileTimesAreRefusedNamingTheFileAndTheElement)
{
    QTemporaryDir dir;
    const QString a = wave(dir, "a.wav");  // 1 s
    // The clip is always named C, because the expected messages quote that name. The default inner
    // element plays the one-second file.
    const auto clip = [](const QString& attributes, const QString& inner = "<audio ref=\"a\"/>") {
        return QStringLiteral("<clip name=\"C\" %1>%2</clip>").arg(attributes, inner);
    };
    const QString fade = "<audio ref=\"a\"/><adjust-volume><param name=\"amount\">%1</param></adjust-volume>";
    // The first row imports, which shows that the template is sound and the others fail through
    // their times. Sums are checked as well as single values: a gap with offset 0 and start 10
    // puts its clip at 0 - 10 = -10, and two offsets of 5e12 s add up to 1e13 s. 1e400 is beyond a
    // double and counts as not finite, while 1e308 is finite and merely past the time line.
    const struct {
        const char* name;
        QString spine;
        qint64 code;  // 0: imports
        const char* element;
    } cases[] = {
        {"the whole file", clip("duration=\"1s\""), 0, ""},
        {"1e24 s long", clip("duration=\"1e24s\""), ImportFCPXMLOperation::TimePastTimeLine, "clip “C”"},
        {"9.2e18 s long", clip("duration=\"9223372036854775807/1s\""), ImportFCPXMLOperation::TimePastTimeLine,
         "clip “C”"},
        {"at 1e308 s", clip("offset=\"1e308s\" duration=\"1s\""), ImportFCPXMLOperation::TimePastTimeLine, "clip “C”"},
        {"beyond a double", clip("offset=\"1e400s\" duration=\"1s\""), ImportFCPXMLOperation::TimeNotFinite,
         "clip “C”"},
        {"divided by zero", clip("duration=\"1/0s\""), ImportFCPXMLOperation::TimeNotFinite, "clip “C”"},
        {"negative length", clip("duration=\"-5s\""), ImportFCPXMLOperation::TimeNegative, "clip “C”"},
        {"negative start", clip("duration=\"1s\" start=\"-1s\""), ImportFCPXMLOperation::TimeNegative, "clip “C”"},
        {"negative audio offset", clip("duration=\"1s\"", "<audio ref=\"a\" offset=\"-2s\"/>"),
         ImportFCPXMLOperation::TimeNegative, "audio “a”"},
        {"a gap starting after its offset", "<gap offset=\"0s\" start=\"10s\">" + clip("duration=\"1s\"") + "</gap>",
         ImportFCPXMLOperation::TimeNegative, "clip “C”"},
        {"offsets adding up past the time line",
         "<gap offset=\"5e12s\">" + clip("offset=\"5e12s\" duration=\"1s\"") + "</gap>",
         ImportFCPXMLOperation::TimePastTimeLine, "clip “C”"},
        {"past the media's end", clip("duration=\"2s\"", "<audio ref=\"a\" duration=\"2s\"/>"),
         ImportFCPXMLOperation::TimeOutsideMedia, "clip “C”"},
        {"starting past the media's end", clip("duration=\"0.5s\" start=\"2s\""),
         ImportFCPXMLOperation::TimeOutsideMedia, "clip “C”"},
        {"fade longer than the clip", clip("duration=\"1s\"", fade.arg("<fadeOut duration=\"3s\"/>")),
         ImportFCPXMLOperation::FadeLongerThanClip, "fadeOut"},
        {"negative key time",
         clip("duration=\"1s\"", fade.arg("").replace("name=\"amount\"", "name=\"amount\" keyValues=\"0dB\" keyTimes=\"-1s\"")),
         ImportFCPXMLOperation::TimeNegative, "param “amount”"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedDocument saved;
        const QString path = exchangeFile(dir, "Hostile.fcpxml", "<project><resources>" + asset("a", a)
                                                                     + "</resources><sequence><spine>" + c.spine
                                                                     + "</spine></sequence></project>");
        const auto imported = import(saved, path);
        if (!c.code) {
            ASSERT_FALSE(imported.job->error()) << qPrintable(imported.job->error()->localizedDescription());
            EXPECT_EQ(imported.layers.size(), 1);
            continue;
        }
        ASSERT_TRUE(imported.job->error());
        EXPECT_EQ(imported.job->error()->domain(), ImportFCPXMLOperationError::classDomain());
        EXPECT_EQ(imported.job->error()->code(), c.code);
        const QString text = imported.job->error()->localizedDescription();
        // The element names contain curly quotes, so they are read as UTF-8 before searching the
        // message.
        EXPECT_TRUE(text.contains("Hostile.fcpxml") && text.contains(QString::fromUtf8(c.element))) << qPrintable(text);
        EXPECT_TRUE(imported.layers.isEmpty());
        // The rows past the media's end depend on the length of the audio file, so here an import
        // that has already looked at its media must take everything back.
        EXPECT_EQ(saved.document->countOfAssets(), 0);
        EXPECT_TRUE(saved.controller()->assetKeys().isEmpty());
    }
}

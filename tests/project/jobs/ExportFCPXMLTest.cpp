/*
 * Exports small documents of generated audio to FCPXML and checks what ends up in the destination
 * folder: the XML, the WAV stems beside it, and nothing when a job is cancelled. The tests fill a
 * SavedDocument with layers and get a job from exportTo, which they either start directly or queue
 * on the document. Results are read only once the job has finished. The XML is then flattened to
 * lines by a Python script and compared whole, while ffprobe and the raw samples show what the
 * stems hold.
 */
#include "project/document/Effect.h"
#include "project/jobs/ExportFCPXMLOperation.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include "FCPXMLTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace FCPXMLTest;
using JobsTest::pumpUntil;

namespace {

// Each element as "<indent><tag> name=value ..." in document and attribute
// order, with the export's random and absolute parts made stable.
const char* const DumpScript = R"(
import sys, os, urllib.parse, xml.etree.ElementTree as ET
def walk(e, d):
    parts = [e.tag]
    for k, v in e.attrib.items():
        if k in ('eventID', 'uid'): v = 'UUID'
        if k == 'src': v = urllib.parse.unquote(os.path.basename(v))
        parts.append(k + '=' + v)
    if e.tag == 'bookmark' and e.text: parts.append('B64')
    print(' ' * d + ' '.join(parts))
    for c in e: walk(c, d + 1)
walk(ET.parse(sys.argv[1]).getroot(), 0)
)";

// The leading spaces carry the depth of an element, so comparing the lines also checks the
// nesting. IDs become "UUID", a src URL is cut to its decoded file name, and a bookmark shows
// "B64" only if it holds text.
QStringList dump(const QString& path)
{
    // Starting at -1, the code passes the check only if it has been set to 0.
    int code = -1;
    const QString text = QString::fromUtf8(runToolForOutput(JobsTest::python(), {"-c", DumpScript, path}, &code));
    EXPECT_EQ(code, 0);
    return text.split('\n', Qt::SkipEmptyParts);
}

// The job comes back neither started nor queued, so a test can choose how to run it and when to
// cancel. The destination is a folder; the job forms the file names in it from the document's and
// the layers' names.
std::shared_ptr<ExportFCPXMLOperation> exportTo(SavedDocument& saved, const QString& folder, bool compound = false)
{
    auto job = std::dynamic_pointer_cast<ExportFCPXMLOperation>(ExchangeJob::make(ExchangeJob::ExportClassName));
    EXPECT_TRUE(job);
    job->setDocument(saved.document);
    job->setDestinationURL(QUrl::fromLocalFile(folder));
    job->setCompoundClip(compound);
    return job;
}

// Lets jobs hand their graphs back to the main thread.
void drain()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

QStringList entries(const QString& folder)
{
    // Hidden entries matter: the stem ".._x.wav" begins with a dot and would be missed without
    // them, as would any dot file left behind.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// ffprobe prints the stream on one line and the format on the next; joined they read like
// "pcm_s24le|48000|2|1.000000", with the duration as field 3.
QString probe(const QString& path)
{
    return QString::fromUtf8(runToolForOutput(
                                 "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                             "-show_entries", "format=duration", "-of", "compact=p=0:nk=1", path}))
        .trimmed()
        .replace('\n', '|');
}

}  // namespace

TEST(ExportFCPXML, StemsAndTheFileFollowTheLayersInOrder)
{
    SavedDocument saved;
    QTemporaryDir out;
    // A fader effect halves "Take": the stem carries it; the layer's own
    // level is after the tap and does not.
    auto take = saved.addLayer("Take", {sine(0.01, 0.8f), sine(0.013, 0.6f)}, 48000, 1.0, 2.5);
    auto effect = Effect::effect();
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    fader->setScalar(0.5f);
    effect->setProcessor(fader);
    take->insertEffects({effect}, IndexSet(0));
    // If the level reached the stem, its samples would be an eighth of the source instead of half.
    take->setLevel(0.25f);
    // The same name as the first layer, to make the stems collide: this one becomes "Take-1.wav".
    // Its own rate of 44100 must show in its stem and in its times in the XML.
    saved.addLayer("Take", {sine(0.02, 0.5f)}, 44100, 0.5);
    // The slash becomes an underscore in the file name, which keeps the stem inside the folder;
    // the XML still shows the layer's name unchanged.
    saved.addLayer("../x", {sine(0.03, 0.5f)}, 48000, 0.25);
    saved.addLayer("a/b", {sine(0.04, 0.5f)}, 48000, 0.25, 1);
    saved.addLayer("Empty", {}, 48000, 0);  // no rate and nothing to render: fails alone

    auto job = exportTo(saved, out.path());
    saved.document->addOperation(job);
    // The job runs on the document's queue, so its error, its result and the folder are settled
    // only after this wait.
    job->waitUntilFinished();
    drain();

    // The empty layer is the one failure; the file names the others.
    ASSERT_TRUE(job->error());
    EXPECT_EQ(job->error()->className(), "QBLAudioFileWriterAudioProcessorError");
    const QString xml = job->resultURL().toLocalFile();
    EXPECT_EQ(QFileInfo(xml).fileName(), "Film.fcpxml");
    // Sorted by character code: "-" comes before ".", which puts "Take-1.wav" ahead of "Take.wav",
    // and lower case follows upper case.
    EXPECT_EQ(entries(out.path()), QStringList({".._x.wav", "Film.fcpxml", "Take-1.wav", "Take.wav", "a_b.wav"}));
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("xmllint"), {"--noout", xml}), 0);
    EXPECT_TRUE(readFile(xml).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<!DOCTYPE fcpxml>"));

    // Times are sample counts over the layer's own rate: 0.5 s at 44100 is 22050/44100s. The
    // sequence lasts until the latest layer end, 2.5 + 1.0 = 3.5 s or 168000/48000s. Lanes count
    // down from -1 in layer order, and the empty layer takes neither an asset id nor a lane.
    const QStringList expected = {
        "fcpxml version=1.2",
        " project name=Film eventID=UUID",
        "  resources",
        "   format id=r1 name=FFVideoFormat720p60 frameDuration=100/6000s width=1280 height=720",
        "   format id=r2 name=FFVideoFormatRateUndefined",
        "   projectRef id=r3 name=Event for Film uid=UUID",
        "   asset id=r4 projectRef=r3 name=Take src=Take.wav start=0s duration=48000/48000s hasAudio=1 audioChannels=2 audioRate=48000",
        "    bookmark B64",
        "   asset id=r5 projectRef=r3 name=Take src=Take-1.wav start=0s duration=22050/44100s hasAudio=1 audioChannels=1 audioRate=44100",
        "    bookmark B64",
        "   asset id=r6 projectRef=r3 name=../x src=.._x.wav start=0s duration=12000/48000s hasAudio=1 audioChannels=1 audioRate=48000",
        "    bookmark B64",
        "   asset id=r7 projectRef=r3 name=a/b src=a_b.wav start=0s duration=12000/48000s hasAudio=1 audioChannels=1 audioRate=48000",
        "    bookmark B64",
        "  sequence format=r1 duration=168000/48000s tcStart=0s tcFormat=NDF audioLayout=stereo audioRate=48k",
        "   spine",
        "    gap name=Gap offset=0s duration=168000/48000s start=0s",
        "     clip lane=-1 offset=120000/48000s name=Take duration=48000/48000s format=r2 tcFormat=NDF",
        "      audio ref=r4 duration=48000/48000s role=music",
        "     clip lane=-2 offset=0/44100s name=Take duration=22050/44100s format=r2 tcFormat=NDF",
        "      audio ref=r5 duration=22050/44100s role=music",
        "     clip lane=-3 offset=0/48000s name=../x duration=12000/48000s format=r2 tcFormat=NDF",
        "      audio ref=r6 duration=12000/48000s role=music",
        "     clip lane=-4 offset=48000/48000s name=a/b duration=12000/48000s format=r2 tcFormat=NDF",
        "      audio ref=r7 duration=12000/48000s role=music",
    };
    EXPECT_EQ(dump(xml), expected);

    // 24-bit at the layer's rate and channels, no longer than the layer plus 10 s.
    const struct {
        // The format is written as the first three fields of probe: codec, rate and channels.
        const char* file;
        const char* format;
        double length;
    } stems[] = {
        {"Take.wav", "pcm_s24le|48000|2", 1.0},
        {"Take-1.wav", "pcm_s24le|44100|1", 0.5},
        {".._x.wav", "pcm_s24le|48000|1", 0.25},
        {"a_b.wav", "pcm_s24le|48000|1", 0.25},
    };
    for (const auto& stem : stems) {
        const QString probed = probe(QDir(out.path()).filePath(stem.file));
        EXPECT_EQ(probed.section('|', 0, 2), stem.format) << stem.file;
        const double duration = probed.section('|', 3).toDouble();
        EXPECT_GE(duration, stem.length) << stem.file;
        EXPECT_LE(duration, stem.length + 10) << stem.file;
    }

    // The stem is the converter's and the effect's output as 24-bit integers.
    const auto samples = samples24(QDir(out.path()).filePath("Take.wav"));
    // Two channels of 48000 frames, interleaved; a shorter stem would make the loops below read
    // past its end.
    ASSERT_GE(samples.size(), size_t(2 * 48000));
    int worst = 0;
    // Whatever follows the layer's one second has to be silent, so these samples are measured
    // against zero.
    for (size_t k = 2 * 48000; k < samples.size(); ++k)
        worst = std::max(worst, std::abs(samples[k]));
    for (size_t k = 0; k < 48000; ++k)
        for (int c = 0; c < 2; ++c) {
            // Each channel has its own sine, so swapped channels would show. Frame k of channel c
            // lies at 2 * k + c: frame 3 on the right is sample 7.
            const float source = c ? sine(0.013, 0.6f)(int64_t(k)) : sine(0.01, 0.8f)(int64_t(k));
            worst = std::max(worst, std::abs(samples[2 * k + size_t(c)] - quantized24(0.5f * source)));
        }
    // One step of the 24-bit range is allowed for rounding.
    EXPECT_LE(worst, 1);
}

TEST(ExportFCPXML, ACompoundClipHoldsTheGapWithoutProjectReference)
{
    SavedDocument saved;
    QTemporaryDir out;
    saved.addLayer("One", {sine(0.01, 0.5f)}, 48000, 0.25);
    auto job = exportTo(saved, out.path(), true);
    job->start();
    drain();
    // The message is evaluated only when the assertion fails, so the null error of a successful
    // job is not dereferenced.
    ASSERT_FALSE(job->error()) << job->error()->localizedDescription().toStdString();
    // A clip takes the place of the sequence and its spine, and holds the gap directly. The
    // projectRef resource is gone along with the attribute that pointed to it, but its id r3 is
    // not reused: the first asset is still r4.
    const QStringList expected = {
        "fcpxml version=1.2",
        " project name=Film eventID=UUID",
        "  resources",
        "   format id=r1 name=FFVideoFormat720p60 frameDuration=100/6000s width=1280 height=720",
        "   format id=r2 name=FFVideoFormatRateUndefined",
        "   asset id=r4 name=One src=One.wav start=0s duration=12000/48000s hasAudio=1 audioChannels=1 audioRate=48000",
        "    bookmark B64",
        "  clip name=Untitled Compound Clip format=r1 duration=12000/48000s tcFormat=NDF",
        "   gap name=Gap offset=0s duration=12000/48000s start=0s",
        "    clip lane=-1 offset=0/48000s name=One duration=12000/48000s format=r2 tcFormat=NDF",
        "     audio ref=r4 duration=12000/48000s role=music",
    };
    EXPECT_EQ(dump(job->resultURL().toLocalFile()), expected);
}

TEST(ExportFCPXML, ExistingFilesStayAndFailuresLeaveNothing)
{
    SavedDocument saved;
    QTemporaryDir out;
    saved.addLayer("One", {sine(0.01, 0.5f)}, 48000, 0.25);

    // An existing file of the document's name is kept; the new one takes "-1".
    ASSERT_TRUE(writeFile(out.filePath("Film.fcpxml"), "mine"));
    auto job = exportTo(saved, out.path());
    job->start();
    EXPECT_FALSE(job->error()) << job->error()->localizedDescription().toStdString();
    EXPECT_EQ(readFile(out.filePath("Film.fcpxml")), "mine");
    EXPECT_EQ(QFileInfo(job->resultURL().toLocalFile()).fileName(), "Film-1.fcpxml");

    // A read-only folder: an error, nothing written. Root writes into any
    // folder its mode forbids, but not into this one.
    QTemporaryDir locked;
    const QString readOnly = ::geteuid() == 0 ? QStringLiteral("/proc/sys/fs") : locked.path();
    ASSERT_EQ(::chmod(QFile::encodeName(locked.path()).constData(), 0555), 0);
    // The folder used under root has entries of its own, so the check compares the count before
    // and after instead of expecting an empty folder.
    const QStringList before = entries(readOnly);
    job = exportTo(saved, readOnly);
    job->start();
    EXPECT_TRUE(job->error());
    EXPECT_EQ(entries(readOnly).size(), before.size());
    ::chmod(QFile::encodeName(locked.path()).constData(), 0755);

    // A workspace without layers is refused.
    SavedDocument empty("Empty");
    job = exportTo(empty, out.path());
    job->start();
    ASSERT_TRUE(job->error());
    // The code is checked as well, since any other failure would also set an error.
    EXPECT_EQ(job->error()->code(), ExportFCPXMLOperation::NoLayers);
    drain();
}

TEST(ExportFCPXML, CancellingLeavesNeitherFileNorStems)
{
    SavedDocument saved;
    QTemporaryDir out;
    saved.addLayer("One", {sine(0.01, 0.5f)}, 8000, 0.5);
    saved.addLayer("Two", {sine(0.01, 0.5f)}, 8000, 0.5);
    // At 900 s this layer is 1800 times as long as each of the others, which leaves time to cancel
    // while it renders. The low rate keeps the work small.
    saved.addLayer("Long", {sine(0.01, 0.5f)}, 8000, 900);
    auto job = exportTo(saved, out.path());
    saved.document->addOperation(job);
    // Cancelled while the last layer renders, the first two stems written.
    pumpUntil([&] { return job->progress() > 0.67f || job->isFinished(); });
    // With three layers sharing the progress, a value over 2/3 means that two are done. The wait
    // also ends if the job finishes early, so a failed export cannot leave it spinning.
    job->cancel();
    // The folder may be looked at only after the job has ended, when its clearing up is done.
    job->waitUntilFinished();
    drain();
    // Cancelling is not reported as an error, yet the two finished stems must go as well as the
    // one being written.
    EXPECT_FALSE(job->error());
    EXPECT_TRUE(entries(out.path()).isEmpty()) << entries(out.path()).join(' ').toStdString();
}

// Work brought into a document from files and generated survives
// saving and reopening: every asset reads back the samples it had.

#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Workspace.h"

#include "ImportTestSupport.h"
#include "tests/support/EventLoopWait.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using ImportTest::make;

// Every sample of every channel of the asset, edit by edit, through the
// document's asset controller.
std::vector<std::vector<float>> assetSamples(Document& document, const Asset& asset)
{
    // Returns one vector per channel, with the samples of its edits joined in edit order. A
    // missing asset fails the test but is skipped, so a channel may come back short or empty.
    std::vector<std::vector<float>> channels;
    const auto controller = document.assetController();
    for (const auto& channel : asset.arrangement()->documentChannels()) {
        std::vector<float> all;
        for (const auto& edit : channel->documentEdits()) {
            const auto source = controller->assetForKey(edit->assetKey());
            EXPECT_TRUE(source) << qPrintable(edit->assetKey());
            if (!source)
                continue;
            // The length is in seconds. Rounding, rather than cutting off, keeps a product that
            // falls just under a whole number from losing the last frame.
            const auto frames = size_t(std::llround(source->length() * source->sampleRate()));
            std::vector<float> samples(frames);
            EXPECT_TRUE(controller->getAudio(samples.data(), {0, source->length()}, edit->assetKey()));
            all.insert(all.end(), samples.begin(), samples.end());
        }
        channels.push_back(std::move(all));
    }
    return channels;
}

// Tells whether at least `count` assets are there and none still has an operation. The count is
// needed because a document without assets would pass the loop. The result says nothing of
// success: a failed import shows later, by its errorDescription.
bool settled(const Document& document, qsizetype count)
{
    if (document.countOfAssets() < count)
        return false;
    for (qsizetype i = 0; i < document.countOfAssets(); ++i)
        if (document.objectInAssetsAtIndex(i)->operation())
            return false;
    return true;
}

}  // namespace

// Audio files made with sox, flac and lame are imported, followed by an FCPXML clip and a
// generated tone, and all are read out as samples. After a save and a close, a second document
// reads the package and must give the same samples and source URLs, asset by asset. Each step
// waits for the assets to settle before the next begins, and the checks of the first and last
// source at the end rely on the assets standing in the order of the steps.
TEST(SavedWork, ImportedAndGeneratedAudioSavesAndReopens)
{
    QTemporaryDir dir;
    const auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    make("sox", {"-R", "-n", "-b", "24", "-r", "48000", "-c", "2", file("tone.wav"), "synth", "0.4", "sine", "300",
                 "sine", "500"});
    make("sox", {"-R", "-n", "-b", "16", "-r", "44100", "-c", "1", file("noise.wav"), "synth", "0.3", "pinknoise",
                 "gain", "-6"});
    make("flac", {"--silent", "-o", file("noise.flac"), file("noise.wav")});
    make("lame", {"--quiet", file("tone.wav"), file("tone.mp3")});
    make("sox", {"-R", "-n", "-b", "16", "-r", "44100", "-c", "2", file("album.wav"), "synth", "1", "sine", "660"});
    QFile cue(file("album.cue"));
    ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
    // Cue times are minutes, seconds and frames of 1/75 second, so the second track begins at
    // 40/75, about 0.533 s, inside the one second of album.wav.
    cue.write("FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:00:40\n");
    // Closing writes out what is still buffered, so the import finds the whole file.
    cue.close();
    make("sox", {"-R", "-n", "-b", "16", "-r", "48000", "-c", "1", file("clip.wav"), "synth", "0.5", "square", "100"});
    QFile exchange(file("film.fcpxml"));
    ASSERT_TRUE(exchange.open(QIODevice::WriteOnly));
    // The clip lasts 1/2 s, the full length of clip.wav. Its path goes in as a percent-encoded
    // file URL, in place of the only %1.
    exchange.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.2\">"
                                  "<project name=\"P\"><resources><asset id=\"c\" name=\"clip\" src=\"%1\" hasAudio=\"1\"/>"
                                  "</resources><sequence><spine><clip name=\"Clip\" offset=\"0s\" duration=\"1/2s\">"
                                  "<audio ref=\"c\" duration=\"1/2s\"/></clip></spine></sequence></project></fcpxml>")
                       .arg(QUrl::fromLocalFile(file("clip.wav")).toString(QUrl::FullyEncoded))
                       .toUtf8());
    exchange.close();

    // An untitled document, as a user starts: the imports autosave it first.
    const auto document = Document::document();
    DocumentController::shared().addDocument(document);
    document->importItems({QUrl::fromLocalFile(file("tone.wav")), QUrl::fromLocalFile(file("noise.flac")),
                           QUrl::fromLocalFile(file("tone.mp3")), QUrl::fromLocalFile(file("album.cue"))},
                          {});
    ASSERT_TRUE(waitUntil([&] { return settled(*document, 4); }, 60000));
    document->importFromFCPXML(QUrl::fromLocalFile(file("film.fcpxml")));
    ASSERT_TRUE(waitUntil([&] { return settled(*document, 5); }, 60000));
    // 0.25 s at 48000 is 12000 samples, well above the 1000 that the first channel of each asset
    // must exceed below.
    document->generateWithInstructions({{"waveform", "sine"}, {"frequency", 1000.0}, {"level", -3.0},
                                        {"sampleRate", 48000.0}, {"length", 0.25}, {"numberOfChannels", 1}});
    ASSERT_TRUE(waitUntil([&] { return settled(*document, 6); }, 60000));

    QList<std::vector<std::vector<float>>> before;
    for (qsizetype i = 0; i < document->countOfAssets(); ++i) {
        const auto asset = document->objectInAssetsAtIndex(i);
        EXPECT_FALSE(asset->details().contains("errorDescription"))
            << qPrintable(asset->name()) << ": " << qPrintable(asset->details().value("errorDescription").toString());
        before.append(assetSamples(*document, *asset));
        // Stops here if the asset has no channels, as front() on the next line needs one.
        ASSERT_FALSE(before.last().empty()) << qPrintable(asset->name());
        EXPECT_GT(before.last().front().size(), 1000u) << qPrintable(asset->name());
    }

    const QString saved = dir.filePath("Work.sonavel");
    bool finished = false;
    QString failure;
    // `finished` is set whether or not the save failed, so a failure ends the wait and is shown by
    // its text instead of as a timeout.
    document->saveToURL(QUrl::fromLocalFile(saved), DocumentBase::SaveOperation::SaveAs,
                        [&](const PlatformError* error) {
                            finished = true;
                            if (error)
                                failure = error->debugDescription();
                        });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_EQ(failure, QString());
    const qsizetype count = document->countOfAssets();
    QList<QUrl> sources;
    for (qsizetype i = 0; i < count; ++i)
        sources.append(document->objectInAssetsAtIndex(i)->sourceURL());
    document->close();

    const auto reopened = Document::document();
    PlatformError error;
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(saved), &error)) << qPrintable(error.debugDescription());
    // The indexes below are used on `before` and `sources` as well, so a different count must stop
    // the test.
    ASSERT_EQ(reopened->countOfAssets(), count);
    for (qsizetype i = 0; i < count; ++i) {
        const auto asset = reopened->objectInAssetsAtIndex(i);
        // The comparison is exact: the number of channels, their sample counts and each float must
        // match.
        EXPECT_EQ(assetSamples(*reopened, *asset), before[i]) << qPrintable(asset->name());
        EXPECT_EQ(asset->sourceURL(), sources[i]) << qPrintable(asset->name());
    }
    // The imports name their files; the generated asset has none.
    EXPECT_EQ(sources.first(), QUrl::fromLocalFile(file("tone.wav")));
    EXPECT_EQ(sources.last(), QUrl());
    reopened->close();
}

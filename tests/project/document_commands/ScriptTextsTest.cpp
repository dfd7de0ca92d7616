// The texts the interface's commands run: golden texts, and paths that
// reach a stand-in "import" handler exactly as chosen, whatever they hold.

#include "CommandsTestSupport.h"

#include "TextsApplication.h"
#include "project/document/JobScripts.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace CommandsTest;

// Compares whole script texts character by character, so a change in wording, spacing or line ends
// in JobScripts has to be repeated here. The texts are only built in this test, not run.
TEST(JobScripts, GoldenTexts)
{
    // The second path holds quotation marks, which must come out as \" inside the script's string
    // literal.
    const QList<QUrl> two{QUrl::fromLocalFile("/m/a.wav"), QUrl::fromLocalFile("/m/b \"x\".aif")};
    const QString head = "set aDocument to front document\nset theAssets to {}\n"
                         "set end of theAssets to import into aDocument file POSIX file \"/m/a.wav\"\n"
                         "set end of theAssets to import into aDocument file POSIX file \"/m/b \\\"x\\\".aif\"\n"
                         "set theMergedAssets to smart merge theAssets\n";
    // This piece relies on anAsset being set by the text before it, either by the repeat loop over
    // the merged assets or by a single import line.
    const QString newLayer = "set theNewLayer to add anAsset to current workspace of aDocument\n"
                             "set current layer of current workspace of aDocument to theNewLayer\n";
    // The values are turned into script words: 44100.0 is written without a fraction as 44100, and
    // endian 2 becomes "big endian true", while endian 1 in the variant below becomes false.
    const QVariantMap raw{{"bitDepth", 24}, {"sampleRate", 44100.0}, {"numberOfChannels", 2}, {"offset", 0},
                          {"isSigned", true}, {"isFloatingPoint", false}, {"endian", 2}};
    const QString rawLine = "set anAsset to import raw into aDocument file POSIX file \"/m/a.wav\" bit depth 24 sample "
                            "rate 44100 channels 2 byte offset 0 signed true floating point false big endian true\n";
    QVariantMap fractional = raw;
    fractional["sampleRate"] = 22050.5;
    fractional["endian"] = 1;
    // The flatten rows fix the order of the steps: the flattened asset is made before anything is
    // deleted. For an effect, "delete effect 1" is repeated as often as its index, because the
    // rest move up after each deletion; index 4 thus removes effects 1 to 4 and keeps later ones.
    // A fade replaces only the audio between its curve's start and end, the others replace every
    // channel.
    struct Case {
        const char* name;
        QString text, expected;
    } cases[] = {
        {"files", JobScripts::importFiles(two, false), head},
        {"files, new layers", JobScripts::importFiles(two, true),
         head + "repeat with anAsset in theMergedAssets\n" + newLayer + "end repeat\n"},
        {"DDP", JobScripts::importDDP({QUrl::fromLocalFile("/d/one"), QUrl::fromLocalFile("/d/two")}, true),
         "set aDocument to front document\nset anAsset to import into aDocument file POSIX file \"/d/one\"\n" + newLayer +
             "set anAsset to import into aDocument file POSIX file \"/d/two\"\n" + newLayer},
        {"raw", JobScripts::importRaw({QUrl::fromLocalFile("/m/a.wav")}, raw, false).value_or("none"),
         "set aDocument to front document\n" + rawLine},
        {"raw, fractional rate, little endian",
         JobScripts::importRaw({QUrl::fromLocalFile("/m/a.wav")}, fractional, true).value_or("none"),
         "set aDocument to front document\n" +
             QString(rawLine).replace("44100", "22050.5").replace("big endian true", "big endian false") + newLayer},
        {"workspace flatten", JobScripts::flattenWorkspace(2),
         "set aWorkspace to workspace 2 of front document\nset flatAsset to flatten aWorkspace retain tail yes\n"
         "delete every layer of aWorkspace\ndelete every effect of master layer of aWorkspace\nadd flatAsset to aWorkspace\n"},
        {"layer flatten", JobScripts::flattenLayer(1, 3),
         "set aWorkspace to workspace 1 of front document\nset aLayer to layer 3 of aWorkspace\nset loc to location of "
         "aLayer\nset flatAsset to flatten aLayer retain tail yes\ndelete every effect of aLayer\ndelete every label of "
         "aLayer\ndelete every channel of aLayer\nadd flatAsset to aLayer at loc\n"},
        {"effect flatten", JobScripts::flattenEffect(2, 3, 4, false),
         "set aLayer to layer 3 of workspace 2 of front document\nset anEffectIndex to 4\n"
         "set anEffect to effect anEffectIndex of aLayer\nset loc to location of aLayer\n"
         "set flatAsset to flatten anEffect\nrepeat anEffectIndex times\ndelete effect 1 of aLayer\nend repeat\n"
         "delete every channel of aLayer\nadd flatAsset to aLayer at loc\n"},
        {"fade flatten", JobScripts::flattenEffect(1, 1, 2, true),
         "set aLayer to layer 1 of workspace 1 of front document\nset anEffectIndex to 2\n"
         "set aFade to effect anEffectIndex of aLayer\nset anAutomation to automation 1 of aFade\n"
         "set aFadeStart to (location of anAutomation)\n"
         "set aFadeEnd to ((location of anAutomation) + (length of anAutomation))\nset flatAsset to flatten aFade\n"
         "repeat anEffectIndex times\ndelete effect 1 of aLayer\nend repeat\n"
         "set channelsList to every channel of aLayer\nrepeat with aChannel in channelsList\n"
         "remove audio from aChannel from aFadeStart to aFadeEnd\nend repeat\nadd flatAsset to aLayer at aFadeStart\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected) << c.name;

    // A number that is not finite, or missing, writes no text at all.
    QVariantMap bad = raw;
    // Infinity has no number form in a script, so the result must be an empty optional and not a
    // partly written text.
    bad["sampleRate"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(JobScripts::importRaw(two, bad, false));
    // Starting again from the good values leaves the missing key as the only thing wrong.
    bad = raw;
    bad.remove("offset");
    EXPECT_FALSE(JobScripts::importRaw(two, bad, false));
}

COMMANDS_TEST_REGISTER_TEXTS_APPLICATION

TEST(JobScripts, PathsReachTheImportHandlerAsChosen)
{
    auto document = Document::document();
    TextsApplication application(document);
    // A stand-in for the document's "import": it notes the path and ends at once.
    const ScriptHandler saved = ScriptHandlers::shared().handler("Document", "import");
    QStringList received;
    // The lambda holds a reference to the local list, so it must not stay registered after this
    // test. It returns at once without suspending, so no import job is needed.
    ScriptHandlers::shared().registerHandler("Document", "import", [&](ScriptCommand& command) {
        received.append(command.evaluatedArguments().value("file").toUrl().toLocalFile());
        return ScriptValue();
    });
    // Each path tries one way of breaking a string literal: a quotation mark followed by script
    // words, a lone backslash, a backslash before a quotation mark, and a line feed. The plain one
    // at the end shows that the script still reaches its last line.
    const QStringList paths{"/tmp/a\"; delete every layer --.wav", "/tmp/back\\slash.wav", "/tmp/quoted\\\"end.wav",
                            "/tmp/line\nfeed.wav", "/tmp/plain.wav"};
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    Script script(JobScripts::importFiles(urls, false), application.options());
    ScriptError error;
    // This call returns when the script is through, so the list is complete and the saved handler
    // can go back in.
    script.execute(&error);
    ScriptHandlers::shared().registerHandler("Document", "import", saved);
    EXPECT_TRUE(error.isNull()) << error.message.toStdString();
    // Compares both content and order: every path arrives once, unchanged, in the order it was
    // chosen.
    EXPECT_EQ(received, paths);
    EXPECT_EQ(document->currentWorkspace()->countOfLayers(), 0);
    document->close();
}

// For the thread sanitizer: the import text of eight files runs on a script
// thread while the fakes end on queue threads and the main thread edits.
TEST(JobScripts, AnEightFileImportWhileTheMainThreadEdits)
{
    OpenDocument open;
    TextsApplication application(open.document);
    // Emptied first so that the count at the end covers only this test's jobs.
    JobLog::shared().reset();
    QList<QUrl> urls;
    for (int i = 0; i < 8; ++i)
        urls.append(QUrl::fromLocalFile(QStringLiteral("/tmp/take %1.wav").arg(i)));
    // Both values cross from the completion callback to the test's loop, so they are atomic. The
    // error number is stored before done, and whoever sees done as true therefore also sees the
    // final number.
    std::atomic<bool> done{false};
    std::atomic<int> errorNumber{0};
    Script script(JobScripts::importFiles(urls, false), application.options(JobScripts::Timeout));
    script.executeAsynchronously([&](const ScriptValue&, const ScriptError& error) {
        errorNumber = error.number;
        done = true;
    });
    Workspace& w = open.workspace();
    int edits = 0;
    // The predicate does the editing itself: every time it is polled it inserts a layer, so the
    // main thread keeps changing the workspace until the import reports its end.
    ASSERT_TRUE(pumpUntil([&] {
        auto layer = layerWith(1);
        layer->setName(QStringLiteral("Edit %1").arg(++edits));
        w.insertLayers({layer}, IndexSet(0));
        // Holds the workspace at four layers or fewer. New ones go in at index 0, so when a fifth
        // appears, index 4 is the oldest and is removed.
        if (w.countOfLayers() > 4)
            w.removeLayersAtIndexes(IndexSet(w.countOfLayers() - 1));
        return done.load();
    }));
    EXPECT_EQ(errorNumber.load(), 0);
    // One asset and one job for each of the eight files; the layers inserted meanwhile must add to
    // neither.
    EXPECT_EQ(open.document->countOfAssets(), 8);
    EXPECT_EQ(JobLog::shared().count(), 8);
}

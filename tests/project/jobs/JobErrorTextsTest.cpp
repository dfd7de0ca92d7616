// What a failed job says: one sentence naming what failed (the file, where
// there is one) and why, from real runs of the jobs.

#include "project/jobs/GenerateOperation.h"
#include "project/jobs/ImportOperation.h"

#include "JobsTestSupport.h"
#include "RenderTestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Runs the import through start() and hands back the job with its outcome, so a caller can read
// error() at once. The cases pass a temporary folder that lives until the end of the full
// expression, which is why they call error() in the same one. An empty URL is passed on as it is.
std::shared_ptr<AssetJob> imported(const JobsTest::AssetFolder& folder, const QUrl& source)
{
    auto job = std::make_shared<ImportOperation>();
    job->setAssetController(folder.controller);
    job->setSource(source);
    job->start();
    return job;
}

// Starts from instructions that are complete, so the one entry a case changes is what the job has
// to object to.
std::shared_ptr<AssetJob> generated(const JobsTest::AssetFolder& folder, const QVariantMap& changes)
{
    QVariantMap instructions{{"waveform", "sine"}, {"frequency", 1000.0}, {"level", -6.0},
                             {"sampleRate", 48000.0}, {"length", 0.1}, {"numberOfChannels", 1}};
    // Inserting a map replaces the values of keys already there: {"level", NaN} takes the place of
    // -6.0 and the other five entries stay.
    instructions.insert(changes);
    auto job = std::make_shared<GenerateOperation>();
    job->setAssetController(folder.controller);
    job->setInstructions(instructions);
    job->start();
    return job;
}

// One sentence: a capital (or an opening quote) first, one full stop, at
// the end, and no reason that starts a sentence of its own or gives a bare
// code.
void expectOneSentence(const QString& text)
{
    SCOPED_TRACE(text.toStdString());
    // The next check reads the first character, so an empty text must stop here. The assertion
    // leaves this function only, and the caller goes on.
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.at(0).isUpper() || text.at(0) == u'“');
    EXPECT_TRUE(text.endsWith(u'.'));
    // The closing full stop is cut off first, then a stop before a space or at the end counts as
    // another sentence. The dot in “Missing.wav” passes because a letter follows it, while a text
    // ending in two stops fails.
    EXPECT_FALSE(text.chopped(1).contains(QRegularExpression(QStringLiteral("\\.(\\s|$)"))));
    // Two letters are tested so that a reason may begin with an abbreviation in capitals: "because
    // The" fails, "because UTF-8" passes.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("because [A-Z][a-z]"))));
    EXPECT_FALSE(text.contains(QStringLiteral("(code")));
    EXPECT_FALSE(text.startsWith(u' '));
}

}  // namespace

TEST(JobErrorTexts, EachFailureReadsAsOneSentenceNamingWhatFailedAndWhy)
{
    QTemporaryDir dir;
    const QString latin1 = dir.filePath("Sheet.cue");
    // The byte E9 followed by a dot is not valid UTF-8, which is what this sheet has to fail on.
    ASSERT_TRUE(writeFile(latin1, QByteArray("FILE \"Caf\xe9.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n")));
    const QString garbage = dir.filePath("Garbage.au");
    // The length is given because the data holds zero bytes, and without it the array would end at
    // the first.
    ASSERT_TRUE(writeFile(garbage, QByteArray(".snd\0\0\0\x18\0\0\0\0\0\0\0\x63\0\0\xac\x44\0\0\0\x01", 24)));
    RenderTest::Package package;
    package.addLayer({RenderTest::sine(440, 0.5f)}, 48000, 1.0);

    struct Case {
        const char* name;
        std::function<QBLErrorRef()> run;
        QString text;  // empty: only its form is checked
    };
    // The lambdas capture by reference and run only in the loop below, so the directory, paths and
    // package they use must be declared before the list and outlive it.
    const std::vector<Case> cases = {
        {"missing file",
         [&] { return imported(JobsTest::AssetFolder(), QUrl::fromLocalFile(dir.filePath("Missing.wav")))->error(); },
         "The media file “Missing.wav” could not be imported because the file is not an audio or movie file that can be read."},
        {"cue sheet not UTF-8", [&] { return imported(JobsTest::AssetFolder(), QUrl::fromLocalFile(latin1))->error(); },
         "“Sheet.cue” could not be imported because the file is not UTF-8 text."},
        {"nothing to import", [&] { return imported(JobsTest::AssetFolder(), QUrl())->error(); },
         "The import could not be made because there is no file or asset to import."},
        {"unreadable file", [&] { return imported(JobsTest::AssetFolder(), QUrl::fromLocalFile(garbage))->error(); }, {}},
        {"level", [&] { return generated(JobsTest::AssetFolder(), {{"level", std::nan("")}})->error(); },
         "The audio could not be generated because the level must be a finite number of decibels."},
        {"channels", [&] { return generated(JobsTest::AssetFolder(), {{"numberOfChannels", 2000}})->error(); },
         "The audio could not be generated because the number of channels must be a whole number from 0 to 1024."},
        {"range",
         [&] {
             // The start of 1.5 lies after the end of 1.0, which breaks the second half of the
             // rule the message states.
             QVariantMap instructions = RenderTest::waveInstructions(48000, 24, false);
             instructions.insert({{"start", 1.5}, {"end", 1.0}});
             return RenderTest::render(package, instructions)->error();
         },
         "The workspace could not be rendered because the range must start at 0 or later and end after its start."},
        {"converter",
         [&] {
             QVariantMap instructions = RenderTest::waveInstructions(48000, 24, false);
             instructions.insert("converter", "Mystery SRC");
             return RenderTest::render(package, instructions)->error();
         },
         "The workspace could not be rendered with the converter “Mystery SRC” because the converter is not known."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QBLErrorRef error = c.run();
        // A case that gives no error ends the whole test, since the error is dereferenced next. A
        // wrong text only marks its case as failed and the loop goes on.
        ASSERT_TRUE(error);
        const QString text = error->localizedDescription();
        expectOneSentence(text);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(text, c.text);
        }
    }
}

// The render script from instructions: the exact text of the simplest
// render, the order and shape of the blocks, and that nothing a user or a
// stored setting supplies can end a string or add a command. Every text must
// compile against the application's dictionary.

#include "platform/scripting/Script.h"
#include "project/document/DocumentScripting.h"
#include "project/render/RenderScript.h"
#include "tests/project/document_commands/TextsApplication.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace CommandsTest;

namespace {

// The smallest format entry the tests use, and the starting point for most others. Tests add odd
// or extra keys to it through with().
QVariantMap aiff(int depth = 24)
{
    return {{"format", "AIFF"}, {"bitDepth", depth}};
}

// Instructions for a plain workspace render. The default of one AIFF format gives the script
// without try blocks, so a case that changes one key shows the effect of that key alone.
QVariantMap base(const QVariantList& formats = {aiff()})
{
    return {{"content", "workspace"}, {"formats", formats}, {"sampleRate", 48000}, {"name", "Mix"}};
}

// Lays `more` over a copy of `map`: equal keys take the new value and the rest stay. With
// {"content", "selection"} over base(), the formats, rate and name are unchanged.
QVariantMap with(QVariantMap map, const QVariantMap& more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// Compiles against the model's dictionary; the error's text when it fails.
QString compileError(const QString& text)
{
    // The document and application are made once and shared by all calls. The scripts are only
    // compiled, never run, so one test's text cannot change the document for the next.
    static DocumentPtr document = Document::document();
    static TextsApplication application(document);
    Script script(text, application.options());
    PlatformError error;
    // An empty string means success. On failure the script follows the error, so the test's
    // message shows what was being compiled.
    return script.compile(&error) ? QString() : error.debugDescription() + "\n" + text;
}

int count(const QString& text, const QString& what)
{
    // Narrowed to int to match the expected counts in the tables, which are plain ints.
    return int(text.count(what));
}

}  // namespace

COMMANDS_TEST_REGISTER_TEXTS_APPLICATION

TEST(RenderScript, TheSimplestRenderIsExactlyOneCommandInATimeoutBlock)
{
    const QString text = RenderScript::build(base());
    // Comparing the whole text pins down what the other tests only sample: name, then rate, then
    // depth, the rate with six decimals, and a timeout of 43200 seconds, which is twelve hours. A
    // single format gets no try block.
    EXPECT_EQ(text,
              "set aWorkspace to current workspace of front document\n"
              "with timeout of 43200 seconds\n"
              "set aRender to render aWorkspace as type AIFF name \"Mix\" sample rate 48000.000000 bit depth 24\n"
              "end timeout\n");
    EXPECT_EQ(compileError(text), QString());
}

TEST(RenderScript, ContentsFormatsAndOptionsGiveTheirPhrasesInOrder)
{
    const QVariantMap wave{{"format", "WAV"}, {"bitDepth", 16}, {"encoding", "PCM"}};
    // The auto blanking key is left out on purpose, as one case below expects "auto blanking
    // false" when it is missing.
    const QVariantMap dither{{"ditherType", "tellvane"}, {"ditherBitDepth", 16}, {"ditherShape", "optimal"}, {"ditherAmount", "low"}};
    // The flags are given here as 1 and 0, and the script has to write them as true and false. The
    // visibility "private" likewise becomes "private true".
    const QVariantMap soundCloud{{"sendToSoundCloud", true},          {"soundCloudOptionsVisibility", "private"},
                                 {"soundCloudOptionsAllowDownloads", 1}, {"soundCloudOptionsAllowStreaming", 0},
                                 {"soundCloudOptionsType", "demo"},     {"soundCloudOptionsLicense", "cc-by"}};
    // More than one render changes the shape of the script: each gets its own try block, a failure
    // is noted in failedText, and the error is raised after the last one. So one failed file does
    // not keep the others from being rendered. The case with tracks also puts the workspace's
    // title and track number back, on the error path too.
    const struct {
        const char* name;
        QVariantMap instructions;
        QStringList present;  // in this order
        QStringList absent;
    } cases[] = {
        {"two formats in tick order, each in its own try block", base({wave, aiff(16)}),
         {"set failedText to missing value\ntry\nwith timeout of 43200 seconds\n",
          "as type WAV name \"Mix\" sample rate 48000.000000 bit depth 16 with encoding PCM\nend timeout\n",
          "as type AIFF name \"Mix\" sample rate 48000.000000 bit depth 16\nend timeout\n"},
         {}},
        {"selection", with(base(), {{"content", "selection"}}),
         {" name \"Mix\" from selection range start of aWorkspace to selection range end of aWorkspace sample rate"},
         {"allLabels"}},
        {"regions", with(base(), {{"content", "regions"}}),
         {"repeat with aLabel in allLabels\nif type of aLabel is \"region\" and length of aLabel > 0 then\n",
          " name (name of aLabel) from (location of aLabel) to ((location of aLabel) + (length of aLabel)) sample rate",
          "end timeout\non error errorText number errorNumber\n", "end try\nend if\nend repeat\n"
          "if failedText is not missing value then\nerror failedText number failedNumber\nend if\n"},
         {"\"Mix\"", "originalTitle"}},
        {"tracks with SoundCloud", with(with(base(), soundCloud), {{"content", "tracks"}, {"name", ""}}),
         {"set originalTitle to title of aWorkspace\n", "set trackNumber to 1\ntry\n",
          "if type of aLabel is \"track\"", "set track number of aWorkspace to trackNumber\n",
          "send to soundcloud aRender title \"\" private true downloadable true streamable false track type \"demo\" license \"cc-by\"\n",
          "end if\nend repeat\nif failedText is not missing value then\nerror failedText number failedNumber\nend if\n"
          "on error errorText number errorNumber\nif originalTitle is not missing value then",
          "error errorText number errorNumber\nend try\nif originalTitle is not missing value then\n",
          "set track number of aWorkspace to \"\"\nend if\n"},
         {}},
        {"dither with auto blanking", with(with(base(), dither), {{"ditherAutoBlanking", true}}),
         {" dither type \"tellvane\" dither bit depth 16 shape \"optimal\" amount \"low\""
          " auto blanking true minimize peaks false silence harmonics false\n"},
         {" bits "}},
        {"dither without auto blanking", with(base(), dither),
         {" amount \"low\" auto blanking false minimize peaks false silence harmonics false\n"}, {}},
        {"tail on", with(base(), {{"retainTail", true}, {"maximumTailLength", 10}, {"minimumTailLevel", -80}}),
         {" sample rate 48000.000000 retain tail true maximum tail length 10.000000 minimum tail level -80.000000 bit depth 24"},
         {}},
        {"tail off", with(base(), {{"retainTail", false}, {"maximumTailLength", 10}, {"minimumTailLevel", -80}}), {}, {"tail"}},
        {"conversion", with(base(), {{"converter", "Tellvane SRC"}, {"srcQuality", 0.75}, {"filterType", "minimumPhase"}}),
         {" bit depth 24 using converter Tellvane SRC converter quality 0.750000 filter type \"minimumPhase\"\n"}, {}},
        {"save and Dropbox", with(base(), {{"saveToURL", QUrl::fromLocalFile("/tmp/a b/\"x\"")}, {"sendToDropbox", true}}),
         {"end timeout\nsave aRender in URL \"file:///tmp/a%20b/%22x%22\"\nsend to dropbox aRender\n"}, {}},
    };
    for (const auto& c : cases) {
        const QString text = RenderScript::build(c.instructions);
        // Each part is searched for from the end of the one before, so the parts must come in the
        // listed order and may not overlap. A missing part leaves the position alone, and the
        // later parts are still tested.
        qsizetype at = 0;
        for (const QString& part : c.present) {
            const qsizetype found = text.indexOf(part, at);
            EXPECT_GE(found, 0) << c.name << ": " << part.toStdString() << "\n" << text.toStdString();
            if (found >= 0)
                at = found + part.size();
        }
        // Unwanted parts are looked for in the whole text, whatever their place.
        for (const QString& part : c.absent)
            EXPECT_FALSE(text.contains(part)) << c.name << ": " << part.toStdString();
        // A text can hold every phrase and still be no valid script, so it has to compile as well.
        EXPECT_EQ(compileError(text), QString()) << c.name;
    }
}

TEST(RenderScript, NothingTypedOrStoredBecomesAnotherCommand)
{
    // The first quote would close a string, the next line would then be a command of its own, and
    // the last backslash would swallow the closing quote, if they were written out as they stand.
    const QString hostile = "a\"\nsend to dropbox aRender\n\"\\";
    const struct {
        const char* name;
        QVariantMap instructions;
        // Text is made harmless in two ways. In a name a quote becomes an apostrophe and a
        // backslash a slash, so the value ends in '/ before its closing quote. Other strings keep
        // their characters, with a backslash put before each quote and backslash. Line breaks stay
        // in both, inside the string.
        const char* expected;  // a part of the text
        // Counts the render commands. A format that is not in the enumeration is dropped and the
        // AIFF beside it still gives 1, while formats that are no list at all give 0 and leave
        // only the line that sets the workspace.
        int renders;
    } cases[] = {
        {"name", with(base(), {{"name", hostile}}), " name \"a'\nsend to dropbox aRender\n'/\" sample rate", 1},
        {"scheme", base({with(aiff(), {{"schemeExpression", hostile}})}),
         " scheme \"a\\\"\nsend to dropbox aRender\n\\\"\\\\\" name", 1},
        {"SoundCloud type", with(base(), {{"sendToSoundCloud", true}, {"soundCloudOptionsType", hostile}}),
         " track type \"a\\\"\nsend to dropbox aRender\n\\\"\\\\\" license \"\"\n", 1},
        {"format outside its enumeration", base({QVariantMap{{"format", "AIFF name \"x\""}, {"bitDepth", 16}}, aiff()}),
         "as type AIFF name \"Mix\"", 1},
        {"converter outside its enumeration", with(base(), {{"converter", "Tellvane SRC\ndelete aWorkspace"}}),
         " bit depth 24\nend timeout", 1},
        {"encoding of the wrong type", base({with(aiff(), {{"encoding", QVariantList{"PCM"}}})}), " bit depth 24\nend", 1},
        {"a depth that is text", base({with(aiff(), {{"bitDepth", "24 floating point true"}})}), "sample rate 48000.000000\n", 1},
        {"a rate that is not finite", with(base(), {{"sampleRate", qInf()}}), "name \"Mix\" bit depth 24", 1},
        {"formats not a list", with(base(), {{"formats", "AIFF"}}), "front document\n", 0},
    };
    for (const auto& c : cases) {
        const QString text = RenderScript::build(c.instructions);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.expected))) << c.name << "\n" << text.toStdString();
        // The count catches a value that slipped in a second render, and also one that made the
        // proper render disappear.
        EXPECT_EQ(count(text, "set aRender to render aWorkspace"), c.renders) << c.name;
        // Outside its string literals the text holds no command it was not meant to.
        QString code = text;
        // Removes each string literal, taking a backslash together with the character after it.
        // Without that, the \" inside the scheme would end the match early and its "send to
        // dropbox" would be counted as code.
        code.remove(QRegularExpression(R"("(?:[^"\\]|\\.)*")"));
        EXPECT_FALSE(code.contains("send to dropbox")) << c.name << "\n" << code.toStdString();
        EXPECT_FALSE(code.contains("delete")) << c.name;
        // Compiling also confirms that each string ends where the script means it to.
        EXPECT_EQ(compileError(text), QString()) << c.name;
    }
}

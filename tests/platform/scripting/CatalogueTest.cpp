// Every text family the application generates compiles and runs against the
// test model with the expected effect.

#include "TestModel.h"

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"

#include <gtest/gtest.h>

namespace {

// The model supplies the environment by pointer, so it must live until the script has run. With
// wrap off, the text has to bring its own tell block, as the last case does.
ScriptValue runText(TestModel& model, const QString& text, ScriptError* error, bool wrap = true)
{
    Script::Options options;
    options.environment = &model.environment;
    options.wrap = wrap;
    Script script(text, options);
    return script.execute(error);
}

QString str(const std::shared_ptr<TestObject>& o, const char* key) { return o->get(QString::fromLatin1(key)).toString(); }
// QVariant yields 0.0 for a value it can't convert, so a wrong key would look like a zero. The
// checks that use this helper compare with numbers other than 0.
double num(const std::shared_ptr<TestObject>& o, const char* key) { return o->get(QString::fromLatin1(key)).toDouble(); }

// One script with its starting state and its expected effect. The function for preparing may be
// null, but the check is called without a test and must be set. A fatal assertion in a check
// leaves that function alone, and the remaining cases still run.
struct Case {
    const char* name;
    QString text;
    std::function<void(TestModel&)> prepare;
    std::function<void(TestModel&, const ScriptValue&)> check;
    bool wrap = true;
};

// Joins with line breaks and adds none after the last line, so the last statement is also the end
// of the text.
QString lines(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* l : list)
        out << QString::fromUtf8(l);
    return out.join(QLatin1Char('\n'));
}

// The render sheet's text for content "tracks", one format with every phrase
// of the render command, and a second plain format.
QString renderSheetText()
{
    QString t;
    // The workspace's own title, artist, ISRC and track number are kept first, because the loop
    // overwrites them for each track. The end of the script puts them back.
    t += "set aWorkspace to current workspace of front document\n";
    t += "set originalTitle to title of aWorkspace\nset originalArtist to artist of aWorkspace\n"
         "set originalISRC to isrc of aWorkspace\nset originalTrackNumber to track number of aWorkspace\nset trackNumber to 1\n";
    // The labels of all layers and of the master layer are gathered before anything is rendered,
    // layers first. Markers and regions without length are then filtered out, so a track is a
    // region longer than 0.
    t += "set allLabels to {}\nrepeat with aLayer in every layer of aWorkspace\nrepeat with aLabel in every label of aLayer\n"
         "set the end of allLabels to aLabel\nend repeat\nend repeat\n"
         "repeat with aLabel in every label of master layer of aWorkspace\nset the end of allLabels to aLabel\nend repeat\n"
         "repeat with aLabel in allLabels\nif type of aLabel is \"region\" and length of aLabel > 0 then\n";
    // Each piece of metadata follows the same pattern: the label's own value if it has one, or
    // else the value the workspace had at the start.
    t += "set labelTitle to name of aLabel\nif labelTitle is not missing value then\nset title of aWorkspace to labelTitle\n"
         "else if originalTitle is not missing value then\nset title of aWorkspace to originalTitle\nend if\n";
    t += "set labelArtist to performer of aLabel\nif labelArtist is not missing value then\nset artist of aWorkspace to labelArtist\n"
         "else if originalArtist is not missing value then\nset artist of aWorkspace to originalArtist\nend if\n";
    t += "set labelISRC to isrc of aLabel\nif labelISRC is not missing value then\nset isrc of aWorkspace to labelISRC\n"
         "else if originalISRC is not missing value then\nset isrc of aWorkspace to originalISRC\nend if\n";
    // Numbers count from 1 and move on once per region, not once per format, so both files of one
    // region carry the same track number.
    t += "set track number of aWorkspace to trackNumber\nset trackNumber to trackNumber + 1\n";
    // The region's end is worked out as location plus length. With a location of 1 and a length of
    // 2 the render runs from 1 to 3, as the check expects. Quotes are escaped twice, once for C++
    // and once for the script.
    t += "with timeout of 43200 seconds\n"
         "set aRender to render aWorkspace as type Ogg Vorbis scheme \"%name% \\\"x\\\"\""
         " name (name of aLabel) from (location of aLabel) to ((location of aLabel) + (length of aLabel))"
         " sample rate 48000.000000 retain tail true maximum tail length 5.000000 minimum tail level -90.000000"
         " bit depth 24 floating point true include cue sheet true with encoding PCM bit rate 256 quality 0.500000"
         " variable bit rate true joint stereo true bit rate method variable target bit rate 192 lowpass filter 17.000000"
         " impulse bias 0.950000 minimum bit rate 32 maximum bit rate 320 mid side encoding adaptive QLP precision default"
         " order models estimate max order 8 include CD TEXT true md5 creation audioFileOnly"
         " using converter Apple High Quality converter quality 1.000000 filter steepness 2.000000 cutoff scaling 0.900000"
         " preringing 0.500000 dither type tellvane dither bit depth 16 shape high bits 16 amount normal"
         " auto blanking true minimize peaks false silence harmonics false filter type linear phase\n"
         "end timeout\n"
         "save aRender in URL \"file:///tmp/out%20\\\"dir\\\"\"\n"
         "send to dropbox aRender\n"
         "send to soundcloud aRender name \"\" private false downloadable true streamable true track type \"demo\" license \"cc-by\"\n";
    // The second format uses a handful of the phrases, which shows that the render command also
    // compiles with most of its parameters left out. It is not saved or sent.
    t += "with timeout of 43200 seconds\nset aRender to render aWorkspace as type AIFF name (name of aLabel) sample rate 44100.000000 bit depth 16\nend timeout\n";
    t += "end if\nend repeat\n";
    // Restores what was kept at the start. A value that was missing is set to empty text, and the
    // check at the end looks for exactly that.
    t += "if originalTitle is not missing value then\nset title of aWorkspace to originalTitle\nelse\nset title of aWorkspace to \"\"\nend if\n"
         "if originalArtist is not missing value then\nset artist of aWorkspace to originalArtist\nelse\nset artist of aWorkspace to \"\"\nend if\n"
         "if originalISRC is not missing value then\nset isrc of aWorkspace to originalISRC\nelse\nset isrc of aWorkspace to \"\"\nend if\n"
         "if originalTrackNumber is not missing value then\nset track number of aWorkspace to originalTrackNumber\nelse\n"
         "set track number of aWorkspace to \"\"\nend if\n";
    return t;
}

// Picks the logged calls whose term matches exactly, in the order they were made, so "import"
// doesn't also return "import raw". The log belongs to the class and not to one model, so the
// exact counts below need it to start empty for each case.
std::vector<TestCall> callsNamed(const QString& term)
{
    std::vector<TestCall> out;
    for (const auto& c : TestModel::calls())
        if (c.term == term)
            out.push_back(c);
    return out;
}

}  // namespace

TEST(ScriptCatalogue, EveryGeneratedTextRunsWithItsEffect)
{
    // The checks count on the model's starting state: one document with three assets and two
    // workspaces, the first of which has two layers. Scripts count from 1, while the helpers used
    // in the checks count from 0.
    const std::vector<Case> cases = {
        {"opened files, existing document",
         lines({"if number of documents = 0 then", "set aDocument to make new document", "else", "set aDocument to front document",
                "end if", "set theAssets to {}",
                "set end of theAssets to import into aDocument file POSIX file \"/tmp/a \\\"quoted\\\".wav\"",
                "set end of theAssets to import into aDocument file POSIX file \"/tmp/b.wav\"",
                "set theMergedAssets to smart merge theAssets", "repeat with anAsset in theMergedAssets",
                "set theNewLayer to add anAsset to current workspace of aDocument",
                "set current layer of current workspace of aDocument to theNewLayer", "end repeat"}),
         nullptr,
         [](TestModel& m, const ScriptValue&) {
             // Still one document, so the script took the branch that uses the front document and
             // made no new one.
             ASSERT_EQ(m.application->count("documents"), 1);
             auto doc = m.document();
             // Three assets were there and two were imported. The new ones are at index 3 and 4 in
             // the order of the script, so the merge left both in place.
             ASSERT_EQ(doc->count("assets"), 5);
             EXPECT_EQ(str(doc->at("assets", 3), "name"), "a \"quoted\".wav");
             EXPECT_EQ(str(doc->at("assets", 4), "name"), "b.wav");
             auto ws = m.workspace(0);
             ASSERT_EQ(ws->count("layers"), 4);
             EXPECT_EQ(str(ws->at("layers", 3), "name"), "b.wav");
             // Each turn of the loop makes its new layer the current one, so the layer of the last
             // file stays current.
             EXPECT_EQ(ws->get("currentLayer").value<ScriptableObjectPtr>(), ws->at("layers", 3));
             EXPECT_EQ(callsNamed("import").size(), 2u);
         }},
        {"opened files, no document",
         lines({"if number of documents = 0 then", "set aDocument to make new document", "else", "set aDocument to front document",
                "end if", "set theAssets to {}", "set end of theAssets to import into aDocument file POSIX file \"/tmp/c.aif\"",
                "set theMergedAssets to smart merge theAssets"}),
         [](TestModel& m) { m.application->removeScriptingObjectAt("documents", 0); },
         [](TestModel& m, const ScriptValue& result) {
             // The only document was removed before the run, so this one comes from the other
             // branch. It holds the imported file and nothing else.
             ASSERT_EQ(m.application->count("documents"), 1);
             ASSERT_EQ(m.document()->count("assets"), 1);
             EXPECT_EQ(str(m.document()->at("assets", 0), "name"), "c.aif");
             // The last statement is an assignment, and its value becomes the result of the
             // script: the merged list, with one entry for the one file.
             ASSERT_EQ(result.kind(), ScriptValue::Kind::List);
             EXPECT_EQ(result.listData()->size(), 1u);
         }},
        {"import, DDP and raw",
         lines({"set aDocument to front document", "set anAsset to import into aDocument file POSIX file \"/tmp/disc.ddp\"",
                "set anAsset to import raw into aDocument file POSIX file \"/tmp/raw.pcm\" bit depth 16 sample rate 44100 channels 2 "
                "byte offset 0 signed true floating point false big endian false"}),
         nullptr,
         [](TestModel& m, const ScriptValue&) {
             const auto raw = callsNamed("import raw");
             ASSERT_EQ(raw.size(), 1u);
             const QVariantMap& a = raw[0].arguments;
             // The names in the map are the keys of the parameters and not the words of the
             // script. "bit depth" arrives as bitDepth and "channels" as numberOfChannels.
             EXPECT_EQ(a.value("bitDepth"), QVariant(qint64(16)));
             EXPECT_EQ(a.value("sampleRate"), QVariant(44100.0));
             EXPECT_EQ(a.value("numberOfChannels"), QVariant(qint64(2)));
             EXPECT_EQ(a.value("byteOffset"), QVariant(qint64(0)));
             EXPECT_EQ(a.value("signed"), QVariant(true));
             EXPECT_EQ(a.value("floatingPoint"), QVariant(false));
             EXPECT_EQ(a.value("bigEndian"), QVariant(false));
             EXPECT_EQ(a.value("file"), QVariant(QUrl::fromLocalFile("/tmp/raw.pcm")));
             // The script used a variable. The receiver is logged as the object the variable stood
             // for, not as "front document".
             EXPECT_EQ(raw[0].receiver, "document 1");
             // The three assets at the start plus one from the DDP file and one from the raw file.
             EXPECT_EQ(m.document()->count("assets"), 5);
         }},
        {"label commands",
         lines({"make label with properties {type:\"marker\", name:\"Verse\", location: selection range start of current workspace of "
                "front document} at current layer of current workspace of front document",
                "make label with properties {type:\"marker\", name:\"M\", location:7.250000} at current layer of current workspace of front document",
                "make label with properties {type:\"region\", name:\"R\", location:2.500000, length:1.000000} at current layer of "
                "current workspace of front document"}),
         nullptr,
         [](TestModel& m, const ScriptValue& result) {
             auto layer = m.layer(0, 0);
             // Two labels were there, so the three new ones are at index 2 to 4, in the order of
             // the script.
             ASSERT_EQ(layer->count("labels"), 5);
             EXPECT_EQ(str(layer->at("labels", 2), "name"), "Verse");
             // The location was given as an expression about the workspace. It has to be worked
             // out while the record is built, and the selection starts at 1.0.
             EXPECT_EQ(num(layer->at("labels", 2), "location"), 1.0);
             EXPECT_EQ(num(layer->at("labels", 3), "location"), 7.25);
             EXPECT_EQ(str(layer->at("labels", 4), "type"), "region");
             EXPECT_EQ(num(layer->at("labels", 4), "length"), 1.0);
             // The result is a reference to the last label made, written from the label outwards
             // to the document.
             EXPECT_EQ(result.displayString(), "label 5 of layer 1 of workspace 1 of document 1");
         }},
        {"workspace flatten",
         lines({"set aWorkspace to workspace 2 of front document", "set flatAsset to flatten aWorkspace retain tail yes",
                "delete every layer of aWorkspace", "delete every effect of master layer of aWorkspace", "add flatAsset to aWorkspace"}),
         nullptr,
         [](TestModel& m, const ScriptValue&) {
             auto ws = m.workspace(1);
             // The flat asset is made while the layers still exist, then they are deleted and the
             // asset is added. One layer is left, and it bears the asset's name.
             ASSERT_EQ(ws->count("layers"), 1);
             EXPECT_EQ(str(ws->at("layers", 0), "name"), "Flat");
             // The master layer is a property and not one of the workspace's layers, so deleting
             // every layer leaves it in place. Its effects have to be removed by a statement of
             // their own.
             auto master = std::dynamic_pointer_cast<TestObject>(ws->get("masterLayer").value<ScriptableObjectPtr>());
             EXPECT_EQ(master->count("effects"), 0);
             const auto flatten = callsNamed("flatten");
             ASSERT_EQ(flatten.size(), 1u);
             // The script says yes, which reaches the command as the boolean true.
             EXPECT_EQ(flatten[0].arguments.value("retainTail"), QVariant(true));
             EXPECT_EQ(flatten[0].receiver, "workspace 2 of document 1");
         }},
        {"layer flatten",
         lines({"set aWorkspace to workspace 1 of front document", "set aLayer to layer 2 of aWorkspace",
                "set loc to location of aLayer", "set flatAsset to flatten aLayer retain tail yes", "delete every effect of aLayer",
                "delete every label of aLayer", "delete every channel of aLayer", "add flatAsset to aLayer at loc"}),
         nullptr,
         [](TestModel& m, const ScriptValue&) {
             // Layer 2 of workspace 1 in the script is index 1 of index 0 here.
             auto layer = m.layer(0, 1);
             EXPECT_EQ(layer->count("effects"), 0);
             EXPECT_EQ(layer->count("labels"), 0);
             EXPECT_EQ(layer->count("channels"), 0);
             EXPECT_EQ(str(layer, "name"), "Flat");
             // The location was read into a variable at the start and handed back with the flat
             // asset, so the layer stays at 10.
             EXPECT_EQ(num(layer, "location"), 10.0);
         }},
        {"effect flatten",
         lines({"set aLayer to layer 1 of workspace 1 of front document", "set anEffectIndex to 1",
                "set aFade to effect anEffectIndex of aLayer", "set anAutomation to automation 1 of aFade",
                "set aFadeStart to (location of anAutomation)",
                "set aFadeEnd to ((location of anAutomation) + (length of anAutomation))", "set flatAsset to flatten aFade",
                "delete effect 1 of aLayer", "set channelsList to every channel of aLayer", "repeat with aChannel in channelsList",
                "remove audio from aChannel from aFadeStart to aFadeEnd", "end repeat", "add flatAsset to aLayer at aFadeStart"}),
         nullptr,
         [](TestModel& m, const ScriptValue&) {
             const auto removes = callsNamed("remove audio from");
             // One call for each of the layer's two channels. The second has channel 2 as its
             // receiver, so the loop kept the order of the list.
             ASSERT_EQ(removes.size(), 2u);
             EXPECT_EQ(removes[1].receiver, "channel 2 of layer 1 of workspace 1 of document 1");
             EXPECT_EQ(removes[0].arguments.value("from"), QVariant(1.0));
             // The end is the location of the automation plus its length, 1.0 + 0.5. Both times
             // were stored as numbers before the effect was deleted, so they remain usable
             // afterwards.
             EXPECT_EQ(removes[0].arguments.value("to"), QVariant(1.5));
             EXPECT_EQ(m.layer(0, 0)->count("effects"), 0);
             EXPECT_EQ(num(m.layer(0, 0), "location"), 1.0);
             // The effect was addressed through a variable holding 1, and the call still names it
             // by its place in the layer, workspace and document.
             EXPECT_EQ(callsNamed("flatten")[0].receiver, "effect 1 of layer 1 of workspace 1 of document 1");
         }},
        {"make workspace",
         "make workspace with properties {name:" + appleScriptQuoted("Mix \"B\" \\ 2") + "} at front document", nullptr,
         [](TestModel& m, const ScriptValue& result) {
             ASSERT_EQ(m.document()->count("workspaces"), 3);
             // The name went through the quoting helper and the script's string parser and must
             // come out unchanged, with its quotes and its single backslash.
             EXPECT_EQ(str(m.workspace(2), "name"), "Mix \"B\" \\ 2");
             // The result is the new object itself and not a copy or a description of it.
             EXPECT_EQ(result.objectValue(), m.workspace(2));
         }},
        {"duplicate workspace",
         "duplicate current workspace of front document with properties {name:\"Copy\"} to front document", nullptr,
         [](TestModel& m, const ScriptValue&) {
             ASSERT_EQ(m.document()->count("workspaces"), 3);
             // The property given with the command replaces the copied name, while the end of the
             // selection, 5.0, shows that other properties were copied from the source.
             EXPECT_EQ(str(m.workspace(2), "name"), "Copy");
             EXPECT_EQ(num(m.workspace(2), "selectionRangeEnd"), 5.0);
         }},
        {"delete workspace with in",
         "delete workspace 2 in front document", nullptr,
         [](TestModel& m, const ScriptValue&) {
             // The text says "in front document" and not "of". Both must name the same workspace,
             // and of the two it is the first that remains.
             ASSERT_EQ(m.document()->count("workspaces"), 1);
             EXPECT_EQ(str(m.workspace(0), "name"), "Workspace 1");
         }},
        {"workspace settings",
         lines({"set name of current workspace of front document to \"New \\\\ name\"",
                "set number of channels of current workspace of front document to 2",
                "set ruler offset of current workspace of front document to 1.500000"}),
         nullptr,
         [](TestModel& m, const ScriptValue&) {
             // Four backslashes in the C++ text are two in the script and one in the resulting
             // name.
             EXPECT_EQ(str(m.workspace(0), "name"), "New \\ name");
             EXPECT_EQ(m.workspace(0)->get("numberOfChannels"), QVariant(qint64(2)));
             EXPECT_EQ(m.workspace(0)->get("rulerOffset"), QVariant(1.5));
         }},
        {"layers pane drop",
         "set aNewLayer to add asset 2 of front document to current workspace of front document at 3.500000", nullptr,
         [](TestModel& m, const ScriptValue& result) {
             // Two layers were there, so the new one is at index 2. It takes its name from the
             // asset and its location from the number after "at".
             ASSERT_EQ(m.workspace(0)->count("layers"), 3);
             EXPECT_EQ(str(m.layer(0, 2), "name"), "Asset 2");
             EXPECT_EQ(num(m.layer(0, 2), "location"), 3.5);
             EXPECT_TRUE(result.isObject()) << "the layer itself";
         }},
        {"layers arrange",
         lines({"set cursor to 0", "repeat with aLayer in every layer of current workspace of front document",
                "set cursor to cursor + (pre spacing of aLayer)", "set location of aLayer to cursor",
                "set cursor to cursor + (length of aLayer) + (post spacing of aLayer)", "end repeat"}),
         nullptr,
         [](TestModel& m, const ScriptValue& result) {
             // The cursor starts at 0, and the first layer's pre spacing of 1 puts it at 1. Its
             // length, its post spacing and the second layer's pre spacing add 13, which gives 14.
             EXPECT_EQ(num(m.layer(0, 0), "location"), 1.0);
             EXPECT_EQ(num(m.layer(0, 1), "location"), 14.0);
             // The last value given to the cursor is the result of the script. The second layer
             // starts at 14, and its length and post spacing add 12.
             EXPECT_EQ(result.realValue(), 26.0);
         }},
        {"delete assets, descending",
         lines({"delete asset 3 of front document", "delete asset 1 of front document"}), nullptr,
         [](TestModel& m, const ScriptValue&) {
             // Deleting number 3 first leaves the places of 1 and 2 alone. In the opposite order
             // the remaining assets would move up and number 3 would no longer exist.
             ASSERT_EQ(m.document()->count("assets"), 1);
             EXPECT_EQ(str(m.document()->at("assets", 0), "name"), "Asset 2");
         }},
        {"asset rename and flags",
         lines({"set name of asset 1 of front document to \"A \\\"q\\\" \\\\ b\"",
                "set include labels of asset 1 of front document to true",
                "set include properties of asset 2 of front document to false"}),
         nullptr,
         [](TestModel& m, const ScriptValue&) {
             auto a = m.document()->at("assets", 0);
             // The escaped quotes and the doubled backslash in the script become plain quotes and
             // one backslash in the name.
             EXPECT_EQ(str(a, "name"), "A \"q\" \\ b");
             EXPECT_EQ(a->get("includeLabels"), QVariant(true));
             EXPECT_EQ(m.document()->at("assets", 1)->get("includeProperties"), QVariant(false));
         }},
        {"generate",
         lines({"set aDocument to front document",
                "set anAsset to generate waveform \"Sine\" frequency 440.000000 level -6.000000 sample rate 44100.000000 channels 2 "
                "length 10.000000 to aDocument",
                "set theNewLayer to add anAsset to current workspace of aDocument"}),
         nullptr,
         [](TestModel& m, const ScriptValue&) {
             ASSERT_EQ(m.document()->count("assets"), 4);
             // The script asks for "Sine" and the asset is called "sine", so the waveform's name
             // comes from the model and not straight from the text.
             EXPECT_EQ(str(m.document()->at("assets", 3), "name"), "sine");
             EXPECT_EQ(str(m.layer(0, 2), "name"), "sine");
             const auto g = callsNamed("generate");
             ASSERT_EQ(g.size(), 1u);
             // The level is negative, so the minus sign has to be read as part of the parameter's
             // value although it follows the word "level".
             EXPECT_EQ(g[0].arguments.value("level"), QVariant(-6.0));
             EXPECT_EQ(g[0].arguments.value("numberOfChannels"), QVariant(qint64(2)));
         }},
        {"render sheet, tracks", renderSheetText(), nullptr,
         [](TestModel& m, const ScriptValue&) {
             const auto renders = callsNamed("render");
             ASSERT_EQ(renders.size(), 6u);  // three region labels, two formats each
             const QVariantMap& a = renders[0].arguments;
             // Counts the named parameters of the long render command. The map may also hold the
             // object rendered, under "direct", which is left out of the count.
             EXPECT_EQ(a.size() - int(a.contains("direct")), 43);
             // Words for a fixed choice arrive as the text the dictionary assigns to them. "Ogg
             // Vorbis" becomes "Ogg Vorbis Audio File", and "PCM" becomes "lpcm".
             EXPECT_EQ(a.value("format"), "Ogg Vorbis Audio File");
             EXPECT_EQ(a.value("schemeExpression"), "%name% \"x\"");
             EXPECT_EQ(a.value("name"), "Song 1");
             // These two come from expressions in brackets, worked out from the label before the
             // call: its location, 1.0, and its location plus length, 3.0.
             EXPECT_EQ(a.value("start"), QVariant(1.0));
             EXPECT_EQ(a.value("end"), QVariant(3.0));
             EXPECT_EQ(a.value("encoding"), "lpcm");
             EXPECT_EQ(a.value("method"), "variable");
             EXPECT_EQ(a.value("md5Method"), "audioFileOnly");
             EXPECT_EQ(a.value("converter"), "Apple High Quality");
             EXPECT_EQ(a.value("filterType"), "linear phase");
             EXPECT_EQ(a.value("includeCDTEXT"), QVariant(true));
             EXPECT_EQ(a.value("ditherBits"), QVariant(qint64(16)));
             EXPECT_EQ(a.value("minimumTailLevel"), QVariant(-90.0));
             // Formats alternate within each region, so the calls with even index are Ogg Vorbis
             // and those with odd index AIFF. Index 4 is therefore the first format of the third
             // region.
             EXPECT_EQ(renders[1].arguments.value("format"), "AIFF File");
             EXPECT_EQ(renders[4].arguments.value("name"), QVariant());  // the master region has no name
             // The script's string rules remove the backslashes before the quotes, but the percent
             // code in the address is left as it is.
             EXPECT_EQ(callsNamed("save")[0].arguments.value("URL"), "file:///tmp/out%20\"dir\"");
             // One for each region, because saving and sending follow the first format alone.
             EXPECT_EQ(callsNamed("send to dropbox").size(), 3u);
             EXPECT_EQ(callsNamed("send to soundcloud")[0].arguments.value("trackType"), "demo");
             EXPECT_EQ(m.workspace(0)->count("renders"), 6);
             // The saved metadata were missing: they come back as empty text.
             EXPECT_EQ(m.workspace(0)->get("title"), QVariant(QString()));
             EXPECT_EQ(m.workspace(0)->get("trackNumber"), QVariant(QString()));
         }},
        {"URL script with its own blocks",
         lines({"with timeout of 43200 seconds", "tell application \"Sonavel\"", "set name of front document to \"From URL\"", "end tell",
                "end timeout"}),
         nullptr, [](TestModel& m, const ScriptValue&) { EXPECT_EQ(str(m.document(), "name"), "From URL"); }, false},
    };
    // Cases run in order and a failing one doesn't stop the others. The trace adds the case's name
    // to any failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so what one script adds or deletes can't shift the counts
        // the next one expects.
        TestModel model;
        if (c.prepare)
            c.prepare(model);
        ScriptError error;
        const ScriptValue result = runText(model, c.text, &error, c.wrap);
        // On an error the message quotes up to 60 characters of the script from the place where it
        // failed. The position counts from the start of the wrapped text, so 27 characters are
        // taken off when wrapping is on, and the start is kept from going below 0.
        EXPECT_TRUE(error.isNull()) << error.number << " " << error.message.toStdString() << " at "
                                    << c.text.mid(std::max<qsizetype>(0, error.rangeStart - (c.wrap ? 27 : 0)), 60).toStdString();
        // After an error the model may be half changed, so the check is left out and the script's
        // own error remains the one reported.
        if (error.isNull())
            c.check(model, result);
    }
}

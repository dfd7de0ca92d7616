/*
 * Turns the merged instructions of the render sheet into AppleScript text; nothing is run here.
 * build() lays out the frame: preparation, an optional loop over labels, one block for each usable
 * format, then the closing lines in reverse order of opening. renderCommand() writes the command
 * that sets aRender, and destinationLines() the lines that save or send it. Terms checks values
 * against the scripting dictionary, and Phrase with add() drops a phrase whole, with a warning,
 * when one of its values cannot be used.
 */
#include "project/render/RenderScript.h"

#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptQuoting.h"
#include "project/document/DocumentScripting.h"
#include "project/render/RenderPane.h"

#include <QDebug>
#include <QUrl>

#include <optional>

namespace RenderScript {

QString quotedName(const QString& name)
{
    // Alters the name so that nothing in it needs escaping: Mix "A"\B becomes "Mix 'A'/B", with
    // the outer quotes included. A quote left in would end the literal early and break the script.
    QString text = name;
    text.replace(QLatin1Char('"'), QLatin1Char('\''));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

namespace {

using RenderValues::integer;
using RenderValues::number;

bool isSet(const QVariantMap& map, const char* key)
{
    return RenderValues::boolean(map.value(QLatin1String(key)));
}

bool isPresent(const QVariantMap& map, const char* key)
{
    // Asks whether there is a value at all, so 0 and false count as present, unlike in isSet().
    const QVariant v = map.value(QLatin1String(key));
    return v.isValid() && !v.isNull();
}

QString truth(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The text of a value of the render command's parameter `term`: a bare
// enumerator when the parameter's type is an enumeration that has it,
// quoted text for a text parameter, none otherwise.
class Terms {
public:
    // Keeps a plain pointer, so the dictionary has to outlive this object. With no dictionary, or
    // none that knows the render command, value() returns none for each term.
    explicit Terms(const ScriptDictionary* dictionary) : m_dictionary(dictionary)
    {
        if (m_dictionary)
            m_render = m_dictionary->command(QStringLiteral("render"));
    }

    std::optional<QString> value(const QString& term, const QVariant& value) const
    {
        const QString text = RenderValues::string(value);
        // A parameter can be found just through m_render, which exists just when the dictionary
        // does, so the dictionary needs no null check further down.
        const ScriptParameterDef* parameter = m_render ? m_render->parameter(term) : nullptr;
        if (!parameter) {
            qWarning() << "Render script: the dictionary has no render parameter" << term;
            return std::nullopt;
        }
        if (const ScriptEnumerationDef* enumeration = m_dictionary->enumeration(parameter->type)) {
            // Case is ignored in the comparison, but the dictionary's own spelling is returned.
            // The result goes into the script without quotes, so it must be a word the dictionary
            // defines and not the caller's text.
            for (const auto& [enumerator, code] : enumeration->enumerators)
                if (!text.isEmpty() && enumerator.compare(text, Qt::CaseInsensitive) == 0)
                    return enumerator;
            qWarning() << "Render script: leaving out" << term << "with" << value << "(not in its enumeration)";
            return std::nullopt;
        }
        // A number or other type is not turned into text here; it is left out with a warning.
        if (parameter->type == QLatin1String("text") && value.typeId() == QMetaType::QString)
            return appleScriptQuoted(text);
        qWarning() << "Render script: leaving out" << term << "with" << value;
        return std::nullopt;
    }

private:
    const ScriptDictionary* m_dictionary = nullptr;
    const ScriptCommandDef* m_render = nullptr;
};

std::optional<QString> real(const QVariant& value)
{
    const auto n = number(value);
    // There are two ways to get none: the value is not a number, or appleScriptNumber() has no
    // text for it.
    return n ? appleScriptNumber(*n) : std::nullopt;
}

std::optional<QString> whole(const QVariant& value)
{
    const auto n = integer(value);
    return n ? std::optional<QString>(QString::number(*n)) : std::nullopt;
}

// Joins the parts of one phrase, or none when any part is missing.
struct Phrase {
    QString text;
    // Once false it stays false, while text may already hold the first half of the phrase. Read
    // text after checking this, as add() does.
    bool complete = true;
    Phrase& operator<<(const QString& literal)
    {
        text += literal;
        return *this;
    }
    // Values have to arrive here as the optional itself. Unwrapped to a QString, one would take
    // the overload for literals and its absence would go unnoticed.
    Phrase& operator<<(const std::optional<QString>& value)
    {
        if (value)
            text += *value;
        else
            complete = false;
        return *this;
    }
};

void add(QString& line, const Phrase& phrase, const char* what)
{
    // A label without its value, such as "bit depth" followed by nothing, would keep the whole
    // script from compiling. Losing one option is the smaller harm.
    if (phrase.complete)
        line += phrase.text;
    else
        qWarning() << "Render script: leaving out the" << what << "phrase (a value is missing or not usable)";
}

// The map in holds what all formats share, entry what belongs to this one. Each phrase starts with
// a space and the result is a single line without a newline. Name Mix, content workspace and a bit
// depth of 24 put name "Mix" and bit depth 24 after the type.
QString renderCommand(const QVariantMap& in, const QVariantMap& entry, const QString& format, const Terms& terms)
{
    const QString content = RenderValues::string(in.value(QStringLiteral("content")));
    const QString name = quotedName(RenderValues::string(in.value(QStringLiteral("name"))));
    // The format goes in bare, so the caller has to pass a term already checked by Terms. The
    // variable aRender is what destinationLines() refers to.
    QString line = QStringLiteral("set aRender to render aWorkspace as type ") + format;
    if (isPresent(entry, "schemeExpression"))
        add(line, Phrase() << QStringLiteral(" scheme ") << terms.value(QStringLiteral("scheme"), entry.value("schemeExpression")),
            "scheme");
    // For regions and tracks the name and range come from aLabel, which exists just inside the
    // loop that build() opens for these two kinds; the name setting is not used in the command
    // then.
    if (content == QLatin1String("workspace"))
        line += QStringLiteral(" name ") + name;
    else if (content == QLatin1String("selection"))
        line += QStringLiteral(" name ") + name
                + QStringLiteral(" from selection range start of aWorkspace to selection range end of aWorkspace");
    else if (content == QLatin1String("regions") || content == QLatin1String("tracks"))
        line += QStringLiteral(" name (name of aLabel) from (location of aLabel) to ((location of aLabel) + (length of aLabel))");
    {
        // A missing rate is written as 0, while one that is present but not a number drops the
        // phrase.
        const QVariant rate = in.value(QStringLiteral("sampleRate"));
        add(line, Phrase() << QStringLiteral(" sample rate ") << real(rate.isValid() ? rate : QVariant(0.0)), "sample rate");
    }
    // The switch and its two limits form one phrase, so the tail is not retained without both
    // limits.
    if (isSet(in, "retainTail"))
        add(line,
            Phrase() << QStringLiteral(" retain tail true maximum tail length ") << real(in.value("maximumTailLength"))
                     << QStringLiteral(" minimum tail level ") << real(in.value("minimumTailLevel")),
            "tail");
    if (isPresent(entry, "bitDepth"))
        add(line, Phrase() << QStringLiteral(" bit depth ") << whole(entry.value("bitDepth")), "bit depth");
    // Written just when true; otherwise the parameter is left to the command's default. The
    // switches below follow the same pattern.
    if (isSet(entry, "isFloatingPoint"))
        line += QStringLiteral(" floating point true");
    if (isSet(entry, "includeCueSheet"))
        line += QStringLiteral(" include cue sheet true");
    if (isPresent(entry, "encoding"))
        add(line, Phrase() << QStringLiteral(" with encoding ") << terms.value(QStringLiteral("with encoding"), entry.value("encoding")),
            "encoding");
    if (isPresent(entry, "bitrate"))
        add(line, Phrase() << QStringLiteral(" bit rate ") << whole(entry.value("bitrate")), "bit rate");
    if (isPresent(entry, "quality"))
        add(line, Phrase() << QStringLiteral(" quality ") << real(entry.value("quality")), "quality");
    if (isSet(entry, "vbr"))
        line += QStringLiteral(" variable bit rate true");
    if (isSet(entry, "jointStereo"))
        line += QStringLiteral(" joint stereo true");
    // The method and its three numbers go in together or not at all.
    if (isPresent(entry, "method")) {
        add(line,
            Phrase() << QStringLiteral(" bit rate method ") << terms.value(QStringLiteral("bit rate method"), entry.value("method"))
                     << QStringLiteral(" target bit rate ") << whole(entry.value("targetBitRate"))
                     << QStringLiteral(" lowpass filter ") << real(entry.value("lowpassFilter"))
                     << QStringLiteral(" impulse bias ") << real(entry.value("impulseBias")),
            "bit rate method");
        // The limits are a phrase of their own, so an unusable limit costs the two limits but not
        // the method and target rate above.
        if (RenderValues::string(entry.value("method")) == QLatin1String("variable"))
            add(line,
                Phrase() << QStringLiteral(" minimum bit rate ") << whole(entry.value("minimumBitRate"))
                         << QStringLiteral(" maximum bit rate ") << whole(entry.value("maximumBitRate")),
                "variable bit rate");
    }
    // All four settings depend on one key being present, and one unusable value among them drops
    // all four.
    if (isPresent(entry, "midSideEncoding"))
        add(line,
            Phrase() << QStringLiteral(" mid side encoding ") << terms.value(QStringLiteral("mid side encoding"), entry.value("midSideEncoding"))
                     << QStringLiteral(" QLP precision ") << terms.value(QStringLiteral("QLP precision"), entry.value("qlpPrecision"))
                     << QStringLiteral(" order models ") << terms.value(QStringLiteral("order models"), entry.value("orderModels"))
                     << QStringLiteral(" max order ") << whole(entry.value("maxOrder")),
            "FLAC");
    if (isSet(entry, "includeCDText"))
        line += QStringLiteral(" include CD TEXT true");
    if (isPresent(entry, "md5Method"))
        add(line, Phrase() << QStringLiteral(" md5 creation ") << terms.value(QStringLiteral("md5 creation"), entry.value("md5Method")),
            "md5");
    // Taken from the shared map, so each format gets the same converter. The rate pane leaves
    // these keys out when no layer needs conversion.
    if (isPresent(in, "converter"))
        add(line, Phrase() << QStringLiteral(" using converter ") << terms.value(QStringLiteral("using converter"), in.value("converter")),
            "converter");
    if (isPresent(in, "srcQuality"))
        add(line, Phrase() << QStringLiteral(" converter quality ") << real(in.value("srcQuality")), "converter quality");
    // The steepness decides whether the phrase is tried; cutoff scaling and preringing then have
    // to be there as well.
    if (isPresent(in, "filterSteepness"))
        add(line,
            Phrase() << QStringLiteral(" filter steepness ") << real(in.value("filterSteepness"))
                     << QStringLiteral(" cutoff scaling ") << real(in.value("cutoffScaling"))
                     << QStringLiteral(" preringing ") << real(in.value("preringing")),
            "filter");
    if (isPresent(in, "ditherType")) {
        add(line,
            Phrase() << QStringLiteral(" dither type ") << terms.value(QStringLiteral("dither type"), in.value("ditherType"))
                     << QStringLiteral(" dither bit depth ") << whole(in.value("ditherBitDepth"))
                     << QStringLiteral(" shape ") << terms.value(QStringLiteral("shape"), in.value("ditherShape")),
            "dither");
        // Bits and amount are separate phrases because each may be absent without affecting the
        // rest of the dither settings.
        if (isPresent(in, "ditherBits"))
            add(line, Phrase() << QStringLiteral(" bits ") << whole(in.value("ditherBits")), "dither bits");
        if (isPresent(in, "ditherAmount"))
            add(line, Phrase() << QStringLiteral(" amount ") << terms.value(QStringLiteral("amount"), in.value("ditherAmount")),
                "dither amount");
        // Unlike the format's switches, these are written out as true or false, so a switch that
        // is off is stated and not left to a default.
        line += QStringLiteral(" auto blanking ") + truth(isSet(in, "ditherAutoBlanking")) + QStringLiteral(" minimize peaks ")
                + truth(isSet(in, "ditherMinimizePeaks")) + QStringLiteral(" silence harmonics ")
                + truth(isSet(in, "ditherSilenceHarmonics"));
    }
    if (isPresent(in, "filterType"))
        add(line, Phrase() << QStringLiteral(" filter type ") << terms.value(QStringLiteral("filter type"), in.value("filterType")),
            "filter type");
    return line;
}

QString destinationLines(const QVariantMap& in)
{
    QString text;
    // Each part adds complete lines ending in a newline, so the caller can append the result
    // directly. With no destination chosen the text is empty.
    if (isPresent(in, "saveToURL")) {
        const QVariant value = in.value(QStringLiteral("saveToURL"));
        // The destination may come as a URL or as text. An empty or invalid one drops the save
        // line and leaves the render itself in the script.
        const QUrl url = value.typeId() == QMetaType::QUrl ? value.toUrl() : QUrl(RenderValues::string(value));
        // Full encoding leaves no spaces or other special characters in the URL: a file called My
        // Mix is written as My%20Mix.
        if (url.isValid() && !url.isEmpty())
            text += QStringLiteral("save aRender in URL ") + appleScriptQuoted(url.toString(QUrl::FullyEncoded)) + QLatin1Char('\n');
        else
            qWarning() << "Render script: leaving out the save line for" << value;
    }
    if (isSet(in, "sendToDropbox"))
        text += QStringLiteral("send to dropbox aRender\n");
    // The upload is private just when the visibility is exactly "private"; another value, or none,
    // writes private false.
    if (isSet(in, "sendToSoundCloud")) {
        // The dictionary's SoundCloud command takes the name as its "title".
        text += QStringLiteral("send to soundcloud aRender title ")
                + quotedName(RenderValues::string(in.value(QStringLiteral("name"))))
                + QStringLiteral(" private ")
                + truth(RenderValues::string(in.value(QStringLiteral("soundCloudOptionsVisibility"))) == QLatin1String("private"))
                + QStringLiteral(" downloadable ") + truth(isSet(in, "soundCloudOptionsAllowDownloads"))
                + QStringLiteral(" streamable ") + truth(isSet(in, "soundCloudOptionsAllowStreaming"))
                + QStringLiteral(" track type ") + appleScriptQuoted(RenderValues::string(in.value(QStringLiteral("soundCloudOptionsType"))))
                + QStringLiteral(" license ") + appleScriptQuoted(RenderValues::string(in.value(QStringLiteral("soundCloudOptionsLicense"))))
                + QLatin1Char('\n');
    }
    return text;
}

// Puts back the four workspace fields that the track loop overwrites, using the variables build()
// saves beforehand. A field that had no value is set to empty text. Each line ends in a newline
// because script text follows it directly.
const char* const RestoreLines =
    "if originalTitle is not missing value then\nset title of aWorkspace to originalTitle\nelse\nset title of aWorkspace to \"\"\nend if\n"
    "if originalArtist is not missing value then\nset artist of aWorkspace to originalArtist\nelse\nset artist of aWorkspace to \"\"\nend if\n"
    "if originalISRC is not missing value then\nset isrc of aWorkspace to originalISRC\nelse\nset isrc of aWorkspace to \"\"\nend if\n"
    "if originalTrackNumber is not missing value then\nset track number of aWorkspace to originalTrackNumber\nelse\nset track number of aWorkspace to \"\"\nend if\n";

}  // namespace

QString build(const QVariantMap& in, const ScriptDictionary* dictionary)
{
    // Terms holds a plain pointer, so this shared pointer keeps the default dictionary alive until
    // the text is finished.
    std::shared_ptr<const ScriptDictionary> shared;
    if (!dictionary) {
        shared = DocumentScripting::dictionary();
        dictionary = shared.get();
    }
    const Terms terms(dictionary);
    const QString content = RenderValues::string(in.value(QStringLiteral("content")));
    // Regions and tracks share the loop over labels; tracks also change the workspace's metadata,
    // which needs the saving and restoring below.
    const bool labels = content == QLatin1String("regions") || content == QLatin1String("tracks");
    const bool tracks = content == QLatin1String("tracks");

    const QVariant formats = in.value(QStringLiteral("formats"));
    // Anything but a list counts as no formats. The script then still has its frame but renders
    // nothing.
    const QVariantList entries = formats.typeId() == QMetaType::QVariantList ? formats.toList() : QVariantList();
    // With more than one render to run, each runs in a try block of its
    // own: one that fails must not keep the others from running. The first
    // failure is raised again at the end, so the script still ends in it.
    const bool queued = labels || entries.size() > 1;

    QString text = QStringLiteral("set aWorkspace to current workspace of front document\n");
    // Set before any loop, because the closing check reads it even when nothing failed. The
    // missing value means no failure so far.
    if (queued)
        text += QStringLiteral("set failedText to missing value\n");
    // The originals are saved before the try, so its error handler can count on them. Numbering
    // starts at 1 and counts the tracks that pass the filter below, not their place among all
    // labels.
    if (tracks)
        text += QStringLiteral("set originalTitle to title of aWorkspace\n"
                               "set originalArtist to artist of aWorkspace\n"
                               "set originalISRC to isrc of aWorkspace\n"
                               "set originalTrackNumber to track number of aWorkspace\n"
                               "set trackNumber to 1\n"
                               // A failed render must not leave the last track's metadata behind.
                               "try\n");
    // Labels of all layers and then of the master layer go into one list, so the loop body is
    // written once. Dropping the last letter turns "regions" into "region" and "tracks" into
    // "track", the label types compared with. Labels of length 0 are passed over, as they have no
    // range to render.
    if (labels)
        text += QStringLiteral("set allLabels to {}\n"
                               "repeat with aLayer in every layer of aWorkspace\n"
                               "repeat with aLabel in every label of aLayer\n"
                               "set the end of allLabels to aLabel\n"
                               "end repeat\n"
                               "end repeat\n"
                               "repeat with aLabel in every label of master layer of aWorkspace\n"
                               "set the end of allLabels to aLabel\n"
                               "end repeat\n"
                               "repeat with aLabel in allLabels\n"
                               "if type of aLabel is \"")
                + content.chopped(1) + QStringLiteral("\" and length of aLabel > 0 then\n");
    // The label's own value wins; otherwise the saved original, where there is one, is put back,
    // as the track before may have replaced it. The number goes up once for each track, ahead of
    // the renders, so all formats of a track share it and a failed render still uses it up.
    if (tracks)
        text += QStringLiteral(
            "set labelTitle to name of aLabel\nif labelTitle is not missing value then\nset title of aWorkspace to labelTitle\n"
            "else if originalTitle is not missing value then\nset title of aWorkspace to originalTitle\nend if\n"
            "set labelArtist to performer of aLabel\nif labelArtist is not missing value then\nset artist of aWorkspace to labelArtist\n"
            "else if originalArtist is not missing value then\nset artist of aWorkspace to originalArtist\nend if\n"
            "set labelISRC to isrc of aLabel\nif labelISRC is not missing value then\nset isrc of aWorkspace to labelISRC\n"
            "else if originalISRC is not missing value then\nset isrc of aWorkspace to originalISRC\nend if\n"
            "set track number of aWorkspace to trackNumber\nset trackNumber to trackNumber + 1\n");

    for (const QVariant& value : entries) {
        // One unusable entry is skipped with a warning and the remaining formats are still
        // written.
        if (value.typeId() != QMetaType::QVariantMap) {
            qWarning() << "Render script: leaving out a format entry that is not a dictionary:" << value;
            continue;
        }
        const QVariantMap entry = value.toMap();
        // The type is required by the command, so an entry whose format the dictionary does not
        // know is left out whole, not just its phrase.
        const auto format = terms.value(QStringLiteral("as type"), entry.value(QStringLiteral("format")));
        if (!format) {
            qWarning() << "Render script: leaving out the format" << entry.value(QStringLiteral("format"));
            continue;
        }
        // 43200 seconds are 12 hours. AppleScript otherwise gives up waiting for a reply after two
        // minutes, which a long render would exceed. Saving and sending come after the timeout
        // block but stay in the same block of text, so they share its try.
        const QString block = QStringLiteral("with timeout of 43200 seconds\n") + renderCommand(in, entry, *format, terms)
                              + QStringLiteral("\nend timeout\n") + destinationLines(in);
        // The test for a missing value keeps the first error: if the second and third of three
        // formats fail, the second one's error is reported after the third has run. A single
        // render needs no wrapping, as its error ends the script anyway.
        if (queued)
            text += QStringLiteral("try\n") + block
                    + QStringLiteral("on error errorText number errorNumber\n"
                                     "if failedText is missing value then\n"
                                     "set failedText to errorText\n"
                                     "set failedNumber to errorNumber\n"
                                     "end if\n"
                                     "end try\n");
        else
            text += block;
    }

    // Closes the type filter and the label loop opened above, so it depends on the same condition.
    if (labels)
        text += QStringLiteral("end if\nend repeat\n");
    // Stands after the loop, so all renders have had their turn. For tracks it is still inside the
    // outer try, so the error raised here passes through the handler that restores the metadata.
    if (queued)
        text += QStringLiteral("if failedText is not missing value then\nerror failedText number failedNumber\nend if\n");
    // The originals are put back on both paths: in the handler before the error is raised again,
    // and after the try when nothing failed. Raising it again lets whoever runs the script see the
    // failure.
    if (tracks)
        text += QStringLiteral("on error errorText number errorNumber\n") + QLatin1String(RestoreLines)
                + QStringLiteral("error errorText number errorNumber\nend try\n") + QLatin1String(RestoreLines);
    return text;
}

}  // namespace RenderScript

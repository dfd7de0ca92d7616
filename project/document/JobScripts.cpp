/*
 * Builds the AppleScript text for imports and flattens, and hands such text to the script engine.
 * The builders only return text; nothing happens until it reaches `run`, which does not wait for
 * the script. The fragments share script variables by name, so the lines that set `aDocument`,
 * `anAsset` or `aLayer` must come before those that read them. The flatten texts all render before
 * they delete, because the render needs the effects and audio that the later lines remove.
 */
#include "project/document/JobScripts.h"

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"

#include <QLocale>

#include <cmath>

namespace {

const QString lf = QStringLiteral("\n");

QString posixFile(const QUrl& url)
{
    return QStringLiteral("file POSIX file ") + appleScriptQuoted(url.toLocalFile());
}

// These lines read `aDocument` and `anAsset`, so the text before them must have set both. In
// `importFiles` the repeat loop supplies `anAsset`; elsewhere the import line does.
QString newLayerLines()
{
    return QStringLiteral("set theNewLayer to add anAsset to current workspace of aDocument\n"
                          "set current layer of current workspace of aDocument to theNewLayer\n");
}

// The plain text of a number: integers as integers, other values in their
// shortest form, in the C locale.
std::optional<QString> plainNumber(const QVariant& value)
{
    // A missing instruction arrives as an invalid value and falls to the default case, as do
    // strings and booleans, so none of them is turned into a 0.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QString::number(value.toLongLong());
    // Kept apart from the signed types: a value above the signed 64-bit maximum would turn
    // negative through toLongLong.
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        // A whole number held as a double loses its fraction: 48000.0 is written as 48000, while
        // 0.5 stays 0.5.
        return QLocale::c().toString(d, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return std::nullopt;
    }
}

// Only a value of boolean type that is true gives "true"; an integer 1 or a missing value gives
// "false".
QString boolean(const QVariant& value)
{
    return value.typeId() == QMetaType::Bool && value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

namespace JobScripts {

QString importFiles(const QList<QUrl>& files, bool addNewAssetToNewLayer)
{
    QString text = QStringLiteral("set aDocument to front document\nset theAssets to {}\n");
    for (const QUrl& url : files)
        text += QStringLiteral("set end of theAssets to import into aDocument ") + posixFile(url) + lf;
    // The merge runs once, after the last import, so it sees the files together. The layers are
    // then made from the merged assets, not one for each file.
    text += QStringLiteral("set theMergedAssets to smart merge theAssets\n");
    if (addNewAssetToNewLayer)
        text += QStringLiteral("repeat with anAsset in theMergedAssets\n") + newLayerLines() + QStringLiteral("end repeat\n");
    return text;
}

QString importDDP(const QList<QUrl>& folders, bool addNewAssetToNewLayer)
{
    QString text = QStringLiteral("set aDocument to front document\n");
    // No list and no merge here, unlike `importFiles`: `anAsset` is reused on each pass, so its
    // layer lines must follow its import directly.
    for (const QUrl& url : folders) {
        text += QStringLiteral("set anAsset to import into aDocument ") + posixFile(url) + lf;
        if (addNewAssetToNewLayer)
            text += newLayerLines();
    }
    return text;
}

std::optional<QString> importRaw(const QList<QUrl>& files, const QVariantMap& instructions, bool addNewAssetToNewLayer)
{
    QString numbers;
    // The order of the pairs is the order in the text, for example " bit depth 24 sample rate
    // 48000 channels 2 byte offset 0".
    for (const auto& [label, key] : {std::pair{" bit depth ", "bitDepth"}, {" sample rate ", "sampleRate"},
                                     {" channels ", "numberOfChannels"}, {" byte offset ", "offset"}}) {
        // One unusable number gives up the whole import, before any script text is built.
        const auto number = plainNumber(instructions.value(QLatin1String(key)));
        if (!number)
            return std::nullopt;
        numbers += QLatin1String(label) + *number;
    }
    numbers += QStringLiteral(" signed ") + boolean(instructions.value(QStringLiteral("isSigned")));
    numbers += QStringLiteral(" floating point ") + boolean(instructions.value(QStringLiteral("isFloatingPoint")));
    const QVariant endian = instructions.value(QStringLiteral("endian"));
    // Comparing the text lets an integer 2 and a double 2.0 both count as big endian. A missing
    // value has no text, compares unequal and is written as "false".
    const bool big = plainNumber(endian) == QStringLiteral("2");
    numbers += QStringLiteral(" big endian ") + (big ? QStringLiteral("true") : QStringLiteral("false"));

    QString text = QStringLiteral("set aDocument to front document\n");
    for (const QUrl& url : files) {
        text += QStringLiteral("set anAsset to import raw into aDocument ") + posixFile(url) + numbers + lf;
        if (addNewAssetToNewLayer)
            text += newLayerLines();
    }
    return text;
}

QString flattenWorkspace(qsizetype workspaceNumber)
{
    // The flattened asset is added last, after the old layers and the master layer's effects are
    // gone; otherwise "delete every layer" would take it too, or the effects would be applied to
    // it a second time.
    return QStringLiteral("set aWorkspace to workspace %1 of front document\n"
                          "set flatAsset to flatten aWorkspace retain tail yes\n"
                          "delete every layer of aWorkspace\n"
                          "delete every effect of master layer of aWorkspace\n"
                          "add flatAsset to aWorkspace\n")
        .arg(workspaceNumber);
}

QString flattenLayer(qsizetype workspaceNumber, qsizetype layerNumber)
{
    // The layer's location is read before its channels are deleted, so that the new audio can be
    // put back where the old audio began.
    return QStringLiteral("set aWorkspace to workspace %1 of front document\n"
                          "set aLayer to layer %2 of aWorkspace\n"
                          "set loc to location of aLayer\n"
                          "set flatAsset to flatten aLayer retain tail yes\n"
                          "delete every effect of aLayer\n"
                          "delete every label of aLayer\n"
                          "delete every channel of aLayer\n"
                          "add flatAsset to aLayer at loc\n")
        .arg(workspaceNumber)
        .arg(layerNumber);
}

QString flattenEffect(qsizetype workspaceNumber, qsizetype layerNumber, qsizetype effectNumber, bool overCurve)
{
    // The placeholders take the layer first and the workspace second, the reverse of the parameter
    // order.
    QString text = QStringLiteral("set aLayer to layer %1 of workspace %2 of front document\n"
                                  "set anEffectIndex to %3\n")
                       .arg(layerNumber)
                       .arg(workspaceNumber)
                       .arg(effectNumber);
    // The rendered audio holds the sound of every effect up to this one.
    const QString deleteBaked = QStringLiteral("repeat anEffectIndex times\n"
                                               "delete effect 1 of aLayer\n"
                                               "end repeat\n");
    // Deleting effect 1 as often as the index says removes the effects from the front: with index
    // 3, effects 1, 2 and 3 go and the former effect 4 becomes the first. Flattening and reading
    // the fade's range must come before this, since the fade is among those deleted. The curve
    // branch then replaces the audio of that range alone, where the other branch replaces the
    // layer's channels entirely.
    if (overCurve)
        return text + QStringLiteral("set aFade to effect anEffectIndex of aLayer\n"
                                     "set anAutomation to automation 1 of aFade\n"
                                     "set aFadeStart to (location of anAutomation)\n"
                                     "set aFadeEnd to ((location of anAutomation) + (length of anAutomation))\n"
                                     "set flatAsset to flatten aFade\n") +
               deleteBaked +
               QStringLiteral("set channelsList to every channel of aLayer\n"
                              "repeat with aChannel in channelsList\n"
                              "remove audio from aChannel from aFadeStart to aFadeEnd\n"
                              "end repeat\n"
                              "add flatAsset to aLayer at aFadeStart\n");
    // The flattened audio starts at the layer's location, so it goes back there.
    return text + QStringLiteral("set anEffect to effect anEffectIndex of aLayer\n"
                                 "set loc to location of aLayer\n"
                                 "set flatAsset to flatten anEffect\n") +
           deleteBaked + QStringLiteral("delete every channel of aLayer\n"
                                        "add flatAsset to aLayer at loc\n");
}

void run(const QString& text)
{
    Script::Options options;
    options.defaultTimeout = Timeout;
    // Text that yields no script is dropped without a report to the caller.
    if (const auto script = Script::scriptWithSource(text, options))
        script->executeAsynchronously();
}

}  // namespace JobScripts

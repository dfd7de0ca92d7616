#pragma once
// The script texts that start imports and flattens. The interface's
// commands run them instead of starting jobs themselves, so every import
// can be recorded and repeated. Paths go through appleScriptQuoted; numbers
// are written as their shortest C-locale text.

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace JobScripts {

// Seconds a generated script may wait for its jobs.
constexpr double Timeout = 43200;

QString importFiles(const QList<QUrl>& files, bool addNewAssetToNewLayer);
QString importDDP(const QList<QUrl>& folders, bool addNewAssetToNewLayer);
// The raw-import accessory's instructions ("bitDepth", "sampleRate",
// "numberOfChannels", "offset", "isSigned", "isFloatingPoint", "endian");
// none when a number is missing or not finite.
std::optional<QString> importRaw(const QList<QUrl>& files, const QVariantMap& instructions, bool addNewAssetToNewLayer);
// Workspace `workspaceNumber` (1-based) of the front document.
QString flattenWorkspace(qsizetype workspaceNumber);
// Layer `layerNumber` of workspace `workspaceNumber` (both 1-based).
QString flattenLayer(qsizetype workspaceNumber, qsizetype layerNumber);
// Effect `effectNumber` of that layer (all 1-based); `overCurve` for a fade
// whose curve alone is replaced.
QString flattenEffect(qsizetype workspaceNumber, qsizetype layerNumber, qsizetype effectNumber, bool overCurve);

// Runs a generated text asynchronously with the long default timeout.
void run(const QString& text);

}  // namespace JobScripts

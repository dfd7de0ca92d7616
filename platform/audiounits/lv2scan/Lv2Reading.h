#pragma once
// Reading an LV2 plug-in's description from a lilv world, for the scan
// helper and the scan benchmark: no library of the plug-in is loaded here.

#include "platform/audiounits/Lv2Description.h"

#include <lilv/lilv.h>

#include <QString>
#include <QStringList>

namespace lv2reading {

// The node's text; frees the node.
QString nodeText(LilvNode* node);
// The files outside the plug-in's bundle folder that its description
// names (its library, data files): the program keys the bundle with them,
// so that their changes are seen.
QStringList outsideFiles(const LilvPlugin* plugin);
// Reads the plug-in's ports; false (with the reason) when it cannot be hosted.
bool describe(LilvWorld* world, const LilvPlugin* plugin, lv2description::PluginInfo& info, QString& reason);
// The plug-in's library file when nothing its description asks keeps it from
// running here (a feature this host lacks, no binary); empty with the
// reason otherwise. The library itself is not loaded.
QString runnableLibrary(const LilvPlugin* plugin, QString& reason);
// The plug-in's presets, as values of the described controls.
void loadPresets(LilvWorld* world, const LilvPlugin* plugin, lv2description::PluginInfo& info);

}  // namespace lv2reading

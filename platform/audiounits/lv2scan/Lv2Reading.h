#pragma once
// Reading an LV2 plug-in's description from a lilv world, for the scan
// helper and the scan benchmark: no library of the plug-in is loaded here.

#include "platform/audiounits/Lv2Description.h"

#include <lilv/lilv.h>

#include <QString>

namespace lv2reading {

// The node's text; frees the node.
QString nodeText(LilvNode* node);
// Reads the plug-in's ports; false (with the reason) when it cannot be hosted.
bool describe(LilvWorld* world, const LilvPlugin* plugin, lv2description::PluginInfo& info, QString& reason);
// Whether this host gives every instance the feature (or has the property).
bool isOfferedFeature(const char* uri);
// The plug-in's presets, as values of the described controls.
void loadPresets(LilvWorld* world, const LilvPlugin* plugin, lv2description::PluginInfo& info);

}  // namespace lv2reading

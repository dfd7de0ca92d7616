#pragma once
// Texts for the layer's statuses, for logs and error reasons.

#include "platform/audiounits/AudioUnitTypes.h"

#include <QString>

// A short English text for `status`; a four-character status that is not in
// the table reads as its characters, anything else as its number.
QString AudioUnitStatusText(OSStatus status);

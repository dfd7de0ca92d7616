#pragma once
// The defaults the application registers at start (the model's, the
// arrangement's and playback's own registrations, then the shell's), the
// music folder, the stale output device, and the update feed.

#include <QString>
#include <QStringList>
#include <QVariantMap>

class UserDefaults;

namespace ApplicationDefaults {

// The 18 keys, in their order; the output device's router key depends on
// the default device at the time of the call.
QStringList keys();
// Registers them all into the user's defaults.
void registerDefaults();
// The keys no lower library registers.
QVariantMap shellDefaults();

// "<Music>/Sonavel"; created when missing (a failure is ignored).
QString musicFolder();
void createMusicFolder();

// A stored "outputDeviceUID" naming no present device is removed, so the
// registered default device applies again. True when it was removed.
bool forgetMissingOutputDevice(UserDefaults& defaults);

// The update feed for "releaseChannel"; the host is the setting
// "updateFeedHost" (none: empty).
QString feedURLString(const UserDefaults& defaults);

}  // namespace ApplicationDefaults

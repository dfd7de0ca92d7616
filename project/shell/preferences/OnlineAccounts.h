#pragma once
// Fills the start-up hooks of the online clients: the Dropbox session and
// the SoundCloud client from the settings, the sign-in redirects, and the
// SoundCloud sign-in at launch when the user asked for it.

class SoundCloudClient;
class UserDefaults;

namespace OnlineAccounts {

void install();
// Configures the client; once its stored account has been read, asks for
// access when "QBLSoundCloudConnectOnLaunch" is set and there is none.
void configureSoundCloud(SoundCloudClient& client, const UserDefaults& defaults);

}  // namespace OnlineAccounts

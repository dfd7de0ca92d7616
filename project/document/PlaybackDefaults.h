#pragma once
// The user defaults playback reads, registered once at start-up (tests call
// it themselves): pre-roll and post-roll lengths, the output device and its
// router, and the scrubber's style.

class UserDefaults;

namespace PlaybackDefaults {

// Registers into `defaults` (the user's own by default). The device entries
// come from the default output device at the time of the call; without one
// they are left out.
void registerDefaults(UserDefaults* defaults = nullptr);

}  // namespace PlaybackDefaults

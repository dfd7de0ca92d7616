/*
 * Gathers the playback settings into one map and registers it in a single call at the end, adding
 * the device entries only when there is a default output device.
 */
#include "project/document/PlaybackDefaults.h"

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLAudioDevice.h"
#include "project/document/Stream.h"

#include <algorithm>

namespace PlaybackDefaults {

void registerDefaults(UserDefaults* defaults)
{
    UserDefaults& target = defaults ? *defaults : UserDefaults::standard();
    QVariantMap values{
        {QStringLiteral("preRollLength"), 3.0},
        {QStringLiteral("postRollLength"), 3.0},
        // The scrubber's own initial style (granular).
        {QStringLiteral("scrubberStyle"), qint64(1)},
    };
    if (const auto device = QBLAudioDevice::defaultOutputDevice()) {
        const QString uid = device->UID();
        if (!uid.isEmpty())
            values.insert(QStringLiteral("outputDeviceUID"), uid);
        // The router starts as a straight patch of at most 48 channels: two channels give ties 0
        // to 0 and 1 to 1, while 64 channels give 0 to 47.
        const uint64_t channels = std::min<uint64_t>(device->numberOfOutputChannels(), 48);
        QVariantList ties;
        for (uint64_t c = 0; c < channels; ++c)
            ties.append(QVariantMap{{QStringLiteral("inputChannel"), qint64(c)}, {QStringLiteral("outputChannel"), qint64(c)}});
        values.insert(Stream::outputDeviceRouterKey(device->deviceID()), QVariantMap{{QStringLiteral("ties"), ties}});
    }
    target.registerDefaults(values);
}

}  // namespace PlaybackDefaults

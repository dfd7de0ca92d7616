/*
 * Settles the application's stored settings at start-up and derives two strings from them and the
 * system: the music folder path and the update feed address. Registration calls the model,
 * arrangement and playback libraries first and then adds the shell's own values to the shared
 * defaults. The output device check and the feed lookup work on whichever defaults object the
 * caller passes in. Nothing is cached, so each call reads the present devices, paths and settings.
 */
#include "project/shell/ApplicationDefaults.h"

#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/core/QBLAudioDevice.h"
#include "project/document/DocumentModel.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"

#include <QDir>
#include <QStandardPaths>

namespace ApplicationDefaults {

QStringList keys()
{
    // Without a default output device the key for router 0 stands in, so the list still has 18
    // entries.
    QString routerKey = QStringLiteral("outputDeviceRouter_0");
    if (const auto device = QBLAudioDevice::defaultOutputDevice())
        routerKey = Stream::outputDeviceRouterKey(device->deviceID());
    return {QStringLiteral("openEffectsEditorInPopover"),
            QStringLiteral("levelsOfUndo"),
            QStringLiteral("colorTitles"),
            QStringLiteral("outputDeviceUID"),
            routerKey,
            QStringLiteral("preRollLength"),
            QStringLiteral("postRollLength"),
            QStringLiteral("analyzeWithAnalogSimulation"),
            QStringLiteral("addNewAssetToNewLayer"),
            QStringLiteral("contentAreaScrollbarVisible"),
            QStringLiteral("layerArrangeSpacingBefore"),
            QStringLiteral("layerArrangeSpacingAfter"),
            QStringLiteral("smartEditFadeType"),
            QStringLiteral("workspaceDisplayLength"),
            QStringLiteral("QBLAudioArrangement_editAntiClick"),
            QStringLiteral("QBLAudioArrangement_editAntiClick_fadeType"),
            QStringLiteral("QBLAudioArrangement_editAntiClick_fadeLength"),
            QStringLiteral("releaseChannel")};
}

QVariantMap shellDefaults()
{
    return {{QStringLiteral("openEffectsEditorInPopover"), false},
            {QStringLiteral("analyzeWithAnalogSimulation"), false},
            {QStringLiteral("addNewAssetToNewLayer"), false},
            {QStringLiteral("contentAreaScrollbarVisible"), true},
            {QStringLiteral("releaseChannel"), QStringLiteral("stable")}};
}

void registerDefaults()
{
    // Each value lives once, with the library that reads it.
    DocumentModel::registerDefaults();
    QBLAudioArrangement::registerDefaults();
    PlaybackDefaults::registerDefaults();
    UserDefaults::standard().registerDefaults(shellDefaults());
}

QString musicFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + QStringLiteral("/Sonavel");
}

void createMusicFolder()
{
    // mkpath also creates missing parent folders.
    const QString folder = musicFolder();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
}

bool forgetMissingOutputDevice(UserDefaults& defaults)
{
    const QString uid = defaults.stringForKey(QStringLiteral("outputDeviceUID"));
    // An empty UID means there is no choice to forget, so only a non-empty UID that matches no
    // device reaches the removal.
    if (uid.isEmpty() || QBLAudioDevice::deviceWithUID(uid))
        return false;
    defaults.removeValue(QStringLiteral("outputDeviceUID"));
    return true;
}

QString feedURLString(const UserDefaults& defaults)
{
    QString host = defaults.stringForKey(QStringLiteral("updateFeedHost"));
    if (host.isEmpty())
        return QString();
    // Trailing slashes go before the path is added: "host//" becomes "host", then
    // "host/sufeed.rss".
    while (host.endsWith(u'/'))
        host.chop(1);
    // The match is exact, so an unset or unknown channel gets the standard feed.
    const bool beta = defaults.stringForKey(QStringLiteral("releaseChannel")) == QLatin1String("beta");
    return host + (beta ? QStringLiteral("/sufeed-beta.rss") : QStringLiteral("/sufeed.rss"));
}

}  // namespace ApplicationDefaults

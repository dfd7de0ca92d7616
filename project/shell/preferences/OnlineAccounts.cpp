/*
 * Connects the online clients to the application's start-up hooks. install only stores the
 * callbacks; the clients are configured, and redirects passed on, when the hooks are called.
 */
#include "project/shell/preferences/OnlineAccounts.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/SoundCloudClient.h"
#include "project/shell/interface/ApplicationDelegate.h"

#include <QPointer>

void OnlineAccounts::configureSoundCloud(SoundCloudClient& client, const UserDefaults& defaults)
{
    client.configureFromDefaults(defaults);
    const bool connect = defaults.boolForKey(QStringLiteral("QBLSoundCloudConnectOnLaunch"));
    QPointer<SoundCloudClient> target(&client);
    // hasAccount is asked only once loading is done. The setting is captured by value and the
    // client by guarded pointer, so a late callback relies on neither argument still existing.
    client.whenLoaded([target, connect] {
        if (target && connect && !target->hasAccount())
            target->requestAccess();
    });
}

void OnlineAccounts::install()
{
    auto& hooks = ApplicationDelegate::hooks();
    hooks.createDropboxSession = [](ApplicationDelegate&) {
        DropboxClient::shared().configureFromDefaults(UserDefaults::standard());
    };
    hooks.configureSoundCloud = [](ApplicationDelegate&) {
        configureSoundCloud(SoundCloudClient::shared(), UserDefaults::standard());
    };
    hooks.soundCloudRedirect = [](const QUrl& url) { OAuthBroker::dispatchRedirect(url); };
}

#pragma once
// The accounts a finished render can be sent to: whether SoundCloud and
// Dropbox are signed in, under which name, signing in and out, and whether
// SoundCloud is asked for at launch.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

class DropboxClient;
class QCheckBox;
class QLabel;
class QPushButton;
class SoundCloudClient;

class AccountsPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(AccountsPreferencesPane)

    AccountsPreferencesPane();

    QPointer<QLabel> soundCloudMessageText;
    QPointer<QLabel> soundCloudInfoText;
    QPointer<QCheckBox> soundCloudSignInOnLaunchButton;
    QPointer<QPushButton> soundCloudSignInButton;
    QPointer<QPushButton> soundCloudResetAuthorizationButton;
    QPointer<QLabel> dropboxMessageText;
    QPointer<QLabel> dropboxInfoText;
    QPointer<QPushButton> dropboxSignInButton;
    QPointer<QPushButton> dropboxResetAuthorizationButton;

    void updateControls();
    void itemChanged(QObject* sender);
    void signInWithSoundCloud();
    void resetSoundCloudAuthorization();
    void signInWithDropbox();
    void resetDropboxAuthorization();

protected:
    QWidget* loadView() override;

private:
    void accountChanged();

    ScopedObserver m_soundCloudObserver;
    ScopedObserver m_dropboxObserver;
};

/*
 * Shows one box for SoundCloud and one for Dropbox and keeps both in step with the shared clients.
 * loadView builds the controls and ends with updateControls, which reads each client's state and
 * asks for the account name; the name arrives later through a callback. The sign-in and sign-out
 * buttons only call the client, and a client's notification leads through accountChanged back to
 * updateControls, on the main thread. The launch checkbox is the one control whose value is kept
 * in the user defaults.
 */
#include "project/shell/preferences/AccountsPreferencesPane.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/SoundCloudClient.h"
#include "project/core/QBLLocalizedString.h"
#include "platform/foundation/CocoaFormat.h"
#include "project/shell/preferences/PreferencesControls.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(AccountsPreferencesPane, ViewController);

namespace {

QString text(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// Read by updateControls and written by itemChanged; both must use the same key or the checkbox
// would not show what was stored.
const QString kConnectOnLaunch = QStringLiteral("QBLSoundCloudConnectOnLaunch");

}  // namespace

AccountsPreferencesPane::AccountsPreferencesPane()
{
    // The callbacks can run after the pane is gone, so they hold a QPointer, which turns null when
    // the pane is destroyed, and not a bare this.
    QPointer<AccountsPreferencesPane> self(this);
    auto changed = [self](const Notification&) {
        // Text fields change on the main thread only.
        if (isMainThread()) {
            if (self)
                self->accountChanged();
        } else {
            // The pane may be destroyed between this call and its turn on the main thread, so the
            // pointer is tested inside the dispatched function, where it is used.
            dispatchToMainThread([self] {
                if (self)
                    self->accountChanged();
            });
        }
    };
    m_soundCloudObserver = ScopedObserver(QString::fromLatin1(SoundCloudClient::AccountDidChangeNotification), nullptr, changed);
    m_dropboxObserver = ScopedObserver(QString::fromLatin1(DropboxClient::AuthenticationDidChangeNotification),
                                       &DropboxClient::shared(), changed);
}

void AccountsPreferencesPane::accountChanged()
{
    // A change that comes before the view exists can be dropped: loadView reads the clients'
    // current state when it builds the controls.
    if (isViewLoaded())
        updateControls();
}

QWidget* AccountsPreferencesPane::loadView()
{
    QWidget* view = PreferencesControls::paneView(QStringLiteral("Preferences_accounts"));
    auto* column = new QVBoxLayout(view);
    // Builds one account's box and sets the four QPointer members handed in by reference. The
    // message takes row 0, the information row 1 and the two buttons row 3; row 2 stays free, and
    // the grid is returned so that the caller can put a control there.
    auto makeBox = [view, column](const QString& title, QPointer<QLabel>& message, QPointer<QLabel>& info,
                                  QPointer<QPushButton>& signIn, QPointer<QPushButton>& reset) {
        auto* box = new QGroupBox(title, view);
        auto* grid = new QGridLayout(box);
        message = new QLabel(box);
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
        info = new QLabel(box);
        info->setWordWrap(true);
        // The line can show an account name that comes from the service; as plain text, any markup
        // in the name appears letter for letter.
        info->setTextFormat(Qt::PlainText);
        signIn = new QPushButton(text("AccountsPreferencesPane_signIn"), box);
        reset = new QPushButton(text("AccountsPreferencesPane_signOut"), box);
        grid->addWidget(message, 0, 0, 1, 2);
        grid->addWidget(info, 1, 0, 1, 2);
        grid->addWidget(signIn, 3, 0);
        grid->addWidget(reset, 3, 1);
        column->addWidget(box);
        return grid;
    };
    QGridLayout* soundCloud = makeBox(QStringLiteral("SoundCloud"), soundCloudMessageText, soundCloudInfoText,
                                      soundCloudSignInButton, soundCloudResetAuthorizationButton);
    soundCloudSignInOnLaunchButton = new QCheckBox(text("AccountsPreferencesPane_soundcloud_signInOnLaunch"), view);
    // Fills the row makeBox left free, across both columns. Dropbox has no such option, so its
    // returned grid is not needed.
    soundCloud->addWidget(soundCloudSignInOnLaunchButton, 2, 0, 1, 2);
    makeBox(QStringLiteral("Dropbox"), dropboxMessageText, dropboxInfoText, dropboxSignInButton, dropboxResetAuthorizationButton);
    column->addStretch(1);

    // The clicked signal follows the user's click and not setChecked, so updateControls can set
    // the checkbox without writing the default back.
    connect(soundCloudSignInOnLaunchButton, &QCheckBox::clicked, this, [this] { itemChanged(soundCloudSignInOnLaunchButton); });
    connect(soundCloudSignInButton, &QPushButton::clicked, this, [this] { signInWithSoundCloud(); });
    connect(soundCloudResetAuthorizationButton, &QPushButton::clicked, this, [this] { resetSoundCloudAuthorization(); });
    connect(dropboxSignInButton, &QPushButton::clicked, this, [this] { signInWithDropbox(); });
    connect(dropboxResetAuthorizationButton, &QPushButton::clicked, this, [this] { resetDropboxAuthorization(); });

    updateControls();
    return view;
}

void AccountsPreferencesPane::updateControls()
{
    // Null until loadView has made the labels, and null again once the view is destroyed. The
    // controls are made together, so this one label answers for all of them.
    if (!soundCloudMessageText)
        return;
    SoundCloudClient& soundCloud = SoundCloudClient::shared();
    if (soundCloud.hasAccount()) {
        soundCloudMessageText->setText(text("AccountsPreferencesPane_soundcloud_connected_message"));
        // Cleared so that neither the signed-out text nor an earlier name stands beside the
        // connected message while the name is loading.
        soundCloudInfoText->setText(QString());
        soundCloudSignInButton->setEnabled(false);
        soundCloudResetAuthorizationButton->setEnabled(true);
        QPointer<AccountsPreferencesPane> self(this);
        soundCloud.loadAccountName([self](std::optional<QString> name) {
            // A reply for an account signed out meanwhile changes nothing.
            if (!self || !self->soundCloudInfoText || !SoundCloudClient::shared().hasAccount())
                return;
            // The line was empty until now, so a missing name still needs a text of its own.
            self->soundCloudInfoText->setText(
                name ? cocoaFormat(text("AccountsPreferencesPane_soundcloud_connected_info_withUsername"), *name)
                     : text("AccountsPreferencesPane_soundcloud_connected_info_noUsername"));
        });
    } else {
        soundCloudMessageText->setText(text("AccountsPreferencesPane_soundcloud_notConnected_message"));
        soundCloudInfoText->setText(text("AccountsPreferencesPane_soundcloud_notConnected_info"));
        soundCloudSignInButton->setEnabled(true);
        soundCloudResetAuthorizationButton->setEnabled(false);
    }
    soundCloudSignInButton->setVisible(true);
    soundCloudSignInOnLaunchButton->setChecked(UserDefaults::standard().boolForKey(kConnectOnLaunch));

    DropboxClient& dropbox = DropboxClient::shared();
    if (dropbox.isLinked()) {
        dropboxMessageText->setText(text("AccountsPreferencesPane_dropbox_connected_message"));
        // Stands until a name arrives and stays if none does, so the callback below can simply
        // return on a missing name.
        dropboxInfoText->setText(text("AccountsPreferencesPane_dropbox_connected_info_noUsername"));
        dropboxSignInButton->setEnabled(false);
        dropboxResetAuthorizationButton->setEnabled(true);
        QPointer<AccountsPreferencesPane> self(this);
        dropbox.loadAccountName([self](std::optional<QString> name) {
            if (!self || !self->dropboxInfoText || !name || !DropboxClient::shared().isLinked())
                return;
            self->dropboxInfoText->setText(cocoaFormat(text("AccountsPreferencesPane_dropbox_connected_info_withUsername"), *name));
        });
    } else {
        dropboxMessageText->setText(text("AccountsPreferencesPane_dropbox_notConnected_message"));
        dropboxInfoText->setText(text("AccountsPreferencesPane_dropbox_notConnected_info"));
        dropboxSignInButton->setEnabled(true);
        dropboxResetAuthorizationButton->setEnabled(false);
    }
    dropboxSignInButton->setVisible(true);
}

void AccountsPreferencesPane::itemChanged(QObject* sender)
{
    // Before the view is loaded the checkbox pointer is null and would equal a null sender; the
    // first test keeps that case from reaching isChecked.
    if (sender && sender == soundCloudSignInOnLaunchButton.data())
        UserDefaults::standard().setValue(kConnectOnLaunch, soundCloudSignInOnLaunchButton->isChecked());
}

// Changes no control here: the box follows when the client's notification reaches accountChanged.
void AccountsPreferencesPane::signInWithSoundCloud()
{
    SoundCloudClient::shared().requestAccess();
}

void AccountsPreferencesPane::resetSoundCloudAuthorization()
{
    SoundCloudClient::shared().removeAccess();
}

void AccountsPreferencesPane::signInWithDropbox()
{
    DropboxClient::shared().requestAccess();
}

// Refreshes the controls at once, where the SoundCloud counterpart leaves that to the
// notification.
void AccountsPreferencesPane::resetDropboxAuthorization()
{
    DropboxClient::shared().unlinkAll();
    updateControls();
}

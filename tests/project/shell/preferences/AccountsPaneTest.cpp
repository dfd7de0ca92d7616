// The accounts pane against the loopback fake of the services: what each
// account state shows, names arriving late, changes by notification, and
// the sign-in at launch.

#include "platform/foundation/CocoaFormat.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/SoundCloudClient.h"
#include "platform/ui/ViewController.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/preferences/AccountsPreferencesPane.h"
#include "project/shell/preferences/OnlineAccounts.h"

#include "tests/support/FakeServices.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Looks expected wording up by key, so the assertions don't depend on the text of one language.
// Keys must be plain Latin-1, because that is how they are converted.
QString text(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// Puts the process-wide clients, secret store and URL opener into a known state for one test and
// clears them afterwards. The fake is declared first and so destroyed last, which keeps it alive
// while the destructor signs the clients out.
struct Accounts {
    FakeServices fake;
    QList<QUrl> opened;
    OAuthBroker::Opener previous;
    // The opener is replaced before the early return, so the destructor has a valid one to restore
    // even when the fake could not start. A test must check fake.isRunning() itself and skip,
    // since the clients are left unconfigured in that case.
    Accounts()
    {
        SecretStore::shared().setMemoryOnly();
        // Records the URL instead of showing a browser. The lambda holds a pointer to this object,
        // so the object must stay where it was built until the destructor puts the old opener
        // back.
        previous = OAuthBroker::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        if (!fake.isRunning())
            return;
        fake.configure(UserDefaults::standard());
        SoundCloudClient::shared().configureFromDefaults(UserDefaults::standard());
        DropboxClient::shared().configureFromDefaults(UserDefaults::standard());
        // Loading finishes later through the event loop, so wait here before a test reads any
        // account state.
        waitUntil([] { return SoundCloudClient::shared().isLoaded() && DropboxClient::shared().isLoaded(); });
    }
    ~Accounts()
    {
        SoundCloudClient::shared().removeAccess();
        DropboxClient::shared().unlinkAll();
        OAuthBroker::setOpener(previous);
    }
    // Plays the user's part of a sign-in: the request makes the opener record a URL, the fake
    // turns that into a redirect, and the broker passes it back to the waiting request. False
    // means that no URL was opened, no answer came in time, or the account was refused.
    bool signIn(OnlineAccount& account)
    {
        std::optional<bool> result;
        account.requestAccess([&](bool linked) { result = linked; });
        if (opened.isEmpty())
            return false;
        // Taking the URL out leaves the list as it was, so a later call cannot pick up a page that
        // has already been used.
        OAuthBroker::dispatchRedirect(fake.authorize(opened.takeLast()));
        return waitUntil([&] { return result.has_value(); }) && *result;
    }
    // Asks for the view before returning, because the tests read labels and buttons straight away.
    // Returns null if the name gives no controller of this type.
    static std::shared_ptr<AccountsPreferencesPane> pane()
    {
        auto pane = std::dynamic_pointer_cast<AccountsPreferencesPane>(ViewController::create(QStringLiteral("AccountsPreferencesPane")));
        if (pane)
            pane->view();
        return pane;
    }
};

}  // namespace

TEST(AccountsPane, SoundCloudSignedOutAndInWithEachKindOfAccountReply)
{
    Accounts accounts;
    if (!accounts.fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    {
        // The inner scope drops this pane before the table runs, so the panes below are built with
        // the account already present.
        auto pane = Accounts::pane();
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->soundCloudMessageText->text(), text("AccountsPreferencesPane_soundcloud_notConnected_message"));
        EXPECT_EQ(pane->soundCloudInfoText->text(), text("AccountsPreferencesPane_soundcloud_notConnected_info"));
        EXPECT_TRUE(pane->soundCloudSignInButton->isEnabled());
        EXPECT_FALSE(pane->soundCloudResetAuthorizationButton->isEnabled());
        // Signing in elsewhere reaches the open pane through the notification.
        ASSERT_TRUE(accounts.signIn(SoundCloudClient::shared()));
        EXPECT_EQ(pane->soundCloudMessageText->text(), text("AccountsPreferencesPane_soundcloud_connected_message"));
    }
    const QString withName = text("AccountsPreferencesPane_soundcloud_connected_info_withUsername");
    const QString noName = text("AccountsPreferencesPane_soundcloud_connected_info_noUsername");
    // Each row pairs a reply with the info line it must give. A full name wins; an empty one falls
    // back, so "" with "ada" shows "ada". No names, unparsable text and a 401 give the nameless
    // line, with the account still connected.
    const struct {
        const char* name;
        QJsonObject settings;
        QString info;
    } cases[] = {
        {"full name", {{"me", QJsonObject{{"full_name", "Ada Lovelace"}, {"username", "ada"}}}}, cocoaFormat(withName, QStringLiteral("Ada Lovelace"))},
        {"empty full name", {{"me", QJsonObject{{"full_name", ""}, {"username", "ada"}}}}, cocoaFormat(withName, QStringLiteral("ada"))},
        {"no name", {{"me", QJsonObject{}}}, noName},
        {"garbage", {{"me_raw", "<html>oops"}}, noName},
        {"401", {{"me_raw", "{}"}, {"me_status", 401}}, noName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts both override keys back to neutral first, so a row that sets only "me" doesn't
        // depend on its place in the table.
        accounts.fake.set({{"me_raw", QJsonValue()}, {"me_status", 200}});
        accounts.fake.set(c.settings);
        auto pane = Accounts::pane();
        // The buttons follow from having an account, so they are checked at once, before the name
        // reply has been waited for.
        EXPECT_FALSE(pane->soundCloudSignInButton->isEnabled());
        EXPECT_TRUE(pane->soundCloudResetAuthorizationButton->isEnabled());
        // Waits for any text rather than the expected text, so a wrong line shows up in the
        // comparison below instead of as a timeout.
        EXPECT_TRUE(waitUntil([&] { return !pane->soundCloudInfoText->text().isEmpty(); }));
        EXPECT_EQ(pane->soundCloudInfoText->text(), c.info);
    }

    // Signing out by the button: the notification updates the pane.
    auto pane = Accounts::pane();
    pane->soundCloudResetAuthorizationButton->click();
    EXPECT_FALSE(SoundCloudClient::shared().hasAccount());
    EXPECT_EQ(pane->soundCloudMessageText->text(), text("AccountsPreferencesPane_soundcloud_notConnected_message"));
    EXPECT_TRUE(pane->soundCloudSignInButton->isEnabled());
}

TEST(AccountsPane, DropboxNameArrivesLinkingAndUnlinkingUpdate)
{
    Accounts accounts;
    if (!accounts.fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    auto pane = Accounts::pane();
    EXPECT_EQ(pane->dropboxMessageText->text(), text("AccountsPreferencesPane_dropbox_notConnected_message"));
    EXPECT_FALSE(pane->dropboxResetAuthorizationButton->isEnabled());

    // The click itself must start the request here, so the redirect is dispatched by hand instead
    // of through signIn().
    pane->dropboxSignInButton->click();
    ASSERT_EQ(accounts.opened.size(), 1);
    OAuthBroker::dispatchRedirect(accounts.fake.authorize(accounts.opened.takeLast()));
    ASSERT_TRUE(waitUntil([] { return DropboxClient::shared().isLinked(); }));
    EXPECT_EQ(pane->dropboxMessageText->text(), text("AccountsPreferencesPane_dropbox_connected_message"));
    // Linking completes before the name is known, so the nameless line shows first and is replaced
    // when the name reply arrives.
    EXPECT_EQ(pane->dropboxInfoText->text(), text("AccountsPreferencesPane_dropbox_connected_info_noUsername"));
    const QString named = cocoaFormat(text("AccountsPreferencesPane_dropbox_connected_info_withUsername"), QStringLiteral("Drop Name"));
    EXPECT_TRUE(waitUntil([&] { return pane->dropboxInfoText->text() == named; }));

    pane->dropboxResetAuthorizationButton->click();
    EXPECT_FALSE(DropboxClient::shared().isLinked());
    EXPECT_EQ(pane->dropboxMessageText->text(), text("AccountsPreferencesPane_dropbox_notConnected_message"));
    EXPECT_TRUE(pane->dropboxSignInButton->isEnabled());
}

TEST(AccountsPane, CheckBoxWritesTheLaunchSettingAndLaunchAsksOnlyWithoutAnAccount)
{
    Accounts accounts;
    if (!accounts.fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    const QString key = QStringLiteral("QBLSoundCloudConnectOnLaunch");
    // Cleared before the pane is built, so the box starts unchecked whatever the defaults held
    // before.
    UserDefaults::standard().removeValue(key);
    auto pane = Accounts::pane();
    EXPECT_FALSE(pane->soundCloudSignInOnLaunchButton->isChecked());
    pane->soundCloudSignInOnLaunchButton->click();
    EXPECT_TRUE(UserDefaults::standard().value(key).toBool());

    // The setting written by the click above is still on. Without an account the launch must open
    // one page; with a stored one it must open none.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored account" : "no account");
        accounts.opened.clear();
        // A separate store for each pass keeps the shared client's tokens out of it. It is
        // declared before the client, so it also outlives it.
        SecretStore store;
        store.setMemoryOnly();
        if (stored)
            store.write(QStringLiteral("soundcloud"), OAuthTokens{QStringLiteral("AT-x"), QString()}.serialized());
        SoundCloudClient client(HttpClient::shared(), store);
        OnlineAccounts::configureSoundCloud(client, UserDefaults::standard());
        ASSERT_TRUE(waitUntil([&] { return client.isLoaded(); }));
        // Gives queued work a turn, so that a page opened just after loading is counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(client.hasAccount(), stored);
        EXPECT_EQ(accounts.opened.size(), stored ? 0 : 1);
    }
    UserDefaults::standard().removeValue(key);
}

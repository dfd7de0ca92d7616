// The HTTP layer, sign-in, the keyring and the two service clients against
// the loopback fake (tests/support/fake_services.py).

#include "platform/foundation/NotificationCenter.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/SoundCloudClient.h"

#include "tests/support/FakeServices.h"
#include "tests/support/MappedLibraries.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Drives the HTTP client, the sign-in broker, the secret store and both service clients as the
// program would. A Fixture points the settings at the fake server and catches the sign-in page's
// address instead of opening it; the fake turns that address into a redirect, which goes back
// through OAuthBroker. Results arrive in callbacks, so the tests keep them in optionals and wait
// with waitUntil() before reading them, then compare the fake's own log with what was sent. The
// keyring test starts this same program again on a bus of its own, where an environment variable
// lets the SecretStoreChild test run. g_log is shared by the tests that capture messages, so each
// clears it first.
QStringList g_log;
// Qt takes a plain function pointer as its message handler, so this can capture nothing and has to
// write to a global. While it is installed the messages land here instead of in Qt's usual output.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_log.append(message);
}

// The order of the members matters: defaults builds its path from dir, and since members are
// destroyed in reverse, the settings go before the directory is deleted.
struct Fixture {
    FakeServices fake;
    QTemporaryDir dir;
    UserDefaults defaults{dir.path() + QStringLiteral("/Sonavel.conf")};
    // SecretStoreChild looks the token up in the keyring under this same name, so the two must
    // agree.
    SecretStore store{QStringLiteral("SonavelTest")};
    QList<QUrl> opened;
    OAuthBroker::Opener previousOpener;

    // Memory only by default, so that ordinary tests leave the user's keyring alone;
    // SecretStoreChild passes false because the keyring is what it checks.
    explicit Fixture(bool memoryOnly = true)
    {
        if (memoryOnly)
            store.setMemoryOnly();
        // Without the fake there is nothing to point the settings at. The constructor cannot skip
        // a test, so each test asks isRunning() itself.
        if (fake.isRunning())
            fake.configure(defaults);
        // The opener is one for the whole process. Returning true reports the page as opened,
        // while the address is only kept for the test to act on.
        previousOpener = OAuthBroker::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }
    // The installed lambda holds this fixture's address, so it must be replaced before the fixture
    // is gone.
    ~Fixture() { OAuthBroker::setOpener(previousOpener); }

    // Signs `account` in through the fake's sign-in page.
    bool signIn(OnlineAccount& account)
    {
        std::optional<bool> result;
        account.requestAccess([&](bool linked) { result = linked; });
        // No page was opened, so no redirect can follow, and takeLast() may not be called on an
        // empty list.
        if (opened.isEmpty())
            return false;
        // Taking the address out leaves the list empty for the next sign-in, so an old page is
        // never authorized twice.
        OAuthBroker::dispatchRedirect(fake.authorize(opened.takeLast()));
        return waitUntil([&] { return result.has_value(); }) && *result;
    }
    // The outer optional tells whether the callback has come, the inner one whether the key had a
    // value. A missing key gives an outer optional holding an empty inner one, which ends the
    // wait.
    std::optional<QByteArray> stored(const QString& key)
    {
        std::optional<std::optional<QByteArray>> result;
        store.read(key, [&](std::optional<QByteArray> data) { result = data; });
        waitUntil([&] { return result.has_value(); });
        // A wait that ran out also comes back as no value, just like a missing key.
        return result ? *result : std::nullopt;
    }
};

// The file is closed, and so flushed, when the function returns; callers can hand the returned
// path straight to an upload.
QString writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
    return path;
}

// A file that cannot be opened reads as empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// The address and parsing checks come first because they need no server and so still run where
// python3 is absent.
TEST(HttpClient, OnlySecureOrLoopbackAddressesAndCappedReplies)
{
    // Plain http passes for loopback hosts only, another scheme fails even on loopback, and a user
    // name and password in the address fail even over https.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.soundcloud.com/me.json", true}, {"http://127.0.0.1:8080/x", true}, {"http://[::1]/x", true},
        {"http://localhost/x", true},                 {"http://api.soundcloud.com/x", false},
        {"ftp://127.0.0.1/x", false},                  {"file:///etc/passwd", false},
        {"https://user:pw@example.com/", false},       {"sonavel://oauth", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::isAllowedURL(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;

    PlatformError error;
    // One byte over 1 MiB. Blanks hold no JSON object either, so the code tooLarge shows that the
    // size takes precedence over the content.
    EXPECT_FALSE(HttpClient::jsonObject(QByteArray(1024 * 1024 + 1, ' '), &error));
    EXPECT_EQ(error.code, HttpClientErrorCode::tooLarge);
    // Valid JSON, but an array where an object is required.
    EXPECT_FALSE(HttpClient::jsonObject("[1,2]", &error));
    EXPECT_EQ(error.code, HttpClientErrorCode::badReply);

    FakeServices fake;
    if (!fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    HttpClient http;
    // Set on a client of this test's own, so the limit of 8 bytes does not reach the shared client
    // the other tests use.
    http.setReplyLimit(8);
    std::optional<HttpReply> reply;
    HttpRequest request;
    request.url = fake.base().resolved(QUrl(QStringLiteral("/_control/log")));
    http.send(request, [&](const HttpReply& r) { reply = r; });
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_EQ(reply->error.code, HttpClientErrorCode::tooLarge);
    // The part received before the limit was hit is not handed on.
    EXPECT_TRUE(reply->body.isEmpty());
}

// Qt Network and qtkeychain are mapped when the services first need them,
// not when a program linking the services starts: a secure address is
// allowed without them. The threadsafe style runs the check in a fresh
// process, before any other test has sent a request.
TEST(HttpClient, NetworkLibrariesAreMappedOnFirstUseOnly)
{
    // GoogleTest restores its flags after each test, so the style holds for this one only.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report only through its exit code, 0 when all five conditions hold. The order
    // inside matters: the https address is checked while neither library may be mapped, and only
    // then the loopback one, after which both must be.
    EXPECT_EXIT(
        {
            const auto mapped = [] { return libraryMapped("libQt6Network") || libraryMapped("libqt6keychain"); };
            const bool atStart = mapped();
            const bool secure = HttpClient::isAllowedURL(QUrl(QStringLiteral("https://example.com/"))) && !mapped();
            const bool loopback = HttpClient::isAllowedURL(QUrl(QStringLiteral("http://127.0.0.1/")));
            std::exit(!atStart && secure && loopback && libraryMapped("libQt6Network") &&
                              libraryMapped("libqt6keychain")
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Goes through the steps of Fixture::signIn() one by one, because the page's address has to be
// inspected and the redirect used a second time.
TEST(OAuth, SignInCarriesPkceAndStateAndStoresTheTokens)
{
    Fixture f;
    if (!f.fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    SoundCloudClient client(HttpClient::shared(), f.store);
    client.configureFromDefaults(f.defaults);
    int changes = 0;
    // Registered before the sign-in and alive to the end of the test, so it counts both the
    // account's arrival and its removal.
    ScopedObserver observer(QString::fromLatin1(SoundCloudClient::AccountDidChangeNotification), nullptr,
                            [&](const Notification&) { ++changes; });

    std::optional<bool> result;
    client.requestAccess([&](bool linked) { result = linked; });
    // Fatal, since opened[0] is read next.
    ASSERT_EQ(f.opened.size(), 1);
    const QUrlQuery query(f.opened[0]);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("client_id")), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_uri")), "sonavel://oauth");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), "S256");
    EXPECT_GE(query.queryItemValue(QStringLiteral("state")).size(), 32);
    EXPECT_FALSE(query.queryItemValue(QStringLiteral("code_challenge")).isEmpty());

    const QUrl redirect = f.fake.authorize(f.opened[0]);
    ASSERT_TRUE(OAuthBroker::dispatchRedirect(redirect));
    // The fake answers only when the verifier hashes to the challenge.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(client.hasAccount());
    EXPECT_EQ(changes, 1);
    // A missing entry becomes empty bytes, and the ASSERT below stops the test before tokens that
    // did not parse are dereferenced.
    const auto tokens = OAuthTokens::deserialized(f.stored(QStringLiteral("soundcloud")).value_or(QByteArray()));
    ASSERT_TRUE(tokens);
    // The stored token has to be one the fake handed out in this run, not merely something that
    // parses.
    EXPECT_TRUE(f.fake.log().value(QStringLiteral("issued")).toArray().contains(tokens->accessToken));

    // The same redirect again: nothing is waiting for it.
    EXPECT_FALSE(OAuthBroker::dispatchRedirect(redirect));
    // Still one token request, so the repeated redirect set off no second exchange.
    EXPECT_EQ(f.fake.log().value(QStringLiteral("token")).toArray().size(), 1);
    // The secret is neither in the settings file nor in the log.
    f.defaults.synchronize();
    EXPECT_FALSE(readFile(f.dir.path() + QStringLiteral("/Sonavel.conf")).contains(tokens->accessToken.toUtf8()));

    // Removing the account posts the second change notification and deletes the stored entry as
    // well.
    client.removeAccess();
    EXPECT_FALSE(client.hasAccount());
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(f.stored(QStringLiteral("soundcloud")));
}

// The cases fail at different stages. A wrong state, no pending request and an expired one are
// turned away by the broker; a denial, a garbage token reply and a forged code are accepted as
// redirects and end in a failed sign-in.
TEST(OAuth, FailedSignInsStoreNothing)
{
    enum Kind { WrongState, NoPendingRequest, Denied, Expired, GarbageToken, ForgedCode };
    const struct {
        Kind kind;
        const char* name;
    } cases[] = {{WrongState, "wrong state"}, {NoPendingRequest, "no pending request"}, {Denied, "access_denied"},
                 {Expired, "expired"},       {GarbageToken, "garbage token reply"}, {ForgedCode, "forged code"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so no pending request, opened page or stored secret carries
        // over.
        Fixture f;
        if (!f.fake.isRunning())
            GTEST_SKIP() << "python3 is not available";
        DropboxClient client(HttpClient::shared(), f.store);
        client.configureFromDefaults(f.defaults);
        f.fake.set({{QStringLiteral("authorize"), c.kind == Denied ? QStringLiteral("deny") : QString()},
                    {QStringLiteral("token"), c.kind == GarbageToken ? QStringLiteral("garbage") : QString()}});
        // Has to come before requestAccess(), so that the request made below is the one that runs
        // out at once.
        if (c.kind == Expired)
            client.broker().setLifetime(0);
        std::optional<bool> result;
        if (c.kind != NoPendingRequest)
            client.requestAccess([&](bool linked) { result = linked; });
        // With nothing pending there is no page to authorize, so the redirect is made up. value(0)
        // gives an empty address instead of failing when no page was opened.
        QUrl redirect = c.kind == NoPendingRequest ? QUrl(QStringLiteral("sonavel://oauth?code=x&state=y"))
                                                   : f.fake.authorize(f.opened.value(0));
        QUrlQuery query(redirect);
        // One letter is added to one item and the rest stays as the fake sent it, so "abc" would
        // become "abcx". The old item is removed first because a query may hold a key twice and a
        // lookup finds the first. The query is a copy and must be set back into the address.
        if (c.kind == WrongState || c.kind == ForgedCode) {
            const QString key = c.kind == WrongState ? QStringLiteral("state") : QStringLiteral("code");
            const QString value = query.queryItemValue(key);
            query.removeAllQueryItems(key);
            query.addQueryItem(key, value + QLatin1Char('x'));
            redirect.setQuery(query);
        }
        if (c.kind == Expired)
            waitUntil([&] { return result.has_value(); });  // the expiry timer ends the request
        const bool taken = OAuthBroker::dispatchRedirect(redirect);
        // True for the denial, the garbage token and the forged code only.
        EXPECT_EQ(taken, c.kind != WrongState && c.kind != NoPendingRequest && c.kind != Expired);
        // After a wrong state the request is still waiting and its callback has not come; with no
        // request there is no callback at all. The expired case has its result already.
        if (c.kind != WrongState && c.kind != NoPendingRequest) {
            ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
            EXPECT_FALSE(*result);
        }
        EXPECT_FALSE(client.hasAccount());
        EXPECT_FALSE(f.stored(QStringLiteral("dropbox")));
    }
}

// Alike whether the keyring was prepared on a thread first or not.
TEST(SecretStore, WithoutABusSecretsStayInMemoryAndOneLineSaysSo)
{
    // With a bus set, the secrets could reach a real keyring and the fallback would not be tested.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "a session bus is set";
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "not prepared");
        // Cleared on each pass, as each expects exactly one line. The second store has to write
        // its own, so the notice is given once per store and not once per process.
        g_log.clear();
        const auto previous = qInstallMessageHandler(captureLog);
        SecretStore store(QStringLiteral("SonavelTest"));
        if (prepared)
            store.prepareInBackground();
        // Counts the writes that succeeded: 1 after the first, 2 after the second. Waiting between
        // them means the second starts when the fallback has already been taken, and must not log
        // again.
        int stored = 0;
        store.write(QStringLiteral("a"), "secret-a", [&](bool ok) { stored += ok; });
        waitUntil([&] { return stored == 1; });
        store.write(QStringLiteral("b"), "secret-b", [&](bool ok) { stored += ok; });
        waitUntil([&] { return stored == 2; });
        std::optional<std::optional<QByteArray>> read;
        store.read(QStringLiteral("a"), [&](std::optional<QByteArray> data) { read = data; });
        waitUntil([&] { return read.has_value(); });
        // Put back before the checks, because a failed ASSERT returns at once and would leave the
        // capture installed.
        qInstallMessageHandler(previous);
        EXPECT_TRUE(store.isMemoryOnly());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->value_or(QByteArray()), "secret-a");
        EXPECT_EQ(g_log.size(), 1) << g_log.join(u'\n').toStdString();
        // Both values begin with "secret-", so one search covers them.
        EXPECT_FALSE(g_log.join(u'\n').contains(QLatin1String("secret-")));
    }
}

TEST(SecretStore, TokensLandInTheKeyringAndARestartReadsThem)
{
    const QString keyring = QStringLiteral("/usr/bin/gnome-keyring-daemon");
    if (!QFile::exists(QStringLiteral("/usr/bin/dbus-run-session")) || !QFile::exists(keyring)
        || !QFile::exists(QStringLiteral("/usr/bin/secret-tool")))
        GTEST_SKIP() << "dbus-run-session, gnome-keyring or secret-tool is not installed";
    // Starts as a failure, so a run that sets no code cannot pass for a success.
    int code = -1;
    // The shell gets this program's path as $0, the first argument after the script, and runs it
    // in its own place. The piped word is the password that unlocks the new keyring, and && starts
    // the child only if the daemon came up.
    const QByteArray out = runToolForOutput(
        QStringLiteral("/usr/bin/dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("printf test | %1 --unlock --components=secrets >/dev/null 2>&1 && "
                        "exec env SONAVEL_TEST_SESSION_BUS=1 \"$0\" --gtest_filter=SecretStoreChild.*")
             .arg(keyring),
         QCoreApplication::applicationFilePath()},
        &code, {}, true);  // with the child's errors: a sanitizer's report is read there
    EXPECT_EQ(code, 0) << out.constData();
    // The exit code is 0 as well when the child skips itself or the filter matches nothing, so the
    // printed line is what proves that it ran.
    EXPECT_TRUE(out.contains("keyring: ok")) << out.constData();
}

// Runs only inside the bus and keyring the test above starts.
TEST(SecretStoreChild, SignInRestartAndLookup)
{
    if (qgetenv("SONAVEL_TEST_SESSION_BUS") != "1")
        GTEST_SKIP();
    g_log.clear();
    const auto previous = qInstallMessageHandler(captureLog);
    Fixture f(false);
    ASSERT_TRUE(f.fake.isRunning());
    SoundCloudClient client(HttpClient::shared(), f.store);
    client.configureFromDefaults(f.defaults);
    ASSERT_TRUE(f.signIn(client));
    const auto tokens = OAuthTokens::deserialized(f.stored(QStringLiteral("soundcloud")).value_or(QByteArray()));
    ASSERT_TRUE(tokens);
    // Had the store fallen back to memory, the read above would have succeeded without any
    // keyring.
    EXPECT_FALSE(f.store.isMemoryOnly());

    // A separate program does the lookup, which shows that the token has left this process and is
    // filed under the store's name and the key.
    const QByteArray found = runToolForOutput(QStringLiteral("secret-tool"),
                                              {QStringLiteral("lookup"), QStringLiteral("server"),
                                               QStringLiteral("SonavelTest"), QStringLiteral("user"), QStringLiteral("soundcloud")});
    EXPECT_TRUE(found.contains(tokens->accessToken.toUtf8())) << found.constData();

    // A later start: a new store, its keyring prepared on a thread as the
    // program's is, and client read the account back.
    SecretStore store(QStringLiteral("SonavelTest"));
    store.prepareInBackground();
    SoundCloudClient restarted(HttpClient::shared(), store);
    restarted.configureFromDefaults(f.defaults);
    // No sign-in happens here; the account can only come from the keyring, and the read takes
    // time, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return restarted.hasAccount(); }));
    EXPECT_FALSE(store.isMemoryOnly());
    qInstallMessageHandler(previous);
    f.defaults.synchronize();
    EXPECT_FALSE(readFile(f.dir.path() + QStringLiteral("/Sonavel.conf")).contains(tokens->accessToken.toUtf8()));
    EXPECT_FALSE(g_log.join(u'\n').contains(tokens->accessToken));
    EXPECT_FALSE(g_log.join(u'\n').contains(tokens->refreshToken));
    // The line the parent looks for. A failed ASSERT has returned before this point, and this
    // condition covers the failed EXPECTs.
    if (!::testing::Test::HasFailure())
        std::printf("keyring: ok\n");
    std::fflush(stdout);
}

TEST(SoundCloudClient, AccountNames)
{
    // The full name wins, the user name stands in when it is empty or null, and there is no name
    // when both are empty, the type is wrong, or the body is not a JSON object.
    const struct {
        const char* body;
        const char* name;  // nullptr: none
    } cases[] = {
        {R"({"full_name":"Ada L","username":"ada"})", "Ada L"},
        {R"({"full_name":"","username":"ada"})", "ada"},
        {R"({"full_name":null,"username":"ada"})", "ada"},
        {R"({"full_name":"","username":""})", nullptr},
        {R"({"full_name":7})", nullptr},
        {"<html>", nullptr},
        {"[\"ada\"]", nullptr},
    };
    for (const auto& c : cases) {
        const auto name = SoundCloudClient::accountName(c.body);
        EXPECT_EQ(name.has_value(), c.name != nullptr) << c.body;
        if (name && c.name) {
            EXPECT_EQ(*name, QString::fromUtf8(c.name));
        }
    }
    // Here the name is itself an object with display_name inside, so a plain string in its place
    // gives no name.
    EXPECT_EQ(DropboxClient::accountName(R"({"name":{"display_name":"Dee"}})").value_or(QString()), "Dee");
    EXPECT_FALSE(DropboxClient::accountName(R"({"name":"Dee"})"));
}

TEST(SoundCloudClient, TrackUploadStreamsTheFileWithItsFields)
{
    Fixture f;
    if (!f.fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    SoundCloudClient client(HttpClient::shared(), f.store);
    client.configureFromDefaults(f.defaults);
    ASSERT_TRUE(f.signIn(client));
    QByteArray audio(300000, Qt::Uninitialized);
    // i * 7 alone would repeat every 256 bytes; adding i / 251 shifts the pattern, so byte 0 is 0
    // and byte 256 is 1. A lost or swapped block therefore shows in the comparison.
    for (int i = 0; i < audio.size(); ++i)
        audio[i] = char(i * 7 + i / 251);
    const QString path = writeFile(f.dir.path() + QStringLiteral("/take.wav"), audio);

    // The success runs first, so entry 0 of the fake's log, read after the loop, is its upload.
    for (int status : {201, 500}) {
        f.fake.set({{QStringLiteral("tracks_status"), status}});
        double lastProgress = 0;
        std::optional<PlatformError> result;
        client.uploadTrack({{QStringLiteral("track[title]"), QStringLiteral("Ünïcode title")},
                            {QStringLiteral("track[asset_data]"), QUrl::fromLocalFile(path)}},
                           [&](qint64 sent, qint64 total) { lastProgress = double(sent) / double(total); },
                           [&](const PlatformError& error) { result = error; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->isNull(), status == 201);
        // Holds for status 500 too: the whole body has been sent by the time the refusal arrives.
        EXPECT_EQ(lastProgress, 1.0);
    }
    const QJsonObject track = f.fake.log().value(QStringLiteral("tracks")).toArray().at(0).toObject();
    EXPECT_EQ(track.value(QStringLiteral("fields")).toObject().value(QStringLiteral("track[title]")).toString(), "Ünïcode title");
    const QJsonObject file = track.value(QStringLiteral("files")).toObject().value(QStringLiteral("track[asset_data]")).toObject();
    // Only the file's name is sent, not its directory.
    EXPECT_EQ(file.value(QStringLiteral("filename")).toString(), "take.wav");
    EXPECT_EQ(readFile(file.value(QStringLiteral("path")).toString()), audio);
}

TEST(DropboxClient, UploadsAddWithoutOverwritingDirectlyOrThroughASession)
{
    Fixture f;
    if (!f.fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    DropboxClient client(HttpClient::shared(), f.store);
    client.configureFromDefaults(f.defaults);
    ASSERT_TRUE(f.signIn(client));
    QByteArray data(100000, Qt::Uninitialized);
    // As in the track upload, the second term keeps the pattern from repeating every 256 bytes.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 + i / 97);
    const QString path = writeFile(f.dir.path() + QStringLiteral("/x.wav"), data);

    // The file has 100000 bytes: below the threshold of 1048576 it goes up in one request, above
    // 10000 through a session. The umlaut checks that a path outside ASCII arrives intact, and 409
    // stands for a refusal.
    const struct {
        qint64 threshold;
        int status;
        const char* target;
    } cases[] = {{1 << 20, 200, "/Älbum.wav"}, {10000, 200, "/Album.wav"}, {1 << 20, 409, "/Refused.wav"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        f.fake.set({{QStringLiteral("upload_status"), c.status}});
        client.setSessionLimits(c.threshold, 32768);
        double lastProgress = 0;
        std::optional<PlatformError> result;
        client.upload(path, QString::fromUtf8(c.target), [&](double p) { lastProgress = p; },
                      [&](const PlatformError& error) { result = error; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->isNull(), c.status == 200);
        // Progress is promised to reach the end only for an upload that succeeded.
        if (c.status == 200) {
            EXPECT_EQ(lastProgress, 1.0);
        }
    }
    const QJsonArray uploads = f.fake.log().value(QStringLiteral("uploads")).toArray();
    // The refused upload is not in the log. Fatal, because the loop below indexes both entries.
    ASSERT_EQ(uploads.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject upload = uploads[i].toObject();
        const QJsonObject arg = upload.value(QStringLiteral("arg")).toObject();
        EXPECT_EQ(arg.value(QStringLiteral("path")).toString(), QString::fromUtf8(cases[i].target));
        // Together with autorename this makes Dropbox keep an existing file and store the new one
        // under another name.
        EXPECT_EQ(arg.value(QStringLiteral("mode")).toString(), "add");
        EXPECT_TRUE(arg.value(QStringLiteral("autorename")).toBool());
        // Only the second case, with the low threshold, went through a session.
        EXPECT_EQ(upload.value(QStringLiteral("session")).toBool(), i == 1);
        EXPECT_EQ(readFile(upload.value(QStringLiteral("path")).toString()), data);
    }
}

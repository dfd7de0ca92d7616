// Sending render records to SoundCloud and Dropbox through the platform
// clients, against the loopback fake of the services.

#include "platform/services/DropboxClient.h"
#include "platform/services/SoundCloudClient.h"
#include "project/core/QBLLocalizedString.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderServicesSender.h"

#include "tests/project/document_commands/CommandsTestSupport.h"
#include "tests/support/FakeServices.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace CommandsTest;

namespace {

// The stem every test file name is built from and the record's "filename", so files on disk and
// record agree without any lookup.
const QString Uuid = QStringLiteral("5A0C7E21-4B9D-4F3A-8C61-2D7E9B1F0A33");

// A file that cannot be opened reads as empty, so comparing with non-empty expected bytes fails
// instead of crashing.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A saved document with renders, the fake services and the real sender.
struct Sending : OpenDocument {
    QTemporaryDir dir;
    FakeServices fake;
    // Addresses the broker asked to open and approveSignIn has not yet consumed, newest last.
    QList<QUrl> opened;
    OAuthBroker::Opener previousOpener;
    std::shared_ptr<RenderSender> previousSender;

    Sending()
    {
        bool done = false;
        // The package must exist on disk before renders() is used, since that path is built from
        // the document's package URL. The save reports through a callback, so the constructor
        // waits for it.
        document->saveToURL(QUrl::fromLocalFile(QDir(dir.path()).filePath("Doc.sonavel")),
                            DocumentBase::SaveOperation::SaveAs, [&](const PlatformError*) { done = true; });
        waitUntil([&] { return done; });
        QDir().mkpath(renders());
        SecretStore::shared().setMemoryOnly();
        // Records the address instead of starting a browser. The lambda holds this fixture, which
        // is why the destructor has to put the previous opener back.
        previousOpener = OAuthBroker::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        previousSender = Render::setSender(std::make_shared<RenderServicesSender>());
        // Without the fake the clients stay unconfigured; each test checks isRunning itself and
        // skips, and the destructor still undoes the opener and sender set above.
        if (!fake.isRunning())
            return;
        // The fake writes its settings to the defaults first, because both clients then configure
        // themselves from those same defaults.
        fake.configure(UserDefaults::standard());
        SoundCloudClient::shared().configureFromDefaults(UserDefaults::standard());
        DropboxClient::shared().configureFromDefaults(UserDefaults::standard());
        waitUntil([] { return SoundCloudClient::shared().isLoaded() && DropboxClient::shared().isLoaded(); });
    }
    ~Sending()
    {
        // The clients are shared by the whole process, so access gained here would otherwise carry
        // into the next fixture and its sign-in would never be exercised.
        SoundCloudClient::shared().removeAccess();
        DropboxClient::shared().unlinkAll();
        Render::setSender(previousSender);
        OAuthBroker::setOpener(previousOpener);
    }
    QString renders(const QString& name = {}) const
    {
        const QString folder = QDir(document->packageURL().toLocalFile()).filePath("renders");
        return name.isEmpty() ? folder : QDir(folder).filePath(name);
    }
    // The browser finishing the sign-in the last request opened.
    void approveSignIn()
    {
        // Taking the address off the list means a second call without a new request does nothing.
        if (!opened.isEmpty())
            OAuthBroker::dispatchRedirect(fake.authorize(opened.takeLast()));
    }
    bool signIn(OnlineAccount& account)
    {
        // Left empty until the callback runs, which tells a missing answer from a refusal; both
        // return false.
        std::optional<bool> result;
        account.requestAccess([&](bool linked) { result = linked; });
        approveSignIn();
        return waitUntil([&] { return result.has_value(); }) && *result;
    }
    // A record named `name` whose files (named from the UUID) hold the
    // given bytes; a null byte array makes a folder.
    std::shared_ptr<Render> add(const QString& name, const QList<std::pair<QString, QByteArray>>& files)
    {
        QStringList names;
        for (const auto& [file, bytes] : files) {
            // Null and empty differ here: QByteArray() makes a folder, while an empty but non-null
            // array still writes a file of zero bytes.
            if (bytes.isNull()) {
                QDir().mkpath(renders(file));
            } else {
                QFile out(renders(file));
                EXPECT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(bytes);
            }
            // The record lists its files in the order given, which the "last listed kind wins"
            // case depends on.
            names.append(file);
        }
        auto record = Render::render();
        record->setProperties({{"name", name}, {"filename", Uuid}, {"renderFilenames", names}, {"success", true}});
        workspace().insertRecords(WorkspaceRecord::Kind::Render, {record},
                                  IndexSet(workspace().countOfRecords(WorkspaceRecord::Kind::Render)));
        return record;
    }
    static int lines(const Render& record, const char* key)
    {
        QString format = QBLLocalizedString(QString::fromLatin1(key));
        // The history holds the formatted text, so only the part before the first placeholder can
        // be matched. A text without a placeholder gives index -1, for which left() returns the
        // whole string.
        const QString stem = format.left(format.indexOf(u'%'));
        return int(record.history().count(stem));
    }
};

QByteArray wave(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    // The second term shifts the pattern every 257 bytes, as i * 31 alone repeats every 256: byte
    // 1 is 31 and byte 257 is 32. A block sent twice or out of place then shows up in the
    // comparison.
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 31 + i / 257);
    return data;
}

}  // namespace

TEST(RenderSending, SoundCloudFieldsAndTheFileSent)
{
    Sending s;
    if (!s.fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    ASSERT_TRUE(s.signIn(SoundCloudClient::shared()));
    const QByteArray audio = wave(200000);
    const struct {
        const char* name;
        QVariantMap arguments;
        QList<std::pair<QString, QByteArray>> files;
        QMap<QString, QString> fields;  // besides the title
        QByteArray sent;                // null: no file part
    } cases[] = {
        {"defaults, the cue sheet not sent",
         {{"title", "Take"}},
         {{Uuid + ".wav", audio}, {Uuid + ".cue", "FILE"}},
         {{"track[sharing]", "public"}, {"track[downloadable]", "true"}, {"track[streamable]", "true"},
          {"track[track_type]", "original"}, {"track[license]", "original"}},
         audio},
        {"every argument, the last listed kind wins",
         {{"title", "Take"}, {"private", true}, {"downloadable", false}, {"streamable", false}, {"trackType", "demo"}, {"license", "cc-by"}},
         {{Uuid + ".aif", "aiff"}, {Uuid + ".mp3", "mp3"}, {Uuid + ".WAV", "upper"}},
         {{"track[sharing]", "private"}, {"track[downloadable]", "false"}, {"track[streamable]", "false"},
          {"track[track_type]", "demo"}, {"track[license]", "cc-by"}},
         "mp3"},
        {"CAF: no file", {{"title", "Take"}}, {{Uuid + ".caf", "caf"}}, {}, QByteArray()},
        {"DDP: no file", {{"title", "Take"}}, {{Uuid, QByteArray()}}, {}, QByteArray()},
    };
    // Index into the fake's track log, which grows across the cases; even the cases without a file
    // post one track each.
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one stem, so a .wav left from the first would still lie beside the files
        // of the next.
        QDir(s.renders()).removeRecursively();
        QDir().mkpath(s.renders());
        auto record = s.add(QStringLiteral("Album"), c.files);
        auto command = CommandsTest::command(record, c.arguments);
        record->handleSendToSoundCloudScriptCommand(*command);
        // Checked before any event is processed: the record has to be busy as soon as the command
        // returns.
        EXPECT_TRUE(record->isBusy());
        ASSERT_TRUE(waitUntil([&] { return !record->isBusy(); }));
        EXPECT_EQ(Sending::lines(*record, "Render_history_endedSendToSoundCloud_success"), 1) << record->history().toStdString();
        EXPECT_EQ(record->progress(), 1.0f);
        const QJsonObject track = s.fake.log().value("tracks").toArray().at(sent++).toObject();
        const QJsonObject fields = track.value("fields").toObject();
        EXPECT_EQ(fields.value("track[title]").toString(), "Take");
        // Compares just the fields a case lists; the CAF and DDP cases list none, so for them the
        // title alone is checked.
        for (auto it = c.fields.cbegin(); it != c.fields.cend(); ++it)
            EXPECT_EQ(fields.value(it.key()).toString(), it.value()) << it.key().toStdString();
        const QJsonObject file = track.value("files").toObject().value("track[asset_data]").toObject();
        // A null `sent` expects no file part at all, which is how the CAF and DDP cases differ
        // from a part with empty content.
        EXPECT_EQ(file.isEmpty(), c.sent.isNull());
        if (!c.sent.isNull()) {
            EXPECT_EQ(bytesOf(file.value("path").toString()), c.sent);
        }
    }

    // Set after the loop so the cases above get the normal answer. The send below bypasses the
    // script command, so its instructions use the form field names directly.
    s.fake.set({{"tracks_status", 500}});
    auto record = s.add(QStringLiteral("Failing"), {{Uuid + ".wav", "x"}});
    record->sendToSoundCloudWithInstructions({{"track[title]", "Take"}});
    ASSERT_TRUE(waitUntil([&] { return !record->isBusy(); }));
    EXPECT_EQ(Sending::lines(*record, "Render_history_endedSendToSoundCloud_fail"), 1) << record->history().toStdString();
}

TEST(RenderSending, DropboxUploadsEveryFileUnderItsCleanedNameAndStaysBusyUntilTheLast)
{
    Sending s;
    if (!s.fake.isRunning())
        GTEST_SKIP() << "python3 is not available";
    const QByteArray audio = wave(150000);
    // The slash and the colon each become a dash, so "A/B: C" is uploaded as "A-B- C" plus the
    // extension, not under the UUID.
    auto record = s.add(QStringLiteral("A/B: C"), {{Uuid + ".wav", audio}, {Uuid + ".cue", "FILE \"x\" WAVE"}});
    // Not linked: the sign-in runs first, then the uploads.
    record->sendToDropbox();
    // One sign-in serves both files, and its address must already be there when approveSignIn
    // looks for it.
    ASSERT_EQ(s.opened.size(), 1);
    s.approveSignIn();
    // Each file adds its own success line, while the single start line checked below covers the
    // whole send.
    ASSERT_TRUE(waitUntil([&] { return Sending::lines(*record, "Render_history_endedSendToDropbox_success") == 2; }))
        << record->history().toStdString();
    EXPECT_FALSE(record->isBusy());
    EXPECT_EQ(Sending::lines(*record, "Render_history_beganSendToDropbox"), 1);
    QStringList paths;
    for (const QJsonValue& upload : s.fake.log().value("uploads").toArray()) {
        const QJsonObject u = upload.toObject();
        paths.append(u.value("arg").toObject().value("path").toString());
        if (paths.last().endsWith(".wav")) {
            EXPECT_EQ(bytesOf(u.value("path").toString()), audio);
        }
    }
    // Sorted so the result does not depend on which upload the fake logged first.
    paths.sort();
    EXPECT_EQ(paths, QStringList({"/A-B- C.cue", "/A-B- C.wav"}));
}

TEST(RenderSending, DropboxFailuresEndWithTheFailLineAndAnIdleRecord)
{
    // Refused is linked but its uploads get an error status; Denied has the sign-in turned down;
    // Expired gives the sign-in a lifetime of zero.
    enum Kind { Refused, Denied, Expired };
    for (Kind kind : {Refused, Denied, Expired}) {
        SCOPED_TRACE(int(kind));
        // A new fixture each round, so neither the access nor the fake's settings of the previous
        // kind remain.
        Sending s;
        if (!s.fake.isRunning())
            GTEST_SKIP() << "python3 is not available";
        auto record = s.add(QStringLiteral("Album"), {{Uuid + ".wav", "a"}, {Uuid + ".cue", "c"}});
        if (kind == Refused) {
            ASSERT_TRUE(s.signIn(DropboxClient::shared()));
            s.fake.set({{"upload_status", 409}});
        } else if (kind == Denied) {
            s.fake.set({{"authorize", "deny"}});
        } else {
            DropboxClient::shared().broker().setLifetime(0);
        }
        record->sendToDropbox();
        // Refused signed in beforehand and has no request waiting.
        if (kind != Refused)
            s.approveSignIn();
        // With access in place each of the two files fails by itself; without it the send ends
        // once, before any file is tried.
        const int expected = kind == Refused ? 2 : 1;
        ASSERT_TRUE(waitUntil([&] { return Sending::lines(*record, "Render_history_endedSendToDropbox_fail") == expected; }))
            << record->history().toStdString();
        EXPECT_FALSE(record->isBusy());
        EXPECT_EQ(Sending::lines(*record, "Render_history_endedSendToDropbox_success"), 0);
        EXPECT_TRUE(s.fake.log().value("uploads").toArray().isEmpty());
        // The broker belongs to the shared client, so the zero lifetime must not reach later
        // sign-ins.
        DropboxClient::shared().broker().setLifetime(10 * 60 * 1000);
    }
}

// The SoundCloud sheet opened on a render in its document window, against
// the loopback fake of the services: connecting, sharing and cancelling.

#include "platform/services/SoundCloudClient.h"
#include "platform/ui/ViewController.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderServicesSender.h"
#include "project/popovers/RenderCommands.h"
#include "project/render/SoundCloudPanel.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeServices.h"
#include "tests/support/UiTestSupport.h"

#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs the SoundCloud sheet of a document window against a local fake of the services. SetUp saves
// a document, puts a render with a small audio file into its package, and swaps the process-wide
// browser opener and render sender, which TearDown puts back. A sign-in goes from the client to
// the opener, which only records the URL; approveSignIn() has the fake authorize it and hands the
// redirect to the broker. A shared render travels through the sender to the fake, whose log
// tracks() reads.
class SoundCloudPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping ends SetUp here but TearDown still runs, which is why it makes the same check.
        if (!fake.isRunning())
            GTEST_SKIP() << "python3 is not available";
        bool done = false;
        // The document needs a package on disk first, because the render's file goes into the
        // renders folder inside it.
        fixture.document->saveToURL(QUrl::fromLocalFile(QDir(dir.path()).filePath("Doc.sonavel")),
                                    DocumentBase::SaveOperation::SaveAs, [&](const PlatformError*) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        const QString folder = QDir(fixture.document->packageURL().toLocalFile()).filePath("renders");
        QDir().mkpath(folder);
        const QString uuid = QStringLiteral("5A0C7E21-4B9D-4F3A-8C61-2D7E9B1F0A33");
        QFile file(QDir(folder).filePath(uuid + ".wav"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF audio");
        file.close();
        render = Render::render();
        // The filename and renderFilenames entries have to match the file written above, or the
        // render would point at no audio.
        render->setProperties({{"name", "Take"},
                               {"filename", uuid},
                               {"renderFilenames", QStringList{uuid + ".wav"}},
                               {"instructions", QVariantMap{{"format", "WAVE File"}}},
                               {"success", true}});
        auto& workspace = *fixture.document->currentWorkspace();
        workspace.insertRecords(WorkspaceRecord::Kind::Render, {render}, IndexSet(0));

        // Keeps the sign-in's secrets in memory for the test.
        SecretStore::shared().setMemoryOnly();
        // Returning true reports the page as opened. The lambda holds this fixture, so it must be
        // replaced before the fixture goes.
        previousOpener = OAuthBroker::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        previousSender = Render::setSender(std::make_shared<RenderServicesSender>());
        // The fake writes its settings into the defaults first, since the client reads its
        // configuration from there on the next line.
        fake.configure(UserDefaults::standard());
        SoundCloudClient::shared().configureFromDefaults(UserDefaults::standard());
        ASSERT_TRUE(waitUntil([] { return SoundCloudClient::shared().isLoaded(); }));
    }

    void TearDown() override
    {
        // After a skip the previous opener and sender were not recorded, so putting them back
        // would install empty ones.
        if (!fake.isRunning())
            return;
        // The client is shared by the tests; removing its access lets the next one start signed
        // out.
        SoundCloudClient::shared().removeAccess();
        Render::setSender(previousSender);
        OAuthBroker::setOpener(previousOpener);
    }

    // The sheet as the pane opens it.
    SoundCloudPanel* open()
    {
        RenderCommands::sendToSoundCloud(render, fixture.window.get());
        // The window may keep closed dialogs as children, so only a visible one whose controller
        // is this panel counts. Null means that the command opened no sheet.
        for (auto* dialog : fixture.window->findChildren<QDialog*>())
            if (dialog->isVisible())
                if (auto* panel = dynamic_cast<SoundCloudPanel*>(ViewController::controllerOfView(dialog)))
                    return panel;
        return nullptr;
    }

    void approveSignIn()
    {
        // Takes the newest URL off the list, so no sign-in is approved twice; without one nothing
        // happens.
        if (!opened.isEmpty())
            OAuthBroker::dispatchRedirect(fake.authorize(opened.takeLast()));
    }

    QJsonArray tracks() { return fake.log().value("tracks").toArray(); }

    // Declared first and so destroyed last: the fake outlives the window and the render that may
    // still use it.
    FakeServices fake;
    WindowFixture fixture;
    QTemporaryDir dir;
    std::shared_ptr<Render> render;
    QList<QUrl> opened;
    OAuthBroker::Opener previousOpener;
    std::shared_ptr<RenderSender> previousSender;
};

TEST_F(SoundCloudPanelTest, ConnectsThenSharesTheTitleBeingTyped)
{
    SoundCloudPanel* panel = open();
    ASSERT_TRUE(panel);
    // Becomes null when the dialog is deleted, so the wait for closing below works whether the
    // sheet is hidden or destroyed.
    QPointer<QDialog> sheet = panel->sheet();
    EXPECT_EQ(panel->actionButton()->text(), "Connect");
    EXPECT_EQ(panel->nameText()->text(), "Take");
    // A text selection or a blinking cursor in the title field would make the image differ from
    // run to run.
    panel->nameText()->deselect();
    panel->cancelButton()->setFocus();
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), QStringLiteral("soundcloud-sheet-connect")));

    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1) << "the sign-in opens in the browser";
    EXPECT_TRUE(sheet->isVisible()) << "and the sheet stays";
    approveSignIn();
    ASSERT_TRUE(waitUntil([&] { return panel->actionButton()->text() == "Share"; }));
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), QStringLiteral("soundcloud-sheet-share")));

    // A title still being typed when Share is pressed.
    panel->nameText()->setFocus();
    // The focus stays in the field and setText signals no end of editing, so Share has to read the
    // text itself. The quotes check that the title arrives unchanged.
    panel->nameText()->setText("Take \"final\"");
    panel->allowDownloadsButton()->setChecked(false);
    panel->visibilityMatrix()->button(1)->setChecked(true);
    // The values are sent as form fields, so each must already be a string, the checkbox states
    // included.
    const QVariantMap fields = panel->instructions();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        EXPECT_EQ(it->typeId(), QMetaType::QString) << it.key().toStdString();
    EXPECT_EQ(fields.size(), 6);

    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    // Waits for both ends: the fake has logged the track and the render has finished its own work.
    ASSERT_TRUE(waitUntil([&] { return tracks().size() == 1 && !render->isBusy(); }));
    const QJsonObject sent = tracks().at(0).toObject().value("fields").toObject();
    EXPECT_EQ(sent.value("track[title]").toString(), "Take \"final\"");
    EXPECT_EQ(sent.value("track[downloadable]").toString(), "false");
    EXPECT_EQ(sent.value("track[streamable]").toString(), "true");
    // Comes from the second button of the visibility matrix, checked above.
    EXPECT_EQ(sent.value("track[sharing]").toString(), "private");
    EXPECT_EQ(sent.value("track[track_type]").toString(), "original");
    EXPECT_EQ(sent.value("track[license]").toString(), "all-rights-reserved");
}

TEST_F(SoundCloudPanelTest, FollowsTheAccountAndCancelSendsNothing)
{
    // Stays empty until the client answers, so the wait can tell no answer yet from an answer of
    // false.
    std::optional<bool> linked;
    SoundCloudClient::shared().requestAccess([&](bool l) { linked = l; });
    approveSignIn();
    ASSERT_TRUE(waitUntil([&] { return linked.has_value(); }));

    SoundCloudPanel* panel = open();
    ASSERT_TRUE(panel);
    QPointer<QDialog> sheet = panel->sheet();
    EXPECT_EQ(panel->actionButton()->text(), "Share");
    // Access goes while the sheet is open, so its button has to turn back to Connect without
    // reopening.
    SoundCloudClient::shared().removeAccess();
    ASSERT_TRUE(waitUntil([&] { return panel->actionButton()->text() == "Connect"; }));

    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    // Gives a send started by mistake time to show before the checks that nothing was sent.
    processEventsFor(50);
    EXPECT_FALSE(render->isBusy());
    EXPECT_TRUE(tracks().isEmpty());
}

}  // namespace

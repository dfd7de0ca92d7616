// The application and document classes scripts reach: counting and making
// documents, and a document's current workspace.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/Script.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/shell/ApplicationScripting.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Runs script text against the application's scripting classes and compares the answers with the
// C++ objects behind them. NoMail reports success without sending anything, so installing it keeps
// mail out of the test. Scripting has to be installed before the document opener is set, and the
// opener before a script makes a document, since the opener is what adds new documents to the
// shared controller.
struct NoMail : MailComposer {
    bool compose(const QString&, const QStringList&, QString*) override { return true; }
};

// A script error is recorded as a non-fatal failure and the value is still returned, so the caller
// carries on.
ScriptValue run(const QString& text)
{
    ScriptError error;
    const ScriptValue value = Script(text).execute(&error);
    EXPECT_EQ(error.number, 0) << error.message.toStdString();
    return value;
}

}  // namespace

TEST(ApplicationScripting, DocumentsAreCountedMadeAndReached)
{
    AudioHardware::setPortAudioEnabled(false);
    int opened = 0;
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                  std::make_shared<NoMail>(), std::make_shared<MusicFolderLibrary>(QDir::tempPath()));
    ApplicationScripting::shared()->setDocumentOpener([&](const std::shared_ptr<DocumentBase>& document) {
        ++opened;
        DocumentController::shared().addDocument(document);
    });
    // Closes the documents from a destructor, so they leave the shared controller even when an
    // ASSERT returns early.
    struct CloseAll {
        ~CloseAll()
        {
            for (const auto& document : DocumentController::shared().orderedDocuments())
                document->close();
        }
    } closeAll;
    EXPECT_EQ(run("count documents").toInteger(), 0);
    run("make new document");
    const ScriptValue made = run("make new document");
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(run("number of documents").toInteger(), 2);
    EXPECT_EQ(run("count documents").toInteger(), 2);
    ASSERT_TRUE(made.isObject());
    const auto front = std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
    ASSERT_TRUE(front);
    // The document made last comes first in the order, so it is also the one that scripts reach as
    // the front document.
    EXPECT_EQ(made.objectValue().get(), front.get());
    EXPECT_EQ(run("name of current workspace of front document").toText(), front->currentWorkspace()->name());
    EXPECT_EQ(run("count workspaces of document 2").toInteger(), 1);
    run("set name of current workspace of front document to \"Mix\"");
    EXPECT_EQ(front->currentWorkspace()->name(), QStringLiteral("Mix"));
}

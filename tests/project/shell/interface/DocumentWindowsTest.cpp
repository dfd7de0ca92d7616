// Documents and their windows in the running program: titles, Revert,
// Close in a window without a document, a later start without arguments,
// and quitting with untitled documents (also at the session's end and
// after the last window closed, in a child process).

#include "platform/foundation/KeyedArchive.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentPackage.h"
#include "project/document/KeptChanges.h"
#include "project/document/Workspace.h"
#include "project/shell/interface/DocumentCommands.h"
#include "project/shell/interface/ShellUserInterface.h"
#include "project/window/FrameView.h"
#include "project/window/Panes.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

#include <QAbstractScrollArea>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "ShellTestSupport.h"
#include "tests/support/OwnXvfb.h"
#include "tests/support/ScopedApplicationFont.h"
#include "tests/support/TestProcess.h"

namespace {

// Set in a child run under a window manager.
constexpr char WindowManagerVariable[] = "SONAVEL_TEST_WINDOW_MANAGER";

// Answers the documents' questions in turn (-1 once none is left) and
// keeps them.
struct Questions : DocumentUserInterface {
    struct Asked {
        QString message;
        QString informative;
        QStringList buttons;
    };
    int runModalAlert(const QString& message, const QString& informative, const QStringList& buttons) override
    {
        asked.append({message, informative, buttons});
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
    void presentError(const PlatformError& error) override { errors.append(error.localizedDescription()); }
    QList<int> answers;
    QList<Asked> asked;
    QStringList errors;
};

// Installs the questions for the test's length.
struct QuestionsScope {
    QuestionsScope() : questions(std::make_shared<Questions>()) { DocumentBase::setUserInterface(questions); }
    ~QuestionsScope() { DocumentBase::setUserInterface(std::make_shared<ShellUserInterface>()); }
    std::shared_ptr<Questions> questions;
};

struct SavePanel : FilePanel {
    SavePanel() { FilePanel::setShared(this); }
    ~SavePanel() override { FilePanel::setShared(nullptr); }
    void run(const FilePanelRequest& request, QWidget*, std::function<void(int, const QList<QUrl>&)> completion) override
    {
        names.append(request.nameFieldValue);
        completion(NSModalResponseOK, {QUrl::fromLocalFile(path)});
    }
    QString path;
    QStringList names;
};

void closeAllDocuments()
{
    launchOnce();
    for (const auto& document : DocumentController::shared().orderedDocuments())
        document->close();
    processEventsFor(0);
}

std::shared_ptr<Document> openUntitled()
{
    return std::dynamic_pointer_cast<Document>(QBLApplication::instance()->delegate()->openUntitledDocument());
}

WindowController* windowOf(const DocumentBase& document)
{
    return document.windowControllers().isEmpty()
               ? nullptr
               : dynamic_cast<WindowController*>(document.windowControllers().first().get());
}

bool saveAs(const std::shared_ptr<DocumentBase>& document, const QString& path)
{
    bool done = false;
    bool saved = false;
    document->saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::SaveAs,
                        [&](const PlatformError* error) {
                            saved = !error;
                            done = true;
                        });
    return waitUntil([&] { return done; }) && saved;
}

void edit(Document& document, const QString& name)
{
    document.currentWorkspace()->setName(name);
    document.updateChangeCount(DocumentBase::ChangeKind::Done);
}

// Each test starts with no document open and leaves the program as it
// launched: one untitled document.
class DocumentWindows : public ::testing::Test {
protected:
    void SetUp() override { closeAllDocuments(); }
    void TearDown() override
    {
        closeAllDocuments();
        openUntitled();
    }
};

}  // namespace

TEST_F(DocumentWindows, UntitledWindowsAreNumberedAndTitlesHideTheExtension)
{
    const auto first = openUntitled();
    const auto second = openUntitled();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(windowOf(*first)->windowTitle(), QStringLiteral("Untitled[*]"));
    EXPECT_EQ(windowOf(*second)->windowTitle(), QStringLiteral("Untitled 2[*]"));
    // A number is free again once its document closed.
    first->close();
    const auto third = openUntitled();
    EXPECT_EQ(windowOf(*third)->windowTitle(), QStringLiteral("Untitled[*]"));

    QTemporaryDir folder;
    SavePanel panel;
    panel.path = folder.filePath(QStringLiteral("Mix.sonavel"));
    bool saved = false;
    DocumentCommands::saveAs(second, nullptr, [&saved](bool ok) { saved = ok; });
    ASSERT_TRUE(waitUntil([&] { return saved; }));
    EXPECT_EQ(panel.names, QStringList{QStringLiteral("Untitled 2")});
    EXPECT_EQ(windowOf(*second)->windowTitle(), QStringLiteral("Mix[*]"));
    // The Window menu lists the name as the title shows it.
    QMenu* windows = QBLApplication::instance()->windowsMenu();
    ASSERT_NE(windows, nullptr);
    emit windows->aboutToShow();
    QStringList titles;
    for (QAction* item : windows->actions())
        titles << item->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Mix")));
}

TEST_F(DocumentWindows, RevertAsksAndKeepsTheWindowShownAndAttached)
{
    QuestionsScope scope;
    QTemporaryDir folder;
    const auto document = openUntitled();
    ASSERT_TRUE(document);
    edit(*document, QStringLiteral("Saved"));
    ASSERT_TRUE(saveAs(document, folder.filePath(QStringLiteral("Revert.sonavel"))));
    edit(*document, QStringLiteral("Changed"));
    WindowController* window = windowOf(*document);
    ASSERT_NE(window, nullptr);
    const QRect frame = window->geometry();

    // Cancel keeps the changes.
    scope.questions->answers = {1};
    DocumentCommands::revert(document);
    ASSERT_EQ(scope.questions->asked.size(), 1);
    EXPECT_EQ(scope.questions->asked.first().message, QStringLiteral("Revert to the saved version?"));
    EXPECT_EQ(scope.questions->asked.first().informative, QStringLiteral("Your current changes will be lost."));
    EXPECT_EQ(document->currentWorkspace()->name(), QStringLiteral("Changed"));

    scope.questions->answers = {0};
    DocumentCommands::revert(document);
    processEventsFor(0);
    EXPECT_TRUE(scope.questions->errors.isEmpty()) << scope.questions->errors.join(u'\n').toStdString();
    EXPECT_EQ(document->currentWorkspace()->name(), QStringLiteral("Saved"));
    EXPECT_FALSE(document->isDocumentEdited());
    ASSERT_EQ(document->windowControllers().size(), 1);
    ASSERT_EQ(windowOf(*document), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), frame);
    EXPECT_EQ(window->document(), document);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Revert[*]"));
    // Still the document's window: closing it closes the document.
    window->close();
    processEventsFor(0);
    EXPECT_TRUE(document->isClosed());
    EXPECT_TRUE(DocumentController::shared().orderedDocuments().isEmpty());
}

// The saved frame is the window's outer frame: a window opened from it has
// the size and place it was saved with, however often, and opening edits
// nothing. Under a window manager (the test below runs this under openbox)
// the frame's decorations are told some time after the window shows.
TEST_F(DocumentWindows, AReopenedWindowKeepsItsSizeAndItsDocumentUnedited)
{
    const bool managed = qEnvironmentVariableIsSet(WindowManagerVariable);
    const auto settled = [managed](QWidget* window) {
        return waitUntil([&] { return window->isVisible() && (!managed || window->frameGeometry() != window->geometry()); });
    };
    QuestionsScope scope;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Frame.sonavel"));
    QRect saved;
    {
        const auto document = openUntitled();
        ASSERT_TRUE(document);
        WindowController* window = windowOf(*document);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(settled(window));
        processEventsFor(100);
        window->resize(700, 500);
        ASSERT_TRUE(waitUntil([&] { return window->size() == QSize(700, 500); }));
        processEventsFor(100);
        saved = window->frameGeometry();
        edit(*document, QStringLiteral("Framed"));
        ASSERT_TRUE(saveAs(document, path));
        document->close();
        processEventsFor(0);
    }
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const auto document = QBLApplication::instance()->delegate()->openDocument(QUrl::fromLocalFile(path));
        ASSERT_TRUE(document);
        WindowController* window = windowOf(*document);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(settled(window));
        // Long enough for the window system to tell the frame and for the
        // content to lay itself out at the final size.
        processEventsFor(200);
        EXPECT_EQ(window->size(), QSize(700, 500));
        EXPECT_EQ(window->frameGeometry(), saved);
        EXPECT_FALSE(document->isDocumentEdited());
        bool done = false;
        document->saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::Save,
                            [&](const PlatformError*) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        document->close();
        processEventsFor(0);
    }
}

// The same rounds on an X server of the test's own with openbox as its
// window manager, whose frames have decorations all round.
TEST(WindowManager, AReopenedWindowKeepsItsFrameUnderOpenbox)
{
    if (const QString missing = OwnXvfb::missing(OwnXvfb::WindowManager::Openbox); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    OwnXvfb server(OwnXvfb::WindowManager::Openbox);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb or openbox did not start";
    QProcessEnvironment environment = server.environment();
    environment.insert(QString::fromLatin1(WindowManagerVariable), QStringLiteral("openbox"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DocumentWindows.AReopenedWindowKeepsItsSizeAndItsDocumentUnedited")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// A new document's window opens at its own size where the screen has room
// (a desktop's screen), and within the screen where it has not (a laptop's,
// or any screen at twice the scale: its own ctest entry runs this on one).
TEST_F(DocumentWindows, AFirstWindowFitsItsScreen)
{
    const auto document = openUntitled();
    ASSERT_TRUE(document);
    WindowController* window = windowOf(*document);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    processEventsFor(0);
    const QSize room = window->screen()->availableGeometry().size();
    const QSize content{int(WindowController::ContentWidth), int(WindowController::ContentHeight)};
    const QSize chrome = window->size() - window->centralWidget()->size();
    if (room.width() >= content.width() + chrome.width() && room.height() >= content.height() + chrome.height()) {
        EXPECT_EQ(window->centralWidget()->size(), content);
    } else {
        EXPECT_LE(window->width(), room.width());
        EXPECT_LE(window->height(), room.height());
    }
    // Under a window manager, its frame (the title bar too) stands whole
    // on the screen's free area once the decorations are known.
    if (qEnvironmentVariableIsSet(WindowManagerVariable)) {
        const QRect area = window->screen()->availableGeometry();
        EXPECT_TRUE(waitUntil([&] {
            return window->frameGeometry() != window->geometry() && area.contains(window->frameGeometry());
        }, 5000)) << window->frameGeometry().y() << "+" << window->frameGeometry().height() << " on " << area.height();
    }
}

// The same at twice the scale on a screen of the test's own under
// openbox, where the first window is larger than the screen.
TEST(WindowManager, AFirstWindowsFrameFitsItsScreenUnderOpenbox)
{
    if (const QString missing = OwnXvfb::missing(OwnXvfb::WindowManager::Openbox); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    OwnXvfb server(OwnXvfb::WindowManager::Openbox);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb or openbox did not start";
    QProcessEnvironment environment = server.environment();
    environment.insert(QString::fromLatin1(WindowManagerVariable), QStringLiteral("openbox"));
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DocumentWindows.AFirstWindowFitsItsScreen:"
                                "DocumentWindows.TheLayersListKeepsItsRoomInASmallWindow")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << output.toStdString();
}

// A window made small (a screen of 1000 pixels at twice the scale, with a
// 13-point font) and then given a workspace's layout, which places the
// library pane at its saved height: the layers list keeps its room and
// shows its rows. Its own ctest entry runs it at twice the scale.
TEST_F(DocumentWindows, TheLayersListKeepsItsRoomInASmallWindow)
{
    ScopedApplicationFont font(13);
    const auto document = openUntitled();
    ASSERT_TRUE(document);
    WindowController* window = windowOf(*document);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    QWidget* layers = window->sourcesArea()->layersPane()->view();
    auto* table = layers->findChild<QAbstractScrollArea*>();
    ASSERT_TRUE(table);
    const double least = window->sourcesArea()->layersPane()->minimumHeight();
    const auto roomy = [&] { return layers->height() >= least && table->viewport()->height() > 0; };
    for (const int height : {440, 360, 300}) {
        SCOPED_TRACE(height);
        window->resize(window->width(), height);
        ASSERT_TRUE(waitUntil([&] { return window->height() == height; }));
        processEventsFor(0);
        EXPECT_TRUE(roomy()) << layers->height();
        // A new workspace, then the first again: each brings its layout.
        window->performAction(QStringLiteral("addNewWorkspace:"), {});
        processEventsFor(0);
        EXPECT_TRUE(roomy()) << layers->height();
        document->setCurrentWorkspace(document->workspaces().first());
        processEventsFor(0);
        EXPECT_TRUE(roomy()) << layers->height();
        EXPECT_LE(layers->mapTo(window, QPoint(0, layers->height())).y(), window->height());
    }
}

TEST_F(DocumentWindows, CloseInAWindowWithoutADocumentClosesThatWindow)
{
    QuestionsScope scope;
    const auto document = openUntitled();
    ASSERT_TRUE(document);
    edit(*document, QStringLiteral("Edited"));
    QWidget panel;
    auto* button = new QPushButton(QStringLiteral("Apply"), &panel);
    panel.show();
    button->setFocus();
    QTest::keyClick(button, Qt::Key_W, Qt::ControlModifier);
    processEventsFor(0);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(scope.questions->asked.isEmpty());
    EXPECT_FALSE(document->isClosed());
    EXPECT_TRUE(windowOf(*document)->isVisible());
    // In the document's window it still closes the document.
    scope.questions->answers = {2};  // Don't Save
    QTest::keyClick(windowOf(*document)->contentView(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return document->isClosed(); }));
    EXPECT_EQ(scope.questions->asked.size(), 1);
}

TEST_F(DocumentWindows, AStartWithoutArgumentsShowsTheProgram)
{
    QBLApplication* app = QBLApplication::instance();
    // With nothing open: a new untitled document.
    app->handleArguments({});
    const auto documents = DocumentController::shared().orderedDocuments();
    ASSERT_EQ(documents.size(), 1);
    WindowController* window = windowOf(*documents.first());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // With a window: that window, brought back.
    window->showMinimized();
    processEventsFor(0);
    ASSERT_TRUE(window->isMinimized());
    app->handleArguments({});
    processEventsFor(0);
    EXPECT_EQ(DocumentController::shared().orderedDocuments().size(), 1);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

// Quitting keeps untitled documents in the autosave folder; one that cannot
// be kept there stops the quit with a question. A titled, edited document
// behind it refuses (Cancel), so the program stays for the tests after.
TEST_F(DocumentWindows, AnUntitledDocumentThatCannotBeKeptStopsTheQuitAndAsks)
{
    QTemporaryDir folder;
    struct Case {
        const char* what;
        int answer;            // Save As…, Discard, Cancel
        int questions;         // asked in all
        bool untitledClosed;
    } cases[] = {
        {"cancel", 2, 1, false},
        {"discard", 1, 2, true},
        {"save as", 0, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeAllDocuments();
        QuestionsScope scope;
        SavePanel panel;
        panel.path = folder.filePath(QStringLiteral("%1.sonavel").arg(QString::fromLatin1(c.what)));
        const auto titled = openUntitled();
        ASSERT_TRUE(saveAs(titled, folder.filePath(QStringLiteral("Behind %1.sonavel").arg(QString::fromLatin1(c.what)))));
        edit(*titled, QStringLiteral("Edited"));
        const auto untitled = openUntitled();
        edit(*untitled, QStringLiteral("Kept"));
        // Nothing can be written there, not even by root.
        untitled->setAutosavedContentsFileURL(QUrl::fromLocalFile(QStringLiteral("/dev/null/Untitled.sonavel")));
        const qsizetype steps = QBLApplication::instance()->trace().size();

        scope.questions->answers = {c.answer, 1 /* the titled document: Cancel */};
        EXPECT_FALSE(QBLApplication::instance()->terminate());
        ASSERT_EQ(scope.questions->asked.size(), c.questions);
        const Questions::Asked& asked = scope.questions->asked.first();
        EXPECT_TRUE(asked.message.contains(QStringLiteral("Untitled"))) << asked.message.toStdString();
        EXPECT_TRUE(asked.informative.startsWith(QStringLiteral("Not a directory. "))) << asked.informative.toStdString();
        EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Save As…"), QStringLiteral("Discard"), QStringLiteral("Cancel")}));
        EXPECT_EQ(untitled->isClosed(), c.untitledClosed);
        EXPECT_FALSE(titled->isClosed());
        EXPECT_EQ(QBLApplication::instance()->trace().size(), steps);
        if (c.answer == 0) {
            EXPECT_TRUE(QFileInfo(panel.path).isDir());
        }
        titled->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    }
}

// A quit that a later document refuses stops there: the document answered
// for before it is closed, as its window's Close would have closed it; the
// refusing one stays open on the screen.
TEST_F(DocumentWindows, AQuitRefusedByALaterDocumentClosesOnlyTheOnesBeforeIt)
{
    QTemporaryDir folder;
    QuestionsScope scope;
    const auto refusing = openUntitled();
    ASSERT_TRUE(saveAs(refusing, folder.filePath(QStringLiteral("Refusing.sonavel"))));
    edit(*refusing, QStringLiteral("Edited"));
    // The most recent document is asked first.
    const auto answered = openUntitled();
    ASSERT_TRUE(saveAs(answered, folder.filePath(QStringLiteral("Answered.sonavel"))));
    edit(*answered, QStringLiteral("Edited"));
    const QPointer<WindowController> answeredWindow = windowOf(*answered);
    scope.questions->answers = {2 /* Don't Save */, 1 /* Cancel */};
    EXPECT_FALSE(QBLApplication::instance()->terminate());
    ASSERT_EQ(scope.questions->asked.size(), 2);
    EXPECT_TRUE(answered->isClosed());
    EXPECT_TRUE(answered->windowControllers().isEmpty());
    EXPECT_TRUE(!answeredWindow || !answeredWindow->isVisible());
    EXPECT_FALSE(refusing->isClosed());
    EXPECT_EQ(DocumentController::shared().orderedDocuments(), QList<std::shared_ptr<DocumentBase>>{refusing});
    ASSERT_TRUE(windowOf(*refusing));
    EXPECT_TRUE(windowOf(*refusing)->isVisible());
    refusing->updateChangeCount(DocumentBase::ChangeKind::Cleared);
}

// ---- the program in a child process: this executable, running one of the
// scenarios below in place of its tests.

namespace {

constexpr char ChildScenario[] = "SONAVEL_TEST_CHILD";

// The child's reports: files in the home it was given.
QString report(const QString& home, const char* name)
{
    QFile file(home + u'/' + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeReport(const char* name, const QString& text)
{
    QFile file(qEnvironmentVariable("SONAVEL_TEST_HOME") + u'/' + QString::fromLatin1(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
}

std::unique_ptr<ChildProcess> startChild(const char* scenario, const QString& home, QStringList environment = {})
{
    environment << QStringLiteral("%1=%2").arg(QString::fromLatin1(ChildScenario), QString::fromLatin1(scenario))
                << QStringLiteral("SONAVEL_TEST_HOME=") + home;
    return std::make_unique<ChildProcess>(
        QCoreApplication::applicationFilePath(),
        QStringList{QStringLiteral("--gtest_filter=ChildProgram.Scenario"), QStringLiteral("--gtest_brief=1")},
        environment);
}

// Records the alerts shown, one text a line, in the report "alerts".
struct ReportedAlerts : AlertPresenter {
    ReportedAlerts() { AlertPresenter::setShared(this); }
    ~ReportedAlerts() override { AlertPresenter::setShared(nullptr); }
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        texts.append(alert.messageText + u' ' + alert.informativeText);
        writeReport("alerts", texts.join(u'\n'));
        completion(NSAlertFirstButtonReturn);
    }
    QStringList texts;
};

QString namedDocumentPath()
{
    return qEnvironmentVariable("SONAVEL_TEST_HOME") + QStringLiteral("/Named.sonavel");
}

// Every file of a package with its bytes, by relative path.
QMap<QString, QByteArray> packageBytes(const QString& package)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(package, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.insert(it.filePath().mid(package.size()), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return files;
}

// What a save writes, as one text, for a report. The asset store's folder
// and the job record are left out: an import writes its audio there, and
// notes it, as it runs, saved or not.
QString packageDigest(const QString& package)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto files = packageBytes(package);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("/assets/")) || it.key() == u'/' + QString(DocumentPackage::jobRecordName))
            continue;
        hash.addData(it.key().toUtf8());
        hash.addData(it.value());
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Watches, on a connection of its own, the windows the program shows: when
// each was shown and when the X server first held its pixels painted (more
// than a few colours; a window not painted yet is black). A thread, so that
// it sees the screen while the program's main thread is held.
class PaintWatch final : public QObject {
public:
    PaintWatch()
    {
        QCoreApplication::instance()->installEventFilter(this);
        m_thread = std::thread([this] { watch(); });
    }
    ~PaintWatch() override
    {
        m_stop = true;
        m_thread.join();
    }

    struct Shown {
        QString kind;
        xcb_window_t id = 0;
        qint64 shown = 0;
        qint64 painted = -1;  // ms on the clock below; -1 not yet
        bool overUnexposed = false;  // opened over a window not exposed yet
    };
    std::vector<Shown> windows() const
    {
        std::lock_guard lock(m_mutex);
        return m_windows;
    }
    static qint64 now() { return clock().elapsed(); }

private:
    static const QElapsedTimer& clock()
    {
        static const QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const char* kind = qobject_cast<QMessageBox*>(widget)      ? "alert"
                               : qobject_cast<WindowController*>(widget) ? "document"
                                                                        : nullptr;
            if (kind && widget->isWindow()) {
                const QWidget* parent = widget->parentWidget();
                const QWindow* under = parent ? parent->window()->windowHandle() : nullptr;
                std::lock_guard lock(m_mutex);
                m_windows.push_back({QString::fromLatin1(kind), xcb_window_t(widget->winId()), now(), -1,
                                     under && !under->isExposed()});
            }
        }
        return false;
    }

    static bool painted(xcb_connection_t* connection, xcb_window_t window)
    {
        const auto geometry = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
        if (!geometry || geometry->depth < 24)
            return false;
        const auto image = std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)>(
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                              geometry->height, ~0u),
                                nullptr),
            &std::free);
        if (!image)
            return false;
        const auto* pixels = reinterpret_cast<const quint32*>(xcb_get_image_data(image.get()));
        const int count = xcb_get_image_data_length(image.get()) / 4;
        QSet<quint32> colours;
        for (int i = 0; i < count && colours.size() < 8; i += 7)
            colours.insert(pixels[i] & 0xffffff);
        return colours.size() >= 8;
    }

    void watch()
    {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        while (!m_stop) {
            for (const Shown& shown : windows())
                if (shown.painted < 0 && painted(connection, shown.id)) {
                    std::lock_guard lock(m_mutex);
                    for (Shown& entry : m_windows)
                        if (entry.id == shown.id && entry.painted < 0)
                            entry.painted = now();
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        xcb_disconnect(connection);
    }

    mutable std::mutex m_mutex;
    std::vector<Shown> m_windows;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The start opens the document it was given, whose damaged values it tells
// in an alert over its window, while the work the start holds back until
// its windows are on the screen takes seconds (as in a slow build). The
// report tells each window shown: when, when painted and whether before
// that work ended.
void startWithDamagedDocument(QBLApplication* app)
{
    PaintWatch watch;
    qint64 heldEnded = -1;
    QTimer finish;
    ApplicationDelegate::hooks().startupEffectsDatabase = [app, &heldEnded, &finish](QBLErrorRef* error) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        heldEnded = PaintWatch::now();
        finish.start(20);
        return app->delegate()->startupEffectsDatabase(error);
    };
    QObject::connect(&finish, &QTimer::timeout, app, [&] {
        const auto windows = watch.windows();
        const bool allPainted = std::all_of(windows.begin(), windows.end(), [](const auto& w) { return w.painted >= 0; });
        if (!(windows.size() >= 2 && allPainted) && PaintWatch::now() < heldEnded + 5000)
            return;
        finish.stop();
        QStringList lines;
        for (const auto& window : windows)
            lines << QStringLiteral("%1 shown %2%3 painted %4 %5")
                         .arg(window.kind)
                         .arg(window.shown)
                         .arg(window.overUnexposed ? QStringLiteral(" over a window not exposed yet") : QString())
                         .arg(window.painted)
                         .arg(window.painted >= 0 && window.painted < heldEnded ? QStringLiteral("before the held work ended")
                                                                                : QStringLiteral("after the held work"));
        writeReport("painted", lines.join(u'\n'));
        app->exit(0);
    });
    QTimer::singleShot(60000, app, [app] { app->exit(3); });
    EXPECT_EQ(app->run({qEnvironmentVariable("SONAVEL_TEST_HOME") + QStringLiteral("/Damaged.sonavel")}), 0);
    ApplicationDelegate::hooks().startupEffectsDatabase = nullptr;
}

}  // namespace

TEST(ChildProgram, Scenario)
{
    const QByteArray scenario = qgetenv(ChildScenario);
    if (scenario.isEmpty())
        GTEST_SKIP() << "runs only as another test's child";
    // The program's log is not the test's.
    std::freopen("/dev/null", "w", stderr);
    QBLApplication* app = QBLApplication::instance();
    if (scenario == "damagedAtStart") {
        startWithDamagedDocument(app);
        return;
    }
    ReportedAlerts alerts;
    if (scenario == "startWithFolder") {
        // The start's arguments are taken a turn after the launch; what is
        // open is reported the turn after the folder's alert.
        const QString folder = qEnvironmentVariable("SONAVEL_TEST_HOME") + QStringLiteral("/Takes");
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, app, [app, &poll, &alerts] {
            if (alerts.texts.isEmpty())
                return;
            poll.stop();
            QTimer::singleShot(0, app, [app] {
                QStringList found;
                for (const auto& open : DocumentController::shared().orderedDocuments()) {
                    const WindowController* window = windowOf(*open);
                    found.append(QStringLiteral("%1|%2|%3")
                                     .arg(open->displayName(), open->fileURL().toLocalFile())
                                     .arg(window && window->isVisible()));
                }
                writeReport("documents", found.join(u'\n'));
                app->exit(0);
            });
        });
        poll.start(5);
        EXPECT_EQ(app->run({folder}), 0);
        return;
    }
    // Saved as the named document after an edit; else the child ends.
    const auto saveNamed = [app](const std::shared_ptr<Document>& document) {
        edit(*document, QStringLiteral("Saved"));
        if (saveAs(document, namedDocumentPath()))
            return true;
        writeReport("failed", QStringLiteral("not saved"));
        app->exit(2);
        return false;
    };
    QTimer::singleShot(0, app, [app, scenario, saveNamed] {
        const auto document = std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
        if (!document) {
            writeReport("failed", QStringLiteral("no document"));
            app->exit(2);
        } else if (scenario == "edit") {
            edit(*document, QStringLiteral("Edited before the end"));
            writeReport("ready", {});
        } else if (scenario == "editNamed") {
            if (!saveNamed(document))
                return;
            edit(*document, QStringLiteral("Edited before the end"));
            writeReport("ready", {});
        } else if (scenario == "saveUnderway" || scenario == "importNamed" || scenario == "importUntitled") {
            // The session ends in the same turn as the save or the import
            // begins: it finds the save running (an untitled document's
            // import autosaves it first) or the import under way.
            if (scenario != "importUntitled") {
                if (!saveNamed(document))
                    return;
                // What the saved file holds before the session's end.
                writeReport("saved", packageDigest(namedDocumentPath()));
            }
            edit(*document, QStringLiteral("Edited before the end"));
            if (scenario == "saveUnderway") {
                DocumentCommands::save(document, windowOf(*document));
                if (!document->isSaving())
                    writeReport("failed", QStringLiteral("the save is not under way"));
            } else {
                document->importItems({QUrl::fromLocalFile(qEnvironmentVariable("SONAVEL_TEST_HOME") + QStringLiteral("/tone.wav"))}, {});
            }
            ::raise(SIGTERM);
        } else if (scenario == "saveThenQuit") {
            // Save, then Quit before the save has ended: the quit waits for
            // it and asks nothing (a question would hold the child).
            if (!saveNamed(document))
                return;
            edit(*document, QStringLiteral("Saved at the quit"));
            DocumentCommands::save(document, windowOf(*document));
            if (!document->isSaving())
                writeReport("failed", QStringLiteral("the save is not under way"));
            app->sendAction(QStringLiteral("terminate:"), ActionSender{});
        } else if (scenario == "importThenQuitUnsaved") {
            // An import, then Quit answered with Don't Save: what the
            // import wrote leaves the package with the program.
            if (!saveNamed(document))
                return;
            const QDir assets(namedDocumentPath() + QStringLiteral("/assets"));
            writeReport("saved", assets.entryList(QDir::Files).join(u' '));
            document->importItems({QUrl::fromLocalFile(qEnvironmentVariable("SONAVEL_TEST_HOME") + QStringLiteral("/tone.wav"))}, {});
            if (!waitUntil([&] { return document->countOfAssets() == 1 && !document->assets()[0]->operation(); })) {
                writeReport("failed", QStringLiteral("not imported"));
                app->exit(2);
                return;
            }
            writeReport("imported", assets.entryList(QDir::Files).join(u' '));
            auto questions = std::make_shared<Questions>();
            questions->answers = {2};  // Don't Save
            DocumentBase::setUserInterface(questions);
            app->sendAction(QStringLiteral("terminate:"), ActionSender{});
        } else if (scenario == "playThenQuit") {
            // The quit leaves the graph as it is: the render thread must
            // not call into it as the process ends.
            document->currentWorkspace()->setSelectionRange({0, 2});
            document->playback(QStringLiteral("loopSelection"));
            if (!document->isPlaying())
                writeReport("failed", QStringLiteral("not playing"));
            app->sendAction(QStringLiteral("terminate:"), ActionSender{});
        } else if (scenario == "editUnwritable") {
            edit(*document, QStringLiteral("Edited before the end"));
            // Nothing can be written there, not even by root.
            document->setAutosavedContentsFileURL(QUrl::fromLocalFile(QStringLiteral("/dev/null/Untitled.sonavel")));
            writeReport("ready", {});
        } else if (scenario == "start") {
            // What the start found: each document's name, file, edited state
            // and current workspace.
            QStringList found;
            for (const auto& open : DocumentController::shared().orderedDocuments()) {
                const auto model = std::dynamic_pointer_cast<Document>(open);
                const QUrl file = open->fileURL().isEmpty() ? KeptChanges::fileURL(*open) : open->fileURL();
                found.append(QStringLiteral("%1|%2|%3|%4")
                                 .arg(open->displayName(), file.toLocalFile())
                                 .arg(open->isDocumentEdited())
                                 .arg(model ? model->currentWorkspace()->name() : QString()));
            }
            writeReport("documents", found.join(u'\n'));
            // The start's alerts are shown once the loop has turned.
            QTimer::singleShot(0, app, [app] { app->exit(0); });
        } else if (scenario == "closeLastWindow") {
            windowOf(*document)->close();
        }
    });
    const int result = app->run();
    writeReport("quit", app->trace().value(app->trace().size() - 1));
    EXPECT_EQ(result, 0);
}

TEST(Quit, TheSignalsThatEndASessionKeepTheUntitledDocumentForTheNextStart)
{
    launchOnce();
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir home;
        const auto child = startChild("edit", home.path());
        ASSERT_TRUE(waitUntil([&] {
            return QFile::exists(home.filePath(QStringLiteral("ready"))) || child->state() == QProcess::NotRunning;
        }));
        ASSERT_TRUE(QFile::exists(home.filePath(QStringLiteral("ready")))) << report(home.path(), "failed").toStdString();
        ::kill(child->processId(), signal);
        ASSERT_TRUE(child->waitForFinished(20000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->exitCode(), 0);
        // The normal quit: its last step ran.
        EXPECT_EQ(report(home.path(), "quit"), QStringLiteral("databaseShutdown"));
        // The next start finds the edit.
        const QDir autosave(home.path() + QStringLiteral("/.local/share/Sonavel/Autosave"));
        const QStringList kept = autosave.entryList({QStringLiteral("*.sonavel")}, QDir::Dirs);
        ASSERT_EQ(kept.size(), 1) << autosave.path().toStdString();
        PlatformError error;
        const auto reopened = std::dynamic_pointer_cast<Document>(
            DocumentController::shared().reopenAutosavedDocument(QUrl::fromLocalFile(autosave.filePath(kept.first())), &error));
        ASSERT_TRUE(reopened) << error.localizedDescription().toStdString();
        EXPECT_EQ(reopened->currentWorkspace()->name(), QStringLiteral("Edited before the end"));
        reopened->close();
    }
}

// A session's end asks nothing, even for a titled document: its changes are
// kept beside the saved file, which stays as it was until the user saves;
// what cannot be kept is told at the next start.
TEST(Quit, TheSessionsEndKeepsEveryChangeWithoutAskingAndLeavesSavedFilesAlone)
{
    launchOnce();
    struct Case {
        const char* scenario;
        QString startFinds;  // the next start's documents
        QString alert;       // part of the next start's alert
    } cases[] = {
        {"editNamed", QStringLiteral("Named|%1|1|Edited before the end"), {}},
        {"editUnwritable", QStringLiteral("Untitled||0|Workspace"),
         QStringLiteral("Unsaved changes could not be kept when the last session ended. “Untitled”: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        QTemporaryDir home;
        const QString named = home.filePath(QStringLiteral("Named.sonavel"));
        const auto child = startChild(c.scenario, home.path());
        ASSERT_TRUE(waitUntil([&] {
            return QFile::exists(home.filePath(QStringLiteral("ready"))) || child->state() == QProcess::NotRunning;
        }));
        ASSERT_TRUE(QFile::exists(home.filePath(QStringLiteral("ready")))) << report(home.path(), "failed").toStdString();
        const auto saved = packageBytes(named);
        ::kill(child->processId(), SIGTERM);
        // A question would hold the program until the session kills it; the
        // bound only turns that into a failure, since speed is not asserted.
        ASSERT_TRUE(child->waitForFinished(20000));
        EXPECT_EQ(child->exitCode(), 0);
        EXPECT_EQ(report(home.path(), "quit"), QStringLiteral("databaseShutdown"));
        EXPECT_EQ(packageBytes(named), saved);

        const auto next = startChild("start", home.path());
        ASSERT_TRUE(next->waitForFinished(20000));
        EXPECT_EQ(next->exitCode(), 0);
        EXPECT_EQ(report(home.path(), "documents"), QString(c.startFinds).replace(QLatin1String("%1"), named));
        if (c.alert.isEmpty()) {
            EXPECT_EQ(report(home.path(), "alerts"), QString());
        } else {
            EXPECT_TRUE(report(home.path(), "alerts").startsWith(c.alert)) << report(home.path(), "alerts").toStdString();
        }
        EXPECT_EQ(packageBytes(named), saved);
    }
}

// A session that ends while a save or an import is under way waits for the
// save and stops the import, asks nothing, and keeps the changes.
TEST(Quit, TheSessionsEndDuringASaveOrAnImportKeepsTheChanges)
{
    launchOnce();
    struct Case {
        const char* scenario;
        QString startFinds;  // the next start's documents
        bool fileChanged;    // the save under way wrote the saved file
    } cases[] = {
        {"saveUnderway", QStringLiteral("Untitled||0|Workspace"), true},
        {"importNamed", QStringLiteral("Named|%1|1|Edited before the end"), false},
        {"importUntitled", QStringLiteral("Untitled||1|Edited before the end"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        QTemporaryDir home;
        // The import source: any length will do, the session ends as it starts.
        ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {"-R", "-n", "-r", "48000", "-c", "2", "-b", "24",
                                                            home.filePath(QStringLiteral("tone.wav")), "synth",
                                                            "10", "sine", "440"}),
                  0);
        const QString named = home.filePath(QStringLiteral("Named.sonavel"));
        const auto child = startChild(c.scenario, home.path());
        // A question would hold the program until the session kills it; the
        // bound only turns that into a failure, since speed is not asserted.
        ASSERT_TRUE(child->waitForFinished(20000));
        EXPECT_EQ(child->exitCode(), 0);
        EXPECT_EQ(report(home.path(), "failed"), QString());
        EXPECT_EQ(report(home.path(), "alerts"), QString());
        EXPECT_EQ(report(home.path(), "quit"), QStringLiteral("databaseShutdown"));
        const QString saved = report(home.path(), "saved");
        if (QFileInfo::exists(named)) {
            ASSERT_FALSE(saved.isEmpty());
            EXPECT_EQ(packageDigest(named) != saved, c.fileChanged);
        }

        const auto next = startChild("start", home.path());
        ASSERT_TRUE(next->waitForFinished(20000));
        EXPECT_EQ(next->exitCode(), 0);
        EXPECT_EQ(report(home.path(), "documents"), QString(c.startFinds).replace(QLatin1String("%1"), named));
        EXPECT_EQ(report(home.path(), "alerts"), QString());
        if (c.fileChanged) {
            PlatformError error;
            const auto opened = std::dynamic_pointer_cast<Document>(
                DocumentController::shared().openDocument(QUrl::fromLocalFile(named), &error));
            ASSERT_TRUE(opened) << error.localizedDescription().toStdString();
            EXPECT_EQ(opened->currentWorkspace()->name(), QStringLiteral("Edited before the end"));
            opened->close();
        }
    }
}

// Quit right after Save: the save ends, then the program, without asking
// anything; the file holds the change.
TEST(Quit, AQuitDuringASaveWaitsForItAndAsksNothing)
{
    launchOnce();
    QTemporaryDir home;
    const auto child = startChild("saveThenQuit", home.path());
    // A question would hold the program; the bound only turns that into a
    // failure, since speed is not asserted.
    ASSERT_TRUE(child->waitForFinished(20000));
    EXPECT_EQ(child->exitCode(), 0);
    EXPECT_EQ(report(home.path(), "failed"), QString());
    EXPECT_EQ(report(home.path(), "alerts"), QString());
    EXPECT_EQ(report(home.path(), "quit"), QStringLiteral("databaseShutdown"));
    PlatformError error;
    const auto opened = std::dynamic_pointer_cast<Document>(
        DocumentController::shared().openDocument(QUrl::fromLocalFile(home.filePath(QStringLiteral("Named.sonavel"))), &error));
    ASSERT_TRUE(opened) << error.localizedDescription().toStdString();
    EXPECT_EQ(opened->currentWorkspace()->name(), QStringLiteral("Saved at the quit"));
    opened->close();
}

// An import, then Quit with Don't Save: the package is left as saved.
TEST(Quit, AnImportTheQuitDoesNotSaveLeavesThePackageAsSaved)
{
    launchOnce();
    QTemporaryDir home;
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {"-R", "-n", "-r", "48000", "-c", "2", "-b", "24",
                                                        home.filePath(QStringLiteral("tone.wav")), "synth", "1", "sine",
                                                        "440"}),
              0);
    const auto child = startChild("importThenQuitUnsaved", home.path());
    ASSERT_TRUE(child->waitForFinished(30000));
    EXPECT_EQ(child->exitCode(), 0);
    EXPECT_EQ(report(home.path(), "failed"), QString());
    EXPECT_EQ(report(home.path(), "quit"), QStringLiteral("databaseShutdown"));
    const QString saved = report(home.path(), "saved");
    EXPECT_NE(report(home.path(), "imported"), saved);
    EXPECT_EQ(QDir(home.filePath(QStringLiteral("Named.sonavel/assets"))).entryList(QDir::Files).join(u' '), saved);
}

// Quit while playing: the program ends at once, its last step run.
TEST(Quit, AQuitDuringPlaybackEnds)
{
    launchOnce();
    QTemporaryDir home;
    const auto child = startChild("playThenQuit", home.path());
    ASSERT_TRUE(child->waitForFinished(20000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
    EXPECT_EQ(report(home.path(), "failed"), QString());
    EXPECT_EQ(report(home.path(), "quit"), QStringLiteral("databaseShutdown"));
}

// Changes kept from a titled document reopen as that document; Save puts
// them in its file and the kept copy goes, Close without saving drops it.
TEST_F(DocumentWindows, KeptChangesReopenAsTheirDocumentUntilSavedOrDropped)
{
    QTemporaryDir folder;
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "close");
        const QString path = folder.filePath(save ? QStringLiteral("Saved.sonavel") : QStringLiteral("Dropped.sonavel"));
        const auto document = openUntitled();
        edit(*document, QStringLiteral("Saved"));
        ASSERT_TRUE(saveAs(document, path));
        edit(*document, QStringLiteral("Kept"));
        bool kept = false;
        KeptChanges::keep(document, [&kept](const PlatformError* error) { kept = !error; });
        ASSERT_TRUE(waitUntil([&] { return kept; }));
        const QString autosave = document->autosavedContentsFileURL().toLocalFile();
        ASSERT_TRUE(QFileInfo(autosave).isDir());
        // As at the next start: the document is gone, its kept changes not.
        document->close();
        ASSERT_TRUE(QFileInfo(autosave).isDir());
        // What a job of the session wrote into the file: the kept changes
        // may play it, so it stays until they are saved or dropped.
        const QString job = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString leftover = path + "/assets/" + job + ".00";
        {
            QBLAudioArrangementAssetController controller;
            controller.setAssetDirectory(QUrl::fromLocalFile(path + "/assets"));
            ASSERT_TRUE(DocumentPackage::recordJobFiles(path, DocumentPackage::JobFolder::Assets, job));
            QFile f(leftover);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(400, 0));
            f.close();
            QString key;
            ASSERT_TRUE(controller.addAssetAtURL(QUrl::fromLocalFile(leftover), 100, 32, true, 0, &key));
        }
        const auto saved = packageBytes(path);

        PlatformError error;
        const auto reopened = std::dynamic_pointer_cast<Document>(
            DocumentController::shared().reopenAutosavedDocument(QUrl::fromLocalFile(autosave), &error));
        ASSERT_TRUE(reopened) << error.localizedDescription().toStdString();
        QBLApplication::instance()->delegate()->showDocument(reopened);
        EXPECT_EQ(KeptChanges::fileURL(*reopened), QUrl::fromLocalFile(path));
        const QString name = save ? QStringLiteral("Saved") : QStringLiteral("Dropped");
        EXPECT_EQ(windowOf(*reopened)->windowTitle(), name + QStringLiteral("[*]"));
        EXPECT_TRUE(reopened->isDocumentEdited());
        EXPECT_EQ(reopened->currentWorkspace()->name(), QStringLiteral("Kept"));
        // The file is that document's: opening it finds the same one.
        EXPECT_EQ(DocumentController::shared().openDocument(QUrl::fromLocalFile(path)), reopened);
        EXPECT_EQ(packageBytes(path), saved);
        if (save) {
            // Save asks nothing: the changes go back to their file.
            bool done = false;
            DocumentCommands::save(reopened, nullptr, [&done](bool ok) { done = ok; });
            ASSERT_TRUE(waitUntil([&] { return done; }));
            EXPECT_EQ(reopened->fileURL(), QUrl::fromLocalFile(path));
            EXPECT_FALSE(reopened->isDocumentEdited());
            EXPECT_NE(packageBytes(path), saved);
            reopened->close();
            const auto opened = std::dynamic_pointer_cast<Document>(
                DocumentController::shared().openDocument(QUrl::fromLocalFile(path), &error));
            ASSERT_TRUE(opened) << error.localizedDescription().toStdString();
            EXPECT_EQ(opened->currentWorkspace()->name(), QStringLiteral("Kept"));
            opened->close();
        } else {
            reopened->close();
            auto left = packageBytes(path), expected = saved;
            EXPECT_FALSE(left.contains("/assets/" + job + ".00"));
            EXPECT_FALSE(left.contains(QStringLiteral("/") + DocumentPackage::jobRecordName));
            for (auto* files : {&left, &expected})
                files->removeIf([](const auto& file) {
                    return file.key().startsWith(QLatin1String("/assets/")) || file.key().startsWith(QLatin1String("/."));
                });
            EXPECT_EQ(left, expected);
            QBLAudioArrangementAssetController controller;
            controller.setAssetDirectory(QUrl::fromLocalFile(path + "/assets"));
            EXPECT_FALSE(controller.assetForKey(job + ".00")) << "the index forgot it";
        }
        EXPECT_FALSE(QFileInfo::exists(autosave));
        EXPECT_FALSE(QFileInfo::exists(KeptChanges::notePath(QUrl::fromLocalFile(autosave))));
    }
}

// A folder that holds no document, given alone at the start, is refused
// by name; the program then goes on as a start without arguments would.
TEST(Quit, AStartWithOnlyAFolderAlertsThenOpensTheUntitledDocument)
{
    launchOnce();
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Takes")));
    const auto child = startChild("startWithFolder", home.path());
    ASSERT_TRUE(child->waitForFinished(20000));
    EXPECT_EQ(child->exitCode(), 0);
    EXPECT_TRUE(report(home.path(), "alerts").contains(QStringLiteral("“Takes”"))) << report(home.path(), "alerts").toStdString();
    EXPECT_EQ(report(home.path(), "documents"), QStringLiteral("Untitled||1"));
}

TEST(Quit, TheProgramQuitsOnceItsLastWindowClosedWithNoDocumentOpen)
{
    launchOnce();
    QTemporaryDir home;
    const auto child = startChild("closeLastWindow", home.path());
    ASSERT_TRUE(child->waitForFinished(20000));
    EXPECT_EQ(child->exitCode(), 0);
    EXPECT_EQ(report(home.path(), "quit"), QStringLiteral("databaseShutdown"));
}

// A start given a document with damaged values shows its window and the
// alert that tells them; both are painted at once, before the start-up
// work held until the windows are on the screen, however long that work
// takes (an alert stayed black behind it), and the alert opens once its
// window has painted, not behind that first paint. Under openbox, on a
// screen of the test's own.
TEST(WindowManager, AStartsDocumentWindowAndItsDamageAlertArePaintedBeforeTheHeldWork)
{
    if (const QString missing = OwnXvfb::missing(OwnXvfb::WindowManager::Openbox); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    launchOnce();
    QTemporaryDir home;
    {
        const auto document = openUntitled();
        ASSERT_TRUE(document);
        edit(*document, QStringLiteral("Damaged"));
        ASSERT_TRUE(saveAs(document, home.filePath(QStringLiteral("Damaged.sonavel"))));
        document->close();
        const QDir workspaces(home.filePath(QStringLiteral("Damaged.sonavel/workspaces")));
        const QStringList entries = workspaces.entryList({QStringLiteral("*.plist")});
        ASSERT_EQ(entries.size(), 1);
        const QString entry = workspaces.filePath(entries.first());
        QVariantMap workspace = KeyedArchive::unarchiveFile(entry).toMap();
        workspace.insert(QStringLiteral("rulerGridOffset"), 1e300);
        ASSERT_TRUE(KeyedArchive::archiveFile(workspace, entry));
    }
    OwnXvfb server(OwnXvfb::WindowManager::Openbox);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb or openbox did not start";
    const auto child = startChild("damagedAtStart", home.path(),
                                  {QStringLiteral("DISPLAY=") + server.display(), QStringLiteral("QT_QPA_PLATFORM=xcb"),
                                   QStringLiteral("QT_SCALE_FACTOR=1")});
    ASSERT_TRUE(child->waitForFinished(90000));
    EXPECT_EQ(child->exitCode(), 0);
    const QString painted = report(home.path(), "painted");
    const QStringList lines = painted.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << painted.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("document ")) && lines[1].startsWith(QStringLiteral("alert ")))
        << painted.toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(line.endsWith(QStringLiteral("before the held work ended"))) << painted.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("not exposed yet"))) << painted.toStdString();
    }
    std::printf("%s\n", qPrintable(painted));
}

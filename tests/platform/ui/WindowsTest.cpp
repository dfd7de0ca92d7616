// View controllers, panels, sheets and the alert and file-panel seams.
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/FirstWindow.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/ViewController.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/UiTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Shared by the whole file and never emptied by the controller, so a test that reads it has to
// clear it first.
QStringList s_log;

// Records the order in which the base class calls its hooks, so a test can compare the whole
// sequence as a list of strings.
class LoggingController final : public ViewController {
public:
    QBL_CLASS(LoggingController)
    void setView(QWidget* view) override
    {
        s_log << QStringLiteral("setView");
        // The base class does the real work here; without this call the override would log and the
        // view would not be handed on.
        ViewController::setView(view);
    }

protected:
    QWidget* loadView() override
    {
        s_log << QStringLiteral("loadView");
        return new QWidget;
    }
    void awakeFromNib() override
    {
        // Calling view() here also probes for re-entry: the view must already be there, and the
        // call must not start a second load. A missing view leaves a different string in the log,
        // which fails the comparison.
        s_log << (view() ? QStringLiteral("awakeFromNib") : QStringLiteral("awakeFromNib without view"));
    }
};
QBL_REGISTER_CLASS(LoggingController, ViewController);

// Registered by name like a controller but not derived from ViewController, so that a lookup can
// find the name and still has to refuse the type.
class NotAController final : public RegisteredObject {
public:
    QBL_CLASS(NotAController)
};
QBL_REGISTER_CLASS(NotAController, RegisteredObject);

// Counts close notices instead of keeping a flag, so that a second notice for the same close shows
// up.
struct CountingDelegate final : PanelDelegate {
    int closes = 0;
    void windowWillClose(Panel&) override { ++closes; }
};

} // namespace

TEST(ViewControllerTest, LoadsItsViewLazilyAndIsMadeByName)
{
    s_log.clear();
    const std::shared_ptr<ViewController> controller = ViewController::create(QStringLiteral("LoggingController"));
    ASSERT_TRUE(controller);
    // Creating a controller must not load its view; the first call of view() below does that.
    EXPECT_FALSE(controller->isViewLoaded());
    QWidget* view = controller->view();
    EXPECT_EQ(controller->view(), view);
    // One loadView for two calls of view() shows that the view is kept. The plain "awakeFromNib"
    // entry shows that view() already answers at that point, although setView comes after it.
    EXPECT_EQ(s_log, QStringList({"loadView", "awakeFromNib", "setView"}));
    EXPECT_TRUE(ViewController::create(QStringLiteral("ViewController")));
    // A name nobody registered and a registered name of another type both give an empty pointer
    // instead of a failure.
    EXPECT_FALSE(ViewController::create(QStringLiteral("NoSuchController")));
    EXPECT_FALSE(ViewController::create(QStringLiteral("NotAController")));
}

// Runs four ways of closing over one panel, each repeated on the closed panel. The delegate's
// count must rise by exactly one per round, so it reads 1, 2, 3 and 4 after the four rounds.
TEST(PanelTest, TellsItsDelegateOncePerClose)
{
    QWidget owner;
    owner.show();
    Panel panel(&owner);
    CountingDelegate delegate;
    panel.setDelegate(&delegate);
    panel.setContentViewController(std::make_shared<ViewController>());
    panel.setContentSize(QSizeF(200, 120));
    // The ways enter at different levels: two through Panel's own methods, two through the Qt
    // window underneath. The last two reach the delegate only if the panel notices that its window
    // closed by itself.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"close", [&] { panel.close(); }},
        {"performClose", [&] { panel.performClose(nullptr); }},
        {"window closed", [&] { panel.window()->close(); }},
        {"escape",
         [&] {
             // sendEvent delivers before it returns and does not take the event over, so the event
             // can live on the stack and the panel is already closed when the lambda ends.
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(panel.window(), &key);
         }},
    };
    int expected = 0;
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        // Shows the same panel again after the previous round closed it, so closing must leave the
        // panel and its window usable.
        panel.orderFront();
        EXPECT_TRUE(panel.window()->isVisible());
        EXPECT_TRUE(panel.window()->isWindow());
        // The first call closes the panel; the repeat and the close() after it meet a hidden panel
        // and must not tell the delegate again.
        close();
        close();
        panel.close();
        EXPECT_EQ(delegate.closes, ++expected);
        EXPECT_FALSE(panel.isVisible());
    }
    EXPECT_EQ(panel.window()->minimumSize(), panel.window()->maximumSize());  // fixed unless asked
    // Equal minimum and maximum sizes are what hold the window fixed, so allowing resizing has to
    // move the two apart.
    panel.setResizable(true);
    EXPECT_NE(panel.window()->minimumSize(), panel.window()->maximumSize());
}

TEST(SheetTest, CompletionGetsTheCodeWithoutANestedLoop)
{
    QWidget window;
    window.show();
    // A sheet over a window that is not exposed is put off, so without this wait the sheet would
    // not be visible right after beginSheet.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int announced = 0;
    QObject::connect(SheetAnnouncer::forWindow(&window), &SheetAnnouncer::willBeginSheet, [&] { ++announced; });
    // The announcer must be the same object on every request for a window; otherwise the
    // connection above would listen to one object while the signal came from another.
    EXPECT_EQ(SheetAnnouncer::forWindow(&window), SheetAnnouncer::forWindow(&window));
    auto* sheet = new QDialog;
    // No result used in this test is -1, so the value stands for a completion that has not run.
    int code = -1;
    int calls = 0;
    beginSheet(&window, sheet, [&](int c) {
        code = c;
        ++calls;
    });
    // beginSheet returned: nothing ran a loop until the sheet ended.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The sheet was made without a parent, so beginSheet must have given it this window, which
    // then also deletes it at the latest when the window goes.
    EXPECT_EQ(sheet->parentWidget(), &window);
    // The completion runs inside endSheet: the code is checked on the next line with no event
    // processing between.
    endSheet(sheet, 7);
    EXPECT_EQ(code, 7);
    // The pointer is used again here, so ending a sheet must not delete it on the spot.
    endSheet(sheet, 8);  // a finished sheet ends once
    EXPECT_EQ(calls, 1);

    // This dialog lives on the stack and ends through QDialog::done, so beginModalForm must not
    // delete it and has to pick up the result from the dialog itself.
    QDialog form;
    beginModalForm(&form, [&](int c) { code = c; });
    EXPECT_EQ(form.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(form.isVisible());
    form.done(3);
    EXPECT_EQ(code, 3);
}

// A sheet begun over a window just shown, not exposed yet, opens once the
// window has painted (before, it stayed unpainted behind that first
// paint); one ended before it opens never opens and completes once.
TEST(SheetTest, ASheetOverAWindowNotPaintedYetOpensAfterItsFirstPaint)
{
    // The first pass lets the sheet open once the window is exposed; the second ends it while it
    // is still waiting.
    for (const bool endedFirst : {false, true}) {
        SCOPED_TRACE(endedFirst);
        QWidget window;
        window.resize(200, 100);
        window.show();
        // show() returns before the expose event has been handled. This checks the premise of the
        // test, since over an exposed window the sheet would open at once.
        ASSERT_FALSE(window.windowHandle()->isExposed());
        auto* sheet = new QDialog;
        // A list rather than a single number, so that a completion called twice would show as two
        // entries.
        QList<int> codes;
        beginSheet(&window, sheet, [&](int code) { codes.append(code); });
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(sheetsWaitForFirstPaint());
        if (endedFirst) {
            endSheet(sheet, 5);
            // Gives an opening that is still pending the chance to happen, which is what the next
            // check rules out.
            processEvents();
            EXPECT_FALSE(sheet->isVisible());
            EXPECT_EQ(codes, QList<int>{5});
        } else {
            ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
            EXPECT_TRUE(window.windowHandle()->isExposed());
            EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
            endSheet(sheet, 7);
            EXPECT_EQ(codes, QList<int>{7});
        }
        // The waiting state is asked for without naming a window, so it must be over before the
        // next pass starts with a new window.
        EXPECT_TRUE(waitUntil([] { return !sheetsWaitForFirstPaint(); }));
    }
}

TEST(SeamTest, TestsAnswerAlertsAndFilePanels)
{
    struct Alerts final : AlertPresenter {
        Alert last;
        void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
        {
            // Keeps a copy, because the alert passed in is a temporary that is gone once the
            // caller's statement ends.
            last = alert;
            completion(NSAlertSecondButtonReturn);
        }
    } alerts;
    struct Files final : FilePanel {
        FilePanelRequest last;
        void run(const FilePanelRequest& request, QWidget*, std::function<void(int, const QList<QUrl>&)> completion) override
        {
            last = request;
            // The URL is only handed back; no file of that name has to exist.
            completion(NSModalResponseOK, {QUrl::fromLocalFile(QStringLiteral("/tmp/a.aupreset"))});
        }
    } files;
    AlertPresenter::setShared(&alerts);
    FilePanel::setShared(&files);
    int answer = 0;
    AlertPresenter::shared().present({Alert::Style::Warning, QStringLiteral("Replace?"), {}, {"Replace", "Cancel"}}, nullptr,
                                     [&](int a) { answer = a; });
    EXPECT_EQ(answer, NSAlertSecondButtonReturn);
    EXPECT_EQ(alerts.last.messageText, QStringLiteral("Replace?"));
    QList<QUrl> chosen;
    // The request is filled by position, with the file types as the fifth value, so a field
    // inserted earlier in FilePanelRequest would shift the values here.
    FilePanel::shared().run({FilePanelRequest::Mode::Open, {}, {}, {}, {"aupreset"}, {}, {}, false, {}, {}}, nullptr,
                            [&](int, const QList<QUrl>& urls) { chosen = urls; });
    EXPECT_EQ(chosen.size(), 1);
    EXPECT_EQ(files.last.allowedFileTypes, QStringList({"aupreset"}));
    AlertPresenter::setShared(nullptr);
    FilePanel::setShared(nullptr);
}

TEST(SeamTest, DefaultAlertAndFilePanelAreSheetsOnTheWindow)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int answer = 0;
    AlertPresenter::shared().present({Alert::Style::Critical, QStringLiteral("Failed"), QStringLiteral("Why"), {"One", "Two"}},
                                     &window, [&](int a) { answer = a; });
    // The box can be found under the window only because the default presenter makes it a child of
    // that window.
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_EQ(box->buttons().size(), 2);
    // Looks the button up by its text, as the order in buttons() need not be the order in which
    // the titles were given. "Two" is the second title, hence the second-button answer.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Two"))
            b->click();
    EXPECT_EQ(answer, NSAlertSecondButtonReturn);

    int response = -1;
    FilePanel::shared().run({FilePanelRequest::Mode::Save, {}, {}, QStringLiteral("Preset"), {}, {}, {}, false, {}, {}}, &window,
                            [&](int r, const QList<QUrl>&) { response = r; });
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    // Qt's own dialog consists of widgets, which the tests can find and drive; a native one would
    // offer no such children.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    dialog->reject();
    EXPECT_EQ(response, NSModalResponseCancel);

    // A folder chooser with a prompt: the accept button says it.
    FilePanelRequest choose;
    choose.mode = FilePanelRequest::Mode::ChooseDirectory;
    choose.prompt = QStringLiteral("Use Folder");
    FilePanel::shared().run(choose, &window, [&](int r, const QList<QUrl>&) { response = r; });
    QFileDialog* chooser = nullptr;
    // The rejected save dialog may still be a child of the window while its deletion is pending,
    // so the chooser is told apart by its file mode instead of taking the first dialog found.
    for (QFileDialog* candidate : window.findChildren<QFileDialog*>())
        if (candidate->fileMode() == QFileDialog::Directory)
            chooser = candidate;
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), "Use Folder");
    chooser->reject();
}

// Documents are folders: the panel that opens them takes one as an item
// (chosen or double-clicked), while other folders are browsed.
TEST(SeamTest, PackagePanelTakesAPackageAsOneItem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Song.sonavel/workspaces"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("Folder/Inner.sonavel"));
    const QString song = dir.filePath("Song.sonavel"), inner = dir.filePath("Folder/Inner.sonavel");
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::OpenPackages;
    request.directory = dir.path();
    request.allowedFileTypes = {"sonavel"};
    int response = -1;
    QList<QUrl> chosen;
    // Opens the panel and returns its dialog while the completion is still outstanding. Response
    // is set back to -1 first, so a later value must come from this run.
    const auto run = [&] {
        response = -1;
        FilePanel::shared().run(request, &window, [&](int r, const QList<QUrl>& urls) {
            response = r;
            chosen = urls;
        });
        return window.findChild<QFileDialog*>();
    };

    QFileDialog* dialog = run();
    ASSERT_TRUE(dialog);
    dialog->selectFile(song);
    // QFileDialog::accept is protected, so it is called by name as a slot. On the same thread that
    // is a direct call, and the response can be read right after it.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_EQ(response, NSModalResponseOK);
    EXPECT_EQ(chosen, QList<QUrl>{QUrl::fromLocalFile(song)});
    // The next run takes the first file dialog it finds under the window, so the finished one has
    // to be gone before that.
    ASSERT_TRUE(waitUntil([&] { return !window.findChild<QFileDialog*>(); }));

    // A plain folder is entered; a package double-clicked there is chosen.
    dialog = run();
    ASSERT_TRUE(dialog);
    dialog->selectFile(dir.filePath("Folder"));
    QMetaObject::invokeMethod(dialog, "accept");
    // Still -1: accepting a plain folder must not complete the request, only move the dialog into
    // the folder.
    EXPECT_EQ(response, -1);
    // Canonical paths are compared because the temporary directory may be reached through a
    // symbolic link.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(dir.filePath("Folder")).canonicalPath());
    // Stands in for a double click: Qt emits directoryEntered when the user steps into a folder
    // and not from setDirectory, so the test does both.
    dialog->setDirectory(inner);
    emit dialog->directoryEntered(inner);
    ASSERT_TRUE(waitUntil([&] { return response != -1; }));
    EXPECT_EQ(response, NSModalResponseOK);
    EXPECT_EQ(chosen, QList<QUrl>{QUrl::fromLocalFile(inner)});
}

// The list of files shows each entry's size, type and date whole, and all
// of them in sight; a folder entered later is fitted too.
TEST(SeamTest, FilePanelColumnsShowTheirTexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Takes"));
    // Reports failure for a file that cannot be opened as well as for a short write, so the sizes
    // listed later are the ones asked for.
    const auto write = [](const QString& path, qsizetype bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'x')) == bytes;
    };
    ASSERT_TRUE(write(dir.filePath("a long name of a take, mixed down.wav"), 882054));
    ASSERT_TRUE(write(dir.filePath("notes.txt"), 12));
    ASSERT_TRUE(write(dir.filePath("Takes/take.aif"), 199000));
    QWidget window;
    window.resize(1000, 700);
    window.show();
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Open;
    request.directory = dir.path();
    FilePanel::shared().run(request, &window, [](int, const QList<QUrl>&) {});
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(view);
    // True once the listing has exactly the given rows, the columns together fit the viewport and
    // the texts fit their columns. It is polled, since the file system model fills in later, and
    // it reads the root index afresh so that it follows a change of folder.
    const auto fits = [view](int rows) {
        const QModelIndex root = view->rootIndex();
        QAbstractItemModel* model = view->model();
        if (model->rowCount(root) != rows)
            return false;
        QHeaderView* header = view->header();
        int total = 0;
        for (int column = 0; column < header->count(); ++column)
            total += header->sectionSize(column);
        // Wide columns alone are not enough: if their sum passes the viewport, some lie out of
        // sight behind a horizontal scroll.
        if (total > view->viewport()->width())
            return false;
        for (int row = 0; row < rows; ++row)
            for (int column = 1; column < header->count(); ++column) {
                // Starts from column 1, leaving out the name column, where a long file name may be
                // cut short.
                const QString text = model->index(row, column, root).data().toString();
                if (view->fontMetrics().horizontalAdvance(text) > header->sectionSize(column))
                    return false;
            }
        return true;
    };
    EXPECT_TRUE(waitUntil([&] { return fits(3); }));
    dialog->setDirectory(dir.filePath("Takes"));
    // The first folder has three entries and this one has one, so the condition cannot be met by
    // the old listing.
    EXPECT_TRUE(waitUntil([&] { return fits(1); }));
    dialog->reject();
}

// A search field's clear button comes with its first text, and at once for
// a field that has text; it then clears the field.
TEST(FirstWindowTest, AClearButtonComesWithTheFirstText)
{
    QLineEdit empty;
    FirstWindow::enableClearButton(&empty);
    EXPECT_FALSE(empty.isClearButtonEnabled());
    // Setting empty text on an empty field is no first text, so the button must stay away.
    empty.setText(QString());
    EXPECT_FALSE(empty.isClearButtonEnabled());
    empty.insert(QStringLiteral("d"));
    EXPECT_TRUE(empty.isClearButtonEnabled());
    empty.clear();
    // Once enabled the button stays enabled when the field is emptied; it is not switched with
    // each change.
    EXPECT_TRUE(empty.isClearButtonEnabled());
    QLineEdit filled(QStringLiteral("drum"));
    FirstWindow::enableClearButton(&filled);
    EXPECT_TRUE(filled.isClearButtonEnabled());
    filled.show();
    // QLineEdit builds its clear button as a QToolButton child, which is how the test gets hold of
    // it.
    auto* clear = filled.findChild<QToolButton*>();
    ASSERT_TRUE(clear);
    clear->click();
    EXPECT_TRUE(filled.text().isEmpty());
}

// While the program starts, work handed over waits for the first window to
// be exposed, drops out with its context, and afterwards runs at once.
TEST(FirstWindowTest, WorkWaitsUntilTheFirstWindowIsExposed)
{
    FirstWindow::beginLaunch();
    QLineEdit field;
    FirstWindow::enableClearButton(&field);
    QWidget* exposedWhenRun = nullptr;
    bool ran = false;
    QWidget window;
    FirstWindow::afterShown(nullptr, [&] {
        ran = true;
        // windowHandle() is null until the native window exists, so it is tested before it is
        // asked about exposure.
        if (window.windowHandle() && window.windowHandle()->isExposed())
            exposedWhenRun = &window;
    });
    // Input that comes while the queue runs is taken between its pieces.
    bool between = false;
    bool betweenSeen = false;
    // The timer can fire only if the event loop turns before the next piece of work. Run back to
    // back, the third piece would still read false.
    FirstWindow::afterShown(nullptr, [&] { QTimer::singleShot(0, [&] { between = true; }); });
    FirstWindow::afterShown(nullptr, [&] { betweenSeen = between; });
    bool goneRan = false;
    auto* gone = new QObject;
    FirstWindow::afterShown(gone, [&] { goneRan = true; });
    // The context is deleted while its work is still queued, so that work must be dropped instead
    // of run.
    delete gone;
    window.resize(200, 100);
    window.show();
    // Starts the waiting but must not run anything itself, as the checks that follow are made
    // before any event is processed.
    FirstWindow::loopStarted();
    EXPECT_TRUE(FirstWindow::isLaunching());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(field.isClearButtonEnabled());
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_EQ(exposedWhenRun, &window);
    // ran is set by the first piece, so the later pieces may still be queued; the end of the
    // launch marks the queue as worked off.
    ASSERT_TRUE(waitUntil([] { return !FirstWindow::isLaunching(); }));
    EXPECT_TRUE(betweenSeen);
    EXPECT_FALSE(goneRan);
    bool now = false;
    FirstWindow::afterShown(nullptr, [&] { now = true; });
    EXPECT_TRUE(now);
}

// A window already exposed when the loop's first check comes, with the
// alert it opens still queued behind that check (a start under load): the
// work waits for the alert as well, which would stay unpainted behind it.
TEST(FirstWindowTest, WorkWaitsForAnAlertQueuedBehindTheFirstCheck)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FirstWindow::beginLaunch();
    QWidget alert;
    bool alertShownWhenRun = false;
    bool ran = false;
    FirstWindow::afterShown(nullptr, [&] {
        ran = true;
        // Records the alert's state at the moment the work runs; looked at afterwards, it could
        // have been exposed in the meantime.
        alertShownWhenRun = alert.isVisible() && alert.windowHandle() && alert.windowHandle()->isExposed();
    });
    // Has to come before the queued call below, which puts the alert behind the first check. The
    // other way round the alert would be opening before the check, and the case would not arise.
    FirstWindow::loopStarted();
    QMetaObject::invokeMethod(
        &window,
        [&alert] {
            alert.resize(100, 50);
            alert.show();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_TRUE(alertShownWhenRun);
    ASSERT_TRUE(waitUntil([] { return !FirstWindow::isLaunching(); }));
}

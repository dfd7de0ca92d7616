// The action popovers: favourites, duplicating, running an edited script,
// copying and saving the tell block, and the script's colouring.

#include "platform/ui/FixedPitchFont.h"
#include "platform/ui/FilePanel.h"
#include "project/document/Workspace.h"
#include "project/shell/actions/ActionPopoverContent.h"
#include "project/shell/actions/ScriptHighlighter.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include <sys/stat.h>

#include "ActionTestSupport.h"

namespace {

// Answers a save panel with a fixed file.
class TestFilePanel : public FilePanel {
public:
    explicit TestFilePanel(QString path) : path(std::move(path)) { FilePanel::setShared(this); }
    ~TestFilePanel() override { FilePanel::setShared(nullptr); }
    void run(const FilePanelRequest& r, QWidget*, std::function<void(int, const QList<QUrl>&)> completion) override
    {
        request = r;
        completion(NSModalResponseOK, {QUrl::fromLocalFile(path)});
    }
    QString path;
    FilePanelRequest request;
};

template <class T>
std::shared_ptr<T> content(const ActionPtr& action)
{
    auto made = std::dynamic_pointer_cast<T>(ViewController::create(T::staticClassName()));
    made->setAction(action);
    made->view();
    return made;
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The formats the highlighter gave the script view, per character.
QList<QTextCharFormat> formatsOf(QPlainTextEdit& edit)
{
    QList<QTextCharFormat> formats;
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        QList<QTextCharFormat> line(block.length(), QTextCharFormat());
        for (const auto& range : block.layout()->formats())
            for (int i = range.start; i < range.start + range.length && i < line.size(); ++i)
                line[i] = range.format;
        formats += line;
    }
    return formats;
}

}  // namespace

TEST(ActionPopover, FavouritesToggleAndRepeatedKeysGoWhole)
{
    ActionsScope scope;
    const auto trim = ActionsScope::factory(QStringLiteral("trim"));
    ASSERT_TRUE(trim);
    auto popover = content<FactoryActionPopoverContent>(trim);
    EXPECT_EQ(popover->titleText()->text(), "Trim Silence");
    EXPECT_EQ(popover->favoriteImageName(), "ActionPopoverContent_favorite_normal");
    ActionsScope::setFavorites({"trim", "normalize"});
    popover->update();
    EXPECT_EQ(popover->favoriteImageName(), "ActionPopoverContent_favorite_selected");
    popover->toggleFavorite();
    popover->toggleFavorite();
    EXPECT_EQ(ActionPopoverContent::favoriteKeys(), (QStringList{"normalize", "trim"}));

    UserDefaults::standard().setValue("favoriteActionKeys", QVariantList{"trim", 4, "normalize", "trim"});
    popover->update();
    EXPECT_TRUE(popover->isFavorite());
    popover->favoriteButton()->click();
    EXPECT_EQ(UserDefaults::standard().arrayForKey("favoriteActionKeys"), (QVariantList{4, "normalize"}));
    EXPECT_EQ(popover->favoriteImageName(), "ActionPopoverContent_favorite_normal");
}

TEST(ActionPopover, DuplicateMakesACustomActionWithANewKey)
{
    ActionsScope scope;
    const auto gain = ActionsScope::factory(QStringLiteral("changeGain"));
    ASSERT_TRUE(gain);
    auto popover = content<FactoryActionPopoverContent>(gain);
    const auto count = applicationDelegate().countOfActions();
    popover->duplicate();
    ASSERT_EQ(applicationDelegate().countOfActions(), count + 1);
    const auto copy = applicationDelegate().actions().last();
    EXPECT_TRUE(copy->isCustom());
    EXPECT_EQ(copy->name(), "Change Gain copy");
    EXPECT_NE(copy->key(), gain->key());
    EXPECT_EQ(copy->script(), gain->script());
    EXPECT_EQ(copy->actionDescription(), gain->actionDescription());
    EXPECT_EQ(copy->isBackground(), gain->isBackground());
    EXPECT_EQ(copy->viewControllerClassName(), gain->viewControllerClassName());
}

TEST(ActionPopover, CustomScriptsRunCopyAndSaveAsEdited)
{
    ActionsScope scope;
    const auto document = frontDocument();
    ASSERT_TRUE(document);
    const auto action = ActionsScope::add(QStringLiteral("Namer"), QStringLiteral("beep"));
    action->setBackground(false);
    auto popover = content<CustomActionPopoverContent>(action);
    EXPECT_EQ(popover->nameText()->text(), "Namer");
    EXPECT_FALSE(popover->backgroundButton()->isChecked());

    // Run while the script is being edited: the edit runs and is stored.
    const QString script = QStringLiteral("set name of workspace 1 of document 1 to \"edited\" -- a comment");
    popover->scriptText()->setPlainText(script);
    popover->run();
    EXPECT_EQ(action->script(), script);
    EXPECT_EQ(document->currentWorkspace()->name(), "edited");

    // Copying and saving give the same tell block; a failed save alerts and
    // leaves the old file.
    popover->copyScriptToClipboard();
    const QString wrapped = QGuiApplication::clipboard()->text();
    EXPECT_EQ(wrapped, QStringLiteral("tell application \"Sonavel\"\n") + script + QStringLiteral("\nend tell"));
    QTemporaryDir dir;
    const QString path = dir.filePath("Namer.scpt");
    {
        TestFilePanel panel(path);
        popover->saveAsScript();
        EXPECT_EQ(panel.request.mode, FilePanelRequest::Mode::Save);
        EXPECT_EQ(panel.request.allowedFileTypes, QStringList{"scpt"});
        EXPECT_EQ(panel.request.nameFieldValue, "Namer");
    }
    EXPECT_EQ(readFile(path), wrapped);
    action->setScript(QStringLiteral("beep"));
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    {
        TestFilePanel panel(path);
        TestAlerts alerts(0);
        popover->saveAsScript();
        if (geteuid() != 0) {
            EXPECT_EQ(alerts.alerts.size(), 1);
        }
    }
    chmod(QFile::encodeName(dir.path()).constData(), 0755);
    if (geteuid() != 0) {
        EXPECT_EQ(readFile(path), wrapped);
    }
    document->currentWorkspace()->setName(QStringLiteral("Workspace 1"));
}

TEST(ActionPopover, ScriptsAreColouredOrShownPlain)
{
    ActionsScope scope;
    const QString good = QStringLiteral("-- lead\nset x to 12 & \"s\" -- tail\nbeep");
    const auto action = ActionsScope::add(QStringLiteral("Colours"), good);
    auto popover = content<CustomActionPopoverContent>(action);
    ScriptHighlighter* highlighter = popover->highlighter();
    ASSERT_TRUE(highlighter->compiled());
    QStringList kinds;
    for (const auto& range : highlighter->ranges())
        kinds << good.mid(range.start, range.length) + u':' + QString::number(int(range.kind));
    // Word 0, Number 1, String 2, Symbol 3, Comment 4.
    EXPECT_EQ(kinds, (QStringList{"-- lead:4", "set:0", "x:0", "to:0", "12:1", "&:3", "\"s\":2", "-- tail:4", "beep:0"}));
    auto formats = formatsOf(*popover->scriptText());
    EXPECT_EQ(formats[good.indexOf("12")].foreground(), ScriptHighlighter::format(ScriptHighlighter::Kind::Number).foreground());

    // A syntax error: the whole text in purple fixed-pitch, and it still saves.
    const QString bad = QStringLiteral("set x to (1 +");
    popover->scriptText()->setPlainText(bad);
    popover->scriptDidEndEditing();
    EXPECT_EQ(action->script(), bad);
    EXPECT_FALSE(highlighter->compiled());
    formats = formatsOf(*popover->scriptText());
    EXPECT_EQ(formats[0].foreground().color(), QColor(0x80, 0x00, 0x80));
    EXPECT_EQ(formats[0].font().pointSizeF(), 12);
    EXPECT_TRUE(hasOneAdvance(formats[0].font()));
}
